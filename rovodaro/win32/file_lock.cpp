// Whole-file locks: LockFileEx on one byte far beyond the end of any file.
//
// Windows byte-range locks are mandatory: a locked range refuses the reads
// and writes of every other handle. A range no file reaches leaves other
// programs' reads, writes and mappings alone, so the lock is advisory as on
// POSIX systems. Locks belong to the handle, and end with it or with the
// process.

#include "rovodaro/file_lock.h"

#include <cerrno>

#include "rovodaro/win32/io.h"

namespace rovodaro {
namespace {

// The last byte below 2^63: past every file a volume can hold.
OVERLAPPED LockRange() {
  OVERLAPPED o = {};
  o.Offset = 0xFFFFFFFEu;
  o.OffsetHigh = 0x7FFFFFFFu;
  return o;
}

base::PlatformFileError Lock(HANDLE file, bool exclusive, bool wait) {
  if (!file || file == INVALID_HANDLE_VALUE) return -EBADF;
  OVERLAPPED o = LockRange();
  DWORD flags = exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (!wait) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  if (Sys().LockFileEx(file, flags, 0, 1, 0, &o)) return 0;
  const DWORD error = ::GetLastError();
  if (!wait && (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)) return -EAGAIN;
  return -ErrnoFromWin32(error);
}

}  // namespace

base::PlatformFileError LockFile(HANDLE file, bool exclusive) { return Lock(file, exclusive, true); }

base::PlatformFileError TryLockFile(HANDLE file, bool exclusive) {
  return Lock(file, exclusive, false);
}

base::PlatformFileError UnlockFile(HANDLE file) {
  if (!file || file == INVALID_HANDLE_VALUE) return -EBADF;
  OVERLAPPED o = LockRange();
  if (Sys().UnlockFileEx(file, 0, 1, 0, &o)) return 0;
  const DWORD error = ::GetLastError();
  // Windows says ERROR_NOT_LOCKED for a range it does not hold; wine says
  // ERROR_LOCK_VIOLATION.
  return error == ERROR_NOT_LOCKED || error == ERROR_LOCK_VIOLATION ? 0 : -ErrnoFromWin32(error);
}

}  // namespace rovodaro
