// registry/foundation/detail/utf16_units.h
//
// Measuring UTF-16 texts that are given as bytes. Texts of values and of
// file images may start at any address, so units are loaded byte-wise
// (memcpy compiles to one 16-bit load) instead of through a char16_t*.
//
// Internal to the module: not installed, not exported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rarazurorov_detail {

inline char16_t LoadUnit(const unsigned char* p) {
  char16_t unit;
  std::memcpy(&unit, p, sizeof unit);
  return unit;
}

constexpr size_t kUnbounded = SIZE_MAX;

// Byte length of the text at `p` with its 0 unit, looking at no more than
// `limit` bytes. Returns false when no terminator lies within the limit.
inline bool TextBytes(const unsigned char* p, size_t limit, size_t* bytes) {
  const size_t units = limit / 2;
  for (size_t i = 0; i < units; ++i) {
    if (LoadUnit(p + 2 * i) == 0) {
      *bytes = (i + 1) * 2;
      return true;
    }
  }
  return false;
}

// Units before the first 0 unit at `p`, at most `limit`.
inline size_t UnitsBeforeNul(const unsigned char* p, size_t limit = kUnbounded) {
  size_t bytes = 0;
  const size_t byteLimit = limit < kUnbounded / 2 ? 2 * limit : kUnbounded;
  return TextBytes(p, byteLimit, &bytes) ? bytes / 2 - 1 : limit;
}

// Byte length of a run of texts ended by an empty text (the string list
// of type 6), terminators included, within `limit` bytes.
inline bool TextListBytes(const unsigned char* p, size_t limit, size_t* bytes) {
  size_t total = 0;
  for (;;) {
    size_t one = 0;
    if (!TextBytes(p + total, limit - total, &one)) return false;
    total += one;
    if (one == 2) break;  // the empty text ends the list
  }
  *bytes = total;
  return true;
}

}  // namespace rarazurorov_detail
