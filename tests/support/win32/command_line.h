// tests/support/win32/command_line.h
//
// Windows command lines for tests that start programs: UTF-8 and UTF-16,
// one argument quoted as the C runtime's parser reads it back, and the
// start of a process.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace rovodaro_test {

inline std::wstring WideText(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

inline std::string NarrowText(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// Appends `argument` to `line` (after a space unless `line` is empty).
inline void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');  // before the closing quote
  line += L'"';
}

// The command line of `argv` (UTF-8).
inline std::wstring CommandLineOf(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& a : argv) AppendQuoted(line, WideText(a));
  return line;
}

// CreateProcessW with inherited handles. wine, with many programs starting
// at once, now and then refuses a start that succeeds when it is tried
// again: a few tries, each failure said on stderr.
inline bool StartProcess(const wchar_t* program, std::wstring& line, DWORD flags,
                         void* environment, const wchar_t* folder, STARTUPINFOW& startup,
                         PROCESS_INFORMATION& info) {
  for (int attempt = 1; attempt <= 5; ++attempt) {
    if (::CreateProcessW(program, &line[0], nullptr, nullptr, TRUE, flags, environment, folder,
                         &startup, &info))
      return true;
    std::fprintf(stderr, "start of a process: try %d failed, error %lu\n", attempt,
                 static_cast<unsigned long>(::GetLastError()));
    ::Sleep(100 * attempt);
  }
  return false;
}

}  // namespace rovodaro_test
