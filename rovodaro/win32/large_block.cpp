// rovodaro::AdviseLargeBlock and the large blocks on Windows
// (rovodaro/vel_alloc.h): large pages need a privilege that programs do not
// hold, so the hint is not taken, and large blocks come from the heap
// (AllocateLargeBlocks gives none).

#include "rovodaro/vel_alloc.h"

namespace rovodaro {

void AdviseLargeBlock(void* /*block*/, size_t /*size*/) {}

void* AllocateLargeBlocks(size_t /*count*/) { return nullptr; }

void FreeLargeBlocks(void* /*block*/, size_t /*count*/) {}

size_t LargeBlockBytes() { return 0; }

}  // namespace rovodaro
