// CVelStringT: constructors, the inline/heap boundary, members.

#include "rovodaro/vel_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "rovodaro/vel_map.h"

namespace {

using vel_text::cpAnsi;
using vel_text::cpUnicode;
using vel_text::cpUtf8;

// The length comes from GetLength, not from a search for the terminator, so a wrong stored length
// shows up as a mismatch.
std::u16string Text(const CVelStringT& s) {
  return std::u16string(s.c_str(), static_cast<size_t>(s.GetLength()));
}

// Text of `n` units "abc...".
std::u16string Letters(size_t n) {
  std::u16string s;
  // No unit is 0, so a pointer to the text carries all of it. After u'z' the letters start again:
  // Letters(28) ends in "ab".
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(u'a' + i % 26));
  return s;
}

// Checks the invariants every string keeps: the length matches the
// terminated text, and IsEmpty agrees.
void ExpectConsistent(const CVelStringT& s) {
  // u16len stops at the first 0 unit, so a stale length or a 0 unit inside the text fails here.
  EXPECT_EQ(vel_text::u16len(s.c_str()), static_cast<size_t>(s.GetLength()));
  EXPECT_EQ(s.GetLength() == 0, s.IsEmpty() != 0);
}

TEST(VelString, Constructors) {
  const CVelStringT empty;
  EXPECT_NE(0, empty.IsEmpty());
  EXPECT_EQ(0, empty.GetLength());
  EXPECT_EQ(u'\0', empty.c_str()[0]);

  EXPECT_EQ(u"Channels", Text(CVelStringT(u"Channels")));
  // The cast selects the char16_t constructor; null gives an empty string.
  EXPECT_TRUE(CVelStringT(static_cast<const char16_t*>(nullptr)).IsEmpty());

  // 8-bit text: the system passes cpAnsi; Windows-1252 is the default page.
  EXPECT_EQ(u"Caf\u00e9 \u20ac", Text(CVelStringT("Caf\xe9 \x80", cpAnsi)));
  // The two bytes C3 A9 become the single unit U+00E9.
  EXPECT_EQ(u"Caf\u00e9", Text(CVelStringT("Caf\xc3\xa9", cpUtf8)));
  EXPECT_TRUE(CVelStringT(static_cast<const char*>(nullptr), cpAnsi).IsEmpty());

  // The text ends at the count or at the first 0 byte, whichever comes first: "Ga\0in" with count
  // 5 gives "Ga". A negative count gives an empty string.
  struct Counted {
    const char* text;
    int count;
    const char16_t* expected;
  } counted[] = {
      {"Gain", 4, u"Gain"},       {"Gain", 2, u"Ga"},        {"Gain", 0, u""},
      {"Gain", -3, u""},          {"Ga\0in", 5, u"Ga"},      {"A\xe9z", 3, u"A\u00e9z"},
      {"A\xe9\0z", 4, u"A\u00e9"}, {"\x81\x8d", 2, u"\u0081\u008d"},
      // Longer than the inline buffer, through the ASCII shortcut and not.
      {"Channels[2]\\Gain", 16, u"Channels[2]\\Gain"},
      {"Channels\x80[2]\\Gain", 17, u"Channels\u20ac[2]\\Gain"},
  };
  for (const Counted& c : counted)
    EXPECT_EQ(c.expected, Text(CVelStringT(c.text, c.count, cpAnsi))) << c.text << " " << c.count;

  // The array has 13 units before its terminator, so a count of 12 stays inside it and only the 0
  // unit after "Values" can end the text.
  const char16_t wide[] = u"Values\0hidden";
  EXPECT_EQ(u"Val", Text(CVelStringT(wide, 3, cpUnicode)));
  EXPECT_EQ(u"Values", Text(CVelStringT(wide, 12, cpUnicode)));  // cut at the 0 unit
  EXPECT_TRUE(CVelStringT(wide, 0, cpUnicode).IsEmpty());
  EXPECT_TRUE(CVelStringT(wide, -1, cpUnicode).IsEmpty());
  EXPECT_TRUE(CVelStringT(static_cast<const char16_t*>(nullptr), 5, cpUnicode).IsEmpty());
}

// Lengths around the 11 inline units: every copy, move and assignment must
// carry the text and leave the objects independent.
TEST(VelString, InlineAndHeapBoundary) {
  // 11 is the last length that fits inline. For n = 10 the u'!' added below still fits; for n = 11
  // it forces the copy onto the heap.
  for (size_t n : {0u, 1u, 10u, 11u, 12u, 22u, 23u, 200u}) {
    SCOPED_TRACE(n);
    const std::u16string text = Letters(n);
    CVelStringT s(text.c_str());
    EXPECT_EQ(text, Text(s));
    ExpectConsistent(s);

    CVelStringT copy(s);
    EXPECT_EQ(text, Text(copy));
    // A copy has its own buffer at either size, which is why the append below must not show in s.
    EXPECT_NE(s.c_str(), copy.c_str());
    copy += u'!';
    EXPECT_EQ(text, Text(s));

    CVelStringT moved(static_cast<CVelStringT&&>(copy));
    EXPECT_EQ(text + u"!", Text(moved));
    EXPECT_TRUE(copy.IsEmpty());
    ExpectConsistent(copy);
    copy = u"reused";  // a moved-from string is usable
    EXPECT_EQ(u"reused", Text(copy));

    // Assignment in both directions across the boundary.
    for (size_t m : {0u, 5u, 11u, 12u, 40u}) {
      // Letters never yields u'#', so the target always differs from `text` beforehand and an
      // assignment that does nothing is caught. The lengths become 1, 6, 12, 13 and 41.
      const std::u16string other = Letters(m) + u"#";
      CVelStringT target(other.c_str());
      target = s;
      EXPECT_EQ(text, Text(target));
      ExpectConsistent(target);
      CVelStringT source(other.c_str());
      // The target holds the text of s here, so n = 200 with m = 0 moves an inline text over a
      // heap one, and n = 0 with m = 40 does the reverse.
      target = static_cast<CVelStringT&&>(source);
      EXPECT_EQ(other, Text(target));
      EXPECT_TRUE(source.IsEmpty());
      target = text.c_str();
      EXPECT_EQ(text, Text(target));
    }

    CVelStringT self(text.c_str());
    const CVelStringT& alias = self;
    self = alias;
    EXPECT_EQ(text, Text(self));
    // A move from another object empties the source, but a move onto itself must keep the text.
    self = static_cast<CVelStringT&&>(self);
    EXPECT_EQ(text, Text(self));
  }
}

// Assigning or appending a text that lies inside the string itself must
// read it before the old buffer goes.
TEST(VelString, SelfReferencingAppendAndAssign) {
  for (size_t n : {3u, 6u, 11u, 12u, 30u}) {
    SCOPED_TRACE(n);
    const std::u16string text = Letters(n);

    CVelStringT s(text.c_str());
    s += s;  // crosses the inline limit for n = 6 and grows the heap for 30
    EXPECT_EQ(text + text, Text(s));
    ExpectConsistent(s);

    CVelStringT t(text.c_str());
    // The source starts one unit into the string's own buffer. For n = 6 the result has 11 units
    // and just fits inline; for n = 11 it has 21 and the buffer must change while its text is
    // still being read.
    t += t.c_str() + 1;
    EXPECT_EQ(text + text.substr(1), Text(t));

    CVelStringT u(text.c_str());
    // Source and destination overlap, two units apart: "abc" must become "c".
    u = u.c_str() + 2;
    EXPECT_EQ(text.substr(2), Text(u));
    u = u.c_str();
    EXPECT_EQ(text.substr(2), Text(u));
  }
}

TEST(VelString, AppendForms) {
  CVelStringT s(u"Channels");
  s += CVelStringT(u"[2]");
  EXPECT_EQ(u"Channels[2]", Text(s));
  // "Channels[2]" fills the 11 inline units exactly, so these five units move the text to the
  // heap.
  s += u"\\Gain";
  EXPECT_EQ(u"Channels[2]\\Gain", Text(s));
  s += u'x';
  s += u'\0';  // a 0 unit never enters the text
  s += static_cast<const char16_t*>(nullptr);
  s += CVelStringT();
  EXPECT_EQ(u"Channels[2]\\Gainx", Text(s));
  ExpectConsistent(s);

  // Growing by one unit at a time passes the inline limit at the twelfth append; a regrowth that
  // lost earlier text would show in the final comparison.
  CVelStringT grown;
  std::u16string expected;
  for (int i = 0; i < 300; ++i) {
    grown += static_cast<char16_t>(u'A' + i % 26);
    expected.push_back(static_cast<char16_t>(u'A' + i % 26));
  }
  EXPECT_EQ(expected, Text(grown));
}

TEST(VelString, MidClampsToTheString) {
  const CVelStringT s(u"Channels");  // 8 units
  // A negative start becomes 0 without shortening the count, so {-4, 3} gives "Cha". With {1,
  // INT_MAX} the sum of start and count does not fit an int, so the clamp must not depend on it.
  struct {
    int first, count;
    const char16_t* expected;
  } cases[] = {
      {0, 8, u"Channels"}, {0, 3, u"Cha"},     {3, 2, u"nn"},     {5, 100, u"els"},
      {-4, 3, u"Cha"},     {8, 1, u""},        {9, 1, u""},       {2, 0, u""},
      {2, -1, u""},        {INT_MAX, 5, u""},  {1, INT_MAX, u"hannels"},
      {INT_MIN, INT_MAX, u"Channels"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, Text(s.Mid(c.first, c.count))) << c.first << "," << c.count;

  EXPECT_EQ(u"nels", Text(s.Mid(4)));
  EXPECT_EQ(u"Channels", Text(s.Mid(-1)));
  EXPECT_EQ(u"", Text(s.Mid(8)));
  EXPECT_EQ(u"", Text(s.Mid(INT_MAX)));
  const std::u16string longText = Letters(40);
  // The 15 units taken exceed the inline limit, so the result needs the heap as well.
  EXPECT_EQ(longText.substr(20, 15), Text(CVelStringT(longText.c_str()).Mid(20, 15)));
}

// Reduces a result to -1, 0 or 1, since the tests rely only on the sign of Compare.
int Sign(int v) { return (v > 0) - (v < 0); }

// Ordinal order of code units, as unsigned numbers, shorter prefix first;
// both Compare forms and the operators agree.
TEST(VelString, CompareIsOrdinal) {
  // The indexes below give the expected results, so a new entry must go in at its sorted place.
  // U+10000 is stored as a surrogate pair starting with D800 and therefore sorts before U+FF21.
  const std::vector<std::u16string> ascending = {
      u"",          u"A",          u"AB",      u"ABC",     u"B",       u"Z",
      u"a",         u"ab",         u"b",       u"\u00e9",  u"\u0100",  u"\U00010000",
      u"\uff21",    u"\uffff",
  };
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      const CVelStringT a(ascending[i].c_str()), b(ascending[j].c_str());
      const int expected = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(expected, Sign(a.Compare(b))) << i << " " << j;
      EXPECT_EQ(expected, Sign(a.Compare(ascending[j].c_str()))) << i << " " << j;
      EXPECT_EQ(i == j, a == b);
      EXPECT_EQ(i != j, a != b);
      EXPECT_EQ(i < j, a < b);
      EXPECT_EQ(i == j, a == ascending[j].c_str());
      EXPECT_EQ(i == j, ascending[i].c_str() == b);
      EXPECT_EQ(i != j, ascending[i].c_str() != b);
    }
  }
  // Null compares as an empty text: equal to an empty string, less than "a".
  EXPECT_EQ(0, CVelStringT().Compare(static_cast<const char16_t*>(nullptr)));
  EXPECT_GT(CVelStringT(u"a").Compare(static_cast<const char16_t*>(nullptr)), 0);
}

TEST(VelString, MapOrdersByCompare) {
  vel_map<CVelStringT, int> map;
  for (const char16_t* name : {u"gain", u"Gain", u"channels", u"\u00e9cho", u"Channels[2]"})
    map[CVelStringT(name)] = 1;
  // Iteration follows the key order: u'C' (43 hex), u'G' (47), u'c' (63), u'g' (67), then U+00E9.
  std::vector<std::u16string> order;
  for (const auto& entry : map) order.push_back(Text(entry.first));
  const std::vector<std::u16string> expected = {u"Channels[2]", u"Gain", u"channels", u"gain",
                                                u"\u00e9cho"};
  EXPECT_EQ(expected, order);
}

TEST(VelString, FindAndReverseFind) {
  const CVelStringT s(u"Channels[2]\\Gain[10]");
  // Find gives the first match: "[" is at 8 and at 16, and 8 is expected. An empty text is not
  // found, unlike with std::u16string::find, which returns 0.
  struct {
    const char16_t* what;
    int expected;
  } finds[] = {
      {u"[", 8},        {u"Gain", 12}, {u"Channels[2]\\Gain[10]", 0}, {u"]", 10},
      {u"gain", -1},    {u"", -1},     {u"Channels[2]\\Gain[10]x", -1},
  };
  for (const auto& f : finds) EXPECT_EQ(f.expected, s.Find(f.what)) << f.expected;
  EXPECT_EQ(-1, s.Find(nullptr));
  EXPECT_EQ(-1, CVelStringT().Find(u"a"));

  EXPECT_EQ(16, s.ReverseFind(u'['));
  EXPECT_EQ(11, s.ReverseFind(u'\\'));
  EXPECT_EQ(0, s.ReverseFind(u'C'));
  EXPECT_EQ(-1, s.ReverseFind(u'x'));
  EXPECT_EQ(-1, CVelStringT().ReverseFind(u'x'));
}

TEST(VelString, ConvertsToItsText) {
  const CVelStringT s(u"Gain");
  // The conversion gives the string's own buffer, not a copy, so the pointer is usable only while
  // s lives.
  const char16_t* text = s;
  EXPECT_EQ(s.c_str(), text);
  EXPECT_EQ(0, std::u16string(u"Gain").compare(text));
}

}  // namespace
