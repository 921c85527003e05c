// The loops over the system call table that the Windows file operations
// share.

#include "rovodaro/win32/io.h"

#include <cerrno>

namespace rovodaro {
namespace internal {
namespace {

// ReadFile and WriteFile take 32-bit counts.
constexpr size_t kMaxChunk = 1u << 30;

OVERLAPPED At(long long offset) {
  OVERLAPPED o = {};
  o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
  return o;
}

}  // namespace

HANDLE OpenFile(const char16_t* path, DWORD access, DWORD disposition, DWORD flags) {
  const HANDLE h = Sys().CreateFileW(WidePath(path), access, kShareAll, nullptr, disposition,
                                     flags ? flags : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) return h;
  int error = LastErrno();
  if (error == EACCES) {
    const DWORD attributes = Sys().GetFileAttributesW(WidePath(path));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      error = EISDIR;
  }
  errno = error;
  return nullptr;
}

int WriteAll(HANDLE file, long long offset, const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    const DWORD chunk = static_cast<DWORD>(count < kMaxChunk ? count : kMaxChunk);
    DWORD n = 0;
    OVERLAPPED o = At(offset);
    if (!Sys().WriteFile(file, p, chunk, &n, offset >= 0 ? &o : nullptr)) return -LastErrno();
    // A file never takes 0 bytes of a non-empty write; looping on it would
    // not end.
    if (n == 0) return -EIO;
    p += n;
    if (offset >= 0) offset += n;
    count -= n;
  }
  return 0;
}

int ReadAll(HANDLE file, long long offset, void* data, size_t count, size_t& done) {
  char* p = static_cast<char*>(data);
  done = 0;
  while (done < count) {
    const size_t left = count - done;
    const DWORD chunk = static_cast<DWORD>(left < kMaxChunk ? left : kMaxChunk);
    DWORD n = 0;
    OVERLAPPED o = At(offset + static_cast<long long>(done));
    if (!Sys().ReadFile(file, p + done, chunk, &n, offset >= 0 ? &o : nullptr)) {
      // An OVERLAPPED read at or past the end reports the end as an error.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return -LastErrno();
    }
    if (n == 0) break;
    done += n;
  }
  return 0;
}

}  // namespace internal
}  // namespace rovodaro
