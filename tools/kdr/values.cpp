// tools/kdr/values.cpp
#include "tools/kdr/values.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/kdr/common.h"

namespace kdr {

namespace {

// Converts single value elements between their stored little-endian bytes and text, hex digits or
// JSON, in both directions. A shape, the pair of type code and size, is looked up in one table to
// find its Kind, and the converters branch on that Kind. Command-line input goes from
// ParseTypeChoice to ParseElement, which returns the bytes with the shape to store them under;
// JSON input goes through ElementFromJson. Bad input is reported through Usage, and the code after
// such a call relies on it not returning. No state is kept between calls.
struct NamedType {
  const char* name;
  // Type code and bytes per element; size 0 marks an element whose length comes from its own
  // terminator.
  ValueShape shape;
  Kind kind;
};

// The table of docs/kdr.md. bool takes 4:1 because the library's own byte
// type (3:1) is u8, so that an unsigned byte of type 4 is free to mean it.
const NamedType kNamedTypes[] = {
    {"u8", {3, 1}, Kind::kUnsigned},  {"u16", {4, 2}, Kind::kUnsigned}, {"u32", {4, 4}, Kind::kUnsigned},
    {"u64", {4, 8}, Kind::kUnsigned}, {"bool", {4, 1}, Kind::kBool},    {"i8", {1, 1}, Kind::kSigned},
    {"i16", {1, 2}, Kind::kSigned},   {"i32", {1, 4}, Kind::kSigned},   {"i64", {1, 8}, Kind::kSigned},
    {"f32", {2, 4}, Kind::kFloat},    {"f64", {2, 8}, Kind::kFloat},    {"text", {5, 0}, Kind::kText},
    {"list", {6, 0}, Kind::kList},
};

// Code and size must both match: 4:4 finds u32, while 4:3 finds nothing and gives null.
const NamedType* FindNamed(const ValueShape& shape) {
  for (const NamedType& entry : kNamedTypes)
    if (entry.shape == shape) return &entry;
  return nullptr;
}

const NamedType* FindNamed(const std::string& name) {
  for (const NamedType& entry : kNamedTypes)
    if (name == entry.name) return &entry;
  return nullptr;
}

// Builds the unit from single bytes, low byte first, so the result doesn't depend on the host's
// byte order or on the alignment of data. The bytes 41 00 give 0x0041.
char16_t UnitAt(const unsigned char* data, size_t i) {
  return static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
}

// Units of the text at `data` before its terminator, at most `limit`.
size_t TextUnits(const unsigned char* data, size_t limit) {
  // The limit is tested before a unit is read, so a fixed-size text that fills its element without
  // a terminator isn't read past its end.
  size_t n = 0;
  while (n < limit && UnitAt(data, n) != 0) ++n;
  return n;
}

std::u16string TextAt(const unsigned char* data, size_t units) {
  std::u16string text(units, u'\0');
  for (size_t i = 0; i < units; ++i) text[i] = UnitAt(data, i);
  return text;
}

void AppendUnits(std::vector<unsigned char>& out, const std::u16string& text) {
  for (char16_t unit : text) {
    out.push_back(static_cast<unsigned char>(unit & 0xFF));
    out.push_back(static_cast<unsigned char>(unit >> 8));
  }
}

// Whether the units are well-formed UTF-16 (every surrogate paired), so
// that UTF-8 holds them exactly.
bool IsWellFormed(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate needs a low one right behind it. The pair is then skipped as a whole, so
      // a low surrogate that the loop itself meets is unpaired.
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// Starts at the last byte, the most significant one: 34 12 gives 0x12, then 0x1234.
uint64_t LoadUnsigned(const unsigned char* data, int size) {
  uint64_t value = 0;
  for (int i = size; i-- > 0;) value = (value << 8) | data[i];
  return value;
}

int64_t LoadSigned(const unsigned char* data, int size) {
  const uint64_t raw = LoadUnsigned(data, size);
  const int bits = size * 8;
  if (bits >= 64) return static_cast<int64_t>(raw);
  const uint64_t sign = uint64_t(1) << (bits - 1);
  // Flipping the sign bit and then subtracting it extends the sign to 64 bits. For the i8 byte FF,
  // FF ^ 80 is 7F and 7F - 80 is -1; for 05 it is 85 - 80, which is 5.
  return static_cast<int64_t>((raw ^ sign) - sign);
}

double LoadFloat(const unsigned char* data, int size) {
  if (size == 4) {
    const uint32_t bits = static_cast<uint32_t>(LoadUnsigned(data, 4));
    float value;
    // memcpy moves the bit pattern into the number without breaking the aliasing rules, as reading
    // through a cast pointer would.
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  const uint64_t bits = LoadUnsigned(data, 8);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Only the low size bytes are kept, so callers check the range first. A negative number comes in
// as its 64-bit two's complement: -2 stored as an i16 gives FE FF.
std::vector<unsigned char> StoreUnsigned(uint64_t value, int size) {
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  return bytes;
}

std::vector<unsigned char> StoreFloat(double value, int size) {
  if (size == 4) {
    const float single = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &single, sizeof bits);
    return StoreUnsigned(bits, 4);
  }
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return StoreUnsigned(bits, 8);
}

// The shortest decimal that reads back as the same number: "0.1", not
// "0.100000001490116" for an f32.
std::string FormatFloat(double value, bool single) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[40];
  // Tries one more digit each time until the text reads back equal; 17 significant digits are
  // enough for a double. An f32 is compared after narrowing, so 0.1f, about 0.10000000149 as a
  // double, stops at one digit.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    const double back = std::strtod(buffer, nullptr);
    if (single ? static_cast<float>(back) == static_cast<float>(value) : back == value) break;
  }
  return buffer;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits, two per byte; blanks between digits are allowed. False for
// any other character or an odd number of digits (`odd` tells which).
bool ParseHex(const std::string& text, std::vector<unsigned char>& out, bool& odd) {
  // Holds a first digit that waits for its second, or -1 when none does. Blanks leave it alone, so
  // "0 a" is one byte. On failure out keeps the bytes read so far, so its contents count only
  // after a true result.
  int high = -1;
  odd = false;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<unsigned char>(high * 16 + digit));
      high = -1;
    }
  }
  odd = high >= 0;
  return !odd;
}

// A non-negative integer, decimal or 0x-hexadecimal, without sign or
// blanks; false when it is none or exceeds 64 bits.
bool ParseUnsignedText(const std::string& text, uint64_t& value) {
  value = 0;
  // The prefix counts only with something behind it: "0x" alone is read as decimal and fails at
  // the x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t start = hex ? 2 : 0;
  if (text.size() == start) return false;
  const uint64_t base = hex ? 16 : 10;
  for (size_t i = start; i < text.size(); ++i) {
    const int digit = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return false;
    // Tests for overflow before it can happen. With 1844674407370955161 read so far, a next digit
    // 5 gives exactly the 64-bit maximum and passes, while 6 lowers the bound by one and fails.
    if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / base) return false;
    value = value * base + static_cast<uint64_t>(digit);
  }
  return true;
}

// Size 8 is handled apart because shifting a 64-bit number by 64 is undefined. Size 2 gives 65535.
uint64_t UnsignedMax(int size) { return size >= 8 ? UINT64_MAX : (uint64_t(1) << (8 * size)) - 1; }
// Half the unsigned range: size 1 gives 255 >> 1, which is 127.
int64_t SignedMax(int size) { return static_cast<int64_t>(UnsignedMax(size) >> 1); }

std::string Range(Kind kind, int size) {
  if (kind == Kind::kSigned)
    return std::to_string(-SignedMax(size) - 1) + " to " + std::to_string(SignedMax(size));
  return "0 to " + std::to_string(UnsignedMax(size));
}

// Handles the four kinds to which ParseTypeChoice and ChoiceFor give the kNamed form: unsigned,
// signed, float and bool. The bytes returned number exactly shape.size.
std::vector<unsigned char> ParseNumber(Kind kind, const ValueShape& shape, const std::string& text) {
  const std::string name = TypeName(shape);
  switch (kind) {
    case Kind::kUnsigned: {
      uint64_t value;
      if (!ParseUnsignedText(text, value) || value > UnsignedMax(shape.size))
        Usage("'" + text + "' is not a " + name + " (a whole number from " + Range(kind, shape.size) +
              ", decimal or 0x-hexadecimal)");
      return StoreUnsigned(value, shape.size);
    }
    case Kind::kSigned: {
      const bool negative = !text.empty() && text[0] == '-';
      uint64_t magnitude;
      // A negative number reaches one further than a positive one: for i8 the limit is 128 with a
      // minus and 127 without. The magnitude 128 then becomes ~128 + 1, whose lowest byte is 80.
      const uint64_t limit = static_cast<uint64_t>(SignedMax(shape.size)) + (negative ? 1 : 0);
      if (!ParseUnsignedText(negative ? text.substr(1) : text, magnitude) || magnitude > limit)
        Usage("'" + text + "' is not an " + name + " (a whole number from " + Range(kind, shape.size) + ")");
      const uint64_t value = negative ? ~magnitude + 1 : magnitude;
      return StoreUnsigned(value, shape.size);
    }
    case Kind::kFloat: {
      errno = 0;
      char* end = nullptr;
      // strtod would skip a leading blank, so such a text isn't handed to it; end stays null and
      // whole becomes false. An empty text goes the same way.
      const double value = text.empty() || text[0] == ' ' ? 0 : std::strtod(text.c_str(), &end);
      const bool whole = end && end != text.c_str() && *end == '\0';
      // strtod returns infinity both for "inf" and for 1e999. Only the spelled form contains an i,
      // so an infinity without one is an overflow.
      const bool overflow = std::isinf(value) && text.find_first_of("iI") == std::string::npos;
      // A number such as 1e39 fits a double but not an f32, and has to be caught before StoreFloat
      // narrows it.
      const bool beyond = shape.size == 4 && std::isfinite(value) && std::fabs(value) > FLT_MAX;
      if (!whole || overflow || beyond)
        Usage("'" + text + "' is not an " + name + " (a decimal number such as -1.5 or 2e-3, inf, -inf or nan)");
      return StoreFloat(value, shape.size);
    }
    case Kind::kBool: {
      static const char* const kTrue[] = {"true", "1", "yes", "on"};
      static const char* const kFalse[] = {"false", "0", "no", "off"};
      for (const char* word : kTrue)
        if (text == word) return {1};
      for (const char* word : kFalse)
        if (text == word) return {0};
      Usage("'" + text + "' is not a bool (true or false; 1, yes, on or 0, no, off)");
    }
    default:
      break;
  }
  return {};
}

// A 0 unit inside the text would end it early when it is read back. A fixed size is filled up with
// zeros: "ab" in 5:8 gives 4 bytes of text and 4 of padding.
std::vector<unsigned char> TextElement(const ValueShape& shape, const std::u16string& units,
                                       bool needTerminator, const std::string& where) {
  if (units.find(u'\0') != std::u16string::npos) Usage(where + "a text may not contain a 0 character");
  std::vector<unsigned char> bytes;
  AppendUnits(bytes, units);
  if (shape.size == 0) {
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
  }
  // Whether a text may fill its element completely is up to the caller: "ab" in 5:4 passes without
  // needTerminator, but with it needs 6 bytes and is refused.
  const size_t need = bytes.size() + (needTerminator ? 2 : 0);
  if (need > static_cast<size_t>(shape.size))
    Usage(where + "the text needs " + std::to_string(need) + " bytes" +
          (needTerminator ? " with its terminator" : "") + "; the value holds " +
          std::to_string(shape.size) + " per element");
  bytes.resize(static_cast<size_t>(shape.size), 0);
  return bytes;
}

std::vector<unsigned char> HexElement(const ValueShape& shape, const std::string& text,
                                      const std::string& where) {
  std::vector<unsigned char> bytes;
  bool odd;
  if (!ParseHex(text, bytes, odd)) {
    // 44100 for a 4:4 value: the user meant the number.
    std::string hint;
    const NamedType* named = FindNamed(shape);
    if (named && named->kind != Kind::kText && named->kind != Kind::kList)
      hint = " (" + std::to_string(shape.type) + ":" + std::to_string(shape.size) + " is " + named->name +
             ": --type " + named->name + " takes the number)";
    Usage(where + "'" + text + "' " +
          (odd ? "has an odd number of hexadecimal digits" : "is not hexadecimal (two digits 0-9a-f per byte)") +
          hint);
  }
  // Nothing is padded or cut here: a 4:2 element takes four digits and refuses two or six.
  if (bytes.size() != static_cast<size_t>(shape.size))
    Usage(where + "'" + text + "' gives " + std::to_string(bytes.size()) + " bytes; " + TypeName(shape) +
          " takes exactly " + std::to_string(shape.size));
  return bytes;
}

}  // namespace

// This text is kept in step by hand: its names are those of kNamedTypes and its limits those that
// ParseTypeChoice checks, so a change there needs one here.
const char kTypeHelp[] = R"(Value types (--type, and as show prints them):
  u8 u16 u32 u64   unsigned integers: code 3 size 1 (u8); code 4 size 2, 4, 8
  i8 i16 i32 i64   signed integers: code 1 size 1, 2, 4, 8
  f32 f64          floating point numbers: code 2 size 4, 8 (also inf, nan)
  bool             code 4 size 1: true or false (also 1/0, yes/no, on/off)
  text             code 5 size 0: text; 5:SIZE is text padded to SIZE bytes
  list             code 6 size 0: a list of texts; set writes it with --list
  bytes            code 0, any size: bytes as hex digits
  hex              (set) the existing value's code and size, VALUE in hex
  TYPE:SIZE        any other code 0..5 and SIZE bytes per element (both
                   decimal); VALUE in hex digits, two per byte in file order
Numbers are decimal (or 0x-hexadecimal for integers), stored little-endian.
show names every stored value by this table; other codes and sizes show as
TYPE:SIZE with hex digits.
)";

// The table goes first, which settles 5:0 as text and 6:0 as a list. Any other even size of code 5
// is text too, such as 5:16, whereas 5:3 can't hold whole units and is raw, as are 6:8 and 0:0.
Kind KindOf(const ValueShape& shape) {
  if (const NamedType* named = FindNamed(shape)) return named->kind;
  if (shape.type == 5 && shape.size > 0 && shape.size % 2 == 0) return Kind::kText;
  if (shape.type == 0 && shape.size > 0) return Kind::kBytes;
  return Kind::kRaw;
}

// A fixed-size text isn't in the table, so 5:16 is named "5:16" and not "text", which keeps its
// size visible.
std::string TypeName(const ValueShape& shape) {
  if (const NamedType* named = FindNamed(shape)) return named->name;
  if (KindOf(shape) == Kind::kBytes) return "bytes";
  return std::to_string(shape.type) + ":" + std::to_string(shape.size);
}

std::string JsonTypeName(const ValueShape& shape) {
  switch (KindOf(shape)) {
    case Kind::kText: return "text";
    case Kind::kBytes: return "bytes";
    case Kind::kRaw: return "raw";
    // The kinds left here come only from the table, so the lookup can't give null. A new kind that
    // KindOf returns for shapes outside the table needs its own case above.
    default: return FindNamed(shape)->name;
  }
}

std::string HexBytes(const unsigned char* data, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// Null data gives no texts at all, while an empty text that is present gives one empty string.
std::vector<std::u16string> ElementTexts(const ValueShape& shape, const unsigned char* data) {
  std::vector<std::u16string> texts;
  if (!data) return texts;
  const Kind kind = KindOf(shape);
  if (kind == Kind::kText) {
    // SIZE_MAX / 2 stands for no limit, halved so that the byte index 2 * i can't overflow. A text
    // of size 0 therefore has to carry its terminator.
    const size_t limit = shape.size > 0 ? static_cast<size_t>(shape.size) / 2 : SIZE_MAX / 2;
    texts.push_back(TextAt(data, TextUnits(data, limit)));
  } else if (kind == Kind::kList) {
    for (;;) {
      // An empty text ends the list. For A, B the bytes 41 00 00 00 42 00 00 00 00 00 give one
      // unit and a step of 4 bytes, the same again, then no units and the end.
      const size_t units = TextUnits(data, SIZE_MAX / 2);
      if (units == 0) break;
      texts.push_back(TextAt(data, units));
      data += (units + 1) * 2;
    }
  }
  return texts;
}

// An absent text shows as an empty one and an absent list as {}. The size test stands before the
// null test, so a raw value without bytes shows as (no bytes) whether or not data is null.
std::string FormatElement(const ValueShape& shape, const unsigned char* data) {
  const Kind kind = KindOf(shape);
  if (kind == Kind::kText) {
    const std::vector<std::u16string> texts = ElementTexts(shape, data);
    return Quote(texts.empty() ? std::string() : ToUtf8(texts[0]));
  }
  if (kind == Kind::kList) {
    std::string out = "{";
    const char* separator = "";
    for (const std::u16string& text : ElementTexts(shape, data)) {
      out += separator;
      out += Quote(ToUtf8(text));
      separator = ", ";
    }
    return out + "}";
  }
  if (kind == Kind::kRaw && shape.size <= 0) return "(no bytes)";
  if (!data) return "(none)";
  return FormatElementPlain(shape, data);
}

// The bare form, without quotes or braces: list items are separated by line breaks, and an absent
// element gives an empty string.
std::string FormatElementPlain(const ValueShape& shape, const unsigned char* data) {
  if (!data) return std::string();
  switch (KindOf(shape)) {
    case Kind::kUnsigned:
      return std::to_string(LoadUnsigned(data, shape.size));
    case Kind::kSigned:
      return std::to_string(LoadSigned(data, shape.size));
    case Kind::kFloat:
      return FormatFloat(LoadFloat(data, shape.size), shape.size == 4);
    case Kind::kBool:
      // A stored byte other than 0 and 1 shows as its number, so that 2 isn't taken for true.
      return data[0] == 0 ? "false" : data[0] == 1 ? "true" : std::to_string(data[0]);
    case Kind::kText:
    case Kind::kList: {
      std::string out;
      const char* separator = "";
      for (const std::u16string& text : ElementTexts(shape, data)) {
        out += separator;
        out += ToUtf8(text);
        separator = "\n";
      }
      return out;
    }
    case Kind::kBytes:
    case Kind::kRaw:
      break;
  }
  return HexBytes(data, shape.size > 0 ? static_cast<size_t>(shape.size) : 0);
}

// Texts are compared only as far as they are read, so bytes behind a terminator don't count. Other
// kinds go by their bytes: 0.0 and -0.0 differ, a NaN equals one with the same bits, and null
// equals all zeros.
bool SameElement(const ValueShape& shape, const unsigned char* a, const unsigned char* b) {
  const Kind kind = KindOf(shape);
  if (kind == Kind::kText || kind == Kind::kList) return ElementTexts(shape, a) == ElementTexts(shape, b);
  if (shape.size <= 0) return true;
  const std::vector<unsigned char> zero(static_cast<size_t>(shape.size), 0);
  return std::memcmp(a ? a : zero.data(), b ? b : zero.data(), zero.size()) == 0;
}

// Stands in for null data. A text or list of size 0 still gets two zero bytes, its terminator, or
// ElementTexts would have nothing to stop at.
std::vector<unsigned char> ZeroElement(const ValueShape& shape) {
  const Kind kind = KindOf(shape);
  if (shape.size > 0) return std::vector<unsigned char>(static_cast<size_t>(shape.size), 0);
  if (kind == Kind::kText || kind == Kind::kList) return {0, 0};
  return {};
}

// Each item gets a terminator and the list one more: A, B takes 10 bytes and no items take 2.
// Items must be non-empty and free of 0 units, or the list would read back cut short or split;
// ElementFromJson checks this before it calls.
std::vector<unsigned char> ListElement(const std::vector<std::u16string>& items) {
  std::vector<unsigned char> bytes;
  for (const std::u16string& item : items) {
    AppendUnits(bytes, item);
    bytes.push_back(0);
    bytes.push_back(0);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// ---- JSON ----------------------------------------------------------------

namespace {

// The object around the digits keeps them apart from a text that happens to consist of hex digits.
nlohmann::ordered_json HexJson(const unsigned char* data, size_t count) {
  return nlohmann::ordered_json{{"hex", HexBytes(data, count)}};
}

// The {"hex": ...} form of an element, or false when `element` is not one.
bool HexOf(const nlohmann::ordered_json& element, std::vector<unsigned char>& bytes, const std::string& where) {
  // Only something that isn't an object gives false, which lets the caller try the normal form. A
  // malformed object is reported as an error and not passed on.
  if (!element.is_object()) return false;
  if (element.size() != 1 || !element.contains("hex") || !element["hex"].is_string())
    Usage(where + "an element object holds one member, \"hex\", a string of hex digits");
  bool odd;
  if (!ParseHex(element["hex"].get<std::string>(), bytes, odd))
    Usage(where + "\"hex\": " + (odd ? "an odd number of digits" : "not hexadecimal"));
  return true;
}

std::u16string UnitsFromHex(const std::vector<unsigned char>& bytes, const std::string& where) {
  if (bytes.size() % 2) Usage(where + "the \"hex\" of a text gives whole UTF-16 units (an even number of bytes)");
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = UnitAt(bytes.data(), i);
  return units;
}

}  // namespace

nlohmann::ordered_json ShapeToJson(const ValueShape& shape, int dim) {
  return {{"type", JsonTypeName(shape)}, {"code", shape.type}, {"size", shape.size}, {"dim", dim}};
}

nlohmann::ordered_json TextToJson(const std::u16string& text) {
  // UTF-8 can't hold an unpaired surrogate, so such a text is written as the hex of its units,
  // without a terminator. A lone D800 gives {"hex": "00d8"}, which TextFromJson reads back.
  if (IsWellFormed(text)) return ToUtf8(text);
  std::vector<unsigned char> bytes;
  AppendUnits(bytes, text);
  return HexJson(bytes.data(), bytes.size());
}

std::u16string TextFromJson(const nlohmann::ordered_json& element, const std::string& where) {
  std::vector<unsigned char> bytes;
  if (HexOf(element, bytes, where)) return UnitsFromHex(bytes, where);
  if (!element.is_string()) Usage(where + "a text is a JSON string or {\"hex\": ...}");
  return ToUtf16(element.get<std::string>());
}

nlohmann::ordered_json ElementToJson(const ValueShape& shape, const unsigned char* data) {
  // Has to live as long as data, which points into it when the element is absent.
  const std::vector<unsigned char> zero = ZeroElement(shape);
  if (!data) data = zero.data();
  switch (KindOf(shape)) {
    case Kind::kUnsigned:
      return LoadUnsigned(data, shape.size);
    case Kind::kSigned:
      return LoadSigned(data, shape.size);
    case Kind::kFloat: {
      const double value = LoadFloat(data, shape.size);
      // A NaN carries bits that the word nan would lose, so its bytes are written instead.
      if (std::isnan(value)) return HexJson(data, static_cast<size_t>(shape.size));
      if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
      // Goes through the shortest text, so that an f32 holding 0.1 is written as 0.1 and not as
      // 0.10000000149011612.
      return std::strtod(FormatFloat(value, shape.size == 4).c_str(), nullptr);
    }
    case Kind::kBool:
      // A byte above 1 is neither true nor false; hex keeps it exact.
      if (data[0] > 1) return HexJson(data, 1);
      return data[0] == 1;
    case Kind::kText: {
      // data can't be null at this point, so ElementTexts gives exactly one text and at(0) finds
      // it.
      const std::u16string text = ElementTexts(shape, data).at(0);
      if (shape.size > 0) {
        // Bytes behind the text's end that a binary file keeps.
        for (size_t i = text.size() * 2; i < static_cast<size_t>(shape.size); ++i)
          if (data[i]) return HexJson(data, static_cast<size_t>(shape.size));
      }
      return TextToJson(text);
    }
    case Kind::kList: {
      nlohmann::ordered_json items = nlohmann::ordered_json::array();
      for (const std::u16string& text : ElementTexts(shape, data)) items.push_back(TextToJson(text));
      return items;
    }
    case Kind::kBytes:
    case Kind::kRaw:
      break;
  }
  return HexBytes(data, shape.size > 0 ? static_cast<size_t>(shape.size) : 0);
}

std::vector<unsigned char> ElementFromJson(const ValueShape& shape, const nlohmann::ordered_json& element,
                                           const std::string& where) {
  const Kind kind = KindOf(shape);
  const std::string name = TypeName(shape);
  std::vector<unsigned char> bytes;
  // Texts and lists are left out because hex means something else there: the whole element for a
  // fixed-size text, the units without terminator for a text of size 0, and a single item in a
  // list.
  if (kind != Kind::kText && kind != Kind::kList && HexOf(element, bytes, where)) {
    if (bytes.size() != static_cast<size_t>(std::max(shape.size, 0)))
      Usage(where + "\"hex\" gives " + std::to_string(bytes.size()) + " bytes; " + name + " takes " +
            std::to_string(std::max(shape.size, 0)));
    return bytes;
  }
  switch (kind) {
    case Kind::kUnsigned: {
      // A JSON integer may be held as signed or unsigned, so both are accepted. 1.0 is held as a
      // floating point number and is refused.
      const bool whole = element.is_number_unsigned() ||
                         (element.is_number_integer() && element.get<int64_t>() >= 0);
      if (!whole || element.get<uint64_t>() > UnsignedMax(shape.size))
        Usage(where + name + " takes a whole number from " + Range(kind, shape.size) + "; got " + element.dump());
      return StoreUnsigned(element.get<uint64_t>(), shape.size);
    }
    case Kind::kSigned: {
      const int64_t max = SignedMax(shape.size);
      // An unsigned number is compared before it is converted to int64_t; otherwise
      // 18446744073709551615 would turn into -1 and pass.
      const bool fits =
          element.is_number_unsigned()
              ? element.get<uint64_t>() <= static_cast<uint64_t>(max)
              : element.is_number_integer() && element.get<int64_t>() >= -max - 1 && element.get<int64_t>() <= max;
      if (!fits) Usage(where + name + " takes a whole number from " + Range(kind, shape.size) + "; got " + element.dump());
      return StoreUnsigned(static_cast<uint64_t>(element.get<int64_t>()), shape.size);
    }
    case Kind::kFloat: {
      double value;
      if (element.is_number()) {
        value = element.get<double>();
      } else if (element == "inf") {
        value = INFINITY;
      } else if (element == "-inf") {
        value = -INFINITY;
      } else if (element == "nan") {
        // Gives the default NaN; one with particular bits comes in through the hex form.
        value = NAN;
      } else {
        Usage(where + name + " takes a number, \"inf\", \"-inf\", \"nan\" or {\"hex\": ...}; got " + element.dump());
      }
      // Infinity is exempt because an f32 can hold it; only finite numbers can be too large.
      if (shape.size == 4 && std::isfinite(value) && std::fabs(value) > FLT_MAX)
        Usage(where + element.dump() + " is out of range for f32");
      return StoreFloat(value, shape.size);
    }
    case Kind::kBool:
      if (!element.is_boolean()) Usage(where + "bool takes true or false; got " + element.dump());
      return {static_cast<unsigned char>(element.get<bool>() ? 1 : 0)};
    case Kind::kText: {
      // Hex for a fixed size covers the whole element, including bytes behind the text's end,
      // which is how ElementToJson writes a text with such bytes.
      if (shape.size > 0 && HexOf(element, bytes, where)) {
        if (bytes.size() != static_cast<size_t>(shape.size))
          Usage(where + "\"hex\" gives " + std::to_string(bytes.size()) + " bytes; " + name + " takes " +
                std::to_string(shape.size));
        return bytes;
      }
      // No terminator is demanded, so a text that fills its element, which ElementToJson writes as
      // a plain string, can be read back.
      return TextElement(shape, TextFromJson(element, where), false, where);
    }
    case Kind::kList: {
      if (!element.is_array()) Usage(where + "a list is a JSON array of strings");
      std::vector<std::u16string> items;
      for (const nlohmann::ordered_json& item : element) {
        items.push_back(TextFromJson(item, where));
        if (items.back().empty()) Usage(where + "a list item may not be empty (an empty text ends the list)");
        if (items.back().find(u'\0') != std::u16string::npos)
          Usage(where + "a list item may not contain a 0 character");
      }
      return ListElement(items);
    }
    case Kind::kBytes:
    case Kind::kRaw:
      break;
  }
  if (!element.is_string()) Usage(where + name + " takes a string of hex digits; got " + element.dump());
  return HexElement(shape, element.get<std::string>(), where);
}

// ---- The command line ----------------------------------------------------

TypeChoice ParseTypeChoice(const std::string& choice) {
  // Names are looked up before the colon form. u32 and 4:4 give the same shape but different
  // forms: u32 takes a number, 4:4 takes hex digits.
  if (const NamedType* named = FindNamed(choice)) {
    if (named->kind == Kind::kList) Usage("--type list: give the items with --list A B C instead of VALUE");
    if (named->kind == Kind::kText) return {TypeChoice::kText, named->shape, choice};
    return {TypeChoice::kNamed, named->shape, choice};
  }
  if (choice == "hex") return {TypeChoice::kHex, {0, 0}, choice};
  if (choice == "bytes") return {TypeChoice::kBytes, {0, 0}, choice};
  const size_t colon = choice.find(':');
  uint64_t type = 0, size = 0;
  // Allows at most ten decimal digits and no 0x, which ParseUnsignedText alone would accept.
  const auto decimal = [](const std::string& text, uint64_t& value) {
    return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos &&
           ParseUnsignedText(text, value);
  };
  if (colon == std::string::npos || !decimal(choice.substr(0, colon), type) ||
      !decimal(choice.substr(colon + 1), size))
    Usage("--type " + choice +
          ": expected u8 u16 u32 u64 i8 i16 i32 i64 f32 f64 bool text bytes hex, or TYPE:SIZE (two decimal numbers)");
  if (type > 6) Usage("--type " + choice + ": type codes above 6 do not survive a save (files keep 0..6)");
  if (type == 6) Usage("--type " + choice + ": string lists (type 6) are written with --list A B C");
  if (size == 0 && type != 5) Usage("--type " + choice + ": only text (type 5) may have element size 0");
  if (type == 5 && size % 2 != 0)
    Usage("--type " + choice + ": a fixed text size counts bytes of UTF-16 units and must be even");
  // Compared in 64 bits, before the cast to int below, which could change a larger number.
  if (size > static_cast<uint64_t>(kMaxElementSize))
    Usage("--type " + choice + ": element size above " + std::to_string(kMaxElementSize));
  return {TypeChoice::kExplicit, {static_cast<unsigned>(type), static_cast<int>(size)}, choice};
}

// Picks the form in which input for a value of this shape is read. Lists end up as kHex, which
// ParseElement refuses for type 6, so they can't be written this way; a raw value without bytes is
// refused likewise.
TypeChoice ChoiceFor(const ValueShape& shape) {
  switch (KindOf(shape)) {
    case Kind::kText:
      return {TypeChoice::kText, shape, TypeName(shape)};
    case Kind::kBytes:
      return {TypeChoice::kBytes, shape, "bytes"};
    case Kind::kRaw:
    case Kind::kList:
      return {TypeChoice::kHex, shape, "hex"};
    default:
      return {TypeChoice::kNamed, shape, TypeName(shape)};
  }
}

// The shape is returned with the bytes because it can differ from the one in choice: text and
// bytes may take over the existing value's shape, and bytes may get their size from the input. A
// null existing means that there is no value to follow.
ElementBytes ParseElement(const TypeChoice& choice, const ValueShape* existing, const std::string& text) {
  switch (choice.form) {
    case TypeChoice::kNamed:
      return {choice.shape, ParseNumber(KindOf(choice.shape), choice.shape, text)};
    case TypeChoice::kText: {
      // Text follows a fixed-size text value; anything else gets size 0.
      const ValueShape shape =
          existing && existing->type == 5 && KindOf(*existing) == Kind::kText ? *existing : ValueShape{5, 0};
      return {shape, TextElement(shape, ToUtf16(text), true, "")};
    }
    case TypeChoice::kBytes: {
      // An existing bytes value keeps its size, so 0:4 takes exactly eight digits. Otherwise the
      // digits set the size: "0a0b0c" gives 0:3.
      if (existing && KindOf(*existing) == Kind::kBytes) return {*existing, HexElement(*existing, text, "")};
      std::vector<unsigned char> bytes;
      bool odd;
      if (!ParseHex(text, bytes, odd))
        Usage("'" + text + "' " + (odd ? "has an odd number of hexadecimal digits" : "is not hexadecimal"));
      if (bytes.empty()) Usage("--type bytes needs at least one byte (two hex digits)");
      if (bytes.size() > static_cast<size_t>(kMaxElementSize))
        Usage("--type bytes: more than " + std::to_string(kMaxElementSize) + " bytes");
      return {{0, static_cast<int>(bytes.size())}, bytes};
    }
    case TypeChoice::kHex:
      // Null has to be ruled out before the next test reads through the pointer.
      if (!existing) Usage("--type hex writes the bytes of an existing value; give a type for a new one");
      if (existing->size <= 0 || existing->type == 5 || existing->type == 6)
        Usage("--type hex needs a value of fixed size that is not text; this one is " + TypeName(*existing));
      return {*existing, HexElement(*existing, text, "")};
    case TypeChoice::kExplicit:
      // The size given on the command line holds even if the existing value has another: 5:16 for
      // a 5:8 value gives 5:16.
      if (choice.shape.type == 5) return {choice.shape, TextElement(choice.shape, ToUtf16(text), true, "")};
      return {choice.shape, HexElement(choice.shape, text, "")};
  }
  return {choice.shape, {}};
}

}  // namespace kdr
