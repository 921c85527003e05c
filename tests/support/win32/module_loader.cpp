// Modules on Windows: LoadLibraryW and FreeLibrary.

#include "support/module_loader.h"

#include "rovodaro/temp_dir.h"
#include "support/win32/command_line.h"

namespace rovodaro_test {
namespace {

// With '\\' only: the loader compares the names of loaded modules as
// Windows writes them.
std::wstring WidePath(const std::string& path) {
  std::wstring out = WideText(NativePath(path));
  for (wchar_t& c : out)
    if (c == L'/') c = L'\\';
  return out;
}

std::string LastError() { return "Windows error " + std::to_string(::GetLastError()); }

}  // namespace

LoadedModule::LoadedModule(const std::string& path) {
  m_handle = ::LoadLibraryW(WidePath(path).c_str());
  if (!m_handle) m_error = LastError();
}

LoadedModule::~LoadedModule() { Unload(); }

bool LoadedModule::Unload() {
  if (!m_handle) {
    m_error = "not loaded";
    return false;
  }
  const HMODULE handle = m_handle;
  m_handle = nullptr;
  if (::FreeLibrary(handle)) return true;
  m_error = LastError();
  return false;
}

bool LoadedModule::IsLoaded(const std::string& path) {
  // GetModuleHandleW takes no reference.
  return ::GetModuleHandleW(WidePath(path).c_str()) != nullptr;
}

}  // namespace rovodaro_test
