// rovodaro/file_lock.h
//
// Advisory whole-file locks between processes, held by an open file: two
// opens of one file exclude each other also inside one process, and every
// process that takes the lock on its own open of the file takes part. A
// lock is released by UnlockFile, by closing the handle (on POSIX systems:
// the last descriptor of the open) and when the process dies, however it
// dies.
//
//   TFileStream file(path, TFileStream::kRead | TFileStream::kWrite);
//   if (rovodaro::LockFile(file.GetHandle(), true) == 0) {
//     ... read, write ...
//     rovodaro::UnlockFile(file.GetHandle());
//   }
//
// Advisory: reads and writes of programs that do not ask for the lock are
// never blocked, and neither are mappings. POSIX systems use open file
// description locks (fcntl F_OFD_SETLKW over the whole file); Windows
// locks one byte far beyond the end of any file (LockFileEx), which no
// read or write reaches.
//
// A handle holds one lock at a time: to change between shared and
// exclusive, unlock first (an upgrade in place would deadlock two holders
// of the shared lock, and Windows cannot convert a lock at all). A shared
// lock works on a handle opened for reading only; an exclusive one needs a
// handle opened for writing (POSIX systems refuse it on another with
// -EBADF).
//
// Every system call goes through rovodaro::Sys(). Thread-safety: the
// functions keep no state; a lock belongs to the handle, not to a thread.
#pragma once

#include "rovodaro/export.h"
#include "rovodaro/platform_types.h"
#include "rovodaro/streams.h"

namespace rovodaro {

// Takes a shared or an exclusive lock on `file`, waiting while another
// open of the file holds a lock that conflicts. Returns 0, or a negative
// errno (-EBADF for an invalid handle, -ENOLCK when the system or the file
// system has no locks to give).
ROVODARO_API base::PlatformFileError LockFile(HANDLE file, bool exclusive);

// As LockFile, but fails with -EAGAIN instead of waiting.
ROVODARO_API base::PlatformFileError TryLockFile(HANDLE file, bool exclusive);

// Releases the lock of `file`; a handle that holds none is no failure.
// Returns 0, or a negative errno.
ROVODARO_API base::PlatformFileError UnlockFile(HANDLE file);

}  // namespace rovodaro
