// tools/kdr/tree.h
//
// Walking a key tree through the library's iterators and handles, and
// comparing two trees (for diff and for checking a written file).
#pragma once

#include <string>
#include <vector>

#include "registry/rarazurorov.h"

namespace kdr {

// One value of a node: its name, value handle and shape.
struct ValueInfo {
  CVelStringT name;
  u64 handle;
  unsigned type;
  int size;
  int dim;  // elements per key instance
};

// The direct children of `node`, in the node's (ascending) order.
std::vector<TGenericRegistryKeyImp*> KeysOf(TGenericRegistryKeyImp* node);
// The values of `node`, in the node's (ascending) order.
std::vector<ValueInfo> ValuesOf(TGenericRegistryKeyImp* node);
// The bytes of element `element` of the value in key instance `instance`
// (a total index), null when it has none. Valid until the value is written
// or deleted.
const unsigned char* ElementOf(TGenericRegistryKeyImp* node, u64 handle, int element,
                               long long instance);

// One difference between two trees, as diff prints it: sign '+' (only in
// the second), '-' (only in the first) or '~' (changed), and the text
// ("value Device\Channels\Gain #2 Channels[2]: 12 -> 14").
struct Difference {
  char sign;
  std::string text;
};

// The differences between the trees below the roots `a` and `b`: values
// first, then child keys, each in name order, depth first. A key whose
// dimension differs, or a value whose type, size or dimension differs, is
// one difference; its contents are not compared further.
std::vector<Difference> CompareTrees(TGenericRegistryKeyImp* a, TGenericRegistryKeyImp* b);

}  // namespace kdr
