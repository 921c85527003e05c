// Modules on POSIX systems: dlopen and dlclose.

#include "support/module_loader.h"

#include <dlfcn.h>

namespace rovodaro_test {
namespace {

// Opens a shared library with dlopen, keeps its handle for the object's life and gives it back
// with dlclose at most once. A call that fails leaves its reason in m_error, and the destructor
// goes through the same Unload as the tests do.
std::string LastError() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

}  // namespace

LoadedModule::LoadedModule(const std::string& path) {
  m_handle = static_cast<HINSTANCE>(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!m_handle) m_error = LastError();
}

LoadedModule::~LoadedModule() { Unload(); }

bool LoadedModule::Unload() {
  if (!m_handle) {
    m_error = "not loaded";
    return false;
  }
  void* handle = m_handle;
  // Cleared before dlclose, so that a later Unload, the destructor's included, finds nothing left
  // to close.
  m_handle = nullptr;
  if (dlclose(handle) == 0) return true;
  m_error = LastError();
  return false;
}

bool LoadedModule::IsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);  // the reference RTLD_NOLOAD took
  return true;
}

}  // namespace rovodaro_test
