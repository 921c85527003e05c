// TFileStream on POSIX file descriptors, and positioned I/O.

#include "rovodaro/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "rovodaro/posix/io.h"
#include "rovodaro/system_calls.h"

using rovodaro::FdFromHandle;
using rovodaro::HandleFromFd;
using rovodaro::Sys;

// ---- TFileStream -------------------------------------------------------

TFileStream::TFileStream(HANDLE handle)
    : m_handle(handle), m_owned(false), m_openError(0) {
  // A handle that carries no descriptor becomes kInvalidHandle, so IsOpen() is false and later
  // calls report -EBADF. With m_owned false, Close() drops a good handle without closing its
  // descriptor.
  if (FdFromHandle(handle) < 0) {
    m_handle = rovodaro::kInvalidHandle;
    m_openError = -EBADF;
  }
}

// A failed open is kept in m_openError, which later operations return in place of -EBADF.
TFileStream::TFileStream(const char16_t* path, unsigned long mode)
    : m_handle(rovodaro::kInvalidHandle), m_owned(true), m_openError(0) {
  if (!path || !*path) {
    m_openError = -ENOENT;
    return;
  }
  int flags;
  // The access modes are values to choose from, not bits to combine, so read plus write needs
  // O_RDWR. With neither flag set the file opens read-only.
  if ((mode & kRead) && (mode & kWrite))
    flags = O_RDWR;
  else if (mode & kWrite)
    flags = O_WRONLY;
  else
    flags = O_RDONLY;
  if (mode & kCreate) flags |= O_CREAT;
  if (mode & kTruncate) flags |= O_TRUNC;
  const std::string name = rovodaro::internal::SystemPath(path);
  // The umask narrows 0666 for a new file: a umask of 022 leaves 0644.
  const int fd = rovodaro::internal::OpenFile(name.c_str(), flags, 0666);
  if (fd < 0)
    m_openError = -errno;
  else
    m_handle = HandleFromFd(fd);
}

TFileStream::~TFileStream() { Close(); }

// The descriptor of an open stream, or the error of a call on one that is
// not open.
#define ROVODARO_REQUIRE_OPEN()          \
  const int fd = FdFromHandle(m_handle); \
  if (fd < 0) return m_openError ? m_openError : -EBADF

base::PlatformFileError TFileStream::Write(const unsigned char* data, unsigned int size,
                                           bool /*flush*/) {
  // Nothing is buffered here: `flush` asks for no more than the write.
  ROVODARO_REQUIRE_OPEN();
  // This comes after the open check, so an empty write still fails on a closed stream.
  // TBufferedStream relies on 0 here when it flushes with nothing held.
  if (size == 0) return 0;
  if (!data) return -EFAULT;
  return rovodaro::internal::WriteAll(fd, data, size);
}

base::PlatformFileError TFileStream::Read(unsigned char* data, unsigned int size,
                                          unsigned int& read) {
  // Cleared before the open check, so `read` is 0 on each early return.
  read = 0;
  ROVODARO_REQUIRE_OPEN();
  if (size == 0) return 0;
  if (!data) return -EFAULT;
  size_t done = 0;
  // The end of the file is not an error: asking for 100 bytes with 40 left returns 0 and sets
  // `read` to 40. After a failure `read` still counts the bytes that arrived before it.
  const int error = rovodaro::internal::ReadAll(fd, data, size, done);
  read = static_cast<unsigned int>(done);
  return error;
}

base::PlatformFileError TFileStream::SetSize(unsigned int size) {
  ROVODARO_REQUIRE_OPEN();
  // The file position stays where it is, even when the file becomes shorter than that. Bytes added
  // by growing read as zero.
  while (Sys().ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return -errno;
  }
  return 0;
}

base::PlatformFileError TFileStream::Seek(int offset, TSeekDir from) {
  ROVODARO_REQUIRE_OPEN();
  int whence;
  switch (from) {
    case sdBegin: whence = SEEK_SET; break;
    case sdCurrent: whence = SEEK_CUR; break;
    case sdEnd: whence = SEEK_END; break;
    default: return -EINVAL;
  }
  // A negative offset counts backwards: -10 from sdEnd in a 100-byte file lands on 90. A target
  // before the start fails and leaves the position unchanged.
  if (Sys().lseek(fd, static_cast<off_t>(offset), whence) < 0) return -errno;
  return 0;
}

// Errors share the return value with positions, so a negative result is an error code;
// TBufferedStream::Tell() depends on this.
long long TFileStream::Tell() {
  ROVODARO_REQUIRE_OPEN();
  const off_t position = Sys().lseek(fd, 0, SEEK_CUR);
  return position < 0 ? -errno : static_cast<long long>(position);
}

base::PlatformFileError TFileStream::Sync() {
  ROVODARO_REQUIRE_OPEN();
  return rovodaro::internal::SyncFile(fd);
}

#undef ROVODARO_REQUIRE_OPEN

base::PlatformFileError TFileStream::Close() {
  const int fd = FdFromHandle(m_handle);
  // Cleared before the close, whatever its result, so a second Close() or the destructor cannot
  // close a descriptor number that has since been reused.
  m_handle = rovodaro::kInvalidHandle;
  if (fd < 0 || !m_owned) return 0;
  // Not retried on EINTR: Linux has released the descriptor already.
  return Sys().close(fd) == 0 || errno == EINTR ? 0 : -errno;
}

namespace rovodaro {

// The transfer leaves the stream position alone, so it can be mixed with Read() and Seek() on the
// same handle.
base::PlatformFileError ReadAt(HANDLE file, long long offset, void* data, size_t size,
                               size_t& done) {
  done = 0;
  const int fd = FdFromHandle(file);
  if (fd < 0) return -EBADF;
  if (offset < 0) return -EINVAL;
  if (size == 0) return 0;
  if (!data) return -EFAULT;
  return internal::ReadAllAt(fd, static_cast<off_t>(offset), data, size, done);
}

// A failure may come after part of the data was written, and the caller is not told how much.
base::PlatformFileError WriteAt(HANDLE file, long long offset, const void* data, size_t size) {
  const int fd = FdFromHandle(file);
  if (fd < 0) return -EBADF;
  if (offset < 0) return -EINVAL;
  if (size == 0) return 0;
  if (!data) return -EFAULT;
  return internal::WriteAllAt(fd, static_cast<off_t>(offset), data, size);
}

}  // namespace rovodaro
