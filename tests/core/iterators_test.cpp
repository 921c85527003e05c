// Iterators: the map adapter with its policies, and the wrappers with their
// shared cursor, on a scheme tree.

#include "registry/core/registry_iterators.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "core/test_node.h"
#include "registry/scheme/setting_key_scheme.h"
#include "rovodaro/fault_injection.h"

namespace {

// --- generic_STL_iterator on a plain map ---------------------------------------

struct SecondOf {
  // Turns a map entry into the element that the iterator hands out, here the mapped value.
  int operator()(const std::pair<const int, int>& entry) const { return entry.second; }
};
// A skip policy answers true for the elements to pass over, so the even ones remain.
struct SkipOdd {
  bool operator()(int v) const { return v % 2 != 0; }
};
typedef std::map<int, int> IntMap;
typedef zu_std::generic_STL_iterator<int, const IntMap&, IntMap::const_iterator, SecondOf,
                                     zu_std::no_skip<int>>
    PlainIterator;
typedef zu_std::generic_STL_iterator<int, const IntMap&, IntMap::const_iterator, SecondOf, SkipOdd>
    EvenIterator;

// With no element to stand on, reading and both increments give a value-initialized int, 0, and
// the iterator stays false.
TEST(MapIterator, EmptyContainerYieldsTheNullElement) {
  const IntMap empty;
  PlainIterator it(empty);
  EXPECT_FALSE(it);
  EXPECT_EQ(0, it.Current());
  EXPECT_EQ(0, it++);
  EXPECT_EQ(0, ++it);
  EXPECT_FALSE(it);
}

TEST(MapIterator, WalksInOrderAndEndsCleanly) {
  const IntMap map = {{3, 30}, {1, 10}, {2, 20}};
  PlainIterator it(map);
  EXPECT_EQ(10, it.Current());
  // Post-increment returns 10 and moves on to 20, so the pre-increment on the next line lands on
  // 30.
  EXPECT_EQ(10, it++);
  EXPECT_EQ(30, ++it);  // advance, then the element
  EXPECT_EQ(30, it++);  // the last element, then the end
  EXPECT_FALSE(it);
  EXPECT_EQ(0, it++);
  it.Reset();
  EXPECT_EQ(10, it.Current());
  EXPECT_EQ(20, ++it);
  EXPECT_EQ(30, ++it);
  EXPECT_EQ(0, ++it);  // a pre-increment on the last element
  EXPECT_FALSE(it);
}

// Skipping must happen at construction and Reset() as well as on each step: 1 is passed before the
// first read, and 5 after 4 is taken, so the loop ends without yielding it.
TEST(MapIterator, SkipPolicyPassesOverElements) {
  const IntMap map = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
  EvenIterator it(map);
  std::vector<int> seen;
  while (it) seen.push_back(it++);
  EXPECT_EQ((std::vector<int>{2, 4}), seen);
  it.Reset();
  EXPECT_EQ(2, it.Current());
}

TEST(MapIterator, CloneStandsWhereTheOriginalStands) {
  const IntMap map = {{1, 10}, {2, 20}, {3, 30}};
  PlainIterator it(map);
  ++it;
  zu_std::generic_iterator<int>* clone = it.Clone();
  ASSERT_NE(nullptr, clone);
  EXPECT_EQ(20, clone->Current());
  EXPECT_EQ(30, ++*clone);
  EXPECT_EQ(20, it.Current());  // the original did not move
  // Clone() hands ownership to the caller, who deletes it through the base type.
  delete clone;
}

// --- Wrappers -------------------------------------------------------------------

std::u16string NameOf(TGenericRegistryKeyImp* node) {
  // A null node becomes text, so a walk that ends too early shows up as a failed comparison
  // instead of a crash.
  return node ? std::u16string(node->GetName().c_str()) : u"<null>";
}

class WrapperTest : public ::testing::Test {
 protected:
  WrapperTest() : holder(TSettingKeyScheme::CreateRoot(u"root")), root(holder, 0) {
    // Added out of order, so that the sorted walks below cannot come from insertion order.
    for (const char16_t* name : {u"B", u"A", u"C"}) holder->AddKey(name, 1);
    TBinValue<unsigned char> byte(1);
    for (const char16_t* name : {u"z", u"m", u"a"}) holder->AddValue(name, byte, 1);
  }
  // Must stay declared before root, whose initializer reads it.
  TGenericRegistryKeyPtr holder;
  TGenericRegistryKey root;
};

TEST_F(WrapperTest, EnumeratesChildrenAndValuesInNameOrder) {
  std::u16string keys;
  // The loop has no step of its own because it++ returns the current child and advances.
  for (TGenRegKeyIterator it(root); it;) keys += NameOf(it++);
  EXPECT_EQ(u"ABC", keys);
  std::u16string values;
  for (TGenRegValueIterator it(root); it;) {
    u64 handle = it++;
    values += holder->GetValueName(handle).c_str();
  }
  EXPECT_EQ(u"amz", values);
}

TEST_F(WrapperTest, WithoutNodeOrIteratorTheWrapperIsFalse) {
  // The braces matter: with parentheses this line would declare a function.
  TGenRegKeyIterator none{TGenericRegistryKey()};
  EXPECT_FALSE(none);
  EXPECT_EQ(nullptr, none++);
  EXPECT_EQ(nullptr, ++none);
  EXPECT_EQ(nullptr, none.Current());
  TGenRegValueIterator noValues(static_cast<TGenericRegistryKeyImp*>(nullptr));
  EXPECT_FALSE(noValues);
  EXPECT_EQ(0u, noValues++);
  EXPECT_EQ(0u, noValues.Current());
  // A node that yields no value iterator.
  TGenericRegistryKeyPtr plain(new TestNode(u"plain"));
  TGenRegValueIterator fromPlain(plain);
  EXPECT_FALSE(fromPlain);
  EXPECT_EQ(0u, ++fromPlain);
}

TEST_F(WrapperTest, IteratorThatCannotBeWrappedIsDeleted) {
  // The holder is the only block from the platform layer: without it the
  // wrapper is false and the node's iterator does not leak (the sanitizer
  // build checks that).
  rovodaro_test::ScopedFault fault(rovodaro_test::Call::kMalloc, 1, ENOMEM);
  // The fault is armed after the fixture has built its tree, so it strikes the wrapper's
  // allocation and not the setup.
  TGenRegKeyIterator keys(root);
  EXPECT_FALSE(keys);
  EXPECT_EQ(nullptr, keys++);
  // Shows that the failure was really injected, and that the false wrapper did not come from
  // something else.
  EXPECT_EQ(1u, fault.Failures());
}

TEST_F(WrapperTest, LastElementAndEnd) {
  TGenRegKeyIterator it(root);
  // A new wrapper already stands on A, so the first pre-increment gives B.
  EXPECT_EQ(u"B", NameOf(++it));
  EXPECT_EQ(u"C", NameOf(++it));
  EXPECT_EQ(nullptr, ++it);  // pre-increment on the last element
  EXPECT_FALSE(it);
  TGenRegKeyIterator again(root);
  again++;
  again++;
  EXPECT_EQ(u"C", NameOf(again++));  // post-increment on the last element
  EXPECT_FALSE(again);
  EXPECT_EQ(nullptr, again.Current());
}

// A copy or an assignment shares the walk, so a step through one wrapper moves the others. Taking
// A through first leaves second on B, and taking B through third leaves first on C.
TEST_F(WrapperTest, CopiesShareOneCursor) {
  TGenRegKeyIterator first(root);
  TGenRegKeyIterator second(first);
  EXPECT_EQ(u"A", NameOf(first++));
  EXPECT_EQ(u"B", NameOf(second.Current()));
  TGenRegKeyIterator third(root);  // its own walk
  // Gives up the separate walk, still on A, and joins the one that stands on B.
  third = second;
  EXPECT_EQ(u"B", NameOf(third++));
  EXPECT_EQ(u"C", NameOf(first.Current()));
  const auto& itself = third;
  // Self-assignment must not release the cursor that the wrapper is about to keep.
  third = itself;
  third = first;  // shares the holder already
  EXPECT_EQ(u"C", NameOf(third.Current()));
  // Leaving a shared walk leaves the others on their element.
  { TGenRegKeyIterator gone(first); }
  EXPECT_EQ(u"C", NameOf(first.Current()));
}

// Deleting is allowed here because it++ has already left the element: when A is deleted, the
// cursor stands on B. Deleting the element under the cursor is not covered.
TEST_F(WrapperTest, RemovingTheElementJustTakenKeepsTheWalk) {
  std::u16string seen;
  for (TGenRegKeyIterator it(root); it;) {
    TGenericRegistryKeyImp* child = it++;
    seen += NameOf(child);
    holder->DeleteKey(child->GetName());
  }
  EXPECT_EQ(u"ABC", seen);
  EXPECT_EQ(0, holder->GetKeysCount());
  std::u16string values;
  for (TGenRegValueIterator it(root); it;) {
    u64 handle = it++;
    // The name is read before the deletion, since the handle refers to the value about to go.
    values += holder->GetValueName(handle).c_str();
    holder->DeleteValue(handle);
  }
  EXPECT_EQ(u"amz", values);
  EXPECT_EQ(0, holder->GetValuesCount());
}

TEST_F(WrapperTest, AdditionsAfterTheCursorAppear) {
  std::u16string seen;
  for (TGenRegKeyIterator it(root); it;) {
    TGenericRegistryKeyImp* child = it++;
    seen += NameOf(child);
    // True only once, just after A is taken. The cursor is then on B, and D sorts after C, so the
    // new key still lies ahead and the walk reaches it.
    if (seen == u"A") holder->AddKey(u"D", 1);
  }
  EXPECT_EQ(u"ABCD", seen);
}

}  // namespace
