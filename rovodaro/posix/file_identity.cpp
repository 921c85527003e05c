// File identity from stat(2).

#include "rovodaro/file_identity.h"

#include <sys/stat.h>

#include <cerrno>

#include "rovodaro/posix/io.h"
#include "rovodaro/system_calls.h"

namespace rovodaro {
namespace {

// Seconds and nanoseconds become one count, so two times compare as plain integers: 2 s and 5 ns
// give 2000000005, and -1 s with 500000000 ns, half a second before the epoch, gives -500000000.
long long Nanoseconds(const struct timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Both lookups fill the identity here, so one taken from a handle can be compared with one taken
// from a path.
void Fill(const struct stat& info, FileIdentity& identity) {
  identity.device = static_cast<unsigned long long>(info.st_dev);
  identity.file = static_cast<unsigned long long>(info.st_ino);
  identity.size = static_cast<long long>(info.st_size);
  identity.writeTime = Nanoseconds(info.st_mtim);
  identity.changeTime = Nanoseconds(info.st_ctim);
}

}  // namespace

base::PlatformFileError GetFileIdentity(HANDLE file, FileIdentity& identity) {
  const int fd = FdFromHandle(file);
  if (fd < 0) return -EBADF;
  struct stat info;
  if (Sys().fstat(fd, &info) != 0) return -errno;
  Fill(info, identity);
  return 0;
}

// stat follows symbolic links, so a link yields its target's identity. On failure `identity` keeps
// its previous contents.
base::PlatformFileError GetPathIdentity(const char16_t* path, FileIdentity& identity) {
  if (!path || !*path) return -ENOENT;
  struct stat info;
  if (Sys().stat(internal::SystemPath(path).c_str(), &info) != 0) return -errno;
  Fill(info, identity);
  return 0;
}

}  // namespace rovodaro
