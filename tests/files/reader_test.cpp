// Reading key file images: the four forms, in-place values, conversions,
// the tolerances, the string table and the loading source's state. Images
// are built byte by byte (key_image_builder.h), never with the writer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/files_test_util.h"
#include "files/key_image_builder.h"
#include "files/tree_dump.h"

namespace files_test {
namespace {

// Feeds hand-made images to the reader and checks the tree, the error state and the source fields
// that result. A test chains ImageBuilder calls in file order, hands Bytes() to a Loaded, and
// looks elements up by path or through the node methods. The ReaderForms tests run once per form
// in kAllForms, with GetParam() steering both the builder and the expected differences; the plain
// tests after them name the forms they need. A value called After often follows the record under
// test, so that a reader that took too much or too little is caught. The source tests drive a
// TestSource directly, before and across loads.
class ReaderForms : public ::testing::TestWithParam<Form> {
 protected:
  ImageBuilder Builder(bool comments = true) const { return ImageBuilder(GetParam(), comments); }
};

// The generator replaces gtest's numeric suffix with the form's name, so a failure says which form
// broke. gtest accepts letters, digits and underscores there and wants the names to be unique.
INSTANTIATE_TEST_SUITE_P(AllForms, ReaderForms, ::testing::ValuesIn(kAllForms),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return std::string(FormName(info.param));
                         });

TEST_P(ReaderForms, EmptyTreeGivesRootAndHeaderFields) {
  ImageBuilder b = Builder();
  b.Header(u"My Tree").Terminator();
  Loaded l(b.Bytes(), u"My Tree");
  ASSERT_EQ(l.state(), TInKey::esOk);
  ASSERT_TRUE(l.root());
  EXPECT_EQ(l.root()->GetName(), u"File Root");
  EXPECT_EQ(l.root()->GetKeysCount(), 0);
  EXPECT_EQ(l.root()->GetValuesCount(), 0);
  // Loading is not a change: a tree that comes from an image starts with no dirty bits, unlike the
  // tree made without an image in ReaderSource below.
  EXPECT_EQ(l.root()->IsDirty(), 0u);
  EXPECT_EQ(l.key.GetFileComment(), u"My Tree");
  // The version is what the header holds, not something the reader derives from the encoding; a
  // hand-written UTF-16 file further down carries 0x100 and is read as such.
  EXPECT_EQ(l.key.GetVersion(), IsUnicode(GetParam()) ? 0x200u : 0x100u);
  EXPECT_EQ(l.key.IsTextFile(), IsText(GetParam()));
  EXPECT_EQ(l.key.IsUnicode(), IsUnicode(GetParam()));
  // After a successful load the error offset is where reading stopped. Here that is the image's
  // full size, which shows that the terminator was consumed too.
  EXPECT_EQ(l.key.GetErrorOffset(), b.size());
  // The form flags live on the node class for loaded files, so the root has to be a TInKeyImp and
  // not a plain node; the cast gives null otherwise.
  TInKeyImp* root = dynamic_cast<TInKeyImp*>(l.root());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->IsTextFile(), IsText(GetParam()));
  EXPECT_EQ(root->IsUnicodeFile(), IsUnicode(GetParam()));
}

// Covers the product of dimensions along a path: one record of V holds the elements for all
// instances of B within all instances of A.
TEST_P(ReaderForms, NestedMultiDimensionalKeysHoldElementsInInstanceOrder) {
  // A (dim 2) > B (dim 3) > V (dim 4): 2 x 3 x 4 = 24 elements, row-major.
  ImageBuilder b = Builder();
  // The numbers after a value's name are its dimension, type and size, so V has 4 elements per
  // instance, type 3, one byte each.
  b.Header().Key(u"A", 2).Key(u"B", 3).Value(u"V", 4, 3, 1);
  for (uint8_t k = 0; k < 24; ++k) b.Element({k});
  // The EndKey before W closes B, so W belongs to A and has one element for each of A's 2
  // instances, not for the 6 instances of B.
  b.EndKey().Value(u"W", 1, 4, 8);
  for (uint8_t k = 0; k < 2; ++k) b.Element({k, 1, 2, 3, 4, 5, 6, 0xF0});
  // This EndKey closes A, which puts Top directly under the root, where its single element has no
  // instance but 0.
  b.EndKey().Value(u"Top", 1, 5, 0).TextElement(u"root text").Terminator();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.state(), TInKey::esOk);

  TGenericRegistryKey root(l.root(), 0);
  for (int i = 0; i < 2; ++i) {
    TGenericRegistryKey a(root, u"A", i, false);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.GetKeyDim(), 2);
    for (int j = 0; j < 3; ++j) {
      // Each handle picks an instance within its parent's instance, and the element lookup has to
      // combine the two. With i = 1 and j = 2 the combined instance is 1 * 3 + 2 = 5.
      TGenericRegistryKey key(a, u"B", j, false);
      ASSERT_TRUE(key);
      for (int e = 0; e < 4; ++e) {
        TSimpleBinValue v;
        ASSERT_TRUE(key.GetValue(u"V", v, e, false));
        EXPECT_EQ(v.GetType(), 3u);
        // Each element holds its own running number, so a wrong stride shows at once: i = 1, j =
        // 2, e = 3 must give (1 * 3 + 2) * 4 + 3 = 23, the last one written.
        EXPECT_EQ(v.GetData()[0], (i * 3 + j) * 4 + e) << i << j << e;
      }
    }
    TSimpleBinValue w;
    ASSERT_TRUE(a.GetValue(u"W", w, 0, false));
    EXPECT_EQ(w.GetType(), 4u);
    EXPECT_EQ(w.GetSize(), 8u);
    // The first byte tells A's instance and the last one is a fixed mark, so both a wrong instance
    // and a shifted or shortened element would show.
    EXPECT_EQ(w.GetData()[0], i);
    EXPECT_EQ(w.GetData()[7], 0xF0);
  }
  EXPECT_EQ(ElementText(l.root(), u"Top", 0), u"root text");
}

TEST_P(ReaderForms, StringListsEndWithAnEmptyString) {
  ImageBuilder b = Builder();
  b.Header().Value(u"L", 2, 6, 0);
  // Utf16Bytes includes the closing zero unit, so "ab" gives the 6 bytes 61 00 62 00 00 00. The
  // run below gets its inner separators from that and needs just the last empty string added.
  const std::vector<uint8_t> list = Utf16Bytes(u"ab");
  std::vector<uint8_t> run = list;
  const std::vector<uint8_t> second = Utf16Bytes(u"c");
  run.insert(run.end(), second.begin(), second.end());
  run.push_back(0);
  run.push_back(0);  // the empty string that ends the list
  // A text file holds a list as the hex digits of its UTF-16 bytes, in the ANSI form as well,
  // while a binary file holds the strings themselves in the file's encoding. Both have to end up
  // as the same bytes in the tree.
  if (b.text()) {
    b.Element(run).Element({0, 0});
  } else {
    b.String(u"ab").String(u"c").Nul();  // "ab" "c" ""
    b.Nul();                             // an empty list
  }
  b.Terminator();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.state(), TInKey::esOk);
  TreeDumper dumper;
  const std::string dump = dumper.Dump(l.root());
  // The dump shows 6 bytes for "ab", 4 for "c" and 2 for the final empty string. The empty list is
  // that last zero unit alone.
  EXPECT_NE(dump.find("[0] 610062000000630000000000\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("[1] 0000\n"), std::string::npos) << dump;
}

TEST_P(ReaderForms, EmptyTextsAndEmptyCommentReadBackEmpty) {
  ImageBuilder b = Builder();
  // Empty elements stand at the start and at the end of the value: the first must not be taken for
  // a missing element, and the last must not swallow the record of After.
  b.Header(u"").Value(u"T", 3, 5, 0).TextElement(u"").TextElement(u"x").TextElement(u"");
  b.Value(u"After", 1, 3, 1).Element({9}).Terminator();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.state(), TInKey::esOk);
  EXPECT_EQ(l.key.GetFileComment(), u"");
  EXPECT_EQ(ElementText(l.root(), u"T", 0), u"");
  EXPECT_EQ(ElementText(l.root(), u"T", 1), u"x");
  EXPECT_EQ(ElementText(l.root(), u"T", 2), u"");
  EXPECT_EQ(ElementBytes(l.root(), u"After", 0), std::vector<uint8_t>{9});
}

TEST_P(ReaderForms, MissingEndMarkersAtTheEndAreAccepted) {
  ImageBuilder b = Builder();
  // Three levels are left open here: B, A and the root. The end of the image has to close them
  // without an error.
  b.Header().Key(u"A", 1).Key(u"B", 1).Value(u"V", 1, 3, 1).Element({5});
  Loaded l(b.Bytes());  // no end of B, of A, nor terminator
  EXPECT_EQ(l.state(), TInKey::esOk);
  EXPECT_EQ(ElementBytes(l.root(), u"A\\B\\V", 0), std::vector<uint8_t>{5});
  // The nodes keep an error state of their own, so A is asked as well as the source: a key cut
  // short by the end of the file must not count as damaged.
  TInKeyImp* a = dynamic_cast<TInKeyImp*>(l.root()->GetKey(u"A"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->GetErrorState(), TInKey::esOk);
}

TEST_P(ReaderForms, RepeatedRecordsMergeKeysAndReplaceValues) {
  ImageBuilder b = Builder();
  b.Header();
  // K has dimension 2, so its values of dimension 1 take two elements, one per instance. Same is
  // repeated below with another type and size, which a mere overwrite of the old bytes could not
  // hold.
  b.Key(u"K", 2).Value(u"Old", 1, 3, 1).Element({1}).Element({2}).Value(u"Same", 1, 3, 1);
  b.Element({3}).Element({4}).EndKey();
  // Appended records, as an incremental save writes them.
  b.Key(u"K", 2).Value(u"Same", 1, 4, 2).Element({7, 7}).Element({8, 8}).Value(u"New", 1, 3, 1);
  b.Element({5}).Element({6}).EndKey().Terminator();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.state(), TInKey::esOk);
  EXPECT_EQ(l.root()->GetKeysCount(), 1);
  TGenericRegistryKeyImp* k = l.root()->GetKey(u"K");
  ASSERT_TRUE(k);
  // Old, Same and New: the second record of K adds to the values of the first, and the repeated
  // Same is not counted twice.
  EXPECT_EQ(k->GetValuesCount(), 3);
  // The last argument is the key instance, so this is the second element written for Old. It must
  // survive although the second record of K does not mention it.
  EXPECT_EQ(ElementBytes(l.root(), u"K\\Old", 0, 1), std::vector<uint8_t>{2});
  EXPECT_EQ(ElementBytes(l.root(), u"K\\New", 0, 1), std::vector<uint8_t>{6});
  u64 h = k->HasValue(u"Same");
  // The replacing record brings its own type as well as its data; the handle is looked up after
  // the load, when the replacement has been made.
  EXPECT_EQ(k->GetValueType(h), 4u);
  EXPECT_EQ(ElementBytes(l.root(), u"K\\Same", 0, 1), (std::vector<uint8_t>{8, 8}));
}

TEST_P(ReaderForms, TypeCodesAboveSixReadAsZero) {
  ImageBuilder b = Builder();
  // An unknown type does not change how the data is laid out: the size still comes from the
  // record, so the two bytes of Seven are kept. The code 0xFFFFFFFF would be -1 in a signed
  // comparison and pass for a small number.
  b.Header().Value(u"Seven", 1, 7, 2).Element({1, 2}).Value(u"Big", 1, 0xFFFFFFFF, 1).Element({3});
  // The value Six is stored with type 4. It shows that an ordinary type is left alone and that
  // reading kept its place after the two unknown ones.
  b.Value(u"Six", 1, 4, 1).Element({4}).Terminator();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.state(), TInKey::esOk);
  u64 h = l.root()->HasValue(u"Seven");
  EXPECT_EQ(l.root()->GetValueType(h), 0u);
  EXPECT_EQ(ElementBytes(l.root(), u"Seven", 0), (std::vector<uint8_t>{1, 2}));
  h = l.root()->HasValue(u"Big");
  EXPECT_EQ(l.root()->GetValueType(h), 0u);
  h = l.root()->HasValue(u"Six");
  EXPECT_EQ(l.root()->GetValueType(h), 4u);
}

TEST_P(ReaderForms, FixedSizeTextsAreCutOrZeroFilledToTheirSize) {
  ImageBuilder b = Builder();
  // The size counts bytes of the UTF-16 text in memory, so 8 means four characters whatever the
  // file's encoding is.
  b.Header().Value(u"F", 2, 5, 8);  // four units per element
  if (IsUnicode(GetParam()) && !b.text()) {
    b.Raw(Utf16Bytes(u"ab", 8)).Raw({'w', 0, 'x', 0, 'y', 0, 'z', 0});
  } else if (!b.text()) {
    // An ANSI binary file still stores 8 bytes for the element, which are 8 characters here.
    // Widened to UTF-16 they would take 16 bytes, so the first four are kept and "vuts" is
    // dropped.
    b.Raw({'a', 'b', 0, 0, 0, 0, 0, 0}).Raw({'w', 'x', 'y', 'z', 'v', 'u', 't', 's'});
  } else {
    b.TextElement(u"ab").TextElement(u"wxyzvuts");
  }
  b.Terminator();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.state(), TInKey::esOk);
  EXPECT_EQ(ElementBytes(l.root(), u"F", 0), Utf16Bytes(u"ab", 8));
  // A text that fills its size has no closing zero unit, so code that reads such an element must
  // go by the size and not look for an end.
  EXPECT_EQ(ElementBytes(l.root(), u"F", 1), (std::vector<uint8_t>{'w', 0, 'x', 0, 'y', 0, 'z', 0}));
}

TEST_P(ReaderForms, NamesAndTextsOfAnsiFilesAreConvertedFromTheCodePage) {
  if (!IsUnicode(GetParam())) {
    // Windows-1252: E9 is U+00E9, 80 is the euro sign U+20AC.
    ImageBuilder b = Builder();
    b.Header(u"Caf\u00e9").Value(u"Caf\u00e9", 1, 5, 0);
    // The code page bytes go in raw, so that the value under test does not depend on a conversion
    // made by the builder.
    b.Raw({0x80, ' ', 0xE9});
    // Raw adds no ending, and the two kinds of file end a text differently: a text line at its
    // line end, a binary string at its NUL.
    b.text() ? b.LineEnd() : b.Nul();
    b.Terminator();
    Loaded l(b.Bytes());
    ASSERT_EQ(l.state(), TInKey::esOk);
    EXPECT_EQ(l.key.GetFileComment(), u"Caf\u00e9");
    EXPECT_EQ(ElementText(l.root(), u"Caf\u00e9", 0), u"\u20ac \u00e9");
  } else {
    ImageBuilder b = Builder();
    // The Greek and the Chinese letter have no place in Windows-1252, so they come back intact
    // just if no code page is involved on the way.
    b.Header(u"\u03a9").Value(u"\u03a9", 1, 5, 0).TextElement(u"\u20ac\u4e2d").Terminator();
    Loaded l(b.Bytes());
    ASSERT_EQ(l.state(), TInKey::esOk);
    EXPECT_EQ(l.key.GetFileComment(), u"\u03a9");
    EXPECT_EQ(ElementText(l.root(), u"\u03a9", 0), u"\u20ac\u4e2d");
  }
}

TEST_P(ReaderForms, ANameLineEndsAtItsFirstZeroCharacter) {
  ImageBuilder b = Builder();
  if (!b.text()) GTEST_SKIP() << "binary names end at their NUL by their syntax";
  // The explicit length 5 is needed: without it the string would be built up to its first zero and
  // the image would hold plain "Ab". The reader must drop "cd" yet still pass the whole line.
  b.Header().Value(std::u16string(u"Ab\0cd", 5), 1, 3, 1).Element({7});
  b.Value(u"Caf\u00e9", 1, 3, 1).Element({8}).Terminator();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.state(), TInKey::esOk);
  EXPECT_EQ(ElementBytes(l.root(), u"Ab", 0), std::vector<uint8_t>{7});
  EXPECT_EQ(ElementBytes(l.root(), u"Caf\u00e9", 0), std::vector<uint8_t>{8});
  EXPECT_EQ(l.root()->GetValuesCount(), 2);
}

TEST_P(ReaderForms, WhatWasReadBeforeAFaultStays) {
  ImageBuilder b = Builder();
  b.Header().Key(u"Good", 1).Value(u"V", 1, 3, 1).Element({1}).EndKey();
  // The fault comes after the key Bad has been opened but before its value can be added, so the
  // key itself is in the tree and W is not.
  b.Key(u"Bad", 1).Value(u"W", 0, 3, 1);  // dimension 0
  b.Element({2}).EndKey().Terminator();
  Loaded l(b.Bytes());
  EXPECT_EQ(l.state(), TInKey::esBadDimension);
  EXPECT_EQ(ElementBytes(l.root(), u"Good\\V", 0), std::vector<uint8_t>{1});
  TInKeyImp* bad = dynamic_cast<TInKeyImp*>(l.root()->GetKey(u"Bad"));
  ASSERT_TRUE(bad);
  // The fault is recorded on the key being read as well as on the source, so a caller can tell the
  // damaged branch from the intact one.
  EXPECT_EQ(bad->GetErrorState(), TInKey::esBadDimension);
  EXPECT_EQ(bad->GetValuesCount(), 0);
  TInKeyImp* good = dynamic_cast<TInKeyImp*>(l.root()->GetKey(u"Good"));
  EXPECT_EQ(good->GetErrorState(), TInKey::esOk);
}

TEST_P(ReaderForms, AKeyAddedToALoadedTreeIsAnInFileNodeAndIsReported) {
  ImageBuilder b = Builder();
  b.Header().Key(u"A", 3).EndKey().Terminator();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.state(), TInKey::esOk);
  TGenericRegistryKeyImp* a = l.root()->GetKey(u"A");
  ASSERT_TRUE(a->AddKey(u"Child", 2));
  TInKeyImp* child = dynamic_cast<TInKeyImp*>(a->GetKey(u"Child"));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->IsTextFile(), IsText(GetParam()));
  EXPECT_EQ(child->IsUnicodeFile(), IsUnicode(GetParam()));
  // The total dimension is the product along the path: 3 instances of A times 2 of Child.
  EXPECT_EQ(child->GetTotalKeyDim(), 6);
  EXPECT_TRUE(child->IsDirty() & grcAddKey);
  // The mark is passed up to the root, so a caller can ask the root alone whether anything below
  // has changed. The bit is tested with a mask, as other bits may be set too.
  EXPECT_TRUE(l.root()->IsDirty() & grcAddKey);
  // AddKey refuses a name that exists, even with another dimension, and a negative dimension; it
  // reports this by its result.
  EXPECT_FALSE(a->AddKey(u"Child", 1));
  EXPECT_FALSE(a->AddKey(u"Negative", -1));
  EXPECT_FALSE(a->AddKey(u"Huge", 0x40000000));  // 3 x 2^30 instances do not fit
}

TEST_P(ReaderForms, AKeyOfTheLargestDimensionIsRead) {
  // 0x7FFFFFFF instances under the root, and as many below with dimension 1.
  ImageBuilder b = Builder();
  // Neither Big nor One gets a value here, because even one byte per instance would come to some 2
  // GB. What is tested is the arithmetic on dimensions.
  b.Header().Key(u"Big", 0x7FFFFFFF).Key(u"One", 1).EndKey().EndKey();
  b.Value(u"After", 1, 3, 1).Element({4}).Terminator();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.state(), TInKey::esOk);
  TGenericRegistryKeyImp* big = l.root()->GetKey(u"Big");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->GetKeyDim(), 0x7FFFFFFF);
  EXPECT_EQ(big->GetTotalKeyDim(), 0x7FFFFFFF);
  ASSERT_TRUE(big->GetKey(u"One"));
  EXPECT_EQ(big->GetKey(u"One")->GetTotalKeyDim(), 0x7FFFFFFF);
  EXPECT_EQ(ElementBytes(l.root(), u"After", 0), std::vector<uint8_t>{4});
  // Added by a caller: the same limits.
  EXPECT_TRUE(l.root()->AddKey(u"Added", 0x7FFFFFFF));
  // A factor of 1 keeps the total at 0x7FFFFFFF, the largest 32-bit signed number. A factor of 2
  // gives 0xFFFFFFFE, which no longer fits, so the next call must fail.
  EXPECT_TRUE(big->AddKey(u"Also", 1));
  EXPECT_FALSE(big->AddKey(u"Two", 2));
}

// ---- binary files: values in place ---------------------------------------------

TEST(ReaderBinary, FixedSizeValuesAreReadInPlace) {
  for (Form form : {Form::kAnsiBinary, Form::kUnicodeBinary}) {
    ImageBuilder b(form);
    b.Header().Value(u"V", 3, 4, 8);
    // Taken after the record's head and before its data, the builder's size is the offset of
    // element 0 in the image.
    const size_t data = b.size();
    for (uint8_t k = 0; k < 3; ++k) b.Raw({k, k, k, k, k, k, k, k});
    b.Terminator();
    Loaded l(b.Bytes());
    ASSERT_EQ(l.state(), TInKey::esOk);
    u64 h = l.root()->HasValue(u"V");
    // Element 2 is the 8 bytes at offset 16 from the start of the data.
    EXPECT_EQ(l.root()->GetValue(h, 2, 0), l.image.data() + data + 16) << FormName(form);
  }
}

TEST(ReaderBinary, TextsOfUtf16FilesAreReadInPlace) {
  // Just this form can serve texts in place, since an ANSI text has to be widened to UTF-16 in
  // memory of its own.
  ImageBuilder b(Form::kUnicodeBinary);
  b.Header().Value(u"T", 2, 5, 0);
  const size_t first = b.size();
  b.String(u"odd");  // starts at an odd offset after the one-byte tag
  const size_t second = b.size();
  // "odd" takes 3 units and its NUL, 8 bytes, so the second text starts at an odd offset as well.
  // A text read in place may therefore be unaligned for char16_t.
  b.String(u"second").Terminator();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.state(), TInKey::esOk);
  u64 h = l.root()->HasValue(u"T");
  EXPECT_EQ(l.root()->GetValue(h, 0, 0), l.image.data() + first);
  EXPECT_EQ(l.root()->GetValue(h, 1, 0), l.image.data() + second);
  EXPECT_EQ(ElementText(l.root(), u"T", 1), u"second");
}

TEST(ReaderBinary, AnEmptyBodyEndsTheRoot) {
  // An ANSI binary body that is only the byte 0 ends the reading with 0.
  ImageBuilder b(Form::kAnsiBinary);
  b.Header().Raw({0});
  Loaded l(b.Bytes());
  EXPECT_EQ(l.state(), TInKey::esOk);
  // Bytes after the root's end are not read.
  ImageBuilder c(Form::kAnsiBinary);
  c.Header().Raw({0, 'x', 'y'});
  Loaded m(c.Bytes());
  EXPECT_EQ(m.state(), TInKey::esOk);
  // The offset stops right behind the 0 byte that ends the root, with 'x' and 'y' still ahead. A
  // successful load thus does not imply that the whole image was used.
  EXPECT_EQ(m.key.GetErrorOffset(), c.size() - 2);
}

TEST(ReaderBinary, VariableSizeValuesOfOtherTypesTakeOneNul) {
  for (Form form : {Form::kAnsiBinary, Form::kUnicodeBinary}) {
    ImageBuilder b(form);
    // With type 0 and size 0 the record gives no length, so the file marks each of the 2 elements
    // by one Nul. Were one of them not consumed, it would be taken for the next record and After
    // would be lost.
    b.Header().Value(u"Z", 2, 0, 0).Nul().Nul().Value(u"After", 1, 3, 1).Raw({4}).Terminator();
    Loaded l(b.Bytes());
    ASSERT_EQ(l.state(), TInKey::esOk) << FormName(form);
    EXPECT_EQ(ElementBytes(l.root(), u"After", 0), std::vector<uint8_t>{4});
  }
}

// ---- text files: what a hand-edited file may hold --------------------------------

TEST(ReaderText, CommentsBlankLinesAndIndentationArePassed) {
  for (Form form : {Form::kAnsiText, Form::kUnicodeText}) {
    ImageBuilder b(form, false);
    // FF FE is the UTF-16 little-endian byte order mark. The header is spelled out by hand here,
    // so the mark has to be written by hand too.
    if (IsUnicode(form)) b.Raw({0xFF, 0xFE});
    // Version 0x100 in a UTF-16 file: either version is read in either encoding.
    b.Chars(u"0KDRT\r\n\r\n  // the version\r\n00 01 00 00\r\n");
    b.Chars(u"/* the comment\r\nof the file */  Commented\r\n");
    // The indentation before a name is passed, while the spaces after it belong to it. The
    // dimension 02000000 is 2, so the value below needs two elements.
    b.Chars(u"\r\n   {\r\n   Key   \r\n  /**/  02000000\r\n");
    // The three numbers are dimension 1, type 4 and size 2.
    b.Chars(u"  =\r\n\r\n Val\r\n01000000\r\n  04000000\r\n02000000\r\n");
    b.Chars(u"// the elements follow\r\n  A b\r\n");
    // A comment may also stand on the element's own line. "C  D " gives the single byte CD, and
    // the second byte of the element is filled with 0.
    b.Chars(u"/* second */ C  D \r\n}\r\n\r\n");
    Loaded l(b.Bytes());
    ASSERT_EQ(l.state(), TInKey::esOk) << FormName(form);
    EXPECT_EQ(l.key.GetFileComment(), u"Commented");
    EXPECT_EQ(l.key.GetVersion(), 0x100u);
    // Names run to the line end, trailing spaces included.
    TGenericRegistryKeyImp* key = l.root()->GetKey(u"Key   ");
    ASSERT_TRUE(key) << DumpTree(l.root());
    EXPECT_EQ(key->GetKeyDim(), 2);
    EXPECT_EQ(ElementBytes(l.root(), u"Key   \\Val", 0, 0), (std::vector<uint8_t>{0xAB, 0}));
    EXPECT_EQ(ElementBytes(l.root(), u"Key   \\Val", 0, 1), (std::vector<uint8_t>{0xCD, 0}));
  }
}

TEST(ReaderText, BlankLinesAndCommentsBetweenFixedSizeElementsArePassed) {
  // What may stand between two elements of a fixed-size hex value, each on
  // lines of its own: the elements stay 01 and 02, and the value after them
  // is read.
  const struct {
    // The label goes into the trace, since the inserted text would be hard to read in a failure
    // message.
    const char* what;
    std::u16string between;
  } cases[] = {
      {"a blank line", u"\r\n"},
      {"blank lines with spaces", u"\r\n   \r\n\r\n"},
      {"a block comment on its own line", u"/* two */\r\n"},
      {"a block comment over lines", u"/* the second\r\n   element */\r\n"},
      {"a line comment", u"// two\r\n"},
      {"all of them", u"\r\n// two\r\n  /* 2 */ \r\n\r\n"},
  };
  for (Form form : {Form::kAnsiText, Form::kUnicodeText}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(FormName(form)) + ": " + c.what);
      // Lines 0KDRT00010000, Cfg, =, B, 02000000, 04000000, 01000000 (two
      // elements of type 4 and size 1), 01, [between], 02; then a value
      // After, so that a misread shows, and the final empty line.
      ImageBuilder b(form, false);
      if (IsUnicode(form)) b.Raw({0xFF, 0xFE});
      b.Chars(u"0KDRT00010000\r\nCfg\r\n=\r\nB\r\n02000000\r\n04000000\r\n01000000\r\n");
      b.Chars(u"01\r\n" + c.between + u"02\r\n");
      // The blank line between the size of After and its 07 tests the same tolerance before a
      // first element.
      b.Chars(u"=\r\nAfter\r\n01000000\r\n03000000\r\n01000000\r\n\r\n07\r\n\r\n");
      Loaded l(b.Bytes());
      EXPECT_EQ(l.state(), TInKey::esOk) << DumpTree(l.root());
      EXPECT_EQ(ElementBytes(l.root(), u"B", 0), std::vector<uint8_t>{0x01});
      EXPECT_EQ(ElementBytes(l.root(), u"B", 1), std::vector<uint8_t>{0x02});
      EXPECT_EQ(ElementBytes(l.root(), u"After", 0), std::vector<uint8_t>{0x07});
    }
  }
}

TEST(ReaderText, AnEmptyLineStaysAnElementWhereTheWriterWritesOne) {
  // Texts (of either size) and elements of size 0 may be empty lines: there
  // a blank line is an element, and a comment on its own line before it is
  // passed.
  for (Form form : {Form::kAnsiText, Form::kUnicodeText}) {
    SCOPED_TRACE(FormName(form));
    ImageBuilder b(form);
    // The comment line is passed, and the blank line after it is element 1. Were blank lines
    // passed here as between hex elements, "c" would become element 1 and the value would be one
    // element short.
    b.Header().Value(u"T", 3, 5, 0).Chars(u"a\r\n// none\r\n\r\nc\r\n");
    // The blank line is element 0 and gives four zero bytes. For element 1 the comment and the
    // space after it are passed, so the text is "x" and not " x".
    b.Value(u"F", 2, 5, 4).Chars(u"\r\n/* x */ x\r\n");
    // The blank line is an empty list. The six bytes after it are "b", its closing zero unit and
    // the empty string that ends the list.
    b.Value(u"L", 2, 6, 0).Chars(u"\r\n").Element({'b', 0, 0, 0, 0, 0});
    // Two elements of size 0 are two empty lines. If either were passed as blank, the reader would
    // look for it in the record of After.
    b.Value(u"Z", 2, 0, 0).Chars(u"\r\n\r\n");
    b.Value(u"After", 1, 3, 1).Element({9}).Terminator();
    Loaded l(b.Bytes());
    ASSERT_EQ(l.state(), TInKey::esOk) << DumpTree(l.root());
    EXPECT_EQ(ElementText(l.root(), u"T", 0), u"a");
    EXPECT_EQ(ElementText(l.root(), u"T", 1), u"");
    EXPECT_EQ(ElementText(l.root(), u"T", 2), u"c");
    EXPECT_EQ(ElementBytes(l.root(), u"F", 0), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(ElementBytes(l.root(), u"F", 1), (std::vector<uint8_t>{'x', 0, 0, 0}));
    EXPECT_EQ(ElementText(l.root(), u"L", 1), u"b");
    EXPECT_EQ(ElementBytes(l.root(), u"After", 0), std::vector<uint8_t>{9});
  }
}

TEST(ReaderText, HexDigitsOfEitherCaseWithSpacesAndFewDigitsZeroFilled) {
  ImageBuilder b(Form::kAnsiText);
  // Digits fill a byte from its high half, so a lone "1" gives 0x10 and not 0x01; the bytes that
  // are not given become 0.
  b.Header().Value(u"H", 3, 4, 4).Chars(u"De aD bE eF\r\n").Chars(u"12\r\n").Chars(u"1\r\n");
  b.Terminator();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.state(), TInKey::esOk);
  EXPECT_EQ(ElementBytes(l.root(), u"H", 0), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(ElementBytes(l.root(), u"H", 1), (std::vector<uint8_t>{0x12, 0, 0, 0}));
  EXPECT_EQ(ElementBytes(l.root(), u"H", 2), (std::vector<uint8_t>{0x10, 0, 0, 0}));
}

TEST(ReaderText, TheVersionFollowsTheSyntaxCharacterOrStandsOnALineOfItsOwn) {
  // "0KDRT00010000" as written, and the layout with a line end after "T"
  // that earlier files have; an empty body after either.
  for (Form form : {Form::kAnsiText, Form::kUnicodeText}) {
    for (const char16_t* header : {u"0KDRT00010000\r\nC\r\n", u"0KDRT\r\n00010000\r\nC\r\n"}) {
      // Character 5 is the one after "T": a '\r' there means that the version stands on a line of
      // its own, so the trace ends in 1 for that layout and in 0 for the other.
      SCOPED_TRACE(std::string(FormName(form)) + " " + std::to_string(header[5] == u'\r'));
      ImageBuilder b(form, false);
      if (IsUnicode(form)) b.Raw({0xFF, 0xFE});
      b.Chars(header);
      Loaded l(b.Bytes());
      EXPECT_EQ(l.state(), TInKey::esOk);
      EXPECT_EQ(l.key.GetVersion(), 0x100u);
      EXPECT_EQ(l.key.GetFileComment(), u"C");
      // There is neither a key nor a terminator after the comment, so the end of the header is
      // also the end of the image.
      EXPECT_EQ(l.key.GetErrorOffset(), b.size());
    }
  }
}

// ---- the string table --------------------------------------------------------------

class RecordingTable : public TStringLookup {
 public:
  // Uses the count to copy the text and so does not rely on a zero after it. A null result stands
  // for a text the table does not have; the one replacement is a literal, which stays valid after
  // the call.
  const char16_t* Lookup(const char16_t* text, int count) override {
    seen.emplace_back(text, static_cast<size_t>(count));
    if (seen.back() == u"short") return u"the table's name";
    return nullptr;
  }
  // The texts asked for, in the order of the calls, so a test can check the sequence as well as
  // the set.
  std::vector<std::u16string> seen;
};

TEST(ReaderStrings, Utf16FilesAskTheStringTableFirst) {
  for (Form form : {Form::kUnicodeBinary, Form::kUnicodeText}) {
    RecordingTable table;
    ImageBuilder b(form);
    b.Header(u"comment").Key(u"short", 1).Value(u"other", 1, 3, 1).Element({1}).EndKey();
    b.Terminator();
    Loaded l(b.Bytes(), u"", &table);
    ASSERT_EQ(l.state(), TInKey::esOk);
    // Comparing the whole list shows that the comment, the key name and the value name are asked
    // for once each, in file order.
    EXPECT_EQ(table.seen, (std::vector<std::u16string>{u"comment", u"short", u"other"}));
    // The table's answer takes the place of the name in the file, so the key can no longer be
    // found under the name that was stored.
    EXPECT_TRUE(l.root()->GetKey(u"the table's name"));
    EXPECT_FALSE(l.root()->GetKey(u"short"));
  }
  RecordingTable table;
  ImageBuilder b(Form::kAnsiBinary);
  b.Header().Key(u"short", 1).Terminator();
  Loaded l(b.Bytes(), u"", &table);
  EXPECT_TRUE(table.seen.empty());  // ANSI names are converted, not looked up
  EXPECT_TRUE(l.root()->GetKey(u"short"));
}

// ---- the loading source ------------------------------------------------------------

TEST(ReaderSource, AnEmptyTreeIsMarkedWithAllChanges) {
  TestSource source;
  // Before the first CreateKey there is no root, and the state says so. A caller has to check one
  // of the two before using the tree.
  EXPECT_EQ(source.GetErrorState(), TInKey::esNoData);
  EXPECT_FALSE(source.GetRoot());
  source.CreateKey(CVelStringT(u"New"));
  EXPECT_EQ(source.GetErrorState(), TInKey::esOk);
  ASSERT_TRUE(source.GetRoot());
  // 62 is binary 111110, so five bits are set and bit 0 is clear. The exact number is compared, so
  // a new change bit would need this line adapted.
  EXPECT_EQ(source.GetRoot()->IsDirty(), 62u);
  EXPECT_EQ(source.GetRoot()->GetName(), u"File Root");
  EXPECT_EQ(source.GetFileComment(), u"New");
  EXPECT_TRUE(dynamic_cast<TInKeyImp*>(static_cast<TGenericRegistryKeyImp*>(source.GetRoot())));
}

// A second load makes the root that stays hold what the new image holds:
// what the first image held and the second lacks goes, what the host added
// and never saved stays (and stays marked).
TEST(ReaderSource, ASecondLoadGivesTheSameRootTheNewImage) {
  TestSource source;
  ImageBuilder first(Form::kUnicodeBinary);
  first.Header().Key(u"A", 1).Value(u"V", 1, 3, 1).Raw({1}).EndKey().Terminator();
  // Both images are named locals that live to the end of the test, because values of a binary file
  // are read in place and point into them.
  HeapImage one(first.Bytes());
  source.CreateKey(one.data(), static_cast<int>(one.size()), CVelStringT(u"Test"));
  ASSERT_EQ(source.GetErrorState(), TInKey::esOk);
  TGenericRegistryKeyPtr root = source;
  // The addition is made under A, which the second image also contains, so the load has to merge
  // into this node and cannot simply replace it.
  root->GetKey(u"A")->AddKey(u"Added", 1);
  EXPECT_NE(root->IsDirty(), 0u);

  ImageBuilder second(Form::kAnsiText);
  // The second image differs in form as well as in content, which shows that the flags follow the
  // latest load.
  second.Header().Key(u"A", 1).Value(u"W", 1, 3, 1).Element({2}).EndKey().Terminator();
  HeapImage two(second.Bytes());
  source.CreateKey(two.data(), static_cast<int>(two.size()), CVelStringT());
  ASSERT_EQ(source.GetErrorState(), TInKey::esOk);
  // A host may hold the root across a reload, as this test does, so the object must be kept and
  // filled anew.
  EXPECT_EQ(static_cast<TGenericRegistryKeyImp*>(source.GetRoot()),
            static_cast<TGenericRegistryKeyImp*>(root));
  EXPECT_TRUE(source.IsTextFile());
  EXPECT_FALSE(source.IsUnicode());
  // Only the unsaved addition is marked; what the image brought is not.
  EXPECT_EQ(root->IsDirty(), static_cast<unsigned>(grcAddKey));
  EXPECT_EQ(root->GetKey(u"A")->GetKey(u"Added")->IsDirty(), static_cast<unsigned>(grcAddKey));
  EXPECT_EQ(root->GetKey(u"A")->GetValuesCount(), 1);
  EXPECT_FALSE(root->GetKey(u"A")->HasValue(u"V"));
  EXPECT_TRUE(root->GetKey(u"A")->HasValue(u"W"));
  EXPECT_TRUE(root->GetKey(u"A")->GetKey(u"Added"));
  EXPECT_TRUE(dynamic_cast<TInKeyImp*>(root.operator->())->IsTextFile());
}

TEST(ReaderSource, DescribeErrorHasWordsForEveryCode) {
  // The texts are compared as C strings by content. Code 24 is pinned to its exact words, while
  // the codes below just have to differ from the text for an unknown code.
  EXPECT_STREQ(TInKey::DescribeError(24), "value dimension 0 or larger than the file");
  for (unsigned code : {0u, 16u, 17u, 22u, 23u, 25u, 26u, 27u, 28u}) {
    EXPECT_STRNE(TInKey::DescribeError(code), TInKey::DescribeError(99)) << code;
  }
  EXPECT_STREQ(TInKey::DescribeError(99), "unknown error");
}

}  // namespace
}  // namespace files_test
