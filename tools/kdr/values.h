// tools/kdr/values.h
//
// How kdr shows, compares and parses the elements of values. An element is
// described by the value's type code and element size:
//
//   notation    type  size   shown as
//   u8          3     1      a number 0..255
//   text        5     0      "quoted text" (get: the bare text)
//   5:SIZE      5     SIZE   the same; stored padded with 0 units to SIZE bytes
//   list        6     0      {"one", "two"}: texts ending with an empty one
//   TYPE:SIZE   other SIZE   hexadecimal digits, two per byte, in memory order
//   TYPE:0      other 0      (elements without bytes)
//
// The element bytes come from the library (TGenericRegistryKeyImp::GetValue)
// and may lie unaligned inside a mapped file image: UTF-16 units are read
// with memcpy, never through a char16_t pointer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kdr {

enum class ElementKind { kByte, kText, kList, kBytes, kEmpty };

ElementKind KindOf(unsigned type, int size);

// "u8", "text", "list" or "TYPE:SIZE" (see the table).
std::string TypeName(unsigned type, int size);

// Bytes that the element occupies: the size for a fixed size; through the
// terminator for text; through the final empty text for a list; 0 for null.
size_t ElementLength(unsigned type, int size, const unsigned char* data);

// The texts of a text (one) or list element; empty for null data.
std::vector<std::u16string> ElementTexts(unsigned type, int size, const unsigned char* data);

// As show and diff print an element: 12, "text", {"a", "b"}, 0a0b; a null
// element is "(none)".
std::string FormatElement(unsigned type, int size, const unsigned char* data);
// As get prints it: the bare text, the list items one per line, the number,
// the hex digits; nothing for a null element.
std::string FormatElementPlain(unsigned type, int size, const unsigned char* data);
// For --json: a number, a string, an array of strings, a hex string; null.
nlohmann::json ElementJson(unsigned type, int size, const unsigned char* data);

// Equal contents. A null element equals an empty text or list.
bool SameElement(unsigned type, int size, const unsigned char* a, const unsigned char* b);

// What --type asks for.
struct TypeChoice {
  enum Form { kU8, kText, kHex, kExplicit } form;
  unsigned type;  // kExplicit: the type code
  int size;       // kExplicit: the element size
};

// Parses "u8", "text", "hex" or "TYPE:SIZE". Throws KdrError(kExitUsage)
// for anything else and for shapes that a key file cannot keep.
TypeChoice ParseTypeChoice(const std::string& choice);

// The shape of an existing value.
struct ValueShape {
  unsigned type;
  int size;
};

// One element ready for the library: its type code, element size and bytes
// (text with its terminator, padded to a fixed size).
struct ElementBytes {
  unsigned type;
  int size;
  std::vector<unsigned char> bytes;
};

// The shape that `choice` gives a value; `existing` (null when the value does
// not exist) decides for "text" (its size) and "hex" (its type and size).
// Throws KdrError(kExitUsage) when "hex" has no fixed-size value to follow.
ValueShape ShapeFor(const TypeChoice& choice, const ValueShape* existing);

// Parses `text` as an element of `shape`. Throws KdrError(kExitUsage) with
// what is wrong (not a number, odd hex digits, wrong byte count, too long).
ElementBytes ParseElement(const ValueShape& shape, const std::string& text);

}  // namespace kdr
