// rovodaro::AdviseLargeBlock on Windows (rovodaro/vel_alloc.h): large pages
// need a privilege that programs do not hold, so the hint is not taken.

#include "rovodaro/vel_alloc.h"

namespace rovodaro {

void AdviseLargeBlock(void* /*block*/, size_t /*size*/) {}

}  // namespace rovodaro
