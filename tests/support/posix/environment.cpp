// The environment on POSIX systems: setenv and unsetenv.

#include "support/environment.h"

#include <cstdlib>

namespace rovodaro_test {

const char* const kTempFolderVariable = "TMPDIR";

bool SetEnvironment(const std::string& name, const char* value) {
  return (value ? ::setenv(name.c_str(), value, 1) : ::unsetenv(name.c_str())) == 0;
}

bool GetEnvironment(const std::string& name, std::string& value) {
  const char* text = std::getenv(name.c_str());
  if (!text) return false;
  value = text;
  return true;
}

}  // namespace rovodaro_test
