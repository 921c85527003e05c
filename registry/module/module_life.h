// registry/module/module_life.h
//
// Static objects of the module. Loading the module writes the trace line
// "init rarazurorov.dll", unloading it "shutdown rarazurorov.dll"
// (vel_logging::VEL_TRACE_ALWAYS).
#pragma once

#include "rovodaro/vel_string.h"

// The root value that selects the text form for the next save of a key
// file tree.
const CVelStringT& SaveAsTextName();
