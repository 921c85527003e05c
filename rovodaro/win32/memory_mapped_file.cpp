// A whole file mapped read-only with CreateFileMappingW / MapViewOfFile.

#include "rovodaro/memory_mapped_file.h"

#include <cerrno>
#include <cstdint>

#include "rovodaro/win32/io.h"

namespace memmap {

using rovodaro::Sys;

// Opens the file, checks that it is on disk and maps all of it. The mapping is read-only even when
// readOnly is false: that only asks for write access and creates a missing file.
bool CMemoryMappedFile::load(const char16_t* path, bool readOnly, bool /*reserved*/,
                             long long /*reservedSize*/) {
  reset();
  if (!path || !*path) {
    m_error = ENOENT;
    return false;
  }
  HANDLE file;
  if (readOnly) {
    file = rovodaro::internal::OpenFile(path, GENERIC_READ, OPEN_EXISTING, 0);
  } else {
    // Opening first without creating, then creating exclusively, tells for
    // certain whether this call made the file.
    for (;;) {
      // If the file appears between this open and CREATE_NEW, the latter fails with EEXIST and the
      // loop returns here to open it.
      file = rovodaro::internal::OpenFile(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0);
      if (file || errno != ENOENT) break;
      file = rovodaro::internal::OpenFile(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, 0);
      if (file) {
        m_created = true;
        break;
      }
      if (errno != EEXIST) break;  // else another process made it meanwhile
    }
  }
  if (!file) {
    m_error = errno;
    return false;
  }
  m_file = file;

  BY_HANDLE_FILE_INFORMATION info;
  if (!Sys().GetFileInformationByHandle(file, &info)) return Fail(rovodaro::internal::LastErrno());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(EISDIR);
  if (::GetFileType(file) != FILE_TYPE_DISK) return Fail(EINVAL);
  // A high half of 1 and a low half of 5 give 4294967301 bytes, too many for a 32-bit size_t.
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > SIZE_MAX) return Fail(EFBIG);
  m_size = static_cast<size_t>(size);

  // Windows refuses to map an empty file, so such a file loads with neither section nor view.
  if (m_size > 0) {
    m_section = Sys().CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!m_section) return Fail(rovodaro::internal::LastErrno());
    void* data = Sys().MapViewOfFile(m_section, FILE_MAP_READ, 0, 0, 0);
    if (!data) return Fail(rovodaro::internal::LastErrno());
    m_data = data;
  }
  m_loaded = true;
  return true;
}

// Releases view, section and file in the reverse of the order load() took them. The cleared fields
// make a second call release nothing.
void CMemoryMappedFile::unload() {
  if (m_data) Sys().UnmapViewOfFile(m_data);
  if (m_section) Sys().CloseHandle(m_section);
  if (m_file != rovodaro::kInvalidHandle) Sys().CloseHandle(m_file);
  m_file = rovodaro::kInvalidHandle;
  m_section = nullptr;
  m_data = nullptr;
  m_size = 0;
  m_loaded = false;
}

}  // namespace memmap
