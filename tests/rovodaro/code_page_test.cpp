// Code page conversion: Windows-1252 byte by byte, lossy output, UTF-8,
// and other ANSI code pages.

#include "rovodaro/code_page.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rovodaro/vel_string.h"

namespace {

using vel_text::cpAnsi;
using vel_text::cpUnicode;
using vel_text::cpUtf8;

std::u16string ToUtf16(vel_text::CodePageEnum cp, const std::string& bytes) {
  std::u16string out;
  EXPECT_TRUE(vel_text::MultiByteToUtf16(cp, bytes.data(), bytes.size(), out));
  return out;
}

std::string FromUtf16(vel_text::CodePageEnum cp, const std::u16string& text, bool* lossy) {
  std::string out;
  EXPECT_TRUE(vel_text::Utf16ToMultiByte(cp, text.data(), text.size(), out, lossy));
  return out;
}

// Restores the ANSI code page that a test changes.
class CodePageTest : public ::testing::Test {
 protected:
  void SetUp() override { m_saved = vel_text::GetAnsiCodePage(); }
  void TearDown() override { ASSERT_TRUE(vel_text::SetAnsiCodePage(m_saved.c_str())); }

 private:
  std::string m_saved;
};

// The units of Windows-1252 for 0x80..0x9F; the five bytes the code page
// leaves undefined map to the control character of their own number.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

TEST_F(CodePageTest, EveryWindows1252ByteConvertsAndBack) {
  EXPECT_STREQ("WINDOWS-1252", vel_text::GetAnsiCodePage());
  std::set<char16_t> seen;
  std::string all;
  std::u16string allUnits;
  for (unsigned b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string byte(1, static_cast<char>(b));
    const std::u16string unit = ToUtf16(cpAnsi, byte);
    ASSERT_EQ(1u, unit.size());
    const char16_t expected = b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b);
    EXPECT_EQ(expected, unit[0]);
    seen.insert(unit[0]);

    bool lossy = false;
    EXPECT_EQ(byte, FromUtf16(cpAnsi, unit, &lossy));
    EXPECT_FALSE(lossy);
    all += byte;
    allUnits += unit;
  }
  EXPECT_EQ(256u, seen.size());
  // The same as one text, through the whole-string paths.
  EXPECT_EQ(allUnits, ToUtf16(cpAnsi, all));
  bool lossy = false;
  EXPECT_EQ(all, FromUtf16(cpAnsi, allUnits, &lossy));
  EXPECT_FALSE(lossy);
}

TEST_F(CodePageTest, UnrepresentableUnitsBecomeQuestionMarks) {
  struct {
    std::u16string text;
    std::string expected;
  } cases[] = {
      {u"Gain \u0100dB", "Gain ?dB"},
      {u"\u4e2d\u6587", "??"},
      {u"a\xd800z", "a?z"},           // unpaired high surrogate
      {u"\xdc00", "?"},               // unpaired low surrogate
      {u"\U0001F600", "??"},          // a pair is two units
      {u"\u20ac?\u20ad", "\x80??"},
  };
  for (const auto& c : cases) {
    bool lossy = false;
    EXPECT_EQ(c.expected, FromUtf16(cpAnsi, c.text, &lossy));
    EXPECT_TRUE(lossy);
  }
  // The flag is only ever set, and may be left out.
  bool lossy = true;
  EXPECT_EQ("plain", FromUtf16(cpAnsi, u"plain", &lossy));
  EXPECT_TRUE(lossy);
  EXPECT_EQ("?", FromUtf16(cpAnsi, u"\u0100", nullptr));
}

TEST_F(CodePageTest, Utf8BothWays) {
  struct {
    std::string bytes;
    std::u16string text;
  } valid[] = {
      {"", u""},
      {"plain", u"plain"},
      {"caf\xc3\xa9", u"caf\u00e9"},
      {"\xe2\x82\xac", u"\u20ac"},
      {"\xef\xbf\xbf", u"\uffff"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : valid) {
    EXPECT_EQ(c.text, ToUtf16(cpUtf8, c.bytes));
    bool lossy = false;
    EXPECT_EQ(c.bytes, FromUtf16(cpUtf8, c.text, &lossy));
    EXPECT_FALSE(lossy);
    EXPECT_EQ(c.text, vel_text::Utf8ToUtf16(c.bytes));
    EXPECT_EQ(c.bytes, vel_text::Utf16ToUtf8(c.text));
  }

  // One U+FFFD per maximal invalid subsequence.
  struct {
    std::string bytes;
    std::u16string text;
  } invalid[] = {
      {"\x80", u"\ufffd"},
      {"a\xffz", u"a\ufffdz"},
      {"\xc0\x80", u"\ufffd\ufffd"},          // overlong
      {"\xe0\x80\x80", u"\ufffd\ufffd\ufffd"}, // overlong
      {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"}, // encoded surrogate
      {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"\xe2\x82", u"\ufffd"},                 // cut at the end
      {"\xe2\x82z", u"\ufffdz"},               // cut in the middle
      {"\xf0\x9f\x98", u"\ufffd"},
  };
  for (const auto& c : invalid) EXPECT_EQ(c.text, ToUtf16(cpUtf8, c.bytes)) << c.bytes;

  bool lossy = false;
  EXPECT_EQ("a\xef\xbf\xbd" "b", FromUtf16(cpUtf8, u"a\xd800" u"b", &lossy));
  EXPECT_TRUE(lossy);
}

TEST_F(CodePageTest, UnicodePassesUnitsAsBytes) {
  const std::u16string text = u"G\u00e9\u20ac";
  const std::string bytes = FromUtf16(cpUnicode, text, nullptr);
  EXPECT_EQ(text.size() * 2, bytes.size());
  EXPECT_EQ(text, ToUtf16(cpUnicode, bytes));
  EXPECT_EQ(text + u"\ufffd", ToUtf16(cpUnicode, bytes + "x"));  // half a unit is not lost
}

TEST_F(CodePageTest, SelectsAnotherSingleByteCodePage) {
  ASSERT_TRUE(vel_text::SetAnsiCodePage("ISO-8859-15"));
  EXPECT_STREQ("ISO-8859-15", vel_text::GetAnsiCodePage());
  EXPECT_EQ(u"\u20ac\u0160", ToUtf16(cpAnsi, "\xa4\xa6"));
  bool lossy = false;
  EXPECT_EQ("\xa4\xa6", FromUtf16(cpAnsi, u"\u20ac\u0160", &lossy));
  EXPECT_FALSE(lossy);
  EXPECT_EQ("?", FromUtf16(cpAnsi, u"\u00a4", &lossy));  // the sign it replaced
  EXPECT_TRUE(lossy);
  EXPECT_EQ(u"\u20ac", std::u16string(CVelStringT("\xa4", vel_text::cpAnsi).c_str()));

  EXPECT_FALSE(vel_text::SetAnsiCodePage("NO-SUCH-CODE-PAGE"));
  EXPECT_FALSE(vel_text::SetAnsiCodePage(""));
  EXPECT_FALSE(vel_text::SetAnsiCodePage(nullptr));
  EXPECT_STREQ("ISO-8859-15", vel_text::GetAnsiCodePage());
}

TEST_F(CodePageTest, MultiByteCodePages) {
  if (!vel_text::SetAnsiCodePage("CP932")) GTEST_SKIP() << "iconv has no CP932";
  EXPECT_TRUE(vel_text::IsAsciiTransparent(cpAnsi));
  EXPECT_EQ(u"A\u65e5\u672cz", ToUtf16(cpAnsi, "A\x93\xfa\x96\x7bz"));
  bool lossy = false;
  EXPECT_EQ("A\x93\xfa\x96\x7bz", FromUtf16(cpAnsi, u"A\u65e5\u672cz", &lossy));
  EXPECT_FALSE(lossy);
  EXPECT_EQ("a?b", FromUtf16(cpAnsi, u"a\u0e01b", &lossy));
  EXPECT_TRUE(lossy);
  // A lead byte cut off at the end of the text: U+FFFD, or on Windows the
  // code page's own default character.
#if defined(_WIN32)
  EXPECT_EQ(u"A\u30fb", ToUtf16(cpAnsi, "A\x93"));
#else
  EXPECT_EQ(u"A\ufffd", ToUtf16(cpAnsi, "A\x93"));
#endif
  // Long text crosses the conversion buffer.
  std::string longBytes;
  std::u16string longText;
  for (int i = 0; i < 1000; ++i) {
    longBytes += "\x93\xfa";
    longText += u"\u65e5";
  }
  EXPECT_EQ(longText, ToUtf16(cpAnsi, longBytes));
  EXPECT_EQ(longBytes, FromUtf16(cpAnsi, longText, nullptr));
  EXPECT_EQ(u"\u65e5", std::u16string(CVelStringT("\x93\xfa", vel_text::cpAnsi).c_str()));

  ASSERT_TRUE(vel_text::SetAnsiCodePage("UTF-8"));
  EXPECT_EQ(u"\u00e9\ufffdz", ToUtf16(cpAnsi, "\xc3\xa9\xffz"));
  EXPECT_EQ("\xe2\x82\xac", FromUtf16(cpAnsi, u"\u20ac", nullptr));
}

// A code page in which ASCII bytes are not ASCII text must not take the
// string class's widening shortcut.
TEST_F(CodePageTest, AsciiShortcutOnlyWhereAsciiHolds) {
  EXPECT_TRUE(vel_text::IsAsciiTransparent(cpAnsi));
  EXPECT_TRUE(vel_text::IsAsciiTransparent(cpUtf8));
  EXPECT_FALSE(vel_text::IsAsciiTransparent(cpUnicode));
#if defined(_WIN32)
  // EBCDIC: 0x41 and 0x42 are a no-break space and a-circumflex.
  if (!vel_text::SetAnsiCodePage("CP037")) GTEST_SKIP() << "this system has no code page 37";
  EXPECT_FALSE(vel_text::IsAsciiTransparent(cpAnsi));
  EXPECT_EQ(u"\u00a0\u00e2", std::u16string(CVelStringT("AB", vel_text::cpAnsi).c_str()));
#else
  ASSERT_TRUE(vel_text::SetAnsiCodePage("UTF-16LE"));
  EXPECT_FALSE(vel_text::IsAsciiTransparent(cpAnsi));
  EXPECT_EQ(u"\u4241", std::u16string(CVelStringT("AB", vel_text::cpAnsi).c_str()));
#endif
}

}  // namespace
