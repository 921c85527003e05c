// tools/kdr/json_doc.h
//
// The JSON documents of kdr (docs/kdr.md describes every field):
//
//   kdr-key-file/1  export writes it and import reads it: a whole key file,
//                   lossless (keys with their dimensions, values with type
//                   code, element size, dimension and all elements in
//                   instance order, the comment, the syntax and encoding)
//   kdr-show/1      show --json: the same key and value objects for a part
//                   of a tree, with the path and instances of every key
//   kdr-get/1       get --json: one element
//   kdr-diff/1      diff --json: the differences
//
// The version after the '/' changes when a field changes meaning or goes;
// readers of version 1 meet only new optional fields in later ones of 1.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "registry/rarazurorov.h"
#include "tools/kdr/key_file.h"
#include "tools/kdr/tree.h"

namespace kdr {

inline constexpr char kKeyFileSchema[] = "kdr-key-file/1";
inline constexpr char kShowSchema[] = "kdr-show/1";
inline constexpr char kGetSchema[] = "kdr-get/1";
inline constexpr char kDiffSchema[] = "kdr-diff/1";

// A value object: name, type, code, size, dim and the elements of the
// instances `run` of its key.
nlohmann::ordered_json ValueJson(TGenericRegistryKeyImp* node, const ValueInfo& value, const Instances& run);
// A key object with its values and child keys; with `placed` (show) also
// its path and the run of its instances that it shows.
nlohmann::ordered_json KeyJson(TGenericRegistryKeyImp* node, const Instances& run, bool placed);

// The kdr-key-file/1 document of a loaded file.
nlohmann::ordered_json ExportDocument(const KeyFile& file);

// A tree read from a kdr-key-file/1 document.
struct ImportedTree {
  TGenericRegistryKeyPtr root;
  std::u16string comment;
  bool text;
  bool unicode;
};
// Builds the tree; `jsonBytes`, the length of the document's text, sets how
// much fixed-size storage beyond the text the tree may take. Throws
// KdrError(kExitUsage) naming `name` and the place (root\keys[0]\values[2])
// of what is wrong.
ImportedTree ImportDocument(const nlohmann::ordered_json& document, size_t jsonBytes, const std::string& name);

// Parses JSON text; throws KdrError(kExitUsage) with the line, column and
// byte offset of a syntax error.
nlohmann::ordered_json ParseJson(const std::string& text, const std::string& name);
// The document as kdr prints it (indented, a final line end; text that is
// not UTF-8 cannot occur, but would be replaced rather than throw).
std::string DumpJson(const nlohmann::ordered_json& document);

}  // namespace kdr
