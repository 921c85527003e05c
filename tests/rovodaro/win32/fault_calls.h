// tests/rovodaro/win32/fault_calls.h
//
// The faulty forms of the Windows system call table, for
// tests/rovodaro/fault_injection.h (which includes this file; do not
// include it alone). One Call per entry of rovodaro::SystemCalls, named by
// its role as on POSIX systems where both have it:
//   kOpen CreateFileW, kClose CloseHandle, kRead ReadFile, kWrite WriteFile,
//   kLseek SetFilePointerEx, kFtruncate SetEndOfFile, kFsync
//   FlushFileBuffers, kFstat GetFileInformationByHandle, kMmap
//   MapViewOfFile, kMunmap UnmapViewOfFile, kUnlink DeleteFileW, kRename
//   SetFileInformationByHandle (the rename), kMalloc malloc;
// and of Windows alone: kCreateFileMapping, kMoveFileEx, kLockFileEx,
// kUnlockFileEx, kGetFileAttributes, kDeviceIoControl.
// A failing call sets the Win32 error that rovodaro::ErrnoFromWin32 maps
// back onto the errno value given to the fault.
#pragma once

#include "rovodaro/system_calls.h"

namespace rovodaro_test {

// The values run from 0 without gaps, and kCallCount is taken from the last one. A new entry
// belongs before kDeviceIoControl, or kCallCount must name the new last entry; CopyEntry needs a
// case for it too.
enum class Call : int {
  kOpen,
  kClose,
  kRead,
  kWrite,
  kLseek,
  kFtruncate,
  kFsync,
  kFstat,
  kCreateFileMapping,
  kMmap,
  kMunmap,
  kUnlink,
  kMoveFileEx,
  kRename,
  kMalloc,
  kLockFileEx,
  kUnlockFileEx,
  kGetFileAttributes,
  kDeviceIoControl,
};

namespace fault_detail {

// kDeviceIoControl is 18, so the count is 19.
constexpr int kCallCount = static_cast<int>(Call::kDeviceIoControl) + 1;

// Sets both error channels, because malloc reports through errno and the Win32 calls through
// GetLastError. The last error is set at the end, so no later step here can overwrite it.
inline void SetError(int error) {
  errno = error;
  ::SetLastError(rovodaro::Win32FromErrno(error));
}

// Each wrapper hands Run its role, the value the system call returns on failure, and a lambda that
// makes the real call. For CreateFileW the failure value is INVALID_HANDLE_VALUE, not null. WINAPI
// keeps the calling convention that the table's function pointers expect.
inline HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE templateFile) {
  // The lambda captures by reference, so it is valid only until this function returns. CreateFileW
  // is called here as a member of the table that Real returns, so the wrapper does not call
  // itself.
  return Run(Call::kOpen, INVALID_HANDLE_VALUE, [&](size_t) {
    return Real(Call::kOpen).CreateFileW(path, access, share, security, disposition, flags,
                                         templateFile);
  });
}
// CloseHandle closes files and mappings alike, so both count as kClose.
inline BOOL WINAPI CloseHandle(HANDLE handle) {
  return Run(Call::kClose, BOOL(FALSE), [&](size_t) { return Real(Call::kClose).CloseHandle(handle); });
}
inline BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done,
                            LPOVERLAPPED overlapped) {
  // The limit goes into the byte count of a real read. If Limited brings 4096 down to 100, the
  // call still succeeds and `done` reports at most 100 bytes, so the caller sees a genuine short
  // read.
  return Run(Call::kRead, BOOL(FALSE), [&](size_t limit) {
    return Real(Call::kRead).ReadFile(file, buffer, Limited(count, limit), done, overlapped);
  });
}
inline BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD done,
                             LPOVERLAPPED overlapped) {
  // As with ReadFile, a limited write really happens: the shortened part reaches the file, and
  // `done` reports it with a successful return.
  return Run(Call::kWrite, BOOL(FALSE), [&](size_t limit) {
    return Real(Call::kWrite).WriteFile(file, buffer, Limited(count, limit), done, overlapped);
  });
}
inline BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position,
                                    DWORD method) {
  // Shortening a file by handle takes this call and then SetEndOfFile, so a fault on kLseek can
  // stop a truncation before kFtruncate is reached.
  return Run(Call::kLseek, BOOL(FALSE), [&](size_t) {
    return Real(Call::kLseek).SetFilePointerEx(file, distance, position, method);
  });
}
inline BOOL WINAPI SetEndOfFile(HANDLE file) {
  // SetEndOfFile takes no length, unlike ftruncate: the file ends at the current file pointer.
  return Run(Call::kFtruncate, BOOL(FALSE),
             [&](size_t) { return Real(Call::kFtruncate).SetEndOfFile(file); });
}
inline BOOL WINAPI FlushFileBuffers(HANDLE file) {
  return Run(Call::kFsync, BOOL(FALSE),
             [&](size_t) { return Real(Call::kFsync).FlushFileBuffers(file); });
}
inline BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  // Only the lambda passes `info` on, so if Run does not call it the structure stays as the caller
  // left it.
  return Run(Call::kFstat, BOOL(FALSE), [&](size_t) {
    return Real(Call::kFstat).GetFileInformationByHandle(file, info);
  });
}
inline HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security,
                                        DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                                        LPCWSTR name) {
  // CreateFileMappingW fails with null, unlike CreateFileW, and a caller has to test for the right
  // one.
  return Run(Call::kCreateFileMapping, HANDLE(nullptr), [&](size_t) {
    return Real(Call::kCreateFileMapping)
        .CreateFileMappingW(file, security, protect, sizeHigh, sizeLow, name);
  });
}
inline LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh,
                                   DWORD offsetLow, SIZE_T bytes) {
  // Failure is null here, not MAP_FAILED as with mmap. The mapping handle already exists at this
  // point, so a caller hit by this fault still has it to close.
  return Run(Call::kMmap, LPVOID(nullptr), [&](size_t) {
    return Real(Call::kMmap).MapViewOfFile(mapping, access, offsetHigh, offsetLow, bytes);
  });
}
inline BOOL WINAPI UnmapViewOfFile(LPCVOID address) {
  // Only the address is given, with no length as in munmap, so the whole view goes.
  return Run(Call::kMunmap, BOOL(FALSE),
             [&](size_t) { return Real(Call::kMunmap).UnmapViewOfFile(address); });
}
inline BOOL WINAPI DeleteFileW(LPCWSTR path) {
  return Run(Call::kUnlink, BOOL(FALSE), [&](size_t) { return Real(Call::kUnlink).DeleteFileW(path); });
}
inline BOOL WINAPI MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  return Run(Call::kMoveFileEx, BOOL(FALSE),
             [&](size_t) { return Real(Call::kMoveFileEx).MoveFileExW(from, to, flags); });
}
inline BOOL WINAPI SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                              LPVOID info, DWORD size) {
  // `kind` is not looked at: any use of SetFileInformationByHandle counts as kRename, not just a
  // rename.
  return Run(Call::kRename, BOOL(FALSE), [&](size_t) {
    return Real(Call::kRename).SetFileInformationByHandle(file, kind, info, size);
  });
}
// Has no WINAPI, since malloc uses the C calling convention.
inline void* Malloc(size_t size) {
  return Run(Call::kMalloc, static_cast<void*>(nullptr),
             [&](size_t) { return Real(Call::kMalloc).malloc(size); });
}
inline BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high,
                              LPOVERLAPPED overlapped) {
  return Run(Call::kLockFileEx, BOOL(FALSE), [&](size_t) {
    return Real(Call::kLockFileEx).LockFileEx(file, flags, reserved, low, high, overlapped);
  });
}
inline BOOL WINAPI UnlockFileEx(HANDLE file, DWORD reserved, DWORD low, DWORD high,
                                LPOVERLAPPED overlapped) {
  // If the real call is not made, the region stays locked until it is unlocked later or the handle
  // is closed.
  return Run(Call::kUnlockFileEx, BOOL(FALSE), [&](size_t) {
    return Real(Call::kUnlockFileEx).UnlockFileEx(file, reserved, low, high, overlapped);
  });
}
inline DWORD WINAPI GetFileAttributesW(LPCWSTR path) {
  // The failure value is INVALID_FILE_ATTRIBUTES, all bits set; a 0 here would not read as a
  // failure.
  return Run(Call::kGetFileAttributes, DWORD(INVALID_FILE_ATTRIBUTES),
             [&](size_t) { return Real(Call::kGetFileAttributes).GetFileAttributesW(path); });
}
inline BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize,
                                   LPVOID out, DWORD outSize, LPDWORD returned,
                                   LPOVERLAPPED overlapped) {
  return Run(Call::kDeviceIoControl, BOOL(FALSE), [&](size_t) {
    return Real(Call::kDeviceIoControl)
        .DeviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
  });
}

// Copies entry `call` of `from` into `to`.
inline void CopyEntry(rovodaro::SystemCalls& to, const rovodaro::SystemCalls& from, Call call) {
  // Copying one entry lets a table mix both forms: with `from` = FaultyCalls() and kRead, only
  // ReadFile becomes faulty and the rest of `to` stays. There is no default, so a compiler can
  // warn about an enumerator without a case.
  switch (call) {
    case Call::kOpen: to.CreateFileW = from.CreateFileW; break;
    case Call::kClose: to.CloseHandle = from.CloseHandle; break;
    case Call::kRead: to.ReadFile = from.ReadFile; break;
    case Call::kWrite: to.WriteFile = from.WriteFile; break;
    case Call::kLseek: to.SetFilePointerEx = from.SetFilePointerEx; break;
    case Call::kFtruncate: to.SetEndOfFile = from.SetEndOfFile; break;
    case Call::kFsync: to.FlushFileBuffers = from.FlushFileBuffers; break;
    case Call::kFstat: to.GetFileInformationByHandle = from.GetFileInformationByHandle; break;
    case Call::kCreateFileMapping: to.CreateFileMappingW = from.CreateFileMappingW; break;
    case Call::kMmap: to.MapViewOfFile = from.MapViewOfFile; break;
    case Call::kMunmap: to.UnmapViewOfFile = from.UnmapViewOfFile; break;
    case Call::kUnlink: to.DeleteFileW = from.DeleteFileW; break;
    case Call::kMoveFileEx: to.MoveFileExW = from.MoveFileExW; break;
    case Call::kRename: to.SetFileInformationByHandle = from.SetFileInformationByHandle; break;
    case Call::kMalloc: to.malloc = from.malloc; break;
    case Call::kLockFileEx: to.LockFileEx = from.LockFileEx; break;
    case Call::kUnlockFileEx: to.UnlockFileEx = from.UnlockFileEx; break;
    case Call::kGetFileAttributes: to.GetFileAttributesW = from.GetFileAttributesW; break;
    case Call::kDeviceIoControl: to.DeviceIoControl = from.DeviceIoControl; break;
  }
}

// The table whose every entry is the faulty form.
inline const rovodaro::SystemCalls& FaultyCalls() {
  // The names mean the wrappers above, which hide the system functions of the same name inside
  // this namespace. The list is positional and must follow the member order of SystemCalls.
  // CloseHandle, SetEndOfFile and FlushFileBuffers share one signature, so swapping them would
  // still compile.
  static const rovodaro::SystemCalls calls = {
      CreateFileW,   CloseHandle,     ReadFile,           WriteFile,     SetFilePointerEx,
      SetEndOfFile,  FlushFileBuffers, GetFileInformationByHandle, CreateFileMappingW,
      MapViewOfFile, UnmapViewOfFile, DeleteFileW,        MoveFileExW,   SetFileInformationByHandle,
      Malloc,        LockFileEx,      UnlockFileEx,       GetFileAttributesW, DeviceIoControl};
  // The table is static, so the reference stays valid after the call, and it is built once, on
  // first use.
  return calls;
}

}  // namespace fault_detail
}  // namespace rovodaro_test
