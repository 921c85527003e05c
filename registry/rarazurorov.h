// registry/rarazurorov.h
//
// The one header a host includes: every public class of the library.
#pragma once

#include "registry/foundation/bin_value.h"
#include "registry/foundation/value_array_descriptor.h"
#include "registry/core/generic_iterator.h"
#include "registry/core/generic_registry_key_imp.h"
#include "registry/core/generic_registry_key.h"
#include "registry/core/generic_registry_value.h"
#include "registry/core/registry_iterators.h"
#include "registry/core/notify_target.h"
#include "registry/scheme/notify_target_list.h"
#include "registry/scheme/setting_key_scheme.h"
#include "registry/files/in_key.h"
#include "registry/files/in_key_imp.h"
#include "registry/files/key_sources.h"
#include "registry/files/out_file.h"
