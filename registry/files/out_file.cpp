// registry/files/out_file.cpp
//
//   TItemWriter         the items of a key file in its syntax and encoding:
//                       characters, line ends, u32 fields, strings, hex,
//                       element bytes, encoded into a stage that goes to
//                       the buffered stream block by block
//   TWriteValueFunctor  the elements of one value in one key instance
//   TGenRegOutFile      the header, appending, the walk over keys, values
//                       and instances, closing
//
// Texts handed to the writer may lie inside a file image at any alignment
// (values read in place from binary UTF-16 files), so UTF-16 units are read
// from memory byte by byte, never through a char16_t pointer.

#include "registry/files/out_file.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "registry/core/registry_iterators.h"
#include "registry/files/key_file_format.h"
#include "registry/foundation/bin_value.h"
#include "rovodaro/code_page.h"

namespace {

typedef unsigned char Byte;

constexpr int kStreamBuffer = 512;  // the buffered stream's buffer

inline unsigned UnitAt(const Byte* p) { return static_cast<unsigned>(p[0] | (p[1] << 8)); }

// Units before the first 0 unit, at most `limit`.
size_t UnitsBeforeNul(const Byte* p, size_t limit) {
  size_t n = 0;
  while (n < limit && UnitAt(p + 2 * n) != 0) ++n;
  return n;
}

// Bytes of a string list (type 6): NUL-terminated strings up to an empty
// one, that one included.
size_t ListBytes(const Byte* p) {
  const Byte* q = p;
  for (;;) {
    const size_t n = UnitsBeforeNul(q, SIZE_MAX);
    q += 2 * (n + 1);
    if (n == 0) return static_cast<size_t>(q - p);
  }
}

// The empty string list: one 0 unit.
const Byte kEmptyList[2] = {0, 0};

}  // namespace

// ---- items ------------------------------------------------------------------

// Items are encoded straight into a stage; a full stage goes to the buffered
// stream in one write (which passes a block of its size or more through to
// the file), so that the cost per item is a few stores, not a call, and the
// file sees few large writes instead of one per 512 bytes.
class TGenRegOutFile::TItemWriter {
 public:
  TItemWriter(TAbstractStream& stream, bool text, bool unicode, long& error)
      : m_stream(stream),
        m_text(text),
        m_unicode(unicode),
        m_c(unicode ? 2 : 1),
        m_error(error),
        m_asciiKept(!unicode && vel_text::IsAsciiTransparent(vel_text::cpAnsi)),
        m_used(0) {}

  bool Ok() const { return m_error >= 0; }
  long Error() const { return m_error; }

  // Raw characters of the header (no line end).
  void Char(unsigned ch) {
    Byte* out = Room(2);
    out[0] = static_cast<Byte>(ch);
    if (m_unicode) out[1] = static_cast<Byte>(ch >> 8);
    m_used += m_c;
  }
  void Raw(const Byte* p, size_t n);
  void LineEnd() {
    Byte* out = Room(4);
    if (m_unicode) {
      out[0] = key_file::kCr, out[1] = 0, out[2] = key_file::kLf, out[3] = 0;
    } else {
      out[0] = key_file::kCr, out[1] = key_file::kLf;
    }
    m_used += 2 * m_c;
  }

  // Items. Each returns whether every write so far succeeded.
  bool Comment(const char* line) {
    if (m_text) {
      Ascii(line, std::strlen(line));
      LineEnd();
    }
    return Ok();
  }
  bool Tag(char textTag, Byte binaryTag) {
    if (m_text) {
      Char(static_cast<unsigned char>(textTag));
      LineEnd();
    } else {
      *Room(1) = binaryTag;
      ++m_used;
    }
    return Ok();
  }
  bool EndOfKey() {
    if (m_text) Char(static_cast<unsigned char>(key_file::kTextEndTag));
    return EmptyString();
  }
  // The empty string item: text, a line end; binary, one NUL character.
  // It is also the final terminator.
  bool EmptyString() {
    if (m_text)
      LineEnd();
    else
      Char(0);
    return Ok();
  }
  bool U32(uint32_t value);
  // A string item from `count` UTF-16 units (any alignment).
  bool Text(const Byte* units, size_t count);
  bool Name(const CVelStringT& name) {
    return Text(reinterpret_cast<const Byte*>(name.c_str()), static_cast<size_t>(name.GetLength()));
  }
  // Element bytes: text, hex digits and a line end; binary, the bytes.
  bool Bytes(const Byte* p, size_t n);
  // n zero bytes: a missing fixed-size element (text: as hex digits; an
  // empty line there would not be read as an element), or padding.
  bool Zeros(size_t n);
  // A fixed-size text (null: missing, written as an empty text).
  bool FixedText(const Byte* p, size_t size);
  // A string list (null: missing, written as the empty list).
  bool StringList(const Byte* p);

  // Hands the staged bytes to the stream; false once a write failed.
  bool Drain();
  // After a failure nothing more is written, except what Close forces.
  void Resume() { m_stopped = false; }

 private:
  static constexpr size_t kStage = 32 * 1024;
  static constexpr size_t kChunk = 256;  // characters encoded per Room

  // Room for n more bytes (n <= kStage) at the end of the stage.
  Byte* Room(size_t n) {
    if (kStage - m_used < n) Drain();
    return m_stage + m_used;
  }
  // ASCII characters in the file's encoding.
  void Ascii(const char* s, size_t n);
  void Hex(const Byte* p, size_t n);
  // `count` units in the ANSI code page, into m_narrow.
  const std::string& Narrow(const Byte* units, size_t count);

  TAbstractStream& m_stream;
  bool m_text;
  bool m_unicode;
  size_t m_c;           // bytes per character
  long& m_error;        // the writer's error word: the first failure
  bool m_asciiKept;     // the ANSI code page keeps ASCII as it is
  bool m_stopped = false;
  size_t m_used;
  std::string m_narrow;
  std::u16string m_wide;
  Byte m_stage[kStage];
};

bool TGenRegOutFile::TItemWriter::Drain() {
  if (m_used && !m_stopped) {
    const base::PlatformFileError result =
        m_stream.Write(m_stage, static_cast<unsigned>(m_used), false);
    if (result < 0) {
      if (m_error >= 0) m_error = result;
      m_stopped = true;
    }
  }
  m_used = 0;
  return Ok() && !m_stopped;
}

void TGenRegOutFile::TItemWriter::Raw(const Byte* p, size_t n) {
  while (n) {
    if (m_used == kStage) Drain();
    const size_t room = kStage - m_used;
    const size_t part = n < room ? n : room;
    std::memcpy(m_stage + m_used, p, part);
    m_used += part;
    p += part;
    n -= part;
  }
}

void TGenRegOutFile::TItemWriter::Ascii(const char* s, size_t n) {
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

void TGenRegOutFile::TItemWriter::Hex(const Byte* p, size_t n) {
  while (n) {
    const size_t part = n < kChunk ? n : kChunk;
    Byte* out = Room(part * 2 * m_c);
    for (size_t i = 0; i < part; ++i) {
      const Byte high = static_cast<Byte>(key_file::kHexDigits[p[i] >> 4]);
      const Byte low = static_cast<Byte>(key_file::kHexDigits[p[i] & 0xF]);
      if (m_unicode) {
        out[4 * i] = high, out[4 * i + 1] = 0, out[4 * i + 2] = low, out[4 * i + 3] = 0;
      } else {
        out[2 * i] = high, out[2 * i + 1] = low;
      }
    }
    m_used += part * 2 * m_c;
    p += part;
    n -= part;
  }
}

bool TGenRegOutFile::TItemWriter::U32(uint32_t value) {
  if (m_text) {
    char digits[key_file::kU32TextDigits];
    key_file::PutU32Digits(value, digits);
    Ascii(digits, sizeof digits);
    LineEnd();
  } else {
    key_file::PutU32(value, Room(key_file::kU32Bytes));
    m_used += key_file::kU32Bytes;
  }
  return Ok();
}

const std::string& TGenRegOutFile::TItemWriter::Narrow(const Byte* units, size_t count) {
  m_narrow.clear();
  if (m_asciiKept) {
    bool ascii = true;
    for (size_t i = 0; i < count && ascii; ++i) ascii = units[2 * i + 1] == 0 && units[2 * i] < 0x80;
    if (ascii) {
      m_narrow.resize(count);
      for (size_t i = 0; i < count; ++i) m_narrow[i] = static_cast<char>(units[2 * i]);
      return m_narrow;
    }
  }
  // The conversion takes aligned units; what the code page lacks becomes
  // '?' (code_page.h).
  m_wide.resize(count);
  if (count) std::memcpy(&m_wide[0], units, 2 * count);
  vel_text::Utf16ToMultiByte(vel_text::cpAnsi, m_wide.data(), count, m_narrow);
  return m_narrow;
}

bool TGenRegOutFile::TItemWriter::Text(const Byte* units, size_t count) {
  if (m_unicode) {
    Raw(units, 2 * count);
  } else {
    const std::string& narrow = Narrow(units, count);
    Raw(reinterpret_cast<const Byte*>(narrow.data()), narrow.size());
  }
  return EmptyString();  // the terminator: a line end or a NUL
}

bool TGenRegOutFile::TItemWriter::Bytes(const Byte* p, size_t n) {
  if (m_text) {
    Hex(p, n);
    LineEnd();
  } else {
    Raw(p, n);
  }
  return Ok();
}

bool TGenRegOutFile::TItemWriter::Zeros(size_t n) {
  static const Byte kZeros[kChunk] = {};
  while (n) {
    const size_t part = n < kChunk ? n : kChunk;
    if (m_text) {
      Hex(kZeros, part);
    } else {
      std::memcpy(Room(part), kZeros, part);
      m_used += part;
    }
    n -= part;
  }
  if (m_text) LineEnd();
  return Ok();
}

bool TGenRegOutFile::TItemWriter::FixedText(const Byte* p, size_t size) {
  if (!p) return m_text ? Text(nullptr, 0) : Zeros(size);  // missing: an empty text
  const size_t count = UnitsBeforeNul(p, size / 2);
  if (m_text) return Text(p, count);
  if (m_unicode) return Bytes(p, size);  // exactly the bytes, as other fixed-size values
  // ANSI: the converted characters, cut or padded with NULs to the size, so
  // that the element takes exactly `size` bytes as the reader expects.
  const std::string& narrow = Narrow(p, count);
  const size_t n = narrow.size() < size ? narrow.size() : size;
  Raw(reinterpret_cast<const Byte*>(narrow.data()), n);
  return Zeros(size - n);
}

bool TGenRegOutFile::TItemWriter::StringList(const Byte* p) {
  if (!p) p = kEmptyList;
  if (m_text) return Bytes(p, ListBytes(p));
  if (m_unicode) {
    Raw(p, ListBytes(p));
    return Ok();
  }
  // ANSI: every string converted with its NUL, then the empty one.
  for (;;) {
    const size_t n = UnitsBeforeNul(p, SIZE_MAX);
    if (n) {
      const std::string& narrow = Narrow(p, n);
      Raw(reinterpret_cast<const Byte*>(narrow.data()), narrow.size());
    }
    Char(0);
    if (n == 0) break;
    p += 2 * (n + 1);
  }
  return Ok();
}

// ---- elements ---------------------------------------------------------------

class TGenRegOutFile::TWriteValueFunctor : public zu_std::functor<const TGenericRegistryKey&> {
 public:
  // The syntax and encoding are the item writer's.
  TWriteValueFunctor(u64 handle, TItemWriter& items, int dim, unsigned type, int size)
      : m_handle(handle),
        m_items(items),
        m_result(0),
        m_dim(dim),
        m_type(type),
        m_size(size) {}

  // Every element of the value in the key's instance; 0, or the error of
  // the first failed write.
  long operator()(const TGenericRegistryKey& key) override {
    TGenericRegistryKeyImp* node = key.GetRegistry();
    const int instance = key.GetTotalIndex();
    for (int e = 0; e < m_dim; ++e) {
      if (!WriteElement(node->GetValue(m_handle, e, instance))) {
        m_result = m_items.Error() < 0 ? m_items.Error() : -EIO;
        return m_result;
      }
    }
    return m_result = 0;
  }
  ~TWriteValueFunctor() override {}

 private:
  bool WriteElement(const Byte* p) {
    const size_t size = static_cast<size_t>(m_size);
    if (m_size > 0) {
      if (m_type == zu_com::kTypeText) return m_items.FixedText(p, size);
      return p ? m_items.Bytes(p, size) : m_items.Zeros(size);
    }
    if (m_type == zu_com::kTypeText)
      return p ? m_items.Text(p, UnitsBeforeNul(p, SIZE_MAX)) : m_items.Text(nullptr, 0);
    if (m_type == zu_com::kTypeStringList) return m_items.StringList(p);
    // A variable-size element of another type has no bytes; its place is
    // kept by an empty item (binary: one NUL, as the reader expects).
    return m_items.EmptyString();
  }

  u64 m_handle;
  TItemWriter& m_items;  // the stream, in the file's syntax and encoding
  long m_result;
  int m_dim;
  unsigned m_type;
  int m_size;
};

// ---- the writer ---------------------------------------------------------------

struct TGenRegOutFile::WalkState {
  explicit WalkState(const TGenericRegistryKey& key) : start(key) {}
  std::vector<std::pair<TGenericRegistryKeyPtr, int>> stack;  // keys entered below the start
  TGenericRegistryKey start;
};

TGenRegOutFile::TGenRegOutFile(void* handle, const CVelStringT& comment, bool text, bool append,
                               unsigned long version)
    : m_text(text), m_version(version) {
  std::unique_ptr<TFileStream> file(new TFileStream(static_cast<HANDLE>(handle)));
  m_stream = new TBufferedStream(*file, true, kStreamBuffer);
  m_file = file.release();
  m_items = new TItemWriter(*m_stream, m_text, IsUnicode(), m_error);
  Init(comment, append);
}

TGenRegOutFile::TGenRegOutFile(const char16_t* path, const char16_t* comment, bool text,
                               bool append, unsigned long version)
    : m_text(text), m_version(version) {
  std::unique_ptr<TFileStream> file(new TFileStream(path, TFileStream::kCreateForWriting));
  if (!file->IsOpen()) SetError(file->GetOpenError() < 0 ? file->GetOpenError() : -EBADF);
  m_stream = new TBufferedStream(*file, true, kStreamBuffer);
  m_file = file.release();
  m_items = new TItemWriter(*m_stream, m_text, IsUnicode(), m_error);
  Init(CVelStringT(comment), append);
}

TGenRegOutFile::~TGenRegOutFile() {
  if (!m_closed) Close(false);
  delete m_items;
  delete m_stream;  // and the file stream it owns
}

void TGenRegOutFile::SetError(long error) {
  if (m_error >= 0 && error < 0) m_error = error;
}

void TGenRegOutFile::Init(const CVelStringT& comment, bool append) {
  if (m_error < 0) return;
  const bool unicode = IsUnicode();
  TItemWriter& items = *m_items;
  if (!append) {
    if (unicode) items.Raw(key_file::kByteOrderMark, sizeof key_file::kByteOrderMark);
    items.Char(static_cast<unsigned char>(key_file::kSignature));
    for (char m : key_file::kMagic) items.Char(static_cast<unsigned char>(m));
    // Nothing between the fields: in text files the version follows the
    // syntax character on the first line.
    items.Char(static_cast<unsigned char>(m_text ? key_file::kTextSyntax : key_file::kBinarySyntax));
    items.U32(static_cast<uint32_t>(m_version));
    items.Name(comment);
    return;
  }
  // Step back over the final terminator (text: an empty line; binary: one
  // NUL), so that the new records take its place. Only a file that ends
  // with one loses its last characters: a file without (which the reader
  // accepts) is continued after its last byte.
  const int c = unicode ? 2 : 1;
  const int terminator = (m_text ? 2 : 1) * c;
  const int probe = m_text ? 2 * terminator : terminator;  // text: two line ends
  Byte tail[8];
  unsigned got = 0;
  bool terminated = true;  // when the end cannot be looked at: as the format says
  if (m_stream->Seek(-probe, TAbstractStream::sdEnd) == 0 &&
      m_stream->Read(tail, static_cast<unsigned>(probe), got) == 0 &&
      got == static_cast<unsigned>(probe)) {
    for (int i = 0; i < probe; i += c) {
      const unsigned ch = c == 2 ? UnitAt(tail + i) : tail[i];
      const unsigned expected = !m_text ? 0u : (i / c) % 2 == 0 ? key_file::kCr : key_file::kLf;
      if (ch != expected) terminated = false;
    }
  }
  SetError(m_stream->Seek(terminated ? -terminator : 0, TAbstractStream::sdEnd));
}

bool TGenRegOutFile::WriteKey(const TGenericRegistryKey& key, bool changedOnly) {
  return Walk(key, changedOnly, true);
}

bool TGenRegOutFile::DeepCopy(const TGenericRegistryKey& key, bool changedOnly) {
  return Walk(key, changedOnly, false);
}

bool TGenRegOutFile::Walk(const TGenericRegistryKey& key, bool changedOnly, bool withRecord) {
  if (m_walk || m_closed || m_error < 0 || !key) return false;
  TGenericRegistryKeyImp* node = key.GetRegistry();
  if (changedOnly && !node->IsDirty()) return true;
  WalkState walk(key);
  struct Guard {
    WalkState*& slot;
    ~Guard() { slot = nullptr; }
  } guard{m_walk};
  m_walk = &walk;
  const bool ok = withRecord ? DoWriteKey(node, 1, changedOnly) : DoDeepCopy(node, changedOnly);
  // What was staged reaches the stream before the walk reports.
  return m_items->Drain() && ok;
}

bool TGenRegOutFile::DoWriteKey(TGenericRegistryKeyImp* node, int dim, bool changedOnly) {
  TItemWriter& items = *m_items;
  if (!items.Comment(key_file::kCommentStartOfKey) ||
      !items.Tag(key_file::kTextKeyTag, key_file::kBinaryKeyTag) ||
      !items.Comment(key_file::kCommentKeyName) || !items.Name(node->Name()) ||
      !items.Comment(key_file::kCommentKeyDim) || !items.U32(static_cast<uint32_t>(dim)))
    return false;
  if (!DoDeepCopy(node, changedOnly)) return false;
  return items.EndOfKey();
}

bool TGenRegOutFile::DoDeepCopy(TGenericRegistryKeyImp* node, bool changedOnly) {
  TItemWriter& items = *m_items;
  TGenRegKeyIterator keys(node);
  TGenRegValueIterator values(node);
  // A walk that could not be had (no memory for its iterator) would leave
  // the key's contents out of a file that is then reported as written.
  if ((!keys && node->GetKeysCount() > 0) || (!values && node->GetValuesCount() > 0)) {
    SetError(-ENOMEM);
    return false;
  }
  while (keys) {
    TGenericRegistryKeyImp* child = keys++;
    if (!child || (changedOnly && !child->IsDirty())) continue;
    const int dim = child->GetKeyDim();
    // A key without instances or without a name cannot be read back.
    if (dim <= 0 || child->Name().IsEmpty()) continue;
    m_walk->stack.emplace_back(TGenericRegistryKeyPtr(child), dim);
    const bool ok = DoWriteKey(child, dim, changedOnly);
    m_walk->stack.pop_back();
    if (!ok) return false;
  }
  while (values) {
    u64 handle = values++;
    const int dim = node->GetValueDim(handle);
    const unsigned type = node->GetValueType(handle);
    const int size = node->GetValueSize(handle);
    if (dim <= 0 || size < 0) continue;  // no elements: the format cannot hold it
    const CVelStringT name = node->GetValueName(handle);
    if (name.IsEmpty()) continue;
    if (!items.Comment(key_file::kCommentStartOfValue) ||
        !items.Tag(key_file::kTextValueTag, key_file::kBinaryValueTag) ||
        !items.Comment(key_file::kCommentValueName) || !items.Name(name) ||
        !items.Comment(key_file::kCommentValueDim) || !items.U32(static_cast<uint32_t>(dim)) ||
        !items.Comment(key_file::kCommentValueType) || !items.U32(type) ||
        !items.Comment(key_file::kCommentValueSize) || !items.U32(static_cast<uint32_t>(size)) ||
        !items.Comment(key_file::kCommentValues))
      return false;
    TWriteValueFunctor write(handle, items, dim, type, size);
    const long result = VisitInstances(write);
    if (result < 0) {
      SetError(result);
      return false;
    }
  }
  return items.Ok();
}

long TGenRegOutFile::VisitInstances(zu_std::functor<const TGenericRegistryKey&>& write) {
  const auto& stack = m_walk->stack;
  if (stack.empty()) return write(m_walk->start);  // values of the start key
  // Row-major numbering from the start instance s through the levels
  // d1..dn, ((s*d1 + i1)*d2 + i2)..., visits the consecutive numbers
  // s*P .. s*P + P - 1 with P = d1*...*dn.
  long long count = 1;
  for (const auto& level : stack) {
    count *= level.second;
    if (count > INT_MAX) return -EOVERFLOW;
  }
  const long long first = static_cast<long long>(m_walk->start.GetTotalIndex()) * count;
  if (first < 0 || first + count - 1 > INT_MAX) return -EOVERFLOW;
  TGenericRegistryKeyImp* deepest = stack.back().first;
  for (long long i = 0; i < count; ++i) {
    const long result = write(TGenericRegistryKey(deepest, static_cast<int>(first + i)));
    if (result < 0) return result;
  }
  return 0;
}

bool TGenRegOutFile::Close(bool sync) {
  if (m_closed) return m_closeResult;
  m_closed = true;
  // The terminator is written even after a failed write.
  m_items->Resume();
  m_items->EmptyString();
  m_items->Drain();
  SetError(m_stream->Flush());
  if (sync && m_error >= 0) SetError(m_stream->Sync());
  SetError(m_file->Close());
  m_closeResult = m_error >= 0;
  return m_closeResult;
}
