// rovodaro/file_identity.h
//
// What tells one file from another, and one state of a file's contents from
// another, without reading it: to learn whether the file at a path is still
// the one that was read, and unchanged.
//
//   rovodaro::FileIdentity read, now;
//   rovodaro::GetFileIdentity(stream.GetHandle(), read);
//   ...
//   if (rovodaro::GetPathIdentity(path, now) != 0 || !rovodaro::SameContents(read, now))
//     ...  // replaced, deleted, or written meanwhile
//
// Every system call goes through rovodaro::Sys(). Thread-safety: the
// functions keep no state.
#pragma once

#include "rovodaro/export.h"
#include "rovodaro/platform_types.h"
#include "rovodaro/streams.h"

namespace rovodaro {

struct FileIdentity {
  // The volume that holds the file: st_dev (POSIX), the volume serial
  // number (Windows).
  unsigned long long device = 0;
  // The file on that volume: st_ino (POSIX), the file index (Windows).
  unsigned long long file = 0;
  // Bytes.
  long long size = 0;
  // Time of the last write to the contents, in nanoseconds since an epoch
  // of the system (POSIX: 1970; Windows: 1601, in steps of 100 ns).
  long long writeTime = 0;
  // Time of the last change of the file's status (POSIX st_ctim, in ns;
  // every write and every change of the times moves it, and no program can
  // set it back). 0 on Windows.
  long long changeTime = 0;
};

// The identity of an open file (fstat; Windows GetFileInformationByHandle).
// Returns 0, or a negative errno (-EBADF for an invalid handle).
ROVODARO_API base::PlatformFileError GetFileIdentity(HANDLE file, FileIdentity& identity);

// The identity of the file that `path` names, following symbolic links
// (stat; Windows opens the path for no access, shared for everything).
// Returns 0, -ENOENT when nothing is there (also for a dangling link), or
// another negative errno.
ROVODARO_API base::PlatformFileError GetPathIdentity(const char16_t* path,
                                                     FileIdentity& identity);

// One file: the same device and file number (hard links to one file are
// one file).
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.file == b.file;
}

// One file whose contents were not written between the two looks: same
// file, size and times. A write that keeps the size and falls within the
// granularity of the file system's clock (and, on Windows, a program that
// sets the write time back) goes unseen.
inline bool SameContents(const FileIdentity& a, const FileIdentity& b) {
  return SameFile(a, b) && a.size == b.size && a.writeTime == b.writeTime &&
         a.changeTime == b.changeTime;
}

}  // namespace rovodaro
