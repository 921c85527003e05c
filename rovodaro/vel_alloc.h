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
// A hint for a large block that is about to be filled from its start (the
// heap gives such blocks their own mapping): the system may back it with
// large pages, which costs far fewer page faults. Linux: madvise
// MADV_HUGEPAGE on the whole pages of the block, where transparent huge
// pages are enabled on request; elsewhere nothing. Failure changes nothing.
ROVODARO_API void AdviseLargeBlock(void* block, size_t size);
}  // namespace rovodaro
