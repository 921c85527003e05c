// rovodaro/module_resource.h
//
// Module resources by number. A resource is a block of bytes compiled into a
// module (shared object or executable) by the CMake helper
// rovodaro_add_resource(TARGET NUMBER FILE), which defines the exported data
// symbols rovodaro_resource_<NUMBER> and rovodaro_resource_<NUMBER>_size.
// Lookup is dlsym() on the module handle; a null module names the main
// program (which must export its symbols: rovodaro_add_resource sets
// ENABLE_EXPORTS on an executable). As on Windows a resource is found only
// in the module asked, never in a library that module depends on or (for
// the main program) in another module of the global scope.
// The bytes belong to the module and stay valid while it is loaded.
//
// Thread-safety: may be called from any thread.
#pragma once

#include "rovodaro/export.h"
#include "rovodaro/platform_types.h"

namespace rovodaro {

// Finds resource `number` in `module`. On success stores the address and
// size and returns true; otherwise stores null and 0 and returns false.
ROVODARO_API bool FindModuleResource(HINSTANCE module, unsigned number,
                                     const unsigned char*& data, unsigned& size);

}  // namespace rovodaro
