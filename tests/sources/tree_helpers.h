// tests/sources/tree_helpers.h
//
// Helpers of the key source tests that need no test framework: a canonical
// text of a tree (to compare trees and their dirty flags), small setters
// and getters by path, a sample tree and a writer call.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "registry/rarazurorov.h"

namespace sources_test {

// The root value that selects the text form of the next save.
constexpr const char16_t* kSaveAsText = u"Save As Text";

// One line per key and per value, depth first in iterator order: names,
// dimensions, types, sizes and every element of every instance; with
// `dirty` also each key's dirty flags.
inline void DumpNode(TGenericRegistryKeyImp* node, bool dirty, const std::string& indent,
                     std::string& out) {
  char line[64];
  std::snprintf(line, sizeof line, " dim=%d", node->GetKeyDim());
  out += indent + "key '" + vel_text::Utf16ToUtf8(node->Name().c_str(), node->Name().GetLength()) +
         "'" + line;
  if (dirty) {
    std::snprintf(line, sizeof line, " dirty=%u", node->IsDirty());
    out += line;
  }
  out += "\n";
  const int instances = node->GetTotalKeyDim();
  for (TGenRegValueIterator it(node); it;) {
    u64 handle = it++;
    const CVelStringT name = node->GetValueName(handle);
    const int dim = node->GetValueDim(handle);
    const unsigned type = node->GetValueType(handle);
    const int size = node->GetValueSize(handle);
    std::snprintf(line, sizeof line, " type=%u size=%d dim=%d:", type, size, dim);
    out += indent + "  value '" + vel_text::Utf16ToUtf8(name.c_str(), name.GetLength()) + "'" +
           line;
    for (int instance = 0; instance < instances; ++instance) {
      for (int e = 0; e < dim; ++e) {
        const unsigned char* p = node->GetValue(handle, e, instance);
        out += " [";
        if (p) {
          size_t n = static_cast<size_t>(size);
          if (size == 0 && type == 5) {
            n = 0;
            while (p[n] || p[n + 1]) n += 2;
          }
          static const char kHex[] = "0123456789abcdef";
          for (size_t i = 0; i < n; ++i) {
            out += kHex[p[i] >> 4];
            out += kHex[p[i] & 15];
          }
        } else {
          out += "null";
        }
        out += "]";
      }
    }
    out += "\n";
  }
  for (TGenRegKeyIterator it(node); it;) DumpNode(it++, dirty, indent + "  ", out);
}

inline std::string Dump(TGenericRegistryKeyImp* root, bool dirty = false) {
  std::string out;
  if (root) DumpNode(root, dirty, "", out);
  return out;
}

// Whether every node of the tree has clean dirty flags.
inline bool AllClean(TGenericRegistryKeyImp* node) {
  if (node->IsDirty()) return false;
  for (TGenRegKeyIterator it(node); it;)
    if (!AllClean(it++)) return false;
  return true;
}

// Sets a 4-byte opaque value (type 4) at `path`, creating keys and value.
inline bool SetNumber(TGenericRegistryKeyImp* root, const char16_t* path, unsigned number) {
  TSimpleBinValue value;
  const unsigned char bytes[4] = {static_cast<unsigned char>(number),
                                  static_cast<unsigned char>(number >> 8),
                                  static_cast<unsigned char>(number >> 16),
                                  static_cast<unsigned char>(number >> 24)};
  value.SetValue({4, 4, 1}, bytes, true);
  return TGenericRegistryKey(root, 0).SetValue(path, value, 0, true, true);
}

// The 4-byte value at `path`; `fallback` when it is missing.
inline unsigned GetNumber(TGenericRegistryKeyImp* root, const char16_t* path,
                          unsigned fallback = 0xFFFFFFFFu) {
  TSimpleBinValue value;
  if (!TGenericRegistryKey(root, 0).GetValue(path, value, 0, false) || value.GetSize() != 4)
    return fallback;
  const unsigned char* p = value.GetData();
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned>(p[3]) << 24);
}

inline bool SetText(TGenericRegistryKeyImp* root, const char16_t* path, const char16_t* text) {
  TSimpleBinValue value;
  value.SetValue({5, 0, 1}, reinterpret_cast<const unsigned char*>(text), true);
  return TGenericRegistryKey(root, 0).SetValue(path, value, 0, true, true);
}

inline bool SetByte(TGenericRegistryKeyImp* root, const char16_t* path, unsigned char byte) {
  TBinValue<unsigned char> value(byte);
  return TGenericRegistryKey(root, 0).SetValue(path, value, 0, true, true);
}

// A small tree of every kind of value: keys on three levels, a key of
// dimension 3, fixed-size, text and byte values.
inline void BuildSample(TGenericRegistryKeyImp* root) {
  TGenericRegistryKey top(root, 0);
  top.AddKey(u"Audio", 1, false);
  top.AddKey(u"Audio\\Channels", 3, false);
  SetNumber(root, u"Audio\\Rate", 48000);
  SetText(root, u"Audio\\Device", u"Main output of the mixing desk");
  SetByte(root, u"Audio\\Muted", 0);
  TGenericRegistryKey channels(top, u"Audio\\Channels", 0, false);
  for (int i = 0; i < 3; ++i) {
    TGenericRegistryKey channel(top, u"Audio\\Channels", i, false);
    TSimpleBinValue gain;
    const unsigned char bytes[8] = {static_cast<unsigned char>(i), 1, 2, 3, 4, 5, 6, 7};
    gain.SetValue({4, 8, 1}, bytes, true);
    channel.SetValue(u"Gain", gain, 0, true, false);
  }
  SetNumber(root, u"Video\\Width", 1920);
  SetNumber(root, u"Video\\Height", 1080);
  SetText(root, u"Video\\Codec\\Name", u"av1");
  SetText(root, u"Title", u"Sample tree");
}

// Writes the tree as a key file with the writer (any form, any version).
inline bool WriteTree(TGenericRegistryKeyImp* root, const std::string& path,
                      const char16_t* comment, bool text, unsigned long version) {
  const std::u16string wide = vel_text::Utf8ToUtf16(path);
  TGenRegOutFile out(wide.c_str(), comment, text, false, version);
  const bool wrote = out.DeepCopy(TGenericRegistryKey(root, 0), false);
  return out.Close(true) && wrote;
}

inline ino_t InodeOf(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

}  // namespace sources_test
