// The scheme node's values: adding with instances x elements filled,
// handles, writes, deletion, renaming, FlushValues, forwarding storage.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scheme_test_util.h"

namespace {

using scheme_test::Byte;
using scheme_test::ReadText;
using scheme_test::RecordingTarget;
using scheme_test::Text;
using scheme_test::Value;

// Exercises how a scheme node stores values: a test adds or files a value on a key, keeps the u64
// handle it gets back, passes that handle to reads, writes, renames and deletes, then compares
// bytes, dirty flags and logged notifications. In the fixture tests one recording target hears the
// key's events, so the exact log shows both what was reported and what stayed silent. Tests that
// check for silence clear the log, the dirty flags or both after their setup, because setup leaves
// traces in them. The last two tests build their own trees, for nested dimensions and for string
// lists.
typedef TSettingKeySchemeAccess Access;

// No byte is zero, so filling an element with this changes fresh storage and gets reported.
const unsigned char kEight[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// Gives each test a root with one key K of three instances, so a value of dimension d has 3 x d
// elements. Registration comes after K exists, since the target is attached to K itself. Creating
// K leaves grcAddKey set until a test calls ClearDirty.
class SchemeValues : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root->AddKey(u"K", 3));
    key = root->GetKey(u"K");
    target.Reg(key, grcAll);
  }

  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"r");
  TGenericRegistryKeyImp* key = nullptr;
  std::vector<std::string> log;
  // Declared last and so destroyed first, while the log it points to and the tree it is registered
  // on still exist. The empty tag leaves the logged lines without a prefix.
  RecordingTarget target{&log, ""};
};

TEST_F(SchemeValues, AddFillsEveryElementOfEveryInstance) {
  const Value eight(7, 8, kEight);
  u64 h = key->AddValue(u"v", eight, 4);
  ASSERT_NE(0u, h);
  EXPECT_EQ(h, key->HasValue(u"v"));
  EXPECT_EQ(4, key->GetValueDim(h));
  EXPECT_EQ(8, key->GetValueSize(h));
  EXPECT_EQ(7u, key->GetValueType(h));
  EXPECT_EQ(u"v", key->GetValueName(h));
  // GetValue takes the element before the instance, so k runs over K's three instances and e over
  // the four elements of each.
  for (int k = 0; k < 3; ++k)
    for (int e = 0; e < 4; ++e) {
      const unsigned char* bytes = key->GetValue(h, e, k);
      ASSERT_NE(nullptr, bytes) << e << "," << k;
      EXPECT_EQ(0, std::memcmp(bytes, kEight, 8)) << e << "," << k;
    }
  // Outside the value: nothing.
  EXPECT_EQ(nullptr, key->GetValue(h, 4, 0));
  // K has instances 0 to 2, so 3 is the first one outside.
  EXPECT_EQ(nullptr, key->GetValue(h, 0, 3));
  EXPECT_EQ(nullptr, key->GetValue(h, -1, 0));
  // Twelve element writes, instance-major, then the addition.
  ASSERT_EQ(13u, log.size());
  EXPECT_EQ("setValue v[0] K#0", log[0]);
  EXPECT_EQ("setValue v[3] K#0", log[3]);
  EXPECT_EQ("setValue v[0] K#1", log[4]);
  EXPECT_EQ("setValue v[3] K#2", log[11]);
  EXPECT_EQ("addValue v dim=4 key=K type=7 size=8", log[12]);
  // grcAddKey comes from the fixture's creation of K; the other two flags come from this addition.
  EXPECT_EQ(unsigned(grcAddValue | grcSetValue | grcAddKey), key->IsDirty());
}

TEST_F(SchemeValues, ElementsEqualToTheFreshStorageAreNotReported) {
  const unsigned char zeros[8] = {};
  // Two elements in three instances make six fills, but none changes a byte, so only the addition
  // itself is logged.
  ASSERT_NE(0u, key->AddValue(u"z", Value(7, 8, zeros), 2));
  EXPECT_EQ((std::vector<std::string>{"addValue z dim=2 key=K type=7 size=8"}), log);
}

TEST_F(SchemeValues, SizeZeroMakesVariableSizeStorage) {
  u64 h = key->AddValue(u"t", Value(u"hello"), 2);
  ASSERT_NE(0u, h);
  EXPECT_EQ(0, key->GetValueSize(h));
  EXPECT_EQ(5u, key->GetValueType(h));
  // The handle is the descriptor's address as a number, so casting it back shows which storage
  // class was chosen.
  EXPECT_NE(nullptr, dynamic_cast<TNullSizeKeyValueArrayDescr*>(
                         reinterpret_cast<TKeyValueArrayDescriptor*>(h)));
  EXPECT_EQ(u"hello", ReadText(key->GetValue(h, 1, 2)));
  // A value without bytes leaves the elements without bytes.
  TSimpleBinValue empty;
  empty.SetValue({5, 0, 1}, nullptr, false);
  u64 e = key->AddValue(u"e", empty, 2);
  ASSERT_NE(0u, e);
  EXPECT_EQ(nullptr, key->GetValue(e, 0, 0));
  EXPECT_EQ(5u, key->GetValueType(e));
}

TEST_F(SchemeValues, RefusedAdditionsChangeAndReportNothing) {
  // Holds 5 while the refused additions carry 9, so a refusal that still overwrote the value would
  // show in the final read.
  const u64 old = key->AddValue(u"v", Byte(5), 1);
  ASSERT_NE(0u, old);
  root->ClearDirty(true);
  log.clear();
  struct Case {
    const char* what;
    const char16_t* name;
    unsigned type;
    unsigned size;
    int dim;
  } cases[] = {
      {"taken name", u"v", 3, 1, 1},
      {"empty name", u"", 3, 1, 1},
      {"negative dimension", u"n", 3, 1, -1},
      {"forwarding type code", u"n", 255, 1, 1},
      {"type code beyond 8 bits", u"n", 300, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned char byte = 9;
    // RawValue passes the type code on whole; TSimpleBinValue would keep only the low 8 bits and
    // turn 300 into 44, which would not test the range check.
    EXPECT_EQ(0u, key->AddValue(c.name, scheme_test::RawValue(c.type, c.size, &byte), c.dim));
  }
  EXPECT_EQ(1, key->GetValuesCount());
  u64 h = key->HasValue(u"v");
  EXPECT_EQ(old, h);
  EXPECT_EQ(5, *key->GetValue(h, 0, 0));
  EXPECT_EQ(0u, key->IsDirty());
  EXPECT_TRUE(log.empty());
}

TEST_F(SchemeValues, HandleZeroNamesNoValue) {
  EXPECT_EQ(0u, key->HasValue(u"missing"));
  u64 h = 0;
  EXPECT_EQ(0, key->GetValueDim(h));
  EXPECT_EQ(0u, key->GetValueType(h));
  EXPECT_EQ(0, key->GetValueSize(h));
  EXPECT_TRUE(key->GetValueName(h).IsEmpty());
  EXPECT_EQ(nullptr, key->GetValue(h, 0, 0));
  const unsigned char b = 1;
  EXPECT_FALSE(key->SetValue(h, 0, 0, &b));
  EXPECT_FALSE(key->RenameValue(h, u"x"));
  root->ClearDirty(true);
  // Deleting through handle zero counts as success, unlike the write and the rename above, yet it
  // marks and reports nothing.
  EXPECT_TRUE(key->DeleteValue(h));
  EXPECT_EQ(0u, key->IsDirty());
  EXPECT_TRUE(log.empty());
}

TEST_F(SchemeValues, OnlyChangedBytesMarkAndReport) {
  u64 h = key->AddValue(u"v", Byte(5), 2);
  root->ClearDirty(true);
  log.clear();
  const unsigned char five = 5, six = 6;
  // Writing the byte already stored succeeds, so the return value does not tell whether anything
  // changed; only the dirty flags and the log do.
  EXPECT_TRUE(key->SetValue(h, 1, 2, &five));
  EXPECT_EQ(0u, key->IsDirty());
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(key->SetValue(h, 1, 2, &six));
  EXPECT_EQ(unsigned(grcSetValue), key->IsDirty());
  // The mark also reaches the parent, so a change in K can be seen from the root.
  EXPECT_EQ(unsigned(grcSetValue), root->IsDirty());
  EXPECT_EQ((std::vector<std::string>{"setValue v[1] K#2"}), log);
  EXPECT_EQ(6, *key->GetValue(h, 1, 2));
  EXPECT_EQ(5, *key->GetValue(h, 1, 1));
  EXPECT_FALSE(key->SetValue(h, 2, 0, &six));  // outside the value
  EXPECT_FALSE(key->SetValue(h, 0, 0, nullptr));
}

TEST_F(SchemeValues, DeleteClearsTheCallersHandle) {
  u64 h = key->AddValue(u"v", Value(7, 8, kEight), 4);
  root->ClearDirty(true);
  log.clear();
  EXPECT_TRUE(key->DeleteValue(h));
  // DeleteValue takes the handle by reference and zeroes it, so the caller is not left with the
  // address of a deleted value.
  EXPECT_EQ(0u, h);
  EXPECT_EQ(0u, key->HasValue(u"v"));
  EXPECT_EQ((std::vector<std::string>{"delValue v dim=4 key=K type=7 size=8"}), log);
  EXPECT_EQ(unsigned(grcDeleteValue), key->IsDirty());
}

TEST_F(SchemeValues, RenameKeepsHandleAndData) {
  u64 a = key->AddValue(u"a", Byte(1), 1);
  key->AddValue(u"b", Byte(2), 1);
  const u64 keep = a;
  // A name in use, an empty name and the value's own current name are all refused.
  for (const char16_t* refused : {u"b", u"", u"a"}) EXPECT_FALSE(key->RenameValue(a, refused));
  log.clear();
  EXPECT_TRUE(key->RenameValue(a, u"c"));
  EXPECT_EQ(keep, a);
  EXPECT_EQ(0u, key->HasValue(u"a"));
  EXPECT_EQ(keep, key->HasValue(u"c"));
  EXPECT_EQ(u"c", key->GetValueName(a));
  EXPECT_EQ(1, *key->GetValue(a, 0, 0));
  // Listeners hear a rename as a deletion followed by an addition, although the handle and the
  // stored byte stay the same.
  EXPECT_EQ((std::vector<std::string>{"delValue a dim=1 key=K type=3 size=1",
                                      "addValue c dim=1 key=K type=3 size=1"}),
            log);
}

TEST_F(SchemeValues, FlushGoesInNameOrder) {
  for (const char16_t* name : {u"z", u"a", u"m"}) key->AddValue(name, Byte(0), 1);
  std::vector<std::string> names;
  for (TGenRegValueIterator it(key); it;) {
    // Steps the iterator before the handle is used, so the loop body works on the value just
    // passed.
    u64 h = it++;
    EXPECT_EQ(h, key->HasValue(key->GetValueName(h)));
    names.push_back(scheme_test::Narrow(key->GetValueName(h)));
  }
  EXPECT_EQ((std::vector<std::string>{"a", "m", "z"}), names);
  log.clear();
  EXPECT_TRUE(key->Flush());
  EXPECT_EQ((std::vector<std::string>{"delValue a dim=1 key=K type=3 size=1",
                                      "delValue m dim=1 key=K type=3 size=1",
                                      "delValue z dim=1 key=K type=3 size=1"}),
            log);
  EXPECT_EQ(0, key->GetValuesCount());
}

TEST_F(SchemeValues, ProtectedAddReplacesSilently) {
  TKeyValueArrayDescriptor* first =
      TConstSizeKeyValueArrayDescr::Create(Access::Scheme(key), u"v", 4, 2, 1, 3);
  // The last two arguments are report and replace. With report false the filing logs nothing, and
  // the returned handle is the descriptor's own address.
  EXPECT_EQ(reinterpret_cast<u64>(first), Access::FileValue(key, u"v", first, false, false));
  TKeyValueArrayDescriptor* second =
      TConstSizeKeyValueArrayDescr::Create(Access::Scheme(key), u"v", 4, 4, 1, 3);
  // The name is taken and replace is false, so the key does not take the descriptor, and the same
  // one can be filed again below.
  EXPECT_EQ(0u, Access::FileValue(key, u"v", second, true, false));  // stays ours
  root->ClearDirty(true);
  EXPECT_EQ(reinterpret_cast<u64>(second), Access::FileValue(key, u"v", second, false, true));
  EXPECT_EQ(0u, key->IsDirty());
  EXPECT_EQ(1, key->GetValuesCount());
  u64 h = key->HasValue(u"v");
  // Size 4 is that of the second descriptor; the first had 2, so the entry really changed hands.
  EXPECT_EQ(4, key->GetValueSize(h));
  // Replace does not lift the ban on empty names.
  EXPECT_EQ(0u, Access::FileValue(key, u"", second, true, true));
  EXPECT_TRUE(log.empty());
  TKeyValueArrayDescriptor* third =
      TNullSizeKeyValueArrayDescr::Create(Access::Scheme(key), u"w", 5, 1, 3);
  EXPECT_NE(0u, Access::FileValue(key, u"w", third, true, false));
  EXPECT_EQ((std::vector<std::string>{"addValue w dim=1 key=K type=5 size=0"}), log);
}

// A value read from a file forwards to an in-memory copy after its first
// write: the handle that an operation takes is rewritten to the copy, the
// filed descriptor stays what HasValue answers.
TEST_F(SchemeValues, ForwardingHandlesAreRewritten) {
  // Two elements of one byte for each of three instances, laid out instance by instance: element 1
  // of instance 1 is at 1 * 2 + 1 = 3, which holds 13. Being static, the bytes outlast the test
  // body, after which the fixture destroys the tree.
  static const unsigned char image[6] = {10, 11, 12, 13, 14, 15};
  TKeyValueArrayDescriptor* filed = TConstSizeInFileKeyValueArrayDescr::Create(
      Access::Scheme(key), u"f", 4, 1, 2, 3, image);
  ASSERT_NE(0u, Access::FileValue(key, u"f", filed, false, true));
  const u64 filedHandle = reinterpret_cast<u64>(filed);
  u64 h = filedHandle;
  EXPECT_EQ(13, *key->GetValue(h, 1, 1));
  EXPECT_EQ(filedHandle, h);  // nothing forwards yet
  const unsigned char nine = 9;
  EXPECT_TRUE(key->SetValue(h, 0, 2, &nine));
  EXPECT_EQ(filedHandle, key->HasValue(u"f"));
  // The next operation that takes the handle rewrites it.
  EXPECT_EQ(2, key->GetValueDim(h));
  EXPECT_NE(filedHandle, h);
  // Starts again from the filed handle to show that each stale copy of it is led to the same
  // in-memory descriptor.
  u64 again = filedHandle;
  EXPECT_EQ(u"f", key->GetValueName(again));
  EXPECT_EQ(h, again);
  EXPECT_EQ(9, *key->GetValue(h, 0, 2));
  // This element was never written, so the in-memory copy must have taken over the whole image and
  // not just the changed byte.
  EXPECT_EQ(13, *key->GetValue(h, 1, 1));
  EXPECT_EQ((std::vector<std::string>{"setValue f[0] K#2"}), log);
  // Renaming and deleting through either handle reach the filed entry.
  u64 byFiled = filedHandle;
  EXPECT_TRUE(key->RenameValue(byFiled, u"g"));
  EXPECT_EQ(filedHandle, key->HasValue(u"g"));
  // Here h names the in-memory copy, and the rename went through the filed handle; the deletion
  // still has to find the entry under its new name.
  EXPECT_TRUE(key->DeleteValue(h));
  EXPECT_EQ(0, key->GetValuesCount());
}

TEST(SchemeValueStorage, ValuesOfAMultiDimensionalSubtree) {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"r");
  ASSERT_TRUE(root->AddKey(u"A", 2));
  TGenericRegistryKeyImp* a = root->GetKey(u"A");
  ASSERT_TRUE(a->AddKey(u"B", 3));
  TGenericRegistryKeyImp* b = a->GetKey(u"B");
  u64 h = b->AddValue(u"v", Byte(1), 2);
  // 6 key instances x 2 elements, each its own storage.
  const unsigned char seven = 7;
  // B is indexed by total instance, 0 to 5, since its own 3 instances repeat under each of A's 2;
  // instance 6 is the first outside.
  ASSERT_TRUE(b->SetValue(h, 1, 5, &seven));
  EXPECT_EQ(7, *b->GetValue(h, 1, 5));
  EXPECT_EQ(1, *b->GetValue(h, 0, 5));
  EXPECT_EQ(1, *b->GetValue(h, 1, 4));
  EXPECT_EQ(nullptr, b->GetValue(h, 0, 6));
  // Through the handle of instance A[1]\B[2] (total 1 * 3 + 2 = 5).
  TGenericRegistryKey top(root, 0);
  TGenericRegistryKey b5(TGenericRegistryKey(top, u"A", 1, false), u"B", 2, false);
  ASSERT_TRUE(b5);
  EXPECT_EQ(5, b5.GetTotalIndex());
  TBinValue<unsigned char> read;
  EXPECT_TRUE(b5.GetValue(u"v", read, 1, true));
  EXPECT_EQ(7, read.Get());
}

// A list of strings (type 6, element size 0) read into a TSimpleBinValue
// and written to another value arrives whole: the value carries the entire
// list, not just its first string.
TEST(SchemeValueStorage, StringListSurvivesARoundTripThroughASimpleValue) {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"r");
  const TGenericRegistryKey top(root, 0);
  // "ab", "cdef", then the empty string that ends the list.
  const char16_t list[] = {u'a', u'b', 0, u'c', u'd', u'e', u'f', 0, 0};
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(list);
  // Runs once with the source borrowing the list and once with it holding a copy, as the length
  // has to be found correctly either way.
  for (bool copy : {false, true}) {
    TSimpleBinValue source;
    source.SetValue({6, 0, 1}, bytes, copy);
    TGenericRegistryKey key = top;
    const u64 from = key.AddValue(u"from", source, 1, true);
    ASSERT_NE(0u, from);
    u64 h = from;
    // The list is 9 code units, 18 bytes with both closing zeros. Checking the length first also
    // keeps the memcmp below from reading past a shortened element.
    ASSERT_EQ(sizeof list, TNullSizeKeyValueArrayDescr::ElementLength(6, root->GetValue(h, 0, 0)))
        << copy;
    EXPECT_EQ(0, std::memcmp(root->GetValue(h, 0, 0), list, sizeof list)) << copy;

    TSimpleBinValue carried;
    ASSERT_TRUE(key.GetValue(h, carried, 0, false));
    const u64 to = key.AddValue(u"to", carried, 1, true);
    ASSERT_NE(0u, to);
    u64 t = to;
    // Writes the list over an element that already holds it, so the write path has to measure the
    // whole list too, not only the addition.
    EXPECT_TRUE(key.SetValue(t, carried, 0, false));
    ASSERT_EQ(sizeof list, TNullSizeKeyValueArrayDescr::ElementLength(6, root->GetValue(t, 0, 0)))
        << copy;
    EXPECT_EQ(0, std::memcmp(root->GetValue(t, 0, 0), list, sizeof list)) << copy;
    // Both names must be free again for the second round, because adding under a taken name
    // returns 0.
    key.DeleteValue(u"from");
    key.DeleteValue(u"to");
  }
}

}  // namespace
