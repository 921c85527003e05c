// Key handles: the path rules, opening keys, key and value operations by
// path and by handle, on a scheme tree.

#include "registry/core/generic_registry_key.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "registry/scheme/setting_key_scheme.h"

namespace {

std::u16string Str(const CVelStringT& s) { return std::u16string(s.c_str()); }

TEST(PathRules, NameAndIndexOfTheLastComponent) {
  const struct {
    const char16_t* path;
    const char16_t* name;
    int index;
  } cases[] = {
      {u"X[12]", u"X", 12},
      {u"X[]", u"X", 0},
      {u"X]3[", u"X]3", 0},
      {u"X[ 7]", u"X", 7},
      {u"X[+4]", u"X", 4},
      {u"X[-5]", u"X", -5},
      {u"X[7", u"X", 0},
      {u"X[7x]", u"X", 7},
      {u"X[a]", u"X", 0},
      {u"X[1][2]", u"X[1]", 2},
      {u"P\\Q[1]", u"Q", 1},
      {u"P[4]\\Q", u"Q", 0},
      {u"Q[", u"Q", 0},
      {u"Plain", u"Plain", 0},
      {u"A\\", u"", 0},
      {u"", u"", 0},
      {u"X[99999999999]", u"X", INT_MAX},
      {u"X[-99999999999]", u"X", INT_MIN},
      {u"ALongerKeyNameThanInline[3]", u"ALongerKeyNameThanInline", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    EXPECT_EQ(std::u16string(c.name), Str(TGenericRegistryKey::GetKeyName(c.path)));
    EXPECT_EQ(c.index, TGenericRegistryKey::GetKeyIndex(c.path));
  }
}

// A key name inside a path is read in words that run on past its end: the
// units after it (a separator, the next name) must not count, for names of
// every length and units of every width.
TEST(PathRules, KeysAreFoundByNamesOfEveryLengthInsideAPath) {
  const std::u16string names[] = {u"a",        u"ab",        u"abc",      u"abcd",
                                  u"abcde",    u"abcdef",    u"abcdefg",  u"abcdefgh",
                                  u"abcdefghi", u"x\u015Cy", u"\u5C00\u5D5B\u5B5Bz",
                                  u"\u015D\u015B\u5C5C\u5D5D\u005A"};
  TGenericRegistryKeyPtr holder = TSettingKeyScheme::CreateRoot(u"root");
  TGenericRegistryKey top(holder, 0);
  TBinValue<unsigned char> byte(5);
  for (const std::u16string& first : names)
    for (const std::u16string& second : names) {
      const std::u16string path = first + u"\\" + second;
      SCOPED_TRACE(std::string(path.begin(), path.end()));
      ASSERT_TRUE(top.GetKey(path.c_str(), 0, true));
      ASSERT_NE(0u, top.AddValue((path + u"\\" + first).c_str(), byte, 1, false));
      TGenericRegistryKeyImp* owner = top.GetKeyOwner((path + u"\\V").c_str(), false);
      ASSERT_NE(nullptr, owner);
      EXPECT_EQ(second, Str(owner->GetName()));
      EXPECT_EQ(first, Str(owner->GetParent()->GetName()));
      TBinValue<unsigned char> got;
      EXPECT_TRUE(top.GetValue((path + u"\\" + first).c_str(), got, 0, true));
      EXPECT_TRUE(top.GetValue((first + u"[1]\\" + second + u"[7]\\" + first).c_str(), got, 0, true));
      EXPECT_FALSE(top.GetValue((path + u"x\\" + first).c_str(), got, 0, true));
      EXPECT_FALSE(top.GetValue((first + u"\\" + second.substr(1) + u"\\" + first).c_str(), got, 0,
                                true));
    }
}

// Path resolutions keep the names they look up in strings of their thread,
// released when the thread ends: threads that write and read by paths of
// long names (which those strings hold in memory of their own) and end,
// each on a tree of its own, leak nothing and free nothing twice.
TEST(PathRules, ThreadsThatResolvePathsEndCleanly) {
  std::vector<std::thread> threads;
  std::vector<int> read(16, 0);
  for (size_t t = 0; t < read.size(); ++t) {
    threads.emplace_back([t, &read] {
      TGenericRegistryKeyPtr holder = TSettingKeyScheme::CreateRoot(u"root");
      TGenericRegistryKey top(holder, 0);
      TBinValue<unsigned char> byte(static_cast<unsigned char>(t));
      const std::u16string path = u"AVeryLongKeyNameIndeed\\AnotherLongKeyName\\ALongValueName";
      if (!top.SetValue(path.c_str(), byte, 0, true, true)) return;
      TBinValue<unsigned char> got;
      if (top.GetValue(path.c_str(), got, 0, true)) read[t] = 1 + got.Get();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < read.size(); ++t) EXPECT_EQ(static_cast<int>(t) + 1, read[t]);
}

// root
//   A (dim 1)
//     B (dim 2)
//       C (dim 3), value V
//   K (dim 3)
//     L (dim 4)
class HandleTest : public ::testing::Test {
 protected:
  HandleTest() : holder(TSettingKeyScheme::CreateRoot(u"root")), root(holder, 0) {
    holder->AddKey(u"A", 1);
    TGenericRegistryKeyImp* a = holder->GetKey(u"A");
    a->AddKey(u"B", 2);
    a->GetKey(u"B")->AddKey(u"C", 3);
    holder->AddKey(u"K", 3);
    holder->GetKey(u"K")->AddKey(u"L", 4);
    byte.SetData(3, &kSeven, 1, false);
    root.AddValue(u"A\\B\\C\\V", byte, 2, false);
    holder->ClearDirty(true);
  }
  TGenericRegistryKeyImp* Node(const char16_t* path) const {
    return TGenericRegistryKey(root, path, 0, false).GetRegistry();
  }

  static constexpr unsigned char kSeven = 7;
  TGenericRegistryKeyPtr holder;
  TGenericRegistryKey root;
  TBinValue<unsigned char> byte;
};

TEST_F(HandleTest, OwnerOfAPath) {
  const struct {
    const char16_t* path;
    const char16_t* owner;  // null: does not resolve
  } cases[] = {
      {u"V", u"root"},
      {u"A\\V", u"A"},
      {u"A\\B\\C", u"B"},
      {u"A\\B\\", u"B"},  // a trailing separator walks the last key
      {u"A[7]\\B[9]\\C", u"B"},  // indices choose nothing when the keys exist
      {u"A\\Missing\\C", nullptr},
      {u"\\A", nullptr},  // an empty component names no key
      {u"A\\\\B", nullptr},
      {u"", u"root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    TGenericRegistryKeyImp* owner = root.GetKeyOwner(c.path, false);
    if (!c.owner) {
      EXPECT_EQ(nullptr, owner);
    } else {
      ASSERT_NE(nullptr, owner);
      EXPECT_EQ(std::u16string(c.owner), Str(owner->GetName()));
    }
  }
  EXPECT_EQ(nullptr, TGenericRegistryKey().GetKeyOwner(u"V", true));
}

TEST_F(HandleTest, OpeningKeysYieldsTotalIndices) {
  const struct {
    const char16_t* path;
    int index;
    const char16_t* key;  // null: a null handle
    int dim;
    int total;
    int local;
  } cases[] = {
      {u"K", 2, u"K", 3, 2, 2},
      {u"K", 3, nullptr, 0, 0, 0},  // index equal to the dimension
      {u"K", -1, nullptr, 0, 0, 0},
      {u"A", 0, u"A", 1, 0, 0},
      {u"A\\B\\C", 2, u"C", 3, 2, 2},  // the walk's keys do not enter the index
      {u"Missing", 0, nullptr, 0, 0, 0},
      {u"A\\", 0, nullptr, 0, 0, 0},  // opening adds a separator: an empty last name
      {u"", 0, nullptr, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    TGenericRegistryKey key(root, c.path, c.index, false);
    EXPECT_EQ(c.key != nullptr, static_cast<bool>(key));
    if (!c.key) continue;
    EXPECT_EQ(std::u16string(c.key), Str(key.GetName()));
    EXPECT_EQ(c.dim, key.GetKeyDim());
    EXPECT_EQ(c.total, key.GetTotalIndex());
    EXPECT_EQ(c.local, key.GetIndex());
  }
  EXPECT_FALSE(root.GetKey(nullptr, 0, true));
}

TEST_F(HandleTest, NestedInstancesAndParents) {
  TGenericRegistryKey k = root.GetKey(u"K", 2, false);
  TGenericRegistryKey l = k.GetKey(u"L", 1, false);
  ASSERT_TRUE(l);
  EXPECT_EQ(9, l.GetTotalIndex());
  EXPECT_EQ(1, l.GetIndex());
  EXPECT_EQ(12, l.GetTotalKeyDim());
  TGenericRegistryKey parent = l.GetParent();
  EXPECT_EQ(k.GetRegistry(), parent.GetRegistry());
  EXPECT_EQ(2, parent.GetTotalIndex());
  EXPECT_EQ(holder, parent.GetParent().GetRegistry());
  EXPECT_FALSE(root.GetParent());
}

TEST_F(HandleTest, OpeningWithCreate) {
  TGenericRegistryKey box(root, u"Box[3]", 1, true);
  ASSERT_TRUE(box);
  EXPECT_EQ(4, box.GetKeyDim());
  EXPECT_EQ(1, box.GetIndex());
  // An existing key keeps its dimension.
  TGenericRegistryKey again(root, u"Box[9]", 0, true);
  EXPECT_EQ(4, again.GetKeyDim());

  EXPECT_FALSE(TGenericRegistryKey(root, u"P\\Q", 0, false));
  EXPECT_FALSE(root.HasKey(u"P"));
  TGenericRegistryKey q(root, u"P\\Q", 0, true);
  ASSERT_TRUE(q);
  EXPECT_EQ(1, root.GetChildKeyDim(u"P"));
  EXPECT_EQ(1, root.GetChildKeyDim(u"P\\Q"));
  EXPECT_EQ(0, root.GetChildKeyDim(u"Nowhere\\Q"));
  EXPECT_NE(0u, holder->IsDirty() & grcAddKey);
}

TEST_F(HandleTest, PathIndexThatCannotGrowFailsResolution) {
  // index + 1 does not fit: nothing is made.
  EXPECT_FALSE(TGenericRegistryKey(root, u"Big[2147483647]", 0, true));
  EXPECT_FALSE(TGenericRegistryKey(root, u"Big[99999999999]\\X", 0, true));
  EXPECT_FALSE(root.HasKey(u"Big"));
  EXPECT_EQ(0u, root.AddValue(u"Big[2147483647]\\V", byte, 1, true));
  EXPECT_FALSE(root.HasKey(u"Big"));
  // An existing key is walked whatever index its component carries.
  EXPECT_NE(nullptr, root.GetKeyOwner(u"K[2147483647]\\L", true));
}

TEST_F(HandleTest, AddKeyReplaceRules) {
  TGenericRegistryKeyImp* b = Node(u"A\\B");
  EXPECT_FALSE(root.AddKey(u"A\\B", 2, false));
  EXPECT_FALSE(root.AddKey(u"A\\B", 2, true));  // same dimension: kept
  EXPECT_EQ(b, Node(u"A\\B"));
  EXPECT_FALSE(root.AddKey(u"A\\B", 5, false));
  EXPECT_EQ(2, root.GetChildKeyDim(u"A\\B"));
  EXPECT_TRUE(root.AddKey(u"A\\B", 5, true));  // deleted with its subtree, made anew
  EXPECT_EQ(5, root.GetChildKeyDim(u"A\\B"));
  EXPECT_FALSE(root.HasKey(u"A\\B\\C"));
  EXPECT_TRUE(root.AddKey(u"New\\Deep", 2, false));  // missing keys on the way are made
  EXPECT_EQ(2, root.GetChildKeyDim(u"New\\Deep"));
}

TEST_F(HandleTest, DeleteCreatesOnlyWhereItsRuleSays) {
  EXPECT_FALSE(root.DeleteKey(u"M\\K"));
  EXPECT_TRUE(root.HasKey(u"M"));
  EXPECT_FALSE(root.DeleteValue(u"N\\V"));
  EXPECT_FALSE(root.HasKey(u"N"));
  EXPECT_TRUE(root.DeleteKey(u"A\\B\\C"));
  EXPECT_FALSE(root.HasKey(u"A\\B\\C"));
  EXPECT_TRUE(root.HasKey(u"A\\B"));
}

TEST_F(HandleTest, DeleteAndRenameThroughTheParent) {
  EXPECT_FALSE(root.Delete());
  EXPECT_FALSE(root.Rename(u"other"));
  TGenericRegistryKey k = root.GetKey(u"K", 0, false);
  EXPECT_TRUE(k.Rename(u"K2"));
  EXPECT_TRUE(root.HasKey(u"K2"));
  EXPECT_FALSE(root.HasKey(u"K"));
  EXPECT_TRUE(root.RenameKey(u"K2", u"K3"));
  TGenericRegistryKeyPtr keep(k.GetRegistry());
  EXPECT_TRUE(k.Delete());
  EXPECT_FALSE(root.HasKey(u"K3"));
  EXPECT_FALSE(root.RenameKey(u"K3", u"K4"));
}

TEST_F(HandleTest, NamesWithBracketsOrSeparatorsAreOutOfReachOfPaths) {
  EXPECT_TRUE(root.RenameKey(u"K", u"K[1]"));
  EXPECT_FALSE(root.HasKey(u"K[1]"));  // the bracket cuts the name
  EXPECT_NE(nullptr, holder->GetKey(u"K[1]"));
  EXPECT_TRUE(root.RenameKey(u"A", u"x\\y"));
  EXPECT_FALSE(root.HasKey(u"x\\y"));
  EXPECT_NE(nullptr, holder->GetKey(u"x\\y"));
}

TEST_F(HandleTest, ValueQueriesByName) {
  EXPECT_NE(0u, root.HasValue(u"A\\B\\C\\V"));
  EXPECT_EQ(0u, root.HasValue(u"A\\B\\C\\W"));
  EXPECT_EQ(2, root.GetValueDim(u"A\\B\\C\\V"));
  EXPECT_EQ(1, root.GetValueSize(u"A\\B\\C\\V"));
  EXPECT_EQ(3u, root.GetValueType(u"A\\B\\C\\V"));
  // Unresolved paths.
  EXPECT_EQ(0u, root.HasValue(u"A\\Q\\V"));
  EXPECT_EQ(1, root.GetValueDim(u"A\\Q\\V"));
  EXPECT_EQ(0, root.GetValueSize(u"A\\Q\\V"));
  EXPECT_EQ(0u, root.GetValueType(u"A\\Q\\V"));
  // A missing value of a resolved key: the node's answer.
  EXPECT_EQ(0, root.GetValueDim(u"A\\W"));
}

TEST_F(HandleTest, ReadingUsesTheHandlesOwnInstance) {
  TGenericRegistryKey c = root.GetKey(u"A\\B\\C", 2, false);
  ASSERT_TRUE(c);
  const unsigned char nine = 9;
  TBinValue<unsigned char> v(nine);
  ASSERT_TRUE(c.SetValue(u"V", v, 1, false, false));
  TBinValue<unsigned char> out(0);
  EXPECT_TRUE(c.GetValue(u"V", out, 1, true));
  EXPECT_EQ(9, out.Get());
  EXPECT_TRUE(root.GetKey(u"A\\B\\C", 1, false).GetValue(u"V", out, 1, true));
  EXPECT_EQ(7, out.Get());  // another instance kept the initial byte
  // Through the parent with a path: the parent handle's index, 0.
  EXPECT_TRUE(root.GetValue(u"A\\B\\C\\V", out, 1, true));
  EXPECT_EQ(7, out.Get());
  EXPECT_FALSE(c.GetValue(u"V", out, 2, true));  // no element 2
  EXPECT_FALSE(c.GetValue(u"W", out, 0, true));
}

TEST_F(HandleTest, CheckedReadRefusesAnotherShape) {
  TSimpleBinValue wide;
  const unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  wide.SetValue({4, 8, 1}, eight, false);
  EXPECT_FALSE(root.GetValue(u"A\\B\\C\\V", wide, 0, true));
  EXPECT_EQ(4u, wide.GetType());
  EXPECT_EQ(8u, wide.GetSize());
  EXPECT_EQ(0, std::memcmp(eight, wide.GetData(), 8));
  // Unchecked, the value takes the stored type and size.
  EXPECT_TRUE(root.GetValue(u"A\\B\\C\\V", wide, 0, false));
  EXPECT_EQ(3u, wide.GetType());
  EXPECT_EQ(1u, wide.GetSize());
  EXPECT_EQ(7, wide.GetData()[0]);
}

TEST_F(HandleTest, AddValueKeepsOrReplaces) {
  const u64 handle = root.HasValue(u"A\\B\\C\\V");
  const unsigned char one = 1;
  TBinValue<unsigned char> other(one);
  // Same shape: the existing value, contents kept.
  EXPECT_EQ(handle, root.AddValue(u"A\\B\\C\\V", other, 2, false));
  TBinValue<unsigned char> out(0);
  EXPECT_TRUE(root.GetValue(u"A\\B\\C\\V", out, 1, true));
  EXPECT_EQ(7, out.Get());
  // Another dimension without replace: refused, kept.
  EXPECT_EQ(0u, root.AddValue(u"A\\B\\C\\V", other, 3, false));
  EXPECT_EQ(2, root.GetValueDim(u"A\\B\\C\\V"));
  // With replace: made anew.
  const u64 replaced = root.AddValue(u"A\\B\\C\\V", other, 3, true);
  EXPECT_NE(0u, replaced);
  EXPECT_EQ(3, root.GetValueDim(u"A\\B\\C\\V"));
  EXPECT_TRUE(root.GetValue(u"A\\B\\C\\V", out, 2, true));
  EXPECT_EQ(1, out.Get());
  // Missing keys are made on the way.
  EXPECT_NE(0u, root.AddValue(u"X\\Y\\V", other, 1, false));
  EXPECT_TRUE(root.HasKey(u"X\\Y"));
}

TEST_F(HandleTest, SetValueByNameCreatesAndReshapes) {
  const unsigned char five = 5;
  TBinValue<unsigned char> v(five);
  EXPECT_FALSE(root.SetValue(u"New\\W", v, 5, false, false));
  EXPECT_FALSE(root.HasKey(u"New"));
  EXPECT_TRUE(root.SetValue(u"New\\W", v, 5, true, false));
  EXPECT_EQ(6, root.GetValueDim(u"New\\W"));
  TBinValue<unsigned char> out(0);
  EXPECT_TRUE(root.GetValue(u"New\\W", out, 5, true));
  EXPECT_EQ(5, out.Get());

  // Another element size with replace: recreated with its element count.
  TSimpleBinValue wide;
  const unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  wide.SetValue({4, 8, 1}, eight, false);
  EXPECT_TRUE(root.SetValue(u"New\\W", wide, 2, false, true));
  EXPECT_EQ(6, root.GetValueDim(u"New\\W"));
  EXPECT_EQ(8, root.GetValueSize(u"New\\W"));
  TSimpleBinValue read;
  EXPECT_TRUE(root.GetValue(u"New\\W", read, 2, false));
  EXPECT_EQ(0, std::memcmp(eight, read.GetData(), 8));
  EXPECT_TRUE(root.GetValue(u"New\\W", read, 0, true));
  EXPECT_EQ(1, read.GetData()[0]);  // every element starts as the given one

  // No element has a negative index: nothing is made.
  EXPECT_FALSE(root.SetValue(u"Neg\\W", v, -1, true, false));
  EXPECT_FALSE(root.HasKey(u"Neg"));
  EXPECT_FALSE(root.SetValue(u"Max\\W", v, INT_MAX, true, false));
  EXPECT_FALSE(root.HasKey(u"Max"));
}

TEST_F(HandleTest, WritesNeverReadBeyondTheCallersBytes) {
  TSimpleBinValue wide;
  const unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  wide.SetValue({4, 8, 1}, eight, false);
  ASSERT_NE(0u, root.AddValue(u"Wide", wide, 1, false));
  // One byte given for an element of eight: refused, not over-read.
  EXPECT_FALSE(root.SetValue(u"Wide", byte, 0, false, false));
  TSimpleBinValue read;
  EXPECT_TRUE(root.GetValue(u"Wide", read, 0, false));
  EXPECT_EQ(0, std::memcmp(eight, read.GetData(), 8));

  // A text value: declared bytes without a terminator are refused.
  TSimpleBinValue text;
  text.SetValue({5, 0, 1}, reinterpret_cast<const unsigned char*>(u"hello"), true);
  ASSERT_NE(0u, root.AddValue(u"Text", text, 1, false));
  const char16_t unterminated[2] = {u'a', u'b'};
  TSimpleBinValue cut;
  cut.SetValue({5, 4, 1}, reinterpret_cast<const unsigned char*>(unterminated), false);
  EXPECT_FALSE(root.SetValue(u"Text", cut, 0, false, false));
  const char16_t terminated[3] = {u'a', u'b', 0};
  cut.SetValue({5, 6, 1}, reinterpret_cast<const unsigned char*>(terminated), false);
  EXPECT_TRUE(root.SetValue(u"Text", cut, 0, false, false));
  EXPECT_TRUE(root.GetValue(u"Text", read, 0, false));
  EXPECT_EQ(u"ab", std::u16string(reinterpret_cast<const char16_t*>(read.GetData())));
}

// A self-measuring text (size 0) written over a list of strings holds one
// text, not a list: the write is refused unless that text is itself a whole
// list (the empty one), and nothing beyond its terminator is read.
TEST_F(HandleTest, TextOverAListIsMeasuredAsTheTextItIs) {
  const char16_t list[] = {u'x', 0, u'y', 0, 0};
  TSimpleBinValue stored;
  stored.SetValue({6, 0, 1}, reinterpret_cast<const unsigned char*>(list), true);
  u64 h = root.AddValue(u"List", stored, 1, false);
  ASSERT_NE(0u, h);
  // On the heap, exactly as long as the text: a list read would run past it.
  const std::vector<char16_t> text = {u'a', u'b', u'c', u'd', 0};
  TSimpleBinValue one;
  one.SetValue({5, 0, 1}, reinterpret_cast<const unsigned char*>(text.data()), false);
  EXPECT_FALSE(root.SetValue(u"List", one, 0, false, false));
  EXPECT_FALSE(root.SetValue(h, one, 0, false));
  u64 r = h;
  ASSERT_NE(nullptr, root.GetRegistry()->GetValue(r, 0, 0));
  EXPECT_EQ(0, std::memcmp(list, root.GetRegistry()->GetValue(r, 0, 0), sizeof list));
  // The empty text is the empty list.
  const std::vector<char16_t> empty = {0};
  one.SetValue({5, 0, 1}, reinterpret_cast<const unsigned char*>(empty.data()), false);
  EXPECT_TRUE(root.SetValue(h, one, 0, false));
  EXPECT_EQ(2u, TNullSizeKeyValueArrayDescr::ElementLength(6, root.GetRegistry()->GetValue(r, 0, 0)));
}

TEST_F(HandleTest, SetValueByHandle) {
  TGenericRegistryKey c = root.GetKey(u"A\\B\\C", 1, false);
  u64 handle = c.HasValue(u"V");
  const unsigned char two = 2;
  TBinValue<unsigned char> v(two);
  EXPECT_TRUE(c.SetValue(handle, v, 1, false));
  TBinValue<unsigned char> out(0);
  EXPECT_TRUE(c.GetValue(handle, out, 1, true));
  EXPECT_EQ(2, out.Get());
  EXPECT_EQ(u"V", Str(c.NameByHandle(handle)));
  EXPECT_EQ(2, c.GetValueDim(handle));

  // Another type with replace: recreated, and the caller's handle rewritten.
  TSimpleBinValue other;
  const unsigned char b = 0x42;
  other.SetValue({9, 1, 1}, &b, false);
  // (The new descriptor may reuse the old address; a stale handle would
  // read freed memory below, which the sanitizer build catches.)
  EXPECT_TRUE(c.SetValue(handle, other, 0, true));
  EXPECT_EQ(handle, c.HasValue(u"V"));
  EXPECT_EQ(9u, c.GetValueType(handle));
  EXPECT_EQ(2, c.GetValueDim(handle));
  u64 none = 0;
  EXPECT_FALSE(c.SetValue(none, v, 0, false));
}

TEST_F(HandleTest, DeleteAndRenameValues) {
  TGenericRegistryKey c = root.GetKey(u"A\\B\\C", 0, false);
  EXPECT_TRUE(c.RenameValue(u"V", u"V2"));
  EXPECT_EQ(0u, c.HasValue(u"V"));
  EXPECT_FALSE(c.RenameValue(u"V", u"V3"));
  EXPECT_TRUE(root.DeleteValue(u"A\\B\\C\\V2"));
  EXPECT_EQ(0u, c.HasValue(u"V2"));
  EXPECT_FALSE(root.DeleteValue(u"A\\B\\C\\V2"));
  EXPECT_NE(0u, holder->IsDirty() & grcDeleteValue);
}

TEST_F(HandleTest, ForwardsFlagsAndCounts) {
  EXPECT_TRUE(root.IsWritable());
  EXPECT_TRUE(root.DoesNotify());
  EXPECT_TRUE(root.IsMultiDimensional());
  EXPECT_EQ(2, root.GetKeysCount());
  EXPECT_EQ(0, root.GetValuesCount());
  TGenericRegistryKey c = root.GetKey(u"A\\B\\C", 0, false);
  EXPECT_EQ(1, c.GetValuesCount());
  EXPECT_TRUE(c.Flush());
  EXPECT_EQ(0, c.GetValuesCount());
}

}  // namespace
