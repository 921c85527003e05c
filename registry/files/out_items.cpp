// registry/files/out_items.cpp
//
// TOutItems: the items of a key file in its syntax and encoding. Items are
// encoded straight into the stage with a few stores each; a full stage goes
// to the stream in one write (the buffered stream passes a block of its size
// or more through to the file), or, for memory output, the stage is the
// block's free tail and a full one only grows the block.

#include "registry/files/detail/out_items.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "registry/files/detail/out_buffer.h"
#include "registry/files/key_file_format.h"
#include "registry/foundation/detail/utf16_units.h"
#include "rovodaro/code_page.h"
#include "rovodaro/streams.h"

namespace rarazurorov_detail {

namespace {

typedef unsigned char Byte;

inline unsigned UnitAt(const Byte* p) { return LoadUnit(p); }

// Bytes of a string list (type 6): texts up to an empty one, that one
// included.
size_t ListBytes(const Byte* p) {
  size_t bytes = 0;
  TextListBytes(p, kUnbounded, &bytes);
  return bytes;
}

const Byte kEmptyList[2] = {0, 0};
const Byte kZeros[256] = {};

// Two lower-case hex digits for every byte value.
struct THexPairs {
  char digits[256][2];
  constexpr THexPairs() : digits() {
    for (int i = 0; i < 256; ++i) {
      digits[i][0] = key_file::kHexDigits[i >> 4];
      digits[i][1] = key_file::kHexDigits[i & 0xF];
    }
  }
};
constexpr THexPairs kHexPairs{};

const char kReasonMended[] = "a name or text that text syntax cannot hold was mended";
const char kReasonCodePage[] = "characters the ANSI code page lacks became '?'";
const char kReasonFixedTail[] = "a fixed-size text had bytes after its end";
const char kReasonFixedCut[] = "a fixed-size text was longer than its size in the ANSI code page";
const char kReasonMissing[] = "a fixed-size element the node did not give was written as zeros";

}  // namespace

TOutItems::TOutItems(bool text, bool unicode, long& error)
    : m_text(text),
      m_unicode(unicode),
      m_c(unicode ? 2 : 1),
      m_error(error),
      m_asciiKept(!unicode && vel_text::IsAsciiTransparent(vel_text::cpAnsi)),
      m_stage(m_own),
      m_capacity(kStage) {
  if (!text) return;
  // The snippets in the file's encoding: ASCII characters, line ends.
  auto encode = [&](std::initializer_list<const char*> lines) {
    std::string out;
    for (const char* line : lines) {
      for (const char* p = line; *p; ++p) {
        out += *p;
        if (unicode) out += '\0';
      }
      out += unicode ? std::string("\r\0\n\0", 4) : std::string("\r\n");
    }
    return out;
  };
  const char keyTag[2] = {key_file::kTextKeyTag, 0};
  const char valueTag[2] = {key_file::kTextValueTag, 0};
  const char endTag[2] = {key_file::kTextEndTag, 0};
  m_snippets[kKeyHead] = encode({key_file::kCommentStartOfKey, keyTag, key_file::kCommentKeyName});
  m_snippets[kKeyDim] = encode({key_file::kCommentKeyDim});
  m_snippets[kKeyEnd] = encode({endTag});
  m_snippets[kValueHead] =
      encode({key_file::kCommentStartOfValue, valueTag, key_file::kCommentValueName});
  m_snippets[kValueDim] = encode({key_file::kCommentValueDim});
  m_snippets[kValueType] = encode({key_file::kCommentValueType});
  m_snippets[kValueSize] = encode({key_file::kCommentValueSize});
  m_snippets[kValueData] = encode({key_file::kCommentValues});
}

void TOutItems::ToMemory(TGenRegOutBuffer& buffer) {
  m_memory = &buffer;
  Byte* tail = buffer.Reserve(kStage);
  if (!tail) {
    Fail(-ENOMEM);
    return;
  }
  m_stage = tail;
  m_capacity = buffer.Free();
}

void TOutItems::Fail(long error) {
  if (m_error >= 0) m_error = error;
  m_stopped = true;
  if (m_memory) {
    // The block keeps what it holds; whatever follows is dropped.
    m_memory = nullptr;
    m_stage = m_own;
    m_capacity = kStage;
    m_used = 0;
  }
}

void TOutItems::ChargeFixed(unsigned long long elements, unsigned long long size) {
  if (size > m_largest) m_largest = size;
  if (size && elements > ULLONG_MAX / size) {
    m_charge = ULLONG_MAX;
    return;
  }
  const unsigned long long bytes = elements * size;
  m_charge = bytes > ULLONG_MAX - m_charge ? ULLONG_MAX : m_charge + bytes;
}

bool TOutItems::Drain() {
  if (m_used && !m_stopped) {
    if (m_stream) {
      const base::PlatformFileError result =
          m_stream->Write(m_stage, static_cast<unsigned>(m_used), false);
      if (result < 0) Fail(result);
    } else if (m_memory) {
      m_memory->Commit(m_used);
      m_stage += m_used;
      m_capacity -= m_used;
    }
  }
  m_flushed += m_used;
  m_used = 0;
  return Ok();
}

void TOutItems::Grow(size_t n) {
  Drain();
  if (!m_memory || m_stopped) return;
  const size_t want = n > kStage ? n : kStage;
  Byte* tail = m_memory->Reserve(want);
  if (!tail) {
    Fail(-ENOMEM);
    return;
  }
  m_stage = tail;
  m_capacity = m_memory->Free();
}

void TOutItems::RawLarge(const Byte* p, size_t n) {
  if (m_memory) {
    Grow(n);  // the block grows to take it whole
  } else if (m_stream && n >= kStage) {
    // Large blocks (values read in place) go to the stream as they are.
    if (!Drain()) return;
    while (n) {
      const size_t part = n < (size_t(1) << 30) ? n : (size_t(1) << 30);
      const base::PlatformFileError result =
          m_stream->Write(p, static_cast<unsigned>(part), false);
      if (result < 0) {
        Fail(result);
        return;
      }
      m_flushed += part;
      p += part;
      n -= part;
    }
    return;
  }
  while (n) {
    if (m_used == m_capacity) Grow(1);
    const size_t room = m_capacity - m_used;
    const size_t part = n < room ? n : room;
    std::memcpy(m_stage + m_used, p, part);
    m_used += part;
    p += part;
    n -= part;
  }
}

void TOutItems::Ascii(const char* s, size_t n) {
  while (n) {
    const size_t part = n < kChunk ? n : kChunk;
    Byte* out = Room(part * m_c);
    if (m_unicode) {
      for (size_t i = 0; i < part; ++i) {
        out[2 * i] = static_cast<Byte>(s[i]);
        out[2 * i + 1] = 0;
      }
    } else {
      std::memcpy(out, s, part);
    }
    m_used += part * m_c;
    s += part;
    n -= part;
  }
}

void TOutItems::Hex(const Byte* p, size_t n) {
  while (n) {
    const size_t part = n < kChunk ? n : kChunk;
    Byte* out = Room(part * 2 * m_c);
    if (m_unicode) {
      for (size_t i = 0; i < part; ++i) {
        const char* d = kHexPairs.digits[p[i]];
        out[4 * i] = static_cast<Byte>(d[0]), out[4 * i + 1] = 0;
        out[4 * i + 2] = static_cast<Byte>(d[1]), out[4 * i + 3] = 0;
      }
    } else {
      for (size_t i = 0; i < part; ++i) std::memcpy(out + 2 * i, kHexPairs.digits[p[i]], 2);
    }
    m_used += part * 2 * m_c;
    p += part;
    n -= part;
  }
}

void TOutItems::PutU32Text(uint32_t value, Byte* out) const {
  // The little-endian bytes, high nibble first within each byte.
  for (size_t i = 0; i < key_file::kU32Bytes; ++i) {
    const char* d = kHexPairs.digits[(value >> (8 * i)) & 0xFF];
    if (m_unicode) {
      out[4 * i] = static_cast<Byte>(d[0]), out[4 * i + 1] = 0;
      out[4 * i + 2] = static_cast<Byte>(d[1]), out[4 * i + 3] = 0;
    } else {
      out[2 * i] = static_cast<Byte>(d[0]), out[2 * i + 1] = static_cast<Byte>(d[1]);
    }
  }
  out += key_file::kU32TextDigits * m_c;
  out[0] = '\r';
  out[m_c] = '\n';
  if (m_unicode) out[1] = out[3] = 0;
}

void TOutItems::U32(uint32_t value) {
  if (m_text) {
    const size_t n = key_file::kU32TextChars * m_c;
    PutU32Text(value, Room(n));
    m_used += n;
  } else {
    key_file::PutU32(value, Room(key_file::kU32Bytes));
    m_used += key_file::kU32Bytes;
  }
}

void TOutItems::ValueFields(uint32_t dim, uint32_t type, uint32_t size) {
  if (!m_text) {
    Byte* out = Room(3 * key_file::kU32Bytes);
    key_file::PutU32(dim, out);
    key_file::PutU32(type, out + 4);
    key_file::PutU32(size, out + 8);
    m_used += 3 * key_file::kU32Bytes;
    return;
  }
  // One reservation for the three fields and their comments.
  const std::string* comments[4] = {&m_snippets[kValueDim], &m_snippets[kValueType],
                                    &m_snippets[kValueSize], &m_snippets[kValueData]};
  const uint32_t fields[3] = {dim, type, size};
  const size_t field = key_file::kU32TextChars * m_c;
  size_t n = 3 * field;
  for (const std::string* c : comments) n += c->size();
  Byte* out = Room(n);
  for (int i = 0; i < 4; ++i) {
    std::memcpy(out, comments[i]->data(), comments[i]->size());
    out += comments[i]->size();
    if (i == 3) break;
    PutU32Text(fields[i], out);
    out += field;
  }
  m_used += n;
}

void TOutItems::Narrow(const Byte* units, size_t count) {
  if (m_asciiKept) {
    bool ascii = true;
    for (size_t i = 0; i < count && ascii; ++i) ascii = units[2 * i + 1] == 0 && units[2 * i] < 0x80;
    if (ascii) {
      while (count) {
        const size_t part = count < kChunk ? count : kChunk;
        Byte* out = Room(part);
        for (size_t i = 0; i < part; ++i) out[i] = units[2 * i];
        m_used += part;
        units += 2 * part;
        count -= part;
      }
      return;
    }
  }
  Convert(units, count);
  Raw(reinterpret_cast<const Byte*>(m_narrow.data()), m_narrow.size());
}

const std::string& TOutItems::Convert(const Byte* units, size_t count) {
  // The conversion takes aligned units; what the code page lacks becomes
  // '?' (code_page.h).
  m_wide.resize(count);
  if (count) std::memcpy(&m_wide[0], units, 2 * count);
  m_narrow.clear();
  bool lossy = false;
  vel_text::Utf16ToMultiByte(vel_text::cpAnsi, m_wide.data(), count, m_narrow, &lossy);
  if (lossy) Inexact(kReasonCodePage);
  return m_narrow;
}

void TOutItems::Characters(const Byte* units, size_t count) {
  if (m_unicode)
    Raw(units, 2 * count);
  else
    Narrow(units, count);
}

void TOutItems::Fit(const Byte*& units, size_t& count, std::u16string& scratch) {
  if (!m_text || count == 0) return;
  auto leadsBadly = [&](size_t i) {
    const unsigned u = UnitAt(units + 2 * i);
    if (u == key_file::kSpace) return true;
    if (u != key_file::kSlash || i + 1 >= count) return false;
    const unsigned v = UnitAt(units + 2 * i + 2);
    return v == key_file::kSlash || v == key_file::kStar;
  };
  bool mend = leadsBadly(0);
  for (size_t i = 0; i + 1 < count && !mend; ++i)
    mend = UnitAt(units + 2 * i) == key_file::kCr && UnitAt(units + 2 * i + 2) == key_file::kLf;
  if (!mend) return;
  Inexact(kReasonMended);
  size_t i = 0;
  while (i < count && leadsBadly(i)) ++i;
  scratch.clear();
  for (; i < count; ++i) {
    const char16_t u = static_cast<char16_t>(UnitAt(units + 2 * i));
    if (u == key_file::kLf)
      while (!scratch.empty() && scratch.back() == key_file::kCr) scratch.pop_back();
    scratch.push_back(u);
  }
  units = reinterpret_cast<const Byte*>(scratch.data());
  count = scratch.size();
}

void TOutItems::String(const Byte* units, size_t count) {
  Characters(units, count);
  EmptyString();  // the terminator: a line end or a NUL
}

void TOutItems::Bytes(const Byte* p, size_t n) {
  if (m_text) {
    Hex(p, n);
    LineEnd();
  } else {
    Raw(p, n);
  }
}

void TOutItems::ZeroBytes(size_t n) {
  while (n) {
    const size_t part = n < sizeof kZeros ? n : sizeof kZeros;
    std::memcpy(Room(part), kZeros, part);
    m_used += part;
    n -= part;
  }
}

void TOutItems::FixedBytes(const Byte* p, size_t n) {
  if (p) {
    Bytes(p, n);
    return;
  }
  Inexact(kReasonMissing);
  if (!m_text) {
    ZeroBytes(n);
    return;
  }
  while (n) {
    const size_t part = n < sizeof kZeros ? n : sizeof kZeros;
    Hex(kZeros, part);
    n -= part;
  }
  LineEnd();
}

void TOutItems::FixedText(const Byte* p, size_t size) {
  if (!p) {
    Inexact(kReasonMissing);
    if (m_text)
      EmptyString();
    else
      ZeroBytes(size);
    return;
  }
  if (!m_text && m_unicode) {
    Raw(p, size);  // exactly the bytes, as other fixed-size values
    return;
  }
  // The other forms keep the characters before the first 0 unit; the
  // reader fills the rest of the size with zeros.
  size_t count = UnitsBeforeNul(p, size / 2);
  for (size_t i = 2 * count; i < size; ++i) {
    if (p[i]) {
      Inexact(kReasonFixedTail);
      break;
    }
  }
  if (m_text) {
    const Byte* units = p;
    Fit(units, count, m_fitted);
    String(units, count);
    return;
  }
  // ANSI binary: the converted characters, cut or padded with NULs to the
  // size, so that the element takes exactly `size` bytes as the reader
  // expects.
  const std::string& narrow = Convert(p, count);
  size_t n = narrow.size();
  if (n > size) {
    Inexact(kReasonFixedCut);
    n = size;
  }
  Raw(reinterpret_cast<const Byte*>(narrow.data()), n);
  ZeroBytes(size - n);
}

void TOutItems::Text(const Byte* p) {
  if (!p) {
    EmptyString();
    return;
  }
  size_t count = UnitsBeforeNul(p);
  Fit(p, count, m_fitted);
  String(p, count);
}

void TOutItems::StringList(const Byte* p) {
  if (!p) p = kEmptyList;
  if (m_text) {
    Bytes(p, ListBytes(p));
    return;
  }
  if (m_unicode) {
    Raw(p, ListBytes(p));
    return;
  }
  // ANSI: every text converted with its NUL, then the empty one.
  for (;;) {
    const size_t n = UnitsBeforeNul(p);
    if (n) Narrow(p, n);
    Char(0);
    if (n == 0) break;
    p += 2 * (n + 1);
  }
}

void TOutItems::Padding(unsigned long long bytes) {
  unsigned long long chars = (bytes + m_c - 1) / m_c;
  if (chars < 4) chars = 4;  // "//" and a line end
  static const char kText[] = "//Padding: the file is kept as large as its values need";
  static const char kSpaces[] = "                                                                ";
  unsigned long long fill = chars - 2;  // all but the line end
  const size_t head = fill >= sizeof kText - 1 ? sizeof kText - 1 : 2;
  Ascii(kText, head);
  fill -= head;
  while (fill) {
    const size_t part = fill < sizeof kSpaces - 1 ? static_cast<size_t>(fill) : sizeof kSpaces - 1;
    Ascii(kSpaces, part);
    fill -= part;
  }
  LineEnd();
}

}  // namespace rarazurorov_detail
