// libFuzzer target: the key file reader over any bytes. The header decides
// the form, so one target covers all four (text or binary, ANSI or UTF-16);
// the seed corpus holds valid files of each.
//
// For every input:
//  1. load it (libFuzzer's buffer has exactly the input's size, so any read
//     past the end is caught by AddressSanitizer), with a string table that
//     answers some names;
//  2. walk the tree and read every element, checking that every element
//     that lies in the image ends inside it;
//  3. write the tree as a binary UTF-16 file (the form that can hold every
//     tree the reader makes) into memory, read that back, and require the
//     same tree, value by value;
//  4. write one element of every value (copy-on-write of values read in
//     place) and write the tree in the input's own form;
//  5. open every key by its path from the root three times (the first
//     walks down, the second walks down and files the keys on the way in the
//     root's index of paths read, the third finds them there) and require
//     the key itself, and read every value by its path from the root three
//     times (the second files the whole path, the third reads the value's
//     entry through the index) and require what a read by its handle
//     gives; then delete the root's first key and require the same of the
//     keys left.
// A broken expectation aborts, which libFuzzer reports as a crash.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/tree_dump.h"
#include "registry/rarazurorov.h"

namespace {

// Answers names of an odd length with a fixed name, others not at all.
class FuzzStrings : public TStringLookup {
 public:
  const char16_t* Lookup(const char16_t*, int count) override {
    return count % 2 ? u"looked up" : nullptr;
  }
};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "key_file_fuzzer: %s\n", what);
    std::abort();
  }
}

// Writes the tree with the writer into an anonymous in-memory file and
// returns its bytes.
std::vector<uint8_t> WriteToMemory(TGenericRegistryKeyImp* root, bool text, unsigned long version,
                                   const CVelStringT& comment) {
  std::vector<uint8_t> bytes;
  const int fd = memfd_create("key_file_fuzzer", 0);
  if (fd < 0) return bytes;
  {
    TGenRegOutFile out(rovodaro::HandleFromFd(fd), comment, text, false, version);
    out.DeepCopy(TGenericRegistryKey(root, 0), false);
    Check(out.Close(false), "writing to memory failed");
  }
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size > 0) {
    bytes.resize(static_cast<size_t>(size));
    Check(pread(fd, bytes.data(), bytes.size(), 0) == size, "reading back failed");
  }
  close(fd);
  return bytes;
}

// The bytes of the element at `p` of a value of `type` and `size`: a text
// (size 0, type 5) runs to its 0 unit, checked by the dump to end inside its
// storage; 0 for other values that measure themselves.
size_t ElementBytes(unsigned type, int size, const unsigned char* p) {
  if (size != 0 || type != 5) return static_cast<size_t>(size);
  size_t n = 2;
  while (p[n - 2] || p[n - 1]) n += 2;
  return n;
}

// Writes one element of every value (the bytes it holds already, so the
// tree stays the same) and walks into the children.
void WriteElements(TGenericRegistryKeyImp* node) {
  for (TGenRegValueIterator it(node); it;) {
    u64 handle = it++;
    const unsigned char* p = node->GetValue(handle, 0, 0);
    if (!p) continue;
    const size_t n = ElementBytes(node->GetValueType(handle), node->GetValueSize(handle), p);
    if (n == 0) continue;
    std::vector<uint8_t> copy(p, p + n);
    node->SetValue(handle, 0, 0, copy.data());
  }
  for (TGenRegKeyIterator it(node); it;) WriteElements(it++);
}

// Reads element 0 of every value of `node` by its path from `root` (`path`
// leads to `node`), three times, and requires what a read by its handle
// gives. A name that holds a separator or a bracket cannot be spelt in a
// path: such values are left out.
void ReadByPath(TGenericRegistryKeyImp* root, TGenericRegistryKeyImp* node,
                const std::u16string& path) {
  const TGenericRegistryKey top(root, 0);
  for (TGenRegValueIterator it(node); it;) {
    u64 handle = it++;
    const CVelStringT name = node->GetValueName(handle);
    const std::u16string own(name.c_str(), static_cast<size_t>(name.GetLength()));
    if (own.empty() || own.find_first_of(u"\\[]") != std::u16string::npos) continue;
    const std::u16string full = path.empty() ? own : path + u"\\" + own;
    const unsigned char* const expected = node->GetValue(handle, 0, 0);
    const unsigned type = node->GetValueType(handle);
    const int size = node->GetValueSize(handle);
    for (int round = 0; round < 3; ++round) {
      TSimpleBinValue value;
      const bool read = top.GetValue(full.c_str(), value, 0, false);
      Check(read == (expected != nullptr), "a value read by its path is refused by its handle");
      if (!read) continue;
      const zu_com::bin_value_info info = value.GetInfo();
      Check(info.type == type && static_cast<int>(info.size) == size,
            "a value read by its path has another type or size");
      const size_t n = ElementBytes(type, size, expected);
      Check(n == 0 || std::memcmp(value.GetValue(), expected, n) == 0,
            "a value read by its path holds other bytes");
    }
  }
}

// Opens every key below `node` by its path from `root` (`path` leads to
// `node`) and by its name from its parent, three times each. A name that
// holds a separator or a bracket cannot be spelt in a path, nor can a key
// below 64 levels: such keys and their subtrees are left out, as is a key
// that its parent's GetKey does not give for its name.
void OpenByPath(TGenericRegistryKeyImp* root, TGenericRegistryKeyImp* node,
                const std::u16string& path, int depth) {
  if (depth >= 64) return;
  for (TGenRegKeyIterator it(node); it;) {
    TGenericRegistryKeyImp* child = it++;
    const CVelStringT name = child->GetName();
    const std::u16string own(name.c_str(), static_cast<size_t>(name.GetLength()));
    if (own.empty() || own.find_first_of(u"\\[]") != std::u16string::npos ||
        node->GetKey(name) != child)
      continue;
    const std::u16string full = path.empty() ? own : path + u"\\" + own;
    const TGenericRegistryKey top(root, 0), parent(node, 0);
    for (int round = 0; round < 3; ++round) {
      Check(TGenericRegistryKey(top, full.c_str(), 0, false).GetRegistry() == child,
            "a key opened by its path is another key");
      Check(TGenericRegistryKey(parent, own.c_str(), 0, false).GetRegistry() == child,
            "a key opened by its name from its parent is another key");
    }
    ReadByPath(root, child, full);
    OpenByPath(root, child, full, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzStrings strings;
  TInImageKey key(data, size, CVelStringT(), &strings);
  const unsigned state = key.GetErrorState();
  Check(state == 0 || state == 16 || state == 17 || (state >= 22 && state <= 28),
        "unknown error state");
  Check(key.GetErrorOffset() <= size, "error offset outside the image");
  TGenericRegistryKeyImp* root = key.GetRoot();
  if (!root) return 0;

  files_test::TreeDumper dumper(files_test::ImageBounds{data, data + size});
  const std::string tree = dumper.Dump(root);
  Check(dumper.faults() == 0, "a value refers outside the image");

  const std::vector<uint8_t> copy = WriteToMemory(root, false, 0x200, key.GetFileComment());
  TInImageKey reread(copy.data(), copy.size(), key.GetFileComment());
  Check(reread.GetErrorState() == TInKey::esOk, "the written tree does not load");
  Check(files_test::DumpTree(reread.GetRoot()) == tree, "the written tree reads back different");

  WriteElements(root);
  WriteToMemory(root, key.IsTextFile(), key.GetVersion(), key.GetFileComment());

  ReadByPath(root, root, u"");
  OpenByPath(root, root, u"", 0);
  TGenRegKeyIterator first(root);
  if (first) {
    const TGenericRegistryKeyPtr gone = first++;
    root->DeleteKey(gone->GetName());
    OpenByPath(root, root, u"", 0);
  }
  return 0;
}
