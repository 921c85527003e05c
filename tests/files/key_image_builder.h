// tests/files/key_image_builder.h
//
// Builds key file images byte by byte, for the reader's tests. Every byte
// is spelled out here from the description of the format; nothing comes
// from the library's writer or its format header, so a mistake in those
// cannot hide in a test.
//
//   ImageBuilder b(Form::kUnicodeBinary);
//   b.Header().Key(u"A", 2).Value(u"V", 1, 3, 1).Raw({7}).Raw({8}).EndKey().Terminator();
//   std::vector<uint8_t> image = b.Bytes();
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace files_test {

enum class Form { kAnsiText, kAnsiBinary, kUnicodeText, kUnicodeBinary };

constexpr Form kAllForms[] = {Form::kAnsiText, Form::kAnsiBinary, Form::kUnicodeText,
                              Form::kUnicodeBinary};

inline bool IsText(Form f) { return f == Form::kAnsiText || f == Form::kUnicodeText; }
inline bool IsUnicode(Form f) { return f == Form::kUnicodeText || f == Form::kUnicodeBinary; }
inline const char* FormName(Form f) {
  switch (f) {
    case Form::kAnsiText: return "AnsiText";
    case Form::kAnsiBinary: return "AnsiBinary";
    case Form::kUnicodeText: return "UnicodeText";
    case Form::kUnicodeBinary: return "UnicodeBinary";
  }
  return "?";
}

class ImageBuilder {
 public:
  explicit ImageBuilder(Form form, bool comments = true) : m_form(form), m_comments(comments) {}

  bool text() const { return IsText(m_form); }
  bool unicode() const { return IsUnicode(m_form); }
  size_t size() const { return m_bytes.size(); }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

  // Bytes as they are.
  ImageBuilder& Raw(std::initializer_list<uint8_t> bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  ImageBuilder& Raw(const std::vector<uint8_t>& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Characters of the file's encoding (ANSI: each unit must be below 256
  // and becomes that byte, Windows-1252 being Latin-1 outside 0x80-0x9F).
  ImageBuilder& Chars(const std::u16string& s) {
    for (char16_t u : s) Char(u);
    return *this;
  }
  ImageBuilder& Char(char16_t u) {
    m_bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    if (unicode()) m_bytes.push_back(static_cast<uint8_t>(u >> 8));
    return *this;
  }
  ImageBuilder& LineEnd() { return Chars(u"\r\n"); }
  ImageBuilder& Nul() { return Char(0); }

  // The header: [FF FE] "0KDR" syntax, version, comment, nothing between
  // them (text: the version's digits follow the syntax character).
  ImageBuilder& Header(const std::u16string& comment = u"Test", uint32_t version = 0) {
    if (version == 0) version = unicode() ? 0x200 : 0x100;
    if (unicode()) Raw({0xFF, 0xFE});
    Chars(u"0KDR");
    Char(text() ? u'T' : u'B');
    U32(version);
    return String(comment);
  }

  // A u32 field: binary, 4 bytes little-endian; text, 8 hex digits (the
  // bytes in the same order, high nibble first) and a line end.
  ImageBuilder& U32(uint32_t v) {
    if (!text()) return Raw({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    static const char16_t* digits = u"0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
      const unsigned b = (v >> (8 * i)) & 0xFF;
      Char(digits[b >> 4]).Char(digits[b & 15]);
    }
    return LineEnd();
  }
  // A name or comment: text, the characters and a line end; binary, the
  // characters and a NUL character.
  ImageBuilder& String(const std::u16string& s) {
    Chars(s);
    return text() ? LineEnd() : Nul();
  }
  ImageBuilder& Comment(const std::u16string& line) {
    if (text() && m_comments) Chars(u"//" + line).LineEnd();
    return *this;
  }

  ImageBuilder& Key(const std::u16string& name, uint32_t dim) {
    Comment(u"Start of new key");
    if (text()) Chars(u"{").LineEnd(); else Raw({0x6B});
    Comment(u"Key name").String(name);
    return Comment(u"Key dimensions").U32(dim);
  }
  ImageBuilder& Value(const std::u16string& name, uint32_t dim, uint32_t type, uint32_t size) {
    Comment(u"Start of value");
    if (text()) Chars(u"=").LineEnd(); else Raw({0x76});
    Comment(u"Value name").String(name);
    Comment(u"Value dimensions").U32(dim);
    Comment(u"Value type").U32(type);
    Comment(u"Value size").U32(size);
    return Comment(u"Actual Values");
  }
  // One element of bytes: text, hex digits and a line end; binary, the bytes.
  ImageBuilder& Element(const std::vector<uint8_t>& bytes) {
    if (!text()) return Raw(bytes);
    static const char16_t* digits = u"0123456789abcdef";
    for (uint8_t b : bytes) Char(digits[b >> 4]).Char(digits[b & 15]);
    return LineEnd();
  }
  // One text element (type 5): as a string.
  ImageBuilder& TextElement(const std::u16string& s) { return String(s); }
  ImageBuilder& EndKey() {
    if (text()) return Chars(u"}").LineEnd();
    return Nul();
  }
  // The final terminator: an empty line, or one NUL character.
  ImageBuilder& Terminator() { return text() ? LineEnd() : Nul(); }

 private:
  Form m_form;
  bool m_comments;
  std::vector<uint8_t> m_bytes;
};

// A UTF-16 text (with its 0 unit) as the bytes of an element.
inline std::vector<uint8_t> Utf16Bytes(const std::u16string& s, size_t size = 0) {
  std::vector<uint8_t> out;
  for (char16_t u : s) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  if (size) out.resize(size, 0);
  return out;
}

}  // namespace files_test
