// registry/files/key_file_reader.cpp
//
// The parser of key file images.
//
//   TAnsiChars, TUtf16Chars   the characters of the two encodings
//   TInKeyReader::TBody<Ch>   characters and tokens (Skip, lines, strings,
//                             u32 fields, hex digits), the header check,
//                             the body loop, key records, value records
//   TInKeyReader              dispatch on the encoding
//
// Nothing here reads a byte that has not been checked to lie before the end
// of the image. Every count from the file is bounded by the image before it
// sizes an allocation or a loop, and every loop consumes bytes of the image,
// so reading ends in time linear in the image size. Key records are read
// with an explicit stack (no recursion), at most kMaxKeyDepth deep.

#include "registry/files/detail/key_file_reader.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "registry/files/in_key_imp.h"
#include "registry/files/key_file_format.h"
#include "registry/foundation/value_array_descriptor.h"
#include "registry/scheme/detail/scheme_internals.h"
#include "rovodaro/code_page.h"

namespace {

typedef unsigned char Byte;

// One byte per character.
struct TAnsiChars {
  static constexpr size_t kSize = 1;
  static unsigned At(const Byte* p) { return *p; }
  // The first character `c` in [p, end), or null.
  static const Byte* Find(const Byte* p, const Byte* end, unsigned c) {
    if (p >= end) return nullptr;
    return static_cast<const Byte*>(std::memchr(p, static_cast<int>(c), end - p));
  }
};

// One little-endian 16-bit unit per character, at any alignment.
struct TUtf16Chars {
  static constexpr size_t kSize = 2;
  static unsigned At(const Byte* p) { return static_cast<unsigned>(p[0] | (p[1] << 8)); }
  // The first unit `c` in [p, end), counting units from p, or null. Four
  // units at a time: a lane equal to `c` becomes a zero lane of x, and
  // (x - 1) & ~x & high marks the first zero lane exactly (a borrow can only
  // mark lanes above a true zero lane).
  static const Byte* Find(const Byte* p, const Byte* end, unsigned c) {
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
const Byte kNoBytes[4] = {0, 0, 0, 0};

}  // namespace

template <class Chars>
class TInKeyReader::TBody {
 public:
  TBody(const Byte* image, size_t size, TStringLookup* strings, bool text)
      : m_image(image),
        m_end(image + size),
        m_size(size),
        m_strings(Chars::kSize == 2 ? strings : nullptr),
        m_text(text),
        m_asciiKept(Chars::kSize == 1 && vel_text::IsAsciiTransparent(vel_text::cpAnsi)),
        m_budget(key_file::kCopyBudgetBase + size * key_file::kCopyBudgetPerByte),
        m_failAt(image) {}

  TInKey::TErrorState Header(THeader& header, const Byte*& cursor);
  TInKey::TErrorState Body(TInKeyImp& top, const Byte*& cursor);

 private:
  static constexpr size_t c = Chars::kSize;
  enum TRead { kOk, kShort, kBad };

  static unsigned At(const Byte* p) { return Chars::At(p); }
  // At least n whole characters from p.
  bool Holds(const Byte* p, size_t n) const { return static_cast<size_t>(m_end - p) >= n * c; }

  // ---- characters and tokens ----
  const Byte* FindLineEnd(const Byte* p) const { return FindPair(p, key_file::kCr, key_file::kLf); }
  const Byte* FindPair(const Byte* p, unsigned first, unsigned second) const;
  const Byte* Skip(const Byte* p, bool blankLines) const;
  // Text: the characters from the first one Skip stops at to the next line
  // end, p after the line end. False (p unchanged) without a line end.
  bool ReadLine(const Byte*& p, bool blankLines, const Byte*& begin, size_t& count) const;
  // A name or comment: text, a line; binary, up to a NUL.
  bool ReadString(const Byte*& p, bool blankLines, CVelStringT& out);
  TRead ReadU32(const Byte*& p, uint32_t& value) const;
  CVelStringT MakeString(const Byte* p, size_t count);
  // Appends `count` characters of the file as UTF-16 units.
  void Widen(const Byte* p, size_t count, std::u16string& out) const;
  // Hex digits (spaces ignored) into out[0..outSize), zero-filled; kBad for
  // another character or more digits than fit.
  TRead DecodeHex(const Byte* p, size_t count, Byte* out, size_t outSize, size_t* used) const;
  // The common u32 field: exactly 8 digits; false for anything else.
  bool DecodeDigits(const Byte* p, Byte out[4]) const;

  // ---- records ----
  TInKey::TErrorState Fail(TInKey::TErrorState error, const Byte* at) {
    m_failAt = at;
    return error;
  }
  // Where the item read from `p` begins (text: after what Skip passes).
  const Byte* Item(const Byte* p, bool blankLines = true) const {
    return m_text ? Skip(p, blankLines) : p;
  }
  TInKey::TErrorState ReadKey(TInKeyImp& node, const Byte*& p);
  TInKey::TErrorState ReadValue(TInKeyImp& node, const Byte*& p);
  TInKey::TErrorState ReadTextElements(TKeyValueArrayDescriptor* d, unsigned type, size_t size,
                                       int dim, size_t elements, const Byte*& p);
  TInKey::TErrorState ReadBinaryFixed(TInKeyImp& node, const CVelStringT& name, unsigned type,
                                      size_t size, int dim, int instances, size_t elements,
                                      const Byte*& p);
  TInKey::TErrorState ReadBinaryVariable(TInKeyImp& node, const CVelStringT& name,
                                         unsigned type, int dim, int instances, size_t elements,
                                         const Byte*& p);
  // Files a descriptor made by this reader (destroyed when it cannot be).
  TInKey::TErrorState File(TInKeyImp& node, TKeyValueArrayDescriptor* d, const Byte* at);
  // Stores `error` and the offset of `at` in every open node.
  void SetOpenNodes(TInKey::TErrorState error, const Byte* at);

  const Byte* m_image;
  const Byte* m_end;
  size_t m_size;
  TStringLookup* m_strings;  // UTF-16 files only
  bool m_text;
  bool m_asciiKept;          // ANSI bytes 0..127 are ASCII
  size_t m_budget;           // zero-filled storage text files may still ask for
  const Byte* m_failAt;      // where the failing item begins
  std::vector<TInKeyImp*> m_path;  // the open keys, the first one read into
  std::u16string m_wide;     // scratch: names and texts as UTF-16
  std::vector<Byte> m_bytes; // scratch: element bytes
};

// ---- characters and tokens ------------------------------------------------

template <class Chars>
const Byte* TInKeyReader::TBody<Chars>::FindPair(const Byte* p, unsigned first,
                                                 unsigned second) const {
  for (;;) {
    const Byte* q = Chars::Find(p, m_end, first);
    if (!q) return nullptr;
    if (Holds(q, 2) && At(q + c) == second) return q;
    p = q + c;
  }
}

template <class Chars>
const Byte* TInKeyReader::TBody<Chars>::Skip(const Byte* p, bool blankLines) const {
  while (Holds(p, 1)) {
    const unsigned u = At(p);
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
bool TInKeyReader::TBody<Chars>::ReadLine(const Byte*& p, bool blankLines, const Byte*& begin,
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
bool TInKeyReader::TBody<Chars>::ReadString(const Byte*& p, bool blankLines, CVelStringT& out) {
  const Byte* begin;
  size_t count;
  if (m_text) {
    if (!ReadLine(p, blankLines, begin, count)) return false;
  } else {
    const Byte* q = Chars::Find(p, m_end, 0);
    if (!q) return false;
    begin = p;
    count = static_cast<size_t>(q - p) / c;
    p = q + c;
  }
  out = MakeString(begin, count);
  return true;
}

template <class Chars>
CVelStringT TInKeyReader::TBody<Chars>::MakeString(const Byte* p, size_t count) {
  if (c == 1)
    return CVelStringT(reinterpret_cast<const char*>(p), static_cast<int>(count), vel_text::cpAnsi);
  // The units of a binary file need not be aligned: copy them first.
  char16_t local[64];
  const char16_t* units = local;
  if (count <= 64) {
    std::memcpy(local, p, count * 2);
  } else {
    m_wide.resize(count);
    std::memcpy(&m_wide[0], p, count * 2);
    units = m_wide.data();
  }
  if (m_strings) {
    if (const char16_t* known = m_strings->Lookup(units, static_cast<int>(count)))
      return CVelStringT(known);
  }
  return CVelStringT(units, static_cast<int>(count), vel_text::cpUnicode);
}

template <class Chars>
void TInKeyReader::TBody<Chars>::Widen(const Byte* p, size_t count, std::u16string& out) const {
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
typename TInKeyReader::TBody<Chars>::TRead TInKeyReader::TBody<Chars>::ReadU32(
    const Byte*& p, uint32_t& value) const {
  if (!m_text) {
    if (static_cast<size_t>(m_end - p) < key_file::kU32Bytes) return kShort;  // bytes, not characters
    value = key_file::GetU32(p);
    p += key_file::kU32Bytes;
    return kOk;
  }
  const Byte* start = Skip(p, true);
  if (!Holds(start, key_file::kU32TextChars)) return kShort;
  const Byte* q = FindLineEnd(start);
  if (!q) return kShort;
  const size_t count = static_cast<size_t>(q - start) / c;
  Byte bytes[key_file::kU32Bytes];
  if (!(count == key_file::kU32TextDigits && DecodeDigits(start, bytes)) &&
      DecodeHex(start, count, bytes, sizeof bytes, nullptr) != kOk)
    return kBad;
  value = key_file::GetU32(bytes);
  p = q + 2 * c;
  return kOk;
}

template <class Chars>
bool TInKeyReader::TBody<Chars>::DecodeDigits(const Byte* p, Byte out[4]) const {
  int bad = 0;
  for (size_t i = 0; i < key_file::kU32Bytes; ++i, p += 2 * c) {
    const unsigned hi = At(p), lo = At(p + c);
    const int h = hi < 256 ? kHex.value[hi] : -1;
    const int l = lo < 256 ? kHex.value[lo] : -1;
    bad |= h | l;  // negative once any digit is not one
    out[i] = static_cast<Byte>(((h & 0xF) << 4) | (l & 0xF));
  }
  return bad >= 0;
}

template <class Chars>
typename TInKeyReader::TBody<Chars>::TRead TInKeyReader::TBody<Chars>::DecodeHex(
    const Byte* p, size_t count, Byte* out, size_t outSize, size_t* used) const {
  if (outSize) std::memset(out, 0, outSize);
  size_t nibbles = 0;
  for (size_t i = 0; i < count; ++i, p += c) {
    const unsigned u = At(p);
    if (u == key_file::kSpace) continue;
    const int digit = u < 256 ? kHex.value[u] : -1;
    if (digit < 0 || nibbles >= 2 * outSize) return kBad;
    if (nibbles & 1)
      out[nibbles / 2] = static_cast<Byte>(out[nibbles / 2] | digit);
    else
      out[nibbles / 2] = static_cast<Byte>(digit << 4);
    ++nibbles;
  }
  if (used) *used = (nibbles + 1) / 2;
  return kOk;
}

// ---- the header ---------------------------------------------------------------

template <class Chars>
TInKey::TErrorState TInKeyReader::TBody<Chars>::Header(THeader& header, const Byte*& cursor) {
  const Byte* p = cursor;
  // Each character of the first three fields must end before the end of
  // the image, not at it.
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
  if (!ReadString(p, false, header.comment)) {
    cursor = Item(field, false);
    return TInKey::esBadHeader;
  }
  header.hasComment = true;
  cursor = p;
  return TInKey::esOk;
}

// ---- the body ---------------------------------------------------------------

template <class Chars>
void TInKeyReader::TBody<Chars>::SetOpenNodes(TInKey::TErrorState error, const Byte* at) {
  const size_t offset = static_cast<size_t>(at - m_image);
  for (TInKeyImp* node : m_path) {
    node->m_error = error;
    node->m_errorOffset = offset;
  }
}

template <class Chars>
TInKey::TErrorState TInKeyReader::TBody<Chars>::Body(TInKeyImp& top, const Byte*& cursor) {
  enum TTag { kEnd, kKey, kValue };
  auto stop = [&](TInKey::TErrorState error, const Byte* at) {
    cursor = at;
    SetOpenNodes(error, at);
    return error;
  };
  m_path.assign(1, &top);
  top.m_endsWithTerminator = false;
  const Byte* p = cursor;
  for (;;) {
    TInKeyImp& node = *m_path.back();
    const Byte* token;
    TTag tag;
    bool terminator = !m_text;  // the end marker a root ends with in a finished file
    if (m_text) {
      p = Skip(p, true);
      if (!Holds(p, 1)) break;  // the data may end after any complete record
      token = p;
      const Byte* begin;
      size_t count;
      if (!ReadLine(p, false, begin, count)) return stop(TInKey::esTruncated, token);
      const unsigned u = count == 1 ? At(begin) : 0;
      if (count == 0 || u == static_cast<unsigned>(key_file::kTextEndTag)) {
        tag = kEnd;  // an empty token ends the key like "}"
        terminator = count == 0;
      }
      else if (u == static_cast<unsigned>(key_file::kTextKeyTag))
        tag = kKey;
      else if (u == static_cast<unsigned>(key_file::kTextValueTag))
        tag = kValue;
      else
        return stop(TInKey::esBadTag, token);
    } else {
      if (p >= m_end) break;
      token = p;
      const Byte b = *p++;
      if (b == key_file::kBinaryKeyTag) {
        tag = kKey;
      } else if (b == key_file::kBinaryValueTag) {
        tag = kValue;
      } else if (b != key_file::kBinaryEndTag) {
        return stop(TInKey::esBadTag, token);
      } else {
        tag = kEnd;
        if (c == 2) {  // the end of a key is a whole NUL character
          if (p >= m_end) return stop(TInKey::esTruncated, token);
          if (*p++ != 0) return stop(TInKey::esBadTag, token);
        }
      }
    }

    if (tag == kEnd) {
      node.m_error = TInKey::esOk;
      node.m_errorOffset = static_cast<size_t>(p - m_image);
      m_path.pop_back();
      if (m_path.empty()) {
        top.m_endsWithTerminator = terminator && p == m_end;
        cursor = p;
        return TInKey::esOk;
      }
      continue;
    }
    const TInKey::TErrorState error = tag == kKey ? ReadKey(node, p) : ReadValue(node, p);
    if (error) return stop(error, m_failAt);
  }
  // The end of the data after a complete record ends every open key.
  return stop(TInKey::esOk, p);
}

template <class Chars>
TInKey::TErrorState TInKeyReader::TBody<Chars>::ReadKey(TInKeyImp& node, const Byte*& p) {
  const Byte* nameAt = p;
  CVelStringT name;
  if (!ReadString(p, true, name)) return Fail(TInKey::esTruncated, Item(nameAt));
  const Byte* dimAt = p;
  uint32_t dim;
  if (const TRead r = ReadU32(p, dim))
    return Fail(r == kShort ? TInKey::esTruncated : TInKey::esBadTag, Item(dimAt));
  if (dim == 0 || dim > key_file::kMaxKeyDim) return Fail(TInKey::esBadDimension, Item(dimAt));
  if (name.IsEmpty()) return Fail(TInKey::esBadTag, Item(nameAt));
  if (m_path.size() > static_cast<size_t>(key_file::kMaxKeyDepth))
    return Fail(TInKey::esTooDeep, Item(nameAt));

  TInKeyImp* child;
  if (TGenericRegistryKeyImp* existing = node.GetKey(name)) {
    // A repeated record reads into the key it names.
    child = dynamic_cast<TInKeyImp*>(existing);
    if (!child) return Fail(TInKey::esBadTag, Item(nameAt));
  } else {
    // The instances of a key must fit in 32 bits.
    if (!node.AcceptsChildDim(static_cast<int>(dim))) return Fail(TInKey::esBadDimension, Item(dimAt));
    child = node.CreateKey(name, static_cast<int>(dim), node.GetInstanceCount(), &node,
                           *node.m_owner, node.m_text, node.m_unicode);
    TSchemeInternals::AttachStore(*child, TSchemeInternals::Store(node));
    TSchemeInternals::SetTracked(*child, TSchemeInternals::IsTracked(node));
    if (!node.FileChild(child)) return Fail(TInKey::esBadTag, Item(nameAt));
  }
  child->m_text = node.m_text;
  child->m_unicode = node.m_unicode;
  child->m_error = TInKey::esOk;
  m_path.push_back(child);
  return TInKey::esOk;
}

template <class Chars>
TInKey::TErrorState TInKeyReader::TBody<Chars>::ReadValue(TInKeyImp& node, const Byte*& p) {
  const Byte* nameAt = p;
  CVelStringT name;
  if (!ReadString(p, true, name)) return Fail(TInKey::esTruncated, Item(nameAt));
  uint32_t field[3];  // dimension, type, element size
  const Byte* fieldAt[3];
  for (int i = 0; i < 3; ++i) {
    fieldAt[i] = p;
    if (const TRead r = ReadU32(p, field[i]))
      return Fail(r == kShort ? TInKey::esTruncated : TInKey::esBadTag, Item(fieldAt[i]));
  }
  const uint32_t dim = field[0];
  const size_t size = field[2];
  if (dim == 0 || dim > m_size) return Fail(TInKey::esBadDimension, Item(fieldAt[0]));
  if (size > m_size) return Fail(TInKey::esBadSize, Item(fieldAt[2]));
  if (name.IsEmpty()) return Fail(TInKey::esBadTag, Item(nameAt));
  const int instances = node.GetInstanceCount();
  // Every element takes at least one byte in every form.
  const uint64_t elements = static_cast<uint64_t>(instances > 0 ? instances : 0) * dim;
  if (elements > m_size) return Fail(TInKey::esBadDimension, Item(fieldAt[0]));
  const unsigned type = key_file::FileType(field[1]);

  if (!m_text) {
    if (size)
      return ReadBinaryFixed(node, name, type, size, static_cast<int>(dim), instances,
                             static_cast<size_t>(elements), p);
    return ReadBinaryVariable(node, name, type, static_cast<int>(dim), instances,
                              static_cast<size_t>(elements), p);
  }

  // Text: every element is a line of its own.
  if (elements * 2 * c > static_cast<uint64_t>(m_end - p))
    return Fail(TInKey::esTruncated, Item(p, false));
  TKeyValueArrayDescriptor* d;
  if (size) {
    // Storage that the file need not spell out (see kCopyBudgetBase).
    const uint64_t bytes = elements * size;
    if (bytes > m_budget) return Fail(TInKey::esBadSize, Item(fieldAt[2]));
    m_budget -= static_cast<size_t>(bytes);
    d = TConstSizeKeyValueArrayDescr::Create(&node, name, type, static_cast<int>(size),
                                             static_cast<int>(dim), instances);
  } else {
    d = TNullSizeKeyValueArrayDescr::Create(&node, name, type, static_cast<int>(dim), instances);
  }
  if (const TInKey::TErrorState error = File(node, d, Item(fieldAt[2]))) return error;
  return ReadTextElements(d, type, size, static_cast<int>(dim),
                          static_cast<size_t>(elements), p);
}

template <class Chars>
TInKey::TErrorState TInKeyReader::TBody<Chars>::File(TInKeyImp& node, TKeyValueArrayDescriptor* d,
                                                     const Byte* at) {
  if (d->IsValid() && node.FileValue(d)) return TInKey::esOk;
  TKeyValueArrayDescriptor::Destroy(d);
  return Fail(TInKey::esBadSize, at);  // no storage could be had for it
}

template <class Chars>
TInKey::TErrorState TInKeyReader::TBody<Chars>::ReadTextElements(
    TKeyValueArrayDescriptor* d, unsigned type, size_t size, int dim,
    size_t elements, const Byte*& p) {
  // Texts and elements of size 0 are written as empty lines when they are
  // empty, so there a bare line end is an element. Other elements are at
  // least one hex digit pair: blank lines before them are passed.
  const bool blankLines = type != zu_com::kTypeText && size != 0;
  for (size_t k = 0; k < elements; ++k) {
    const Byte* begin;
    size_t count;
    if (!ReadLine(p, blankLines, begin, count))
      return Fail(TInKey::esTruncated, Skip(p, blankLines));
    const Byte* data;
    if (type == zu_com::kTypeText) {
      m_wide.clear();
      Widen(begin, count, m_wide);
      if (size == 0) {
        m_wide.push_back(0);
        data = reinterpret_cast<const Byte*>(m_wide.data());
      } else {
        // A fixed-size text is cut or zero-filled to its size.
        m_bytes.assign(size, 0);
        const size_t n = m_wide.size() * 2 < size ? m_wide.size() * 2 : size;
        if (n) std::memcpy(m_bytes.data(), m_wide.data(), n);
        data = m_bytes.data();
      }
    } else if (size) {
      // Fewer digits than bytes: the rest is zero.
      m_bytes.resize(size);
      if (DecodeHex(begin, count, m_bytes.data(), size, nullptr) != kOk)
        return Fail(TInKey::esBadTag, begin);
      data = m_bytes.data();
    } else {
      // A variable-size element in hex; a string list gets the terminators
      // it may lack, so that it ends inside the buffer.
      const size_t most = (count + 1) / 2;
      m_bytes.assign(most + 5, 0);
      size_t used = 0;
      if (DecodeHex(begin, count, m_bytes.data(), most, &used) != kOk)
        return Fail(TInKey::esBadTag, begin);
      data = type == zu_com::kTypeStringList ? m_bytes.data() : kNoBytes;
    }
    d->SetValue(static_cast<int>(k % dim), static_cast<int>(k / dim), data);
  }
  return TInKey::esOk;
}

template <class Chars>
TInKey::TErrorState TInKeyReader::TBody<Chars>::ReadBinaryFixed(
    TInKeyImp& node, const CVelStringT& name, unsigned type, size_t size, int dim, int instances,
    size_t elements, const Byte*& p) {
  const uint64_t bytes = static_cast<uint64_t>(elements) * size;
  if (bytes > static_cast<uint64_t>(m_end - p)) return Fail(TInKey::esTruncated, p);
  if (c == 2 || type != zu_com::kTypeText) {
    // In place: the bytes stay in the image.
    TKeyValueArrayDescriptor* d = TConstSizeInFileKeyValueArrayDescr::Create(
        &node, name, type, static_cast<int>(size), dim, instances, p);
    if (const TInKey::TErrorState error = File(node, d, p)) return error;
    p += bytes;
    return TInKey::esOk;
  }
  // A fixed-size text of an ANSI file: its characters up to the first NUL
  // within the size, converted, cut or zero-filled to the size.
  TKeyValueArrayDescriptor* d = TConstSizeKeyValueArrayDescr::Create(
      &node, name, type, static_cast<int>(size), dim, instances);
  if (const TInKey::TErrorState error = File(node, d, p)) return error;
  for (size_t k = 0; k < elements; ++k, p += size) {
    const Byte* nul = static_cast<const Byte*>(std::memchr(p, 0, size));
    m_wide.clear();
    Widen(p, nul ? static_cast<size_t>(nul - p) : size, m_wide);
    m_bytes.assign(size, 0);
    const size_t n = m_wide.size() * 2 < size ? m_wide.size() * 2 : size;
    if (n) std::memcpy(m_bytes.data(), m_wide.data(), n);
    d->SetValue(static_cast<int>(k % dim), static_cast<int>(k / dim), m_bytes.data());
  }
  return TInKey::esOk;
}

template <class Chars>
TInKey::TErrorState TInKeyReader::TBody<Chars>::ReadBinaryVariable(
    TInKeyImp& node, const CVelStringT& name, unsigned type, int dim, int instances,
    size_t elements, const Byte*& p) {
  // Every element ends with at least one NUL character.
  if (static_cast<uint64_t>(elements) * c > static_cast<uint64_t>(m_end - p))
    return Fail(TInKey::esTruncated, p);
  const bool list = type == zu_com::kTypeStringList;

  if (c == 2) {
    // In place: each element points at its text in the image. The value is
    // filed only when every element was found whole inside the image.
    TNotConstSizeInFileKeyValueArrayDescr* d =
        TNotConstSizeInFileKeyValueArrayDescr::Create(&node, name, type, 0, dim, instances);
    for (size_t k = 0; k < elements; ++k) {
      const Byte* start = p;
      for (;;) {  // one string, or a list's strings up to an empty one
        const Byte* nul = Chars::Find(p, m_end, 0);
        if (!nul) {
          TKeyValueArrayDescriptor::Destroy(d);
          return Fail(TInKey::esTruncated, start);
        }
        const bool empty = nul == p;
        p = nul + c;
        if (!list || empty) break;
      }
      d->SetElement(static_cast<long long>(k), start);
    }
    return File(node, d, p);
  }

  TKeyValueArrayDescriptor* d =
      TNullSizeKeyValueArrayDescr::Create(&node, name, type, dim, instances);
  if (const TInKey::TErrorState error = File(node, d, p)) return error;
  for (size_t k = 0; k < elements; ++k) {
    const Byte* start = p;
    m_wide.clear();
    for (;;) {
      const Byte* nul = Chars::Find(p, m_end, 0);
      if (!nul) return Fail(TInKey::esTruncated, start);
      const bool empty = nul == p;
      if (type == zu_com::kTypeText || (list && !empty)) {
        Widen(p, static_cast<size_t>(nul - p), m_wide);
        m_wide.push_back(0);
      }
      p = nul + c;
      if (!list || empty) break;
    }
    if (list) m_wide.push_back(0);  // the empty string that ends the list
    const Byte* data = type == zu_com::kTypeText || list
                           ? reinterpret_cast<const Byte*>(m_wide.data())
                           : kNoBytes;
    d->SetValue(static_cast<int>(k % dim), static_cast<int>(k / dim), data);
  }
  return TInKey::esOk;
}

// ---- dispatch -----------------------------------------------------------------

TInKey::TErrorState TInKeyReader::ReadHeader(const unsigned char* image, size_t size,
                                             TStringLookup* strings, THeader& header,
                                             const unsigned char*& cursor) {
  header.unicode = size >= 3 && image[0] == key_file::kByteOrderMark[0] &&
                   image[1] == key_file::kByteOrderMark[1];
  cursor = image;
  if (header.unicode) {
    cursor += 2;
    TBody<TUtf16Chars> reader(image, size, strings, false);
    return reader.Header(header, cursor);
  }
  TBody<TAnsiChars> reader(image, size, strings, false);
  return reader.Header(header, cursor);
}

TInKey::TErrorState TInKeyReader::ReadBody(TInKeyImp& node, const unsigned char*& cursor,
                                           const unsigned char* image, size_t size) {
  TStringLookup* strings = node.m_owner ? node.m_owner->GetStringTable() : nullptr;
  if (node.m_unicode) {
    TBody<TUtf16Chars> reader(image, size, strings, node.m_text);
    return reader.Body(node, cursor);
  }
  TBody<TAnsiChars> reader(image, size, strings, node.m_text);
  return reader.Body(node, cursor);
}
