// rovodaro/posix/handle.h
//
// A HANDLE of the platform layer on POSIX systems carries a file descriptor.
// Included by rovodaro/platform_types.h.
#pragma once

#include <cstdint>

namespace rovodaro {

// The descriptor is stored plus one so that descriptor 0 is not a null handle.
inline HANDLE HandleFromFd(int fd) {
  return fd < 0 ? nullptr : reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1);
}
inline int FdFromHandle(HANDLE h) {
  return h == nullptr ? -1 : static_cast<int>(reinterpret_cast<intptr_t>(h) - 1);
}

}  // namespace rovodaro
