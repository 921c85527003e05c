// The ANSI code page on POSIX systems, through glibc's iconv.
//
// A single-byte ANSI code page (Windows-1252 and the other Windows and ISO
// pages) is read once from iconv into a table of 256 units and its inverse,
// so converting a name is a table lookup and is total by construction: a
// byte that iconv refuses becomes the unit of the same number, which for
// Windows-1252 gives U+0081, U+008D, U+008F, U+0090 and U+009D as Windows
// does. A multi-byte code page (CP932, GBK, ...) converts through iconv
// descriptors that are opened once and used under a lock, since a
// descriptor carries shift state.

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "rovodaro/code_page.h"
#include "rovodaro/internal/system_text.h"

namespace rovodaro {
namespace internal {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
const char kUtf16Name[] = "UTF-16BE";
#else
const char kUtf16Name[] = "UTF-16LE";
#endif

bool AllAscii(const char* text, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

bool AllAscii(const char16_t* text, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (text[i] >= 0x80) return false;
  return true;
}

void AppendWidened(const char* text, size_t count, std::u16string& out) {
  const size_t start = out.size();
  out.resize(start + count);
  for (size_t i = 0; i < count; ++i) out[start + i] = static_cast<unsigned char>(text[i]);
}

void AppendNarrowed(const char16_t* text, size_t count, std::string& out) {
  const size_t start = out.size();
  out.resize(start + count);
  for (size_t i = 0; i < count; ++i) out[start + i] = static_cast<char>(text[i]);
}

// ---- ANSI code pages ---------------------------------------------------

// Converts `count` bytes through `cd` into `out` (units). Returns the
// iconv result of the last call with errno preserved, as iconv() does.
size_t Convert(iconv_t cd, const char*& in, size_t& inLeft, char* buffer, size_t bufferSize,
               size_t& produced) {
  char* out = buffer;
  size_t outLeft = bufferSize;
  char* from = const_cast<char*>(in);  // iconv's prototype is not const-correct
  const size_t r = iconv(cd, &from, &inLeft, &out, &outLeft);
  in = from;
  produced = bufferSize - outLeft;
  return r;
}

class CodePage {
 public:
  // Opens `name`; null when iconv does not know it.
  static CodePage* Open(const char* name, CodePage* previous) {
    iconv_t decode = iconv_open(kUtf16Name, name);
    if (decode == kNoDescriptor) return nullptr;
    iconv_t encode = iconv_open(name, kUtf16Name);
    if (encode == kNoDescriptor) {
      iconv_close(decode);
      return nullptr;
    }
    CodePage* page = new CodePage(name, decode, encode, previous);
    if (page->m_singleByte) {
      iconv_close(page->m_decode);
      iconv_close(page->m_encode);
      page->m_decode = page->m_encode = kNoDescriptor;
    }
    return page;
  }

  const char* Name() const { return m_name.c_str(); }
  bool AsciiTransparent() const { return m_ascii; }

  void ToUtf16(const char* text, size_t count, std::u16string& out) {
    if (m_singleByte) {
      const size_t start = out.size();
      out.resize(start + count);
      for (size_t i = 0; i < count; ++i)
        out[start + i] = m_toUnicode[static_cast<unsigned char>(text[i])];
      return;
    }
    if (m_ascii && AllAscii(text, count)) return AppendWidened(text, count, out);

    std::lock_guard<std::mutex> lock(m_mutex);
    iconv(m_decode, nullptr, nullptr, nullptr, nullptr);
    char16_t buffer[256];
    const char* in = text;
    size_t inLeft = count;
    for (;;) {
      size_t produced;
      const size_t r = Convert(m_decode, in, inLeft, reinterpret_cast<char*>(buffer),
                               sizeof buffer, produced);
      const int error = errno;
      out.append(buffer, produced / 2);
      if (r != static_cast<size_t>(-1)) break;
      if (error == E2BIG) continue;
      // EILSEQ: an invalid byte; EINVAL: a sequence cut at the end. Each
      // costs one replacement and one byte, the rest is read again.
      out.push_back(kReplacement);
      ++in;
      --inLeft;
      iconv(m_decode, nullptr, nullptr, nullptr, nullptr);
    }
    size_t produced;
    char* flushOut = reinterpret_cast<char*>(buffer);
    size_t flushLeft = sizeof buffer;
    iconv(m_decode, nullptr, nullptr, &flushOut, &flushLeft);
    produced = sizeof buffer - flushLeft;
    out.append(buffer, produced / 2);
  }

  void FromUtf16(const char16_t* text, size_t count, std::string& out, bool* lossy) {
    if (m_ascii && AllAscii(text, count)) return AppendNarrowed(text, count, out);
    if (m_singleByte) {
      for (size_t i = 0; i < count; ++i) {
        const char16_t u = text[i];
        if (u < 0x80 && m_ascii) {
          out.push_back(static_cast<char>(u));
          continue;
        }
        auto it = std::lower_bound(m_fromUnicode.begin(), m_fromUnicode.end(),
                                   std::make_pair(u, static_cast<unsigned char>(0)));
        if (it != m_fromUnicode.end() && it->first == u) {
          out.push_back(static_cast<char>(it->second));
        } else {
          out += m_defaultChar;
          if (lossy) *lossy = true;
        }
      }
      return;
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    iconv(m_encode, nullptr, nullptr, nullptr, nullptr);
    char buffer[512];
    const char* in = reinterpret_cast<const char*>(text);
    size_t inLeft = count * 2;
    for (;;) {
      size_t produced;
      const size_t r = Convert(m_encode, in, inLeft, buffer, sizeof buffer, produced);
      const int error = errno;
      out.append(buffer, produced);
      if (r != static_cast<size_t>(-1)) break;
      if (error == E2BIG) continue;
      // A unit the code page cannot represent (or an unpaired surrogate):
      // '?' for it, and the conversion goes on after it. A pair counts as
      // two units, as it does in the single-byte tables.
      out += m_defaultChar;
      if (lossy) *lossy = true;
      in += 2;
      inLeft -= inLeft < 2 ? inLeft : 2;
      iconv(m_encode, nullptr, nullptr, nullptr, nullptr);
    }
    char* flushOut = buffer;
    size_t flushLeft = sizeof buffer;
    iconv(m_encode, nullptr, nullptr, &flushOut, &flushLeft);
    out.append(buffer, sizeof buffer - flushLeft);
  }

 private:
  CodePage(const char* name, iconv_t decode, iconv_t encode, CodePage* previous)
      : m_name(name), m_decode(decode), m_encode(encode), m_previous(previous) {
    Survey();
  }

  // Decodes every byte alone. The page is single-byte when each gives one
  // unit or is refused (EILSEQ); a lead byte (EINVAL), a shift byte or a
  // byte of several units makes it multi-byte.
  void Survey() {
    m_singleByte = true;
    std::vector<std::pair<char16_t, unsigned char>> undefined;
    for (unsigned b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const char* in = &byte;
      size_t inLeft = 1;
      char16_t units[4];
      size_t produced;
      iconv(m_decode, nullptr, nullptr, nullptr, nullptr);
      const size_t r = Convert(m_decode, in, inLeft, reinterpret_cast<char*>(units),
                               sizeof units, produced);
      if (r == static_cast<size_t>(-1) && errno == EILSEQ) {
        m_toUnicode[b] = static_cast<char16_t>(b);
        undefined.emplace_back(static_cast<char16_t>(b), static_cast<unsigned char>(b));
      } else if (r != static_cast<size_t>(-1) && produced == 2) {
        m_toUnicode[b] = units[0];
        m_fromUnicode.emplace_back(units[0], static_cast<unsigned char>(b));
      } else {
        m_singleByte = false;
      }
    }
    if (m_singleByte) {
      // Defined mappings win over the stand-ins of refused bytes; of two
      // bytes with one unit the lower one is written (pairs sort by unit,
      // then byte, and unique keeps the first).
      std::sort(m_fromUnicode.begin(), m_fromUnicode.end());
      for (const auto& entry : undefined) {
        auto it = std::lower_bound(m_fromUnicode.begin(), m_fromUnicode.end(), entry,
                                   [](const auto& a, const auto& b) { return a.first < b.first; });
        if (it == m_fromUnicode.end() || it->first != entry.first) m_fromUnicode.insert(it, entry);
      }
      m_fromUnicode.erase(std::unique(m_fromUnicode.begin(), m_fromUnicode.end(),
                                      [](const auto& a, const auto& b) { return a.first == b.first; }),
                          m_fromUnicode.end());
      m_ascii = true;
      for (unsigned b = 0; b < 0x80 && m_ascii; ++b) m_ascii = m_toUnicode[b] == b;
      auto it = std::lower_bound(m_fromUnicode.begin(), m_fromUnicode.end(),
                                 std::make_pair(u'?', static_cast<unsigned char>(0)));
      m_defaultChar.assign(1, it != m_fromUnicode.end() && it->first == u'?'
                                  ? static_cast<char>(it->second) : '?');
      return;
    }

    // Multi-byte: ASCII passes through when every ASCII unit encodes to
    // its own byte alone, and back.
    m_ascii = true;
    for (unsigned u = 0; u < 0x80 && m_ascii; ++u) {
      const char16_t unit = static_cast<char16_t>(u);
      const char* in = reinterpret_cast<const char*>(&unit);
      size_t inLeft = 2;
      char bytes[8];
      size_t produced;
      iconv(m_encode, nullptr, nullptr, nullptr, nullptr);
      const size_t r = Convert(m_encode, in, inLeft, bytes, sizeof bytes, produced);
      char* flushOut = bytes + produced;
      size_t flushLeft = sizeof bytes - produced;
      iconv(m_encode, nullptr, nullptr, &flushOut, &flushLeft);
      produced = sizeof bytes - flushLeft;
      m_ascii = r != static_cast<size_t>(-1) && produced == 1 &&
                static_cast<unsigned char>(bytes[0]) == u;
      if (!m_ascii) break;
      const char byte = static_cast<char>(u);
      const char* bin = &byte;
      size_t binLeft = 1;
      char16_t back[4];
      iconv(m_decode, nullptr, nullptr, nullptr, nullptr);
      const size_t r2 = Convert(m_decode, bin, binLeft, reinterpret_cast<char*>(back),
                                sizeof back, produced);
      m_ascii = r2 != static_cast<size_t>(-1) && produced == 2 && back[0] == unit;
    }
    const char16_t q = u'?';
    const char* in = reinterpret_cast<const char*>(&q);
    size_t inLeft = 2;
    char bytes[8];
    size_t produced;
    iconv(m_encode, nullptr, nullptr, nullptr, nullptr);
    if (Convert(m_encode, in, inLeft, bytes, sizeof bytes, produced) != static_cast<size_t>(-1) &&
        produced > 0)
      m_defaultChar.assign(bytes, produced);
    else
      m_defaultChar = "?";
  }

  std::string m_name;
  std::mutex m_mutex;        // guards the descriptors of a multi-byte page
  iconv_t m_decode;          // multi-byte pages only
  iconv_t m_encode;
  bool m_singleByte = false;
  bool m_ascii = false;      // bytes 0x00-0x7F are ASCII both ways
  std::string m_defaultChar; // the page's form of '?'
  char16_t m_toUnicode[256] = {};
  std::vector<std::pair<char16_t, unsigned char>> m_fromUnicode;  // sorted by unit
  // A replaced page stays alive: another thread may still be converting
  // through it. The chain keeps it reachable.
  [[maybe_unused]] CodePage* m_previous;
};

std::atomic<CodePage*> g_ansi{nullptr};

CodePage* Ansi() {
  CodePage* page = g_ansi.load(std::memory_order_acquire);
  if (page) return page;
  static CodePage* const initial = CodePage::Open("WINDOWS-1252", nullptr);
  CodePage* expected = nullptr;
  g_ansi.compare_exchange_strong(expected, initial, std::memory_order_acq_rel);
  return g_ansi.load(std::memory_order_acquire);
}

}  // namespace

bool AnsiToUtf16(const char* text, size_t count, std::u16string& out) {
  CodePage* page = Ansi();
  if (!page) return false;
  page->ToUtf16(text, count, out);
  return true;
}

bool Utf16ToAnsi(const char16_t* text, size_t count, std::string& out, bool* lossy) {
  CodePage* page = Ansi();
  if (!page) return false;
  page->FromUtf16(text, count, out, lossy);
  return true;
}

bool AnsiIsAsciiTransparent() {
  CodePage* page = Ansi();
  return page && page->AsciiTransparent();
}

bool SelectAnsiCodePage(const char* name) {
  CodePage* page = CodePage::Open(name, Ansi());
  if (!page) return false;
  g_ansi.store(page, std::memory_order_release);
  return true;
}

const char* AnsiCodePageName() {
  CodePage* page = Ansi();
  return page ? page->Name() : "";
}

}  // namespace internal
}  // namespace rovodaro
