// The system call table of Windows.

#include "rovodaro/system_calls.h"

#include <cstdlib>

namespace rovodaro {
namespace {

void* CallMalloc(size_t size) { return std::malloc(size); }

// Not constexpr: the address of an imported function is known only at load
// time. Modules that use this one load after it, so its table is ready for
// their static constructors all the same.
const SystemCalls kDefaultCalls = {
    ::CreateFileW,      ::CloseHandle,        ::ReadFile,         ::WriteFile,
    ::SetFilePointerEx, ::SetEndOfFile,       ::FlushFileBuffers, ::GetFileInformationByHandle,
    ::CreateFileMappingW, ::MapViewOfFile,    ::UnmapViewOfFile,  ::DeleteFileW,
    ::MoveFileExW,      ::SetFileInformationByHandle, CallMalloc, ::LockFileEx,
    ::UnlockFileEx,     ::GetFileAttributesW, ::DeviceIoControl,
};

// Made when the library loads, before any module that imports it.
SystemCalls g_calls = kDefaultCalls;

}  // namespace

SystemCalls& Sys() { return g_calls; }

const SystemCalls& DefaultSystemCalls() { return kDefaultCalls; }

}  // namespace rovodaro
