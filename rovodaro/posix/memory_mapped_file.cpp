// A whole file mapped read-only with mmap(2).

#include "rovodaro/memory_mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "rovodaro/posix/io.h"
#include "rovodaro/system_calls.h"

namespace memmap {

using rovodaro::Sys;

bool CMemoryMappedFile::load(const char16_t* path, bool readOnly, bool /*reserved*/,
                             long long /*reservedSize*/) {
  reset();
  if (!path || !*path) {
    m_error = ENOENT;
    return false;
  }
  const std::string name = rovodaro::internal::SystemPath(path);
  int fd;

  // O_NONBLOCK: a FIFO given as a key file must not stall the open; it is
  // refused below like every file that is not a regular one.
  if (readOnly) {
    fd = rovodaro::internal::OpenFile(name.c_str(), O_RDONLY | O_NONBLOCK, 0);
  } else {
    // Opening first without O_CREAT, then creating exclusively, tells for
    // certain whether this call made the file.
    for (;;) {
      fd = rovodaro::internal::OpenFile(name.c_str(), O_RDWR | O_NONBLOCK, 0);
      if (fd >= 0 || errno != ENOENT) break;
      fd = rovodaro::internal::OpenFile(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK,
                                      0666);
      if (fd >= 0) {
        m_created = true;
        break;
      }
      if (errno != EEXIST) break;  // else another process made it meanwhile
    }
  }
  if (fd < 0) {
    m_error = errno;
    return false;
  }
  m_file = rovodaro::HandleFromFd(fd);

  struct stat info;
  if (Sys().fstat(fd, &info) != 0) return Fail(errno);
  if (!S_ISREG(info.st_mode)) return Fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > SIZE_MAX)
    return Fail(EFBIG);
  m_size = static_cast<size_t>(info.st_size);

  if (m_size > 0) {
    void* data = Sys().mmap(nullptr, m_size, PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return Fail(errno);
    m_data = data;
  }
  m_loaded = true;
  return true;
}

void CMemoryMappedFile::unload() {
  if (m_data) Sys().munmap(m_data, m_size);
  if (m_file != rovodaro::kInvalidHandle) Sys().close(rovodaro::FdFromHandle(m_file));
  m_file = rovodaro::kInvalidHandle;
  m_data = nullptr;
  m_size = 0;
  m_loaded = false;
}

}  // namespace memmap
