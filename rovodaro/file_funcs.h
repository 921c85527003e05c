// rovodaro/file_funcs.h
//
// File deletion, moving, durable renames, links, owners and temporary
// names. Paths are UTF-16: Windows takes them as they are, POSIX systems
// get their UTF-8 form. Separators are '/' on POSIX systems, '/' and '\'
// on Windows, where a path may also begin with a drive ("C:\", "C:") or a
// UNC root ("\\server\share\", "\\?\C:\", "\\?\UNC\server\share\").
//
// Every function that fails leaves errno telling why (Windows errors are
// mapped onto errno values as base::PlatformFileError describes in
// rovodaro/streams.h). Every system call goes through rovodaro::Sys().
//
// Thread-safety: the functions keep no state.
#pragma once

#include "rovodaro/export.h"
#include "rovodaro/platform_types.h"
#include "rovodaro/streams.h"
#include "rovodaro/vel_string.h"

namespace FileFuncs {

// Deletes `path`. `ignoreMissing`: a missing file counts as success.
ROVODARO_API bool DelFile(const char16_t* path, bool ignoreMissing);

// Moves `from` to `to`, replacing `to`. Across file systems the file is
// copied, as the Windows call does: into a new file beside `to`, which is
// synced and then renamed over `to` (the directory of `to` is synced too),
// and then the source is deleted. A failed copy removes its partial file;
// `to` and the source are then unchanged. When the source cannot be
// deleted after the copy the call fails with both files in place. Only
// files are copied: a folder moves only within one file system.
ROVODARO_API bool MoveFileW(const char16_t* from, const char16_t* to);

// Atomically replaces `to` by `from`; both must lie on one file system
// (else EXDEV), and nothing is copied. Whoever opens `to` finds either the
// old file or the new one, never neither, also across a crash (once the
// directory is synced, see SyncDirectoryOf). A symbolic link at `to` is
// itself replaced (resolve it first with ResolveLinks to replace its
// target).
// - POSIX systems: rename(2). Processes that hold the old file open or
//   mapped keep reading the old file.
// - Windows: a rename with POSIX semantics where the file system offers it
//   (Windows 10 1709 and later, NTFS): open handles of the old file stay
//   valid as on POSIX systems. Elsewhere MoveFileExW with
//   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, which fails with
//   EACCES while another process holds the old file open without sharing
//   deletion, or holds a view of it mapped.
ROVODARO_API bool RenameFile(const char16_t* from, const char16_t* to);

// RenameFile(from, to) for a caller that holds the old file at `to` open
// in `held` (null: it holds none), with its lock: the rename must not
// wait for the caller to close it.
// - POSIX systems: RenameFile; `held` stays open, and its lock with it.
// - Windows: RenameFile with `held` open, which a rename of POSIX semantics
//   can do. Where the system cannot replace a file that is open (EACCES:
//   no POSIX semantics, as on FAT, before Windows 10 1709 and under wine),
//   `held` is closed and its lock goes (a TReplaceLock keeps the other
//   savers out), and the rename is tried again while other handles still
//   hold the old file (a reader of it, a virus scanner), for about 2 s in
//   all; then it fails with EACCES. A file that another program holds
//   without sharing deletion, or that is mapped, cannot be replaced while
//   it does (EACCES after the retries).
// On failure `to` is as it was and `from` is still there; `held` may be
// closed.
ROVODARO_API bool RenameOverHeldFile(const char16_t* from, const char16_t* to, TFileStream* held);

// The path of the file that `path` names after following every symbolic
// link at its end (at most 40, else ELOOP): a relative link target is
// taken from the link's directory. The last one need not exist: a dangling
// link gives its target, a missing path itself. Links among the folders of
// the path stay as they are (a rename through them works alike). False
// with errno on any other failure (EACCES, ENOTDIR, ...), `target`
// unchanged. Windows: the path itself unless it is a symbolic link reparse
// point, whose target is then followed the same way.
ROVODARO_API bool ResolveLinks(const char16_t* path, CVelStringT& target);

// Gives `file` the permission bits that a file replacing `target` should
// have: those of `target` when it exists, else 0666 less the umask (files
// made by GetTempFileNameW start as 0600). False when the bits could not be
// set. Windows: a replacement takes the security of its folder, like
// every new file there; nothing is done and the result is true.
ROVODARO_API bool ApplyReplacementMode(const char16_t* target, const char16_t* file);

// Gives the open `file` the owner and group of an existing `target`
// (fchown), as far as the process may: a process that may not give the
// file away (EPERM) still sets the group when it may, and that is no
// failure. Returns whether `file` then has the owner and group of `target`
// (true when `target` does not exist). Call it before ApplyReplacementMode:
// a change of owner clears the set-user-ID and set-group-ID bits.
// Windows: nothing to do, true. A new file there belongs to the user who
// makes it, and only a process that holds the restore privilege could give
// it to another; who may read and write it follows from the folder's
// inherited permissions, not from the owner.
ROVODARO_API bool ApplyReplacementOwner(const char16_t* target, HANDLE file);

// Syncs the directory that holds `path`, so that a rename in it is durable.
// A file system that cannot sync directories (EINVAL) counts as success.
// Windows: nothing to do (a rename made with write-through is durable when
// it returns), true.
ROVODARO_API bool SyncDirectoryOf(const char16_t* path);

// The directory part of `path` ("." when it has none), without a trailing
// separator unless it is a root ("/", "C:\", "\\server\share\").
ROVODARO_API CVelStringT DirectoryOf(const char16_t* path);

}  // namespace FileFuncs

namespace base {

class ROVODARO_API CFile {
 public:
  // The folder for temporary files, with a trailing separator: $TMPDIR,
  // else /tmp (POSIX systems); what GetTempPathW of Windows says.
  static bool GetTempPathW(CVelStringT& path);
  // Makes a new, empty, uniquely named file in `directory` (mode 0600 on
  // POSIX systems) and returns its name in `result`. The name starts with
  // `prefix` (".kdr" when empty or null). `number` 0 asks for a unique
  // name; another number names the file "<prefix><number in lower-case
  // hex>.tmp" without creating it. Returns the number used (non-zero; for a
  // made name a digest of its unique part), 0 on failure, with `result`
  // unchanged. An empty `directory` fails.
  static unsigned GetTempFileNameW(const char16_t* directory, const char16_t* prefix,
                                   unsigned number, CVelStringT& result);
};

}  // namespace base
