// tools/kdr/values.cpp
#include "tools/kdr/values.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools/kdr/common.h"

namespace kdr {

namespace {

// Largest element a command line may create (a fixed size is allocated for
// every element of every key instance).
constexpr long kMaxElementSize = 1 << 20;

char16_t UnitAt(const unsigned char* data, size_t i) {
  char16_t unit;
  std::memcpy(&unit, data + 2 * i, sizeof unit);
  return unit;
}

// Units of the text at `data` before its terminator, at most `limit`.
size_t TextUnits(const unsigned char* data, size_t limit) {
  size_t n = 0;
  while (n < limit && UnitAt(data, n) != 0) ++n;
  return n;
}

std::u16string TextAt(const unsigned char* data, size_t units) {
  std::u16string text(units, u'\0');
  if (units) std::memcpy(&text[0], data, units * 2);
  return text;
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

[[noreturn]] void Usage(const std::string& message) { throw KdrError(kExitUsage, message); }

// A non-negative decimal without sign or blanks; false when it is not one
// or exceeds `max`.
bool ParseDecimal(const std::string& text, unsigned long max, unsigned long& value) {
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value <= max;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ElementKind KindOf(unsigned type, int size) {
  if (type == 3 && size == 1) return ElementKind::kByte;
  if (type == 5) return ElementKind::kText;
  if (type == 6 && size == 0) return ElementKind::kList;
  return size > 0 ? ElementKind::kBytes : ElementKind::kEmpty;
}

std::string TypeName(unsigned type, int size) {
  if (type == 3 && size == 1) return "u8";
  if (type == 5 && size == 0) return "text";
  if (type == 6 && size == 0) return "list";
  return std::to_string(type) + ":" + std::to_string(size);
}

size_t ElementLength(unsigned type, int size, const unsigned char* data) {
  if (!data) return 0;
  if (size > 0) return static_cast<size_t>(size);
  if (type == 5) return (TextUnits(data, SIZE_MAX / 2) + 1) * 2;
  if (type == 6) {
    size_t offset = 0;
    for (;;) {
      const size_t units = TextUnits(data + offset, SIZE_MAX / 2);
      offset += (units + 1) * 2;
      if (units == 0) return offset;
    }
  }
  return 0;
}

std::vector<std::u16string> ElementTexts(unsigned type, int size, const unsigned char* data) {
  std::vector<std::u16string> texts;
  if (!data) return texts;
  if (type == 5) {
    const size_t limit = size > 0 ? static_cast<size_t>(size) / 2 : SIZE_MAX / 2;
    texts.push_back(TextAt(data, TextUnits(data, limit)));
  } else if (type == 6 && size == 0) {
    for (;;) {
      const size_t units = TextUnits(data, SIZE_MAX / 2);
      if (units == 0) break;
      texts.push_back(TextAt(data, units));
      data += (units + 1) * 2;
    }
  }
  return texts;
}

std::string FormatElement(unsigned type, int size, const unsigned char* data) {
  const ElementKind kind = KindOf(type, size);
  if (!data && kind != ElementKind::kText && kind != ElementKind::kList) return "(none)";
  switch (kind) {
    case ElementKind::kByte:
      return std::to_string(data[0]);
    case ElementKind::kText: {
      std::vector<std::u16string> texts = ElementTexts(type, size, data);
      return Quote(texts.empty() ? std::string() : ToUtf8(texts[0]));
    }
    case ElementKind::kList: {
      std::string out = "{";
      const char* separator = "";
      for (const std::u16string& text : ElementTexts(type, size, data)) {
        out += separator;
        out += Quote(ToUtf8(text));
        separator = ", ";
      }
      return out + "}";
    }
    case ElementKind::kBytes:
      return HexBytes(data, static_cast<size_t>(size));
    case ElementKind::kEmpty:
      break;
  }
  return "(no bytes)";
}

std::string FormatElementPlain(unsigned type, int size, const unsigned char* data) {
  if (!data) return std::string();
  switch (KindOf(type, size)) {
    case ElementKind::kByte:
      return std::to_string(data[0]);
    case ElementKind::kText:
    case ElementKind::kList: {
      std::string out;
      const char* separator = "";
      for (const std::u16string& text : ElementTexts(type, size, data)) {
        out += separator;
        out += ToUtf8(text);
        separator = "\n";
      }
      return out;
    }
    case ElementKind::kBytes:
      return HexBytes(data, static_cast<size_t>(size));
    case ElementKind::kEmpty:
      break;
  }
  return std::string();
}

nlohmann::json ElementJson(unsigned type, int size, const unsigned char* data) {
  const ElementKind kind = KindOf(type, size);
  if (!data && kind != ElementKind::kText && kind != ElementKind::kList) return nullptr;
  switch (kind) {
    case ElementKind::kByte:
      return data[0];
    case ElementKind::kText: {
      std::vector<std::u16string> texts = ElementTexts(type, size, data);
      return texts.empty() ? std::string() : ToUtf8(texts[0]);
    }
    case ElementKind::kList: {
      nlohmann::json items = nlohmann::json::array();
      for (const std::u16string& text : ElementTexts(type, size, data)) items.push_back(ToUtf8(text));
      return items;
    }
    case ElementKind::kBytes:
      return HexBytes(data, static_cast<size_t>(size));
    case ElementKind::kEmpty:
      break;
  }
  return "";
}

bool SameElement(unsigned type, int size, const unsigned char* a, const unsigned char* b) {
  const ElementKind kind = KindOf(type, size);
  if (kind == ElementKind::kText || kind == ElementKind::kList)
    return ElementTexts(type, size, a) == ElementTexts(type, size, b);
  if (!a || !b) return a == b;
  const size_t length = ElementLength(type, size, a);
  return length == ElementLength(type, size, b) && std::memcmp(a, b, length) == 0;
}

TypeChoice ParseTypeChoice(const std::string& choice) {
  if (choice == "u8") return {TypeChoice::kU8, 3, 1};
  if (choice == "text") return {TypeChoice::kText, 5, 0};
  if (choice == "hex") return {TypeChoice::kHex, 0, 0};
  if (choice == "list")
    Usage("string lists (type 6) cannot be written by kdr; use text values with --element");
  const size_t colon = choice.find(':');
  unsigned long type = 0, size = 0;
  if (colon == std::string::npos || !ParseDecimal(choice.substr(0, colon), 255, type) ||
      !ParseDecimal(choice.substr(colon + 1), 0x7fffffff, size))
    Usage("--type " + choice + ": expected u8, text, hex or TYPE:SIZE (two decimal numbers)");
  if (type > 6)
    Usage("--type " + choice + ": type codes above 6 do not survive a save (files keep 0..6)");
  if (type == 6)
    Usage("--type " + choice + ": string lists (type 6) cannot be written by kdr");
  if (size == 0 && type != 5)
    Usage("--type " + choice + ": only text (type 5) may have element size 0");
  if (type == 5 && size % 2 != 0)
    Usage("--type " + choice + ": a fixed text size counts UTF-16 units and must be even");
  if (static_cast<long>(size) > kMaxElementSize)
    Usage("--type " + choice + ": element size above " + std::to_string(kMaxElementSize));
  return {TypeChoice::kExplicit, static_cast<unsigned>(type), static_cast<int>(size)};
}

ValueShape ShapeFor(const TypeChoice& choice, const ValueShape* existing) {
  switch (choice.form) {
    case TypeChoice::kU8:
      return {3, 1};
    case TypeChoice::kText:
      // Text follows a fixed-size text value; anything else gets size 0.
      if (existing && existing->type == 5) return *existing;
      return {5, 0};
    case TypeChoice::kHex:
      if (!existing)
        Usage("--type hex writes the bytes of an existing value; give TYPE:SIZE for a new one");
      if (existing->size <= 0 || existing->type == 5 || existing->type == 6)
        Usage("--type hex needs a value of fixed size that is not text; this one is " +
              TypeName(existing->type, existing->size));
      return *existing;
    case TypeChoice::kExplicit:
      break;
  }
  return {choice.type, choice.size};
}

ElementBytes ParseElement(const ValueShape& shape, const std::string& text) {
  ElementBytes element{shape.type, shape.size, {}};
  if (shape.type == 5) {
    const std::u16string units = ToUtf16(text);
    if (units.find(u'\0') != std::u16string::npos) Usage("a text may not contain a 0 character");
    const size_t bytes = (units.size() + 1) * 2;
    if (shape.size > 0 && bytes > static_cast<size_t>(shape.size))
      Usage("the text needs " + std::to_string(bytes) + " bytes with its terminator; the value holds " +
            std::to_string(shape.size) + " per element");
    element.bytes.assign(shape.size > 0 ? static_cast<size_t>(shape.size) : bytes, 0);
    std::memcpy(element.bytes.data(), units.data(), units.size() * 2);
    return element;
  }
  if (shape.type == 3 && shape.size == 1) {
    unsigned long value = 0;
    bool ok;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      ok = text.size() <= 4;
      for (size_t i = 2; ok && i < text.size(); ++i) {
        const int digit = HexDigit(text[i]);
        ok = digit >= 0;
        value = value * 16 + static_cast<unsigned long>(digit < 0 ? 0 : digit);
      }
    } else {
      ok = ParseDecimal(text, 255, value);
    }
    if (!ok) Usage("'" + text + "' is not a number from 0 to 255 (decimal, or 0x00..0xff)");
    element.bytes.push_back(static_cast<unsigned char>(value));
    return element;
  }
  // Hexadecimal digits, two per byte; blanks between digits are allowed.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    const int digit = HexDigit(c);
    if (digit < 0) Usage("'" + text + "' is not hexadecimal (two digits 0-9a-f per byte)");
    if (high < 0) {
      high = digit;
    } else {
      element.bytes.push_back(static_cast<unsigned char>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) Usage("'" + text + "' has an odd number of hexadecimal digits");
  if (element.bytes.size() != static_cast<size_t>(shape.size))
    Usage("'" + text + "' gives " + std::to_string(element.bytes.size()) + " bytes; " +
          TypeName(shape.type, shape.size) + " takes exactly " + std::to_string(shape.size));
  return element;
}

}  // namespace kdr
