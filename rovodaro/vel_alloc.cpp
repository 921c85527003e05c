// Allocation of the library's bookkeeping blocks.

#include "rovodaro/vel_alloc.h"

#include <new>

#include "rovodaro/system_calls.h"

void* vel_operator_new(size_t size) {
  // Like operator new, a request of 0 bytes still yields a distinct block.
  void* block = rovodaro::Sys().malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  return block;
}

namespace rovodaro {

void* vel_malloc(size_t size) { return Sys().malloc(size); }

}  // namespace rovodaro
