// The iterator wrappers: one shared holder per walk.

#include "registry/core/registry_iterators.h"

#include <cstdlib>

#include "rovodaro/vel_alloc.h"

namespace {

using rarazurorov_detail::IteratorHolder;

// Wraps `iterator` in a new holder with count 1. An iterator that cannot be
// wrapped is deleted: the wrapper is then simply false.
template <class T>
IteratorHolder<T>* MakeHolder(zu_std::generic_iterator<T>* iterator) {
  // A node may create no iterator; the null is passed on and becomes a false wrapper.
  if (!iterator) return nullptr;
  void* block = nullptr;
  try {
    block = vel_operator_new(sizeof(IteratorHolder<T>));
  } catch (const std::bad_alloc&) {
    // Ownership passed in with the call, so the iterator has to be deleted on failure too, or it
    // would leak.
    delete iterator;
    return nullptr;
  }
  IteratorHolder<T>* holder = static_cast<IteratorHolder<T>*>(block);
  // The block is raw memory with no constructor run, so both fields must be set before anyone
  // reads them.
  holder->count = 1;
  holder->iterator = iterator;
  return holder;
}

template <class T>
IteratorHolder<T>* Share(IteratorHolder<T>* holder) {
  // Null is shared as null: a copy of a false wrapper is false as well.
  if (holder) ++holder->count;
  return holder;
}

template <class T>
void Leave(IteratorHolder<T>* holder) {
  // Only the wrapper that brings the count to 0 goes on to free anything.
  if (!holder || --holder->count != 0) return;
  // The iterator goes first, because its pointer is stored in the holder freed next.
  delete holder->iterator;
  std::free(holder);
}

template <class T>
bool IsOnElement(const IteratorHolder<T>* holder) {
  return holder && holder->iterator && static_cast<bool>(*holder->iterator);
}

// Returns the element under the cursor, then moves. On children A, B it gives A and leaves the
// cursor at B, for every wrapper sharing the holder.
template <class T>
T PostIncrement(IteratorHolder<T>* holder) {
  return holder && holder->iterator ? (*holder->iterator)++ : T();
}

// Moves first: from A it gives B, so a loop using only this form would miss the first element.
template <class T>
T PreIncrement(IteratorHolder<T>* holder) {
  return holder && holder->iterator ? ++(*holder->iterator) : T();
}

template <class T>
T CurrentOf(const IteratorHolder<T>* holder) {
  return holder && holder->iterator ? holder->iterator->Current() : T();
}

template <class Holder>
void Assign(Holder*& mine, Holder* other) {
  // Equal holders cover self-assignment and two copies of one walk; the counts are already right.
  if (mine == other) return;
  // With 2 wrappers on the old holder and 1 on the new, the counts end at 1 and 2.
  Holder* shared = Share(other);
  Leave(mine);
  mine = shared;
}

}  // namespace

// --- TGenRegKeyIterator -------------------------------------------------------

TGenRegKeyIterator::TGenRegKeyIterator(const TGenericRegistryKey& key)
    : TGenRegKeyIterator(key.GetRegistry()) {}

// The walk starts on the first element, so Current is valid before any increment if the wrapper is
// true.
TGenRegKeyIterator::TGenRegKeyIterator(TGenericRegistryKeyImp* node)
    : m_holder(node ? MakeHolder(node->CreateKeyIterator()) : nullptr) {}

TGenRegKeyIterator::TGenRegKeyIterator(const TGenRegKeyIterator& other)
    : m_holder(Share(other.m_holder)) {}

TGenRegKeyIterator::~TGenRegKeyIterator() { Leave(m_holder); }

// Joins the other wrapper's walk at its present position; it does not start a new one.
TGenRegKeyIterator& TGenRegKeyIterator::operator=(const TGenRegKeyIterator& other) {
  Assign(m_holder, other.m_holder);
  return *this;
}

TGenRegKeyIterator::operator bool() const { return IsOnElement(m_holder); }
// Const although it advances: the cursor lives in the shared holder, and the wrapper's own pointer
// stays the same.
TGenericRegistryKeyImp* TGenRegKeyIterator::operator++(int) const { return PostIncrement(m_holder); }
TGenericRegistryKeyImp* TGenRegKeyIterator::operator++() const { return PreIncrement(m_holder); }
TGenericRegistryKeyImp* TGenRegKeyIterator::Current() const { return CurrentOf(m_holder); }

// --- TGenRegValueIterator -----------------------------------------------------

TGenRegValueIterator::TGenRegValueIterator(const TGenericRegistryKey& key)
    : TGenRegValueIterator(key.GetRegistry()) {}

TGenRegValueIterator::TGenRegValueIterator(TGenericRegistryKeyImp* node)
    : m_holder(node ? MakeHolder(node->CreateValueIterator()) : nullptr) {}

TGenRegValueIterator::TGenRegValueIterator(const TGenRegValueIterator& other)
    : m_holder(Share(other.m_holder)) {}

TGenRegValueIterator::~TGenRegValueIterator() { Leave(m_holder); }

// The previous walk ends here if no other wrapper shares it.
TGenRegValueIterator& TGenRegValueIterator::operator=(const TGenRegValueIterator& other) {
  Assign(m_holder, other.m_holder);
  return *this;
}

TGenRegValueIterator::operator bool() const { return IsOnElement(m_holder); }
u64 TGenRegValueIterator::operator++(int) const { return PostIncrement(m_holder); }
u64 TGenRegValueIterator::operator++() const { return PreIncrement(m_holder); }
// Gives 0 at the end as well as without an iterator; operator bool tells whether an element is
// there.
u64 TGenRegValueIterator::Current() const { return CurrentOf(m_holder); }
