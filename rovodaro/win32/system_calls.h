// rovodaro/win32/system_calls.h
//
// The system call table of Windows (see rovodaro/system_calls.h). Each
// entry has the signature and the error convention of the Win32 call of the
// same name: a failure returns FALSE, null or INVALID_HANDLE_VALUE and
// leaves the reason for GetLastError().
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>

#include "rovodaro/export.h"

namespace rovodaro {

struct SystemCalls {
  HANDLE(WINAPI* CreateFileW)(LPCWSTR path, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE templateFile);
  BOOL(WINAPI* CloseHandle)(HANDLE handle);
  BOOL(WINAPI* ReadFile)(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done,
                         LPOVERLAPPED overlapped);
  BOOL(WINAPI* WriteFile)(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD done,
                          LPOVERLAPPED overlapped);
  BOOL(WINAPI* SetFilePointerEx)(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position,
                                 DWORD method);
  BOOL(WINAPI* SetEndOfFile)(HANDLE file);
  BOOL(WINAPI* FlushFileBuffers)(HANDLE file);
  BOOL(WINAPI* GetFileInformationByHandle)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
  HANDLE(WINAPI* CreateFileMappingW)(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                                     DWORD sizeHigh, DWORD sizeLow, LPCWSTR name);
  LPVOID(WINAPI* MapViewOfFile)(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                                SIZE_T bytes);
  BOOL(WINAPI* UnmapViewOfFile)(LPCVOID address);
  BOOL(WINAPI* DeleteFileW)(LPCWSTR path);
  BOOL(WINAPI* MoveFileExW)(LPCWSTR from, LPCWSTR to, DWORD flags);
  BOOL(WINAPI* SetFileInformationByHandle)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                           LPVOID info, DWORD size);
  void* (*malloc)(size_t size);
  BOOL(WINAPI* LockFileEx)(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow,
                           DWORD bytesHigh, LPOVERLAPPED overlapped);
  BOOL(WINAPI* UnlockFileEx)(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                             LPOVERLAPPED overlapped);
  DWORD(WINAPI* GetFileAttributesW)(LPCWSTR path);
  BOOL(WINAPI* DeviceIoControl)(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped);
};

// The errno value of a Win32 error, as base::PlatformFileError carries it
// (rovodaro/streams.h), and the Win32 error that gives back an errno value
// (for tests that make a call fail with "ENOSPC").
ROVODARO_API int ErrnoFromWin32(DWORD error);
ROVODARO_API DWORD Win32FromErrno(int error);

}  // namespace rovodaro
