// rovodaro/memory_mapped_file.h
//
// memmap::CMemoryMappedFile: a whole file mapped read-only into memory.
//
//   memmap::CMemoryMappedFile file;
//   file.reset();
//   if (file.load(u"/etc/app.kdr", true, false, 0))
//     Parse(file.GetData(), file.GetSize());
//
// load() opens the file (read-only, or read-write creating it when missing)
// and maps it. An empty file is loaded with size 0 and is not mapped;
// IsNewlyCreated() tells that load() created it. Only regular files load:
// a directory fails with EISDIR, a device or FIFO with EINVAL (a FIFO is
// opened without blocking). The mapping is shared and read-only: writes
// through GetFileHandle() to the file show in the image. The image stays
// valid until unload(), reset() or destruction.
//
// What other programs can do to a mapped file differs by system:
// - POSIX systems: a file that another writer shortens meanwhile faults
//   (SIGBUS) when its lost pages are read, so a file is grown through the
//   handle and loaded again, never cut. Renaming over it and deleting it
//   work; the image stays the old file's.
// - Windows (CreateFileMappingW / MapViewOfFile; the file is shared for
//   reading, writing and deletion): while the view is mapped nobody can
//   cut the file (ERROR_USER_MAPPED_FILE), nor delete it or rename another
//   file over it (ERROR_ACCESS_DENIED). Unload before such a change.
//
// Thread-safety: one thread at a time.
#pragma once

#include <cstddef>

#include "rovodaro/export.h"
#include "rovodaro/platform_types.h"

namespace memmap {

class ROVODARO_API CMemoryMappedFile {
 public:
  CMemoryMappedFile();
  ~CMemoryMappedFile();
  CMemoryMappedFile(const CMemoryMappedFile&) = delete;
  CMemoryMappedFile& operator=(const CMemoryMappedFile&) = delete;

  // Unloads and clears every state.
  void reset();
  // Opens and maps `path`. With `readOnly` false the file is opened for
  // reading and writing and created empty when missing. `reserved` and
  // `reservedSize` are not used (pass false and 0). Returns false when the
  // file cannot be opened, examined or mapped; the object is then unloaded.
  bool load(const char16_t* path, bool readOnly, bool reserved, long long reservedSize);
  // Unmaps and closes. IsNewlyCreated() and GetLastError() keep their
  // values until the next load() or reset().
  void unload();

  HANDLE GetFileHandle() const;         // the open file, kInvalidHandle if none
  const unsigned char* GetData() const; // the image; null when empty or unloaded
  size_t GetSize() const;               // bytes of the image
  bool IsLoaded() const;
  bool IsNewlyCreated() const;          // load() created the file
  int GetLastError() const;             // errno of the last failed load, else 0

 private:
  // Unloads, records `error` and returns false.
  bool Fail(int error);

  HANDLE m_file;     // the open file, kInvalidHandle if none
  void* m_section;   // Windows: the file mapping object; unused elsewhere
  void* m_data;
  size_t m_size;
  bool m_loaded;
  bool m_created;
  int m_error;
};

}  // namespace memmap
