// TFileStream on Win32 file handles, and positioned I/O.

#include "rovodaro/streams.h"

#include <cerrno>

#include "rovodaro/win32/io.h"

using rovodaro::Sys;
using rovodaro::internal::LastErrno;

// ---- TFileStream -------------------------------------------------------

TFileStream::TFileStream(HANDLE handle) : m_handle(handle), m_owned(false), m_openError(0) {
  // Either form of bad handle becomes the one value that the later null tests catch. The stream
  // borrows the handle: with m_owned false, Close leaves it open for the caller.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    m_handle = rovodaro::kInvalidHandle;
    m_openError = -EBADF;
  }
}

// A constructor cannot return an error, so a failed open stays in m_openError and the later calls
// return it.
TFileStream::TFileStream(const char16_t* path, unsigned long mode)
    : m_handle(rovodaro::kInvalidHandle), m_owned(true), m_openError(0) {
  if (!path || !*path) {
    m_openError = -ENOENT;
    return;
  }
  DWORD access;
  if ((mode & kRead) && (mode & kWrite))
    access = GENERIC_READ | GENERIC_WRITE;
  else if (mode & kWrite)
    access = GENERIC_WRITE;
  else
    access = GENERIC_READ;
  DWORD disposition;
  // kTruncate alone needs an existing file, and kCreate alone keeps the old contents; only both
  // together make or empty the file.
  if (mode & kCreate)
    disposition = (mode & kTruncate) ? CREATE_ALWAYS : OPEN_ALWAYS;
  else
    disposition = (mode & kTruncate) ? TRUNCATE_EXISTING : OPEN_EXISTING;
  const HANDLE h = rovodaro::internal::OpenFile(path, access, disposition, 0);
  if (!h)
    m_openError = -errno;
  else
    m_handle = h;
}

TFileStream::~TFileStream() { Close(); }

// The open error comes first; the plain -EBADF is left for a stream that opened well and was
// closed since.
#define ROVODARO_REQUIRE_OPEN() \
  if (!m_handle) return m_openError ? m_openError : -EBADF

base::PlatformFileError TFileStream::Write(const unsigned char* data, unsigned int size,
                                           bool /*flush*/) {
  // Nothing is buffered here: `flush` asks for no more than the write.
  ROVODARO_REQUIRE_OPEN();
  if (size == 0) return 0;
  if (!data) return -EFAULT;
  return rovodaro::internal::WriteAll(m_handle, -1, data, size);
}

base::PlatformFileError TFileStream::Read(unsigned char* data, unsigned int size,
                                          unsigned int& read) {
  read = 0;
  ROVODARO_REQUIRE_OPEN();
  if (size == 0) return 0;
  if (!data) return -EFAULT;
  size_t done = 0;
  // Reaching the end is no error: with 10 bytes left and 100 asked, the result is 0 and read is
  // 10. A failure partway also reports the bytes already read.
  const int error = rovodaro::internal::ReadAll(m_handle, -1, data, size, done);
  read = static_cast<unsigned int>(done);
  return error;
}

base::PlatformFileError TFileStream::SetSize(unsigned int size) {
  ROVODARO_REQUIRE_OPEN();
  // SetEndOfFile cuts at the position: go there, and back, as ftruncate
  // leaves the position alone.
  LARGE_INTEGER zero = {}, here = {}, to = {};
  to.QuadPart = size;
  if (!Sys().SetFilePointerEx(m_handle, zero, &here, FILE_CURRENT) ||
      !Sys().SetFilePointerEx(m_handle, to, nullptr, FILE_BEGIN))
    return -LastErrno();
  const bool cut = Sys().SetEndOfFile(m_handle);
  const int error = cut ? 0 : -LastErrno();
  // The position is restored even when the cut failed, and the cut's error wins over one from
  // restoring. With the position at 100, SetSize(40) leaves it at 100, past the new end.
  if (!Sys().SetFilePointerEx(m_handle, here, nullptr, FILE_BEGIN) && !error) return -LastErrno();
  return error;
}

base::PlatformFileError TFileStream::Seek(int offset, TSeekDir from) {
  ROVODARO_REQUIRE_OPEN();
  DWORD method;
  switch (from) {
    case sdBegin: method = FILE_BEGIN; break;
    case sdCurrent: method = FILE_CURRENT; break;
    case sdEnd: method = FILE_END; break;
    default: return -EINVAL;
  }
  LARGE_INTEGER distance = {};
  distance.QuadPart = offset;
  if (!Sys().SetFilePointerEx(m_handle, distance, nullptr, method)) return -LastErrno();
  return 0;
}

// A negative result is an errno value, since a file position is never negative.
long long TFileStream::Tell() {
  ROVODARO_REQUIRE_OPEN();
  LARGE_INTEGER zero = {}, position = {};
  if (!Sys().SetFilePointerEx(m_handle, zero, &position, FILE_CURRENT)) return -LastErrno();
  return position.QuadPart;
}

base::PlatformFileError TFileStream::Sync() {
  ROVODARO_REQUIRE_OPEN();
  return Sys().FlushFileBuffers(m_handle) ? 0 : -LastErrno();
}

#undef ROVODARO_REQUIRE_OPEN

// The member is cleared before the handle is closed, so a second Close, such as the destructor's,
// returns 0 without closing twice.
base::PlatformFileError TFileStream::Close() {
  const HANDLE h = m_handle;
  m_handle = rovodaro::kInvalidHandle;
  if (!h || !m_owned) return 0;
  return Sys().CloseHandle(h) ? 0 : -LastErrno();
}

namespace rovodaro {

base::PlatformFileError ReadAt(HANDLE file, long long offset, void* data, size_t size,
                               size_t& done) {
  done = 0;
  if (!file || file == INVALID_HANDLE_VALUE) return -EBADF;
  // ReadAll takes a negative offset as the file's own position, so it must be refused here.
  if (offset < 0) return -EINVAL;
  if (size == 0) return 0;
  if (!data) return -EFAULT;
  return internal::ReadAll(file, offset, data, size, done);
}

base::PlatformFileError WriteAt(HANDLE file, long long offset, const void* data, size_t size) {
  if (!file || file == INVALID_HANDLE_VALUE) return -EBADF;
  if (offset < 0) return -EINVAL;
  if (size == 0) return 0;
  if (!data) return -EFAULT;
  return internal::WriteAll(file, offset, data, size);
}

}  // namespace rovodaro
