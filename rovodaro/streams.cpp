// File streams and the write buffer.

#include "rovodaro/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "rovodaro/internal/posix_io.h"
#include "rovodaro/system_calls.h"

using rovodaro::Sys;

TAbstractStream::~TAbstractStream() = default;

// ---- TFileStream -------------------------------------------------------

TFileStream::TFileStream(HANDLE handle)
    : m_fd(rovodaro::FdFromHandle(handle)), m_owned(false), m_openError(0) {
  if (m_fd < 0) m_openError = -EBADF;
}

TFileStream::TFileStream(const char16_t* path, unsigned long mode)
    : m_fd(-1), m_owned(true), m_openError(0) {
  if (!path || !*path) {
    m_openError = -ENOENT;
    return;
  }
  int flags;
  if ((mode & kRead) && (mode & kWrite))
    flags = O_RDWR;
  else if (mode & kWrite)
    flags = O_WRONLY;
  else
    flags = O_RDONLY;
  if (mode & kCreate) flags |= O_CREAT;
  if (mode & kTruncate) flags |= O_TRUNC;
  const std::string name = rovodaro::internal::SystemPath(path);
  m_fd = rovodaro::internal::OpenFile(name.c_str(), flags, 0666);
  if (m_fd < 0) m_openError = -errno;
}

TFileStream::~TFileStream() { Close(); }

bool TFileStream::IsOpen() const { return m_fd >= 0; }

base::PlatformFileError TFileStream::GetOpenError() const { return m_openError; }

HANDLE TFileStream::GetHandle() const { return rovodaro::HandleFromFd(m_fd); }

// The error of a call on a stream that is not open.
#define ROVODARO_REQUIRE_OPEN()                          \
  do {                                                   \
    if (m_fd < 0) return m_openError ? m_openError : -EBADF; \
  } while (0)

base::PlatformFileError TFileStream::Write(const unsigned char* data, unsigned int size,
                                           bool /*flush*/) {
  // Nothing is buffered here: `flush` asks for no more than the write.
  ROVODARO_REQUIRE_OPEN();
  if (size == 0) return 0;
  if (!data) return -EFAULT;
  return rovodaro::internal::WriteAll(m_fd, data, size);
}

base::PlatformFileError TFileStream::Read(unsigned char* data, unsigned int size,
                                          unsigned int& read) {
  read = 0;
  ROVODARO_REQUIRE_OPEN();
  if (size == 0) return 0;
  if (!data) return -EFAULT;
  size_t done = 0;
  const int error = rovodaro::internal::ReadAll(m_fd, data, size, done);
  read = static_cast<unsigned int>(done);
  return error;
}

base::PlatformFileError TFileStream::SetSize(unsigned int size) {
  ROVODARO_REQUIRE_OPEN();
  while (Sys().ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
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
  if (Sys().lseek(m_fd, static_cast<off_t>(offset), whence) < 0) return -errno;
  return 0;
}

long long TFileStream::Tell() {
  ROVODARO_REQUIRE_OPEN();
  const off_t position = Sys().lseek(m_fd, 0, SEEK_CUR);
  return position < 0 ? -errno : static_cast<long long>(position);
}

base::PlatformFileError TFileStream::Sync() {
  ROVODARO_REQUIRE_OPEN();
  return rovodaro::internal::SyncFile(m_fd);
}

#undef ROVODARO_REQUIRE_OPEN

base::PlatformFileError TFileStream::Close() {
  const int fd = m_fd;
  m_fd = -1;
  if (fd < 0 || !m_owned) return 0;
  // Not retried on EINTR: Linux has released the descriptor already.
  return Sys().close(fd) == 0 || errno == EINTR ? 0 : -errno;
}

// ---- TBufferedStream ---------------------------------------------------
//
// The buffer holds bytes that belong at the inner stream's position; the
// inner position moves only when they are written. Tell() therefore is the
// inner position plus the bytes held.

TBufferedStream::TBufferedStream(TAbstractStream& inner, bool ownsInner, int bufferSize)
    : m_inner(&inner),
      m_ownsInner(ownsInner),
      m_buffer(nullptr),
      m_capacity(bufferSize > 1 ? static_cast<unsigned int>(bufferSize) : 1u),
      m_used(0) {
  try {
    m_buffer = new unsigned char[m_capacity];
  } catch (...) {
    if (m_ownsInner) delete m_inner;
    throw;
  }
}

TBufferedStream::~TBufferedStream() {
  Flush();
  if (m_ownsInner) delete m_inner;
  delete[] m_buffer;
}

base::PlatformFileError TBufferedStream::Flush() { return DoFlush(true); }

base::PlatformFileError TBufferedStream::DoFlush(bool flush) {
  // Held bytes are given up when the write fails: the inner stream may
  // have taken part of them, and writing them again would double that part.
  const unsigned int used = m_used;
  m_used = 0;
  return m_inner->Write(m_buffer, used, flush);
}

base::PlatformFileError TBufferedStream::Write(const unsigned char* data, unsigned int size,
                                               bool flush) {
  if (size > 0 && !data) return -EFAULT;
  if (size > m_capacity - m_used) {
    if (m_used)
      if (const int error = DoFlush(false)) return error;
    if (size >= m_capacity) return m_inner->Write(data, size, flush);
  }
  if (size) std::memcpy(m_buffer + m_used, data, size);
  m_used += size;
  if (m_used == m_capacity || flush) return DoFlush(flush);
  return 0;
}

base::PlatformFileError TBufferedStream::Read(unsigned char* data, unsigned int size,
                                              unsigned int& read) {
  read = 0;
  if (const int error = Flush()) return error;
  return m_inner->Read(data, size, read);
}

base::PlatformFileError TBufferedStream::SetSize(unsigned int size) {
  if (const int error = Flush()) return error;
  return m_inner->SetSize(size);
}

base::PlatformFileError TBufferedStream::Seek(int offset, TSeekDir from) {
  if (const int error = Flush()) return error;
  return m_inner->Seek(offset, from);
}

long long TBufferedStream::Tell() {
  const long long position = m_inner->Tell();
  return position < 0 ? position : position + m_used;
}

base::PlatformFileError TBufferedStream::Sync() {
  if (const int error = Flush()) return error;
  return m_inner->Sync();
}
