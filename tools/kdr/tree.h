// tools/kdr/tree.h
//
// Walking a key tree through the library's iterators and nodes, and
// comparing two trees (for diff and for checking a written file).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "registry/rarazurorov.h"
#include "tools/kdr/values.h"

namespace kdr {

// One value of a node: its name, value handle and shape.
struct ValueInfo {
  CVelStringT name;
  u64 handle;
  ValueShape shape;
  int dim;  // elements per key instance
};

// The direct children of `node`, in the node's (ascending) order.
std::vector<TGenericRegistryKeyImp*> KeysOf(TGenericRegistryKeyImp* node);
// The values of `node`, in the node's (ascending) order.
std::vector<ValueInfo> ValuesOf(TGenericRegistryKeyImp* node);
// The value `name` of `node`; false when it has none.
bool FindValue(TGenericRegistryKeyImp* node, const CVelStringT& name, ValueInfo& info);
// The bytes of element `element` of the value in key instance `instance`
// (a total index), null when it has none. Valid until the value is written
// or deleted.
const unsigned char* ElementOf(TGenericRegistryKeyImp* node, u64 handle, int element,
                               long long instance);

// A run of instances of one key, by total index.
struct Instances {
  long long first;
  long long count;
};

// The instances of `child` inside the `parent` instances of its parent
// (the children of a run of instances form one run), clamped to what the
// child has.
Instances ChildInstances(const Instances& parent, TGenericRegistryKeyImp* child);

// One difference between two trees. `sign` is '+' (only in the second),
// '-' (only in the first) or '~' (changed); `what` "key", "value" or
// "comment"; `text` the line diff prints ("value Device\Channels\Gain #2
// Channels[2]: 12 -> 14"); `json` the object diff --json prints for it
// (docs/kdr.md).
struct Difference {
  char sign;
  std::string text;
  nlohmann::ordered_json json;
};

// The differences between the trees below the roots `a` and `b`: values
// first, then child keys, each in name order, depth first. A key whose
// dimension differs, or a value whose type, size or dimension differs, is
// one difference; its contents are not compared further.
std::vector<Difference> CompareTrees(TGenericRegistryKeyImp* a, TGenericRegistryKeyImp* b);

}  // namespace kdr
