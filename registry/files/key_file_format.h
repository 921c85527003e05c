// registry/files/key_file_format.h
//
// The key file format, once, for the reader (TInKey, TInKeyImp) and the
// writer (TGenRegOutFile). docs/key-file-format.md describes the bytes in
// prose; this header holds the constants and the few pure helpers that both
// directions must agree on, and nothing else.
//
// A file has one of two syntaxes (text 'T', binary 'B') and one of two
// encodings (ANSI: 8-bit characters in the ANSI code page; UTF-16LE with
// the byte-order mark FF FE). A "character" is one byte in ANSI files and
// one little-endian 16-bit unit in UTF-16LE files.
//
//   header   [FF FE]  "0" "KDR" "T"|"B"  version(u32)  comment(string)
//            (nothing between the fields: text files begin "0KDRT00010000")
//   body     key and value records of the root, then the final terminator
//
//   u32 field   binary: 4 bytes, little-endian.
//               text:   8 hex digits, the bytes in the same little-endian
//                       order, high nibble first, then a line end (CR LF);
//                       0x100 is "00010000".
//   string      binary: the characters and one NUL character.
//               text:   the characters and a line end.
//
//   key record    binary: 'k' name dim(u32) ... NUL          ('k' one byte)
//                 text:   "{" name dim ... "}"  (each on its own line)
//   value record  binary: 'v' name dim type size elements    ('v' one byte)
//                 text:   "=" name dim type size elements
//
// Thread-safety: constants and pure functions only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "registry/files/in_key.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "UTF-16 texts of key files are kept in place: the library needs a little-endian machine"
#endif

namespace key_file {

// ---- Header -----------------------------------------------------------

constexpr unsigned char kByteOrderMark[2] = {0xFF, 0xFE};
constexpr char kSignature = '0';
constexpr char kMagic[3] = {'K', 'D', 'R'};
constexpr char kTextSyntax = 'T';
constexpr char kBinarySyntax = 'B';

constexpr uint32_t kVersionAnsi = 0x100;
constexpr uint32_t kVersionUnicode = 0x200;

// The reader accepts exactly these two versions, whatever the encoding.
constexpr bool IsKnownVersion(uint32_t version) {
  return version == kVersionAnsi || version == kVersionUnicode;
}
// The writer's rule: a version above 256 writes UTF-16LE, else ANSI.
constexpr bool IsUnicodeVersion(unsigned long version) { return version > 256; }

// The name of the root node of every tree read from a key file.
constexpr char16_t kRootName[] = u"File Root";

// ---- Characters ---------------------------------------------------------

constexpr size_t CharSize(bool unicode) { return unicode ? 2 : 1; }

constexpr unsigned kCr = '\r';
constexpr unsigned kLf = '\n';
constexpr unsigned kSpace = ' ';
constexpr unsigned kSlash = '/';
constexpr unsigned kStar = '*';

// The character at `p` of a file with characters of `charSize` bytes.
// UTF-16 units are assembled from bytes: in binary files they need not be
// aligned.
inline unsigned CharAt(const unsigned char* p, size_t charSize) {
  return charSize == 2 ? static_cast<unsigned>(p[0] | (p[1] << 8)) : p[0];
}

// ---- Records --------------------------------------------------------------

// Binary syntax: tags are one byte in both encodings; the end of a key is
// one NUL character (two zero bytes in UTF-16LE files).
constexpr unsigned char kBinaryKeyTag = 0x6B;    // 'k'
constexpr unsigned char kBinaryValueTag = 0x76;  // 'v'
constexpr unsigned char kBinaryEndTag = 0x00;

// Text syntax: tags are lines of their own.
constexpr char kTextKeyTag = '{';
constexpr char kTextValueTag = '=';
constexpr char kTextEndTag = '}';

// The comment lines the writer puts before the items of a text record. The
// reader skips every comment; these are for people reading the file.
constexpr char kCommentStartOfKey[] = "//Start of new key";
constexpr char kCommentKeyName[] = "//Key name";
constexpr char kCommentKeyDim[] = "//Key dimensions";
constexpr char kCommentStartOfValue[] = "//Start of value";
constexpr char kCommentValueName[] = "//Value name";
constexpr char kCommentValueDim[] = "//Value dimensions";
constexpr char kCommentValueType[] = "//Value type";
constexpr char kCommentValueSize[] = "//Value size";
constexpr char kCommentValues[] = "//Actual Values";

// Key dimensions lie in 1..kMaxKeyDim; value dimensions in 1..file size.
constexpr uint32_t kMaxKeyDim = 0x7FFFFFFF;
// Key records nest at most this deep below the root.
constexpr int kMaxKeyDepth = TInKey::kMaxKeyDepth;

// Type codes above kMaxFileType are read as type 0.
constexpr uint32_t kMaxFileType = 6;
constexpr unsigned FileType(uint32_t type) { return type > kMaxFileType ? 0u : type; }

// Elements of text files that are not written in full (texts of a fixed
// size, hex digits fewer than the element size) are zero-filled, so their
// storage is not bounded by the bytes they take in the file. One load may
// make at most kCopyBudgetBase bytes plus kCopyBudgetPerByte bytes per byte
// of the image of such storage; a file that asks for more is refused (25).
constexpr size_t kCopyBudgetBase = size_t(16) << 20;
constexpr size_t kCopyBudgetPerByte = 8;

// ---- u32 fields -------------------------------------------------------------

constexpr size_t kU32Bytes = 4;
constexpr size_t kU32TextDigits = 8;
// A text u32 field needs this many characters (8 digits and the line end)
// before the end of the data.
constexpr size_t kU32TextChars = 10;

inline uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void PutU32(uint32_t value, unsigned char out[kU32Bytes]) {
  out[0] = static_cast<unsigned char>(value);
  out[1] = static_cast<unsigned char>(value >> 8);
  out[2] = static_cast<unsigned char>(value >> 16);
  out[3] = static_cast<unsigned char>(value >> 24);
}

// ---- Hex digits (text syntax) -----------------------------------------------

// The writer's digits: lower case.
constexpr char kHexDigits[] = "0123456789abcdef";

// The value of a hex digit of either case, or -1.
constexpr int HexValue(unsigned c) {
  return c >= '0' && c <= '9'   ? static_cast<int>(c - '0')
         : c >= 'a' && c <= 'f' ? static_cast<int>(c - 'a' + 10)
         : c >= 'A' && c <= 'F' ? static_cast<int>(c - 'A' + 10)
                                : -1;
}

// The 8 digits of a text u32 field: the little-endian bytes, high nibble
// first within each byte.
inline void PutU32Digits(uint32_t value, char out[kU32TextDigits]) {
  for (size_t i = 0; i < kU32Bytes; ++i) {
    const unsigned byte = (value >> (8 * i)) & 0xFF;
    out[2 * i] = kHexDigits[byte >> 4];
    out[2 * i + 1] = kHexDigits[byte & 0xF];
  }
}

// ---- Error codes -----------------------------------------------------------

// The reader's results are TInKey::TErrorState (registry/files/in_key.h):
// 0 read, 16 no data, 17 bad header, 22 data ends inside a record, 23
// unrecognised tag or token, 24 bad dimension, 25 element size larger than
// the file, 26 unknown version, 27 comment differs, 28 nested too deep.
typedef TInKey::TErrorState TErrorState;

}  // namespace key_file
