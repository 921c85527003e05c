// registry/foundation/types.h
//
// Small types shared by every layer of the module.
#pragma once

#include "rovodaro/vel_map.h"
#include "rovodaro/vel_string.h"

// A value handle: names one value of one node; 0 means "no value". Its
// encoding belongs to the node kind.
typedef unsigned long long u64;
