// rovodaro/system_calls.h
//
// The one place through which the platform layer reaches the operating
// system. Tests replace single entries to inject faults (fail the Nth write,
// a short write, a failed rename or fsync, a failed allocation) and restore
// the table afterwards:
//
//   rovodaro::SystemCalls saved = rovodaro::Sys();
//   rovodaro::Sys().rename = [](const char*, const char*) { errno = EIO; return -1; };
//   ... exercise ...
//   rovodaro::Sys() = saved;
//
// Each entry has the signature and the errno convention of the POSIX call of
// the same name. tests/rovodaro/fault_injection.h offers ScopedFault, which
// does this for one entry and counts calls ("fail the 3rd write").
//
// The table is constant-initialised, so static constructors of other
// modules may use the platform layer.
//
// Thread-safety: the table is read without a lock; change it only while no
// other thread uses the platform layer.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "rovodaro/export.h"

namespace rovodaro {

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*fstat)(int fd, struct stat* info);
  void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
  int (*munmap)(void* address, size_t length);
  int (*unlink)(const char* path);
  int (*rename)(const char* from, const char* to);
  int (*mkstemp)(char* pattern);
  void* (*malloc)(size_t size);
  int (*stat)(const char* path, struct stat* info);
  int (*chmod)(const char* path, mode_t mode);
};

// The table in use. Starts as DefaultSystemCalls().
ROVODARO_API SystemCalls& Sys();

// The real calls.
ROVODARO_API const SystemCalls& DefaultSystemCalls();

}  // namespace rovodaro
