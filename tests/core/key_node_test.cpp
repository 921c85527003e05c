// The key node contract: counted pointers, dirty flags, dimensions and the
// base answers, on a minimal node class.

#include <gtest/gtest.h>

#include <climits>

#include "core/test_node.h"
#include "registry/core/notify_target.h"
#include "registry/foundation/bin_value.h"

namespace {

// Builds small trees of TestNode and DimNode and compares what the base class reports with
// hand-computed results. Add stores every child in its parent through a counted pointer, so one
// pointer to the root keeps a whole tree alive and the raw node pointers only borrow from it.
// Dirty bits travel up from a changed node through GetParent, while clearing travels down through
// the key iterator. Total dimensions are likewise products along the path from just under the root
// to the node.
TEST(KeyPtr, CountsReferencesAndDestroysOnce) {
  int destroyed = 0;
  {
    TestNode* node = new TestNode(u"n", nullptr, &destroyed);
    // A new node starts at zero, so it belongs to nobody until the first counted pointer takes it.
    EXPECT_EQ(0u, node->GetRefsCount());
    TGenericRegistryKeyPtr first(node);
    EXPECT_EQ(1, first.GetRefsCount());
    {
      TGenericRegistryKeyPtr second(first);
      EXPECT_EQ(2, second.GetRefsCount());
      TGenericRegistryKeyPtr third;
      third = second;
      EXPECT_EQ(3, first.GetRefsCount());
      // Taking and releasing the same node must cancel out, so the count stays at 3 rather than
      // rising to 4.
      third = first;  // the same node through another pointer
      EXPECT_EQ(3, first.GetRefsCount());
      const TGenericRegistryKeyPtr& itself = third;
      third = itself;  // itself
      EXPECT_EQ(3, first.GetRefsCount());
    }
    // Leaving the inner block destroys second and third, which takes the count from 3 to 1 without
    // reaching the destructor.
    EXPECT_EQ(1, first.GetRefsCount());
    EXPECT_EQ(0, destroyed);
  }
  EXPECT_EQ(1, destroyed);
}

TEST(KeyPtr, AssignmentTakesTheNewNodeBeforeReleasingTheOld) {
  int destroyed = 0;
  TGenericRegistryKeyPtr a(new TestNode(u"a", nullptr, &destroyed));
  TGenericRegistryKeyPtr b(new TestNode(u"b", nullptr, &destroyed));
  // The node first held by a loses its only reference and dies, while the node of b now has two.
  a = b;
  EXPECT_EQ(1, destroyed);
  EXPECT_EQ(2, b.GetRefsCount());
  // Assigning an empty pointer is the way to let go: a becomes null and the count of b's node
  // falls from 2 to 1.
  a = TGenericRegistryKeyPtr();
  EXPECT_EQ(nullptr, static_cast<TGenericRegistryKeyImp*>(a));
  EXPECT_EQ(1, b.GetRefsCount());
}

// root - a - b - c, each holding the next.
class DirtyTest : public ::testing::Test {
 protected:
  DirtyTest() : holder(new TestNode(u"root")) {
    root = static_cast<TestNode*>(static_cast<TGenericRegistryKeyImp*>(holder));
    a = root->Add(u"a");
    b = a->Add(u"b");
    c = b->Add(u"c");
    sibling = root->Add(u"sibling");
  }
  // The only owner of the tree. It is declared before the raw pointers, which dangle once it is
  // gone.
  TGenericRegistryKeyPtr holder;
  TestNode *root, *a, *b, *c, *sibling;
};

TEST_F(DirtyTest, SetDirtyMarksTheAncestors) {
  c->SetDirty(grcAddValue);
  for (TestNode* n : {root, a, b, c}) EXPECT_EQ(unsigned{grcAddValue}, n->IsDirty());
  EXPECT_EQ(0u, sibling->IsDirty());
  // One of the two bits is new to c, so the walk up is made again and the ancestors end with both.
  c->SetDirty(grcAddValue | grcSetValue);
  EXPECT_EQ(unsigned{grcAddValue | grcSetValue}, root->IsDirty());
  // Zero adds nothing and clears nothing; only ClearDirty resets the bits.
  c->SetDirty(0);
  EXPECT_EQ(unsigned{grcAddValue | grcSetValue}, c->IsDirty());
}

// The walk relies on a marked node having marked ancestors. Clearing one node without its subtree
// breaks that, and later changes below may then no longer reach it.
TEST_F(DirtyTest, PropagationStopsAtTheFirstMarkedNode) {
  c->SetDirty(grcSetValue);
  root->ClearDirty(false);
  // c still carries the bit: nothing goes up.
  c->SetDirty(grcSetValue);
  EXPECT_EQ(0u, root->IsDirty());
  // Cleared below a marked node: the walk stops at that node (a).
  b->ClearDirty(false);
  c->ClearDirty(false);
  c->SetDirty(grcSetValue);
  EXPECT_NE(0u, b->IsDirty());
  EXPECT_EQ(0u, root->IsDirty());
}

TEST_F(DirtyTest, ClearDirty) {
  c->SetDirty(grcAddKey);
  sibling->SetDirty(grcDeleteKey);
  root->ClearDirty(false);
  EXPECT_EQ(0u, root->IsDirty());
  EXPECT_NE(0u, a->IsDirty());
  EXPECT_NE(0u, c->IsDirty());
  EXPECT_NE(0u, sibling->IsDirty());
  // With true the clearing goes down through a, b and c, but never up or sideways.
  a->ClearDirty(true);
  EXPECT_EQ(0u, a->IsDirty());
  EXPECT_EQ(0u, c->IsDirty());
  EXPECT_NE(0u, sibling->IsDirty());  // not below a
  c->SetDirty(grcAddKey);
  root->ClearDirty(true);
  for (TestNode* n : {root, a, b, c, sibling}) EXPECT_EQ(0u, n->IsDirty());
}

// CreateKeyIterator may return null, and a recursive clear must then still reset the node itself.
TEST_F(DirtyTest, ClearDirtyWithoutIteratorClearsOnlyTheNode) {
  c->SetDirty(grcAddKey);
  a->SetNoIterator();
  a->ClearDirty(true);
  EXPECT_EQ(0u, a->IsDirty());
  EXPECT_NE(0u, b->IsDirty());
}

TEST_F(DirtyTest, SetKeyNameRenamesAndMarksOnce) {
  // The rename is asked of the parent a, but the mark lands on the child b and rises from there.
  a->Rename(b, u"b2");
  EXPECT_EQ(u"b2", std::u16string(b->GetName()));
  EXPECT_EQ(unsigned{grcDeleteKey}, b->IsDirty());
  EXPECT_EQ(unsigned{grcDeleteKey}, root->IsDirty());
  EXPECT_EQ(0u, c->IsDirty());
  // Marked already: a second rename renames and stops there.
  root->ClearDirty(false);
  // Root and a are clean now while b keeps its bit, so the second rename finds b marked and a
  // stays at 0.
  a->ClearDirty(false);
  a->Rename(b, u"b3");
  EXPECT_EQ(u"b3", std::u16string(b->GetName()));
  EXPECT_EQ(0u, a->IsDirty());
  EXPECT_TRUE(a->HasKey(u"b3"));
  EXPECT_FALSE(a->HasKey(u"b2"));
}

TEST(KeyNode, HasKeyTakesNamesAsTheyAre) {
  TGenericRegistryKeyPtr holder(new TestNode(u"root"));
  TestNode* root = static_cast<TestNode*>(static_cast<TGenericRegistryKeyImp*>(holder));
  root->Add(u"a")->Add(u"b");
  root->Add(u"x\\y");
  EXPECT_TRUE(root->HasKey(u"a"));
  EXPECT_FALSE(root->HasKey(u"a\\b"));  // not a path
  EXPECT_TRUE(root->HasKey(u"x\\y"));
}

TEST(KeyNode, TotalDimensionIsTheProductBelowTheRoot) {
  // The root's 5 is left out, so the ordinary case gives 3 and then 3 * 4 = 12. Once a level
  // yields the overflow mark, the levels below it yield the mark too. 46340 * 46340 is 2147395600,
  // which still fits an int; 65536 * 65536 does not.
  const struct {
    const char* what;
    int rootDim;
    int childDim;
    int grandchildDim;
    int child;
    int grandchild;
  } cases[] = {
      {"ordinary", 5, 3, 4, 3, 12},
      {"overflow gives the mark", 1, 65536, 65536, 65536, kDimensionOverflow},
      {"the largest count, then overflow", 1, INT_MAX, 2, INT_MAX, kDimensionOverflow},
      {"negative is no dimension", 1, -3, 4, kDimensionOverflow, kDimensionOverflow},
      {"zero instances", 1, 0, INT_MAX, 0, 0},
      {"largest exact product", 1, 46340, 46340, 46340, 46340 * 46340},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TGenericRegistryKeyPtr holder(new DimNode(u"root", nullptr, c.rootDim));
    TestNode* root = static_cast<TestNode*>(static_cast<TGenericRegistryKeyImp*>(holder));
    DimNode* child = root->Add<DimNode>(u"child", c.childDim);
    DimNode* grandchild = child->Add<DimNode>(u"grandchild", c.grandchildDim);
    EXPECT_EQ(1, root->GetTotalKeyDim());
    EXPECT_EQ(c.child, child->GetTotalKeyDim());
    EXPECT_EQ(c.grandchild, grandchild->GetTotalKeyDim());
  }
}

TEST(KeyNode, MultiplyDimensionsNeverOverflows) {
  // 65536 * 32768 is 2147483648, one more than INT_MAX. Negative factors give the mark even where
  // the product would fit, as in -1 * 1.
  const struct {
    int a, b, product;
  } cases[] = {
      {3, 4, 12},
      {0, INT_MAX, 0},
      {INT_MAX, 1, INT_MAX},
      {65536, 32768, kDimensionOverflow},
      {INT_MAX, INT_MAX, kDimensionOverflow},
      {-1, 1, kDimensionOverflow},
      {INT_MIN, -1, kDimensionOverflow},
      {1, -5, kDimensionOverflow},
  };
  for (const auto& c : cases) EXPECT_EQ(c.product, MultiplyDimensions(c.a, c.b)) << c.a << "*" << c.b;
}

TEST(KeyNode, BaseClassIsReadOnlyOneDimensionalAndSilent) {
  TGenericRegistryKeyPtr holder(new TestNode(u"root"));
  TestNode* node = static_cast<TestNode*>(static_cast<TGenericRegistryKeyImp*>(holder));
  node->Add(u"child");
  TBinValue<unsigned char> byte(1);
  u64 handle = 1;
  EXPECT_FALSE(node->IsWritable());
  EXPECT_FALSE(node->DoesNotify());
  EXPECT_FALSE(node->IsMultiDimensional());
  EXPECT_EQ(1, node->GetKeyDim());
  EXPECT_EQ(1, node->GetChildKeyDim(u"child"));
  // A missing child answers 1 just like a present one, so this call cannot tell whether a key
  // exists.
  EXPECT_EQ(1, node->GetChildKeyDim(u"missing"));
  EXPECT_FALSE(node->AddKey(u"new", 1));
  EXPECT_FALSE(node->DeleteKey(u"child"));
  EXPECT_FALSE(node->RenameKey(u"child", u"other"));
  EXPECT_FALSE(node->Flush());
  EXPECT_FALSE(node->SetValue(handle, 0, 0, byte.GetData()));
  EXPECT_EQ(0u, node->AddValue(u"v", byte, 1));
  EXPECT_FALSE(node->DeleteValue(handle));
  EXPECT_FALSE(node->RenameValue(handle, u"w"));
  TGenRegKeyNotifyTarget target;
  EXPECT_FALSE(node->RegisterNotify(target, grcAll));
  EXPECT_FALSE(node->UnRegisterNotify(target, grcAll));
  // The refused AddKey and DeleteKey left the one child in place.
  EXPECT_EQ(1, node->GetKeysCount());
  EXPECT_EQ(0u, node->IsDirty());  // failed changes mark nothing
}

}  // namespace
