// Deleting, moving, linking and naming files on Windows.
//
// What the tests under wine (8.0) cannot show, and a run of the same suite
// on Windows 10 or later with NTFS does:
// - Renames with POSIX semantics: wine answers ERROR_INVALID_PARAMETER, so
//   every replacement there closes the old file and renames with
//   MoveFileExW. Only Windows takes the path that keeps the old file open
//   (FileFuncsTest.RenameOverAnOpenFile, skipped under wine).
// - Mapped files: wine refuses to replace a file with a view mapped, and to
//   shorten it, as Windows does with MoveFileExW; whether the rename of
//   POSIX semantics replaces one it cannot tell
//   (OutsideProgramTest.AnotherProgramMapsTheFile takes either outcome).
// - Names pending deletion: wine still opens a file that was deleted while
//   another handle holds it, and reads its old bytes; Windows refuses it
//   (ERROR_ACCESS_DENIED), and from 10 1903 on NTFS removes the name at
//   once. A save under wine can therefore write into such a file.
// - Sharing violations: wine checks share modes as Windows does, but no
//   virus scanner or indexer holds files there, so the retries of
//   RenameOverHeldFile only meet the tests' own handles; and wine run by
//   root writes files with the read-only attribute.

#include "rovodaro/file_funcs.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "rovodaro/win32/io.h"

#include <winioctl.h>

using rovodaro::Sys;
using rovodaro::internal::LastErrno;
using rovodaro::internal::WidePath;

namespace {

bool Fail(int error) {
  errno = error;
  return false;
}

bool Empty(const char16_t* path) { return !path || !*path; }

// What FSCTL_GET_REPARSE_POINT gives for a symbolic link (the driver kit's
// REPARSE_DATA_BUFFER, which the user-mode headers lack).
struct SymbolicLinkReparse {
  ULONG tag;
  USHORT dataLength;
  USHORT reserved;
  USHORT substituteOffset;
  USHORT substituteLength;
  USHORT printOffset;
  USHORT printLength;
  ULONG flags;
  WCHAR names[1];
};
constexpr ULONG kSymlinkRelative = 1;

// FileRenameInfoEx (Windows 10 1709), which the headers declare only for
// targets of that version.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The target of the symbolic link at `path`, into `target`; false when it
// is no symbolic link (errno 0) or cannot be read (errno set).
bool ReadLink(const std::u16string& path, std::u16string& target, bool& relative) {
  const HANDLE h = rovodaro::internal::OpenFile(
      path.c_str(), 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (!h) return false;
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const BOOL ok = Sys().DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                        static_cast<DWORD>(buffer.size()), &got, nullptr);
  const int error = ok ? 0 : LastErrno();
  Sys().CloseHandle(h);
  if (!ok) return Fail(error);
  const auto* link = reinterpret_cast<const SymbolicLinkReparse*>(buffer.data());
  if (got < offsetof(SymbolicLinkReparse, names) || link->tag != IO_REPARSE_TAG_SYMLINK)
    return Fail(0);
  // The print name is the link's text as it was made; the substitute name
  // may carry the "\??\" prefix of the object manager.
  USHORT offset = link->printOffset, length = link->printLength;
  if (length == 0) offset = link->substituteOffset, length = link->substituteLength;
  const size_t start = offsetof(SymbolicLinkReparse, names) + offset;
  if (start + length > got) return Fail(EIO);
  target.assign(reinterpret_cast<const char16_t*>(buffer.data() + start), length / 2);
  if (target.compare(0, 4, u"\\??\\") == 0) target.erase(0, 4);
  relative = (link->flags & kSymlinkRelative) != 0;
  return true;
}

}  // namespace

namespace FileFuncs {

bool DelFile(const char16_t* path, bool ignoreMissing) {
  if (Empty(path)) return Fail(EINVAL);
  if (Sys().DeleteFileW(WidePath(path))) return true;
  const int error = LastErrno();
  if (ignoreMissing && error == ENOENT) return true;
  return Fail(error);
}

bool MoveFileW(const char16_t* from, const char16_t* to) {
  if (Empty(from) || Empty(to)) return Fail(ENOENT);
  // Across volumes the system copies and deletes; write-through returns
  // only when the copy is on the disk.
  if (Sys().MoveFileExW(WidePath(from), WidePath(to),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED |
                            MOVEFILE_WRITE_THROUGH))
    return true;
  return Fail(LastErrno());
}

bool RenameFile(const char16_t* from, const char16_t* to) {
  if (Empty(from) || Empty(to)) return Fail(ENOENT);
  // The rename with POSIX semantics works on the source's handle, opened
  // for deletion and shared for everything.
  const HANDLE h = rovodaro::internal::OpenFile(from, DELETE | SYNCHRONIZE, OPEN_EXISTING,
                                                FILE_FLAG_BACKUP_SEMANTICS);
  if (!h) return false;
  const size_t units = std::char_traits<char16_t>::length(to);
  const size_t size = offsetof(FILE_RENAME_INFO, FileName) + (units + 1) * sizeof(WCHAR);
  std::vector<unsigned char> buffer(size, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // FileRenameInfoEx reads the first member as flags (the headers declare it
  // as the boolean of the older FileRenameInfo).
  const DWORD flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  std::memcpy(info, &flags, sizeof flags);
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(units * sizeof(WCHAR));
  std::memcpy(info->FileName, to, units * sizeof(WCHAR));
  const bool renamed = Sys().SetFileInformationByHandle(h, kFileRenameInfoEx, info,
                                                        static_cast<DWORD>(size));
  const DWORD error = renamed ? 0 : ::GetLastError();
  if (renamed) Sys().FlushFileBuffers(h);
  Sys().CloseHandle(h);
  if (renamed) return true;
  // A system or file system without the POSIX form (before Windows 10
  // 1709, FAT): the classic replacing rename.
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
      error != ERROR_INVALID_FUNCTION &&
      error != ERROR_CALL_NOT_IMPLEMENTED)
    return Fail(rovodaro::ErrnoFromWin32(error));
  if (Sys().MoveFileExW(WidePath(from), WidePath(to),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  return Fail(LastErrno());
}

bool RenameOverHeldFile(const char16_t* from, const char16_t* to, TFileStream* held) {
  if (RenameFile(from, to)) return true;
  if (errno != EACCES) return false;
  // No rename over an open file here: the caller's handle goes first; other
  // processes' handles (a reader of the old file, a scanner) go soon.
  if (held) held->Close();
  constexpr DWORD kPauses[] = {0, 1, 2, 5, 10, 20, 50, 100, 200, 300, 400, 500, 500};
  for (const DWORD pause : kPauses) {
    ::Sleep(pause);
    if (RenameFile(from, to)) return true;
    if (errno != EACCES) return false;
  }
  return false;
}

bool ResolveLinks(const char16_t* path, CVelStringT& target) {
  if (Empty(path)) return Fail(ENOENT);
  std::u16string current = path;
  constexpr int kMaxLinks = 40;
  for (int links = 0;; ++links) {
    const DWORD attributes = Sys().GetFileAttributesW(WidePath(current.c_str()));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (LastErrno() != ENOENT) return Fail(LastErrno());
      break;  // a missing last component: this is where the file goes
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) break;
    std::u16string link;
    bool relative = false;
    if (!ReadLink(current, link, relative)) {
      if (errno == 0) break;  // another kind of reparse point: the path itself
      return false;
    }
    if (links == kMaxLinks) return Fail(ELOOP);
    if (relative) {
      const CVelStringT folder = DirectoryOf(current.c_str());
      std::u16string joined(folder.c_str());
      if (!joined.empty() && joined.back() != u'\\' && joined.back() != u'/') joined += u'\\';
      current = joined == u".\\" ? link : joined + link;
    } else {
      current = link;
    }
  }
  target = current.c_str();
  return true;
}

bool ApplyReplacementMode(const char16_t* /*target*/, const char16_t* /*file*/) {
  // A new file takes the permissions that its folder passes on; the file it
  // replaces had the same folder.
  return true;
}

bool ApplyReplacementOwner(const char16_t* /*target*/, HANDLE file) {
  // Only a process with the restore privilege could give a file to another
  // user, and access follows the folder's inherited permissions anyway.
  if (!file || file == INVALID_HANDLE_VALUE) return Fail(EBADF);
  return true;
}

bool SyncDirectoryOf(const char16_t* /*path*/) {
  // Folders cannot be flushed; a rename is made durable by its write-through
  // (RenameFile).
  return true;
}

}  // namespace FileFuncs

namespace base {

bool CFile::GetTempPathW(CVelStringT& path) {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH + 1) return Fail(rovodaro::internal::LastErrno());
  std::u16string folder(reinterpret_cast<const char16_t*>(buffer), n);
  if (folder.back() != u'\\' && folder.back() != u'/') folder.push_back(u'\\');
  path = folder.c_str();
  return true;
}

unsigned CFile::GetTempFileNameW(const char16_t* directory, const char16_t* prefix,
                                 unsigned number, CVelStringT& result) {
  if (Empty(directory)) {
    errno = ENOENT;
    return 0;
  }
  std::u16string name = directory;
  // The folder's own separator style: "C:/x" stays with '/'.
  if (name.back() != u'\\' && name.back() != u'/')
    name.push_back(name.find(u'\\') == std::u16string::npos ? u'/' : u'\\');
  name += prefix && *prefix ? std::u16string(prefix) : std::u16string(u".kdr");
  static const char16_t kHex[] = u"0123456789abcdef";

  if (number != 0) {
    std::u16string digits;
    for (unsigned n = number; n; n >>= 4) digits.insert(digits.begin(), kHex[n & 15]);
    result = (name + digits + u".tmp").c_str();
    return number;
  }

  // Six characters of a counter mixed with the process and the clock, made
  // exclusively (CREATE_NEW), as mkstemp does.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    LARGE_INTEGER clock;
    ::QueryPerformanceCounter(&clock);
    unsigned long long seed = (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32) ^
                              static_cast<unsigned long long>(clock.QuadPart) ^
                              (static_cast<unsigned long long>(counter++) * 0x9E3779B97F4A7C15ull);
    seed ^= seed >> 29;
    seed *= 0xBF58476D1CE4E5B9ull;
    seed ^= seed >> 32;
    std::u16string unique;
    for (int i = 0; i < 6; ++i, seed >>= 4) unique.push_back(kHex[seed & 15]);
    const std::u16string candidate = name + unique;
    const HANDLE h = rovodaro::internal::OpenFile(candidate.c_str(), GENERIC_WRITE, CREATE_NEW, 0);
    if (!h) {
      if (errno == EEXIST) continue;
      return 0;
    }
    Sys().CloseHandle(h);
    result = candidate.c_str();
    unsigned digest = 2166136261u;
    for (char16_t c : unique) digest = (digest ^ c) * 16777619u;
    return digest ? digest : 1;
  }
  errno = EEXIST;
  return 0;
}

}  // namespace base
