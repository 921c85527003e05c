// Whole-file locks: LockFileEx on one byte far beyond the end of any file.
//
// Windows byte-range locks are mandatory: a locked range refuses the reads
// and writes of every other handle. A range no file reaches leaves other
// programs' reads, writes and mappings alone, so the lock is advisory as on
// POSIX systems. Locks belong to the handle, and end with it or with the
// process.
//
// The replacement lock is a named mutex. Without a rename of POSIX
// semantics (file systems other than NTFS, Windows before 10 1709, wine) a
// file cannot be renamed over while any handle holds it open, so a saver
// must close the old file, and give up its lock, before the rename; the
// mutex outlives that close. A lock file beside each key file would do the
// same across machines, but would stay beside it for ever (deleting a lock
// file races with the next process that opens it).

#include "rovodaro/file_lock.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "rovodaro/file_funcs.h"
#include "rovodaro/internal/path_rules.h"
#include "rovodaro/win32/io.h"

namespace rovodaro {
namespace {

// The last byte below 2^63: past every file a volume can hold.
OVERLAPPED LockRange() {
  OVERLAPPED o = {};
  o.Offset = 0xFFFFFFFEu;
  o.OffsetHigh = 0x7FFFFFFFu;
  return o;
}

base::PlatformFileError Lock(HANDLE file, bool exclusive, bool wait) {
  if (!file || file == INVALID_HANDLE_VALUE) return -EBADF;
  OVERLAPPED o = LockRange();
  DWORD flags = exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (!wait) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  if (Sys().LockFileEx(file, flags, 0, 1, 0, &o)) return 0;
  const DWORD error = ::GetLastError();
  if (!wait && (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)) return -EAGAIN;
  return -ErrnoFromWin32(error);
}

// FNV-1a over UTF-16 units.
unsigned long long Digest(const std::u16string& text) {
  unsigned long long h = 14695981039346656037ull;
  for (char16_t c : text) {
    h = (h ^ (c & 0xFF)) * 1099511628211ull;
    h = (h ^ (c >> 8)) * 1099511628211ull;
  }
  return h;
}

// `text` in upper case as the file system compares names (no locale).
std::u16string Folded(const std::u16string& text) {
  if (text.empty()) return text;
  std::u16string out(text.size(), u'\0');
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE,
                                internal::WidePath(text.c_str()), static_cast<int>(text.size()),
                                reinterpret_cast<LPWSTR>(&out[0]), static_cast<int>(out.size()),
                                nullptr, nullptr, 0);
  return n == static_cast<int>(text.size()) ? out : text;
}

// The mutex's name for `path`: the folder by its identity, so that every
// path to it (drive letters, UNC names, links among folders) names one
// lock; where the folder cannot be opened, by its full path.
std::wstring LockName(const char16_t* path) {
  const std::u16string whole = path;
  size_t leaf = whole.size();
  while (leaf > 0 && !internal::IsPathSeparator(whole[leaf - 1])) --leaf;
  const std::u16string name = Folded(whole.substr(leaf));
  const CVelStringT folder = FileFuncs::DirectoryOf(path);

  unsigned long volume = 0;
  unsigned long long folderKey = 0;
  const HANDLE h = internal::OpenFile(folder.c_str(), FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS);
  BY_HANDLE_FILE_INFORMATION info;
  if (h && Sys().GetFileInformationByHandle(h, &info)) {
    volume = info.dwVolumeSerialNumber;
    folderKey = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  } else {
    wchar_t full[MAX_PATH * 4];
    const DWORD n = ::GetFullPathNameW(internal::WidePath(folder.c_str()), MAX_PATH * 4, full,
                                       nullptr);
    if (n > 0 && n < MAX_PATH * 4)
      folderKey = Digest(Folded(std::u16string(reinterpret_cast<const char16_t*>(full), n)));
  }
  if (h) Sys().CloseHandle(h);
  wchar_t text[96];
  std::swprintf(text, sizeof text / sizeof text[0], L"Local\\rovodaro-replace-%08lx-%016llx-%016llx",
                volume, folderKey, Digest(name));
  return text;
}

}  // namespace

base::PlatformFileError LockFile(HANDLE file, bool exclusive) { return Lock(file, exclusive, true); }

base::PlatformFileError TryLockFile(HANDLE file, bool exclusive) {
  return Lock(file, exclusive, false);
}

base::PlatformFileError UnlockFile(HANDLE file) {
  if (!file || file == INVALID_HANDLE_VALUE) return -EBADF;
  OVERLAPPED o = LockRange();
  if (Sys().UnlockFileEx(file, 0, 1, 0, &o)) return 0;
  const DWORD error = ::GetLastError();
  // Windows says ERROR_NOT_LOCKED for a range it does not hold; wine says
  // ERROR_LOCK_VIOLATION.
  return error == ERROR_NOT_LOCKED || error == ERROR_LOCK_VIOLATION ? 0 : -ErrnoFromWin32(error);
}

base::PlatformFileError TReplaceLock::Lock(const char16_t* path) {
  if (m_held) return -EBUSY;
  if (!path || !*path) return -ENOENT;
  const std::wstring name = LockName(path);
  const HANDLE mutex = Sys().CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) return -internal::LastErrno();
  // WAIT_ABANDONED: its holder died; the mutex is this thread's now.
  const DWORD waited = Sys().WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    const int error = waited == WAIT_FAILED ? internal::LastErrno() : EIO;
    Sys().CloseHandle(mutex);
    return -error;
  }
  m_mutex = mutex;
  m_held = true;
  return 0;
}

void TReplaceLock::Unlock() {
  if (!m_held) return;
  Sys().ReleaseMutex(m_mutex);
  Sys().CloseHandle(m_mutex);
  m_mutex = kInvalidHandle;
  m_held = false;
}

}  // namespace rovodaro
