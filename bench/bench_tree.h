// bench/bench_tree.h
//
// The tree every benchmark works on: 10 x 10 x 10 x 100 keys (100,000 keys at
// depth 4, 101,110 in all), each key with 10 values: 4 bytes of type 3 and
// size 1, 4 opaque 8-byte values of type 4, 2 texts of type 5 (size 0).
#pragma once

#include <cstdio>
#include <string>

#include "registry/rarazurorov.h"

namespace bench_tree {

constexpr int kFanout[4] = {10, 10, 10, 100};
constexpr int kValuesPerKey = 10;

inline CVelStringT KeyName(int level, int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "L%dKey%03d", level, i);
  return CVelStringT(buf, vel_text::cpAnsi);
}

inline CVelStringT ValueName(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "Value%d", v);
  return CVelStringT(buf, vel_text::cpAnsi);
}

// Path of an existing value at depth 4, e.g. L0Key003\L1Key004\L2Key005\L3Key042\Value7.
inline std::u16string ValuePath(int a, int b, int c, int d, int v) {
  std::u16string path;
  path += KeyName(0, a).c_str(); path += u'\\';
  path += KeyName(1, b).c_str(); path += u'\\';
  path += KeyName(2, c).c_str(); path += u'\\';
  path += KeyName(3, d).c_str(); path += u'\\';
  path += ValueName(v).c_str();
  return path;
}

inline void AddValues(TGenericRegistryKeyImp* node, int seed) {
  TSimpleBinValue value;
  for (int v = 0; v < kValuesPerKey; ++v) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(seed + v + i);
    if (v < 4) {
      value.SetValue({3, 1, 1}, bytes, true);
    } else if (v < 8) {
      value.SetValue({4, 8, 1}, bytes, true);
    } else {
      static const char16_t* texts[2] = {u"Main output", u"A longer description text"};
      value.SetValue({5, 0, 1}, reinterpret_cast<const unsigned char*>(texts[v - 8]), false);
    }
    node->AddValue(ValueName(v), value, 1);
  }
}

inline void Fill(TGenericRegistryKeyImp* node, int level, int seed) {
  AddValues(node, seed);
  if (level == 4) return;
  for (int i = 0; i < kFanout[level]; ++i) {
    const CVelStringT name = KeyName(level, i);
    node->AddKey(name, 1);
    Fill(node->GetKey(name), level + 1, seed * 7 + i);
  }
}

// Fills `root` (its own 10 values included) with the whole tree.
inline void Build(TGenericRegistryKeyImp* root) { Fill(root, 0, 1); }

}  // namespace bench_tree
