// registry/core/detail/vel_block.h (internal, not installed)
//
// Objects that the library keeps in vel_operator_new blocks released with
// free(): the containers and bookkeeping records of nodes and targets.
#pragma once

#include <cstdlib>
#include <new>

#include "rovodaro/vel_alloc.h"

namespace rarazurorov_detail {

// A value-initialized T in a new block. Throws std::bad_alloc (and whatever
// T's constructor throws), leaking nothing.
template <class T>
T* NewVelBlock() {
  void* block = vel_operator_new(sizeof(T));
  try {
    return new (block) T();
  } catch (...) {
    std::free(block);
    throw;
  }
}

// Destroys and frees an object made by NewVelBlock; null is ignored.
template <class T>
void DeleteVelBlock(T* object) {
  if (!object) return;
  object->~T();
  std::free(object);
}

}  // namespace rarazurorov_detail
