// registry/files/detail/out_items.h (internal, not installed)
//
// TOutItems: the items of a key file (characters, line ends, u32 fields,
// strings, tags, element bytes) in one syntax and encoding, encoded into a
// stage that goes to the destination block by block. It also keeps what the
// writer must know about the bytes it made:
//
//  - exactness: the first reason why the file will not read back as the
//    tree it was written from (a name or text that the syntax cannot hold
//    and that was mended, characters the ANSI code page lacks, ...);
//  - the reader's limits of text files: the largest fixed element size and
//    the zero-filled storage the reader will grant, so that a padding
//    comment can make the file large enough for both.
//
// Destinations: a stream (the stage is a 32 KiB block of this object and
// goes to the stream when full; blocks larger than the stage go to the
// stream directly) or a TGenRegOutBuffer (the stage is the buffer's free
// tail, so nothing is copied). The first failure of the destination is kept
// in the writer's error word; after it, bytes are dropped.
//
// Strings of the tree may lie inside a file image at any alignment (records
// read in place), so UTF-16 units are always read byte by byte.
//
// Thread-safety: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class TAbstractStream;
class TGenRegOutBuffer;

namespace rarazurorov_detail {

class TOutItems {
 public:
  typedef unsigned char Byte;

  // Pieces of text records that never change, encoded once.
  enum TSnippet {
    kKeyHead,     // "//Start of new key", "{", "//Key name" (text only)
    kKeyDim,      // "//Key dimensions"
    kKeyEnd,      // "}"
    kValueHead,   // "//Start of value", "=", "//Value name"
    kValueDim,    // "//Value dimensions"
    kValueType,   // "//Value type"
    kValueSize,   // "//Value size"
    kValueData,   // "//Actual Values"
    kSnippets
  };

  // Bytes of the stage of a stream destination.
  static constexpr size_t kStage = 32 * 1024;

  TOutItems(bool text, bool unicode, long& error);
  TOutItems(const TOutItems&) = delete;
  TOutItems& operator=(const TOutItems&) = delete;

  void ToStream(TAbstractStream& stream) { m_stream = &stream; }
  // Appends to what `buffer` holds.
  void ToMemory(TGenRegOutBuffer& buffer);

  bool IsText() const { return m_text; }
  bool IsUnicode() const { return m_unicode; }
  size_t CharSize() const { return m_c; }
  bool Ok() const { return m_error >= 0 && !m_stopped; }
  // Bytes made so far (staged ones included).
  unsigned long long Written() const { return m_flushed + m_used; }

  // ---- exactness ----
  void Inexact(const char* reason) {
    if (!m_inexact) m_inexact = reason;
  }
  // Null while every byte reads back as the tree holds it.
  const char* InexactReason() const { return m_inexact; }

  // ---- the reader's limits of text files ----
  // A fixed-size value of `elements` elements of `size` bytes was written:
  // the reader makes (and charges) elements * size bytes of storage for it.
  void ChargeFixed(unsigned long long elements, unsigned long long size);
  unsigned long long Charge() const { return m_charge; }
  unsigned long long LargestSize() const { return m_largest; }

  // ---- raw output ----
  // Room for n more bytes (n <= kStage) at the end of the stage; the items
  // that fill it count them in the stage after.
  Byte* Room(size_t n) {
    if (m_capacity - m_used < n) Grow(n);
    return m_stage + m_used;
  }
  void Raw(const Byte* p, size_t n) {
    if (n <= m_capacity - m_used) {
      std::memcpy(m_stage + m_used, p, n);
      m_used += n;
      return;
    }
    RawLarge(p, n);
  }
  void RawByte(Byte b) {
    *Room(1) = b;
    ++m_used;
  }
  // One character of the file's encoding (ASCII or NUL).
  void Char(unsigned ch) {
    Byte* out = Room(2);
    out[0] = static_cast<Byte>(ch);
    if (m_unicode) out[1] = 0;
    m_used += m_c;
  }
  void LineEnd() {
    Byte* out = Room(4);
    if (m_unicode) {
      out[0] = '\r', out[1] = 0, out[2] = '\n', out[3] = 0;
    } else {
      out[0] = '\r', out[1] = '\n';
    }
    m_used += 2 * m_c;
  }
  void Snippet(TSnippet which) {
    const std::string& s = m_snippets[which];
    std::memcpy(Room(s.size()), s.data(), s.size());
    m_used += s.size();
  }

  // ---- items ----
  void U32(uint32_t value);
  // The three fields of a value record after its name, with their comments
  // in text syntax (fast: one reservation).
  void ValueFields(uint32_t dim, uint32_t type, uint32_t size);
  // The empty string item: text, a line end; binary, a NUL character. It
  // is also the final terminator and, in binary, the end of a key.
  void EmptyString() {
    if (m_text)
      LineEnd();
    else
      Char(0);
  }

  // A name, comment or text as the syntax can hold it. Text syntax cannot
  // hold a leading space, a leading "//" or "/*" (the reader passes them)
  // nor CR LF inside (a line end): such a string is mended (the leading
  // characters dropped, the CR of every CR LF dropped) into `scratch`,
  // `units` and `count` are set to the mended copy, and the file is flagged
  // inexact. The mending may leave an empty string.
  void Fit(const Byte*& units, size_t& count, std::u16string& scratch);
  // A string item of `count` units as they are (any alignment): the
  // characters, then a line end (text) or a NUL (binary).
  void String(const Byte* units, size_t count);

  // Element bytes: text, hex digits and a line end; binary, the bytes.
  void Bytes(const Byte* p, size_t n);
  // A fixed-size element of n bytes other than a text; null (an element
  // the node did not give) is written as zeros, spelled out in text syntax
  // (a blank line before a hex element is passed by the reader).
  void FixedBytes(const Byte* p, size_t n);
  // Binary only: n zero bytes, no line end.
  void ZeroBytes(size_t n);
  // A text of a fixed size (null: missing, written as the empty text).
  void FixedText(const Byte* p, size_t size);
  // A text of its own length (null: the empty text).
  void Text(const Byte* p);
  // A string list (null: the empty list).
  void StringList(const Byte* p);
  // Text syntax: a comment line that makes the output `bytes` longer (at
  // least the shortest comment line).
  void Padding(unsigned long long bytes);

  // Hands the staged bytes on; false once the destination failed.
  bool Drain();
  // After a failure nothing more is written until this is called (Close
  // still writes the final terminator).
  void Resume() { m_stopped = false; }

 private:
  static constexpr size_t kChunk = 256;  // characters encoded per Room

  // Makes room for n bytes: hands the stage on (stream) or grows the block
  // (memory).
  void Grow(size_t n);
  // Raw for what does not fit the stage.
  void RawLarge(const Byte* p, size_t n);
  void Fail(long error);
  // The 8 digits of a text u32 field and its line end, at `out`.
  void PutU32Text(uint32_t value, Byte* out) const;
  // ASCII characters in the file's encoding.
  void Ascii(const char* s, size_t n);
  void Hex(const Byte* p, size_t n);
  // `count` units in the ANSI code page, appended to the output; flags
  // characters the code page lacks.
  void Narrow(const Byte* units, size_t count);
  // The same into m_narrow.
  const std::string& Convert(const Byte* units, size_t count);
  // `count` units as the file's characters (no terminator).
  void Characters(const Byte* units, size_t count);

  TAbstractStream* m_stream = nullptr;
  TGenRegOutBuffer* m_memory = nullptr;
  bool m_text;
  bool m_unicode;
  size_t m_c;           // bytes per character
  long& m_error;        // the writer's error word: the first failure
  bool m_asciiKept;     // the ANSI code page keeps ASCII as it is
  bool m_stopped = false;
  Byte* m_stage;        // m_own, or the memory block's free tail
  size_t m_capacity;    // bytes of m_stage
  size_t m_used = 0;    // bytes staged
  unsigned long long m_flushed = 0;  // bytes handed on
  const char* m_inexact = nullptr;
  unsigned long long m_charge = 0;
  unsigned long long m_largest = 0;
  std::string m_snippets[kSnippets];
  std::string m_narrow;
  std::u16string m_wide;
  std::u16string m_fitted;  // a mended text
  Byte m_own[kStage];
};

}  // namespace rarazurorov_detail
