// rovodaro/posix/system_calls.h
//
// The system call table of POSIX systems (see rovodaro/system_calls.h).
// Each entry has the signature and the errno convention of the POSIX call
// of the same name; `fcntl` is the form that takes a struct flock.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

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
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
  int (*fcntl)(int fd, int command, struct flock* lock);
  int (*lstat)(const char* path, struct stat* info);
  ssize_t (*readlink)(const char* path, char* buffer, size_t size);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
};

}  // namespace rovodaro
