// rovodaro/char16.h
//
// The few C runtime string helpers the library needs, written once for
// char16_t (the C runtime has them only for the 32-bit wchar_t of Linux).
#pragma once

#include <cstddef>
#include <string>

namespace vel_text {

// Number of units before the first 0 unit. REQUIRES: s != nullptr.
// (char_traits folds the length of a literal at compile time, which lets
// the compiler drop the heap branch of a short string's construction.)
inline size_t u16len(const char16_t* s) { return std::char_traits<char16_t>::length(s); }

// Last occurrence of c in the NUL-terminated s, or nullptr.
inline const char16_t* u16rchr(const char16_t* s, char16_t c) {
  const char16_t* found = nullptr;
  for (; *s; ++s)
    if (*s == c) found = s;
  return c == 0 ? s : found;
}

// Decimal number at the start of s, as _wtoi reads it: leading white space
// and one sign are allowed, reading stops at the first non-digit, no digits
// give 0. A value outside int saturates at INT_MIN / INT_MAX instead of
// overflowing.
inline int u16toi(const char16_t* s) {
  while (*s == u' ' || (*s >= u'\t' && *s <= u'\r')) ++s;
  bool negative = false;
  if (*s == u'+' || *s == u'-') negative = (*s++ == u'-');
  long long v = 0;
  for (; *s >= u'0' && *s <= u'9'; ++s) {
    v = v * 10 + (*s - u'0');
    if (v > 2147483648LL) v = 2147483648LL;
  }
  if (negative) return static_cast<int>(-v);
  return v > 2147483647LL ? 2147483647 : static_cast<int>(v);
}

}  // namespace vel_text
