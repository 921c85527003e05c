// registry/core/generic_iterator.h
//
// zu_std::generic_iterator<T>: the abstract iterator through which a key node
// lets callers enumerate its direct children (T = TGenericRegistryKeyImp*)
// and its value handles (T = u64) without exposing its containers. Nodes hand
// them out from CreateKeyIterator / CreateValueIterator; the caller owns each
// one and deletes it through the virtual destructor.
//
// At the end of the walk Current() and both increments yield the null element
// (null pointer, or handle 0).
#pragma once

namespace zu_std {

template <class T>
class generic_iterator {
 public:
  virtual explicit operator bool() const = 0;  // slot 0: on an element
  virtual T Current() const = 0;               // slot 1
  virtual T operator++(int) = 0;               // slot 2: element, then advance
  virtual T operator++() = 0;                  // slot 3: advance, then element
  virtual void Reset() = 0;                    // slot 4: back to the first element
  virtual ~generic_iterator() {}               // slot 5
  virtual generic_iterator* Clone() const = 0; // slot 6: same place; caller owns; null if no memory
};

// Call-back object (used by the key file writer).
template <class Arg>
class functor {
 public:
  virtual long operator()(Arg argument) = 0;
  virtual ~functor() {}
};

}  // namespace zu_std
