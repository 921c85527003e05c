// Child processes on Windows: CreateProcessW of this program, an inherited
// pipe handle (its value in the environment) for the child's lines.

#include "support/child_process.h"

#include <cstdlib>
#include <cwchar>
#include <string>

#include "support/child_process_internal.h"
#include "support/win32/command_line.h"  // <windows.h>, before <shellapi.h>

#include <shellapi.h>

namespace rovodaro_test {

using namespace child_detail;

namespace {

// The exit code of a process that a test ended (TerminateProcess): seen as
// a SIGKILL.
constexpr UINT kKilledExitCode = 0xDEAD0009u;

// Tells whether an entry NAME=value has exactly this name, in either case, as Windows compares
// variable names. For "Path=C:\x" and "PATH" the '=' is at 4, the length of the name, and the four
// characters match; "PATHEXT=.EXE" has it at 7 and fails.
bool SameName(const std::wstring& entry, const std::wstring& name) {
  const size_t equals = entry.find(L'=', 1);  // "=C:=..." entries start with '='
  return equals == name.size() && ::_wcsnicmp(entry.c_str(), name.c_str(), name.size()) == 0;
}

}  // namespace

// A non-null process means a child that was started and not yet waited for, which is all that
// Running tests: a child that has exited by itself still counts. The channel outlives Wait, so
// lines left in the pipe can be read afterwards, until the next Start or the destructor closes it.
struct ChildProcess::Platform {
  HANDLE process = nullptr;
  HANDLE channel = nullptr;  // the read end of the child's pipe
};

ChildProcess::ChildProcess() : m_platform(new Platform) {}

ChildProcess::~ChildProcess() {
  if (Running()) {
    Kill();
    Wait();
  }
  if (m_platform->channel) ::CloseHandle(m_platform->channel);
  delete m_platform;
}

bool ChildProcess::Start(const std::string& filter, const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
  if (Running()) return false;
  if (m_platform->channel) ::CloseHandle(m_platform->channel);
  m_platform->channel = nullptr;
  if (m_platform->process) ::CloseHandle(m_platform->process);
  m_platform->process = nullptr;
  m_pending.clear();
  m_exit = ChildExit();

  wchar_t self[32768];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, 32768);
  // GetModuleFileNameW returns the full buffer size when it had to cut the path, so 32768 is a
  // failure too.
  if (length == 0 || length >= 32768) return false;

  // CreatePipe makes both ends inheritable with this; the read end then loses the flag, since only
  // the write end is meant for the child.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  std::wstring line;
  AppendQuoted(line, self);
  for (const std::string& a : ChildCommandLine(filter, arguments)) AppendQuoted(line, WideText(a));

  // The parent's environment, less the parent's test report file, with the
  // child's own variables.
  std::vector<std::pair<std::wstring, std::wstring>> added;
  for (const auto& a : environment) added.emplace_back(WideText(a.first), WideText(a.second));
  added.emplace_back(WideText(kChildVariable), L"1");
  // An inherited handle has the same value in the child, so its number can travel as decimal text;
  // WriteChannel turns it back into a handle.
  added.emplace_back(WideText(kChannelVariable),
                     std::to_wstring(reinterpret_cast<unsigned long long>(writeEnd)));
  std::wstring block;
  wchar_t* strings = ::GetEnvironmentStringsW();
  // The block is a run of null-terminated strings closed by an empty one, so each step skips one
  // string and its null.
  for (const wchar_t* e = strings; e && *e; e += std::wcslen(e) + 1) {
    const std::wstring entry = e;
    bool replaced = SameName(entry, L"GTEST_OUTPUT");
    // Entries that get a new value are left out of the copy, or the parent's value would stand
    // beside the child's.
    for (const auto& a : added) replaced = replaced || SameName(entry, a.first);
    if (!replaced) block += entry + L'\0';
  }
  if (strings) ::FreeEnvironmentStringsW(strings);
  for (const auto& a : added) block += a.first + L'=' + a.second + L'\0';
  block += L'\0';

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // The parent's write end is closed right after this, whether or not the child started. While it
  // stayed open, ReadSome would wait for more data after the child had gone instead of seeing the
  // end of the pipe.
  const bool started = StartProcess(self, line, CREATE_UNICODE_ENVIRONMENT, &block[0], nullptr,
                                    startup, info);
  ::CloseHandle(writeEnd);
  if (!started) {
    ::CloseHandle(readEnd);
    return false;
  }
  ::CloseHandle(info.hThread);
  m_platform->process = info.hProcess;
  m_platform->channel = readEnd;
  m_exit.started = true;
  return true;
}

long ChildProcess::ReadSome(char* buffer, size_t size) {
  if (!m_platform->channel) return -1;
  DWORD got = 0;
  // Windows reports a pipe whose write ends are all closed as an error; it becomes 0 here, as at
  // the end of a file, and other errors give -1.
  if (!::ReadFile(m_platform->channel, buffer, static_cast<DWORD>(size), &got, nullptr))
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  return static_cast<long>(got);
}

bool ChildProcess::Kill() {
  if (!Running()) return false;
  return ::TerminateProcess(m_platform->process, kKilledExitCode) != 0;
}

// Collects the exit code once and closes the process handle, after which a new Start is possible.
// Another call returns the stored result at once.
ChildExit ChildProcess::Wait() {
  if (!Running()) return m_exit;
  ::WaitForSingleObject(m_platform->process, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(m_platform->process, &code);
  ::CloseHandle(m_platform->process);
  m_platform->process = nullptr;
  // Kill and KillThisProcess end a process with this same code, so both show as the signal.
  if (code == kKilledExitCode)
    m_exit.signal = ChildExit::kKillSignalNumber;
  else
    m_exit.code = static_cast<int>(code);
  return m_exit;
}

bool ChildProcess::Running() const { return m_platform->process != nullptr; }

[[noreturn]] void KillThisProcess() {
  ::TerminateProcess(::GetCurrentProcess(), kKilledExitCode);
  // TerminateProcess may return before the process is gone, and a noreturn function must not come
  // back.
  for (;;) ::Sleep(INFINITE);
}

namespace child_detail {

std::vector<std::string> OwnCommandLine() {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; argv && i < count; ++i) args.push_back(NarrowText(argv[i]));
  // CommandLineToArgvW puts the pointers and the strings in one block, so a single call frees
  // both.
  if (argv) ::LocalFree(argv);
  return args;
}

bool WriteChannel(const std::string& channel, const char* data, size_t size) {
  const HANDLE h = reinterpret_cast<HANDLE>(std::strtoull(channel.c_str(), nullptr, 10));
  while (size > 0) {
    DWORD done = 0;
    if (!::WriteFile(h, data, static_cast<DWORD>(size), &done, nullptr)) return false;
    data += done;
    size -= done;
  }
  return true;
}

}  // namespace child_detail
}  // namespace rovodaro_test
