// tests/rovodaro/posix/fault_calls.h
//
// The faulty forms of the POSIX system call table, for
// tests/rovodaro/fault_injection.h (which includes this file; do not
// include it alone). One Call per entry of rovodaro::SystemCalls.
#pragma once

#include <sys/mman.h>
#include <sys/types.h>

#include <cerrno>

namespace rovodaro_test {

// Values run from 0 without gaps, and the order is that of the list in `FaultyCalls`. A new call
// needs an enumerator, a wrapper, a case in `CopyEntry` and a place in that list.
enum class Call : int {
  kOpen,
  kClose,
  kRead,
  kWrite,
  kLseek,
  kFtruncate,
  kFsync,
  kFstat,
  kMmap,
  kMunmap,
  kUnlink,
  kRename,
  kMkstemp,
  kMalloc,
  kStat,
  kChmod,
  kPread,
  kPwrite,
  kFcntl,
  kLstat,
  kReadlink,
  kFchown,
  kFchmod,
};

namespace fault_detail {

// Taken from the last enumerator: `kFchmod` is 22, so the count is 23. An enumerator added after
// it must be named here instead, or the count stays too small to cover it.
constexpr int kCallCount = static_cast<int>(Call::kFchmod) + 1;

// Takes a positive errno value, as the real calls leave it, and callers then read `errno` after
// seeing the failure value.
inline void SetError(int error) { errno = error; }

// The pattern of all the wrappers: `Run` gets the call's `Call`, the value it returns on failure,
// and a lambda that makes the real call with the caller's arguments. The lambda's number limits
// the bytes of a transfer, and only read, write, pread and pwrite use it. The mode is always
// passed on, though the system looks at it only when a file may be created.
inline int Open(const char* path, int flags, mode_t mode) {
  return Run(Call::kOpen, -1, [&](size_t) { return Real(Call::kOpen).open(path, flags, mode); });
}
inline int Close(int fd) {
  return Run(Call::kClose, -1, [&](size_t) { return Real(Call::kClose).close(fd); });
}
// The limit shortens the request itself, so the real call moves fewer bytes and returns a true
// short count, with the file position advanced by just that much. The failure value is written as
// `ssize_t(-1)` to have the type the lambda returns, where a plain -1 would be an int.
inline ssize_t Read(int fd, void* buffer, size_t count) {
  return Run(Call::kRead, ssize_t(-1), [&](size_t limit) {
    return Real(Call::kRead).read(fd, buffer, Limited(count, limit));
  });
}
inline ssize_t Write(int fd, const void* buffer, size_t count) {
  return Run(Call::kWrite, ssize_t(-1), [&](size_t limit) {
    return Real(Call::kWrite).write(fd, buffer, Limited(count, limit));
  });
}
inline off_t Lseek(int fd, off_t offset, int whence) {
  return Run(Call::kLseek, off_t(-1),
             [&](size_t) { return Real(Call::kLseek).lseek(fd, offset, whence); });
}
inline int Ftruncate(int fd, off_t length) {
  return Run(Call::kFtruncate, -1,
             [&](size_t) { return Real(Call::kFtruncate).ftruncate(fd, length); });
}
inline int Fsync(int fd) {
  return Run(Call::kFsync, -1, [&](size_t) { return Real(Call::kFsync).fsync(fd); });
}
inline int Fstat(int fd, struct stat* info) {
  return Run(Call::kFstat, -1, [&](size_t) { return Real(Call::kFstat).fstat(fd, info); });
}
// mmap reports failure with `MAP_FAILED`, which is not null. A null failure value here would look
// like a successful mapping to a caller that tests for `MAP_FAILED`.
inline void* Mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  return Run(Call::kMmap, MAP_FAILED, [&](size_t) {
    return Real(Call::kMmap).mmap(address, length, protection, flags, fd, offset);
  });
}
inline int Munmap(void* address, size_t length) {
  return Run(Call::kMunmap, -1,
             [&](size_t) { return Real(Call::kMunmap).munmap(address, length); });
}
inline int Unlink(const char* path) {
  return Run(Call::kUnlink, -1, [&](size_t) { return Real(Call::kUnlink).unlink(path); });
}
inline int Rename(const char* from, const char* to) {
  return Run(Call::kRename, -1, [&](size_t) { return Real(Call::kRename).rename(from, to); });
}
inline int Mkstemp(char* pattern) {
  return Run(Call::kMkstemp, -1, [&](size_t) { return Real(Call::kMkstemp).mkstemp(pattern); });
}
// The cast gives the failure value the lambda's type, `void*`, which a bare `nullptr` does not
// have.
inline void* Malloc(size_t size) {
  return Run(Call::kMalloc, static_cast<void*>(nullptr),
             [&](size_t) { return Real(Call::kMalloc).malloc(size); });
}
inline int Stat(const char* path, struct stat* info) {
  return Run(Call::kStat, -1, [&](size_t) { return Real(Call::kStat).stat(path, info); });
}
inline int Chmod(const char* path, mode_t mode) {
  return Run(Call::kChmod, -1, [&](size_t) { return Real(Call::kChmod).chmod(path, mode); });
}
inline ssize_t Pread(int fd, void* buffer, size_t count, off_t offset) {
  return Run(Call::kPread, ssize_t(-1), [&](size_t limit) {
    return Real(Call::kPread).pread(fd, buffer, Limited(count, limit), offset);
  });
}
// The offset is passed unchanged, so after a short write the caller must advance it by the count
// returned. With a limit of 3, ten bytes at offset 2 go out as 3, 3, 3 and 1 bytes at offsets 2,
// 5, 8 and 11.
inline ssize_t Pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return Run(Call::kPwrite, ssize_t(-1), [&](size_t limit) {
    return Real(Call::kPwrite).pwrite(fd, buffer, Limited(count, limit), offset);
  });
}
// The C function takes a variable argument list, but this form has a fixed third argument, so it
// serves only commands that take a `struct flock`.
inline int Fcntl(int fd, int command, struct flock* lock) {
  return Run(Call::kFcntl, -1,
             [&](size_t) { return Real(Call::kFcntl).fcntl(fd, command, lock); });
}
inline int Lstat(const char* path, struct stat* info) {
  return Run(Call::kLstat, -1, [&](size_t) { return Real(Call::kLstat).lstat(path, info); });
}
// The size is the room in the buffer and is not cut by the limit. As with the real call, the
// result is not NUL-terminated.
inline ssize_t Readlink(const char* path, char* buffer, size_t size) {
  return Run(Call::kReadlink, ssize_t(-1),
             [&](size_t) { return Real(Call::kReadlink).readlink(path, buffer, size); });
}
inline int Fchown(int fd, uid_t owner, gid_t group) {
  return Run(Call::kFchown, -1,
             [&](size_t) { return Real(Call::kFchown).fchown(fd, owner, group); });
}
inline int Fchmod(int fd, mode_t mode) {
  return Run(Call::kFchmod, -1, [&](size_t) { return Real(Call::kFchmod).fchmod(fd, mode); });
}

// Copies entry `call` of `from` into `to`.
inline void CopyEntry(rovodaro::SystemCalls& to, const rovodaro::SystemCalls& from, Call call) {
  // Entries are matched by name, so this does not depend on the order of the table's members.
  // There is no default: an enumerator without a case would copy nothing, and compilers can warn
  // of the one left out.
  switch (call) {
    case Call::kOpen: to.open = from.open; break;
    case Call::kClose: to.close = from.close; break;
    case Call::kRead: to.read = from.read; break;
    case Call::kWrite: to.write = from.write; break;
    case Call::kLseek: to.lseek = from.lseek; break;
    case Call::kFtruncate: to.ftruncate = from.ftruncate; break;
    case Call::kFsync: to.fsync = from.fsync; break;
    case Call::kFstat: to.fstat = from.fstat; break;
    case Call::kMmap: to.mmap = from.mmap; break;
    case Call::kMunmap: to.munmap = from.munmap; break;
    case Call::kUnlink: to.unlink = from.unlink; break;
    case Call::kRename: to.rename = from.rename; break;
    case Call::kMkstemp: to.mkstemp = from.mkstemp; break;
    case Call::kMalloc: to.malloc = from.malloc; break;
    case Call::kStat: to.stat = from.stat; break;
    case Call::kChmod: to.chmod = from.chmod; break;
    case Call::kPread: to.pread = from.pread; break;
    case Call::kPwrite: to.pwrite = from.pwrite; break;
    case Call::kFcntl: to.fcntl = from.fcntl; break;
    case Call::kLstat: to.lstat = from.lstat; break;
    case Call::kReadlink: to.readlink = from.readlink; break;
    case Call::kFchown: to.fchown = from.fchown; break;
    case Call::kFchmod: to.fchmod = from.fchmod; break;
  }
}

// The table whose every entry is the faulty form.
inline const rovodaro::SystemCalls& FaultyCalls() {
  // The list is positional and must follow the member order of `rovodaro::SystemCalls`. The
  // compiler catches a swap only where the signatures differ: `Close` and `Fsync`, or `Stat` and
  // `Lstat`, could change places unnoticed. The table is built once, on first use, and the
  // reference returned stays valid until the program ends.
  static const rovodaro::SystemCalls calls = {
      Open,  Close, Read,    Write,  Lseek,  Ftruncate, Fsync, Fstat, Mmap,     Munmap,
      Unlink, Rename, Mkstemp, Malloc, Stat,  Chmod,     Pread, Pwrite, Fcntl,  Lstat,
      Readlink, Fchown, Fchmod};
  return calls;
}

}  // namespace fault_detail
}  // namespace rovodaro_test
