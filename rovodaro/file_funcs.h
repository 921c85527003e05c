// rovodaro/file_funcs.h
//
// File deletion, moving, temporary names and durable renames. Paths are
// UTF-16 and are converted to UTF-8 for the system.
//
// Thread-safety: the functions keep no state.
#pragma once

#include "rovodaro/export.h"
#include "rovodaro/vel_string.h"

namespace FileFuncs {

// Every function that fails leaves errno telling why.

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

// Atomically replaces `to` by `from` (rename(2)); both must lie on one file
// system. Nothing is copied.
ROVODARO_API bool RenameFile(const char16_t* from, const char16_t* to);

// Gives `file` the permission bits that a file replacing `target` should
// have: those of `target` when it exists, else 0666 less the umask (files
// made by GetTempFileNameW start as 0600). False when the bits could not be
// set.
ROVODARO_API bool ApplyReplacementMode(const char16_t* target, const char16_t* file);

// fsyncs the directory that holds `path`, so that a rename in it is durable.
// A file system that cannot sync directories (EINVAL) counts as success.
ROVODARO_API bool SyncDirectoryOf(const char16_t* path);

// The directory part of `path` ("." when it has none), without a trailing
// separator unless it is the root "/".
ROVODARO_API CVelStringT DirectoryOf(const char16_t* path);

}  // namespace FileFuncs

namespace base {

class ROVODARO_API CFile {
 public:
  // The folder for temporary files: $TMPDIR, else /tmp, with a trailing '/'.
  static bool GetTempPathW(CVelStringT& path);
  // Makes a new, empty, uniquely named file in `directory` (mkstemp, mode
  // 0600) and returns its name in `result`. The name starts with `prefix`
  // (".kdr" when empty or null). `number` 0 asks for a unique name; another
  // number names the file "<prefix><number in lower-case hex>.tmp" without
  // creating it. Returns the number used (non-zero; for a made name a digest
  // of its unique part), 0 on failure, with `result` unchanged. An empty
  // `directory` fails.
  static unsigned GetTempFileNameW(const char16_t* directory, const char16_t* prefix,
                                   unsigned number, CVelStringT& result);
};

}  // namespace base
