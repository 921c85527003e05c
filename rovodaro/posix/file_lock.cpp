// Whole-file locks: open file description locks.
//
// Classic POSIX record locks belong to the process and vanish when any of
// its descriptors of the file closes, so two sources in one process could
// not exclude each other and a library's unrelated close would drop a
// lock. Locks of an open file description have neither fault; Linux has
// them since 3.15.

#include "rovodaro/file_lock.h"

#include <fcntl.h>

#include <cerrno>

#include "rovodaro/system_calls.h"

namespace rovodaro {
namespace {

base::PlatformFileError SetLock(HANDLE file, short type, bool wait) {
  const int fd = FdFromHandle(file);
  if (fd < 0) return -EBADF;
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file, however far it grows
  lock.l_pid = 0;  // required by open file description locks
  while (Sys().fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    // A lock held elsewhere: EAGAIN or EACCES, depending on the system.
    if (!wait && (errno == EACCES || errno == EAGAIN)) return -EAGAIN;
    return -errno;
  }
  return 0;
}

}  // namespace

base::PlatformFileError LockFile(HANDLE file, bool exclusive) {
  return SetLock(file, exclusive ? F_WRLCK : F_RDLCK, true);
}

base::PlatformFileError TryLockFile(HANDLE file, bool exclusive) {
  return SetLock(file, exclusive ? F_WRLCK : F_RDLCK, false);
}

base::PlatformFileError UnlockFile(HANDLE file) { return SetLock(file, F_UNLCK, false); }

}  // namespace rovodaro
