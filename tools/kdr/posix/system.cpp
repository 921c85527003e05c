// kdr on POSIX systems: argv, descriptors 0 and 1, stat and access.

#include "tools/kdr/system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kdr {

// Thin wrappers over POSIX calls; StatusOf and AccessOf return 0 or the errno value instead of
// throwing.
std::vector<std::string> CommandLine(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void PrepareStandardStreams() {}

HANDLE StandardInput() { return rovodaro::HandleFromFd(0); }

HANDLE StandardOutput() { return rovodaro::HandleFromFd(1); }

// stat follows symbolic links, so the result describes the target. On failure `status` is left
// unchanged.
int StatusOf(const std::string& path, FileStatus& status) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return errno;
  status.directory = S_ISDIR(info.st_mode);
  status.regular = S_ISREG(info.st_mode);
  status.size = static_cast<unsigned long long>(info.st_size);
  return 0;
}

int AccessOf(const std::string& path, bool write) {
  // access checks with the real user ID, not the effective one.
  return access(path.c_str(), write ? W_OK : R_OK) == 0 ? 0 : errno;
}

}  // namespace kdr
