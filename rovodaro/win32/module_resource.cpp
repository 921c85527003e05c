// Module resources on Windows: RCDATA resources compiled from an .rc file
// (rovodaro_add_resource), found with FindResourceW.

#include "rovodaro/module_resource.h"

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace rovodaro {

bool FindModuleResource(HINSTANCE module, unsigned number, const unsigned char*& data,
                        unsigned& size) {
  data = nullptr;
  size = 0;
  // A resource number is a 16-bit integer name.
  if (number == 0 || number > 0xFFFF) return false;
  HMODULE owner = module ? module : ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceW(owner, MAKEINTRESOURCEW(number), MAKEINTRESOURCEW(10));
  if (!found) return false;
  HGLOBAL loaded = ::LoadResource(owner, found);
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (!bytes) return false;
  data = static_cast<const unsigned char*>(bytes);
  size = ::SizeofResource(owner, found);
  return true;
}

}  // namespace rovodaro
