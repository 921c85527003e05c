// The system call table, and the loops over it that the file operations
// of the platform layer share.

#include "rovodaro/system_calls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "rovodaro/code_page.h"
#include "rovodaro/internal/posix_io.h"

namespace rovodaro {
namespace {

// Plain forwarders: open(2) is variadic and several calls are declared
// noexcept or fortified by glibc, so the table holds functions of exactly
// its own types.
int CallOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int CallClose(int fd) { return ::close(fd); }
ssize_t CallRead(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
ssize_t CallWrite(int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); }
off_t CallLseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int CallFtruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int CallFsync(int fd) { return ::fsync(fd); }
int CallFstat(int fd, struct stat* info) { return ::fstat(fd, info); }
void* CallMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  return ::mmap(address, length, protection, flags, fd, offset);
}
int CallMunmap(void* address, size_t length) { return ::munmap(address, length); }
int CallUnlink(const char* path) { return ::unlink(path); }
int CallRename(const char* from, const char* to) { return ::rename(from, to); }
int CallMkstemp(char* pattern) { return ::mkstemp(pattern); }
void* CallMalloc(size_t size) { return std::malloc(size); }
int CallStat(const char* path, struct stat* info) { return ::stat(path, info); }
int CallChmod(const char* path, mode_t mode) { return ::chmod(path, mode); }

constexpr SystemCalls kDefaultCalls = {
    CallOpen,  CallClose,  CallRead,   CallWrite,  CallLseek,   CallFtruncate, CallFsync,
    CallFstat, CallMmap,   CallMunmap, CallUnlink, CallRename,  CallMkstemp,   CallMalloc,
    CallStat,  CallChmod,
};

// Constant-initialised: usable by static constructors of other modules.
SystemCalls g_calls = kDefaultCalls;

}  // namespace

SystemCalls& Sys() { return g_calls; }

const SystemCalls& DefaultSystemCalls() { return kDefaultCalls; }

namespace internal {

int OpenFile(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = Sys().open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int WriteAll(int fd, const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = Sys().write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    // A regular file never takes 0 bytes of a non-empty write; looping on
    // it would not end.
    if (n == 0) return -EIO;
    p += n;
    count -= static_cast<size_t>(n);
  }
  return 0;
}

int ReadAll(int fd, void* data, size_t count, size_t& done) {
  char* p = static_cast<char*>(data);
  done = 0;
  while (done < count) {
    const ssize_t n = Sys().read(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return 0;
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
