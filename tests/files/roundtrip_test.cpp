// Round trips: a tree written in any form reads back equal, value by value,
// and a tree read from a file writes back the same bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/files_test_util.h"
#include "files/key_image_builder.h"
#include "files/tree_dump.h"

namespace files_test {
namespace {

// Writes trees with TGenRegOutFile, loads the resulting bytes through TInImageKey and compares the
// two sides. Trees are compared by the text that DumpTree gives, and files byte by byte. RichTree
// supplies one tree with many kinds of values, and the fixture's Write turns a tree into file
// bytes in a chosen form. The bytes are kept in named HeapImage locals, declared before the key
// that reads them, because values of binary files stay in the image and the key must go first.
typedef std::vector<uint8_t> Bytes;

// The version is what tells the writer the encoding: 0x200 gives a UTF-16 file and 0x100 an ANSI
// one. Text or binary is a separate argument.
unsigned long VersionOf(Form form) { return IsUnicode(form) ? 0x200 : 0x100; }

class RoundTrip : public ::testing::TestWithParam<Form> {
 protected:
  // Returns the finished file's bytes. The tree may itself have been loaded from an image, and
  // that image must still exist during the call.
  Bytes Write(TGenericRegistryKeyImp* root, Form form, const char16_t* comment) {
    const std::string path = m_dir.File("tree" + std::to_string(m_count++) + ".kdr");
    TGenRegOutFile out(U16(path).c_str(), comment, IsText(form), false, VersionOf(form));
    EXPECT_TRUE(out.DeepCopy(TGenericRegistryKey(root, 0), false));
    // Closed by hand, as the file is read back while `out` is still in scope.
    EXPECT_TRUE(out.Close());
    return ReadFileBytes(path);
  }

  TempDir m_dir;
  // Gives each file of a test its own name, tree0.kdr, tree1.kdr and so on, so a later write
  // cannot meet an earlier file.
  int m_count = 0;
};

INSTANTIATE_TEST_SUITE_P(AllForms, RoundTrip, ::testing::ValuesIn(kAllForms),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return std::string(FormName(info.param));
                         });

// SetValue takes bytes, so texts are passed as a view of their units; nothing is converted or
// copied here.
const unsigned char* Units(const char16_t* s) { return reinterpret_cast<const unsigned char*>(s); }

// Adds a value from one element (`bytes` null: no initial contents).
u64 Add(TGenericRegistryKeyImp* node, const char16_t* name, unsigned type, unsigned size, int dim,
        const void* bytes) {
  TSimpleBinValue v;
  // Size 0 stands for a variable size, as in the files. The object describes a single element; the
  // dimension is given to AddValue.
  v.SetValue({type, size, 1}, static_cast<const unsigned char*>(bytes), true);
  // The handle is what callers need to fill the other elements with SetValue(handle, element,
  // instance, bytes).
  return node->AddValue(name, v, dim);
}

// Every kind of value the reader accepts, on nested multi-dimensional keys,
// with texts that the ANSI code page (Windows-1252) can hold.
TGenericRegistryKeyPtr RichTree() {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  const unsigned char two[2] = {1, 2};
  u64 h = Add(root, u"Byte", 3, 1, 2, two);
  root->SetValue(h, 1, 0, two + 1);
  // Holds 0, 0xFF and 0x80, bytes that would suffer if binary data were handled as text or as
  // signed characters.
  const unsigned char blob[8] = {0, 0xFF, 0x10, 0x80, 0x7F, 1, 2, 3};
  Add(root, u"Blob", 4, 8, 1, blob);
  const unsigned char odd[3] = {0xAA, 0, 0xBB};
  Add(root, u"Odd size", 2, 3, 2, odd);
  h = Add(root, u"Text", 5, 0, 4, u"");
  root->SetValue(h, 1, 0, Units(u"h\u00e9llo w\u00f6rld \u20ac"));
  root->SetValue(h, 2, 0, Units(u"x"));
  // Lines of a text file end with CR LF, so a lone CR or LF is part of the text. The final LF is
  // the hard case, since the line's own ending follows it directly.
  root->SetValue(h, 3, 0, Units(u"trailing spaces  and a lone \r or \n"));
  // Fixed-size texts: short (zero-filled), empty, and full (no 0 unit).
  const Bytes abc = Utf16Bytes(u"abc", 16);
  h = Add(root, u"Fixed", 5, 16, 3, abc.data());
  const Bytes none(16, 0);
  root->SetValue(h, 1, 0, none.data());
  // Eight characters fill the 16 bytes exactly, so the text has to be written and read by its
  // size.
  const Bytes full = Utf16Bytes(u"12345678", 16);
  root->SetValue(h, 2, 0, full.data());
  // String lists: two strings, and the empty list.
  // (A value object carries one text only, so the elements are set here.)
  const char16_t list[] = u"one\0two\0";  // and the literal's own 0: the empty string
  h = Add(root, u"List", 6, 0, 2, nullptr);
  root->SetValue(h, 0, 0, Units(list));
  root->SetValue(h, 1, 0, Units(u""));
  // This value and the next two get no contents at all. An element that was not set must dump the
  // same before and after a round trip, for variable and fixed sizes.
  Add(root, u"Never written", 5, 0, 2, nullptr);
  Add(root, u"Variable other", 0, 0, 2, nullptr);
  Add(root, u"Opaque zero", 1, 4, 1, nullptr);

  TGenericRegistryKey top(root, 0);
  EXPECT_TRUE(top.AddKey(u"A", 2, false));
  TGenericRegistryKeyImp* a = root->GetKey(u"A");
  EXPECT_TRUE(a->AddKey(u"B", 3));
  TGenericRegistryKeyImp* b = a->GetKey(u"B");
  const unsigned char zero = 0;
  // B has 2 * 3 = 6 instances counted over both instances of A, so V holds 24 bytes, numbered 0 to
  // 23 by the loop below.
  u64 v = Add(b, u"V", 3, 1, 4, &zero);
  u64 t = Add(b, u"T", 5, 0, 1, u"");
  u64 l = Add(b, u"L", 6, 0, 1, nullptr);
  for (int instance = 0; instance < 6; ++instance) {
    for (int e = 0; e < 4; ++e) {
      const unsigned char byte = static_cast<unsigned char>(instance * 4 + e);
      b->SetValue(v, e, instance, &byte);
    }
    const std::u16string text = u"instance " + std::u16string(1, static_cast<char16_t>(u'0' + instance));
    b->SetValue(t, 0, instance, Units(text.c_str()));
    // The zeros are appended as single characters, because one inside a literal would end it. The
    // result is the text, 0, "second", 0 and the 0 of the closing empty string.
    std::u16string run = text + u'\0' + u"second" + u'\0';
    run += u'\0';
    b->SetValue(l, 0, instance, Units(run.c_str()));
  }
  Add(a, u"Gr\u00f6\u00dfe", 4, 2, 1, two);
  TGenericRegistryKeyImp* deep = root;
  // Six keys of the same name, one inside the other: a lookup that confused the levels would put
  // Bottom in the wrong place.
  for (int i = 0; i < 6; ++i) {
    deep->AddKey(u"Deep", 1);
    deep = deep->GetKey(u"Deep");
  }
  Add(deep, u"Bottom", 5, 0, 1, u"at the bottom");
  // A key without values or subkeys leaves nothing but its own record in the file, and must still
  // come back.
  root->AddKey(u"Empty key", 1);
  return root;
}

TEST_P(RoundTrip, EveryValueReadsBackEqual) {
  TGenericRegistryKeyPtr tree = RichTree();
  // Dumped from the tree in memory, before a file is involved, so an error that the writer and the
  // reader share would still show.
  const std::string expected = DumpTree(tree);
  for (const char16_t* comment : {u"Round Trip", u""}) {
    const Bytes file = Write(tree, GetParam(), comment);
    HeapImage image(file);
    TInImageKey key(image.data(), image.size(), CVelStringT(comment));
    ASSERT_EQ(key.GetErrorState(), TInKey::esOk) << TInKey::DescribeError(key.GetErrorState())
                                                 << " at " << key.GetErrorOffset();
    EXPECT_EQ(key.GetFileComment(), comment);
    EXPECT_EQ(DumpTree(key.GetRoot()), expected);
    // Written again from the tree read back (values in place in binary
    // files): the same bytes.
    EXPECT_EQ(Write(key.GetRoot(), GetParam(), comment), file);
  }
}

TEST_P(RoundTrip, ATreeReadFromOneFormWritesEveryOtherForm) {
  TGenericRegistryKeyPtr tree = RichTree();
  const std::string expected = DumpTree(tree);
  const Bytes file = Write(tree, GetParam(), u"C");
  HeapImage image(file);
  TInImageKey source(image.data(), image.size(), CVelStringT());
  ASSERT_EQ(source.GetErrorState(), TInKey::esOk);
  // The list includes the source's own form. Going to the ANSI forms loses nothing because the
  // texts of RichTree fit Windows-1252.
  for (Form other : kAllForms) {
    const Bytes converted = Write(source.GetRoot(), other, u"C");
    HeapImage copy(converted);
    TInImageKey key(copy.data(), copy.size(), CVelStringT());
    ASSERT_EQ(key.GetErrorState(), TInKey::esOk) << FormName(other);
    EXPECT_EQ(DumpTree(key.GetRoot()), expected) << FormName(other);
  }
}

TEST_P(RoundTrip, AValueWrittenAfterLoadingIsSavedAndReadBack) {
  // The first write to a value read in place copies it; the copy is what
  // the next save writes.
  TGenericRegistryKeyPtr tree = RichTree();
  const Bytes file = Write(tree, GetParam(), u"C");
  HeapImage image(file);
  TInImageKey key(image.data(), image.size(), CVelStringT());
  ASSERT_EQ(key.GetErrorState(), TInKey::esOk);
  TGenericRegistryKeyImp* b = key.GetRoot()->GetKey(u"A")->GetKey(u"B");
  u64 t = b->HasValue(u"T");
  // Instance 4 is B's instance 1 within A's instance 1, as 1 * 3 + 1 = 4.
  ASSERT_TRUE(b->SetValue(t, 0, 4, Units(u"changed")));
  u64 v = b->HasValue(u"V");
  const unsigned char byte = 0xEE;
  // The last byte of V: instance 5, element 3 held 5 * 4 + 3 = 23 before.
  ASSERT_TRUE(b->SetValue(v, 3, 5, &byte));
  // Dumped after both changes, so it describes the tree that the second file has to reproduce.
  const std::string expected = DumpTree(key.GetRoot());
  const Bytes second = Write(key.GetRoot(), GetParam(), u"C");
  HeapImage image2(second);
  TInImageKey reread(image2.data(), image2.size(), CVelStringT());
  ASSERT_EQ(reread.GetErrorState(), TInKey::esOk);
  EXPECT_EQ(DumpTree(reread.GetRoot()), expected);
  // Needed beside the dumps: had SetValue changed nothing, both dumps would show the old text and
  // still agree.
  EXPECT_EQ(ElementText(reread.GetRoot(), u"A\\B\\T", 0, 4), u"changed");
}

TEST(RoundTripAnsi, CharactersTheCodePageLacksBecomeQuestionMarks) {
  TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"root");
  tree->AddKey(u"\u03a9mega", 1);
  Add(tree, u"T", 5, 0, 1, u"a\u4e2db");
  const Bytes fixed = Utf16Bytes(u"\u03a9\u03a9", 8);
  Add(tree, u"F", 5, 8, 1, fixed.data());
  TempDir dir;
  for (bool text : {false, true}) {
    const std::string path = dir.File(text ? "t.kdr" : "b.kdr");
    {
      // The inner block ends the writer's life, and with it the writing, before the file is read.
      // Version 0x100 makes both files ANSI.
      TGenRegOutFile out(U16(path).c_str(), u"\u03a9", text, false, 0x100);
      out.DeepCopy(TGenericRegistryKey(tree, 0), false);
    }
    const Bytes file = ReadFileBytes(path);
    HeapImage image(file);
    TInImageKey key(image.data(), image.size(), CVelStringT());
    ASSERT_EQ(key.GetErrorState(), TInKey::esOk);
    EXPECT_EQ(key.GetFileComment(), u"?");
    // Names are replaced like texts, so such a key has to be looked up under its new name after a
    // reload.
    EXPECT_TRUE(key.GetRoot()->GetKey(u"?mega"));
    EXPECT_EQ(ElementText(key.GetRoot(), u"T", 0), u"a?b");
    // One question mark stands for each lost character, and the zero fill up to 8 bytes is kept.
    EXPECT_EQ(ElementBytes(key.GetRoot(), u"F", 0), Utf16Bytes(u"??", 8));
  }
}

}  // namespace
}  // namespace files_test
