// The write buffer, and the parts of the file stream that every system
// shares (the system's own are in posix/file_stream.cpp and
// win32/file_stream.cpp).

#include "rovodaro/streams.h"

#include <cerrno>
#include <cstring>

TAbstractStream::~TAbstractStream() = default;

// ---- TFileStream: what does not depend on the system --------------------

bool TFileStream::IsOpen() const { return m_handle != rovodaro::kInvalidHandle; }

base::PlatformFileError TFileStream::GetOpenError() const { return m_openError; }

HANDLE TFileStream::GetHandle() const { return m_handle; }

base::PlatformFileError TFileStream::ReadAt(long long offset, void* data, size_t size,
                                            size_t& done) {
  done = 0;
  if (!IsOpen()) return m_openError ? m_openError : -EBADF;
  return rovodaro::ReadAt(m_handle, offset, data, size, done);
}

base::PlatformFileError TFileStream::WriteAt(long long offset, const void* data, size_t size) {
  if (!IsOpen()) return m_openError ? m_openError : -EBADF;
  return rovodaro::WriteAt(m_handle, offset, data, size);
}

namespace rovodaro {

bool IsWriteRefused(base::PlatformFileError error) {
  return error == -EACCES || error == -EROFS || error == -EPERM;
}

}  // namespace rovodaro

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
