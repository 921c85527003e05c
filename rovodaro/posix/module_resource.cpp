// Module resources on POSIX systems: data symbols looked up with dlsym.

#include "rovodaro/module_resource.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>

namespace rovodaro {
namespace {

// dlsym on a handle also searches the module's dependencies, and the main
// program's handle the whole global scope. A resource belongs to one
// module, as on Windows: the symbol must lie inside the module asked.
bool LiesInModule(void* handle, const void* address) {
  struct link_map* module = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &module) != 0 || !module) return false;
  Dl_info info;
  struct link_map* owner = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0) return false;
  return owner == module;
}

}  // namespace

bool FindModuleResource(HINSTANCE module, unsigned number, const unsigned char*& data,
                        unsigned& size) {
  data = nullptr;
  size = 0;
  char name[48];
  std::snprintf(name, sizeof name, "rovodaro_resource_%u", number);
  char sizeName[56];
  std::snprintf(sizeName, sizeof sizeName, "%s_size", name);

  // dlopen(nullptr) only counts a reference on the main program.
  void* handle = module ? module : dlopen(nullptr, RTLD_LAZY);
  if (!handle) return false;
  const void* bytes = dlsym(handle, name);
  const void* count = bytes ? dlsym(handle, sizeName) : nullptr;
  const bool found = bytes && count && LiesInModule(handle, bytes) && LiesInModule(handle, count);
  if (!module) dlclose(handle);
  if (!found) return false;
  data = static_cast<const unsigned char*>(bytes);
  size = *static_cast<const unsigned int*>(count);
  return true;
}

}  // namespace rovodaro
