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
// TReplaceLock (below) orders the processes that may replace the file at a
// path, where a replacement needs the old file closed.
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

// The lock of a saver that may replace the file at a path: while one
// holds it for a path, every other that asks for it for that path waits.
// The file's own lock (LockFile) orders readers and writers of the file;
// a replacement needs this one besides where the system cannot rename a
// file over one that is open (FileFuncs::RenameOverHeldFile): the saver
// then lets go of the old file, and of its lock, just before the rename,
// and this lock keeps the other savers from taking the old file meanwhile.
// Readers need not take it: they read the old file or the new one, never
// a part of either. Take it before the file's lock, never while holding it.
//
// - POSIX systems: a rename keeps the old file open, and its lock with it:
//   nothing to do, Lock returns 0 at once.
// - Windows: a mutex of the session, named after the identity of the
//   path's folder (volume and file index) and the name in it with its case
//   folded, so that every path to one file takes one lock. The system
//   releases it when the process dies (the next holder takes it over).
//   Savers on other machines (a shared folder) or in other sessions are
//   ordered by the file's lock only, which a saver gives up for the rename.
//
// Lock and Unlock on the thread that locked (Windows mutexes belong to a
// thread). A thread may take it again for the same path without waiting.
class ROVODARO_API TReplaceLock {
 public:
  TReplaceLock() = default;
  ~TReplaceLock() { Unlock(); }
  TReplaceLock(const TReplaceLock&) = delete;
  TReplaceLock& operator=(const TReplaceLock&) = delete;

  // Waits until it holds the lock for `path` (the file itself need not
  // exist). Returns 0, or a negative errno (-EBUSY when this object holds
  // a lock already).
  base::PlatformFileError Lock(const char16_t* path);
  // Releases the lock, if held.
  void Unlock();

 private:
  bool m_held = false;
  HANDLE m_mutex = kInvalidHandle;  // Windows
};

}  // namespace rovodaro
