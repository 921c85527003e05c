// rovodaro/platform_types.h
//
// Handle types of the platform layer.
//
// HANDLE    an open file. On Windows a Win32 file handle; on POSIX systems
//           it carries a file descriptor (rovodaro/posix/handle.h converts).
//           kInvalidHandle (null) marks "no file" on both: the layer never
//           hands out INVALID_HANDLE_VALUE.
// HINSTANCE a loaded module: on Windows the module handle of LoadLibraryW or
//           GetModuleHandleW, on POSIX systems what dlopen() returns. Null
//           names the main program.
//
// Both are declared exactly as <windows.h> declares them (with STRICT, its
// default), so the two headers may be included in either order.
#pragma once

#include <cstdint>

typedef void* HANDLE;
#if defined(_WIN32)
struct HINSTANCE__;
typedef struct HINSTANCE__* HINSTANCE;
#else
typedef void* HINSTANCE;
#endif

namespace rovodaro {
constexpr HANDLE kInvalidHandle = nullptr;
}  // namespace rovodaro

#if !defined(_WIN32)
#  include "rovodaro/posix/handle.h"
#endif
