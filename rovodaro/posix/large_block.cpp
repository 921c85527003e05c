// rovodaro::AdviseLargeBlock and the large blocks on POSIX systems
// (rovodaro/vel_alloc.h).

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "rovodaro/system_calls.h"
#include "rovodaro/vel_alloc.h"

namespace rovodaro {

namespace {

std::atomic<size_t> g_largeBlockBytes{0};

}  // namespace

void AdviseLargeBlock(void* block, size_t size) {
#if defined(MADV_HUGEPAGE)
  // madvise takes whole pages. Rounded outwards: the heap puts its header
  // before a block it maps on its own, and a range that left out that first
  // page could never hold the first large page.
  static const uintptr_t kPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(block) & ~(kPage - 1);
  const uintptr_t end =
      (reinterpret_cast<uintptr_t>(block) + size + kPage - 1) & ~(kPage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

void* AllocateLargeBlocks(size_t count) {
  if (count == 0 || count > SIZE_MAX / kLargeBlockBytes - 1) return nullptr;
  const size_t bytes = count * kLargeBlockBytes;
  // Mapped with one large page to spare, then cut down to the aligned part.
  const size_t mappedBytes = bytes + kLargeBlockBytes;
  void* mapped = Sys().mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (begin + kLargeBlockBytes - 1) & ~uintptr_t(kLargeBlockBytes - 1);
  const uintptr_t end = begin + mappedBytes;
  if (aligned > begin) Sys().munmap(mapped, aligned - begin);
  if (end > aligned + bytes)
    Sys().munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  AdviseLargeBlock(reinterpret_cast<void*>(aligned), bytes);
  g_largeBlockBytes += bytes;
  return reinterpret_cast<void*>(aligned);
}

void FreeLargeBlocks(void* block, size_t count) {
  if (!block) return;
  Sys().munmap(block, count * kLargeBlockBytes);
  g_largeBlockBytes -= count * kLargeBlockBytes;
}

size_t LargeBlockBytes() { return g_largeBlockBytes; }

}  // namespace rovodaro
