// The environment on Windows: the process's own block (SetEnvironmentVariableW),
// which GetTempPathW and the other Win32 calls read, and the C runtime's copy
// (_wputenv_s), which getenv reads; both are kept alike.

#include "support/environment.h"

#include <cstdlib>
#include <vector>

#include "support/win32/command_line.h"

namespace rovodaro_test {

const char* const kTempFolderVariable = "TMP";

bool SetEnvironment(const std::string& name, const char* value) {
  const std::wstring key = WideText(name);
  const std::wstring text = value ? WideText(value) : std::wstring();
  // An empty value removes the C runtime's variable; the block's goes with null.
  if (::_wputenv_s(key.c_str(), text.c_str()) != 0) return false;
  return ::SetEnvironmentVariableW(key.c_str(), value ? text.c_str() : nullptr) != 0;
}

bool GetEnvironment(const std::string& name, std::string& value) {
  const std::wstring key = WideText(name);
  const DWORD size = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (size == 0) return false;
  std::vector<wchar_t> buffer(size);
  const DWORD n = ::GetEnvironmentVariableW(key.c_str(), buffer.data(), size);
  if (n >= size) return false;
  buffer[n] = L'\0';
  value = NarrowText(buffer.data());
  return true;
}

}  // namespace rovodaro_test
