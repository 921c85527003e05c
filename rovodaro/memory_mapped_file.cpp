// A whole file mapped read-only.

#include "rovodaro/memory_mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "rovodaro/internal/posix_io.h"
#include "rovodaro/system_calls.h"

namespace memmap {

using rovodaro::Sys;

CMemoryMappedFile::CMemoryMappedFile()
    : m_fd(-1), m_data(nullptr), m_size(0), m_loaded(false), m_created(false), m_error(0) {}

CMemoryMappedFile::~CMemoryMappedFile() { unload(); }

void CMemoryMappedFile::reset() {
  unload();
  m_created = false;
  m_error = 0;
}

bool CMemoryMappedFile::load(const char16_t* path, bool readOnly, bool /*reserved*/,
                             long long /*reservedSize*/) {
  unload();
  m_created = false;
  m_error = 0;
  if (!path || !*path) {
    m_error = ENOENT;
    return false;
  }
  const std::string name = rovodaro::internal::SystemPath(path);

  // O_NONBLOCK: a FIFO given as a key file must not stall the open; it is
  // refused below like every file that is not a regular one.
  if (readOnly) {
    m_fd = rovodaro::internal::OpenFile(name.c_str(), O_RDONLY | O_NONBLOCK, 0);
  } else {
    // Opening first without O_CREAT, then creating exclusively, tells for
    // certain whether this call made the file.
    for (;;) {
      m_fd = rovodaro::internal::OpenFile(name.c_str(), O_RDWR | O_NONBLOCK, 0);
      if (m_fd >= 0 || errno != ENOENT) break;
      m_fd = rovodaro::internal::OpenFile(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK,
                                          0666);
      if (m_fd >= 0) {
        m_created = true;
        break;
      }
      if (errno != EEXIST) break;  // else another process made it meanwhile
    }
  }
  if (m_fd < 0) {
    m_error = errno;
    return false;
  }

  struct stat info;
  if (Sys().fstat(m_fd, &info) != 0) return Fail(errno);
  if (!S_ISREG(info.st_mode)) return Fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > SIZE_MAX)
    return Fail(EFBIG);
  m_size = static_cast<size_t>(info.st_size);

  if (m_size > 0) {
    void* data = Sys().mmap(nullptr, m_size, PROT_READ, MAP_SHARED, m_fd, 0);
    if (data == MAP_FAILED) return Fail(errno);
    m_data = data;
  }
  m_loaded = true;
  return true;
}

bool CMemoryMappedFile::Fail(int error) {
  unload();
  m_error = error;
  return false;
}

void CMemoryMappedFile::unload() {
  if (m_data) Sys().munmap(m_data, m_size);
  if (m_fd >= 0) Sys().close(m_fd);
  m_fd = -1;
  m_data = nullptr;
  m_size = 0;
  m_loaded = false;
}

HANDLE CMemoryMappedFile::GetFileHandle() const { return rovodaro::HandleFromFd(m_fd); }

const unsigned char* CMemoryMappedFile::GetData() const {
  return static_cast<const unsigned char*>(m_data);
}

size_t CMemoryMappedFile::GetSize() const { return m_size; }

bool CMemoryMappedFile::IsLoaded() const { return m_loaded; }

bool CMemoryMappedFile::IsNewlyCreated() const { return m_created; }

int CMemoryMappedFile::GetLastError() const { return m_error; }

}  // namespace memmap
