// tests/sources/resource_tree.h
//
// The tree compiled into the test module as a resource: written by
// make_resource_file at build time, compared by the resource tests.
#pragma once

#include "tree_helpers.h"

namespace sources_test {

// The number CMakeLists.txt gives rovodaro_add_resource.
constexpr unsigned kResourceNumber = 4711;

inline void BuildResourceTree(TGenericRegistryKeyImp* root) {
  BuildSample(root);
  SetText(root, u"Defaults\\Greeting", u"Hello from a module resource");
  SetNumber(root, u"Defaults\\Version", 3);
}

}  // namespace sources_test
