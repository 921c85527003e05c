// Code page conversion: UTF-8 and UTF-16 here, where the rules are fixed
// and the replacement of invalid input must be exact; the ANSI code page
// through the system (posix/ansi_code_page.cpp, win32/ansi_code_page.cpp).

#include "rovodaro/code_page.h"

#include <cstring>

#include "rovodaro/internal/system_text.h"

namespace vel_text {
namespace {

// Converts text between 8-bit encodings and UTF-16, appending to the caller's string. The two
// public converters treat a null text as zero units, then switch on the code page: cpUnicode and
// cpUtf8 are handled by the local helpers and succeed on any input, while cpAnsi leaves the switch
// for the system layer, whose result is passed on. No state is kept here; the selected ANSI page
// lives behind rovodaro::internal.
constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// ---- UTF-8 -------------------------------------------------------------

// Invalid input becomes one U+FFFD per maximal ill-formed subsequence (the
// Unicode recommendation): a truncated sequence costs one replacement, and
// the byte that broke it starts over.
void Utf8ToUtf16Append(const char* text, size_t count, std::u16string& out) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < count) {
    const unsigned b = s[i];
    if (b < 0x80) {
      out.push_back(static_cast<char16_t>(b));
      ++i;
      continue;
    }
    unsigned length;
    unsigned low = 0x80, high = 0xBF;  // range of the second byte
    char32_t cp;
    // 0xC0 and 0xC1 could only start overlong forms of values below 0x80, so they fall to the last
    // branch with stray continuation bytes and 0xF5 upwards.
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      cp = b & 0x0F;
      if (b == 0xE0) low = 0xA0;   // no overlong forms
      if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      cp = b & 0x07;
      // F0 90 80 80 is U+10000, the first value that needs four bytes; a smaller second byte would
      // be overlong.
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool valid = true;
    for (unsigned k = 1; k < length; ++k, ++j) {
      // Past the end c is 0 and s[j] is not read, so a sequence cut off by count counts as broken.
      const unsigned c = j < count ? s[j] : 0;
      const unsigned lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (j >= count || c < lo || c > hi) {
        valid = false;
        break;
      }
      // E2 82 AC: 0x02, then 0x82, then 0x20AC.
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!valid) {
      out.push_back(kReplacement);
      // j stands on the byte that failed, at least one past i, so the loop advances: E2 82 41
      // gives U+FFFD and then 'A'.
      i = j;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600: the high ten bits 0x3D give D83D, the low ten 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i = j;
  }
}

// *lossy is only ever set to true, so the caller must clear it first and may collect it over
// several calls.
void Utf16ToUtf8Append(const char16_t* text, size_t count, std::string& out, bool* lossy) {
  for (size_t i = 0; i < count; ++i) {
    char32_t cp = text[i];
    // A high surrogate in the last position counts as unpaired, so a pair must not be split
    // between two calls.
    if (IsHighSurrogate(text[i]) && i + 1 < count && IsLowSurrogate(text[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      cp = kReplacement;
      if (lossy) *lossy = true;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

// ---- cpUnicode: the bytes already are UTF-16 (native order) ------------

void BytesToUtf16Append(const char* text, size_t count, std::u16string& out) {
  // Five bytes give two units and one U+FFFD.
  const size_t units = count / 2;
  const size_t start = out.size();
  out.resize(start + units);
  // Copied bytewise because text may have any alignment; the test keeps a null text out of memcpy.
  if (units) std::memcpy(&out[start], text, units * 2);
  if (count % 2) out.push_back(kReplacement);  // half a unit: not dropped silently
}

void Utf16ToBytesAppend(const char16_t* text, size_t count, std::string& out) {
  out.append(reinterpret_cast<const char*>(text), count * 2);
}

}  // namespace

bool MultiByteToUtf16(CodePageEnum codePage, const char* text, size_t count,
                      std::u16string& out) {
  if (!text) count = 0;
  switch (codePage) {
    case cpUnicode:
      BytesToUtf16Append(text, count, out);
      return true;
    case cpUtf8:
      Utf8ToUtf16Append(text, count, out);
      return true;
    case cpAnsi:
      break;
  }
  // Reached by cpAnsi and by any value outside the enum.
  return rovodaro::internal::AnsiToUtf16(text, count, out);
}

bool Utf16ToMultiByte(CodePageEnum codePage, const char16_t* text, size_t count,
                      std::string& out, bool* lossy) {
  if (!text) count = 0;
  switch (codePage) {
    case cpUnicode:
      Utf16ToBytesAppend(text, count, out);
      return true;
    case cpUtf8:
      Utf16ToUtf8Append(text, count, out, lossy);
      return true;
    case cpAnsi:
      break;
  }
  return rovodaro::internal::Utf16ToAnsi(text, count, out, lossy);
}

bool IsAsciiTransparent(CodePageEnum codePage) {
  switch (codePage) {
    case cpUtf8:
      return true;
    case cpUnicode:
      return false;
    case cpAnsi:
      break;
  }
  return rovodaro::internal::AnsiIsAsciiTransparent();
}

bool SetAnsiCodePage(const char* name) {
  // A null or empty name is refused before the system layer is asked, so the selection stays.
  if (!name || !*name) return false;
  return rovodaro::internal::SelectAnsiCodePage(name);
}

const char* GetAnsiCodePage() { return rovodaro::internal::AnsiCodePageName(); }

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  // Goes by size, so embedded 0 bytes are converted too.
  Utf8ToUtf16Append(text.data(), text.size(), out);
  return out;
}

std::string Utf16ToUtf8(const char16_t* text, size_t count) {
  std::string out;
  // A null text gives an empty string whatever count says; replaced surrogates go unreported here.
  if (text) Utf16ToUtf8Append(text, count, out, nullptr);
  return out;
}

}  // namespace vel_text
