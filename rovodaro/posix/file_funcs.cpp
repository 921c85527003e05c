// Deleting, moving, linking and naming files on POSIX systems.

#include "rovodaro/file_funcs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rovodaro/posix/io.h"
#include "rovodaro/system_calls.h"

using rovodaro::FdFromHandle;
using rovodaro::Sys;
using rovodaro::internal::SystemPath;

namespace {

int SyncDirectory(const std::string& directory) {
  const int fd = rovodaro::internal::OpenFile(directory.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return -errno;
  int error = rovodaro::internal::SyncFile(fd);
  // A file system that cannot sync a directory (EINVAL) offers nothing more
  // to wait for; its renames are as durable as they will get.
  if (error == -EINVAL) error = 0;
  Sys().close(fd);
  return error;
}

// Copies the regular file `from` into a new temporary file beside `to` (in
// `directory`), syncs it and renames it over `to`, then syncs `directory`.
// On failure the temporary file is removed; `to` and `from` are untouched.
// Returns 0 or a negative errno.
int CopyOver(const std::string& from, const std::string& to, const std::string& directory) {
  const int in = rovodaro::internal::OpenFile(from.c_str(), O_RDONLY, 0);
  if (in < 0) return -errno;
  struct stat info;
  if (Sys().fstat(in, &info) != 0) {
    const int error = -errno;
    Sys().close(in);
    return error;
  }
  if (!S_ISREG(info.st_mode)) {
    // Only files are copied: a folder stays where rename(2) refused it.
    Sys().close(in);
    return -EXDEV;
  }

  std::string name = directory + "/.rovodaro-move-XXXXXX";
  const int out = Sys().mkstemp(&name[0]);
  if (out < 0) {
    const int error = -errno;
    Sys().close(in);
    return error;
  }
  // The copy keeps the permission bits of the source, as far as the target
  // file system keeps them.
  (void)Sys().fchmod(out, info.st_mode & 07777);

  int error = 0;
  std::vector<unsigned char> buffer(64 * 1024);
  for (;;) {
    size_t got = 0;
    error = rovodaro::internal::ReadAll(in, buffer.data(), buffer.size(), got);
    if (error || got == 0) break;
    error = rovodaro::internal::WriteAll(out, buffer.data(), got);
    if (error) break;
  }
  if (!error) error = rovodaro::internal::SyncFile(out);
  if (Sys().close(out) != 0 && !error && errno != EINTR) error = -errno;
  Sys().close(in);
  if (!error && Sys().rename(name.c_str(), to.c_str()) != 0) error = -errno;
  if (error) {
    Sys().unlink(name.c_str());
    return error;
  }
  // The new name must be durable before the source goes away, or a crash
  // could lose both.
  return SyncDirectory(directory);
}

// The process's umask, read without changing it (umask(2) can only set it,
// which would race with other threads making files). 022 when the kernel
// does not tell.
mode_t CurrentUmask() {
  mode_t mask = 022;
  const int fd = Sys().open("/proc/self/status", O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return mask;
  char text[4096];
  const ssize_t n = Sys().read(fd, text, sizeof text - 1);
  Sys().close(fd);
  if (n <= 0) return mask;
  text[n] = 0;
  if (const char* line = std::strstr(text, "\nUmask:")) {
    mask = static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8)) & 0777;
  }
  return mask;
}

}  // namespace

namespace FileFuncs {

bool DelFile(const char16_t* path, bool ignoreMissing) {
  if (!path || !*path) {
    errno = EINVAL;
    return false;
  }
  const std::string name = SystemPath(path);
  if (Sys().unlink(name.c_str()) == 0) return true;
  return ignoreMissing && errno == ENOENT;
}

bool MoveFileW(const char16_t* from, const char16_t* to) {
  if (!from || !*from || !to || !*to) {
    errno = ENOENT;
    return false;
  }
  const std::string source = SystemPath(from);
  const std::string target = SystemPath(to);
  if (Sys().rename(source.c_str(), target.c_str()) == 0) return true;
  if (errno != EXDEV) return false;

  if (const int error = CopyOver(source, target, SystemPath(FileFuncs::DirectoryOf(to)))) {
    errno = -error;
    return false;
  }
  // When the source cannot be removed the move is reported as failed; the
  // copy stays, so no data is lost either way.
  return Sys().unlink(source.c_str()) == 0;
}

bool RenameFile(const char16_t* from, const char16_t* to) {
  if (!from || !*from || !to || !*to) {
    errno = ENOENT;
    return false;
  }
  const std::string source = SystemPath(from);
  const std::string target = SystemPath(to);
  return Sys().rename(source.c_str(), target.c_str()) == 0;
}

bool RenameOverHeldFile(const char16_t* from, const char16_t* to, TFileStream* /*held*/) {
  // rename(2) leaves open descriptors of the old file, and their locks, alone.
  return RenameFile(from, to);
}

bool ApplyReplacementMode(const char16_t* target, const char16_t* file) {
  struct stat info;
  mode_t mode;
  if (Sys().stat(SystemPath(target).c_str(), &info) == 0) {
    mode = info.st_mode & 07777;
  } else {
    mode = 0666 & ~CurrentUmask();
  }
  return Sys().chmod(SystemPath(file).c_str(), mode) == 0;
}

bool ApplyReplacementOwner(const char16_t* target, HANDLE file) {
  const int fd = FdFromHandle(file);
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  struct stat want;
  if (Sys().stat(SystemPath(target).c_str(), &want) != 0) return errno == ENOENT;
  struct stat have;
  if (Sys().fstat(fd, &have) != 0) return false;
  if (have.st_uid == want.st_uid && have.st_gid == want.st_gid) return true;
  // Only a privileged process may give a file away; any owner may hand it
  // to one of the groups it belongs to. Neither refusal is a failure: the
  // file then stays the maker's, as every file it makes.
  if (Sys().fchown(fd, want.st_uid, want.st_gid) != 0) {
    if (errno != EPERM) return false;
    if (have.st_gid != want.st_gid && Sys().fchown(fd, static_cast<uid_t>(-1), want.st_gid) != 0 &&
        errno != EPERM)
      return false;
  }
  if (Sys().fstat(fd, &have) != 0) return false;
  return have.st_uid == want.st_uid && have.st_gid == want.st_gid;
}

bool ResolveLinks(const char16_t* path, CVelStringT& target) {
  if (!path || !*path) {
    errno = ENOENT;
    return false;
  }
  std::string current = SystemPath(path);
  // Linux's own limit on the links of one lookup.
  constexpr int kMaxLinks = 40;
  for (int links = 0;; ++links) {
    struct stat info;
    if (Sys().lstat(current.c_str(), &info) != 0) {
      if (errno != ENOENT) return false;
      break;  // a missing last component: this is where the file goes
    }
    if (!S_ISLNK(info.st_mode)) break;
    if (links == kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    // st_size is the length of the link's text, or 0 where the file system
    // does not tell (/proc): read until the buffer is not filled.
    std::string link(info.st_size > 0 ? static_cast<size_t>(info.st_size) + 1 : 256, '\0');
    ssize_t n;
    for (;;) {
      n = Sys().readlink(current.c_str(), &link[0], link.size());
      if (n < 0) return false;
      if (static_cast<size_t>(n) < link.size()) break;
      link.resize(link.size() * 2);
    }
    link.resize(static_cast<size_t>(n));
    if (link.empty()) {
      errno = ENOENT;
      return false;
    }
    if (link[0] == '/') {
      current = link;
    } else {
      const size_t slash = current.find_last_of('/');
      current = slash == std::string::npos ? link : current.substr(0, slash + 1) + link;
    }
  }
  target = vel_text::Utf8ToUtf16(current).c_str();
  return true;
}

bool SyncDirectoryOf(const char16_t* path) {
  if (const int error = SyncDirectory(SystemPath(DirectoryOf(path)))) {
    errno = -error;
    return false;
  }
  return true;
}

}  // namespace FileFuncs

namespace base {

bool CFile::GetTempPathW(CVelStringT& path) {
  const char* tmp = std::getenv("TMPDIR");
  std::u16string folder = vel_text::Utf8ToUtf16(tmp && *tmp ? tmp : "/tmp");
  if (folder.back() != u'/') folder.push_back(u'/');
  path = folder.c_str();
  return true;
}

unsigned CFile::GetTempFileNameW(const char16_t* directory, const char16_t* prefix,
                                 unsigned number, CVelStringT& result) {
  if (!directory || !*directory) {
    errno = ENOENT;
    return 0;
  }
  std::string name = SystemPath(directory);
  if (name.back() != '/') name.push_back('/');
  name += prefix && *prefix ? SystemPath(prefix) : std::string(".kdr");

  if (number != 0) {
    static const char kHex[] = "0123456789abcdef";
    std::string digits;
    for (unsigned n = number; n; n >>= 4) digits.insert(digits.begin(), kHex[n & 15]);
    name += digits + ".tmp";
    result = vel_text::Utf8ToUtf16(name).c_str();
    return number;
  }

  name += "XXXXXX";
  const int fd = Sys().mkstemp(&name[0]);
  if (fd < 0) return 0;
  Sys().close(fd);
  result = vel_text::Utf8ToUtf16(name).c_str();
  // The number of a made name is a digest of its unique part (never 0).
  unsigned digest = 2166136261u;
  for (size_t i = name.size() - 6; i < name.size(); ++i)
    digest = (digest ^ static_cast<unsigned char>(name[i])) * 16777619u;
  return digest ? digest : 1;
}

}  // namespace base
