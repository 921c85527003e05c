// File identity from GetFileInformationByHandle.

#include "rovodaro/file_identity.h"

#include <cerrno>

#include "rovodaro/win32/io.h"

namespace rovodaro {

base::PlatformFileError GetFileIdentity(HANDLE file, FileIdentity& identity) {
  if (!file || file == INVALID_HANDLE_VALUE) return -EBADF;
  BY_HANDLE_FILE_INFORMATION info;
  // Fields are filled only after the query succeeds, so on failure the caller's identity keeps its
  // earlier contents.
  if (!Sys().GetFileInformationByHandle(file, &info)) return -internal::LastErrno();
  identity.device = info.dwVolumeSerialNumber;
  // The index is unique only within its volume, hence the serial number beside it. The high half
  // is widened before the shift, as a 32-bit value cannot be shifted by 32: high 1 and low 2 give
  // 0x100000002.
  identity.file = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.size = static_cast<long long>(
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  const unsigned long long ticks =
      (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;
  identity.writeTime = static_cast<long long>(ticks) * 100;
  identity.changeTime = 0;
  return 0;
}

base::PlatformFileError GetPathIdentity(const char16_t* path, FileIdentity& identity) {
  if (!path || !*path) return -ENOENT;
  // No access asked: the file's attributes only, open to every sharing mode;
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too.
  const HANDLE h = internal::OpenFile(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS);
  if (!h) return -errno;
  // The result is held until the handle is closed, so neither outcome leaks it.
  const int error = GetFileIdentity(h, identity);
  Sys().CloseHandle(h);
  return error;
}

}  // namespace rovodaro
