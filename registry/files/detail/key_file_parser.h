// registry/files/detail/key_file_parser.h (internal, included by
// key_file_reader.cpp only)
//
// The parser of key file images, once for every form and every builder.
//
//   TAnsiChars, TUtf16Chars        the characters of the two encodings
//   TKeyFileTokens<Chars>          characters and tokens (Skip, lines,
//                                  strings, names, u32 fields, hex digits)
//                                  and the header check
//   TKeyFileParser<Chars, Builder> the body: records, checks, error codes
//                                  and offsets; what it finds goes to the
//                                  builder (key_file_builders.h)
//
// Nothing here reads a byte that has not been checked to lie before the end
// of the data. Every count from the file is bounded by the image (or the
// logical file size of a continuation) before it sizes an allocation or a
// loop, and every loop consumes bytes of the data, so reading ends in time
// linear in the data size. Key records are read without recursion (the
// builder keeps the open keys), at most kMaxKeyDepth deep.
//
// The builder interface (every call gets checked input; names are never
// empty; `data` pointers are valid for the call only unless they lie in the
// image):
//   kStores                        false: element bytes are checked, not made
//   Instances()                    instances of the open key
//   OpenKey(name, dim)             kOpened, kBadDim (24), kBadNode (23)
//   EndKey(offset)                 the open key's end marker was read
//   Stop(error, offset)            reading ended; every open key ends here
//   RecordInImage(record, units)   a binary UTF-16 value record that serves
//                                  as it is (name after the tag)
//   FixedInImage(...)              fixed-size elements in place; false: no
//                                  storage (25)
//   BeginFixed / CommitFixed / AbortFixed   a fixed-size value whose zeroed
//                                  elements the parser fills (data may be
//                                  null: nothing to fill)
//   OneElement(...)                a variable-size value of one element
//   BeginList / ListElement / CommitList / AbortList   more than one
//                                  variable-size element (in place or copied)
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "registry/files/detail/key_file_reader.h"
#include "registry/files/key_file_format.h"
#include "registry/foundation/bin_value.h"
#include "registry/scheme/detail/scheme_internals.h"
#include "rovodaro/code_page.h"

namespace rarazurorov_detail {

typedef unsigned char Byte;

#if defined(__SSE2__)
// The first character `c` of `unit` bytes (1 or 2) in [p, end), counting
// characters from p, thirty-two bytes at a time while they last, then
// sixteen; `end` - p >= 16 (REQUIRES).
// The last bytes are one load that ends with the last whole character, a
// whole number of characters back, the characters already looked at masked
// off.
template <int unit>
__attribute__((always_inline)) inline const Byte* FindWide(const Byte* p, const Byte* end,
                                                           unsigned c) {
  const __m128i wide =
      unit == 1 ? _mm_set1_epi8(static_cast<char>(c)) : _mm_set1_epi16(static_cast<short>(c));
  auto hits = [&](const Byte* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i eq = unit == 1 ? _mm_cmpeq_epi8(v, wide) : _mm_cmpeq_epi16(v, wide);
    return static_cast<unsigned>(_mm_movemask_epi8(eq));  // `unit` bits per character
  };
  // Two loads, one branch: most names and texts end within them, and the
  // branch that tells where is the one that costs.
  for (; end - p >= 32; p += 32) {
    const unsigned hit = hits(p) | hits(p + 16) << 16;
    if (hit) return p + __builtin_ctz(hit);
  }
  if (end - p >= 16) {
    const unsigned hit = hits(p);
    if (hit) return p + __builtin_ctz(hit);
    p += 16;
  }
  if (end - p < unit) return nullptr;
  const Byte* q = p - ((16 - (end - p)) + unit - 1) / unit * unit;
  const unsigned hit = hits(q) & (~0u << (p - q));
  return hit ? q + __builtin_ctz(hit) : nullptr;
}
#endif

// One byte per character.
struct TAnsiChars {
  static constexpr size_t kSize = 1;
  static unsigned At(const Byte* p) { return *p; }
  // The first character `c` in [p, end), or null. Lines and names are
  // short: searched inline, rather than by a call per search.
  __attribute__((always_inline)) static const Byte* Find(const Byte* p, const Byte* end,
                                                         unsigned c) {
#if defined(__SSE2__)
    if (end - p >= 16) return FindWide<1>(p, end, c);
#endif
    for (; p < end; ++p)
      if (*p == c) return p;
    return nullptr;
  }
};

// One little-endian 16-bit unit per character, at any alignment.
struct TUtf16Chars {
  static constexpr size_t kSize = 2;
  static unsigned At(const Byte* p) { return static_cast<unsigned>(p[0] | (p[1] << 8)); }
  // The first unit `c` in [p, end), counting units from p, or null.
  __attribute__((always_inline)) static const Byte* Find(const Byte* p, const Byte* end,
                                                         unsigned c) {
#if defined(__SSE2__)
    if (end - p >= 16) return FindWide<2>(p, end, c);
#endif
    // Four units at a time: a lane equal to `c` becomes a zero lane of x,
    // and (x - 1) & ~x & high marks the first zero lane exactly (a borrow
    // can only mark lanes above a true zero lane).
    const uint64_t kOnes = 0x0001000100010001ULL;
    const uint64_t kHigh = 0x8000800080008000ULL;
    const uint64_t pattern = kOnes * c;
    while (end - p >= 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      const uint64_t x = v ^ pattern;
      const uint64_t hit = (x - kOnes) & ~x & kHigh;
      if (hit) return p + (__builtin_ctzll(hit) / 16) * 2;
      p += 8;
    }
    for (; end - p >= 2; p += 2)
      if (At(p) == c) return p;
    return nullptr;
  }
};

// A name as the tree keeps it: UTF-16 units at any alignment, no 0 unit.
struct TName {
  const Byte* bytes;
  size_t units;
};

// The answers of OpenKey.
enum TKeyOpen { kOpened, kBadDim, kBadNode };

// The storage of one value is at most INT_MAX bytes (elements, or the
// element table of a variable-size value): larger values are refused (25)
// before anything is made, as the descriptors would refuse them.
inline bool StorageRefused(uint64_t count, uint64_t unit) {
  return count > static_cast<uint64_t>(INT_MAX) / unit;
}
// The element table of a variable-size value of `elements` elements.
inline bool TableRefused(uint64_t elements) {
  return elements > 1 && StorageRefused(elements, sizeof(const Byte*));
}

// Hex digit values by byte, -1 for anything else.
struct THexTable {
  signed char value[256];
  constexpr THexTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = static_cast<signed char>(key_file::HexValue(i));
  }
};
constexpr THexTable kHex{};

// The stand-in for an element that has no bytes (a variable-size element of
// a type other than 5 and 6 stores nothing).
constexpr Byte kNoBytes[4] = {0, 0, 0, 0};

// ---- characters and tokens ---------------------------------------------------

template <class Chars>
class TKeyFileTokens {
 public:
  TKeyFileTokens(const Byte* image, const Byte* end, TStringLookup* strings, bool text)
      : m_image(image),
        m_end(end),
        m_strings(Chars::kSize == 2 ? strings : nullptr),
        m_text(text),
        m_asciiKept(Chars::kSize == 1 && vel_text::IsAsciiTransparent(vel_text::cpAnsi)) {}

  // Checks the header from `cursor` (after a byte-order mark): 0 with
  // `cursor` on the body; 17 or 26 with `cursor` where the failing field
  // begins.
  TInKey::TErrorState Header(TInKeyReader::THeader& header, const Byte*& cursor);

 protected:
  static constexpr size_t c = Chars::kSize;
  enum TRead { kOk, kShort, kBad };

  static unsigned At(const Byte* p) { return Chars::At(p); }
  // At least n whole characters from p.
  bool Holds(const Byte* p, size_t n) const { return static_cast<size_t>(m_end - p) >= n * c; }

  const Byte* FindLineEnd(const Byte* p) const { return FindPair(p, key_file::kCr, key_file::kLf); }
  const Byte* FindPair(const Byte* p, unsigned first, unsigned second) const;
  const Byte* Skip(const Byte* p, bool blankLines) const;
  // Text: the characters from the first one Skip stops at to the next line
  // end, p after the line end. False (p unchanged) without a line end.
  bool ReadLine(const Byte*& p, bool blankLines, const Byte*& begin, size_t& count) const;
  // The characters of a name or comment: text, a line; binary, up to a NUL.
  bool ReadChars(const Byte*& p, bool blankLines, const Byte*& begin, size_t& count) const;
  TRead ReadU32(const Byte*& p, uint32_t& value) const;
  // The name that `count` characters of the file stand for, as the string
  // class would make it: the string table's answer (UTF-16 files), else the
  // units up to a 0 unit, or the ANSI characters converted. `inImage` (may
  // be null) tells that the name is the image's own units (binary UTF-16,
  // not replaced). Valid until the next call.
  TName MakeName(const Byte* p, size_t count, bool* inImage);
  // Appends `count` characters of the file as UTF-16 units.
  void Widen(const Byte* p, size_t count, std::u16string& out) const;
  // Hex digits (spaces ignored) into out[0..outSize), zero-filled (out may
  // be null: the digits are only checked); kBad for another character or
  // more digits than fit.
  TRead DecodeHex(const Byte* p, size_t count, Byte* out, size_t outSize, size_t* used) const;
  // `bytes` pairs of hex digits (no spaces) into out; false when any
  // character is not a digit (out then holds garbage).
  bool DecodePairs(const Byte* p, size_t bytes, Byte* out) const;
  // The common u32 field: exactly 8 digits; false for anything else.
  bool DecodeDigits(const Byte* p, Byte out[4]) const {
    return DecodePairs(p, key_file::kU32Bytes, out);
  }
  // Where the item read from `p` begins (text: after what Skip passes).
  const Byte* Item(const Byte* p, bool blankLines = true) const {
    return m_text ? Skip(p, blankLines) : p;
  }

  const Byte* m_image;
  const Byte* m_end;
  TStringLookup* m_strings;  // UTF-16 files only
  bool m_text;
  bool m_asciiKept;          // ANSI bytes 0..127 are ASCII
  std::u16string m_wide;     // scratch: texts as UTF-16
  std::vector<Byte> m_bytes; // scratch: element bytes
  std::vector<char16_t> m_units;  // scratch: aligned units for the string table
  CVelStringT m_name;        // the last name made by lookup
  std::u16string m_nameUnits;  // the last name made by conversion
};

template <class Chars>
inline __attribute__((always_inline)) const Byte* TKeyFileTokens<Chars>::FindPair(const Byte* p, unsigned first, unsigned second) const {
  for (;;) {
    const Byte* q = Chars::Find(p, m_end, first);
    if (!q) return nullptr;
    if (Holds(q, 2) && At(q + c) == second) return q;
    p = q + c;
  }
}

template <class Chars>
inline __attribute__((always_inline)) const Byte* TKeyFileTokens<Chars>::Skip(const Byte* p, bool blankLines) const {
  while (Holds(p, 1)) {
    const unsigned u = At(p);
    // Spaces, CR and "/" all lie below "0": anything above is an item.
    static_assert(key_file::kSpace < '0' && key_file::kCr < '0' && key_file::kSlash < '0',
                  "the characters Skip passes");
    if (u >= '0') break;
    if (u == key_file::kSpace) {
      p += c;
    } else if (u == key_file::kCr) {
      // A line end is passed only when something follows it: the empty line
      // at the end of a file is a token of its own.
      if (!blankLines || !Holds(p, 3) || At(p + c) != key_file::kLf) break;
      p += 2 * c;
    } else if (u == key_file::kSlash && Holds(p, 2) && At(p + c) == key_file::kSlash) {
      const Byte* q = FindLineEnd(p + 2 * c);
      p = q ? q + 2 * c : m_end;
    } else if (u == key_file::kSlash && Holds(p, 2) && At(p + c) == key_file::kStar) {
      const Byte* q = FindPair(p + 2 * c, key_file::kStar, key_file::kSlash);
      p = q ? q + 2 * c : m_end;
    } else {
      break;
    }
  }
  return p;
}

template <class Chars>
inline __attribute__((always_inline)) bool TKeyFileTokens<Chars>::ReadLine(const Byte*& p, bool blankLines, const Byte*& begin,
                                     size_t& count) const {
  const Byte* start = Skip(p, blankLines);
  const Byte* q = FindLineEnd(start);
  if (!q) return false;
  begin = start;
  count = static_cast<size_t>(q - start) / c;
  p = q + 2 * c;
  return true;
}

template <class Chars>
bool TKeyFileTokens<Chars>::ReadChars(const Byte*& p, bool blankLines, const Byte*& begin,
                                      size_t& count) const {
  if (m_text) return ReadLine(p, blankLines, begin, count);
  const Byte* q = Chars::Find(p, m_end, 0);
  if (!q) return false;
  begin = p;
  count = static_cast<size_t>(q - p) / c;
  p = q + c;
  return true;
}

template <class Chars>
TName TKeyFileTokens<Chars>::MakeName(const Byte* p, size_t count, bool* inImage) {
  if (inImage) *inImage = false;
  if (c == 1) {
    // ASCII widens unit for unit where the code page keeps it (what the
    // string class makes of those bytes too), without a string per name.
    // Cut at the first 0 unit, as the class cuts a converted name.
    m_nameUnits.clear();
    Widen(p, count, m_nameUnits);
    const size_t nul = m_nameUnits.find(u'\0');
    if (nul != std::u16string::npos) m_nameUnits.resize(nul);
    return TName{reinterpret_cast<const Byte*>(m_nameUnits.data()), m_nameUnits.size()};
  }
  if (m_strings) {
    // The table takes aligned units.
    m_units.resize(count + 1);
    if (count) std::memcpy(m_units.data(), p, count * 2);
    if (const char16_t* known = m_strings->Lookup(m_units.data(), static_cast<int>(count))) {
      m_name = CVelStringT(known);
      const size_t n = static_cast<size_t>(m_name.GetLength());
      if (inImage && !m_text && n == count && std::memcmp(m_name.c_str(), p, 2 * n) == 0)
        *inImage = true;
      return TName{reinterpret_cast<const Byte*>(m_name.c_str()), n};
    }
  }
  if (m_text) {
    // A line may hold a 0 unit: the name ends there.
    const Byte* nul = Chars::Find(p, p + 2 * count, 0);
    return TName{p, nul ? static_cast<size_t>(nul - p) / 2 : count};
  }
  if (inImage) *inImage = true;  // binary names end at their NUL
  return TName{p, count};
}

template <class Chars>
void TKeyFileTokens<Chars>::Widen(const Byte* p, size_t count, std::u16string& out) const {
  const size_t old = out.size();
  if (c == 2) {
    out.resize(old + count);
    if (count) std::memcpy(&out[old], p, count * 2);
    return;
  }
  if (m_asciiKept) {
    Byte any = 0;
    for (size_t i = 0; i < count; ++i) any |= p[i];
    if (any < 0x80) {
      out.resize(old + count);
      for (size_t i = 0; i < count; ++i) out[old + i] = p[i];
      return;
    }
  }
  // Bytes the code page does not define still convert (see code_page.h).
  vel_text::MultiByteToUtf16(vel_text::cpAnsi, reinterpret_cast<const char*>(p), count, out);
}

template <class Chars>
typename TKeyFileTokens<Chars>::TRead TKeyFileTokens<Chars>::ReadU32(const Byte*& p,
                                                                     uint32_t& value) const {
  if (!m_text) {
    if (static_cast<size_t>(m_end - p) < key_file::kU32Bytes) return kShort;  // bytes, not characters
    value = key_file::GetU32(p);
    p += key_file::kU32Bytes;
    return kOk;
  }
  const Byte* start = Skip(p, true);
  if (!Holds(start, key_file::kU32TextChars)) return kShort;
  Byte bytes[key_file::kU32Bytes];
  // The line as the writer writes it: 8 digits and the line end (which is
  // then the first one, no digit being a CR).
  if (At(start + key_file::kU32TextDigits * c) == key_file::kCr &&
      At(start + (key_file::kU32TextDigits + 1) * c) == key_file::kLf &&
      DecodeDigits(start, bytes)) {
    value = key_file::GetU32(bytes);
    p = start + key_file::kU32TextChars * c;
    return kOk;
  }
  const Byte* q = FindLineEnd(start);
  if (!q) return kShort;
  const size_t count = static_cast<size_t>(q - start) / c;
  if (!(count == key_file::kU32TextDigits && DecodeDigits(start, bytes)) &&
      DecodeHex(start, count, bytes, sizeof bytes, nullptr) != kOk)
    return kBad;
  value = key_file::GetU32(bytes);
  p = q + 2 * c;
  return kOk;
}

template <class Chars>
bool TKeyFileTokens<Chars>::DecodePairs(const Byte* p, size_t bytes, Byte* out) const {
  int bad = 0;
  for (size_t i = 0; i < bytes; ++i, p += 2 * c) {
    const unsigned hi = At(p), lo = At(p + c);
    const int h = hi < 256 ? kHex.value[hi] : -1;
    const int l = lo < 256 ? kHex.value[lo] : -1;
    bad |= h | l;  // negative once any digit is not one
    out[i] = static_cast<Byte>(((h & 0xF) << 4) | (l & 0xF));
  }
  return bad >= 0;
}

template <class Chars>
typename TKeyFileTokens<Chars>::TRead TKeyFileTokens<Chars>::DecodeHex(
    const Byte* p, size_t count, Byte* out, size_t outSize, size_t* used) const {
  // The element as the writer writes it: two digits for every byte.
  if (out && count == 2 * outSize && DecodePairs(p, outSize, out)) {
    if (used) *used = outSize;
    return kOk;
  }
  if (out && outSize) std::memset(out, 0, outSize);
  size_t nibbles = 0;
  for (size_t i = 0; i < count; ++i, p += c) {
    const unsigned u = At(p);
    if (u == key_file::kSpace) continue;
    const int digit = u < 256 ? kHex.value[u] : -1;
    if (digit < 0 || nibbles >= 2 * outSize) return kBad;
    if (out) {
      if (nibbles & 1)
        out[nibbles / 2] = static_cast<Byte>(out[nibbles / 2] | digit);
      else
        out[nibbles / 2] = static_cast<Byte>(digit << 4);
    }
    ++nibbles;
  }
  if (used) *used = (nibbles + 1) / 2;
  return kOk;
}

template <class Chars>
TInKey::TErrorState TKeyFileTokens<Chars>::Header(TInKeyReader::THeader& header,
                                                  const Byte*& cursor) {
  const Byte* p = cursor;
  // Signature, magic and syntax: one character each, which must lie before
  // the end of the image, not at it.
  auto next = [&](unsigned expected) {
    if (!Holds(p, 2) || At(p) != expected) return false;
    p += c;
    return true;
  };
  if (!next(key_file::kSignature) || !next(key_file::kMagic[0]) || !next(key_file::kMagic[1]) ||
      !next(key_file::kMagic[2])) {
    cursor = p;
    return TInKey::esBadHeader;
  }
  if (!Holds(p, 2) || (At(p) != key_file::kTextSyntax && At(p) != key_file::kBinarySyntax)) {
    cursor = p;
    return TInKey::esBadHeader;
  }
  m_text = header.text = At(p) == key_file::kTextSyntax;
  header.hasSyntax = true;
  p += c;

  const Byte* field = p;
  uint32_t version;
  if (ReadU32(p, version) != kOk) {
    cursor = Item(field);
    return TInKey::esBadHeader;
  }
  header.version = version;
  header.hasVersion = true;
  if (!key_file::IsKnownVersion(version)) {
    cursor = Item(field);
    return TInKey::esBadVersion;
  }
  field = p;
  const Byte* begin;
  size_t count;
  if (!ReadChars(p, false, begin, count)) {
    cursor = Item(field, false);
    return TInKey::esBadHeader;
  }
  const TName comment = MakeName(begin, count, nullptr);
  header.comment = TSchemeInternals::UnitsToString(comment.bytes, comment.units);
  header.hasComment = true;
  cursor = p;
  return TInKey::esOk;
}

// ---- the body -------------------------------------------------------------------

template <class Chars, class Builder>
class TKeyFileParser : public TKeyFileTokens<Chars> {
  typedef TKeyFileTokens<Chars> Base;
  using Base::c;
  using typename Base::TRead;
  using Base::kOk;
  using Base::kShort;

 public:
  // Reads [image, end); `limit` is the size the counts of the file are
  // checked against (the image's, or the grown file's for a continuation),
  // `budget` what zero-filled storage may still take.
  TKeyFileParser(Builder& builder, const Byte* image, const Byte* end, size_t limit,
                 TStringLookup* strings, bool text, size_t budget)
      : Base(image, end, strings, text),
        m_b(builder),
        m_limit(limit),
        m_budget(budget),
        m_charged(0),
        m_depth(0),
        m_failAt(image) {}

  // Reads records of the builder's open key from `body` until it ends.
  TInKeyReader::TResult Body(const Byte* body);

 private:
  TInKey::TErrorState Fail(TInKey::TErrorState error, const Byte* at) {
    m_failAt = at;
    return error;
  }
  TInKey::TErrorState ReadKey(const Byte*& p);
  TInKey::TErrorState ReadValue(const Byte*& p);
  TInKey::TErrorState ReadImageRecord(const Byte*& cursor);
  TInKey::TErrorState ReadBinaryFixed(const TName& name, bool inImage, const Byte* record,
                                      uint32_t rawType, unsigned type, size_t size, int dim,
                                      size_t elements, const Byte*& p);
  TInKey::TErrorState ReadBinaryVariable(const TName& name, bool inImage, const Byte* record,
                                         uint32_t rawType, unsigned type, int dim,
                                         size_t elements, const Byte*& p);
  TInKey::TErrorState ReadTextValue(const TName& name, const Byte* sizeAt, unsigned type,
                                    size_t size, int dim, size_t elements, const Byte*& p);
  // The elements of a text value, each a line: into `data` (fixed size, may
  // be null), or one by one to the builder (size 0).
  TInKey::TErrorState ReadTextElements(const TName& name, unsigned type, size_t size, int dim,
                                       size_t elements, Byte* data, const Byte*& p);
  TInKeyReader::TResult Stop(TInKey::TErrorState error, const Byte* at) {
    m_b.Stop(error, static_cast<size_t>(at - this->m_image));
    TInKeyReader::TResult r;
    r.error = error;
    r.offset = static_cast<size_t>(at - this->m_image);
    r.copyBudgetCharged = m_charged;
    return r;
  }

  Builder& m_b;
  size_t m_limit;
  size_t m_budget;     // zero-filled storage text files may still ask for
  size_t m_charged;    // what they asked for so far
  int m_depth;         // open keys, the first one read into included
  const Byte* m_failAt;  // where the failing item begins
};

template <class Chars, class Builder>
TInKeyReader::TResult TKeyFileParser<Chars, Builder>::Body(const Byte* body) {
  enum TTag { kEnd, kKey, kValue };
  m_depth = 1;
  const Byte* p = body;
  for (;;) {
    const Byte* token;
    TTag tag;
    bool terminator;  // an end of key that is a final terminator
    if (this->m_text) {
      p = this->Skip(p, true);
      if (!this->Holds(p, 1)) break;  // the data may end after any complete record
      token = p;
      const Byte* begin = p;
      size_t count = 1;
      if (this->Holds(p, 3) && this->At(p + c) == key_file::kCr &&
          this->At(p + 2 * c) == key_file::kLf) {
        // A tag line as the writer writes it: one character, its line end.
        p += 3 * c;
      } else if (!this->ReadLine(p, false, begin, count)) {
        return Stop(TInKey::esTruncated, token);
      }
      const unsigned u = count == 1 ? this->At(begin) : 0;
      terminator = count == 0;
      if (count == 0 || u == static_cast<unsigned>(key_file::kTextEndTag))
        tag = kEnd;  // an empty token ends the key like "}"
      else if (u == static_cast<unsigned>(key_file::kTextKeyTag))
        tag = kKey;
      else if (u == static_cast<unsigned>(key_file::kTextValueTag))
        tag = kValue;
      else
        return Stop(TInKey::esBadTag, token);
    } else {
      if (p >= this->m_end) break;
      token = p;
      const Byte b = *p++;
      terminator = true;
      if (b == key_file::kBinaryValueTag) {
        tag = kValue;
      } else if (b == key_file::kBinaryKeyTag) {
        tag = kKey;
      } else if (b != key_file::kBinaryEndTag) {
        return Stop(TInKey::esBadTag, token);
      } else {
        tag = kEnd;
        if (c == 2) {  // the end of a key is a whole NUL character
          if (p >= this->m_end) return Stop(TInKey::esTruncated, token);
          if (*p++ != 0) return Stop(TInKey::esBadTag, token);
        }
      }
    }

    if (tag == kEnd) {
      m_b.EndKey(static_cast<size_t>(p - this->m_image));
      if (--m_depth == 0) {
        TInKeyReader::TResult r;
        r.error = TInKey::esOk;
        r.offset = static_cast<size_t>(p - this->m_image);
        r.endsWithTerminator = terminator && p == this->m_end;
        r.copyBudgetCharged = m_charged;
        return r;
      }
      continue;
    }
    const TInKey::TErrorState error = tag == kValue ? ReadValue(p) : ReadKey(p);
    if (error) return Stop(error, m_failAt);
  }
  // The end of the data after a complete record ends every open key.
  return Stop(TInKey::esOk, p);
}

template <class Chars, class Builder>
TInKey::TErrorState TKeyFileParser<Chars, Builder>::ReadKey(const Byte*& p) {
  const Byte* nameAt = p;
  const Byte* begin;
  size_t count;
  if (!this->ReadChars(p, true, begin, count))
    return Fail(TInKey::esTruncated, this->Item(nameAt));
  const TName name = this->MakeName(begin, count, nullptr);
  const Byte* dimAt = p;
  uint32_t dim;
  if (const TRead r = this->ReadU32(p, dim))
    return Fail(r == kShort ? TInKey::esTruncated : TInKey::esBadTag, this->Item(dimAt));
  if (dim == 0 || dim > key_file::kMaxKeyDim)
    return Fail(TInKey::esBadDimension, this->Item(dimAt));
  if (name.units == 0) return Fail(TInKey::esBadTag, this->Item(nameAt));
  if (m_depth > key_file::kMaxKeyDepth) return Fail(TInKey::esTooDeep, this->Item(nameAt));
  switch (m_b.OpenKey(name, dim)) {
    case kOpened:
      break;
    case kBadDim:  // the instances of a key must fit in 32 bits
      return Fail(TInKey::esBadDimension, this->Item(dimAt));
    case kBadNode:
      return Fail(TInKey::esBadTag, this->Item(nameAt));
  }
  ++m_depth;
  return TInKey::esOk;
}

template <class Chars, class Builder>
TInKey::TErrorState TKeyFileParser<Chars, Builder>::ReadValue(const Byte*& p) {
  if (c == 2 && !this->m_text && !this->m_strings) return ReadImageRecord(p);
  const Byte* nameAt = p;
  const Byte* begin;
  size_t count;
  if (!this->ReadChars(p, true, begin, count))
    return Fail(TInKey::esTruncated, this->Item(nameAt));
  bool inImage;
  const TName name = this->MakeName(begin, count, &inImage);
  uint32_t field[3];  // dimension, type, element size
  const Byte* fieldAt[3];
  for (int i = 0; i < 3; ++i) {
    fieldAt[i] = p;
    if (const TRead r = this->ReadU32(p, field[i]))
      return Fail(r == kShort ? TInKey::esTruncated : TInKey::esBadTag, this->Item(fieldAt[i]));
  }
  const uint32_t dim = field[0];
  const size_t size = field[2];
  if (dim == 0 || dim > m_limit) return Fail(TInKey::esBadDimension, this->Item(fieldAt[0]));
  if (size > m_limit) return Fail(TInKey::esBadSize, this->Item(fieldAt[2]));
  if (name.units == 0) return Fail(TInKey::esBadTag, this->Item(nameAt));
  const int instances = m_b.Instances();
  // Every element takes at least one byte in every form.
  const uint64_t elements = static_cast<uint64_t>(instances > 0 ? instances : 0) * dim;
  if (elements > m_limit) return Fail(TInKey::esBadDimension, this->Item(fieldAt[0]));
  const unsigned type = key_file::FileType(field[1]);

  if (!this->m_text) {
    // The record, as a value slot keeps it, begins with the name.
    if (size)
      return ReadBinaryFixed(name, inImage, begin, field[1], type, size, static_cast<int>(dim),
                             static_cast<size_t>(elements), p);
    return ReadBinaryVariable(name, inImage, begin, field[1], type, static_cast<int>(dim),
                              static_cast<size_t>(elements), p);
  }
  return ReadTextValue(name, fieldAt[2], type, size, static_cast<int>(dim),
                       static_cast<size_t>(elements), p);
}

template <class Chars, class Builder>
TInKey::TErrorState TKeyFileParser<Chars, Builder>::ReadImageRecord(const Byte*& cursor) {
  // ReadValue for binary UTF-16 files without a string table, with the same
  // checks in the same order, on locals: the name and the fields are the
  // image's, and nearly every value is a record that serves in place.
  const Byte* const end = this->m_end;
  const Byte* const record = cursor;
  const Byte* nul = Chars::Find(record, end, 0);
  if (!nul) return Fail(TInKey::esTruncated, record);
  const size_t units = static_cast<size_t>(nul - record) / 2;
  const Byte* const fields = nul + 2;
  if (end - fields < 12) {
    // The field that does not fit.
    return Fail(TInKey::esTruncated, fields + 4 * (static_cast<size_t>(end - fields) / 4));
  }
  uint32_t dim, rawType, size;
  std::memcpy(&dim, fields, 4);
  std::memcpy(&rawType, fields + 4, 4);
  std::memcpy(&size, fields + 8, 4);
  if (dim == 0 || dim > m_limit) return Fail(TInKey::esBadDimension, fields);
  if (size > m_limit) return Fail(TInKey::esBadSize, fields + 8);
  if (units == 0) return Fail(TInKey::esBadTag, record);
  const int instances = m_b.Instances();
  const uint64_t elements = static_cast<uint64_t>(instances > 0 ? instances : 0) * dim;
  if (elements > m_limit) return Fail(TInKey::esBadDimension, fields);
  // The name is the image's own: the elements serve in place wherever a
  // record can (ReadBinaryFixed, ReadBinaryVariable).
  const Byte* p = fields + 12;
  const TName name{record, units};
  const unsigned type = key_file::FileType(rawType);
  const TInKey::TErrorState error =
      size ? ReadBinaryFixed(name, true, record, rawType, type, size, static_cast<int>(dim),
                             static_cast<size_t>(elements), p)
           : ReadBinaryVariable(name, true, record, rawType, type, static_cast<int>(dim),
                                static_cast<size_t>(elements), p);
  cursor = p;
  return error;
}

template <class Chars, class Builder>
TInKey::TErrorState TKeyFileParser<Chars, Builder>::ReadBinaryFixed(
    const TName& name, bool inImage, const Byte* record, uint32_t rawType, unsigned type,
    size_t size, int dim, size_t elements, const Byte*& p) {
  const uint64_t bytes = static_cast<uint64_t>(elements) * size;
  if (bytes > static_cast<uint64_t>(this->m_end - p)) return Fail(TInKey::esTruncated, p);
  if (c == 2 || type != zu_com::kTypeText) {
    // In place: the bytes stay in the image.
    if (c == 2 && inImage && rawType <= key_file::kMaxFileType)
      m_b.RecordInImage(record, name.units);
    else if (!m_b.FixedInImage(name, type, size, dim, p))
      return Fail(TInKey::esBadSize, p);  // no storage could be had for it
    p += bytes;
    return TInKey::esOk;
  }
  // A fixed-size text of an ANSI file: its characters up to the first NUL
  // within the size, converted, cut or zero-filled to the size.
  Byte* data;
  if (!m_b.BeginFixed(name, type, size, dim, static_cast<size_t>(bytes), &data))
    return Fail(TInKey::esBadSize, p);
  for (size_t k = 0; k < elements; ++k, p += size) {
    if (!data) continue;
    const Byte* nul = static_cast<const Byte*>(std::memchr(p, 0, size));
    this->m_wide.clear();
    this->Widen(p, nul ? static_cast<size_t>(nul - p) : size, this->m_wide);
    const size_t n = this->m_wide.size() * 2 < size ? this->m_wide.size() * 2 : size;
    if (n) std::memcpy(data + k * size, this->m_wide.data(), n);
  }
  m_b.CommitFixed();
  return TInKey::esOk;
}

template <class Chars, class Builder>
TInKey::TErrorState TKeyFileParser<Chars, Builder>::ReadBinaryVariable(
    const TName& name, bool inImage, const Byte* record, uint32_t rawType, unsigned type, int dim,
    size_t elements, const Byte*& p) {
  // Every element ends with at least one NUL character.
  if (static_cast<uint64_t>(elements) * c > static_cast<uint64_t>(this->m_end - p))
    return Fail(TInKey::esTruncated, p);
  const bool list = type == zu_com::kTypeStringList;
  // One element: a string, or a list's strings up to an empty one. False
  // when it does not end inside the data.
  auto element = [&](const Byte*& q) {
    for (;;) {
      const Byte* nul = Chars::Find(q, this->m_end, 0);
      if (!nul) return false;
      const bool empty = nul == q;
      q = nul + c;
      if (!list || empty) return true;
    }
  };

  if (c == 2) {
    // In place: each element points at its text in the image. The value is
    // filed only when every element was found whole inside the image.
    if (elements == 1 && inImage && rawType <= key_file::kMaxFileType) {
      const Byte* start = p;
      if (!element(p)) return Fail(TInKey::esTruncated, start);
      m_b.RecordInImage(record, name.units);
      return TInKey::esOk;
    }
    const bool made = !TableRefused(elements) && m_b.BeginList(name, type, dim, true);
    for (size_t k = 0; k < elements; ++k) {
      const Byte* start = p;
      if (!element(p)) {
        if (made) m_b.AbortList();
        return Fail(TInKey::esTruncated, start);
      }
      if (made) m_b.ListElement(k, start);
    }
    if (!made) return Fail(TInKey::esBadSize, p);  // no storage could be had for it
    m_b.CommitList();
    return TInKey::esOk;
  }

  // ANSI: each element converted to UTF-16.
  if (elements > 1 && (TableRefused(elements) || !m_b.BeginList(name, type, dim, false)))
    return Fail(TInKey::esBadSize, p);
  for (size_t k = 0; k < elements; ++k) {
    const Byte* start = p;
    std::u16string& wide = this->m_wide;
    wide.clear();
    for (;;) {
      const Byte* nul = Chars::Find(p, this->m_end, 0);
      if (!nul) {
        if (elements > 1) m_b.AbortList();
        return Fail(TInKey::esTruncated, start);
      }
      const bool empty = nul == p;
      if (Builder::kStores && (type == zu_com::kTypeText || (list && !empty))) {
        this->Widen(p, static_cast<size_t>(nul - p), wide);
        wide.push_back(0);
      }
      p = nul + c;
      if (!list || empty) break;
    }
    if (list) wide.push_back(0);  // the empty string that ends the list
    const Byte* data =
        type == zu_com::kTypeText || list ? reinterpret_cast<const Byte*>(wide.data()) : kNoBytes;
    if (elements > 1)
      m_b.ListElement(k, data);
    else
      m_b.OneElement(name, type, dim, data);
  }
  if (elements > 1) m_b.CommitList();
  return TInKey::esOk;
}

template <class Chars, class Builder>
TInKey::TErrorState TKeyFileParser<Chars, Builder>::ReadTextValue(const TName& name,
                                                                  const Byte* sizeAt,
                                                                  unsigned type, size_t size,
                                                                  int dim, size_t elements,
                                                                  const Byte*& p) {
  // Text: every element is a line of its own.
  if (elements * 2 * c > static_cast<uint64_t>(this->m_end - p))
    return Fail(TInKey::esTruncated, this->Item(p, false));
  if (size == 0) {
    if (elements > 1 && (TableRefused(elements) || !m_b.BeginList(name, type, dim, false)))
      return Fail(TInKey::esBadSize, this->Item(sizeAt));
    const TInKey::TErrorState error = ReadTextElements(name, type, 0, dim, elements, nullptr, p);
    if (elements > 1) {
      if (error)
        m_b.AbortList();
      else
        m_b.CommitList();
    }
    return error;
  }
  // Storage that the file need not spell out (see kCopyBudgetBase).
  const uint64_t bytes = static_cast<uint64_t>(elements) * size;
  if (bytes > m_budget) return Fail(TInKey::esBadSize, this->Item(sizeAt));
  m_budget -= static_cast<size_t>(bytes);
  m_charged += static_cast<size_t>(bytes);
  Byte* data;
  if (StorageRefused(elements, size) ||
      !m_b.BeginFixed(name, type, size, dim, static_cast<size_t>(bytes), &data))
    return Fail(TInKey::esBadSize, this->Item(sizeAt));
  const TInKey::TErrorState error = ReadTextElements(name, type, size, dim, elements, data, p);
  if (error)
    m_b.AbortFixed();
  else
    m_b.CommitFixed();
  return error;
}

template <class Chars, class Builder>
TInKey::TErrorState TKeyFileParser<Chars, Builder>::ReadTextElements(
    const TName& name, unsigned type, size_t size, int dim, size_t elements, Byte* data,
    const Byte*& p) {
  // Texts and elements of size 0 are written as empty lines when they are
  // empty, so there a bare line end is an element. Other elements are at
  // least one hex digit pair: blank lines before them are passed.
  const bool blankLines = type != zu_com::kTypeText && size != 0;
  for (size_t k = 0; k < elements; ++k) {
    const Byte* begin;
    size_t count;
    if (!this->ReadLine(p, blankLines, begin, count))
      return Fail(TInKey::esTruncated, this->Skip(p, blankLines));
    const Byte* element;
    if (type == zu_com::kTypeText) {
      if (!Builder::kStores) continue;
      std::u16string& wide = this->m_wide;
      wide.clear();
      this->Widen(begin, count, wide);
      if (size) {
        // A fixed-size text is cut or zero-filled to its size.
        const size_t n = wide.size() * 2 < size ? wide.size() * 2 : size;
        if (n) std::memcpy(data + k * size, wide.data(), n);
        continue;
      }
      wide.push_back(0);
      element = reinterpret_cast<const Byte*>(wide.data());
    } else if (size) {
      // Fewer digits than bytes: the rest is zero.
      if (this->DecodeHex(begin, count, data ? data + k * size : nullptr, size, nullptr) != kOk)
        return Fail(TInKey::esBadTag, begin);
      continue;
    } else {
      // A variable-size element in hex; a string list gets the terminators
      // it may lack, so that it ends inside the buffer.
      const size_t most = (count + 1) / 2;
      Byte* out = nullptr;
      if (Builder::kStores && type == zu_com::kTypeStringList) {
        this->m_bytes.assign(most + 5, 0);
        out = this->m_bytes.data();
      }
      if (this->DecodeHex(begin, count, out, most, nullptr) != kOk)
        return Fail(TInKey::esBadTag, begin);
      element = out ? out : kNoBytes;
    }
    if (elements > 1)
      m_b.ListElement(k, element);
    else
      m_b.OneElement(name, type, dim, element);
  }
  return TInKey::esOk;
}

}  // namespace rarazurorov_detail
