// rovodaro/code_page.h
//
// Conversion between 8-bit text and UTF-16.
//
// The ANSI code page is the 8-bit encoding of "ANSI" key files. It is
// Windows-1252 unless the host selects another one with SetAnsiCodePage.
// Conversion from Windows-1252 is total: the five bytes that the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control
// characters U+0081.. of the same number, and back. A UTF-16 unit that the
// code page cannot represent becomes '?' (the code page's default
// character); the conversion reports it through `lossy`, it never drops
// characters. UTF-8 is offered for hosts and tools (command lines, paths).
//
// Thread-safety: the conversions may be called from any thread;
// SetAnsiCodePage must be called before other threads convert.
#pragma once

#include <cstddef>
#include <string>

#include "rovodaro/export.h"

namespace vel_text {

// Code page selector of the string class's 8-bit constructors.
enum CodePageEnum {
  cpAnsi = 0,     // the process's ANSI code page (see above)
  cpUnicode = 1,  // the text already is UTF-16
  cpUtf8 = 2,     // UTF-8 (not used by the key file format)
};

// Appends the UTF-16 form of `count` bytes of `text` to `out`. Invalid
// UTF-8 sequences (and invalid sequences of a multi-byte ANSI code page)
// become U+FFFD; Windows gives a multi-byte page's own default character
// instead (U+30FB in CP932). With cpUnicode the bytes are taken as UTF-16 units in
// the machine's byte order. Returns false only when the code page cannot
// be opened.
ROVODARO_API bool MultiByteToUtf16(CodePageEnum codePage, const char* text,
                                   size_t count, std::u16string& out);

// Appends the 8-bit form of `count` UTF-16 units to `out`. Units the code
// page cannot represent become '?', and *lossy (when given) is set to true.
// Unpaired surrogates become '?' (UTF-8: U+FFFD, also reported as lossy).
// With cpUnicode the units are copied as bytes in the machine's byte order.
// Returns false only when the code page cannot be opened.
ROVODARO_API bool Utf16ToMultiByte(CodePageEnum codePage, const char16_t* text,
                                   size_t count, std::string& out,
                                   bool* lossy = nullptr);

// Selects the ANSI code page by name. "WINDOWS-<n>" and "CP<n>" name code
// page n on every system ("WINDOWS-1252", "CP932"); POSIX systems take any
// other name that iconv knows too ("ISO-8859-15", ...), Windows the names
// of its ISO pages ("ISO-8859-<n>"). Returns false, keeping the old one,
// when the system does not know the name.
ROVODARO_API bool SetAnsiCodePage(const char* name);
// The name of the ANSI code page in use ("" when none could be opened).
ROVODARO_API const char* GetAnsiCodePage();

// True when the bytes 0x00-0x7F of `codePage` are the ASCII characters and
// ASCII text converts unit for unit, both ways (always for cpUtf8, never
// for cpUnicode). The string class widens such text without converting.
ROVODARO_API bool IsAsciiTransparent(CodePageEnum codePage);

// Convenience forms for hosts and tools.
ROVODARO_API std::u16string Utf8ToUtf16(const std::string& text);
ROVODARO_API std::string Utf16ToUtf8(const char16_t* text, size_t count);
inline std::string Utf16ToUtf8(const std::u16string& text) {
  return Utf16ToUtf8(text.data(), text.size());
}

}  // namespace vel_text
