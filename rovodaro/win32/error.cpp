// Win32 errors as errno values: base::PlatformFileError is a negative errno
// value on every system, so that callers test one set of codes.

#include <cerrno>

#include "rovodaro/system_calls.h"

namespace rovodaro {
namespace {

// ERROR_DIRECTORY_NOT_SUPPORTED, which older headers lack.
constexpr DWORD kDirectoryNotSupported = 336;

struct Mapping {
  DWORD win32;
  int error;
};

// The first entry of an errno value is also the Win32 error it maps back to.
constexpr Mapping kMappings[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_INVALID_NAME, ENOENT},
    {ERROR_DELETE_PENDING, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {ERROR_CANNOT_MAKE, EACCES},
    {ERROR_USER_MAPPED_FILE, EACCES},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_NEGATIVE_SEEK, EINVAL},
    {ERROR_PRIVILEGE_NOT_HELD, EPERM},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_DIRECTORY, ENOTDIR},
    {kDirectoryNotSupported, EISDIR},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
    {ERROR_FILE_TOO_LARGE, EFBIG},
    {ERROR_NOT_SUPPORTED, ENOTSUP},
    {ERROR_INVALID_FUNCTION, ENOSYS},
    {ERROR_BUSY, EBUSY},
    {ERROR_NOT_LOCKED, ENOLCK},
    {ERROR_SEEK, ESPIPE},
    {ERROR_IO_DEVICE, EIO},
};

}  // namespace

int ErrnoFromWin32(DWORD error) {
  for (const Mapping& m : kMappings)
    if (m.win32 == error) return m.error;
  return EIO;
}

DWORD Win32FromErrno(int error) {
  for (const Mapping& m : kMappings)
    if (m.error == error) return m.win32;
  // No Win32 error of the meaning: one that maps to EIO.
  return ERROR_IO_DEVICE;
}

}  // namespace rovodaro
