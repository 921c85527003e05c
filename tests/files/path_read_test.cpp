// Reads by path against reads by handle, and the name order of the scheme
// indexes, on host trees and on trees loaded in every form. A path read of
// a loaded value goes straight to its record, a handle read through the
// value's descriptor: both must give the same answer for every value kind,
// element, instance and check.

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/writer_test_util.h"

namespace {

using files_test::Form;
using files_test::Loaded;
using files_test::WriteTree;

// A value to write or to compare with (values are not copied).
struct Val {
  Val(unsigned type, unsigned size, const void* bytes) {
    v.SetValue({type, size, 1}, static_cast<const unsigned char*>(bytes), true);
  }
  TSimpleBinValue v;
};

Val MakeValue(unsigned type, unsigned size, const void* bytes) { return Val(type, size, bytes); }
Val IntValue(int32_t n) { return Val(2, 4, &n); }
Val TextValue(const std::u16string& s) { return Val(5, 0, s.c_str()); }

// What a read gave: refused, or the type, size and bytes of the element.
struct Read {
  bool ok;
  unsigned type;
  unsigned size;
  std::vector<unsigned char> bytes;
  bool operator==(const Read& o) const {
    return ok == o.ok && type == o.type && size == o.size && bytes == o.bytes;
  }
};

Read Outcome(bool ok, const TSimpleBinValue& v) {
  if (!ok) return {false, 0, 0, {}};
  const zu_com::bin_value_info info = v.GetInfo();
  const unsigned char* p = v.GetValue();
  const int n = p ? zu_com::DataSizeOf(info.type, p, info.size) : 0;
  return {true, info.type, info.size, std::vector<unsigned char>(p, p + (n > 0 ? n : 0))};
}

// The tree: every kind of value, in a key of one instance, deeper down, and
// in a key of three instances whose elements differ per instance.
TGenericRegistryKeyPtr KindsTree() {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  TGenericRegistryKey top(root, 0);
  const int32_t array[4] = {7, -8, 9, 10};  // each element starts as the first
  const unsigned char blob[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const char16_t list[] = u"one\0two\0";
  for (const char16_t* key : {u"One", u"Deep\\Er\\Est", u"Multi"}) {
    const std::u16string k(key);
    if (k == u"Multi") {
      EXPECT_TRUE(top.AddKey(key, 3, false));
    } else {
      EXPECT_TRUE(static_cast<bool>(top.GetKey(key, 0, true)));
    }
    EXPECT_NE(top.AddValue((k + u"\\Int").c_str(), IntValue(41).v, 1, false), 0u);
    EXPECT_NE(top.AddValue((k + u"\\Array").c_str(), MakeValue(2, 4, array).v, 4, false), 0u);
    EXPECT_NE(top.AddValue((k + u"\\Blob").c_str(), MakeValue(4, 8, blob).v, 1, false), 0u);
    EXPECT_NE(top.AddValue((k + u"\\Text").c_str(), TextValue(u"Hello").v, 1, false), 0u);
    EXPECT_NE(top.AddValue((k + u"\\List").c_str(), MakeValue(6, 0, list).v, 1, false), 0u);
    EXPECT_NE(top.AddValue((k + u"\\Empty").c_str(), IntValue(0).v, 0, false), 0u);
    EXPECT_NE(top.AddValue((k + u"\\Texts").c_str(), TextValue(u"a").v, 3, false), 0u);
    EXPECT_NE(top.AddValue((k + u"\\ConnectionTimeoutMilliseconds").c_str(), IntValue(5).v, 1, false), 0u);
  }
  for (int k = 0; k < 3; ++k) {
    TGenericRegistryKey multi(top, u"Multi", k, false);
    EXPECT_TRUE(multi.SetValue(u"Int", IntValue(100 + k).v, 0, false, false));
    EXPECT_TRUE(multi.SetValue(u"Array", IntValue(-k).v, 3, false, false));
    EXPECT_TRUE(multi.SetValue(u"Text", TextValue(std::u16string(k + 1, u'x')).v, 0, false, false));
    EXPECT_TRUE(multi.SetValue(u"Texts", TextValue(u"t" + std::u16string(k, u'y')).v, 2, false, false));
  }
  return root;
}

TEST(PathReadTest, ReadsByPathAnswerAsReadsByHandleInEveryForm) {
  const TGenericRegistryKeyPtr host = KindsTree();
  const char16_t* const names[] = {u"Int",   u"Array", u"Blob",  u"Text",
                                   u"List",  u"Empty", u"Texts", u"ConnectionTimeoutMilliseconds",
                                   u"Nope"};
  const int indexes[] = {-1, 0, 1, 2, 3, 4, INT_MAX};
  // What the caller's value holds for a checked read: an int, a text.
  auto prime = [](TSimpleBinValue& v, int check) {
    if (check == 1) v.Assign(IntValue(1).v);
    if (check == 2) v.Assign(TextValue(u"p").v);
  };
  for (Form form : files_test::kAllForms) {
    SCOPED_TRACE(static_cast<int>(form));
    const files_test::Written w = WriteTree(host, form);
    ASSERT_TRUE(w.ok);
    // Two loads: the handle reads make descriptors, the path reads must not
    // need them.
    Loaded byPath(w.bytes), byHandle(w.bytes);
    ASSERT_EQ(byPath.state(), TInKey::esOk);
    for (const char16_t* key : {u"One", u"Deep\\Er\\Est", u"Multi", u"Nope"}) {
      for (int instance = 0; instance < 4; ++instance) {
        const TGenericRegistryKey a(TGenericRegistryKey(byPath.root(), 0), key, instance, false);
        const TGenericRegistryKey b(TGenericRegistryKey(byHandle.root(), 0), key, instance, false);
        ASSERT_EQ(static_cast<bool>(a), static_cast<bool>(b));
        if (!a) continue;
        for (const char16_t* name : names)
          for (int index : indexes)
            for (int check = 0; check < 3; ++check) {
              SCOPED_TRACE(std::string(name, name + std::u16string(name).size()) + " " +
                           std::to_string(instance) + " " + std::to_string(index) + " " +
                           std::to_string(check));
              TSimpleBinValue va, vb;
              prime(va, check);
              prime(vb, check);
              const bool okA = a.GetValue(name, va, index, check != 0);
              u64 handle = b.HasValue(name);
              const bool okB = b.GetValue(handle, vb, index, check != 0);
              EXPECT_TRUE(Outcome(okA, va) == Outcome(okB, vb));
            }
      }
    }
    // The same through a path of several keys from the root, and on the
    // host tree itself.
    for (TGenericRegistryKeyImp* root : {byPath.root(), static_cast<TGenericRegistryKeyImp*>(host)}) {
      const TGenericRegistryKey top(root, 0);
      TSimpleBinValue v;
      ASSERT_TRUE(top.GetValue(u"Deep\\Er\\Est\\Array", v, 1, false));
      EXPECT_TRUE(Outcome(true, v) == Outcome(true, IntValue(7).v));
      ASSERT_TRUE(top.GetValue(u"Multi\\Text", v, 0, false));
      EXPECT_TRUE(Outcome(true, v) == Outcome(true, TextValue(u"x").v));
      EXPECT_FALSE(top.GetValue(u"Deep\\Er\\Nope\\Int", v, 0, false));
      EXPECT_FALSE(top.GetValue(u"Deep\\Er", v, 0, false));
    }
  }
}

// Name sets whose order a short prefix cannot settle alone.
struct NameCase {
  const char* label;
  std::vector<std::u16string> names;
  bool ansi;  // every unit can be written to an ANSI file
};

std::vector<NameCase> NameCases() {
  std::vector<NameCase> cases;
  cases.push_back({"siblings differing after four units",
                   {u"Channel3", u"Channel17", u"Channel1", u"Channel10", u"Channel2", u"Chan",
                    u"Channel", u"Channel100"},
                   true});
  cases.push_back({"one to eight units, each the start of the next",
                   {u"a", u"ab", u"abc", u"abcd", u"abcde", u"abcdef", u"abcdefg", u"abcdefgh",
                    u"b", u"ba"},
                   true});
  cases.push_back({"differing only after nine units",
                   {u"abcdefghiX", u"abcdefghiY", u"abcdefghi", u"abcdefghiXY", u"abcdefghh",
                    u"abcdefghiA"},
                   true});
  cases.push_back({"a long shared start",
                   {u"AccessibilityOptions", u"AccessibilityOptionsA", u"AccessibilityOptionsB",
                    u"AccessibilityOptionsAA", u"AccessibilityOptions1", u"AccessibilityOption"},
                   true});
  std::u16string longName(300, u'q');
  std::u16string longOther = longName;
  longOther.back() = u'r';
  cases.push_back({"long names", {longName, longOther, longName + u"a", longName.substr(0, 299)},
                   true});
  cases.push_back({"units around the 7-bit codes",
                   {u"\u007E", u"\u007F", u"\u0080", u"\u007Fa", u"\u007E\uFFFF", u"a\u007F",
                    u"a\u0080b", u"a\u007E", u"\u0001", u"\u0001\u0001", u"\u00FF", u"\u0100"},
                   false});
  cases.push_back({"surrogates and the top units",
                   {u"\xD83D\xDE00", u"\xD83D", u"\xD83D\xDE01", u"\xFFFF", u"\xFFFE\xFFFF",
                    u"x\xD83D\xDE00", u"x\xDBFF\xDFFF", u"x\xE000", u"abcdefgh\xD800",
                    u"abcdefgh\xD800\xDC00", u"abcdefgh"},
                   false});
  return cases;
}

// The parents of the values and of the keys of a set: only names of the
// set below each, so that the names' common start is the indexes' skip.
std::u16string Parent() { return u"Values"; }
std::u16string Keys() { return u"Keys"; }

CVelStringT Str(const std::u16string& s) {
  return CVelStringT(s.data(), static_cast<int>(s.size()), vel_text::cpUnicode);
}

// Children and values of the same names, filed in a shuffled order.
TGenericRegistryKeyPtr NamesTree(const std::vector<std::u16string>& names) {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  TGenericRegistryKey top(root, 0);
  std::vector<int> order(names.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  EXPECT_TRUE(top.AddKey(Parent().c_str(), 1, false));
  EXPECT_TRUE(top.AddKey(Keys().c_str(), 1, false));
  for (int i : order) {
    EXPECT_TRUE(top.AddKey(Str(Keys() + u"\\" + names[i]), 1, false));
    EXPECT_NE(top.AddValue(Str(Keys() + u"\\" + names[i] + u"\\Counter"), IntValue(i).v, 1, false), 0u);
    EXPECT_NE(top.AddValue((Parent() + u"\\" + names[i]).c_str(), IntValue(i).v, 1, false), 0u);
  }
  return root;
}

// Names one unit away from those of the set (that are not in it).
std::vector<std::u16string> NearMisses(const std::vector<std::u16string>& names) {
  std::vector<std::u16string> out;
  for (const std::u16string& n : names) {
    out.push_back(n + u"\u0001");
    out.push_back(n.substr(0, n.size() - 1));
    std::u16string up = n;
    if (up.back() != u'\uFFFF') ++up.back();
    out.push_back(up);
    std::u16string first = n;  // outside the skip of the set
    first[0] = first[0] == u'A' ? u'B' : u'A';
    out.push_back(first);
  }
  std::vector<std::u16string> missing;
  for (const std::u16string& m : out)
    if (!m.empty() && std::find(names.begin(), names.end(), m) == names.end()) missing.push_back(m);
  return missing;
}

void ExpectNamesFiled(TGenericRegistryKeyImp* root, const std::vector<std::u16string>& names) {
  std::vector<std::u16string> sorted = names;
  std::sort(sorted.begin(), sorted.end(), [](const std::u16string& a, const std::u16string& b) {
    return CVelStringT(a.c_str()).Compare(CVelStringT(b.c_str())) < 0;
  });
  const TGenericRegistryKey top(root, 0);
  TGenericRegistryKeyImp* values = root->GetKey(Parent().c_str());
  TGenericRegistryKeyImp* keyParent = root->GetKey(Keys().c_str());
  ASSERT_NE(values, nullptr);
  ASSERT_NE(keyParent, nullptr);

  std::vector<std::u16string> keys, valueNames;
  std::unique_ptr<zu_std::generic_iterator<TGenericRegistryKeyImp*>> k(
      keyParent->CreateKeyIterator());
  for (; *k; ++*k) {
    const CVelStringT& n = k->Current()->Name();
    keys.push_back(std::u16string(n.c_str(), n.GetLength()));
  }
  std::unique_ptr<zu_std::generic_iterator<u64>> v(values->CreateValueIterator());
  for (; *v; ++*v) {
    u64 h = v->Current();
    const CVelStringT n = values->GetValueName(h);
    valueNames.push_back(std::u16string(n.c_str(), n.GetLength()));
  }
  EXPECT_EQ(keys, sorted);
  EXPECT_EQ(valueNames, sorted);

  for (size_t i = 0; i < names.size(); ++i) {
    const std::u16string& n = names[i];
    EXPECT_TRUE(top.HasKey(Str(Keys() + u"\\" + n)));
    TSimpleBinValue got;
    ASSERT_TRUE(top.GetValue((Parent() + u"\\" + n).c_str(), got, 0, false));
    EXPECT_TRUE(Outcome(true, got) == Outcome(true, IntValue(static_cast<int32_t>(i)).v));
    // Through the key as a component inside the path, whose units a lookup
    // reads in words that run on past the name.
    ASSERT_TRUE(top.GetValue(Str(Keys() + u"\\" + n + u"\\Counter"), got, 0, false));
    EXPECT_TRUE(Outcome(true, got) == Outcome(true, IntValue(static_cast<int32_t>(i)).v));
  }
  for (const std::u16string& m : NearMisses(names)) {
    EXPECT_FALSE(top.HasKey(Str(Keys() + u"\\" + m)));
    EXPECT_EQ(keyParent->GetKey(Str(m)), nullptr);
    TSimpleBinValue got;
    EXPECT_FALSE(top.GetValue(Str(Parent() + u"\\" + m), got, 0, false));
    EXPECT_FALSE(top.GetValue(Str(Keys() + u"\\" + m + u"\\Counter"), got, 0, false));
    EXPECT_EQ(values->HasValue(Str(m)), 0u);
  }
}

TEST(PathReadTest, NamesKeepTheirOrderAndAreFoundExactly) {
  for (const NameCase& c : NameCases()) {
    SCOPED_TRACE(c.label);
    const TGenericRegistryKeyPtr host = NamesTree(c.names);
    ExpectNamesFiled(host, c.names);
    for (Form form : files_test::kAllForms) {
      if (!files_test::IsUnicode(form) && !c.ansi) continue;
      SCOPED_TRACE(static_cast<int>(form));
      const files_test::Written w = WriteTree(host, form);
      ASSERT_TRUE(w.ok);
      Loaded loaded(w.bytes);
      ASSERT_EQ(loaded.state(), TInKey::esOk);
      ExpectNamesFiled(loaded.root(), c.names);
    }
  }
}

}  // namespace
