// The loops over the system call table that the POSIX file operations share.

#include "rovodaro/posix/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "rovodaro/code_page.h"
#include "rovodaro/system_calls.h"

namespace rovodaro {
namespace internal {

int OpenFile(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = Sys().open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

namespace {

// The loops of the transfers, over `call(pointer, count, offset)` that
// moves bytes at `offset` (ignored by the unpositioned calls).
template <class Call>
int WriteLoop(Call call, off_t offset, const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = call(p, count, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    // A regular file never takes 0 bytes of a non-empty write; looping on
    // it would not end.
    if (n == 0) return -EIO;
    p += n;
    offset += n;
    count -= static_cast<size_t>(n);
  }
  return 0;
}

template <class Call>
int ReadLoop(Call call, off_t offset, void* data, size_t count, size_t& done) {
  char* p = static_cast<char*>(data);
  done = 0;
  while (done < count) {
    const ssize_t n = call(p + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int WriteAll(int fd, const void* data, size_t count) {
  return WriteLoop([fd](const char* p, size_t n, off_t) { return Sys().write(fd, p, n); }, 0,
                   data, count);
}

int ReadAll(int fd, void* data, size_t count, size_t& done) {
  return ReadLoop([fd](char* p, size_t n, off_t) { return Sys().read(fd, p, n); }, 0, data,
                  count, done);
}

int WriteAllAt(int fd, off_t offset, const void* data, size_t count) {
  return WriteLoop(
      [fd](const char* p, size_t n, off_t at) { return Sys().pwrite(fd, p, n, at); }, offset,
      data, count);
}

int ReadAllAt(int fd, off_t offset, void* data, size_t count, size_t& done) {
  return ReadLoop([fd](char* p, size_t n, off_t at) { return Sys().pread(fd, p, n, at); },
                  offset, data, count, done);
}

int SyncFile(int fd) {
  while (Sys().fsync(fd) != 0) {
    if (errno != EINTR) return -errno;
  }
  return 0;
}

std::string SystemPath(const char16_t* path) {
  if (!path) return std::string();
  size_t n = 0;
  while (path[n]) ++n;
  return vel_text::Utf16ToUtf8(path, n);
}

}  // namespace internal
}  // namespace rovodaro
