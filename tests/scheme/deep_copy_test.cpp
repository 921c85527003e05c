// Value handles (TGenericRegistryValue) and DeepCopy: merge rules across
// dimensions, instances and trees, and copies that equal their source.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scheme_test_util.h"

namespace {

using scheme_test::Byte;
using scheme_test::Narrow;
using scheme_test::ReadText;
using scheme_test::RecordingTarget;
using scheme_test::Text;
using scheme_test::Value;

typedef std::vector<std::string> Log;

// --- TGenericRegistryValue -------------------------------------------------

class ValueHandle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root->AddKey(u"K", 2));
    key = TGenericRegistryKey(TGenericRegistryKey(root, 0), u"K", 1, false);
    ASSERT_TRUE(key);
  }
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"r");
  TGenericRegistryKey key;
};

TEST_F(ValueHandle, CreatesAMissingValueWithIndexPlusOneElements) {
  TGenericRegistryValue v(key, u"Gain");
  EXPECT_FALSE(v);
  EXPECT_EQ(0u, v.GetHandle());
  EXPECT_EQ(u"Gain", v.GetName());
  EXPECT_FALSE(v.SetValue(Byte(7), 2, false, false));
  EXPECT_TRUE(v.SetValue(Byte(7), 2, true, false));
  EXPECT_TRUE(v);
  EXPECT_EQ(3, v.GetDim());
  EXPECT_EQ(3u, v.GetType());
  EXPECT_EQ(1, v.GetSize());
  TBinValue<unsigned char> read;
  EXPECT_TRUE(v.GetValue(read, 2, true));
  EXPECT_EQ(7, read.Get());
  // The other instance of K holds the initial copy of the element.
  TGenericRegistryValue other(TGenericRegistryKey(key.GetRegistry(), 0), u"Gain");
  EXPECT_EQ(v.GetHandle(), other.GetHandle());
  EXPECT_TRUE(other.GetValue(read, 0, true));
  EXPECT_EQ(7, read.Get());
  // A check against another shape refuses and leaves the destination.
  TSimpleBinValue wide;
  wide.SetValue({4, 8, 1}, nullptr, false);
  EXPECT_FALSE(v.GetValue(wide, 0, true));
  EXPECT_FALSE(wide.IsPresent());
  EXPECT_FALSE(v.SetValue(Byte(1), -1, true, false));
}

TEST_F(ValueHandle, RenameAndDelete) {
  key.SetValue(u"a", Byte(1), 0, true, false);
  TGenericRegistryValue v(key, u"a");
  const u64 h = v.GetHandle();
  ASSERT_NE(0u, h);
  EXPECT_TRUE(v.Rename(u"b"));
  EXPECT_EQ(u"b", v.GetName());
  EXPECT_EQ(h, v.GetHandle());
  EXPECT_EQ(h, key.HasValue(u"b"));
  EXPECT_TRUE(v.Delete());
  EXPECT_FALSE(v);
  EXPECT_EQ(u"a", v.GetName());
  EXPECT_EQ(0u, key.HasValue(u"b"));
}

TEST_F(ValueHandle, ReplaceRecreatesUnderTheCurrentName) {
  key.SetValue(u"a", Byte(1), 3, true, false);  // 4 elements
  TGenericRegistryValue v(key, u"a");
  ASSERT_TRUE(v.Rename(u"b"));
  const unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(v.SetValue(Value(4, 8, eight), 1, false, true));
  EXPECT_EQ(0u, key.HasValue(u"a"));
  EXPECT_EQ(v.GetHandle(), key.HasValue(u"b"));
  EXPECT_EQ(4, v.GetDim());
  EXPECT_EQ(8, v.GetSize());
  EXPECT_EQ(u"b", v.GetName());
  // Without replace, a value of another shape is not written.
  EXPECT_FALSE(v.SetValue(Byte(2), 0, false, false));
}

TEST(ValueHandleNull, NullKeyFailsEverything) {
  TGenericRegistryValue v(TGenericRegistryKey(), u"x");
  EXPECT_FALSE(v);
  EXPECT_EQ(u"x", v.GetName());
  EXPECT_EQ(0, v.GetDim());
  EXPECT_EQ(0u, v.GetType());
  TBinValue<unsigned char> b;
  EXPECT_FALSE(v.GetValue(b, 0, false));
  EXPECT_FALSE(v.SetValue(b, 0, true, true));
  EXPECT_FALSE(v.Rename(u"y"));
  EXPECT_FALSE(v.Delete());
}

// --- DeepCopy ------------------------------------------------------------------

// A description of one key instance and its subtree, for comparing trees:
// names, dimensions, value shapes and the bytes of every element of the
// instance (an element without bytes shows as "-").
void Describe(TGenericRegistryKeyImp* node, int index, const std::string& indent,
              std::vector<std::string>* out) {
  for (TGenRegValueIterator it(node); it;) {
    u64 h = it++;
    std::string line = indent + Narrow(node->GetValueName(h)) + " type=" +
                       std::to_string(node->GetValueType(h)) + " size=" +
                       std::to_string(node->GetValueSize(h)) + " dim=" +
                       std::to_string(node->GetValueDim(h)) + ":";
    const int size = node->GetValueSize(h);
    for (int e = 0; e < node->GetValueDim(h); ++e) {
      const unsigned char* bytes = node->GetValue(h, e, index);
      line += " ";
      if (!bytes) {
        line += "-";
      } else if (size == 0) {
        line += "'" + Narrow(reinterpret_cast<const char16_t*>(bytes)) + "'";
      } else {
        for (int i = 0; i < size; ++i) line += std::to_string(bytes[i]) + ".";
      }
    }
    out->push_back(line);
  }
  for (TGenRegKeyIterator it(node); it;) {
    TGenericRegistryKeyImp* child = it++;
    for (int i = 0; i < child->GetKeyDim(); ++i) {
      out->push_back(indent + Narrow(child->GetName()) + "[" + std::to_string(i) + "/" +
                     std::to_string(child->GetKeyDim()) + "]");
      Describe(child, index * child->GetKeyDim() + i, indent + "  ", out);
    }
  }
}

std::vector<std::string> Describe(const TGenericRegistryKey& key) {
  std::vector<std::string> out;
  Describe(key.GetRegistry(), key.GetTotalIndex(), "", &out);
  return out;
}

class DeepCopy : public ::testing::Test {
 protected:
  // Source: values of fixed and variable size (with elements that have no
  // bytes), keys of dimensions 1, 2 and 3, names that paths cannot reach.
  void SetUp() override {
    TGenericRegistryKey top(src, 0);
    top.SetValue(u"byte", Byte(9), 0, true, false);
    const unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    top.AddValue(u"block", Value(4, 8, eight), 2, false);
    TSimpleBinValue noText;
    noText.SetValue({5, 0, 1}, nullptr, false);
    u64 t = src->AddValue(u"text", noText, 3);  // element 0 stays without bytes
    src->SetValue(t, 1, 0, Text(u"one"));
    ASSERT_TRUE(src->AddKey(u"Multi", 2));
    ASSERT_TRUE(src->GetKey(u"Multi")->AddKey(u"Inner", 3));
    TGenericRegistryKey inner(TGenericRegistryKey(top, u"Multi", 1, false), u"Inner", 2, false);
    ASSERT_TRUE(inner);
    inner.SetValue(u"deep", Byte(5), 1, true, false);  // every element 5
    inner.SetValue(u"deep", Byte(8), 1, false, false);  // then this one 8
    TGenericRegistryKey inner0(TGenericRegistryKey(top, u"Multi", 0, false), u"Inner", 0, false);
    inner0.SetValue(u"deep", Byte(6), 0, false, false);
    ASSERT_TRUE(src->AddKey(u"odd\\name[1]", 1));
    src->GetKey(u"odd\\name[1]")->AddValue(u"v\\w", Byte(3), 1);
  }

  TGenericRegistryKeyPtr src = TSettingKeyScheme::CreateRoot(u"src");
  TGenericRegistryKeyPtr dst = TSettingKeyScheme::CreateRoot(u"dst");
};

TEST_F(DeepCopy, IntoAnEmptyTreeGivesAnEqualTree) {
  TGenericRegistryKey to(dst, 0);
  to.DeepCopy(TGenericRegistryKey(src, 0));
  const std::vector<std::string> expected = Describe(TGenericRegistryKey(src, 0));
  // 3 values, 2 x (Multi + 3 x (Inner + deep)), the odd key and its value.
  ASSERT_EQ(19u, expected.size());
  EXPECT_EQ("text type=5 size=0 dim=3: - 'one' -", expected[2]);
  EXPECT_EQ(expected, Describe(to));
  // The element without bytes, and the type of a value whose element 0
  // has none, came across as they are.
  u64 t = dst->HasValue(u"text");
  EXPECT_EQ(5u, dst->GetValueType(t));
  EXPECT_EQ(nullptr, dst->GetValue(t, 0, 0));
  EXPECT_EQ(nullptr, dst->GetValue(t, 2, 0));
  EXPECT_EQ(u"one", ReadText(dst->GetValue(t, 1, 0)));
  EXPECT_NE(nullptr, dst->GetKey(u"odd\\name[1]"));
  EXPECT_NE(0u, dst->GetKey(u"odd\\name[1]")->HasValue(u"v\\w"));
  // Every instance of Inner was copied into the same instance.
  TGenericRegistryKeyImp* inner = dst->GetKey(u"Multi")->GetKey(u"Inner");
  u64 d = inner->HasValue(u"deep");
  EXPECT_EQ(8, *inner->GetValue(d, 1, 5));
  EXPECT_EQ(5, *inner->GetValue(d, 1, 4));
  EXPECT_EQ(6, *inner->GetValue(d, 0, 0));
}

TEST_F(DeepCopy, OtherDimensionsAreMadeAnewSameOnesMerge) {
  ASSERT_TRUE(dst->AddKey(u"Multi", 3));  // another dimension: made anew
  ASSERT_TRUE(dst->GetKey(u"Multi")->AddKey(u"Lost", 1));
  ASSERT_TRUE(dst->AddKey(u"Extra", 1));  // only in the destination: stays
  TGenericRegistryKey to(dst, 0);
  to.SetValue(u"mine", Byte(1), 0, true, false);
  // Same shape: kept (same handle) and overwritten; other count: made anew.
  const u64 byteHandle = to.AddValue(u"byte", Byte(0), 1, false);
  to.AddValue(u"block", Value(4, 8, "abcdefgh"), 5, false);

  to.DeepCopy(TGenericRegistryKey(src, 0));
  EXPECT_EQ(2, dst->GetChildKeyDim(u"Multi"));
  EXPECT_EQ(nullptr, dst->GetKey(u"Multi")->GetKey(u"Lost"));
  EXPECT_NE(nullptr, dst->GetKey(u"Extra"));
  EXPECT_NE(0u, dst->HasValue(u"mine"));
  EXPECT_EQ(byteHandle, dst->HasValue(u"byte"));
  u64 b = byteHandle;
  EXPECT_EQ(9, *dst->GetValue(b, 0, 0));
  EXPECT_EQ(2, to.GetValueDim(u"block"));
  EXPECT_EQ(2, dst->GetChildKeyDim(u"Multi"));
  EXPECT_EQ(3, dst->GetKey(u"Multi")->GetChildKeyDim(u"Inner"));
}

TEST_F(DeepCopy, OneInstanceIntoAnotherAcrossTrees) {
  ASSERT_TRUE(dst->AddKey(u"Slot", 4));
  TGenericRegistryKey dstTop(dst, 0);
  TGenericRegistryKey slot3(dstTop, u"Slot", 3, false);
  TGenericRegistryKey multi1(TGenericRegistryKey(src, 0), u"Multi", 1, false);
  slot3.DeepCopy(multi1);
  // Multi[1]\Inner[i] lands in Slot[3]\Inner[i]: total index 3 * 3 + i.
  TGenericRegistryKeyImp* inner = dst->GetKey(u"Slot")->GetKey(u"Inner");
  ASSERT_NE(nullptr, inner);
  u64 d = inner->HasValue(u"deep");
  EXPECT_EQ(8, *inner->GetValue(d, 1, 11));
  EXPECT_EQ(5, *inner->GetValue(d, 1, 10));
  // The value was made there: the other slots hold element 0 of the first
  // instance copied, Multi[1]\Inner[0].
  EXPECT_EQ(5, *inner->GetValue(d, 1, 2));
  EXPECT_EQ(5, *inner->GetValue(d, 0, 0));
  EXPECT_EQ(Describe(TGenericRegistryKey(inner, 11)),
            Describe(TGenericRegistryKey(src->GetKey(u"Multi")->GetKey(u"Inner"), 5)));
}

TEST(DeepCopyNewValue, EveryElementStartsAsElementZeroAndTheFillIsReportedFirst) {
  // Source P (1) \ C (2) with v = [5 | 6]; destination Q (3); the copy into
  // Q[1] makes C under Q with 6 instances and v in all of them from
  // element 0 of the source instance, then writes C[0] and C[1] of Q[1].
  TGenericRegistryKeyPtr src = TSettingKeyScheme::CreateRoot(u"s");
  TGenericRegistryKeyPtr dst = TSettingKeyScheme::CreateRoot(u"d");
  ASSERT_TRUE(src->AddKey(u"P", 1));
  ASSERT_TRUE(src->GetKey(u"P")->AddKey(u"C", 2));
  TGenericRegistryKeyImp* c = src->GetKey(u"P")->GetKey(u"C");
  u64 v = c->AddValue(u"v", Byte(5), 1);
  const unsigned char six = 6;
  ASSERT_TRUE(c->SetValue(v, 0, 1, &six));
  ASSERT_TRUE(dst->AddKey(u"Q", 3));
  TGenericRegistryKeyImp* q = dst->GetKey(u"Q");
  Log log;
  RecordingTarget target(&log, "");
  target.Reg(q, grcAll);

  TGenericRegistryKey top(dst, 0);
  TGenericRegistryKey(top, u"Q", 1, false)
      .DeepCopy(TGenericRegistryKey(TGenericRegistryKey(src, 0), u"P", 0, false));
  TGenericRegistryKeyImp* copy = q->GetKey(u"C");
  ASSERT_NE(nullptr, copy);
  u64 w = copy->HasValue(u"v");
  std::string elements;
  for (int k = 0; k < 6; ++k) elements += std::to_string(*copy->GetValue(w, 0, k));
  EXPECT_EQ("555655", elements);
  EXPECT_EQ((Log{"addKey C Q", "setValue v[0] C#0", "setValue v[0] C#1", "setValue v[0] C#2",
                 "setValue v[0] C#3", "setValue v[0] C#4", "setValue v[0] C#5",
                 "addValue v dim=1 key=C type=3 size=1", "setValue v[0] C#3"}),
            log);
}

TEST_F(DeepCopy, BetweenInstancesOfOneKey) {
  TGenericRegistryKey top(src, 0);
  TGenericRegistryKey from(TGenericRegistryKey(top, u"Multi", 1, false), u"Inner", 2, false);
  TGenericRegistryKey into(TGenericRegistryKey(top, u"Multi", 0, false), u"Inner", 1, false);
  into.DeepCopy(from);
  TGenericRegistryKeyImp* inner = src->GetKey(u"Multi")->GetKey(u"Inner");
  u64 d = inner->HasValue(u"deep");
  EXPECT_EQ(8, *inner->GetValue(d, 1, 1));
  EXPECT_EQ(6, *inner->GetValue(d, 0, 0));  // instance 0 keeps its own
}

TEST_F(DeepCopy, NothingHappensWithoutSourceOrDestinationOrBelowTheSource) {
  TGenericRegistryKey top(src, 0);
  const std::vector<std::string> before = Describe(top);
  Log log;
  RecordingTarget target(&log, "");
  target.Reg(src, grcAll);
  src->ClearDirty(true);

  TGenericRegistryKey below(TGenericRegistryKey(top, u"Multi", 0, false), u"Inner", 0, false);
  below.DeepCopy(top);  // would walk the keys it makes without end
  top.DeepCopy(TGenericRegistryKey());
  TGenericRegistryKey().DeepCopy(top);
  TGenericRegistryKeyPtr empty = TSettingKeyScheme::CreateRoot(u"empty");
  top.DeepCopy(TGenericRegistryKey(empty, 0));
  EXPECT_EQ(before, Describe(top));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(0u, src->IsDirty());
}

// A copy of a key into its parent where the parent's child of that name is
// the source itself and has another dimension: the source is deleted from
// under the copy, which must go on without touching freed memory.
TEST(DeepCopyHazards, SourceReplacedWhileItIsCopied) {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"r");
  ASSERT_TRUE(root->AddKey(u"A", 1));
  TGenericRegistryKeyImp* a = root->GetKey(u"A");
  ASSERT_TRUE(a->AddKey(u"A", 2));  // A\A: dimension 2, under the source
  ASSERT_TRUE(a->AddKey(u"B", 1));
  a->AddValue(u"v", Byte(4), 1);
  TGenericRegistryKey(root, 0).DeepCopy(TGenericRegistryKey(a, 0));
  EXPECT_EQ(2, root->GetChildKeyDim(u"A"));
  EXPECT_NE(nullptr, root->GetKey(u"B"));
}

// Targets of the destination run while the copy writes; they may change
// the source.
TEST(DeepCopyHazards, CallbackDeletingSourceValues) {
  TGenericRegistryKeyPtr src = TSettingKeyScheme::CreateRoot(u"s");
  TGenericRegistryKeyPtr dst = TSettingKeyScheme::CreateRoot(u"d");
  for (const char16_t* name : {u"a", u"b", u"c"}) src->AddValue(name, Byte(1), 2);
  Log log;
  RecordingTarget target(&log, "");
  target.action = [&](const std::string& line) {
    if (line.rfind("setValue a[0]", 0) != 0) return;
    u64 h = src->HasValue(u"a");
    src->DeleteValue(h);
    h = src->HasValue(u"b");
    src->DeleteValue(h);
  };
  target.Reg(dst, grcSetValue);
  TGenericRegistryKey(dst, 0).DeepCopy(TGenericRegistryKey(src, 0));
  // The fill of a goes on after the source is gone; b is not copied.
  EXPECT_EQ((Log{"setValue a[0] d#0", "setValue a[1] d#0", "setValue c[0] d#0",
                 "setValue c[1] d#0"}),
            log);
  EXPECT_NE(0u, dst->HasValue(u"a"));
  EXPECT_EQ(0u, dst->HasValue(u"b"));
  EXPECT_NE(0u, dst->HasValue(u"c"));
}

TEST(DeepCopyHazards, NoBytesOverBytesLeavesAnEmptyElement) {
  TGenericRegistryKeyPtr src = TSettingKeyScheme::CreateRoot(u"s");
  TGenericRegistryKeyPtr dst = TSettingKeyScheme::CreateRoot(u"d");
  TSimpleBinValue none;
  none.SetValue({5, 0, 1}, nullptr, false);
  src->AddValue(u"t", none, 2);
  u64 d = dst->AddValue(u"t", Value(u"old"), 2);
  TGenericRegistryKey(dst, 0).DeepCopy(TGenericRegistryKey(src, 0));
  EXPECT_EQ(d, dst->HasValue(u"t"));  // same shape: kept
  ASSERT_NE(nullptr, dst->GetValue(d, 0, 0));
  EXPECT_EQ(u"", ReadText(dst->GetValue(d, 0, 0)));
}

}  // namespace
