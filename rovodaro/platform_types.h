// rovodaro/platform_types.h
//
// Opaque handle types of the platform layer.
//
// HANDLE    an open file. On Linux it carries a file descriptor; use
//           rovodaro::HandleFromFd / rovodaro::FdFromHandle to convert.
//           kInvalidHandle marks "no file".
// HINSTANCE a loaded module as dlopen() returns it; null names the main
//           program.
#pragma once

#include <cstdint>

typedef void* HANDLE;
typedef void* HINSTANCE;

namespace rovodaro {

// The descriptor is stored plus one so that descriptor 0 is not a null handle.
inline HANDLE HandleFromFd(int fd) {
  return fd < 0 ? nullptr : reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1);
}
inline int FdFromHandle(HANDLE h) {
  return h == nullptr ? -1 : static_cast<int>(reinterpret_cast<intptr_t>(h) - 1);
}
constexpr HANDLE kInvalidHandle = nullptr;

}  // namespace rovodaro
