// tests/core/test_node.h
//
// A minimal key node for tests of the node contract: children in a vector
// in insertion order, a dimension of its own, no values. Only the slots
// without a base implementation are filled (and GetKeyDim when a dimension
// is given), so the base answers of every other slot show through.
#pragma once

#include <vector>

#include "registry/core/generic_registry_key_imp.h"
#include "registry/core/registry_iterators.h"

class TestNode : public TGenericRegistryKeyImp {
 public:
  typedef std::vector<TGenericRegistryKeyPtr> Children;

  struct CastPtr {
    TGenericRegistryKeyImp* operator()(const TGenericRegistryKeyPtr& p) const { return p; }
  };
  typedef zu_std::generic_STL_iterator<TGenericRegistryKeyImp*, Children&, Children::iterator,
                                       CastPtr, zu_std::no_skip<TGenericRegistryKeyImp*>>
      Iterator;

  explicit TestNode(const CVelStringT& name, TestNode* parent = nullptr, int* destroyed = nullptr)
      : TGenericRegistryKeyImp(name), m_parent(parent), m_destroyed(destroyed) {}
  ~TestNode() override {
    if (m_destroyed) ++*m_destroyed;
  }

  // Adds a child (held by this node) and returns it.
  template <class Node = TestNode, class... Args>
  Node* Add(const CVelStringT& name, Args... args) {
    Node* child = new Node(name, this, args...);
    m_children.push_back(TGenericRegistryKeyPtr(child));
    return child;
  }
  void SetNoIterator() { m_noIterator = true; }
  void Rename(TGenericRegistryKeyImp* child, const CVelStringT& name) { SetKeyName(child, name); }

  TGenericRegistryKeyImp* GetKey(const CVelStringT& name) const override {
    for (const TGenericRegistryKeyPtr& child : m_children)
      if (child->Name().Compare(name) == 0) return child;
    return nullptr;
  }
  TGenericRegistryKeyImp* GetParent() const override { return m_parent; }
  int GetKeysCount() const override { return static_cast<int>(m_children.size()); }
  zu_std::generic_iterator<TGenericRegistryKeyImp*>* CreateKeyIterator() const override {
    return m_noIterator ? nullptr : new Iterator(m_children);
  }
  u64 HasValue(const CVelStringT&) const override { return 0; }
  int GetValueDim(u64&) const override { return 0; }
  unsigned int GetValueType(u64&) const override { return 0; }
  int GetValueSize(u64&) const override { return 0; }
  const unsigned char* GetValue(u64&, int, int) const override { return nullptr; }
  CVelStringT GetValueName(u64&) const override { return CVelStringT(); }
  int GetValuesCount() const override { return 0; }
  zu_std::generic_iterator<u64>* CreateValueIterator() const override { return nullptr; }

 private:
  TestNode* m_parent;
  int* m_destroyed;
  bool m_noIterator = false;
  mutable Children m_children;
};

// A test node with a dimension of its own.
class DimNode : public TestNode {
 public:
  DimNode(const CVelStringT& name, TestNode* parent, int dim)
      : TestNode(name, parent), m_dim(dim) {}
  int GetKeyDim() const override { return m_dim; }

 private:
  int m_dim;
};
