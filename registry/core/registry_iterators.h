// registry/core/registry_iterators.h
//
// Enumeration of the direct children and the values of a key.
//
//   for (TGenRegKeyIterator it(key); it;) {
//     TGenericRegistryKeyImp* child = it++;
//     ...
//   }
//
// TGenRegKeyIterator / TGenRegValueIterator wrap the abstract iterator that
// the node creates (CreateKeyIterator / CreateValueIterator). Copies of a
// wrapper share one holder and therefore one cursor: advancing one copy
// advances all of them. The holder deletes the abstract iterator with the
// last wrapper. Without a node or an iterator the wrapper is false and its
// operations return null / 0.
//
// zu_std::generic_STL_iterator adapts an ordered map: it walks the live map
// in its order, turning each entry into the element through a cast policy
// and passing over entries for which the skip policy is true. Entries added
// during a walk appear if they sort after the cursor; removing the entry at
// the cursor invalidates the walk, so take the element with the
// post-increment before changing the map.
//
// An iterator must not outlive the node whose map it walks.
// Thread-safety: as the tree; the holder's count is plain arithmetic.
#pragma once

#include <cstdint>
#include <new>

#include "registry/core/generic_registry_key.h"
#include "registry/core/generic_registry_key_imp.h"

class TKeyValueArrayDescriptor;

namespace zu_std {

template <class T>
struct no_skip {
  bool operator()(const T&) const { return false; }
};

// Container must be a reference type (Map& or const Map&).
template <class T, class Container, class ContainerIterator, class CastPolicy, class SkipPolicy>
class generic_STL_iterator : public generic_iterator<T> {
 public:
  explicit generic_STL_iterator(Container container)
      : m_cursor(container.begin()), m_container(container) {
    SkipStep();
  }
  generic_STL_iterator(Container container, ContainerIterator cursor)
      : m_cursor(cursor), m_container(container) {}

  explicit operator bool() const override { return m_cursor != m_container.end(); }
  T Current() const override { return m_cursor != m_container.end() ? CastPolicy()(*m_cursor) : T(); }
  T operator++(int) override {
    T current = Current();
    Advance();
    return current;
  }
  T operator++() override {
    Advance();
    return Current();
  }
  void Reset() override {
    m_cursor = m_container.begin();
    SkipStep();
  }
  generic_iterator<T>* Clone() const override {
    return new (std::nothrow) generic_STL_iterator(m_container, m_cursor);
  }

 private:
  void Advance() {
    if (m_cursor == m_container.end()) return;
    ++m_cursor;
    SkipStep();
  }
  void SkipStep() {
    while (m_cursor != m_container.end() && SkipPolicy()(CastPolicy()(*m_cursor))) ++m_cursor;
  }

  ContainerIterator m_cursor;
  Container m_container;
};

}  // namespace zu_std

// Cast policies of the scheme node's maps.
struct TCastPairToGenericRegistryKeyImp {
  template <class Pair>
  TGenericRegistryKeyImp* operator()(const Pair& entry) const {
    return static_cast<TGenericRegistryKeyImp*>(entry.second);
  }
};
struct TCastPairToRegValueHandle {
  template <class Pair>
  u64 operator()(const Pair& entry) const {
    return static_cast<u64>(reinterpret_cast<uintptr_t>(entry.second));
  }
};

namespace rarazurorov_detail {

// The holder shared by copies of a wrapper.
template <class T>
struct IteratorHolder {
  unsigned count;
  zu_std::generic_iterator<T>* iterator;
};

}  // namespace rarazurorov_detail

class RARAZUROROV_API TGenRegKeyIterator {
 public:
  explicit TGenRegKeyIterator(const TGenericRegistryKey& key);
  explicit TGenRegKeyIterator(TGenericRegistryKeyImp* node);
  TGenRegKeyIterator(const TGenRegKeyIterator& other);
  ~TGenRegKeyIterator();
  TGenRegKeyIterator& operator=(const TGenRegKeyIterator& other);

  explicit operator bool() const;
  TGenericRegistryKeyImp* operator++(int) const;
  TGenericRegistryKeyImp* operator++() const;
  TGenericRegistryKeyImp* Current() const;

 private:
  rarazurorov_detail::IteratorHolder<TGenericRegistryKeyImp*>* m_holder;
};

class RARAZUROROV_API TGenRegValueIterator {
 public:
  explicit TGenRegValueIterator(const TGenericRegistryKey& key);
  explicit TGenRegValueIterator(TGenericRegistryKeyImp* node);
  TGenRegValueIterator(const TGenRegValueIterator& other);
  ~TGenRegValueIterator();
  TGenRegValueIterator& operator=(const TGenRegValueIterator& other);

  explicit operator bool() const;
  u64 operator++(int) const;
  u64 operator++() const;
  u64 Current() const;

 private:
  rarazurorov_detail::IteratorHolder<u64>* m_holder;
};
