// rovodaro/vel_string.h
//
// vel_text::CVelStringT<Ch>: the string value in which every name, path and
// comment crosses the library's interfaces. The library uses it with
// Ch = char16_t (UTF-16 code units); `CVelStringT` names that instance.
//
//   CVelStringT name(u"Channels");
//   name += u"[2]";
//   name.Find(u"[");       // 8
//   name.Mid(0, 8);        // u"Channels"
//   name.Compare(u"Gain"); // < 0: ordinal comparison of code units
//
// Short strings (up to kInlineUnits units) are kept inside the object, so
// names of ordinary length never touch the heap; longer ones live in a
// private heap buffer (never shared, so copies are independent).
// The text is always NUL-terminated; it may not contain a 0 unit. A text
// may be assigned or appended from inside the same string (s += s).
// Growing throws std::bad_alloc when memory is exhausted; a string holds at
// most 2^30 - 1 units. 8-bit text that is plain ASCII in a code page that
// keeps ASCII is widened without a conversion call.
//
// Compare is ordinal: units are compared as unsigned numbers, no case
// folding, no locale. The result is negative, 0 or positive.
//
// Thread-safety: a string is a value; distinct objects may be used from
// distinct threads, one object by one thread at a time.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "rovodaro/char16.h"
#include "rovodaro/code_page.h"

#if defined(__GNUC__)
#  define ROVODARO_STRING_NOINLINE __attribute__((noinline))
#else
#  define ROVODARO_STRING_NOINLINE
#endif

namespace vel_text {

template <class Ch>
class CVelStringT {
 public:
  // Units kept inside the object (the terminator not counted).
  static constexpr unsigned kInlineUnits = 11;

  CVelStringT() noexcept { SetInlineEmpty(); }

  CVelStringT(const CVelStringT& other) {
    SetInlineEmpty();
    Assign(other.Data(), other.m_length);
  }

  CVelStringT(CVelStringT&& other) noexcept {
    std::memcpy(static_cast<void*>(this), &other, sizeof(*this));
    other.SetInlineEmpty();
  }

  // From a NUL-terminated string; a null pointer gives the empty string.
  CVelStringT(const Ch* text) {  // NOLINT: implicit by design, like a literal
    SetInlineEmpty();
    if (text) Assign(text, u16len(text));
  }

  // From 8-bit text (NUL-terminated) in the given code page.
  CVelStringT(const char* text, CodePageEnum codePage) {
    SetInlineEmpty();
    if (text) AssignMultiByte(text, std::strlen(text), codePage);
  }

  // From `count` bytes of 8-bit text in the given code page.
  CVelStringT(const char* text, int count, CodePageEnum codePage) {
    SetInlineEmpty();
    if (text && count > 0) AssignMultiByte(text, static_cast<size_t>(count), codePage);
  }

  // From `count` UTF-16 units (codePage cpUnicode); the text is cut at a
  // 0 unit inside the count.
  CVelStringT(const Ch* text, int count, CodePageEnum /*codePage*/) {
    SetInlineEmpty();
    if (!text || count <= 0) return;
    size_t n = 0;
    while (n < static_cast<size_t>(count) && text[n]) ++n;
    Assign(text, n);
  }

  ~CVelStringT() { FreeHeap(); }

  CVelStringT& operator=(const CVelStringT& other) {
    if (this != &other) Assign(other.Data(), other.m_length);
    return *this;
  }

  CVelStringT& operator=(CVelStringT&& other) noexcept {
    if (this != &other) {
      FreeHeap();
      std::memcpy(static_cast<void*>(this), &other, sizeof(*this));
      other.SetInlineEmpty();
    }
    return *this;
  }

  // `text` may point into this string (Assign moves, and never grows for
  // a text it already holds).
  CVelStringT& operator=(const Ch* text) {
    Assign(text, text ? u16len(text) : 0);
    return *this;
  }

  // Replaces the text by `count` units of `text`, keeping the string's own
  // memory when it is large enough: a string reused this way stops
  // allocating once it held its longest text. REQUIRES: no 0 unit among
  // them (a part of another string, say).
  void SetUnits(const Ch* text, int count) { Assign(text, count > 0 ? static_cast<size_t>(count) : 0); }

  // Number of units.
  int GetLength() const noexcept { return static_cast<int>(m_length); }

  // Non-zero when the string is empty.
  int IsEmpty() const noexcept { return m_length == 0; }

  // Ordinal comparison: negative, 0 (equal) or positive.
  int Compare(const Ch* other) const noexcept {
    const Ch* a = Data();
    const Ch* b = other ? other : EmptyText();
    for (;; ++a, ++b) {
      if (*a != *b) return *a < *b ? -1 : 1;
      if (*a == 0) return 0;
    }
  }

  // The same with a string whose length is known (the hot path of the maps).
  int Compare(const CVelStringT& other) const noexcept {
    const Ch* a = Data();
    const Ch* b = other.Data();
    const unsigned n = m_length < other.m_length ? m_length : other.m_length;
    for (unsigned i = 0; i < n; ++i)
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (m_length == other.m_length) return 0;
    return m_length < other.m_length ? -1 : 1;
  }

  // Index of the first occurrence of `what`, -1 when absent (or empty).
  int Find(const Ch* what) const noexcept {
    if (!what || !*what) return -1;
    const size_t n = u16len(what);
    const Ch* s = Data();
    for (size_t i = 0; i + n <= m_length; ++i)
      if (std::memcmp(s + i, what, n * sizeof(Ch)) == 0) return static_cast<int>(i);
    return -1;
  }

  // Index of the last occurrence of the unit c, -1 when absent.
  int ReverseFind(Ch c) const noexcept {
    const Ch* s = Data();
    for (unsigned i = m_length; i-- > 0;)
      if (s[i] == c) return static_cast<int>(i);
    return -1;
  }

  // The units from `first` to the end. `first` is clamped to 0..length.
  CVelStringT Mid(int first) const { return Mid(first, GetLength()); }

  // At most `count` units from `first`; both are clamped to the string.
  CVelStringT Mid(int first, int count) const {
    if (first < 0) first = 0;
    if (first > GetLength()) first = GetLength();
    if (count < 0) count = 0;
    if (count > GetLength() - first) count = GetLength() - first;
    CVelStringT result;
    result.Assign(Data() + first, static_cast<size_t>(count));
    return result;
  }

  CVelStringT& operator+=(const CVelStringT& other) {
    Append(other.Data(), other.m_length);
    return *this;
  }
  // `text` may point into this string (s += s.c_str() + 3).
  CVelStringT& operator+=(const Ch* text) {
    if (text) Append(text, u16len(text));
    return *this;
  }
  CVelStringT& operator+=(Ch c) {
    if (c) Append(&c, 1);
    return *this;
  }

  operator const Ch*() const noexcept { return Data(); }
  const Ch* c_str() const noexcept { return Data(); }

  bool operator==(const CVelStringT& other) const noexcept { return Compare(other) == 0; }
  bool operator!=(const CVelStringT& other) const noexcept { return Compare(other) != 0; }
  bool operator<(const CVelStringT& other) const noexcept { return Compare(other) < 0; }
  // With a plain text on either side (without these, `s == u"x"` would be
  // ambiguous and `u"x" == s` would compare addresses).
  bool operator==(const Ch* other) const noexcept { return Compare(other) == 0; }
  bool operator!=(const Ch* other) const noexcept { return Compare(other) != 0; }
  friend bool operator==(const Ch* a, const CVelStringT& b) noexcept { return b.Compare(a) == 0; }
  friend bool operator!=(const Ch* a, const CVelStringT& b) noexcept { return b.Compare(a) != 0; }

 private:
  static const Ch* EmptyText() noexcept {
    static const Ch empty = 0;
    return &empty;
  }

  bool IsHeap() const noexcept { return m_capacity != 0; }
  const Ch* Data() const noexcept { return IsHeap() ? m_store.heap : m_store.small; }
  Ch* Data() noexcept { return IsHeap() ? m_store.heap : m_store.small; }

  // The whole inline buffer is cleared (three stores): the compiler then
  // sees every unit a later scan may read as written.
  void SetInlineEmpty() noexcept {
    for (Ch& c : m_store.small) c = 0;
    m_length = 0;
    m_capacity = 0;
  }

  void FreeHeap() noexcept {
    if (IsHeap()) std::free(m_store.heap);
  }

  size_t Capacity() const noexcept { return IsHeap() ? m_capacity : kInlineUnits; }

  // Moves the text to a new heap block for `units` units plus the
  // terminator (at least double the current capacity): the block receives
  // `keepUnits` units of `keep` followed by `addUnits` units of `add`, and
  // the old buffer is released only then, so both may lie inside it.
  // Throws std::bad_alloc when memory is exhausted or the length would not
  // fit the 32-bit counters. Kept out of line: it is the rare path, and
  // inlined into a construction from a short literal it draws false
  // warnings about reading past the literal.
  ROVODARO_STRING_NOINLINE Ch* Grow(size_t units, const Ch* keep, size_t keepUnits,
                                    const Ch* add, size_t addUnits) {
    if (units > 0x3FFFFFFFu) throw std::bad_alloc();
    size_t grown = Capacity() * 2;
    if (grown < units) grown = units;
    if (grown > 0x3FFFFFFFu) grown = 0x3FFFFFFFu;
    Ch* block = static_cast<Ch*>(std::malloc((grown + 1) * sizeof(Ch)));
    if (!block) throw std::bad_alloc();
    if (keepUnits) std::memcpy(block, keep, keepUnits * sizeof(Ch));
    if (addUnits) std::memcpy(block + keepUnits, add, addUnits * sizeof(Ch));
    block[keepUnits + addUnits] = 0;
    FreeHeap();
    m_store.heap = block;
    m_capacity = static_cast<unsigned>(grown);
    return block;
  }

  // Both may be given a text inside this string.
  void Assign(const Ch* text, size_t n) {
    if (n <= Capacity()) {
      Ch* dst = Data();
      if (n) std::memmove(dst, text, n * sizeof(Ch));
      dst[n] = 0;
    } else {
      Grow(n, text, n, nullptr, 0);
    }
    m_length = static_cast<unsigned>(n);
  }

  void Append(const Ch* text, size_t n) {
    if (!n) return;
    const size_t total = m_length + n;
    if (total <= Capacity()) {
      Ch* dst = Data();
      std::memmove(dst + m_length, text, n * sizeof(Ch));
      dst[total] = 0;
    } else {
      Grow(total, Data(), m_length, text, n);
    }
    m_length = static_cast<unsigned>(total);
  }

  // The text is cut at its first 0 (byte, or unit after conversion). ASCII
  // in a code page that keeps ASCII is widened in place: the reader makes
  // every name of an 8-bit file here.
  void AssignMultiByte(const char* text, size_t count, CodePageEnum codePage) {
    if (codePage != cpUnicode) {
      size_t n = 0;
      while (n < count && static_cast<unsigned char>(text[n] - 1) < 0x7F) ++n;  // 0x01..0x7F
      if ((n == count || text[n] == 0) && IsAsciiTransparent(codePage)) {
        Ch* dst = n <= Capacity() ? Data() : Grow(n, nullptr, 0, nullptr, 0);
        for (size_t i = 0; i < n; ++i) dst[i] = static_cast<Ch>(text[i]);
        dst[n] = 0;
        m_length = static_cast<unsigned>(n);
        return;
      }
    }
    std::u16string wide;
    MultiByteToUtf16(codePage, text, count, wide);
    size_t n = 0;
    while (n < wide.size() && wide[n]) ++n;
    Assign(reinterpret_cast<const Ch*>(wide.data()), n);
  }

  union Store {
    Ch* heap;                    // m_capacity != 0
    Ch small[kInlineUnits + 1];  // m_capacity == 0
  } m_store;
  unsigned m_length;    // units, terminator not counted
  unsigned m_capacity;  // heap capacity in units; 0: the text is inline
};

}  // namespace vel_text

typedef vel_text::CVelStringT<char16_t> CVelStringT;
