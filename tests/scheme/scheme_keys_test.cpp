// The scheme node's keys: roots, dimensions, filing, deletion, renaming,
// Flush, and children that outlive their parent.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "scheme_test_util.h"

namespace {

using scheme_test::NameOf;
using scheme_test::RecordingTarget;

typedef TSettingKeySchemeAccess Access;

std::vector<std::string> ChildNames(TGenericRegistryKeyImp* node) {
  std::vector<std::string> names;
  for (TGenRegKeyIterator it(node); it;) names.push_back(NameOf(it++));
  return names;
}

TEST(SchemeRoot, ProcessRootIsOneNodeNamedRoot) {
  TGenericRegistryKeyPtr a = TSettingKeyScheme::Root();
  TGenericRegistryKeyPtr b = TSettingKeyScheme::Root();
  ASSERT_TRUE(a);
  EXPECT_EQ(static_cast<TGenericRegistryKeyImp*>(a), static_cast<TGenericRegistryKeyImp*>(b));
  EXPECT_EQ(u"root", a->GetName());
  EXPECT_EQ(1, a->GetKeyDim());
  EXPECT_EQ(1, Access::ParentDim(a));
  EXPECT_EQ(nullptr, a->GetParent());
  EXPECT_EQ(0, a->GetKeysCount());
  EXPECT_TRUE(a->IsWritable());
  EXPECT_TRUE(a->DoesNotify());
  EXPECT_TRUE(a->IsMultiDimensional());
  // The static pointer plus ours.
  EXPECT_EQ(3, a.GetRefsCount());
}

TEST(SchemeRoot, CreateRootMakesIndependentTrees) {
  TGenericRegistryKeyPtr mine = TSettingKeyScheme::CreateRoot(u"settings");
  EXPECT_EQ(u"settings", mine->GetName());
  EXPECT_EQ(1, mine.GetRefsCount());
  EXPECT_NE(static_cast<TGenericRegistryKeyImp*>(mine),
            static_cast<TGenericRegistryKeyImp*>(TSettingKeyScheme::Root()));
  EXPECT_EQ(1, mine->GetTotalKeyDim());
  EXPECT_EQ(1, Access::Scheme(mine)->GetInstanceCount());
}

class SchemeKeys : public ::testing::Test {
 protected:
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"r");
};

TEST_F(SchemeKeys, DimensionsMultiplyDownTheTree) {
  ASSERT_TRUE(root->AddKey(u"A", 3));
  TGenericRegistryKeyImp* a = root->GetKey(u"A");
  ASSERT_TRUE(a);
  EXPECT_EQ(3, a->GetKeyDim());
  EXPECT_EQ(1, Access::ParentDim(a));
  EXPECT_EQ(static_cast<TGenericRegistryKeyImp*>(root), a->GetParent());
  ASSERT_TRUE(a->AddKey(u"B", 4));
  TGenericRegistryKeyImp* b = a->GetKey(u"B");
  EXPECT_EQ(4, b->GetKeyDim());
  EXPECT_EQ(3, Access::ParentDim(b));
  EXPECT_EQ(12, b->GetTotalKeyDim());
  EXPECT_EQ(12, Access::Scheme(b)->GetInstanceCount());
  EXPECT_EQ(3, root->GetChildKeyDim(u"A"));
  EXPECT_EQ(0, root->GetChildKeyDim(u"missing"));  // the base would answer 1
}

TEST_F(SchemeKeys, RefusedAdditionsChangeNothing) {
  ASSERT_TRUE(root->AddKey(u"Big", 65536));
  TGenericRegistryKeyImp* big = root->GetKey(u"Big");
  ASSERT_TRUE(root->AddKey(u"A", 2));
  root->ClearDirty(true);
  std::vector<std::string> log;
  RecordingTarget target(&log, "");
  target.Reg(root, grcAll | grcSubtree);

  struct Case {
    TGenericRegistryKeyImp* parent;
    const char16_t* name;
    int dim;
  } cases[] = {
      {root, u"", 1},                 // empty name
      {root, u"A", 5},                // taken: the existing child keeps dimension 2
      {root, u"N", -1},               // negative dimension
      {root, u"N", INT_MIN},
      {big, u"N", 32768},             // 65536 * 32768 = 2^31 does not fit
      {big, u"N", INT_MAX / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(scheme_test::Narrow(c.name) + " dim " + std::to_string(c.dim));
    const int before = c.parent->GetKeysCount();
    EXPECT_FALSE(c.parent->AddKey(c.name, c.dim));
    EXPECT_EQ(before, c.parent->GetKeysCount());
  }
  EXPECT_EQ(2, root->GetChildKeyDim(u"A"));
  EXPECT_EQ(0u, root->IsDirty());
  EXPECT_EQ(0u, big->IsDirty());
  EXPECT_TRUE(log.empty());
  // The largest product that fits is accepted.
  EXPECT_TRUE(big->AddKey(u"Fits", 32767));
  EXPECT_EQ(65536 * 32767, Access::Scheme(big->GetKey(u"Fits"))->GetInstanceCount());
}

TEST_F(SchemeKeys, TheLargestDimensionIsAKey) {
  // 0x7FFFFFFF instances fit in 32 bits; one more level of 2 does not.
  ASSERT_TRUE(root->AddKey(u"Big", INT_MAX));
  TGenericRegistryKeyImp* big = root->GetKey(u"Big");
  EXPECT_EQ(INT_MAX, big->GetTotalKeyDim());
  EXPECT_EQ(INT_MAX, Access::Scheme(big)->GetInstanceCount());
  ASSERT_TRUE(big->AddKey(u"One", 1));
  EXPECT_EQ(INT_MAX, Access::Scheme(big->GetKey(u"One"))->GetInstanceCount());
  EXPECT_FALSE(big->AddKey(u"Two", 2));
  EXPECT_FALSE(big->GetKey(u"One")->AddKey(u"Two", 2));
  EXPECT_EQ(1, big->GetKeysCount());
}

TEST_F(SchemeKeys, DimensionZeroIsAKeyWithoutInstances) {
  ASSERT_TRUE(root->AddKey(u"Z", 0));
  TGenericRegistryKeyImp* z = root->GetKey(u"Z");
  EXPECT_EQ(0, z->GetKeyDim());
  EXPECT_EQ(0, z->GetTotalKeyDim());
  ASSERT_TRUE(z->AddKey(u"Below", 5));
  EXPECT_EQ(0, Access::Scheme(z->GetKey(u"Below"))->GetInstanceCount());
  // Its values hold no elements.
  const u64 h = z->AddValue(u"v", scheme_test::Byte(7), 3);
  ASSERT_NE(0u, h);
  u64 handle = h;
  EXPECT_EQ(3, z->GetValueDim(handle));
  EXPECT_EQ(nullptr, z->GetValue(handle, 0, 0));
  const unsigned char one = 1;
  EXPECT_FALSE(z->SetValue(handle, 0, 0, &one));
}

TEST_F(SchemeKeys, ChildrenAreKeptInOrdinalOrder) {
  for (const char16_t* name : {u"b", u"a", u"c", u"B", u"\u00e9", u"a2"})
    ASSERT_TRUE(root->AddKey(name, 1));
  // Ordinal: upper case before lower case; no folding, so "B" and "b" are
  // two keys.
  EXPECT_EQ((std::vector<std::string>{"B", "a", "a2", "b", "c", "?"}), ChildNames(root));
  EXPECT_EQ(6, root->GetKeysCount());
  EXPECT_EQ(nullptr, root->GetKey(u"A"));
  // GetKey takes a plain name, never a path.
  ASSERT_TRUE(root->GetKey(u"a")->AddKey(u"x", 1));
  EXPECT_EQ(nullptr, root->GetKey(u"a\\x"));
}

TEST_F(SchemeKeys, AddingMarksTheChildAndItsAncestors) {
  ASSERT_TRUE(root->AddKey(u"A", 1));
  TGenericRegistryKeyImp* a = root->GetKey(u"A");
  root->ClearDirty(true);
  ASSERT_TRUE(a->AddKey(u"B", 1));
  EXPECT_EQ(unsigned(grcAddKey), a->GetKey(u"B")->IsDirty());
  EXPECT_EQ(unsigned(grcAddKey), a->IsDirty());
  EXPECT_EQ(unsigned(grcAddKey), root->IsDirty());
  root->ClearDirty(true);
  ASSERT_TRUE(a->DeleteKey(u"B"));
  EXPECT_EQ(unsigned(grcDeleteKey), a->IsDirty());
  EXPECT_EQ(unsigned(grcDeleteKey), root->IsDirty());
}

TEST_F(SchemeKeys, DeleteEmptiesTheChildFirst) {
  ASSERT_TRUE(root->AddKey(u"C", 2));
  TGenericRegistryKeyImp* c = root->GetKey(u"C");
  ASSERT_TRUE(c->AddKey(u"G", 1));
  c->AddValue(u"v", scheme_test::Byte(1), 1);
  c->GetKey(u"G")->AddValue(u"w", scheme_test::Byte(2), 1);
  std::vector<std::string> log;
  RecordingTarget onChild(&log, "child");
  RecordingTarget onRoot(&log, "root");
  onChild.Reg(c, grcAll | grcSubtree);
  onRoot.Reg(root, grcDeleteKey);

  TGenericRegistryKeyPtr held(c);
  EXPECT_TRUE(root->DeleteKey(u"C"));
  EXPECT_EQ((std::vector<std::string>{
                "child delValue v dim=1 key=C type=3 size=1",
                "child delValue w dim=1 key=G type=3 size=1",
                "child delKey G C",
                "root delKey C r",
            }),
            log);
  EXPECT_EQ(nullptr, root->GetKey(u"C"));
  EXPECT_FALSE(root->DeleteKey(u"C"));
  // The held child lives on, empty, as a root of its own: its uncounted
  // link to the former parent is gone.
  EXPECT_EQ(0, held->GetKeysCount());
  EXPECT_EQ(0, held->GetValuesCount());
  EXPECT_EQ(nullptr, held->GetParent());
  EXPECT_EQ(2, held->GetKeyDim());
}

TEST_F(SchemeKeys, RenameRefilesTheChildWithItsContent) {
  ASSERT_TRUE(root->AddKey(u"a", 3));
  ASSERT_TRUE(root->AddKey(u"b", 1));
  TGenericRegistryKeyImp* a = root->GetKey(u"a");
  ASSERT_TRUE(a->AddKey(u"g", 1));
  const u64 h = a->AddValue(u"v", scheme_test::Byte(9), 1);

  struct Refusal {
    const char16_t* from;
    const char16_t* to;
  } refusals[] = {{u"a", u"b"}, {u"a", u""}, {u"x", u"y"}, {u"a", u"a"}};
  root->ClearDirty(true);
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(scheme_test::Narrow(r.from) + " -> " + scheme_test::Narrow(r.to));
    EXPECT_FALSE(root->RenameKey(r.from, r.to));
  }
  EXPECT_EQ(0u, root->IsDirty());
  EXPECT_EQ(a, root->GetKey(u"a"));

  std::vector<std::string> log;
  RecordingTarget target(&log, "");
  target.Reg(root, grcDeleteKey | grcAddKey);
  EXPECT_TRUE(root->RenameKey(u"a", u"c"));
  EXPECT_EQ((std::vector<std::string>{"delKey a r", "addKey c r"}), log);
  EXPECT_EQ(nullptr, root->GetKey(u"a"));
  EXPECT_EQ(a, root->GetKey(u"c"));
  EXPECT_EQ(u"c", a->GetName());
  EXPECT_EQ(3, a->GetKeyDim());
  EXPECT_NE(nullptr, a->GetKey(u"g"));
  EXPECT_EQ(h, a->HasValue(u"v"));
  EXPECT_EQ(static_cast<TGenericRegistryKeyImp*>(root), a->GetParent());
  EXPECT_EQ(unsigned(grcDeleteKey | grcAddKey), a->IsDirty());
  EXPECT_EQ((std::vector<std::string>{"b", "c"}), ChildNames(root));
}

TEST_F(SchemeKeys, FlushEmptiesValuesBeforeKeys) {
  ASSERT_TRUE(root->AddKey(u"k2", 1));
  ASSERT_TRUE(root->AddKey(u"k1", 1));
  root->AddValue(u"z", scheme_test::Byte(1), 1);
  root->AddValue(u"a", scheme_test::Byte(1), 1);
  std::vector<std::string> log;
  RecordingTarget target(&log, "");
  target.Reg(root, grcDeleteKey | grcDeleteValue);
  EXPECT_TRUE(root->Flush());
  EXPECT_EQ((std::vector<std::string>{
                "delValue a dim=1 key=r type=3 size=1",
                "delValue z dim=1 key=r type=3 size=1",
                "delKey k1 r",
                "delKey k2 r",
            }),
            log);
  EXPECT_EQ(0, root->GetKeysCount());
  EXPECT_EQ(0, root->GetValuesCount());
  log.clear();
  EXPECT_TRUE(root->Flush());
  EXPECT_TRUE(log.empty());
}

// A node kind of the tests, to make nodes the way a reader does.
class MadeNode : public TSettingKeyScheme {
 public:
  MadeNode(const CVelStringT& name, int dim, int parentDim, TGenericRegistryKeyImp* parent)
      : TSettingKeyScheme(name, dim, parentDim, parent) {}
};

TEST_F(SchemeKeys, ProtectedAddKeyFilesACallersNode) {
  ASSERT_TRUE(root->AddKey(u"P", 2));
  TGenericRegistryKeyImp* p = root->GetKey(u"P");
  std::vector<std::string> log;
  RecordingTarget target(&log, "");
  target.Reg(p, grcAddKey);

  TGenericRegistryKeyPtr made(new MadeNode(u"made", 3, 2, p));
  EXPECT_TRUE(Access::FileNode(p, made, false));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(static_cast<TGenericRegistryKeyImp*>(made), p->GetKey(u"made"));
  EXPECT_EQ(6, made->GetTotalKeyDim());
  // Paths resolve through a node of another class as through any node.
  ASSERT_TRUE(made->AddKey(u"inner", 1));
  EXPECT_EQ(made->GetKey(u"inner"),
            TGenericRegistryKey(root, 0).GetKeyOwner(u"P\\made\\inner\\x", false));

  TGenericRegistryKeyPtr twin(new MadeNode(u"made", 1, 2, p));
  EXPECT_FALSE(Access::FileNode(p, twin, true));  // the name is taken
  EXPECT_EQ(1, twin.GetRefsCount());              // and the node stays the caller's
  EXPECT_FALSE(Access::FileNode(p, nullptr, true));
  TGenericRegistryKeyPtr negative(new MadeNode(u"neg", -1, 2, p));
  EXPECT_FALSE(Access::FileNode(p, negative, true));

  // A node nobody counts yet is filed, and kept by the map alone.
  MadeNode* fresh = new MadeNode(u"fresh", 1, 2, p);
  EXPECT_TRUE(Access::FileNode(p, fresh, true));
  EXPECT_EQ(1u, fresh->GetRefsCount());
  EXPECT_EQ((std::vector<std::string>{"addKey fresh P"}), log);
}

TEST_F(SchemeKeys, LeafKeysHoldNoChildMap) {
  ASSERT_TRUE(root->AddKey(u"leaf", 1));
  TGenericRegistryKeyImp* leaf = root->GetKey(u"leaf");
  EXPECT_FALSE(Access::HasKeyMap(leaf));
  // Walking and clearing a leaf makes none either.
  EXPECT_TRUE(ChildNames(leaf).empty());
  root->ClearDirty(true);
  EXPECT_FALSE(Access::HasKeyMap(leaf));
  EXPECT_TRUE(Access::HasKeyMap(root));
}

// A child that someone still holds outlives its parent: its link to the
// freed parent must not be followed (the sanitizer build checks this).
TEST(SchemeLifetime, ChildOutlivingItsParentIsARoot) {
  TGenericRegistryKeyPtr child;
  TGenericRegistryKeyPtr grandchild;
  {
    TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"r");
    ASSERT_TRUE(root->AddKey(u"A", 2));
    child = root->GetKey(u"A");
    ASSERT_TRUE(child->AddKey(u"B", 1));
    grandchild = child->GetKey(u"B");
  }
  EXPECT_EQ(nullptr, child->GetParent());
  EXPECT_EQ(static_cast<TGenericRegistryKeyImp*>(child), grandchild->GetParent());
  child->ClearDirty(true);
  EXPECT_TRUE(grandchild->AddKey(u"C", 1));  // marks up to the child, no further
  EXPECT_EQ(unsigned(grcAddKey), child->IsDirty());
  EXPECT_NE(0u, child->AddValue(u"v", scheme_test::Byte(1), 1));
  TGenericRegistryKey handle(grandchild, 1);
  EXPECT_TRUE(handle.GetParent());
  EXPECT_EQ(1, handle.GetTotalKeyDim());  // the child counts as the root now
}

TEST(SchemeLifetime, DeletedChildOutlivingItsFormerParent) {
  TGenericRegistryKeyPtr held;
  {
    TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"r");
    ASSERT_TRUE(root->AddKey(u"P", 1));
    TGenericRegistryKeyImp* p = root->GetKey(u"P");
    ASSERT_TRUE(p->AddKey(u"C", 1));
    held = p->GetKey(u"C");
    ASSERT_TRUE(p->DeleteKey(u"C"));
  }
  // P and the root are gone; marking the held node stays inside it.
  EXPECT_TRUE(held->AddKey(u"X", 1));
  EXPECT_NE(0u, held->AddValue(u"v", scheme_test::Byte(1), 1));
  EXPECT_EQ(unsigned(grcAddKey | grcAddValue | grcSetValue), held->IsDirty());
}

}  // namespace

namespace {

// A chain of `depth` keys "L" below `top`, each holding one value.
void AddChain(TGenericRegistryKeyImp* top, int depth) {
  TGenericRegistryKeyImp* node = top;
  for (int i = 0; i < depth; ++i) {
    ASSERT_TRUE(node->AddKey(u"L", 1));
    node = node->GetKey(u"L");
    ASSERT_NE(0u, node->AddValue(u"v", scheme_test::Byte(1), 1));
  }
}

}  // namespace

// Trees far deeper than the call stack could follow are deleted and
// destroyed all the same. Past some depth the deletion runs on a stack of
// its own, in the order of the nested deletions: each key's value, then
// its child, emptied before it goes.
TEST_F(SchemeKeys, TreesOfAnyDepthAreDeletedAndDestroyed) {
  constexpr int kObserved = 1000;  // deeper than the nested calls go
  AddChain(root, kObserved);
  std::vector<std::string> log;
  scheme_test::RecordingTarget target(&log, "");
  target.Reg(root, grcSubtree | grcDeleteKey | grcDeleteValue);
  ASSERT_TRUE(root->DeleteKey(u"L"));
  ASSERT_EQ(log.size(), 2u * kObserved);
  for (int i = 0; i < kObserved; ++i)
    ASSERT_EQ(log[i], "delValue v dim=1 key=L type=3 size=1") << i;
  for (int i = kObserved; i < 2 * kObserved - 1; ++i) ASSERT_EQ(log[i], "delKey L L") << i;
  EXPECT_EQ(log.back(), "delKey L r");
  EXPECT_EQ(root->GetKeysCount(), 0);

  constexpr int kDeep = 200000;
  AddChain(root, kDeep);
  ASSERT_TRUE(root->DeleteKey(u"L"));
  EXPECT_EQ(root->GetKeysCount(), 0);

  // Destroyed with its root, reporting nothing; a key held elsewhere
  // survives its parent, without a parent.
  TGenericRegistryKeyPtr other = TSettingKeyScheme::CreateRoot(u"other");
  AddChain(other, kDeep);
  TGenericRegistryKeyPtr deep = other->GetKey(u"L")->GetKey(u"L");
  other = TGenericRegistryKeyPtr();
  EXPECT_EQ(deep->GetParent(), nullptr);
  EXPECT_TRUE(deep->HasKey(u"L"));
}
