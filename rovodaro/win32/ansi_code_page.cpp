// The ANSI code page on Windows: MultiByteToWideChar and
// WideCharToMultiByte with the selected page (Windows-1252 unless the host
// selects another). Windows-1252 as Windows converts it is total: the five
// bytes it leaves undefined map to U+0081.. of the same number, and back.

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rovodaro/internal/system_text.h"

namespace rovodaro {
namespace internal {
namespace {

struct Page {
  UINT number;
  bool ascii;       // bytes 0x00-0x7F are ASCII both ways
  char name[32];
};

// Pages whose conversion takes no flags and reports no default character.
bool TakesNoFlags(UINT page) {
  return page == CP_UTF8 || page == CP_UTF7 || page == 54936 || page == 42 ||
         (page >= 50220 && page <= 50229) || (page >= 57002 && page <= 57011);
}

bool CheckAscii(UINT page) {
  char bytes[128];
  wchar_t units[128];
  for (int i = 0; i < 128; ++i) bytes[i] = static_cast<char>(i);
  if (::MultiByteToWideChar(page, 0, bytes, 128, units, 128) != 128) return false;
  for (int i = 0; i < 128; ++i)
    if (units[i] != i) return false;
  char back[256];
  if (::WideCharToMultiByte(page, 0, units, 128, back, sizeof back, nullptr, nullptr) != 128)
    return false;
  return std::memcmp(back, bytes, 128) == 0;
}

// A page made once per selection and never freed: another thread may still
// convert through the one a selection replaces.
std::atomic<Page*> g_page{nullptr};

Page* Make(UINT number, const char* name) {
  Page* page = new Page;
  page->number = number;
  page->ascii = CheckAscii(number);
  std::strncpy(page->name, name, sizeof page->name - 1);
  page->name[sizeof page->name - 1] = 0;
  return page;
}

Page* Current() {
  Page* page = g_page.load(std::memory_order_acquire);
  if (page) return page;
  static Page* const initial = Make(1252, "WINDOWS-1252");
  Page* expected = nullptr;
  g_page.compare_exchange_strong(expected, initial, std::memory_order_acq_rel);
  return g_page.load(std::memory_order_acquire);
}

// The number after `prefix` at the start of `name` (letters in any case).
bool NumberAfter(const char* name, const char* prefix, unsigned& number) {
  const size_t n = std::strlen(prefix);
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != prefix[i]) return false;
  const char* digits = name + n;
  if (!*digits) return false;
  for (const char* d = digits; *d; ++d)
    if (*d < '0' || *d > '9') return false;
  number = static_cast<unsigned>(std::strtoul(digits, nullptr, 10));
  return true;
}

}  // namespace

bool AnsiToUtf16(const char* text, size_t count, std::u16string& out) {
  const UINT page = Current()->number;
  while (count > 0) {
    // The calls take int counts; a multi-byte sequence cut at a chunk's end
    // is not a concern at a gigabyte.
    const int chunk = count > (1u << 30) ? (1 << 30) : static_cast<int>(count);
    const int units = ::MultiByteToWideChar(page, 0, text, chunk, nullptr, 0);
    if (units <= 0) return false;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(units));
    ::MultiByteToWideChar(page, 0, text, chunk, reinterpret_cast<wchar_t*>(&out[start]), units);
    text += chunk;
    count -= static_cast<size_t>(chunk);
  }
  return true;
}

bool Utf16ToAnsi(const char16_t* text, size_t count, std::string& out, bool* lossy) {
  const UINT page = Current()->number;
  const bool plain = TakesNoFlags(page);
  // No best fit: a unit the page lacks becomes '?', not a look-alike.
  const DWORD flags = plain ? 0 : WC_NO_BEST_FIT_CHARS;
  const wchar_t* units = reinterpret_cast<const wchar_t*>(text);
  while (count > 0) {
    const int chunk = count > (1u << 29) ? (1 << 29) : static_cast<int>(count);
    BOOL usedDefault = FALSE;
    const int bytes = ::WideCharToMultiByte(page, flags, units, chunk, nullptr, 0, nullptr,
                                            plain ? nullptr : &usedDefault);
    if (bytes <= 0) return false;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(bytes));
    ::WideCharToMultiByte(page, flags, units, chunk, &out[start], bytes, nullptr,
                          plain ? nullptr : &usedDefault);
    if (usedDefault && lossy) *lossy = true;
    if (plain && lossy) {
      // UTF-8 and the like report nothing: an unpaired surrogate is the loss.
      for (int i = 0; i < chunk; ++i) {
        const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
        const bool low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
        if (high && i + 1 < chunk && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
          ++i;
        } else if (high || low) {
          *lossy = true;
        }
      }
    }
    units += chunk;
    count -= static_cast<size_t>(chunk);
  }
  return true;
}

bool AnsiIsAsciiTransparent() { return Current()->ascii; }

bool SelectAnsiCodePage(const char* name) {
  unsigned number = 0;
  if (NumberAfter(name, "WINDOWS-", number) || NumberAfter(name, "CP", number)) {
  } else if (NumberAfter(name, "ISO-8859-", number) && number >= 1 && number <= 16) {
    number += 28590;
  } else {
    char upper[16] = {};
    for (size_t i = 0; name[i] && i + 1 < sizeof upper; ++i)
      upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    if (std::strcmp(upper, "UTF-8") != 0) return false;
    number = CP_UTF8;
  }
  if (number == 0 || number > 65535 || !::IsValidCodePage(number)) return false;
  Current();
  g_page.store(Make(number, name), std::memory_order_release);
  return true;
}

const char* AnsiCodePageName() { return Current()->name; }

}  // namespace internal
}  // namespace rovodaro
