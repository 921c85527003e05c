// Writes the key file that the test module carries as a resource: the tree
// of resource_tree.h, binary UTF-16, with a comment that the resource
// loader does not ask for.
//
//   make_resource_file <output path>

#include <cstdio>

#include "resource_tree.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_resource_file <output>\n");
    return 2;
  }
  TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"File Root");
  sources_test::BuildResourceTree(tree);
  if (!sources_test::WriteTree(tree, argv[1], u"Module Defaults", false, 0x200)) {
    std::fprintf(stderr, "make_resource_file: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
