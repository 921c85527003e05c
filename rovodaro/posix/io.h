// rovodaro/posix/io.h
//
// Helpers of the POSIX sources over the system call table: the retry and
// continuation loops that every file operation shares. Not installed, not
// exported.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace rovodaro {
namespace internal {

// open(2) through Sys(), retried while interrupted. Adds O_CLOEXEC.
// Returns the descriptor, or -1 with errno set.
int OpenFile(const char* path, int flags, mode_t mode);

// Writes all `count` bytes: short writes are continued, EINTR retried.
// Returns 0 or a negative errno (-EIO when the system writes nothing).
int WriteAll(int fd, const void* data, size_t count);

// Reads until `count` bytes or the end of the file; `done` receives the
// number read, also on failure. Returns 0 or a negative errno.
int ReadAll(int fd, void* data, size_t count, size_t& done);

// WriteAll and ReadAll at a file offset (pwrite / pread); the descriptor's
// position is not used and stays where it is.
int WriteAllAt(int fd, off_t offset, const void* data, size_t count);
int ReadAllAt(int fd, off_t offset, void* data, size_t count, size_t& done);

// fsync(2) through Sys(), retried while interrupted. 0 or a negative errno.
int SyncFile(int fd);

// The UTF-8 form of a UTF-16 path for the system; empty for null.
std::string SystemPath(const char16_t* path);

}  // namespace internal
}  // namespace rovodaro
