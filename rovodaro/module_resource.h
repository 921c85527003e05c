// rovodaro/module_resource.h
//
// Module resources by number. A resource is a block of bytes compiled into a
// module (shared object or executable) by the CMake helper
// rovodaro_add_resource(TARGET NUMBER FILE), which defines the exported data
// symbols rovodaro_resource_<NUMBER> and rovodaro_resource_<NUMBER>_size.
// Lookup is dlsym() on the module handle; a null module names the main
// program (which must export its symbols, ENABLE_EXPORTS in CMake).
// The bytes belong to the module and stay valid while it is loaded.
#pragma once

#include "rovodaro/export.h"
#include "rovodaro/platform_types.h"

namespace rovodaro {

// Finds resource `number` in `module`. On success stores the address and
// size and returns true; otherwise stores null and 0 and returns false.
ROVODARO_API bool FindModuleResource(HINSTANCE module, unsigned number,
                                     const unsigned char*& data, unsigned& size);

}  // namespace rovodaro
