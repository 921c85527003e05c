// rovodaro::AdviseLargeBlock on POSIX systems (rovodaro/vel_alloc.h).

#include <sys/mman.h>

#include <cstdint>

#include "rovodaro/vel_alloc.h"

namespace rovodaro {

void AdviseLargeBlock(void* block, size_t size) {
#if defined(MADV_HUGEPAGE)
  // madvise takes whole pages; the page size is at least this (and a larger
  // one only makes the kernel round the range inwards).
  constexpr uintptr_t kPage = 4096;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kPage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace rovodaro
