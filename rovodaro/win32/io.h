// rovodaro/win32/io.h
//
// Helpers of the Windows sources over the system call table. Not installed,
// not exported.
#pragma once

#include <cstddef>

#include "rovodaro/system_calls.h"

namespace rovodaro {
namespace internal {

// A UTF-16 path as Windows takes it (wchar_t is 16-bit there).
inline LPCWSTR WidePath(const char16_t* path) { return reinterpret_cast<LPCWSTR>(path); }

// The errno value of GetLastError() (positive).
inline int LastErrno() { return ErrnoFromWin32(::GetLastError()); }

// Every open of the layer shares the file for reading, writing and
// deletion: other processes may open it, and rename another file over it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFileW through Sys(); null (not INVALID_HANDLE_VALUE) on failure,
// with errno set. A folder opened for data gives EISDIR.
HANDLE OpenFile(const char16_t* path, DWORD access, DWORD disposition, DWORD flags);

// Whole transfers, as the POSIX helpers: short transfers continued; with
// `offset` >= 0 at that offset (OVERLAPPED), else at the file's position.
// 0 or a negative errno.
int WriteAll(HANDLE file, long long offset, const void* data, size_t count);
int ReadAll(HANDLE file, long long offset, void* data, size_t count, size_t& done);

}  // namespace internal
}  // namespace rovodaro
