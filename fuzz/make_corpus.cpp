// Writes the fuzzer's seed corpus: small valid key files in the four forms.
//
//   key_file_corpus fuzz/corpus
//
// Trees are written with the library's writer; a few text files that use
// what the reader tolerates (comments, blank lines, indentation, missing end
// markers, repeated records) are spelled out here.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "registry/rarazurorov.h"

namespace {

// One output form: the name starts the file names, the flag and the version go to the writer
// unchanged.
struct Form {
  const char* name;
  bool text;
  unsigned long version;
};
const Form kForms[] = {{"ansi-text", true, 0x100},
                       {"ansi-binary", false, 0x100},
                       {"utf16-text", true, 0x200},
                       {"utf16-binary", false, 0x200}};

const unsigned char* Units(const char16_t* s) { return reinterpret_cast<const unsigned char*>(s); }

// Makes a value of `dim` elements from the bytes of one, and returns its handle so that the caller
// can write the other elements. A size of 0 leaves the length to the bytes themselves, as texts
// and lists need.
u64 Add(TGenericRegistryKeyImp* node, const char16_t* name, unsigned type, unsigned size, int dim,
        const void* bytes) {
  TSimpleBinValue v;
  v.SetValue({type, size, 1}, static_cast<const unsigned char*>(bytes), true);
  return node->AddValue(name, v, dim);
}

TGenericRegistryKeyPtr Values() {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Add(root, u"Byte", 3, 1, 2, bytes);
  Add(root, u"Blob", 4, 8, 1, bytes);
  Add(root, u"Seven", 7, 2, 1, bytes);
  // All three elements start empty and only the middle one gets text, so a filled element stands
  // between two empty ones.
  u64 h = Add(root, u"Text", 5, 0, 3, u"");
  root->SetValue(h, 1, 0, Units(u"caf\u00e9"));
  // Four units of two bytes make the declared 8 bytes; the two zeros pad the text to that size.
  const char16_t fixed[4] = {u'a', u'b', 0, 0};
  Add(root, u"Fixed", 5, 8, 1, fixed);
  h = Add(root, u"List", 6, 0, 2, nullptr);
  // The literal's own terminator is the empty string that ends the list, after the 0 that closes
  // "two".
  root->SetValue(h, 0, 0, Units(u"one\0two\0"));
  Add(root, u"Other", 0, 0, 1, nullptr);
  return root;
}

TGenericRegistryKeyPtr Nested() {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  root->AddKey(u"A", 2);
  TGenericRegistryKeyImp* a = root->GetKey(u"A");
  a->AddKey(u"B", 3);
  TGenericRegistryKeyImp* b = a->GetKey(u"B");
  const unsigned char zero = 0;
  u64 v = Add(b, u"V", 3, 1, 2, &zero);
  u64 t = Add(b, u"T", 5, 0, 1, u"");
  // B has 2 * 3 = 6 instances in total, numbered parent * 3 + local: i = 4 is instance 1 of B
  // under instance 1 of A. Its two elements of V get 8 and 9, so each of the 12 bytes is different
  // and a misplaced one shows.
  for (int i = 0; i < 6; ++i) {
    for (int e = 0; e < 2; ++e) {
      const unsigned char byte = static_cast<unsigned char>(i * 2 + e);
      b->SetValue(v, e, i, &byte);
    }
    const char16_t text[] = {u'i', static_cast<char16_t>(u'0' + i), 0};
    b->SetValue(t, 0, i, Units(text));
  }
  // Each pass steps into the key just added, so Bottom ends up under eight nested keys named D.
  TGenericRegistryKeyImp* deep = root;
  for (int i = 0; i < 8; ++i) {
    deep->AddKey(u"D", 1);
    deep = deep->GetKey(u"D");
  }
  Add(deep, u"Bottom", 3, 1, 1, &zero);
  return root;
}

bool WriteTree(const std::string& path, TGenericRegistryKeyImp* root, const Form& form) {
  const std::u16string wide(path.begin(), path.end());
  TGenRegOutFile out(wide.c_str(), u"Seed", form.text, false, form.version);
  return out.DeepCopy(TGenericRegistryKey(root, 0), false) && out.Close(false);
}

// Appends what changed since the flags were cleared: repeated records.
bool AppendChanges(const std::string& path, TGenericRegistryKeyImp* root, const Form& form) {
  // Opened without truncation or creation: WriteTree must have written this file before.
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  bool ok;
  {
    // The writer lives in an inner scope so that it is destroyed before the descriptor it works on
    // is closed.
    TGenRegOutFile out(rovodaro::HandleFromFd(fd), CVelStringT(u"Seed"), form.text, true,
                       form.version);
    ok = out.DeepCopy(TGenericRegistryKey(root, 0), true) && out.Close(false);
  }
  close(fd);
  return ok;
}

// For the UTF-16 form, puts the little-endian byte order mark first and a zero byte after each
// character ('K' becomes 4B 00), which is right only for ASCII text.
void WriteBytes(const std::string& path, const std::string& ascii, bool unicode) {
  std::string bytes;
  if (unicode) {
    bytes = "\xFF\xFE";
    for (char c : ascii) {
      bytes += c;
      bytes += '\0';
    }
  } else {
    bytes = ascii;
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  for (const Form& form : kForms) {
    const std::string base = dir + "/" + form.name;
    ok &= WriteTree(base + "-empty.kdr", TSettingKeyScheme::CreateRoot(u"root"), form);
    ok &= WriteTree(base + "-values.kdr", Values(), form);
    // Built anew for each form, because the changes below would otherwise be in the next form's
    // first write.
    TGenericRegistryKeyPtr nested = Nested();
    ok &= WriteTree(base + "-nested.kdr", nested, form);
    // Must stand between the full write and the changes: the append then holds only what is
    // changed from here on.
    nested->ClearDirty(true);
    const unsigned char byte = 0x55;
    TGenericRegistryKeyImp* b = nested->GetKey(u"A")->GetKey(u"B");
    u64 v = b->HasValue(u"V");
    // Element 1 of instance 4 held 9, so the file gets a second, different record for it.
    b->SetValue(v, 1, 4, &byte);
    nested->AddKey(u"Added", 1);
    ok &= AppendChanges(base + "-nested.kdr", nested, form);
  }
  // What a hand-edited text file may hold.
  const std::string tolerant =
      "0KDRT\r\n\r\n  // version\r\n00 01 00 00\r\n/* the comment */ Seed\r\n"
      "  {\r\n  Key\r\n  02000000\r\n  =\r\n Val\r\n01000000\r\n04000000\r\n02000000\r\n"
      "// elements\r\n  AB cd\r\n/**/ EF 01\r\n  }\r\n\r\n";
  // The brace opened before K is never closed.
  const std::string unfinished =
      "0KDRT\r\n00020000\r\n\r\n{\r\nK\r\n01000000\r\n=\r\nT\r\n01000000\r\n05000000\r\n"
      "00000000\r\n\r\n";
  for (bool unicode : {false, true}) {
    const std::string base = dir + (unicode ? "/utf16-text" : "/ansi-text");
    WriteBytes(base + "-tolerant.kdr", tolerant, unicode);
    WriteBytes(base + "-unfinished.kdr", unfinished, unicode);
  }
  // A failed tree write does not stop the others; it only turns the exit status to 1.
  return ok ? 0 : 1;
}
