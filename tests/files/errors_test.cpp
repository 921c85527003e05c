// Every error state of loading, each on a file that provokes it, with the
// offset where reading stopped; and what stays after a fault: never a value
// that refers outside the image.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "files/files_test_util.h"
#include "files/key_image_builder.h"
#include "files/tree_dump.h"

namespace files_test {
namespace {

// Writes a faulty file image with ImageBuilder for each case, loads it through Loaded, and
// compares the resulting state and error offset with what the case expects. A case's build
// function runs first and may record the offset just before it writes the faulty bytes. The tree
// that survives is then walked to see that its values stay within the loaded buffer. The separate
// tests at the end cover missing data, comments, partly read values and nesting depth. The
// constant here stands for an offset that is not compared, and no real image is large enough to
// reach it.
constexpr size_t kAnyOffset = static_cast<size_t>(-1);

struct ErrorCase {
  const char* what;
  Form form;
  // The offset arrives preset to kAnyOffset. A function that leaves it alone has only the state
  // compared, plus the check that the offset lies within the file.
  std::function<void(ImageBuilder&, size_t& offset)> build;  // may set the expected offset
  TInKey::TErrorState expected;
};

// For use with Raw, which writes bytes as given, whereas Chars writes them in the character width
// of the form.
std::vector<uint8_t> Ascii(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The number heading each group is the state code its files provoke. Apart from the one fault,
// most of the images are well formed, so that no earlier check answers first.
const ErrorCase kCases[] = {
    // 17: the header.
    {"too short for the magic", Form::kAnsiBinary,
     [](ImageBuilder& b, size_t&) { b.Raw(Ascii("0KD")); }, TInKey::esBadHeader},
    {"signature alone", Form::kAnsiBinary, [](ImageBuilder& b, size_t&) { b.Raw(Ascii("0")); },
     TInKey::esBadHeader},
    {"wrong signature", Form::kAnsiBinary,
     [](ImageBuilder& b, size_t& at) {
       b.Raw(Ascii("1KDRB")).Raw({0, 1, 0, 0}).String(u"C").Nul();
       at = 0;
     },
     TInKey::esBadHeader},
    {"wrong magic", Form::kUnicodeBinary,
     [](ImageBuilder& b, size_t& at) {
       b.Raw({0xFF, 0xFE}).Chars(u"0KDXB").U32(0x200).String(u"C").Nul();
       // Two bytes of byte-order mark and three two-byte characters come before the X, so the
       // fault is at 8.
       at = 2 + 3 * 2;
     },
     TInKey::esBadHeader},
    {"syntax neither T nor B", Form::kAnsiText,
     [](ImageBuilder& b, size_t& at) {
       b.Chars(u"0KDRX\r\n00010000\r\nC\r\n\r\n");
       // The same kind of fault in 8-bit characters: four bytes come before the X.
       at = 4;
     },
     TInKey::esBadHeader},
    {"byte-order mark with 8-bit characters", Form::kAnsiBinary,
     [](ImageBuilder& b, size_t&) { b.Raw({0xFF, 0xFE}).Raw(Ascii("0KDRB")).Raw({0, 1, 0, 0, 'C', 0, 0}); },
     TInKey::esBadHeader},
    {"version cut short", Form::kAnsiBinary,
     [](ImageBuilder& b, size_t& at) {
       b.Raw(Ascii("0KDRB")).Raw({0, 1});
       // The offset names the start of the version field, right after the five-byte signature, not
       // the point where the bytes ran out.
       at = 5;
     },
     TInKey::esBadHeader},
    {"version with a bad digit", Form::kAnsiText,
     [](ImageBuilder& b, size_t&) { b.Chars(u"0KDRT\r\n0g010000\r\nC\r\n\r\n"); }, TInKey::esBadHeader},
    {"comment without its NUL", Form::kUnicodeBinary,
     [](ImageBuilder& b, size_t& at) {
       b.Raw({0xFF, 0xFE}).Chars(u"0KDRB").U32(0x200);
       at = b.size();
       b.Chars(u"Comment");
     },
     TInKey::esBadHeader},
    // 26: the version.
    {"text version 0x300", Form::kAnsiText,
     [](ImageBuilder& b, size_t& at) {
       b.Chars(u"0KDRT\r\n");
       at = b.size();
       // Text files spell numbers as hex bytes, lowest first, so 00030000 reads as 0x300.
       b.Chars(u"00030000\r\nC\r\n\r\n");
     },
     TInKey::esBadVersion},
    {"binary version 0x101", Form::kAnsiBinary,
     [](ImageBuilder& b, size_t&) { b.Header(u"C", 0x101).Terminator(); }, TInKey::esBadVersion},
    {"version 0 in a UTF-16 file", Form::kUnicodeBinary,
     [](ImageBuilder& b, size_t&) { b.Raw({0xFF, 0xFE}).Chars(u"0KDRB").U32(0).String(u"C").Nul(); },
     TInKey::esBadVersion},
    // 22: the data ends inside a record.
    {"key name without its NUL", Form::kAnsiBinary,
     [](ImageBuilder& b, size_t& at) {
       b.Header();
       // One is added for the tag byte, because the fault belongs to the name that follows it.
       at = b.size() + 1;
       b.Raw({'k', 'a', 'b'});
     },
     TInKey::esTruncated},
    {"key dimension cut short", Form::kUnicodeBinary,
     [](ImageBuilder& b, size_t& at) {
       b.Header().Raw({'k'}).String(u"A");
       at = b.size();
       b.Raw({1, 0});
     },
     TInKey::esTruncated},
    {"value size field cut short", Form::kUnicodeText,
     [](ImageBuilder& b, size_t&) {
       // The fields are name, dimension 1, type 3 and then the size, of which only four of the
       // eight digits are there.
       b.Header().Chars(u"=\r\nV\r\n01000000\r\n03000000\r\n0100");
     },
     TInKey::esTruncated},
    {"fixed-size data past the end", Form::kAnsiBinary,
     [](ImageBuilder& b, size_t& at) {
       b.Header().Value(u"V", 3, 4, 8);
       // Three elements of 8 bytes need 24 bytes and only 20 follow. The offset is where the data
       // starts.
       at = b.size();
       b.Raw(std::vector<uint8_t>(20, 1));
     },
     TInKey::esTruncated},
    {"in-place text without its NUL", Form::kUnicodeBinary,
     [](ImageBuilder& b, size_t& at) {
       b.Header().Value(u"T", 2, 5, 0).String(u"first");
       // The first string is complete, so the offset moves on to the second one instead of staying
       // at the start of the value.
       at = b.size();
       b.Chars(u"second, never ended");
     },
     TInKey::esTruncated},
    {"string list without its empty string", Form::kUnicodeBinary,
     [](ImageBuilder& b, size_t&) { b.Header().Value(u"L", 1, 6, 0).String(u"a").String(u"b"); },
     TInKey::esTruncated},
    {"8-bit text without its NUL", Form::kAnsiBinary,
     [](ImageBuilder& b, size_t&) { b.Header().Value(u"T", 1, 5, 0).Chars(u"text"); },
     TInKey::esTruncated},
    {"fewer element lines than elements", Form::kAnsiText,
     [](ImageBuilder& b, size_t&) { b.Header().Value(u"V", 8, 3, 1).Element({1}); },
     TInKey::esTruncated},
    {"last element without its line end", Form::kUnicodeText,
     [](ImageBuilder& b, size_t&) {
       // The digits of the second element are all there; without its line end the line still
       // counts as cut short.
       b.Header().Value(u"V", 2, 3, 1).Element({1}).Chars(u"02      ");
     },
     TInKey::esTruncated},
    {"tag without its line end", Form::kAnsiText,
     [](ImageBuilder& b, size_t& at) {
       b.Header();
       at = b.size();
       b.Chars(u"{");
     },
     TInKey::esTruncated},
    {"end of key cut to one byte", Form::kUnicodeBinary,
     [](ImageBuilder& b, size_t& at) {
       b.Header().Key(u"A", 1);
       at = b.size();
       // The end marker takes two bytes in this form, so a single zero is an unfinished marker
       // rather than a bad tag.
       b.Raw({0});
     },
     TInKey::esTruncated},
    // 23: an unrecognised tag or token.
    {"binary tag x", Form::kAnsiBinary,
     [](ImageBuilder& b, size_t& at) {
       b.Header();
       at = b.size();
       b.Raw({'x'});
     },
     TInKey::esBadTag},
    {"text token x first", Form::kAnsiText,
     [](ImageBuilder& b, size_t& at) {
       b.Header();
       at = b.size();
       b.Chars(u"x\r\n\r\n");
     },
     TInKey::esBadTag},
    {"text token {{", Form::kUnicodeText, [](ImageBuilder& b, size_t&) { b.Header().Chars(u"{{\r\n"); },
     TInKey::esBadTag},
    {"second byte of a UTF-16 end marker", Form::kUnicodeBinary,
     [](ImageBuilder& b, size_t& at) {
       b.Header().Key(u"A", 1);
       // The first zero opens an end marker and the 1 after it spoils it. The offset stays at the
       // start of the marker.
       at = b.size();
       b.Raw({0, 1, 0, 0});
     },
     TInKey::esBadTag},
    {"bad hex digit in an element", Form::kAnsiText,
     [](ImageBuilder& b, size_t& at) {
       b.Header().Value(u"V", 1, 3, 1);
       // The offset is the start of the element, one character before the bad digit.
       at = b.size();
       b.Chars(u"0g\r\n").Terminator();
     },
     TInKey::esBadTag},
    {"more digits than the element holds", Form::kUnicodeText,
     [](ImageBuilder& b, size_t&) { b.Header().Value(u"V", 1, 3, 1).Chars(u"0102\r\n").Terminator(); },
     TInKey::esBadTag},
    {"bad digit in a key dimension", Form::kAnsiText,
     [](ImageBuilder& b, size_t&) { b.Header().Chars(u"{\r\nA\r\n01z00000\r\n}\r\n\r\n"); },
     TInKey::esBadTag},
    {"empty key name", Form::kAnsiBinary,
     [](ImageBuilder& b, size_t& at) {
       b.Header();
       at = b.size() + 1;
       // The tag, a name that is only its NUL, dimension 1, and then the end of the key and of the
       // file.
       b.Raw({'k', 0, 1, 0, 0, 0, 0, 0});
     },
     TInKey::esBadTag},
    {"empty value name", Form::kUnicodeBinary,
     [](ImageBuilder& b, size_t&) { b.Header().Value(u"", 1, 3, 1).Raw({1}).Terminator(); },
     TInKey::esBadTag},
    // 24: dimensions.
    {"key dimension 0", Form::kAnsiBinary,
     [](ImageBuilder& b, size_t& at) {
       b.Header().Raw({'k'}).String(u"A");
       at = b.size();
       b.U32(0).Nul().Terminator();
     },
     TInKey::esBadDimension},
    {"key dimension above 0x7FFFFFFF", Form::kAnsiText,
     [](ImageBuilder& b, size_t&) { b.Header().Key(u"A", 0x80000000u).EndKey().Terminator(); },
     TInKey::esBadDimension},
    {"key dimension 2 below one of 0x7FFFFFFF", Form::kAnsiBinary,
     [](ImageBuilder& b, size_t& at) {
       b.Header().Key(u"A", 0x7FFFFFFF).Raw({'k'}).String(u"B");
       // B's own dimension is in range, but the product along the path is 2 * 0x7FFFFFFF, which is
       // above the limit. The fault is therefore reported at B's dimension.
       at = b.size();
       b.U32(2).Nul().Nul().Terminator();
     },
     TInKey::esBadDimension},
    {"value dimension 0 in a sound file", Form::kUnicodeText,
     [](ImageBuilder& b, size_t&) {
       b.Header().Value(u"V", 0, 3, 1).Element({1}).Value(u"W", 1, 3, 1).Element({2}).Terminator();
     },
     TInKey::esBadDimension},
    {"value dimension larger than the file", Form::kAnsiBinary,
     [](ImageBuilder& b, size_t&) { b.Header().Value(u"V", 1000, 3, 1).Raw({1, 2, 3}).Terminator(); },
     TInKey::esBadDimension},
    {"instance count that overflows 32 bits", Form::kUnicodeBinary,
     [](ImageBuilder& b, size_t&) {
       // 0x10000 * 0x10000 is 2 to the power of 32, which would wrap to 0 in 32 bits and look
       // harmless, so the product must be checked before it is used.
       b.Header().Key(u"A", 0x10000).Key(u"B", 0x10000).EndKey().EndKey().Terminator();
     },
     TInKey::esBadDimension},
    {"more elements than the file has bytes", Form::kAnsiBinary,
     [](ImageBuilder& b, size_t&) {
       // Neither 1000 nor 50 alone gives it away: the value needs 1000 * 50 = 50000 elements of
       // one byte, and only 100 bytes follow.
       b.Header().Key(u"A", 1000).Value(u"V", 50, 3, 1).Raw(std::vector<uint8_t>(100, 1));
     },
     TInKey::esBadDimension},
    // 25: element sizes.
    {"element size larger than the file", Form::kUnicodeBinary,
     [](ImageBuilder& b, size_t&) { b.Header().Value(u"V", 1, 4, 100000).Raw({1, 2}).Terminator(); },
     TInKey::esBadSize},
    {"zero-filled text storage above the budget", Form::kAnsiText,
     [](ImageBuilder& b, size_t&) {
       // 4000 elements of 8000 bytes, each spelled as one byte.
       b.Header().Value(u"V", 4000, 4, 8000);
       // The storage would come to 4000 * 8000 = 32000000 bytes, far more than the text that asks
       // for it. The size of the file alone therefore does not bound the memory needed.
       for (int i = 0; i < 4000; ++i) b.Element({0});
       b.Terminator();
     },
     TInKey::esBadSize},
};

class ErrorCodes : public ::testing::TestWithParam<ErrorCase> {};

INSTANTIATE_TEST_SUITE_P(Files, ErrorCodes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, so two descriptions that differ only in punctuation would
                           // clash.
                           std::string name;
                           // The cast matters because isalnum is undefined for negative char
                           // values.
                           for (const char* p = info.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST_P(ErrorCodes, FileProvokesItsCode) {
  const ErrorCase& c = GetParam();
  ImageBuilder b(c.form);
  size_t offset = kAnyOffset;
  // The builder must be filled, and the offset set, before Bytes is taken for loading.
  c.build(b, offset);
  Loaded l(b.Bytes());
  EXPECT_EQ(l.state(), c.expected) << TInKey::DescribeError(l.state());
  if (offset != kAnyOffset) {
    EXPECT_EQ(l.key.GetErrorOffset(), offset);
  }
  // Equality is allowed, since reading may stop exactly at the end of the data.
  EXPECT_LE(l.key.GetErrorOffset(), b.size());
  // The body's faults leave the root with the same code; a header fault
  // leaves no tree.
  const bool header = c.expected == TInKey::esBadHeader || c.expected == TInKey::esBadVersion;
  if (header) {
    EXPECT_FALSE(l.root());
  } else if (l.root()) {
    // The state is kept on the root as well as on the key that loaded it, and the cast gives
    // access to the root's own copy.
    TInKeyImp* root = dynamic_cast<TInKeyImp*>(l.root());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetErrorState(), c.expected);
    // The bounds come from the buffer inside l, which the tree was loaded from, not from the
    // builder's bytes.
    TreeDumper dumper(ImageBounds{l.image.data(), l.image.data() + l.image.size()});
    dumper.Dump(l.root());
    EXPECT_EQ(dumper.faults(), 0) << "a value refers outside the image";
  }
}

TEST(ErrorStates, NoDataAndComments) {
  // A null pointer and a valid pointer with length 0 must give the same state, so both are tried.
  TInImageKey none(nullptr, 0, CVelStringT());
  EXPECT_EQ(none.GetErrorState(), TInKey::esNoData);
  EXPECT_FALSE(none.GetRoot());
  const uint8_t byte = 0;
  TInImageKey empty(&byte, 0, CVelStringT());
  EXPECT_EQ(empty.GetErrorState(), TInKey::esNoData);

  ImageBuilder b(Form::kUnicodeBinary);
  b.Header(u"Their Tree").Terminator();
  Loaded mismatch(b.Bytes(), u"My Tree");
  EXPECT_EQ(mismatch.state(), TInKey::esCommentMismatch);
  EXPECT_FALSE(mismatch.root());
  // The comment stays readable after a mismatch although no tree is kept, so a caller can report
  // which file it was given.
  EXPECT_EQ(mismatch.key.GetFileComment(), u"Their Tree");
  Loaded any(b.Bytes(), u"");
  EXPECT_EQ(any.state(), TInKey::esOk);
  EXPECT_TRUE(any.root());
}

TEST(ErrorStates, ValuesThatDoNotFitAreNotFiled) {
  // A fixed-size value whose bytes run past the end, and an in-place text
  // without its terminator: neither is filed, what came before is.
  ImageBuilder fixed(Form::kUnicodeBinary);
  // V needs 4 * 8 = 32 bytes and gets 31, so a single missing byte is enough to drop the whole
  // value.
  fixed.Header().Value(u"Before", 1, 3, 1).Raw({1}).Value(u"V", 4, 4, 8).Raw(std::vector<uint8_t>(31, 7));
  Loaded a(fixed.Bytes());
  EXPECT_EQ(a.state(), TInKey::esTruncated);
  // HasValue returns a handle, and 0 means that there is no such value.
  EXPECT_NE(a.root()->HasValue(u"Before"), 0u);
  EXPECT_EQ(a.root()->HasValue(u"V"), 0u);

  ImageBuilder text(Form::kUnicodeBinary);
  // Two strings are promised and only the first is complete. The value is dropped as a whole
  // rather than kept with one element.
  text.Header().Value(u"T", 2, 5, 0).String(u"whole").Chars(u"cut");
  Loaded b(text.Bytes());
  EXPECT_EQ(b.state(), TInKey::esTruncated);
  EXPECT_EQ(b.root()->HasValue(u"T"), 0u);
}

TEST(ErrorStates, NestingIsLimitedTo512Levels) {
  // One depth on each side of the limit, so that a check that is off by one fails in one of the
  // two rounds.
  for (int depth : {512, 513}) {
    ImageBuilder b(Form::kAnsiBinary);
    b.Header();
    // Each key is opened inside the one before it, which makes a single chain with no siblings.
    for (int i = 0; i < depth; ++i) b.Key(u"K", 1);
    for (int i = 0; i < depth; ++i) b.EndKey();
    b.Terminator();
    Loaded l(b.Bytes());
    EXPECT_EQ(l.state(), depth <= TInKey::kMaxKeyDepth ? TInKey::esOk : TInKey::esTooDeep) << depth;
    // The keys up to the limit were read.
    int levels = 0;
    // The root is not counted. The walk ends when GetKey finds no further K, so at depth 513 only
    // the innermost key is missing.
    for (TGenericRegistryKeyImp* k = l.root()->GetKey(u"K"); k; k = k->GetKey(u"K")) ++levels;
    EXPECT_EQ(levels, 512);
  }
}

}  // namespace
}  // namespace files_test
