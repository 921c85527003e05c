// tools/kdr/values.h
//
// How kdr names, shows, parses and exchanges the elements of values. The
// key file stores a type code and an element size for every value; kdr
// gives the shapes it knows a name (docs/kdr.md has the same table):
//
//   name   code  size   element
//   u8     3     1      unsigned byte (the library's byte type)
//   u16    4     2      unsigned integers, little-endian
//   u32    4     4
//   u64    4     8
//   bool   4     1      false (0) or true (1)
//   i8     1     1      signed integers (two's complement), little-endian
//   i16    1     2
//   i32    1     4
//   i64    1     8
//   f32    2     4      IEEE 754 binary32 / binary64, little-endian
//   f64    2     8
//   text   5     0      UTF-16 text ending with a 0 unit
//   5:SIZE 5     SIZE   the same in SIZE bytes (SIZE even), padded with 0
//   list   6     0      texts, each ending with a 0 unit, then an empty one
//   bytes  0     SIZE   SIZE opaque bytes (SIZE > 0), shown as hex digits
//
// Every other shape is shown and written as TYPE:SIZE with hex digits, two
// per byte in file order. The element bytes come from the library and may
// lie unaligned inside a mapped image: they are read byte by byte or with
// memcpy, never through a wider pointer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kdr {

enum class Kind { kUnsigned, kSigned, kFloat, kBool, kText, kList, kBytes, kRaw };

// The shape of a value: its type code and element size.
struct ValueShape {
  unsigned type;
  int size;
  bool operator==(const ValueShape& other) const { return type == other.type && size == other.size; }
  bool operator!=(const ValueShape& other) const { return !(*this == other); }
};

// Largest element a command line or an import may create (a fixed size is
// allocated for every element of every key instance).
inline constexpr int kMaxElementSize = 1 << 20;

Kind KindOf(const ValueShape& shape);

// The name that show prints: an entry of the table, "5:SIZE" for a
// fixed-size text, else "TYPE:SIZE".
std::string TypeName(const ValueShape& shape);
// The word of the JSON "type" field: a table name ("text" also for a
// fixed-size text), or "raw" for the other shapes.
std::string JsonTypeName(const ValueShape& shape);

// The texts of a text (one) or list element; empty for null data.
std::vector<std::u16string> ElementTexts(const ValueShape& shape, const unsigned char* data);

// As show and diff print an element: 48000, -5, 0.5, true, "text",
// {"a", "b"}, 0a0b; a null element is "(none)".
std::string FormatElement(const ValueShape& shape, const unsigned char* data);
// As get prints it: the same without quotes and braces, list items one per
// line; nothing for a null element.
std::string FormatElementPlain(const ValueShape& shape, const unsigned char* data);

// Equal contents. A null element equals an empty or zero one.
bool SameElement(const ValueShape& shape, const unsigned char* a, const unsigned char* b);

// The JSON form of an element (see docs/kdr.md, "JSON"): a number, true or
// false, a string, an array of strings, or {"hex": "..."} with the exact
// bytes where the typed form would lose something (NaN, a bool byte other
// than 0 and 1, a text that is not valid UTF-16 or holds bytes behind its
// end). A null element is given as the empty or zero one that a save
// writes for it.
nlohmann::ordered_json ElementToJson(const ValueShape& shape, const unsigned char* data);
// The bytes of an element from its JSON form; `where` names it in errors.
// Throws KdrError(kExitUsage) with what is wrong.
std::vector<unsigned char> ElementFromJson(const ValueShape& shape, const nlohmann::ordered_json& element,
                                           const std::string& where);

// {"type", "code", "size", "dim"} of a value of `shape` and `dim`.
nlohmann::ordered_json ShapeToJson(const ValueShape& shape, int dim);

// A text (a name, a comment) in JSON: a string when UTF-8 holds it
// exactly, else {"hex": "..."} with its UTF-16LE units.
nlohmann::ordered_json TextToJson(const std::u16string& text);
// The text of either form. Throws KdrError(kExitUsage) for anything else.
std::u16string TextFromJson(const nlohmann::ordered_json& text, const std::string& where);

// The bytes of an empty or zero element of `shape`.
std::vector<unsigned char> ZeroElement(const ValueShape& shape);
// The bytes of a list element holding `items`.
std::vector<unsigned char> ListElement(const std::vector<std::u16string>& items);

// What --type asks for.
struct TypeChoice {
  enum Form {
    kNamed,     // a table name: the shape is fixed
    kText,      // "text": 5:0, or the size of an existing text value
    kBytes,     // "bytes": 0:SIZE, SIZE from the digits or the existing value
    kHex,       // "hex": the existing value's shape, VALUE as hex digits
    kExplicit,  // "TYPE:SIZE": VALUE as hex digits (5:SIZE: text)
  } form;
  ValueShape shape;  // kNamed, kExplicit
  std::string text;  // as given, for messages
};

// Parses a --type word. Throws KdrError(kExitUsage) for anything else and
// for shapes that a key file cannot keep.
TypeChoice ParseTypeChoice(const std::string& choice);
// The choice that writes a value of `shape` as show prints it (used when
// --type is not given for an existing value).
TypeChoice ChoiceFor(const ValueShape& shape);

// One element ready for the library.
struct ElementBytes {
  ValueShape shape;
  std::vector<unsigned char> bytes;
};

// Parses `text` as an element as `choice` asks; `existing` is the shape of
// the value being written, null for a new one. Throws KdrError(kExitUsage)
// with what is wrong (not a number, out of range, odd hex digits, wrong
// byte count, too long).
ElementBytes ParseElement(const TypeChoice& choice, const ValueShape* existing, const std::string& text);

// The type table for help texts.
extern const char kTypeHelp[];

// Lower-case hex digits of `count` bytes.
std::string HexBytes(const unsigned char* data, size_t count);

}  // namespace kdr
