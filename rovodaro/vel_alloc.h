// rovodaro/vel_alloc.h
//
// vel_operator_new: a heap block that its user later releases with the C
// runtime's free(). Small bookkeeping records of the library come from here.
// Throws std::bad_alloc when no memory is left, like operator new.
// Allocation goes through rovodaro::Sys().malloc, so a test can make it fail.
#pragma once

#include <cstddef>

#include "rovodaro/export.h"

ROVODARO_API void* vel_operator_new(size_t size);

namespace rovodaro {
// malloc through the replaceable system table: null when it fails.
ROVODARO_API void* vel_malloc(size_t size);
// The size of a large page where the system has them (2 MiB): blocks from
// this size on are worth AdviseLargeBlock.
constexpr size_t kLargeBlockBytes = size_t(2) << 20;
// A hint for a large block that is about to be filled from its start: the
// system may back it with large pages, which costs far fewer page faults.
// Linux: madvise MADV_HUGEPAGE on every page the block touches, where
// transparent huge pages are enabled on request (the hint changes no
// contents, also of a page the block shares with the heap's own header);
// elsewhere nothing. Failure changes nothing.
ROVODARO_API void AdviseLargeBlock(void* block, size_t size);

// `count` × kLargeBlockBytes of zeroed memory aligned to kLargeBlockBytes,
// taken from the system rather than the heap and advised to take large
// pages: data read at random in them costs far fewer misses of the address
// cache. The heap cannot give such alignment without keeping as much again
// unused. Null when the system gives none (the caller takes heap memory
// then). Goes back with FreeLargeBlocks and the same count.
ROVODARO_API void* AllocateLargeBlocks(size_t count);
ROVODARO_API void FreeLargeBlocks(void* block, size_t count);
// The bytes of such blocks the process holds now: what the heap's own
// figures leave out (a measure of memory in use adds them).
ROVODARO_API size_t LargeBlockBytes();
}  // namespace rovodaro
