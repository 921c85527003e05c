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

// Deletes `path`. `ignoreMissing`: a missing file counts as success.
ROVODARO_API bool DelFile(const char16_t* path, bool ignoreMissing);

// Moves `from` to `to`, replacing `to`. Across file systems the file is
// copied (and synced) and then the source is deleted, as the Windows call
// does; a failed copy removes the partial target and keeps the source.
ROVODARO_API bool MoveFileW(const char16_t* from, const char16_t* to);

// Atomically replaces `to` by `from` (rename(2)); both must lie on one file
// system. Nothing is copied.
ROVODARO_API bool RenameFile(const char16_t* from, const char16_t* to);

// fsyncs the directory that holds `path`, so that a rename in it is durable.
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
  // (".kdr" when empty). `number` 0 asks for a unique name; another number
  // names the file "<prefix><number in hex>.tmp" without creating it.
  // Returns the number used (non-zero), 0 on failure.
  static unsigned GetTempFileNameW(const char16_t* directory, const char16_t* prefix,
                                   unsigned number, CVelStringT& result);
};

}  // namespace base
