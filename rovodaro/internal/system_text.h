// rovodaro/internal/system_text.h
//
// What the portable text and trace code asks of the system: the ANSI code
// page and the debug channel. Each system's folder defines these
// (posix/ansi_code_page.cpp and posix/trace_sink.cpp, win32/...). Not
// installed, not exported.
#pragma once

#include <cstddef>
#include <string>

namespace rovodaro {
namespace internal {

// The ANSI code page in use (see rovodaro/code_page.h): conversions as
// vel_text::MultiByteToUtf16 / Utf16ToMultiByte describe them for cpAnsi.
// False when the code page cannot be used.
bool AnsiToUtf16(const char* text, size_t count, std::u16string& out);
bool Utf16ToAnsi(const char16_t* text, size_t count, std::string& out, bool* lossy);
bool AnsiIsAsciiTransparent();
bool SelectAnsiCodePage(const char* name);
const char* AnsiCodePageName();

// Writes one finished trace line to the system's debug channel.
void WriteDebugLine(const char16_t* line);

}  // namespace internal
}  // namespace rovodaro
