// The system call table of POSIX systems.

#include "rovodaro/system_calls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace rovodaro {
namespace {

// Plain forwarders: open(2) and fcntl(2) are variadic and several calls are
// declared noexcept or fortified by glibc, so the table holds functions of
// exactly its own types.
int CallOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
// The forwarders pass the result and errno through unchanged and retry nothing. Handling EINTR and
// short transfers is left to the callers, such as the loops in io.cpp.
int CallClose(int fd) { return ::close(fd); }
ssize_t CallRead(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
ssize_t CallWrite(int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); }
off_t CallLseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int CallFtruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int CallFsync(int fd) { return ::fsync(fd); }
int CallFstat(int fd, struct stat* info) { return ::fstat(fd, info); }
// Failure is MAP_FAILED, not null, so callers must compare with that.
void* CallMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  return ::mmap(address, length, protection, flags, fd, offset);
}
int CallMunmap(void* address, size_t length) { return ::munmap(address, length); }
int CallUnlink(const char* path) { return ::unlink(path); }
int CallRename(const char* from, const char* to) { return ::rename(from, to); }
// The chosen name is written into `pattern`, which must therefore be writable.
int CallMkstemp(char* pattern) { return ::mkstemp(pattern); }
void* CallMalloc(size_t size) { return std::malloc(size); }
int CallStat(const char* path, struct stat* info) { return ::stat(path, info); }
int CallChmod(const char* path, mode_t mode) { return ::chmod(path, mode); }
ssize_t CallPread(int fd, void* buffer, size_t count, off_t offset) {
  return ::pread(fd, buffer, count, offset);
}
ssize_t CallPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return ::pwrite(fd, buffer, count, offset);
}
int CallFcntl(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
int CallLstat(const char* path, struct stat* info) { return ::lstat(path, info); }
// The result is not null-terminated, and a count equal to `size` may mean that the target was cut
// off.
ssize_t CallReadlink(const char* path, char* buffer, size_t size) {
  return ::readlink(path, buffer, size);
}
int CallFchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int CallFchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

// The initialisers are matched by position and must follow the member order of SystemCalls. The
// compiler catches a swap of different signatures, but close and fsync, or stat and lstat, have
// the same type and would trade places silently.
constexpr SystemCalls kDefaultCalls = {
    CallOpen,  CallClose,  CallRead,   CallWrite,  CallLseek,    CallFtruncate,
    CallFsync, CallFstat,  CallMmap,   CallMunmap, CallUnlink,   CallRename,
    CallMkstemp, CallMalloc, CallStat, CallChmod,  CallPread,    CallPwrite,
    CallFcntl, CallLstat,  CallReadlink, CallFchown, CallFchmod,
};

// Constant-initialised: usable by static constructors of other modules.
SystemCalls g_calls = kDefaultCalls;

}  // namespace

// The reference is writable: assigning an entry redirects later calls through it for all users of
// the table. Nothing here synchronises that with calls on other threads.
SystemCalls& Sys() { return g_calls; }

// g_calls is a separate copy, so changes made through Sys() do not reach this table, and assigning
// it to Sys() restores the original entries.
const SystemCalls& DefaultSystemCalls() { return kDefaultCalls; }

}  // namespace rovodaro
