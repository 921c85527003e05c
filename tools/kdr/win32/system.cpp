// kdr on Windows: the UTF-16 command line, standard handles in binary mode,
// and file attributes.

#include "tools/kdr/system.h"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "rovodaro/code_page.h"
#include "rovodaro/system_calls.h"

namespace kdr {
namespace {

std::u16string Wide(const std::string& path) { return vel_text::Utf8ToUtf16(path); }

// The pointer borrows the string's buffer. In StatusOf and AccessOf the temporary from Wide lives
// until the full call expression ends, so don't keep the result in a variable there.
LPCWSTR WinPath(const std::u16string& path) { return reinterpret_cast<LPCWSTR>(path.c_str()); }

UINT g_consoleOutputPage = 0;

void RestoreConsole() {
  if (g_consoleOutputPage) ::SetConsoleOutputCP(g_consoleOutputPage);
}

}  // namespace

std::vector<std::string> CommandLine(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Without a wide command line, the narrow arguments are passed on unconverted, again without the
  // program name.
  if (!wide) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i)
    args.push_back(vel_text::Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(wide[i]))));
  ::LocalFree(wide);
  return args;
}

void PrepareStandardStreams() {
  // Text mode would turn each written LF into CR LF and end input at a Ctrl-Z byte, which corrupts
  // raw bytes.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // kdr writes UTF-8; a console shows it as such only in that code page,
  // which it keeps after kdr ends unless it is put back.
  DWORD mode = 0;
  // GetConsoleMode fails for a file or pipe, so redirected output leaves the console's code page
  // alone.
  if (::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
    g_consoleOutputPage = ::GetConsoleOutputCP();
    if (g_consoleOutputPage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) std::atexit(RestoreConsole);
  }
}

HANDLE StandardInput() { return ::GetStdHandle(STD_INPUT_HANDLE); }

HANDLE StandardOutput() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

// Returns 0 or an errno value; on failure `status` is left untouched.
int StatusOf(const std::string& path, FileStatus& status) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(WinPath(Wide(path)), GetFileExInfoStandard, &data))
    return rovodaro::ErrnoFromWin32(::GetLastError());
  status.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.regular = !status.directory && !(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
  // Widened before the shift, since shifting a 32-bit DWORD by 32 is undefined; high 1 and low 5
  // give 4294967301.
  status.size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return 0;
}

int AccessOf(const std::string& path, bool write) {
  const DWORD attributes = ::GetFileAttributesW(WinPath(Wide(path)));
  if (attributes == INVALID_FILE_ATTRIBUTES) return rovodaro::ErrnoFromWin32(::GetLastError());
  // Only the attribute is checked, so opening can still fail on permissions or sharing.
  return write && (attributes & FILE_ATTRIBUTE_READONLY) ? EACCES : 0;
}

}  // namespace kdr
