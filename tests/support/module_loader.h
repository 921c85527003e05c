// tests/support/module_loader.h
//
// Loading a module (shared object, DLL) at run time, as a host does:
//
//   rovodaro_test::LoadedModule module(SOME_MODULE_PATH);
//   ASSERT_TRUE(module.Handle()) << module.Error();
//   TInResKey source(u"defaults", module.Handle(), 4711, nullptr);
//   ...
//   ASSERT_TRUE(module.Unload()) << module.Error();
//   EXPECT_FALSE(rovodaro_test::LoadedModule::IsLoaded(SOME_MODULE_PATH));
//
// Paths are UTF-8 as the build gives them (a Linux path under wine is taken
// on drive Z:). POSIX systems use dlopen (RTLD_NOW | RTLD_LOCAL) and
// dlclose; Windows LoadLibraryW and FreeLibrary. Each object holds one
// reference: two objects on one path share the module, which goes when the
// last reference is released.
//
// Thread-compatibility: one object is used by one thread at a time.
#pragma once

#include <string>

#include "rovodaro/platform_types.h"

namespace rovodaro_test {

class LoadedModule {
 public:
  // Loads the module at `path`; Handle() is null when it could not be
  // loaded, and Error() says why.
  explicit LoadedModule(const std::string& path);
  // Releases the reference, if still held.
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // The module's handle as the platform layer takes it (rovodaro/
  // platform_types.h); null when not loaded.
  HINSTANCE Handle() const { return m_handle; }
  // Releases the reference now. False (with Error()) when the system
  // refused, or none was held.
  bool Unload();
  // What the system said about the last failure.
  const std::string& Error() const { return m_error; }

  // Whether the module at `path` is loaded into this process (without
  // loading it).
  static bool IsLoaded(const std::string& path);

 private:
  HINSTANCE m_handle = nullptr;
  std::string m_error;
};

}  // namespace rovodaro_test
