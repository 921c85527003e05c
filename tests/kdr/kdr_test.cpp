// tests/kdr/kdr_test.cpp
//
// Runs the kdr executable as a user does and checks its output, its error
// messages and its exit status: on the shipped examples in all four forms
// (ANSI/UTF-16 x text/binary), on damaged copies of them, through edit
// round trips and pipes in a temporary folder.
#if defined(_WIN32)
#  include "support/win32/command_line.h"
#else
#  include <fcntl.h>
#  include <signal.h>
#  include <spawn.h>
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "registry/rarazurorov.h"
#include "rovodaro/temp_dir.h"

#if !defined(_WIN32)
// POSIX leaves it to the program to declare this variable. StartChild hands it to posix_spawn, so
// a child sees the same environment as this test program.
extern char** environ;
#endif

namespace {

using rovodaro_test::NativePath;

// Paths of the build as this program (and kdr) see them: under wine on
// drive Z:.
const std::string kKdr = NativePath(KDR_BINARY);
// Objects of one source file that need run-time initialization are set up in the order of their
// definitions, so this string has to stand above the four paths that are built from it.
const std::string kExamples = NativePath(KDR_EXAMPLES);
// The shipped pairs: a text ANSI file and the binary UTF-16 file converted from it. Tests that
// change a tree work on what Copy, InForm or EveryType put into the temporary folder, because many
// expectations hard-code values stored here, such as SampleRate 48000 and Gain 180 of Channels[2].
const std::string kAudioText = kExamples + "/audio-device.txt.kdr";
const std::string kAudio = kExamples + "/audio-device.kdr";
const std::string kPrefsText = kExamples + "/editor-prefs.txt.kdr";
const std::string kPrefs = kExamples + "/editor-prefs.kdr";

// What one run of a child leaves behind, filled by Run and, on Windows, by RunLine and
// RunPipeline. A negative status means that the child could not be started or waited for; Run
// turns that into a test failure, so a test does not mistake it for an exit code of kdr.
struct Result {
  int status;  // exit status; 128 + signal when killed
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) { return rovodaro_test::ReadFile(path); }

void WriteFile(const std::string& path, const std::string& bytes) { rovodaro_test::WriteFile(path, bytes); }

// The tick of the polling loops. WaitChild on POSIX counts 100 of these as one second and
// WaitForOutput counts 6000 as a minute, so a change of the 10 milliseconds stretches or shrinks
// those limits too.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// The one place that starts, waits for and kills child processes: starts
// `argv` with standard input, output and error redirected from and to the
// named files.
#if defined(_WIN32)
using ChildId = HANDLE;  // the process; null when it was not started
// CreateProcess-style calls give a null process handle when there is no process, so null can stand
// for it. StartChild returns this value on failure, WaitChild answers it with -1 and ChildGuard
// does nothing for it.
constexpr ChildId kNoChild = nullptr;
// The exit code of a process that WaitChild killed: a SIGKILL's 128 + 9.
constexpr UINT kKilledStatus = 137;

// Starts `argv` in `folder` (empty: this process's) with the given
// standard handles, which must be inheritable.
ChildId StartProcess(const std::vector<std::string>& argv, HANDLE in, HANDLE out, HANDLE err,
                     const std::string& folder = std::string()) {
  std::wstring line = rovodaro_test::CommandLineOf(argv);
  const std::wstring program = rovodaro_test::WideText(argv[0]);
  const std::wstring directory = rovodaro_test::WideText(folder);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  // Without this flag Windows ignores the three handles set below, and the output of kdr would go
  // to the console instead of into the files that the tests read.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info = {};
  // An empty folder is passed on as null, which means the directory of this process; an empty
  // string would not mean that. StartChild relies on the default, while RunPipeline passes the
  // temporary folder so that relative names in a line resolve there.
  if (!rovodaro_test::StartProcess(program.c_str(), line, 0, nullptr,
                                   folder.empty() ? nullptr : directory.c_str(), startup, info))
    return kNoChild;
  ::CloseHandle(info.hThread);
  // The caller owns this process handle and has to give it to WaitChild or EndChild, which close
  // it. The thread handle has no further use and is closed above; closing it does not affect the
  // running thread.
  return info.hProcess;
}

// A file opened for a child's standard stream (inheritable); null on failure.
HANDLE OpenForChild(const std::string& path, bool write) {
  // The TRUE makes the handle inheritable. A child can use a handle given as a standard stream
  // only if it inherits it, so with the default attributes kdr would start with streams it cannot
  // read or write.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  // The wide sharing mode lets a test read an output file while the child still has it open for
  // writing, which WaitForOutput does during a watch. CREATE_ALWAYS empties a file left by the run
  // before, so its output cannot leak into this one; an input file has to exist already.
  const HANDLE h = ::CreateFileW(rovodaro_test::WideText(path).c_str(),
                                 write ? GENERIC_WRITE : GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                 write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, which is not null. Mapping it to null
  // lets the callers test a handle with a plain condition.
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// Opens the three files, starts the child with them and returns its handle, or kNoChild when a
// file cannot be opened or the process does not start. The child runs in the directory of this
// process, so paths in `argv` should be absolute.
ChildId StartChild(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
                   const std::string& err) {
  // Input is opened for reading and the other two for writing, in the order of the standard
  // streams. One failed open is enough to keep the process from starting, since a child without a
  // proper stream would give results that no test could interpret.
  const HANDLE files[3] = {OpenForChild(in, false), OpenForChild(out, true), OpenForChild(err, true)};
  const ChildId child =
      files[0] && files[1] && files[2] ? StartProcess(argv, files[0], files[1], files[2]) : kNoChild;
  // The child has inherited its own copies by now, so these can go whether the start succeeded or
  // not. Entries are null where the open failed, hence the test before closing.
  for (HANDLE h : files)
    if (h) ::CloseHandle(h);
  // Ownership of the process handle passes to the caller here.
  return child;
}

// Waits for a child; its exit status, 137 when it was killed: a child still
// running after `seconds` is killed (a hang fails the test rather than the
// suite).
int WaitChild(ChildId child, int seconds = 120) {
  // No process, nothing to wait for: -1 lets Run report that the program did not start.
  if (!child) return -1;
  // The limit is given in seconds and Windows counts milliseconds: 120 becomes 120000. A result
  // other than WAIT_OBJECT_0 means that the child has not ended, so it is terminated with the
  // status a POSIX SIGKILL would give, and then waited for without a limit because termination
  // completes asynchronously.
  if (::WaitForSingleObject(child, static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0) {
    ::TerminateProcess(child, kKilledStatus);
    ::WaitForSingleObject(child, INFINITE);
  }
  // The exit code is read after the process has ended; for a running one Windows would answer
  // STILL_ACTIVE, which is 259. The handle is closed right afterwards, so a child must not be
  // passed to WaitChild or EndChild again.
  DWORD code = 0;
  ::GetExitCodeProcess(child, &code);
  ::CloseHandle(child);
  return static_cast<int>(code);
}

// Kills a child that WaitChild did not wait for, if it still runs, and lets
// it go.
void EndChild(ChildId child) {
  // A timeout of 0 only asks for the state. WAIT_TIMEOUT means that the child still runs and has
  // to be ended first; otherwise only the handle remains to be closed.
  if (::WaitForSingleObject(child, 0) == WAIT_TIMEOUT) {
    ::TerminateProcess(child, kKilledStatus);
    ::WaitForSingleObject(child, INFINITE);
  }
  ::CloseHandle(child);
}
#else
using ChildId = pid_t;  // -1 when it was not started
// Process ids of started children are positive, so -1 cannot be confused with one. It must not
// reach waitpid or kill, where -1 addresses more than one process; WaitChild and ChildGuard test
// for it first.
constexpr ChildId kNoChild = -1;

// Starts the child through posix_spawn, with file actions that open the three named files as
// descriptors 0, 1 and 2. Returns the process id, which has to be reaped through WaitChild or
// EndChild, or kNoChild when the start fails.
ChildId StartChild(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
                   const std::string& err) {
  // posix_spawn takes pointers to non-const characters, so the arguments are copied. The pointers
  // collected below point into these strings, which is why `args` must neither change nor go away
  // before the call is done.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(&arg[0]);
  // The argument vector has no length of its own; the null pointer marks its end.
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these actions out in the order they were added, before kdr begins. The
  // streams therefore belong to the child alone, and this process keeps its own standard output
  // for the test report.
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  // O_TRUNC matters because Run uses the same file names again and again: a shorter output would
  // otherwise be followed by the tail of a longer one from an earlier run.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  // This is posix_spawn and not posix_spawnp, so the first argument is a path and PATH is not
  // searched. Both programs the tests start, kKdr and /bin/sh, are given by path. The call returns
  // 0 on success and writes `pid` in that case.
  const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : kNoChild;
}

// Waits for a child that StartChild started. Returns its exit status, 128 +
// the signal when it was killed; a child still running after `seconds` is
// killed (a hang fails the test rather than the suite).
int WaitChild(ChildId pid, int seconds = 120) {
  // The guard is needed because waitpid with -1 waits for whichever child ends, and could then
  // reap a watch that another ChildId still refers to.
  if (pid < 0) return -1;
  int status = 0;
  // Polls instead of blocking so that the time limit can be kept without signals or threads. With
  // the default of 120 seconds the kill comes after 12000 pauses of 10 milliseconds; the real time
  // is a little longer, as the polling itself is not counted.
  for (int waited = 0;; ++waited) {
    // WNOHANG makes the call return 0 while the child runs, its id once it has ended, and -1 on an
    // error. A successful return also reaps the child, so the same id must not be waited for
    // again.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // An interrupted call says nothing about the child, so the loop goes on after EINTR. Another
    // error means that there is no such child to wait for, and looping on would not end.
    if (done < 0 && errno != EINTR) return -1;
    // The equality sends the signal on one pass and not on those that follow. The loop then goes
    // on until waitpid has reaped the killed child, so its status is the real one: 128 + 9 = 137.
    if (waited == seconds * 100) kill(pid, SIGKILL);
    Pause();
  }
  // A child that crashed has no exit status; adding 128 to the signal number keeps it apart from
  // the exit statuses 0 to 4 that these tests expect of kdr. A segmentation fault, signal 11 on
  // common systems, shows up as 139.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Kills a child that WaitChild did not wait for, if it still runs, and lets
// it go.
void EndChild(ChildId pid) {
  // A result of 0 means that the child is still running. If it had already ended, this call has
  // just reaped it and nothing more is to be done.
  if (waitpid(pid, nullptr, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    // Blocks until the killed child is gone. Without this wait it would stay behind as a zombie
    // for the rest of the test program.
    waitpid(pid, nullptr, 0);
  }
}
#endif

// Kills and waits for a child that a failed assertion left running.
class ChildGuard {
 public:
  // Takes over the duty to end the child. kNoChild is allowed and makes the guard do nothing.
  explicit ChildGuard(ChildId child) : m_child(child) {}
  ~ChildGuard() {
    // Runs when an ASSERT macro returns from the test before Wait was called. A watch that still
    // waits for changes would otherwise outlive its test and keep using files of the temporary
    // folder.
    if (m_child != kNoChild) EndChild(m_child);
  }
  // Two guards for one child would wait for it twice. On POSIX the id may belong to another
  // process by then, and on Windows the handle would already be closed.
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  // Waits for the child's end (WaitChild); the guard has nothing left to do.
  int Wait() {
    // WaitChild reaps the child or closes its handle, so the guard forgets it on the next line.
    // Without that the destructor would go on to end a child that is no longer there.
    const int status = WaitChild(m_child);
    m_child = kNoChild;
    return status;
  }

 private:
  // The child still to be ended, or kNoChild once Wait has dealt with it.
  ChildId m_child;
};

// Offset of the UTF-16LE name `name` followed by its NUL unit in a binary
// UTF-16 key file image; npos when absent.
size_t FindName16(const std::string& image, const std::string& name) {
  // Builds the bytes to look for: each character, a zero byte, then two zero bytes for the NUL.
  // "Gain" gives 10 bytes, 47 00 61 00 69 00 6E 00 00 00. The closing NUL keeps a longer name that
  // merely starts like this one from matching. It suits ASCII names, and callers use the length, 2
  // * (letters + 1), to reach the fields behind the name.
  std::string pattern;
  for (char c : name) pattern += std::string{c, '\0'};
  pattern += std::string(2, '\0');
  return image.find(pattern);
}

// Whether `out` ends with "; reading stopped at byte N" (and, for a text
// file, " (line L, column C)") and a line end.
bool EndsWithOffset(const std::string& out) {
  // The search runs from the back, so the same words earlier in the output, for instance within a
  // file name, do not matter.
  const std::string words = "; reading stopped at byte ";
  const size_t at = out.rfind(words);
  if (at == std::string::npos || out.empty() || out.back() != '\n') return false;
  std::string rest = out.substr(at + words.size());
  // Drops the line end, so that the rest holds just the number and, for a text file, the position.
  rest.pop_back();
  const size_t digits = rest.find_first_not_of("0123456789");
  if (digits == 0) return false;
  if (digits == std::string::npos) return true;
  const std::string position = rest.substr(digits);
  // " (line " has seven characters. The line and column numbers themselves are not examined here;
  // TextFileErrorsGiveLineAndColumn compares them exactly.
  return position.compare(0, 7, " (line ") == 0 && position.find(", column ") != std::string::npos &&
         position.back() == ')';
}

// The member of a JSON array of keys or values with that name (null if none).
const nlohmann::json& Named(const nlohmann::json& array, const std::string& name) {
  // The function returns a reference, so the null result has to outlive the call; a local object
  // would leave the reference dangling. The failure is recorded with ADD_FAILURE because the
  // ASSERT macros work only in functions that return void.
  static const nlohmann::json none;
  for (const nlohmann::json& item : array)
    if (item["name"] == name) return item;
  ADD_FAILURE() << "no " << name << " in " << array.dump();
  return none;
}

// Overwrites four bytes with the value, lowest byte first, and leaves the length of the image as
// it is. 0x300 becomes 00 03 00 00. The caller has to make sure that offset + 3 still lies within
// the image.
void PutU32(std::string& image, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Counts line feeds, so a last line without its line end does not count yet. WaitForOutput depends
// on this: a line that watch has written halfway is not taken for a finished one.
size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// `text` in single quotes for sh.
std::string ShellArg(const std::string& text) {
  // Within single quotes sh takes every character literally except the closing quote. A quote in
  // the text therefore ends the quoted part, adds an escaped quote and opens a new part: it's
  // becomes 'it'\''s'. An empty text gives '', which is still one argument.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The four forms of a key file, with the convert flags that make them and
// the words check prints for them.
struct Form {
  // Goes into file names and into SCOPED_TRACE, so that a failure inside a loop over the forms
  // tells which form it was.
  const char* name;
  std::vector<std::string> flags;
  std::string words;
  bool text;
  bool unicode;
};
// Some tests pick an entry by its index: the first for a binary UTF-16 file and the last,
// kForms[3], for a text ANSI file whose export must say so. The order is therefore part of what
// the tests rely on, and a new form belongs at the end.
const Form kForms[] = {
    {"binary-utf16", {"--binary", "--utf16"}, "binary, UTF-16", false, true},
    {"binary-ansi", {"--binary", "--ansi"}, "binary, ANSI", false, false},
    {"text-utf16", {"--text", "--utf16"}, "text, UTF-16", true, true},
    {"text-ansi", {"--text", "--ansi"}, "text, ANSI", true, false},
};

// A tree with a value of every type the format holds: every name of kdr's
// table at its limits, floats that JSON numbers cannot hold, a bool byte
// other than 0 and 1, a fixed-size text, string lists (one empty), bytes,
// raw shapes (one without bytes) and keys of several dimensions.
const char kEveryType[] = R"({"schema": "kdr-key-file/1", "comment": "Every Type",
 "root": {"values": [
   {"name": "U8", "type": "u8", "elements": [255, 0]},
   {"name": "U16", "type": "u16", "elements": [65535]},
   {"name": "U32", "type": "u32", "elements": [4294967295]},
   {"name": "U64", "type": "u64", "elements": [18446744073709551615]},
   {"name": "I8", "type": "i8", "elements": [-128, 127]},
   {"name": "I16", "type": "i16", "elements": [-32768]},
   {"name": "I32", "type": "i32", "elements": [-2147483648]},
   {"name": "I64", "type": "i64", "elements": [-9223372036854775808]},
   {"name": "F32", "type": "f32", "elements": [0.1, "inf", {"hex": "0100c07f"}, -0.0]},
   {"name": "F64", "type": "f64", "elements": [-2.5e-300, "-inf"]},
   {"name": "Bool", "type": "bool", "elements": [true, false, {"hex": "02"}]},
   {"name": "Text", "type": "text", "elements": ["Caf\u00e9 \u20ac", ""]},
   {"name": "Fixed", "type": "text", "size": 8, "elements": ["abc"]},
   {"name": "List", "type": "list", "elements": [["a", "b c"], []]},
   {"name": "Bytes", "type": "bytes", "size": 3, "elements": ["0a0b0c"]},
   {"name": "Raw", "type": "raw", "code": 1, "size": 3, "elements": ["010203"]},
   {"name": "Raw0", "type": "raw", "code": 4, "size": 0, "elements": [""]}
 ],
 "keys": [{"name": "Multi", "dim": 2,
           "values": [{"name": "V", "type": "u16", "dim": 2, "elements": [1, 2, 3, 4]}],
           "keys": [{"name": "Inner", "dim": 3,
                     "values": [{"name": "T", "type": "text", "elements": ["a", "b", "c", "d", "e", "f"]}]}]}]}})";

// Gives a test two fresh temporary folders and the means to run kdr. Files of the test live in one
// folder and the redirected streams of the children in the other, so that Entries lists what the
// test and kdr created and nothing the harness needs for itself.
class KdrTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the body of the test, so no test works with the
  // path of a folder that could not be made.
  void SetUp() override {
    ASSERT_TRUE(m_folder.Valid());
    ASSERT_TRUE(m_streams.Valid());
    m_dir = m_folder.path();
    m_io = m_streams.path();
  }

  // Joins with '/' on Windows as well. Tests compare messages of kdr against the very string
  // returned here, so the spelling has to be the one that was passed on the command line.
  std::string Temp(const std::string& name) const { return m_dir + "/" + name; }

  // A copy of a shipped example in the temporary folder.
  std::string Copy(const std::string& example, const std::string& name) const {
    // Reads and writes the whole file as bytes, so a binary example arrives unchanged. An older
    // file of that name in the folder is replaced.
    WriteFile(Temp(name), ReadFile(example));
    return Temp(name);
  }

  // `example` converted into `form` (kdr convert keeps the tree; a test
  // checks that).
  std::string InForm(const std::string& example, const Form& form, const std::string& name) const {
    // The form's flags go behind the positional arguments of convert. A failed conversion is
    // recorded with EXPECT, since ASSERT cannot be used in a function that returns a value; the
    // path is returned all the same and the caller's next check fails too.
    std::vector<std::string> args = {"convert", example, Temp(name)};
    args.insert(args.end(), form.flags.begin(), form.flags.end());
    const Result run = Kdr(args);
    EXPECT_EQ(run.status, 0) << Show(run);
    return Temp(name);
  }

  // The every-type tree as a file in `form`.
  std::string EveryType(const Form& form, const std::string& name) const {
    // Import is the way in, as it can create shapes in one step that would take many set commands,
    // such as keys of several dimensions and values without bytes.
    WriteFile(Temp("every.json"), kEveryType);
    std::vector<std::string> args = {"import", Temp("every.json"), Temp(name)};
    args.insert(args.end(), form.flags.begin(), form.flags.end());
    const Result run = Kdr(args);
    EXPECT_EQ(run.status, 0) << Show(run);
    // The JSON source is removed so that the folder holds just the key file the caller asked for.
    Remove(Temp("every.json"));
    return Temp(name);
  }

  // The overload with an error code does not throw, so removing a file that is not there is no
  // error. Nothing reports a failure to remove, either.
  static void Remove(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(rovodaro_test::FsPath(path), ignored);
  }

  // Names in the temporary folder (to see that no temporary file is left).
  std::vector<std::string> Entries() const { return m_folder.List(); }

  // Writes the input, runs the program to its end and reads back what it wrote. The stream files
  // have fixed names, so two runs must not overlap within one test. Tests with a watch in the
  // background give it names of its own for that reason.
  Result Run(const std::vector<std::string>& argv, const std::string& input) const {
    const std::string in = m_io + "/stdin", out = m_io + "/stdout", err = m_io + "/stderr";
    WriteFile(in, input);
    // The elements of a braced list are evaluated from left to right. The child has therefore
    // ended before its output files are read; with parentheses in an ordinary call that order
    // would not be guaranteed.
    Result run{WaitChild(StartChild(argv, in, out, err)), ReadFile(out), ReadFile(err)};
    // -1 comes from WaitChild. The failure is recorded here so that tests which look just at the
    // output do not pass by accident on an empty string.
    if (run.status < 0) ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(errno);
    return run;
  }

  // Runs kdr with `args`; `input` is its standard input.
  Result Kdr(const std::vector<std::string>& args, const std::string& input = std::string()) const {
    // The first argument is the program's own path, which StartChild also uses to find the
    // executable.
    std::vector<std::string> argv = {kKdr};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, input);
  }

  // Runs a shell command line in the temporary folder; "kdr" in it is the
  // tool under test (a function of the shell). Windows has no POSIX shell:
  // RunLine below reads the part of its language that the tests write.
  Result Shell(const std::string& line) const {
#if defined(_WIN32)
    return RunLine(line);
#else
    // Defines a shell function so that a line may say "kdr", just as the commands in kdr's
    // messages do. "$@" hands on the arguments unchanged, blanks included. The cd comes before the
    // line, so relative names such as odd.kdr mean files of the temporary folder, and if it fails
    // nothing of the line runs.
    const std::string script = "kdr() { " + ShellArg(kKdr) + " \"$@\"; }; cd " + ShellArg(m_dir) + " && " + line;
    // The shell's exit status is that of the last command it ran, which for a pipeline is its last
    // stage. A failure in an earlier stage shows through the output and not through the status.
    return Run({"/bin/sh", "-c", script}, "");
#endif
  }

#if defined(_WIN32)
  // The shell's words of `line`: '...' and "..." quote, \ escapes a
  // character outside them; |, <, > and && stand alone.
  static std::vector<std::string> Words(const std::string& line) {
    // Splits the line in one pass. Quoted and plain pieces that touch join into one word, because
    // only blanks and operators end a word: 'it'\''s' is read as it, then an escaped quote, then
    // s, and gives it's.
    std::vector<std::string> words;
    std::string word;
    // Tells an empty word from no word. After '' the text is empty but a word has begun, and it
    // must be kept as an empty argument; several blanks in a row must not produce such arguments.
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c == ' ' || c == '\t') {
        if (inWord) words.push_back(word);
        word.clear();
        inWord = false;
      } else if (c == '|' || c == '<' || c == '>' || (c == '&' && i + 1 < line.size() && line[i + 1] == '&')) {
        if (inWord) words.push_back(word);
        word.clear();
        inWord = false;
        // An operator ends the word before it and becomes a word of its own, so blanks around it
        // are not needed. A single & is no operator here and counts as an ordinary character; for
        // && the index skips the second one.
        words.push_back(c == '&' ? "&&" : std::string(1, c));
        if (c == '&') ++i;
      } else if (c == '\'') {
        const size_t close = line.find('\'', i + 1);
        // Nothing is special inside single quotes, not even a backslash, so the piece is copied
        // whole. Without a closing quote `close` is npos, the count becomes very large and substr
        // cuts it to what is left of the line; the next statement then ends the loop.
        word += line.substr(i + 1, close - i - 1);
        i = close == std::string::npos ? line.size() : close;
        inWord = true;
      } else if (c == '"') {
        // Starts behind the opening quote and stops on the closing one, which the outer loop then
        // steps over. A backslash is dropped and the character after it kept, so an escaped quote
        // does not end the piece.
        for (++i; i < line.size() && line[i] != '"'; ++i) {
          if (line[i] == '\\' && i + 1 < line.size()) ++i;
          word += line[i];
        }
        inWord = true;
      } else {
        // A backslash as the very last character has nothing to escape and is kept as it is.
        if (c == '\\' && i + 1 < line.size()) ++i;
        word += line[i];
        inWord = true;
      }
    }
    if (inWord) words.push_back(word);
    return words;
  }

  // A shell line of commands joined by && and pipelines of kdr, with cat
  // as a pipeline's first command and < and > naming files: what the
  // tests' lines hold, run with pipes between the processes.
  Result RunLine(const std::string& line) const {
    // Runs the pipelines between the && one after the other and joins their results into one, so
    // that a test sees the same Result as from a real shell.
    const std::vector<std::string> words = Words(line);
    Result all{0, "", ""};
    // Stops at the first pipeline that fails, which is what && means, and its status becomes that
    // of the line. The status starts at 0 so that the first pipeline runs.
    for (size_t at = 0; at < words.size() && all.status == 0;) {
      size_t end = at;
      while (end < words.size() && words[end] != "&&") ++end;
      const Result run = RunPipeline(std::vector<std::string>(words.begin() + at, words.begin() + end));
      all.status = run.status;
      all.out += run.out;
      all.err += run.err;
      // Continues behind the && at `end`. For the last pipeline this lies past the end of the
      // words and the loop stops.
      at = end + 1;
    }
    return all;
  }

  // The test program does not run in the temporary folder, so a relative name that it opens itself
  // has to be completed. The kdr processes get the folder as their directory and need no such
  // help.
  std::string InFolder(const std::string& path) const {
    return std::filesystem::path(rovodaro_test::FsPath(path)).is_absolute() ? path : Temp(path);
  }

  // Sorts the words into stages and redirections, reads the files of a leading cat, then starts
  // the processes with pipes between them and waits for them. The Result carries the status of the
  // last stage, or -1 when not every stage was started.
  Result RunPipeline(const std::vector<std::string>& words) const {
    // One stage exists from the start and each | adds another, so back() is valid from the first
    // word on.
    std::vector<std::vector<std::string>> stages(1);
    std::string input = m_io + "/stdin", output = m_io + "/stdout";
    bool redirected = false;
    // The default input is an empty file, so a command that reads standard input without being
    // given one meets the end of the input instead of waiting.
    WriteFile(input, "");
    for (size_t i = 0; i < words.size(); ++i) {
      if (words[i] == "|") {
        stages.emplace_back();
      } else if (words[i] == "<" && i + 1 < words.size()) {
        input = InFolder(words[++i]);
      } else if (words[i] == ">" && i + 1 < words.size()) {
        output = InFolder(words[++i]);
        redirected = true;
      } else {
        stages.back().push_back(words[i]);
      }
    }
    // cat at the start is the pipeline's input.
    if (!stages.empty() && !stages[0].empty() && stages[0][0] == "cat") {
      // No process is started for cat: its files are joined into one file that becomes the input
      // of the next stage, and the stage itself is dropped. Since this comes after the words were
      // sorted, it replaces an input given with <.
      std::string bytes;
      for (size_t i = 1; i < stages[0].size(); ++i) bytes += ReadFile(InFolder(stages[0][i]));
      input = m_io + "/cat";
      WriteFile(input, bytes);
      stages.erase(stages.begin());
    }
    const std::string errPath = m_io + "/stderr";
    // `in` changes hands in the loop below, as each stage gets the read end of the pipe before it.
    // The error file is opened once and shared, so messages of all stages end up in the same text.
    HANDLE in = OpenForChild(input, false), out = OpenForChild(output, true);
    const HANDLE err = OpenForChild(errPath, true);
    std::vector<ChildId> children;
    for (size_t i = 0; i < stages.size(); ++i) {
      std::vector<std::string> argv = stages[i];
      if (argv.empty() || argv[0] != "kdr") {
        ADD_FAILURE() << "not a kdr command: " << (argv.empty() ? "" : argv[0]);
        break;
      }
      argv[0] = kKdr;
      // `next` is the read end for the following stage and stays null for the last one, which
      // writes to the output file instead of a pipe. Both ends of a pipe are inheritable because a
      // child has to receive one of them.
      HANDLE next = nullptr, write = out;
      if (i + 1 < stages.size()) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        // If no pipe can be made the loop stops, and the comparison of the counts further down
        // turns that into status -1.
        if (!::CreatePipe(&next, &write, &inherit, 0)) break;
      }
      children.push_back(StartProcess(argv, in, write, err, m_dir));
      ::CloseHandle(in);
      // This process must let go of the write end once the child has its copy. As long as a copy
      // is open here, the next stage would not see the end of its input and would wait until
      // WaitChild kills it. The output file is closed once, after the loop.
      if (write != out) ::CloseHandle(write);
      in = next;
    }
    // After a complete run this is null, because the last stage left no pipe to read from. It is
    // open when the loop was left early.
    if (in) ::CloseHandle(in);
    ::CloseHandle(out);
    ::CloseHandle(err);
    // The status of the pipeline is its last command's.
    int status = -1;
    // Each child has to be waited for so that its handle is closed, and the last assignment, that
    // of the final stage, is the one that stays.
    for (ChildId child : children) status = WaitChild(child);
    if (children.size() != stages.size()) status = -1;
    // With > the output lies in the file the line named and the Result holds an empty text, as a
    // shell would show nothing. The test reads the file itself in that case.
    return Result{status, redirected ? std::string() : ReadFile(output), ReadFile(errPath)};
  }
#endif

  // Exit status and output, for failure messages.
  static std::string Show(const Result& run) {
    // Puts the status and both streams into one text, since a wrong status is mostly explained by
    // what kdr wrote to standard error.
    return "status " + std::to_string(run.status) + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
  }

  // The files of the test; Temp builds paths in it and Entries lists it.
  rovodaro_test::TempDir m_folder;
  rovodaro_test::TempDir m_streams;  // the children's standard streams
  // The paths of the two folders, set in SetUp. Both are empty until then, so Temp must not be
  // called from a constructor of a derived fixture.
  std::string m_dir;
  std::string m_io;
};

// ---- The shipped examples --------------------------------------------------

TEST_F(KdrTest, EveryExampleIsSoundInItsForm) {
  const struct {
    std::string file, form;
  } cases[] = {{kAudioText, "text, ANSI"},
               {kAudio, "binary, UTF-16"},
               {kPrefsText, "text, ANSI"},
               {kPrefs, "binary, UTF-16"}};
  for (const auto& c : cases) {
    // With --strict a warning also makes the status 1, so these examples have to be free of
    // warnings and not just loadable.
    const Result run = Kdr({"check", c.file, "--strict"});
    EXPECT_EQ(run.status, 0) << c.file << "\n" << Show(run);
    EXPECT_NE(run.out.find(": sound: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.form), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(Kdr({"check", kAudio, "--comment", "Audio Device Settings"}).status, 0);
  EXPECT_EQ(Kdr({"check", kPrefs, "--comment", "Editor Preferences"}).status, 0);
}

// Compares the trees first and the bytes second. If a text example was edited and its binary
// partner was not rebuilt, the diff names the value concerned, while the byte comparison alone
// would merely say that the files differ.
TEST_F(KdrTest, BinaryExamplesAreFreshConversionsOfTheTextOnes) {
  const struct {
    std::string text, binary;
  } cases[] = {{kAudioText, kAudio}, {kPrefsText, kPrefs}};
  for (const auto& c : cases) {
    const Result same = Kdr({"diff", c.text, c.binary});
    EXPECT_EQ(same.status, 0) << Show(same);
    EXPECT_EQ(same.out, "");
    const std::string out = Temp("fresh.kdr");
    const Result run = Kdr({"convert", c.text, out, "--binary", "--utf16"});
    ASSERT_EQ(run.status, 0) << Show(run);
    // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, which would print both binary images
    // into the report. Equal bytes also require that a conversion depends on nothing but the tree
    // and the chosen form.
    EXPECT_TRUE(ReadFile(out) == ReadFile(c.binary))
        << c.binary << " is not what kdr convert makes of " << c.text
        << " (rebuild it: the target regenerate_examples)";
  }
}

// ---- show ------------------------------------------------------------------

TEST_F(KdrTest, ShowPrintsTheOutlineWithTypedValuesInEveryForm) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    // The file name contains the name of the form, so the conversions do not overwrite one
    // another, and the heading expected below names the right file.
    const std::string file = InForm(kAudio, form, std::string(form.name) + ".kdr");
    const Result run = Kdr({"show", file});
    ASSERT_EQ(run.status, 0) << Show(run);
    EXPECT_EQ(run.err, "");
    const std::string& out = run.out;
    // The pieces start and mostly end with a line feed, so indentation and whole lines are checked
    // and not just words. The number behind # counts instances over all enclosing keys:
    // Channels[2]\Bands[1] with 4 bands to a channel is 2 * 4 + 1 = 9.
    for (const std::string& line :
         {"# " + file + ": \"Audio Device Settings\", " + form.words + "\n", std::string("\nDevice\\\n"),
          std::string("\n  Channels\\ (dim 8)\n"), std::string("\n    Bands\\ (dim 4)\n"),
          std::string("\n  Model = text \"RZ-8 Interface\"\n"), std::string("\n  SampleRate = u32 48000\n"),
          std::string("\n  BufferSize = u32 256\n"), std::string("\n    Gain = u8\n      #0 Channels[0]: 200\n"),
          std::string("\n      #2 Channels[2]: 180\n"),
          std::string("\n      Frequency = u32\n        #0 Channels[0]\\Bands[0]: 80\n"),
          std::string("\n        #9 Channels[2]\\Bands[1]: 400\n")})
      EXPECT_NE(out.find(line), std::string::npos) << "missing " << line << " in\n" << out;
    // Compares offsets in the output: the Model line has to come before the line of the child key
    // Channels. Both pieces were found above; otherwise npos would spoil the comparison.
    EXPECT_LT(out.find("Model = "), out.find("  Channels\\")) << "values come before child keys";
  }
  const Result prefs = Kdr({"show", kPrefs});
  ASSERT_EQ(prefs.status, 0) << Show(prefs);
  for (const char* line : {"\nSave As Text = u8 1\n", "\n  Recent = text (dim 4)\n    [0]: \"/home/ada/notes/todo.txt\"\n",
                           "\n    [3]: \"/etc/hosts\"\n", "\n  Toolbars\\ (dim 3)\n",
                           "\n      #2 Toolbars[2]: \"Debug\"\n", "\n    Width = u32 1280\n"})
    EXPECT_NE(prefs.out.find(line), std::string::npos) << "missing " << line << " in\n" << prefs.out;
}

// Uses the tree of kEveryType, whose values sit at the limits of their types. A wrong sign or
// width in the printing would show at once, for example 4294967295 as -1.
TEST_F(KdrTest, ShowNamesEveryStoredTypeByTheTable) {
  const std::string file = EveryType(kForms[0], "every.kdr");
  const Result run = Kdr({"show", file});
  ASSERT_EQ(run.status, 0) << Show(run);
  // The outline shows what JSON spells differently: the bool byte 02 as 2, the f32 with the bytes
  // 0100c07f as nan, and a fixed-size text by its code and size, 5:8. In "#5 Multi[1]\Inner[2]"
  // the number is 1 * 3 + 2, as Inner has dimension 3.
  for (const char* line :
       {"\nU8 = u8 (dim 2)\n  [0]: 255\n  [1]: 0\n", "\nU16 = u16 65535\n", "\nU32 = u32 4294967295\n",
        "\nU64 = u64 18446744073709551615\n", "\nI8 = i8 (dim 2)\n  [0]: -128\n  [1]: 127\n",
        "\nI16 = i16 -32768\n", "\nI32 = i32 -2147483648\n", "\nI64 = i64 -9223372036854775808\n",
        "\nF32 = f32 (dim 4)\n  [0]: 0.1\n  [1]: inf\n  [2]: nan\n  [3]: -0\n",
        "\nF64 = f64 (dim 2)\n  [0]: -2.5e-300\n  [1]: -inf\n", "\nBool = bool (dim 3)\n  [0]: true\n  [1]: false\n  [2]: 2\n",
        "\nText = text (dim 2)\n  [0]: \"Caf\xC3\xA9 \xE2\x82\xAC\"\n  [1]: \"\"\n", "\nFixed = 5:8 \"abc\"\n",
        "\nList = list (dim 2)\n  [0]: {\"a\", \"b c\"}\n  [1]: {}\n", "\nBytes = bytes 0a0b0c\n", "\nRaw = 1:3 010203\n",
        "\nRaw0 = 4:0 (no bytes)\n", "\nMulti\\ (dim 2)\n  V = u16 (dim 2)\n    #0 Multi[0] [0]: 1\n",
        "\n      #5 Multi[1]\\Inner[2]: \"f\"\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << "missing " << line << " in\n" << run.out;
}

TEST_F(KdrTest, ShowOfOneKeySelectsItsInstances) {
  // One instance by index in the path, or by total index.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"show", kAudio, "Device/Channels[2]"},
        std::vector<std::string>{"show", kAudio, "Device\\Channels", "--instance", "2"}}) {
    // Both spellings have to give the same view: one instance of Channels, with the numbers of its
    // bands unchanged. Band 1 of channel 2 is still #9 and does not start again from 0.
    const Result run = Kdr(args);
    ASSERT_EQ(run.status, 0) << Show(run);
    EXPECT_NE(run.out.find("\nDevice\\Channels[2]\\\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  Gain = u8 180\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n      #9 Channels[2]\\Bands[1]: 400\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Channels[3]"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Model"), std::string::npos) << run.out;
  }
  // The bands of channel 1 only: instances 4..7.
  const Result bands = Kdr({"show", kAudio, "Device/Channels[1]/Bands"});
  // Channel 1 owns the bands 1 * 4 = 4 up to 7, so numbers 3 and 8 are the nearest ones that must
  // not appear. The blank behind the number in the search keeps "#3 " from matching a longer
  // number.
  ASSERT_EQ(bands.status, 0) << Show(bands);
  EXPECT_NE(bands.out.find("#4 Channels[1]\\Bands[0]"), std::string::npos) << bands.out;
  EXPECT_NE(bands.out.find("#7 Channels[1]\\Bands[3]"), std::string::npos) << bands.out;
  EXPECT_EQ(bands.out.find("#8 "), std::string::npos) << bands.out;
  EXPECT_EQ(bands.out.find("#3 "), std::string::npos) << bands.out;

  // A well-formed path to something that is not there gives status 1. Channels has instances 0 to
  // 7, so index 8 is the first one outside.
  const Result missing = Kdr({"show", kAudio, "Device/Nothing"});
  EXPECT_EQ(missing.status, 1) << Show(missing);
  EXPECT_NE(missing.err.find("no key Device\\Nothing"), std::string::npos) << missing.err;
  EXPECT_EQ(Kdr({"show", kAudio, "Device/Channels[8]"}).status, 1);
  EXPECT_EQ(Kdr({"show", kAudio, "Device/Channels", "--instance", "8"}).status, 1);
  // Two ways of choosing the instance at once are a mistake in the command itself, hence status 2
  // and not 1, although either choice alone would be valid.
  EXPECT_EQ(Kdr({"show", kAudio, "Device/Channels[1]", "--instance", "1"}).status, 2);
}

// Pins the member names and the JSON types that scripts depend on: numbers stay numbers, and the
// code and size of the stored type stand beside its name.
TEST_F(KdrTest, ShowJsonIsTheDocumentedSchemaWithTypedValues) {
  const Result run = Kdr({"show", kAudio, "--json"});
  ASSERT_EQ(run.status, 0) << Show(run);
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  EXPECT_EQ(doc["schema"], "kdr-show/1");
  EXPECT_EQ(doc["file"], kAudio);
  EXPECT_EQ(doc["comment"], "Audio Device Settings");
  EXPECT_EQ(doc["syntax"], "binary");
  EXPECT_EQ(doc["encoding"], "utf-16");
  // 512 is 0x200, the same number that the tests below pass to the library's Save for a UTF-16
  // file.
  EXPECT_EQ(doc["version"], 512);
  const nlohmann::json& root = doc["key"];
  EXPECT_EQ(root["name"], "") << "the root is no key of the file";
  EXPECT_EQ(root["path"], "");
  const nlohmann::json& device = root["keys"].at(0);
  EXPECT_EQ(device["name"], "Device");
  const nlohmann::json& rate = Named(device["values"], "SampleRate");
  EXPECT_EQ(rate["type"], "u32");
  EXPECT_EQ(rate["code"], 4);
  EXPECT_EQ(rate["size"], 4);
  EXPECT_EQ(rate["elements"], nlohmann::json::array({48000}));
  const nlohmann::json& channels = device["keys"].at(0);
  EXPECT_EQ(channels["path"], "Device\\Channels");
  EXPECT_EQ(channels["dim"], 8);
  EXPECT_EQ(channels["first_instance"], 0);
  EXPECT_EQ(channels["instances"], 8);
  const nlohmann::json& gain = Named(channels["values"], "Gain");
  EXPECT_EQ(gain["type"], "u8");
  ASSERT_EQ(gain["elements"].size(), 8u);
  EXPECT_EQ(gain["elements"][2], 180);
  const nlohmann::json& bands = channels["keys"].at(0);
  // Instances multiply down the tree: 8 channels with 4 bands make 32. The elements of a value are
  // listed in that order, so index 9 belongs to Channels[2]\Bands[1].
  EXPECT_EQ(bands["instances"], 32);
  EXPECT_EQ(Named(bands["values"], "Frequency")["elements"][9], 400);

  // One instance of a key: its run of instances and the elements of those.
  const Result part = Kdr({"show", kAudio, "Device/Channels[2]/Bands", "--json"});
  ASSERT_EQ(part.status, 0) << Show(part);
  const nlohmann::json key = nlohmann::json::parse(part.out)["key"];
  EXPECT_EQ(key["path"], "Device\\Channels\\Bands");
  // Channel 2 starts at band instance 2 * 4 = 8 and has four of them. The elements in this view
  // are those of instances 8 to 11, so the first entry of the array is not instance 0 of the key
  // but instance 8.
  EXPECT_EQ(key["first_instance"], 8);
  EXPECT_EQ(key["instances"], 4);
  EXPECT_EQ(Named(key["values"], "Frequency")["elements"], nlohmann::json::array({80, 400, 2500, 8000}));

  const Result prefs = Kdr({"show", kPrefsText, "Editor", "--json"});
  ASSERT_EQ(prefs.status, 0) << Show(prefs);
  const nlohmann::json editor = nlohmann::json::parse(prefs.out);
  const nlohmann::json& recent = Named(editor["key"]["values"], "Recent");
  EXPECT_EQ(recent["dim"], 4);
  EXPECT_EQ(recent["elements"][3], "/etc/hosts");
}

// ---- get -------------------------------------------------------------------

TEST_F(KdrTest, GetPrintsOneTypedElement) {
  // Covers both separators, / and \, and both ways to name an instance. Bands[1] of Channels[2]
  // and the total index 9 have to reach the same element, 400.
  const struct {
    std::string file;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {kAudio, {"Device/Model"}, "RZ-8 Interface\n"},
      {kAudio, {"Device/SampleRate"}, "48000\n"},
      {kAudioText, {"Device\\Channels[2]\\Gain"}, "180\n"},
      {kAudio, {"Device/Channels/Gain", "--instance", "2"}, "180\n"},
      {kAudio, {"Device/Channels[2]/Name"}, "Acoustic Guitar\n"},
      {kAudio, {"Device/Channels[2]/Bands[1]/Frequency"}, "400\n"},
      {kAudio, {"Device/Channels/Bands/Frequency", "-i", "9"}, "400\n"},
      {kPrefs, {"Editor/Recent", "--element", "1"}, "/home/ada/src/main.cpp\n"},
      {kPrefs, {"Save As Text"}, "1\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"get", c.file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result run = Kdr(args);
    EXPECT_EQ(run.status, 0) << c.args[0] << "\n" << Show(run);
    EXPECT_EQ(run.out, c.out) << c.args[0];
  }
  const Result json = Kdr({"get", kAudio, "Device/Channels[2]/Bands[1]/Q", "--json"});
  ASSERT_EQ(json.status, 0) << Show(json);
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["schema"], "kdr-get/1");
  // The index in the path is reported as the total instance, 2 * 4 + 1 = 9, and the label gives it
  // back as indexes of the keys.
  EXPECT_EQ(doc["instance"], 9);
  EXPECT_EQ(doc["label"], "Channels[2]\\Bands[1]");
  EXPECT_EQ(doc["type"], "u32");
  EXPECT_EQ(doc["code"], 4);
  EXPECT_EQ(doc["size"], 4);
  EXPECT_EQ(doc["value"], 100);
}

TEST_F(KdrTest, GetReportsWhatIsMissingOrMalformed) {
  // The expected status separates two kinds of failure: 1 when the path is well formed but leads
  // to nothing in this file, 2 when the path or the options themselves make no sense. Scripts can
  // tell an absent setting from a mistyped command by it.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"Device/Nope"}, 1, "no value Device\\Nope"},
      {{"Nope/Model"}, 1, "no key Nope"},
      {{"Device/Channels"}, 1, "it is a key: kdr show " + kAudio + " Device/Channels shows it"},
      {{"Device/Channels[8]/Gain"}, 1, "has 8 instances (0..7); there is no [8]"},
      {{"Device/Channels/Gain", "--instance", "8"}, 1, "--instance 8 is outside Device\\Channels"},
      {{"Device/Model", "--element", "1"}, 1, "has 1 element"},
      {{"Device/Channels[x]/Gain"}, 2, "NAME[N]"},
      {{"Device//Model"}, 2, "empty name"},
      {{"Device/Model/"}, 2, "empty name"},
      {{"Device/Model[0]"}, 2, "--element"},
      {{"Device/Channels[2]/Gain", "--instance", "2"}, 2, "not both"},
      {{"Device/Mo]del"}, 2, "write \\] for a ']' in a name"},
      {{"Device/Channels[2"}, 2, "'[' without ']'"},
      {{"Device/Channels[2]x/Gain"}, 2, "a separator must follow"},
      {{"Device/Model", "--element", "-1"}, 2, "kdr: get: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"get", kAudio};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result run = Kdr(args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << "\n" << Show(run);
    // Standard output stays empty on failure, so that a script which captures it does not take a
    // message for a value.
    EXPECT_EQ(run.out, "") << c.args[0];
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.args[0] << "\n" << run.err;
    EXPECT_EQ(run.err.compare(0, 5, "kdr: "), 0) << run.err;
  }
}

// ---- set -------------------------------------------------------------------

TEST_F(KdrTest, SetWritesOneElementAndKeepsTheRest) {
  // Works on a copy and compares it with the example afterwards. The diff is checked as a whole,
  // which proves that the one element changed and nothing else did.
  const std::string file = Copy(kAudio, "audio.kdr");
  const Result set = Kdr({"set", file, "Device/Channels[2]/Gain", "99", "--type", "u8"});
  ASSERT_EQ(set.status, 0) << Show(set);
  EXPECT_EQ(set.err, "");
  EXPECT_EQ(Kdr({"get", file, "Device/Channels/Gain", "-i", "2"}).out, "99\n");
  const Result diff = Kdr({"diff", kAudio, file});
  EXPECT_EQ(diff.status, 1) << Show(diff);
  EXPECT_EQ(diff.out, "--- " + kAudio + "\n+++ " + file +
                          "\n~ value Device\\Channels\\Gain #2 Channels[2]: 180 -> 99\n");

  // The existing value's type is the default; text, hex and raw forms.
  ASSERT_EQ(Kdr({"set", file, "Device/SampleRate", "44100"}).status, 0);
  ASSERT_EQ(Kdr({"set", file, "Device/Channels/Name", "Bass DI", "--type", "text", "-i", "3"}).status, 0);
  // With a TYPE:SIZE that takes bytes, the digits are the stored bytes in file order: e8 03 00 00
  // is 0x3E8, or 1000. Channels[7]\Bands[0] is instance 7 * 4 = 28, the number under which get
  // reads it back below.
  ASSERT_EQ(Kdr({"set", file, "Device/Channels[7]/Bands[0]/Frequency", "e8030000", "-t", "4:4"}).status, 0);
  // Here the instance is given as a total index: 29 is 7 * 4 + 1, the band that get names
  // Channels[7]/Bands[1]. The byte 8c is 140, and blanks between the bytes are accepted.
  ASSERT_EQ(Kdr({"set", file, "Device/Channels/Bands/Q", "8c 00 00 00", "-t", "hex", "-i", "29"}).status, 0);
  EXPECT_EQ(Kdr({"get", file, "Device/SampleRate"}).out, "44100\n");
  EXPECT_EQ(Kdr({"get", file, "Device/Channels[3]/Name"}).out, "Bass DI\n");
  EXPECT_EQ(Kdr({"get", file, "Device/Channels/Bands/Frequency", "-i", "28"}).out, "1000\n");
  EXPECT_EQ(Kdr({"get", file, "Device/Channels[7]/Bands[1]/Q"}).out, "140\n");
  // Two heading lines and five changes: Gain, SampleRate, Name, Frequency and Q. An extra line
  // would mean that a set had touched a neighbour.
  EXPECT_EQ(Lines(Kdr({"diff", kAudio, file}).out), 2u + 5u);
  const Result check = Kdr({"check", file, "--comment", "Audio Device Settings"});
  EXPECT_EQ(check.status, 0) << Show(check);
}

// Every type name writes its code, size and little-endian bytes, in every
// form; get and show read them back.
TEST_F(KdrTest, SetWritesEveryTypeNameInEveryForm) {
  // Code and size together make a type: u8 and 3:2 share code 3, and bool differs from u32 in its
  // size alone. The hex column is the element as stored, lowest byte first, so 48000 = 0xBB80
  // becomes 80bb0000.
  const struct {
    const char* type;
    const char* value;
    const char* shown;  // as get prints it
    unsigned code;
    int size;
    const char* hex;  // the element in a text file
  } cases[] = {
      {"u8", "0xff", "255", 3, 1, "ff"},
      {"u16", "65535", "65535", 4, 2, "ffff"},
      {"u32", "48000", "48000", 4, 4, "80bb0000"},
      {"u64", "18446744073709551615", "18446744073709551615", 4, 8, "ffffffffffffffff"},
      {"i8", "-5", "-5", 1, 1, "fb"},
      {"i16", "-32768", "-32768", 1, 2, "0080"},
      {"i32", "-2", "-2", 1, 4, "feffffff"},
      {"i64", "-9223372036854775808", "-9223372036854775808", 1, 8, "0000000000000080"},
      {"f32", "0.5", "0.5", 2, 4, "0000003f"},
      {"f64", "-2.5", "-2.5", 2, 8, "00000000000004c0"},
      {"bool", "yes", "true", 4, 1, "01"},
      {"bytes", "0a0B0c", "0a0b0c", 0, 3, "0a0b0c"},
      {"3:2", "beef", "beef", 3, 2, "beef"},
  };
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const std::string file = InForm(kPrefs, form, std::string(form.name) + ".kdr");
    for (const auto& c : cases) {
      // A value for each type under a key that does not exist at first. The type's name serves as
      // the value's name, so the cases cannot overwrite one another.
      const std::string path = std::string("Typed/") + c.type;
      const Result set = Kdr({"set", file, path, c.value, "--type", c.type});
      ASSERT_EQ(set.status, 0) << c.type << "\n" << Show(set);
      EXPECT_EQ(Kdr({"get", file, path}).out, std::string(c.shown) + "\n") << c.type;
      const nlohmann::json doc = nlohmann::json::parse(Kdr({"get", file, path, "--json"}).out);
      EXPECT_EQ(doc["code"], c.code) << c.type;
      EXPECT_EQ(doc["size"], c.size) << c.type;
    }
    const Result check = Kdr({"check", file});
    EXPECT_EQ(check.status, 0) << Show(check);
    EXPECT_NE(check.out.find(form.words), std::string::npos) << "the form changed: " << check.out;
    // The plain byte search works just for ANSI text. In UTF-16 a zero byte follows each digit,
    // and a binary file holds the bytes themselves and no digits.
    if (form.text && !form.unicode) {
      // The bytes in file order, little-endian, as a text file spells them.
      const std::string bytes = ReadFile(file);
      for (const auto& c : cases)
        EXPECT_NE(bytes.find(std::string("\r\n") + c.hex + "\r\n"), std::string::npos) << c.type;
    }
  }
}

TEST_F(KdrTest, SetRefusesWhatWouldLoseDataAndLeavesTheFileAlone) {
  const std::string file = Copy(kAudio, "audio.kdr");
  // The bytes before the first attempt. Each refused command is followed by a comparison with
  // them, so a command that changed the file and then reported an error would be caught at its own
  // case.
  const std::string before = ReadFile(file);
  // Some of the numbers: "too long" has 8 characters and a NUL, 9 units of 2 bytes, so 5:4 would
  // need 18. Element 2147483647 of a u8 needs 2147483648 elements of one byte. Limits are tested
  // with the nearest value outside, such as 256 for u8 and 4294967296 for u32.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"Device/Model", "5", "-t", "u8"}, 2, "add --replace"},
      {{"Device/Channels/Gain", "256"}, 2, "a whole number from 0 to 255"},
      {{"Device/Channels/Gain", "ten", "-t", "u8"}, 2, "0 to 255"},
      {{"Device/SampleRate", "-1"}, 2, "0 to 4294967295"},
      {{"Device/SampleRate", "4294967296"}, 2, "0 to 4294967295"},
      {{"Device/X", "128", "-t", "i8"}, 2, "-128 to 127"},
      {{"Device/X", "-129", "-t", "i8"}, 2, "-128 to 127"},
      {{"Device/X", "70000", "-t", "u16"}, 2, "0 to 65535"},
      {{"Device/X", "1e39", "-t", "f32"}, 2, "not an f32"},
      {{"Device/X", "1.5x", "-t", "f64"}, 2, "not an f64"},
      {{"Device/X", "maybe", "-t", "bool"}, 2, "not a bool"},
      {{"Device/X", "abc", "-t", "bytes"}, 2, "odd number"},
      {{"Device/SampleRate", "44100", "-t", "4:4"}, 2, "4:4 is u32: --type u32 takes the number"},
      {{"Device/SampleRate", "e80300zz", "-t", "hex"}, 2, "not hexadecimal"},
      {{"Device/SampleRate", "e80300", "-t", "hex"}, 2, "gives 3 bytes"},
      {{"Device/Model", "00", "-t", "hex"}, 2, "fixed size"},
      {{"Device/NewThing", "00", "-t", "hex"}, 2, "existing value"},
      {{"Device/NewThing", "1"}, 2, "is a new value: give its type with --type"},
      {{"Device/X", "00", "-t", "7:1"}, 2, "above 6"},
      {{"Device/X", "00", "-t", "6:0"}, 2, "--list"},
      {{"Device/X", "00", "-t", "list"}, 2, "--list"},
      {{"Device/X", "00", "-t", "4:0"}, 2, "size 0"},
      {{"Device/X", "00", "-t", "word"}, 2, "TYPE:SIZE"},
      {{"Device/X", "ab", "-t", "5:3"}, 2, "even"},
      {{"Device/X", "too long", "-t", "5:4"}, 2, "needs 18 bytes"},
      {{"Device/ X", "1", "-t", "u8"}, 2, "blank"},
      {{"Device/A\\[1\\]", "1", "-t", "u8"}, 2, "not allowed in new names"},
      {{"Device///x", "1", "-t", "u8"}, 2, "empty name"},
      {{"Device/\\/\\/x", "1", "-t", "u8"}, 2, "// or /*"},
      {{"Device/New[1]/X", "1", "-t", "u8", "-i", "1"}, 2, "not both"},
      {{"Device/New/X", "1", "-t", "u8", "-i", "1"}, 1, "do not exist yet"},
      {{"Device/Model", "x", "-t", "text", "-e", "1"}, 1, "has 1 element"},
      {{"Device/Channels/Gain", "1", "-t", "u8", "-i", "8"}, 1, "outside"},
      {{"Device/Channels[8]/Gain", "1", "-t", "u8"}, 1, "there is no [8]"},
      {{"Device/Channels/Gain[1]", "1", "-t", "u8"}, 2, "--element"},
      {{"Device/Big", "x", "-t", "5:1048576", "-e", "100"}, 2, "bytes"},
      {{"Device/Big", "1", "-t", "u8", "-e", "2147483647"}, 2, "would take 2147483648 bytes"},
      {{"Device/L"}, 2, "VALUE is required"},
      {{"Device/L", "x", "--list", "a"}, 2, "not both"},
      {{"Device/L", "--list", "a", "--type", "u8"}, 2, "takes no --type"},
      {{"Device/Model", "--list", "a"}, 2, "add --replace"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"set", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result run = Kdr(args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "") << "\n" << Show(run);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.args[0] << "\n" << run.err;
    EXPECT_TRUE(ReadFile(file) == before) << "changed by set " << c.args[0];
  }
  // Nothing but the copy may be in the folder, so a refused set must not leave a temporary file
  // behind either.
  EXPECT_EQ(Entries(), std::vector<std::string>{"audio.kdr"});
  // With --replace the value is made anew with the new type.
  const Result replace = Kdr({"set", file, "Device/Model", "5", "-t", "u8", "--replace"});
  ASSERT_EQ(replace.status, 0) << Show(replace);
  EXPECT_EQ(Kdr({"get", file, "Device/Model"}).out, "5\n");
}

// The character used, the bytes E5 A3 B0 in UTF-8, has no place in Windows-1252. It is tried as a
// value's text, as the name of a new value, as an item of a list and as the new name of a rename,
// since each of them ends up in the file.
TEST_F(KdrTest, SetIntoAnAnsiFileRefusesCharactersItsCodePageLacks) {
  for (const Form& form : kForms) {
    if (form.unicode) continue;
    SCOPED_TRACE(form.name);
    const std::string file = InForm(kAudio, form, std::string(form.name) + ".kdr");
    const std::string before = ReadFile(file);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set", file, "Device/Model", "\xE5\xA3\xB0"},
          {"set", file, "Device/\xE5\xA3\xB0", "x", "-t", "text"},
          {"set", file, "Device/L", "--list", "a", "\xE5\xA3\xB0"},
          {"rename", file, "Device/Model", "\xE5\xA3\xB0"}}) {
      const Result run = Kdr(args);
      EXPECT_EQ(run.status, 2) << Show(run);
      EXPECT_NE(run.err.find("an ANSI file cannot keep"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("--utf16"), std::string::npos) << run.err;
      EXPECT_TRUE(ReadFile(file) == before);
    }
    // What Windows-1252 holds is kept.
    ASSERT_EQ(Kdr({"set", file, "Device/Model", "Caf\xC3\xA9 \xE2\x82\xAC"}).status, 0);
    // Both the accented letter and the euro sign exist in Windows-1252, though their codes there
    // differ from the UTF-8 bytes given. Getting the same UTF-8 back shows that kdr converts in
    // both directions.
    EXPECT_EQ(Kdr({"get", file, "Device/Model"}).out, "Caf\xC3\xA9 \xE2\x82\xAC\n");
  }
}

TEST_F(KdrTest, SetCreatesKeysAndValuesAsThePathOperationsDo) {
  const std::string file = Copy(kAudio, "audio.kdr");
  // Outputs[3] creates Outputs with dimension 4; the new value gets one
  // element, set in every instance (as the library's path operations do),
  // and a note says so.
  const Result run = Kdr({"set", file, "Device/Outputs[3]/Name", "Main R", "--type", "text"});
  ASSERT_EQ(run.status, 0) << Show(run);
  EXPECT_EQ(run.err, "kdr: note: created Device\\Outputs[3]\\Name in all 4 instances of Device\\Outputs, with 1 "
                     "element each, every one set to this value (--only writes just instance 3, element 0, and "
                     "starts the others empty or zero)\n");
  EXPECT_NE(Kdr({"show", file, "Device"}).out.find("\n  Outputs\\ (dim 4)\n"), std::string::npos);
  EXPECT_EQ(Kdr({"get", file, "Device/Outputs[3]/Name"}).out, "Main R\n");
  EXPECT_EQ(Kdr({"get", file, "Device/Outputs[0]/Name"}).out, "Main R\n");
  // --element 2 on a missing value makes three elements.
  const Result three = Kdr({"set", file, "Device/Presets", "Live", "-t", "text", "-e", "2"});
  ASSERT_EQ(three.status, 0);
  EXPECT_NE(three.err.find("with 3 elements, every one set to this value"), std::string::npos) << three.err;
  const nlohmann::json doc = nlohmann::json::parse(Kdr({"get", file, "Device/Presets", "-e", "2", "--json"}).out);
  EXPECT_EQ(doc["dim"], 3);
  EXPECT_EQ(doc["value"], "Live");
  EXPECT_EQ(Kdr({"get", file, "Device/Presets", "-e", "3"}).status, 1);
  // An existing key keeps its dimension: Channels[9] does not exist.
  const Result beyond = Kdr({"set", file, "Device/Channels[9]/Gain", "1", "-t", "u8"});
  EXPECT_EQ(beyond.status, 1) << Show(beyond);
  // Writing an existing value says nothing.
  EXPECT_EQ(Kdr({"set", file, "Device/Outputs[1]/Name", "Main L"}).err, "");
  EXPECT_EQ(Kdr({"check", file}).status, 0);
}

// The counterpart of the test before it: with --only the other instances of a new value start at
// zero or empty, and no note is printed because nothing beyond the named element was given a
// value.
TEST_F(KdrTest, SetOnlyWritesTheSelectedInstanceInEveryForm) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const std::string file = InForm(kAudio, form, std::string(form.name) + ".kdr");
    // The -- makes -12 a value and not an option; the --type after it is read as an option again.
    const Result pan = Kdr({"set", file, "Device/Channels[2]/Pan", "--only", "--", "-12", "--type", "i8"});
    ASSERT_EQ(pan.status, 0) << Show(pan);
    EXPECT_EQ(pan.err, "");
    const Result name = Kdr({"set", file, "Device/Channels/Label", "Guitar", "-t", "text", "-i", "2", "-e", "1", "--only"});
    ASSERT_EQ(name.status, 0) << Show(name);
    const nlohmann::json doc = nlohmann::json::parse(Kdr({"export", file}).out);
    const nlohmann::json& channels = doc["root"]["keys"][0]["keys"][0];
    EXPECT_EQ(Named(channels["values"], "Pan")["elements"], nlohmann::json::array({0, 0, -12, 0, 0, 0, 0, 0}));
    const nlohmann::json& label = Named(channels["values"], "Label");
    EXPECT_EQ(label["dim"], 2);
    nlohmann::json expected = nlohmann::json::array();
    // Element 1 was named, so Label has 2 elements in each of the 8 channels, 16 in all, listed
    // channel by channel. Channel 2, element 1 is number 2 * 2 + 1 = 5, and the other 15 must be
    // empty.
    for (int i = 0; i < 16; ++i) expected.push_back(i == 5 ? "Guitar" : "");
    EXPECT_EQ(label["elements"], expected);
    // --replace with --only starts the others at zero as well.
    ASSERT_EQ(Kdr({"set", file, "Device/Channels[1]/Gain", "7", "-t", "u16", "--replace", "--only"}).status, 0);
    EXPECT_EQ(Named(nlohmann::json::parse(Kdr({"export", file}).out)["root"]["keys"][0]["keys"][0]["values"],
                    "Gain")["elements"],
              nlohmann::json::array({0, 7, 0, 0, 0, 0, 0, 0}));
  }
}

// Checks the three views of a list: get prints one item to a line, show prints them in braces, and
// JSON gives an array. The item "a b" shows that a blank does not split an item.
TEST_F(KdrTest, SetWritesStringLists) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const std::string file = InForm(kPrefs, form, std::string(form.name) + ".kdr");
    ASSERT_EQ(Kdr({"set", file, "Editor/Extensions", "--list", ".c", ".h", "a b"}).status, 0);
    EXPECT_EQ(Kdr({"get", file, "Editor/Extensions"}).out, ".c\n.h\na b\n");
    EXPECT_NE(Kdr({"show", file, "Editor"}).out.find("\n  Extensions = list {\".c\", \".h\", \"a b\"}\n"),
              std::string::npos);
    const nlohmann::json doc = nlohmann::json::parse(Kdr({"get", file, "Editor/Extensions", "--json"}).out);
    EXPECT_EQ(doc["type"], "list");
    EXPECT_EQ(doc["value"], nlohmann::json::array({".c", ".h", "a b"}));
    // An empty list, and a list over a text only with --replace.
    ASSERT_EQ(Kdr({"set", file, "Editor/Extensions", "--list"}).status, 0);
    EXPECT_EQ(nlohmann::json::parse(Kdr({"get", file, "Editor/Extensions", "--json"}).out)["value"],
              nlohmann::json::array());
    // Theme holds a text, so turning it into a list would drop that text. It takes --replace, as
    // any change of type does in these tests.
    EXPECT_EQ(Kdr({"set", file, "Editor/Theme", "--list", "a"}).status, 2);
    const Result plain = Kdr({"set", file, "Editor/Extensions", ".py"});
    EXPECT_EQ(plain.status, 2);
    EXPECT_NE(plain.err.find("is a string list: write its items with --list A B C"), std::string::npos) << plain.err;
    ASSERT_EQ(Kdr({"set", file, "Editor/Theme", "--list", "Dark", "Light", "--replace"}).status, 0);
    EXPECT_EQ(Kdr({"get", file, "Editor/Theme"}).out, "Dark\nLight\n");
    EXPECT_EQ(Kdr({"check", file}).status, 0);
  }
}

TEST_F(KdrTest, DoubleDashEndsOptionsForTheValueOnly) {
  const std::string file = Copy(kAudio, "audio.kdr");
  // The cases run in order on the same file: the first creates Offset and the later ones overwrite
  // it. After the last it holds -7, which the get below expects. The third case has the options
  // before the --, and the fourth writes the text --type itself as a value.
  const struct {
    std::vector<std::string> args;
    std::string path, value;
  } cases[] = {
      {{"set", file, "Device/Offset", "--", "-5", "--type", "i8"}, "Device/Offset", "-5\n"},
      {{"set", file, "--type", "i8", "--", "Device/Offset", "-6"}, "Device/Offset", "-6\n"},
      {{"set", "--type", "text", "--", file, "Device/Dash", "-x"}, "Device/Dash", "-x\n"},
      {{"set", file, "Device/Dash", "--", "--type", "--type", "text"}, "Device/Dash", "--type\n"},
      {{"set", file, "Device/Offset", "-7", "--type", "i8"}, "Device/Offset", "-7\n"},
  };
  for (const auto& c : cases) {
    const Result run = Kdr(c.args);
    ASSERT_EQ(run.status, 0) << Show(run);
    EXPECT_EQ(Kdr({"get", file, c.path}).out, c.value);
  }
  EXPECT_EQ(Kdr({"get", file, "--", "Device/Offset"}).out, "-7\n");
}

// ---- forms -------------------------------------------------------------------

TEST_F(KdrTest, ChangesKeepTheFormOfTheFile) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    // editor-prefs holds "Save As Text" = 1, which would make a library
    // save write text; the file keeps its own form all the same.
    const std::string file = InForm(kPrefs, form, std::string(form.name) + ".kdr");
    // The steps build on one another: New is created, renamed to Old and then deleted under that
    // name. TabWidth is set twice so that the closing get can tell the last write, 2, from the
    // first.
    const std::vector<std::vector<std::string>> changes = {
        {"set", file, "Editor/TabWidth", "8"},
        {"set", file, "Editor/New/Thing", "1", "-t", "u8"},
        {"rename", file, "Editor/New", "Old"},
        {"delete", file, "Editor/Old"},
        {"set", file, "Save As Text", "0"},
        {"set", file, "Editor/TabWidth", "2"},
        {"compact", file}};
    for (const std::vector<std::string>& change : changes) {
      // The form is checked after each step and not once at the end, since a later step could
      // otherwise hide that an earlier one had changed it. Standard error has to stay empty, so
      // these commands may print no note.
      const Result run = Kdr(change);
      ASSERT_EQ(run.status, 0) << change[0] << "\n" << Show(run);
      EXPECT_EQ(run.err, "") << change[0];
      const Result check = Kdr({"check", file});
      EXPECT_NE(check.out.find(form.words), std::string::npos) << change[0] << ": " << check.out;
    }
    EXPECT_EQ(Kdr({"get", file, "Editor/TabWidth"}).out, "2\n");
  }
}

TEST_F(KdrTest, TextAndBinaryFlagsChangeTheFormAndTellAboutSaveAsText) {
  const std::string file = Copy(kAudio, "audio.kdr");  // binary, no "Save As Text"
  // SampleRate is 48000 already, so the tree does not change. The file still has to be written
  // anew, because the flag asks for another form.
  const Result text = Kdr({"set", file, "Device/SampleRate", "48000", "--text"});
  ASSERT_EQ(text.status, 0) << Show(text);
  EXPECT_NE(Kdr({"check", file}).out.find("text, UTF-16"), std::string::npos);
  EXPECT_NE(text.err.find("kdr: note: " + file + " is in text form now, but its root value \"Save As Text\" is "
                          "missing or 0"),
            std::string::npos)
      << text.err;
  // The note also has to offer the command that sets the value. The blanks in its name make quotes
  // necessary there.
  EXPECT_NE(text.err.find("kdr set " + file + " 'Save As Text' 1 --type u8"), std::string::npos) << text.err;
  // The file changes form even when the tree does not change.
  ASSERT_EQ(Kdr({"rename", file, "Device", "Device", "--binary"}).status, 0);
  EXPECT_NE(Kdr({"check", file}).out.find("binary, UTF-16"), std::string::npos);
  // The same flag on delete, so that the change of form is seen to work outside set and rename as
  // well.
  ASSERT_EQ(Kdr({"delete", file, "Device/Serial", "--text"}).status, 0);
  EXPECT_NE(Kdr({"check", file}).out.find("text, UTF-16"), std::string::npos);
  // The two flags contradict each other, which is a usage error and not a case of the last one
  // winning.
  EXPECT_EQ(Kdr({"set", file, "A", "1", "-t", "u8", "--text", "--binary"}).status, 2);
}

// A host that opens a file made by `kdr new --text` and saves it keeps the
// text form: the library's save follows "Save As Text", which new sets.
TEST_F(KdrTest, NewTextFileStaysTextWhenAHostSavesIt) {
  for (bool ansi : {false, true}) {
    const std::string file = Temp(ansi ? "ansi.kdr" : "utf16.kdr");
    std::vector<std::string> args = {"new", file, "--comment", "Host", "--text"};
    if (ansi) args.push_back("--ansi");
    ASSERT_EQ(Kdr(args).status, 0);
    EXPECT_EQ(Kdr({"get", file, "Save As Text"}).out, "1\n");
    // Widens byte by byte, which gives the right UTF-16 as long as the path of the temporary
    // folder is plain ASCII.
    const std::u16string path(file.begin(), file.end());
    {
      // The key, and the root that refers to it, live in a block of their own. The host has let go
      // of the file when check and get read it below.
      TInFileKey source(path.c_str(), u"Host", nullptr, true, 0);
      ASSERT_EQ(source.GetErrorState(), TInKey::esOk);
      TGenericRegistryKey root(source, 0);
      ASSERT_TRUE(root.SetValue(u"Window\\Width", TBinValue<unsigned char>(7), 0, true, false));
      // The second argument selects the encoding: 0x100 for ANSI and 0x200 for UTF-16, as the
      // check that follows shows. Text or binary is not given here; it comes from "Save As Text"
      // in the tree.
      ASSERT_TRUE(source.Save(true, ansi ? 0x100 : 0x200));
    }
    const Result check = Kdr({"check", file, "--comment", "Host"});
    EXPECT_NE(check.out.find(ansi ? "text, ANSI" : "text, UTF-16"), std::string::npos) << check.out;
    EXPECT_EQ(Kdr({"get", file, "Window/Width"}).out, "7\n");
  }
}

// ---- paths -------------------------------------------------------------------

TEST_F(KdrTest, EscapedPathsReachNamesWithSpecialCharacters) {
  // Hosts may name keys and values freely (RenameKey takes any name); an
  // import makes such a tree.
  WriteFile(Temp("odd.json"), R"({"schema": "kdr-key-file/1", "comment": "Odd Names",
    "root": {"keys": [{"name": "In/Out", "keys": [{"name": "A\\B", "values": [
      {"name": "Gain[dB]", "type": "i8", "elements": [-3]}]}]}]}})");
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const std::string file = Temp(std::string(form.name) + ".kdr");
    std::vector<std::string> args = {"import", Temp("odd.json"), file};
    args.insert(args.end(), form.flags.begin(), form.flags.end());
    ASSERT_EQ(Kdr(args).status, 0);
    const std::string path = "In\\/Out/A\\\\B/Gain\\[dB\\]";
    EXPECT_EQ(Kdr({"get", file, path}).out, "-3\n");
    EXPECT_EQ(Kdr({"get", file, "In\\/Out\\A\\\\B\\Gain\\[dB\\]"}).out, "-3\n");
    const Result show = Kdr({"show", file});
    EXPECT_NE(show.out.find("In\\/Out\\\n  A\\\\B\\\n    Gain\\[dB\\] = i8 -3\n"), std::string::npos) << show.out;
    ASSERT_EQ(Kdr({"set", file, path, "--", "-4"}).status, 0);
    EXPECT_EQ(Kdr({"get", file, path}).out, "-4\n");
    // A new name may hold '/', written \/.
    ASSERT_EQ(Kdr({"set", file, "In\\/Out/A\\\\B/L\\/R", "1", "-t", "u8"}).status, 0);
    // The new name given to rename is a plain name and not a path, so its / is written without a
    // backslash. When the value is addressed by path afterwards, the same character has to be
    // escaped.
    ASSERT_EQ(Kdr({"rename", file, path, "Gain/dB"}).status, 0);
    EXPECT_EQ(Kdr({"get", file, "In\\/Out/A\\\\B/Gain\\/dB"}).out, "-4\n");
    ASSERT_EQ(Kdr({"delete", file, "In\\/Out/A\\\\B"}).status, 0);
    // Deleting the inner key leaves the outer one in place, now empty, and the output is compared
    // as a whole to show that nothing else remains.
    EXPECT_EQ(Kdr({"show", file}).out, "# " + file + ": \"Odd Names\", " + form.words + "\nIn\\/Out\\\n");
  }
}

// Suggestions in messages are commands that work when pasted into a shell.
TEST_F(KdrTest, SuggestedCommandsWorkWhenPasted) {
  // The blank in the file name is there to force quotes. Without them a pasted command would split
  // the name into two arguments.
  const std::string file = Copy(kAudio, "my audio.kdr");
  const Result run = Kdr({"get", file, "Device/Channels[2]/Bands"});
  EXPECT_EQ(run.status, 1);
  const size_t at = run.err.find("kdr show ");
  ASSERT_NE(at, std::string::npos) << run.err;
  // Cuts the command out of the message: from "kdr show " up to the words that follow it. If the
  // wording of the message changes, this and the search before it have to follow.
  const std::string command = run.err.substr(at, run.err.find(" shows it") - at);
  EXPECT_EQ(command, "kdr show '" + file + "' 'Device/Channels[2]/Bands'");
  const Result pasted = Shell(command);
  EXPECT_EQ(pasted.status, 0) << Show(pasted);
  EXPECT_NE(pasted.out.find("#8 Channels[2]\\Bands[0]"), std::string::npos) << pasted.out;

  // A quote in the name is the hard case for quoting with single quotes. The set that follows
  // appends a record, which makes check recommend a compact of this very file.
  const std::string grown = Copy(kAudio, "it's.kdr");
  ASSERT_EQ(Kdr({"set", grown, "Device/SampleRate", "1"}).status, 0);
  const Result check = Kdr({"check", grown});
  const size_t compact = check.err.find("kdr compact ");
  ASSERT_NE(compact, std::string::npos) << check.err;
  // Runs the recommended command exactly as printed. The strict check afterwards shows that it
  // worked on the right file and removed the cause of the warning.
  const Result fix = Shell(check.err.substr(compact, check.err.find(" rewrites it") - compact));
  EXPECT_EQ(fix.status, 0) << Show(fix);
  EXPECT_EQ(Kdr({"check", grown, "--strict"}).status, 0);
}

// ---- delete, rename ------------------------------------------------------------

TEST_F(KdrTest, DeleteAndRenameKeysAndValuesInEveryForm) {
  // Deletes a whole key and a single value, then renames a value and the key around it, and reads
  // the result through the new names.
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const std::string file = InForm(kAudio, form, std::string(form.name) + ".kdr");
    ASSERT_EQ(Kdr({"delete", file, "Device/Channels/Bands"}).status, 0);
    ASSERT_EQ(Kdr({"delete", file, "Device/Serial"}).status, 0);
    ASSERT_EQ(Kdr({"rename", file, "Device/Channels/Gain", "Level"}).status, 0);
    ASSERT_EQ(Kdr({"rename", file, "Device/Channels", "Inputs"}).status, 0);
    EXPECT_EQ(Kdr({"get", file, "Device/Inputs[2]/Level"}).out, "180\n");
    const Result diff = Kdr({"diff", kAudio, file});
    // Diff matches keys by name, so a renamed key appears as one removed and one added. What lies
    // below is not listed, which is why the deleted Bands and the renamed Gain have no lines of
    // their own.
    EXPECT_EQ(diff.out, "--- " + kAudio + "\n+++ " + file +
                            "\n- value Device\\Serial = text\n- key Device\\Channels\\ (dim 8)\n"
                            "+ key Device\\Inputs\\ (dim 8)\n");
    // An index in the path would suggest that one instance can be deleted, which a value with
    // elements for all instances does not allow; the message asks for the path without it. The
    // unknown names give status 1 and the misused commands status 2.
    const struct {
      std::vector<std::string> args;
      int status;
      std::string err;
    } refusals[] = {
        {{"delete", file, "Device/Nothing"}, 1, "no key or value Device\\Nothing"},
        {{"delete", file, "Device/Inputs[2]/Level"}, 2, "without [2]"},
        {{"rename", file, "Device/Inputs/Level", "Mute"}, 2, "exists beside"},
        {{"rename", file, "Device/Inputs/Level", "A/B\\C"}, 2, "not allowed in new names"},
        {{"delete", file, "Device/Model", "--key"}, 1, "no key Device\\Model"},
        {{"delete", file, "Device/Inputs", "--value"}, 1, "no value Device\\Inputs"},
    };
    const std::string before = ReadFile(file);
    for (const auto& r : refusals) {
      const Result run = Kdr(r.args);
      EXPECT_EQ(run.status, r.status) << r.args[2] << "\n" << Show(run);
      EXPECT_NE(run.err.find(r.err), std::string::npos) << run.err;
      EXPECT_TRUE(ReadFile(file) == before);
    }
    EXPECT_NE(Kdr({"check", file}).out.find(form.words), std::string::npos);
  }
}

// A key and a value may have the same name under one parent. Delete then refuses to guess, and
// --value removes just the value: the channels are still readable, and the final diff finds the
// original tree again.
TEST_F(KdrTest, AKeyAndAValueOfOneNameAreTold) {
  const std::string file = Copy(kAudio, "audio.kdr");
  ASSERT_EQ(Kdr({"set", file, "Device/Channels", "1", "-t", "u8"}).status, 0);  // a value
  const Result both = Kdr({"delete", file, "Device/Channels"});
  EXPECT_EQ(both.status, 2) << Show(both);
  EXPECT_NE(both.err.find("--key or --value"), std::string::npos) << both.err;
  ASSERT_EQ(Kdr({"delete", file, "Device/Channels", "--value"}).status, 0);
  EXPECT_EQ(Kdr({"get", file, "Device/Channels[2]/Gain"}).out, "180\n");
  EXPECT_EQ(Kdr({"diff", kAudio, file}).status, 0);
}

// ---- new, convert, diff --------------------------------------------------------

TEST_F(KdrTest, NewMakesAnEmptyFileInEachForm) {
  // `start` holds the first bytes of the file. The UTF-16 ones contain zero bytes, at which a
  // plain literal would end, so their length is given: 2 bytes for the byte order mark and 5
  // characters of 2 bytes, 12 in all.
  const struct {
    std::vector<std::string> flags;
    std::string start, form;
    bool text;
  } cases[] = {
      {{}, std::string("\xFF\xFE" "0\0K\0D\0R\0B\0", 12), "binary, UTF-16", false},
      {{"--text"}, std::string("\xFF\xFE" "0\0K\0D\0R\0T\0", 12), "text, UTF-16", true},
      {{"--ansi"}, "0KDRB", "binary, ANSI", false},
      {{"--text", "--ansi"}, "0KDRT", "text, ANSI", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = Temp("new" + std::to_string(n++) + ".kdr");
    std::vector<std::string> args = {"new", file, "--comment", "Empty Tree"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const Result run = Kdr(args);
    ASSERT_EQ(run.status, 0) << Show(run);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(file).compare(0, c.start.size(), c.start), 0) << c.form;
    const Result check = Kdr({"check", file, "--comment", "Empty Tree", "--strict"});
    EXPECT_EQ(check.status, 0) << Show(check);
    EXPECT_NE(check.out.find(c.form + ", version"), std::string::npos) << check.out;
    // A new text file is not quite empty: it holds "Save As Text" = 1, so that a later save
    // through the library keeps the text form. The binary ones hold no value at all.
    EXPECT_NE(check.out.find(c.text ? "0 keys, 1 value" : "0 keys, 0 values"), std::string::npos) << check.out;
    EXPECT_EQ(Kdr({"show", file}).out,
              "# " + file + ": \"Empty Tree\", " + c.form + "\n" + (c.text ? "Save As Text = u8 1\n" : ""));
  }
  // An existing file is kept unless --force.
  const std::string file = Temp("new0.kdr");
  EXPECT_EQ(Kdr({"new", file, "--comment", "Other"}).status, 2);
  EXPECT_EQ(Kdr({"check", file, "--comment", "Empty Tree"}).status, 0);
  EXPECT_EQ(Kdr({"new", file, "--comment", "Other", "--force"}).status, 0);
  EXPECT_EQ(Kdr({"check", file, "--comment", "Other"}).status, 0);
  // Comments that a text file could not keep.
  for (const char* comment : {"", " lead", "//x", "a\nb"})
    EXPECT_EQ(Kdr({"new", Temp("bad.kdr"), "--comment", comment}).status, 2) << comment;
  // A comment is required because it is part of the file, and check --comment compares it.
  EXPECT_EQ(Kdr({"new", Temp("x.kdr")}).status, 2);  // --comment is required
  // A new file, filled by set, shown.
  ASSERT_EQ(Kdr({"set", file, "A/B[1]/C", "hello", "-t", "text"}).status, 0);
  // B[1] gave the new key 2 instances, and without --only both of them received the text. The
  // whole output is compared, so leftovers of the earlier file would show.
  EXPECT_EQ(Kdr({"show", file}).out,
            "# " + file + ": \"Other\", binary, UTF-16\nA\\\n  B\\ (dim 2)\n    C = text\n"
            "      #0 B[0]: \"hello\"\n      #1 B[1]: \"hello\"\n");
}

// Goes from binary to text and on to binary ANSI, and uses diff as the measure: the form must not
// count as a difference, while a changed comment must.
TEST_F(KdrTest, ConvertChangesFormAndEncodingAndNothingElse) {
  const std::string text = Temp("audio.txt.kdr"), ansi = Temp("audio.ansi.kdr");
  const Result toText = Kdr({"convert", kAudio, text, "--text"});
  ASSERT_EQ(toText.status, 0) << Show(toText);
  EXPECT_NE(Kdr({"check", text}).out.find("text, UTF-16"), std::string::npos);
  EXPECT_EQ(Kdr({"diff", kAudio, text}).status, 0);
  ASSERT_EQ(Kdr({"convert", text, ansi, "--binary", "--ansi", "--comment", "Renamed"}).status, 0);
  EXPECT_NE(Kdr({"check", ansi, "--comment", "Renamed"}).out.find("binary, ANSI"), std::string::npos);
  const Result diff = Kdr({"diff", kAudio, ansi});
  EXPECT_EQ(diff.status, 1);
  EXPECT_EQ(diff.out, "--- " + kAudio + "\n+++ " + ansi +
                          "\n~ comment: \"Audio Device Settings\" -> \"Renamed\"\n");
  // In place.
  ASSERT_EQ(Kdr({"convert", text, text, "--binary"}).status, 0);
  EXPECT_EQ(Kdr({"diff", kAudio, text}).status, 0);
  EXPECT_EQ(Kdr({"convert", kAudio, Temp("x"), "--text", "--binary"}).status, 2);
}

TEST_F(KdrTest, ConvertThatWouldLoseCharactersLeavesTheTargetAlone) {
  const std::string file = Copy(kAudio, "audio.kdr");
  ASSERT_EQ(Kdr({"set", file, "Device/Channels[0]/Name", "\xE5\xA3\xB0 (voice)", "-t", "text"}).status, 0);
  // The target is filled with another valid key file first. That shows the difference between a
  // target left alone and one that was emptied or half written before the failure.
  const std::string out = Copy(kPrefs, "out.kdr");
  const Result run = Kdr({"convert", file, out, "--ansi"});
  EXPECT_EQ(run.status, 4) << Show(run);
  EXPECT_NE(run.err.find("Device\\Channels\\Name"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadFile(out) == ReadFile(kPrefs));
  // The same two names as before the conversion: a file written on the way to the target must be
  // gone after the failure.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"audio.kdr", "out.kdr"}));
  // UTF-16 keeps it.
  ASSERT_EQ(Kdr({"convert", file, out, "--text"}).status, 0);
  EXPECT_EQ(Kdr({"get", out, "Device/Channels[0]/Name"}).out, "\xE5\xA3\xB0 (voice)\n");
}

TEST_F(KdrTest, DiffListsAddedRemovedAndChangedAsTextAndJson) {
  const std::string file = Copy(kPrefs, "prefs.kdr");
  ASSERT_EQ(Kdr({"set", file, "Editor/Recent", "/tmp/new.txt", "-t", "text", "-e", "2"}).status, 0);
  ASSERT_EQ(Kdr({"set", file, "Editor/Toolbars[1]/Visible", "0", "-t", "u8"}).status, 0);
  ASSERT_EQ(Kdr({"set", file, "Editor/Spelling/Language", "en", "-t", "text"}).status, 0);
  ASSERT_EQ(Kdr({"set", file, "Editor/Window/Width", "1920"}).status, 0);
  ASSERT_EQ(Kdr({"delete", file, "Editor/Font/Size"}).status, 0);
  // The number stays 4 and only the type changes, from u8 to u16. Diff reports the two types and
  // says that it did not compare the elements.
  ASSERT_EQ(Kdr({"set", file, "Editor/TabWidth", "4", "-t", "u16", "--replace"}).status, 0);
  const Result run = Kdr({"diff", kPrefs, file});
  EXPECT_EQ(run.status, 1) << Show(run);
  // The six lines stand for the six commands above. The values of a key come before its child
  // keys, and an added key takes one line, without lines for the values in it. The position is
  // given with [2] for an element and with #1 for an instance.
  EXPECT_EQ(run.out, "--- " + kPrefs + "\n+++ " + file +
                         "\n~ value Editor\\Recent [2]: \"/home/ada/src/README.md\" -> \"/tmp/new.txt\""
                         "\n~ value Editor\\TabWidth: u8 -> u16 (elements not compared)"
                         "\n- value Editor\\Font\\Size = u8"
                         "\n+ key Editor\\Spelling\\"
                         "\n~ value Editor\\Toolbars\\Visible #1 Toolbars[1]: 1 -> 0"
                         "\n~ value Editor\\Window\\Width: 1280 -> 1920\n");
  const Result json = Kdr({"diff", kPrefs, file, "--json"});
  EXPECT_EQ(json.status, 1) << Show(json);
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["schema"], "kdr-diff/1");
  EXPECT_EQ(doc["a"], kPrefs);
  EXPECT_EQ(doc["b"], file);
  const nlohmann::json& list = doc["differences"];
  ASSERT_EQ(list.size(), 6u) << list.dump();
  EXPECT_EQ(list[0], nlohmann::json::parse(R"({"change": "changed", "what": "value", "path": "Editor\\Recent",
      "type": "text", "element": 2, "from": "/home/ada/src/README.md", "to": "/tmp/new.txt"})"));
  // For a changed type, "from" and "to" are objects that describe the shape. For a changed
  // element, as in the first and last entries, they are the values themselves.
  EXPECT_EQ(list[1]["from"], nlohmann::json::parse(R"({"type": "u8", "code": 3, "size": 1, "dim": 1})"));
  EXPECT_EQ(list[1]["to"]["type"], "u16");
  EXPECT_EQ(list[2], nlohmann::json::parse(R"({"change": "removed", "what": "value", "path": "Editor\\Font\\Size",
      "type": "u8", "code": 3, "size": 1, "dim": 1})"));
  EXPECT_EQ(list[3], nlohmann::json::parse(R"({"change": "added", "what": "key", "path": "Editor\\Spelling", "dim": 1})"));
  EXPECT_EQ(list[4]["instance"], 1);
  EXPECT_EQ(list[4]["label"], "Toolbars[1]");
  EXPECT_EQ(list[5]["from"], 1280);
  EXPECT_EQ(list[5]["to"], 1920);
  const Result same = Kdr({"diff", file, file, "--json"});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(nlohmann::json::parse(same.out)["differences"], nlohmann::json::array());
  // A file that cannot be opened gives 3, which keeps it apart from 1, the answer that the files
  // differ.
  EXPECT_EQ(Kdr({"diff", kPrefs, Temp("missing.kdr")}).status, 3);
}

// ---- standard input and output ---------------------------------------------------

TEST_F(KdrTest, DashIsStandardInputAndOutputEverywhere) {
  const std::string audio = ShellArg(kAudio);
  // An empty `out` is found in every text, so in those cases the status alone decides. It is
  // enough for diff, which returns 1 when it finds a difference.
  const struct {
    std::string line;
    std::string out;  // a part of the output
  } cases[] = {
      {"kdr show - < " + audio, "# standard input: \"Audio Device Settings\", binary, UTF-16\n"},
      {"cat " + audio + " | kdr get - Device/SampleRate", "48000\n"},
      {"cat " + audio + " | kdr check -", "standard input: sound: "},
      {"cat " + audio + " | kdr diff - " + audio, ""},
      {"kdr convert " + audio + " - --text --ansi | kdr check -", "standard input: sound: \"Audio Device Settings\", text, ANSI"},
      {"cat " + audio + " | kdr set - Device/SampleRate 96000 | kdr get - Device/SampleRate", "96000\n"},
      {"cat " + audio + " | kdr set - Device/Gain 1 -t u8 --text | kdr check -", "text, UTF-16"},
      {"cat " + audio + " | kdr delete - Device/Channels | kdr show - Device", "Device\\\n  BufferSize = u32 256\n"},
      {"cat " + audio + " | kdr rename - Device Box | kdr get - Box/Model", "RZ-8 Interface\n"},
      {"kdr new - --comment Piped --text | kdr show -", "# standard input: \"Piped\", text, UTF-16\nSave As Text = u8 1\n"},
      {"kdr export " + audio + " | kdr import - - | kdr get - Device/Channels[3]/Name", "Bass\n"},
      {"kdr export - < " + audio + " | kdr import - imported.kdr && kdr diff imported.kdr " + audio, ""},
      {"kdr export " + audio + " exported.json && kdr import exported.json - | kdr check -", "sound"},
  };
  for (const auto& c : cases) {
    const Result run = Shell(c.line);
    EXPECT_EQ(run.status, 0) << c.line << "\n" << Show(run);
    EXPECT_NE(run.out.find(c.out), std::string::npos) << c.line << "\n" << run.out;
  }
  // A set that fails writes nothing to the pipe.
  const Result failed = Shell("cat " + audio + " | kdr set - Device/Model 5 -t u8 > out.kdr");
  EXPECT_EQ(failed.status, 2) << Show(failed);
  EXPECT_EQ(ReadFile(Temp("out.kdr")), "");
  const Result both = Kdr({"diff", "-", "-"});
  EXPECT_EQ(both.status, 2);
  // The first 30 bytes of the example hold the start of the file but no complete tree. The message
  // names the source as "standard input", since there is no path to show.
  const Result damaged = Kdr({"show", "-"}, ReadFile(kAudio).substr(0, 30));
  EXPECT_EQ(damaged.status, 3) << Show(damaged);
  EXPECT_EQ(damaged.err.compare(0, 36, "kdr: standard input: cannot be read:"), 0) << damaged.err;
  // compact through a pipe rewrites the superseded records away.
  const std::string grown = Copy(kAudio, "grown.kdr");
  ASSERT_EQ(Kdr({"set", grown, "Device/SampleRate", "96000"}).status, 0);
  // With - the rewritten image goes to standard output, so the line with the old and new sizes
  // must not be mixed into it. Comparing with a compact in place proves that.
  const Result compacted = Kdr({"compact", "-"}, ReadFile(grown));
  EXPECT_EQ(compacted.status, 0) << Show(compacted);
  ASSERT_EQ(Kdr({"compact", grown}).status, 0);
  EXPECT_TRUE(compacted.out == ReadFile(grown));
  // A file named - is ./-.
  Copy(kAudio, "-");
  EXPECT_EQ(Shell("kdr get ./- Device/SampleRate").out, "48000\n");
}

// ---- export, import ---------------------------------------------------------------

// `kdr export | kdr import` gives the bytes that `kdr compact` gives, for
// every shipped example and a file with every type, in every form.
TEST_F(KdrTest, ExportImportRoundTripsByteForByteAfterCompact) {
  // The four examples, then two files for each of the four forms, 12 in all. The examples are only
  // read; the compact below works on copies.
  std::vector<std::string> files = {kAudio, kAudioText, kPrefs, kPrefsText};
  for (const Form& form : kForms) {
    files.push_back(EveryType(form, std::string("every-") + form.name + ".kdr"));
    files.push_back(InForm(kAudio, form, std::string("audio-") + form.name + ".kdr"));
  }
  int n = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string compacted = Copy(file, "compacted" + std::to_string(n) + ".kdr");
    // Both files of a round carry the same number; the counter moves on after its second use.
    const std::string imported = Temp("imported" + std::to_string(n++) + ".kdr");
    ASSERT_EQ(Kdr({"compact", compacted}).status, 0);
    const Result run = Shell("kdr export " + ShellArg(file) + " | kdr import - " + ShellArg(imported));
    ASSERT_EQ(run.status, 0) << Show(run);
    // Equal bytes are a stronger claim than equal trees: order, types and unused bytes have to
    // survive the way through JSON too. Compact is the yardstick because an export cannot carry
    // superseded records.
    EXPECT_TRUE(ReadFile(imported) == ReadFile(compacted)) << "import of the export differs from compact";
    EXPECT_EQ(Kdr({"diff", file, imported}).status, 0);
  }
}

TEST_F(KdrTest, ExportWritesTheDocumentedSchema) {
  // The last form, text and ANSI, so that "syntax" and "encoding" below are seen to describe the
  // file and are not fixed words.
  const std::string file = EveryType(kForms[3], "every.kdr");
  const Result run = Kdr({"export", file});
  ASSERT_EQ(run.status, 0) << Show(run);
  EXPECT_EQ(run.out.compare(0, 30, "{\n  \"schema\": \"kdr-key-file/1\""), 0) << run.out;
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  EXPECT_EQ(doc["comment"], "Every Type");
  EXPECT_EQ(doc["syntax"], "text");
  EXPECT_EQ(doc["encoding"], "ansi");
  const nlohmann::json& values = doc["root"]["values"];
  const struct {
    const char* name;
    const char* json;
  } cases[] = {
      {"U64", R"({"name": "U64", "type": "u64", "code": 4, "size": 8, "dim": 1, "elements": [18446744073709551615]})"},
      {"I8", R"({"name": "I8", "type": "i8", "code": 1, "size": 1, "dim": 2, "elements": [-128, 127]})"},
      {"F32", R"({"name": "F32", "type": "f32", "code": 2, "size": 4, "dim": 4,
                  "elements": [0.1, "inf", {"hex": "0100c07f"}, -0.0]})"},
      {"Bool", R"({"name": "Bool", "type": "bool", "code": 4, "size": 1, "dim": 3, "elements": [true, false, {"hex": "02"}]})"},
      {"Fixed", R"({"name": "Fixed", "type": "text", "code": 5, "size": 8, "dim": 1, "elements": ["abc"]})"},
      {"List", R"({"name": "List", "type": "list", "code": 6, "size": 0, "dim": 2, "elements": [["a", "b c"], []]})"},
      {"Bytes", R"({"name": "Bytes", "type": "bytes", "code": 0, "size": 3, "dim": 1, "elements": ["0a0b0c"]})"},
      {"Raw", R"({"name": "Raw", "type": "raw", "code": 1, "size": 3, "dim": 1, "elements": ["010203"]})"},
  };
  // Both sides are compared as parsed JSON, so spacing and the order of members do not matter, but
  // an additional or absent member fails. The f32 0.1 has to come out as 0.1 and not as the longer
  // decimal of its nearest double.
  for (const auto& c : cases) EXPECT_EQ(Named(values, c.name), nlohmann::json::parse(c.json)) << c.name;
  const nlohmann::json& multi = doc["root"]["keys"][0];
  EXPECT_EQ(multi["name"], "Multi");
  EXPECT_EQ(multi["dim"], 2);
  // Two instances of Multi times three of Inner give six elements in one flat array, in the order
  // of the instances.
  EXPECT_EQ(multi["keys"][0]["values"][0]["elements"], nlohmann::json::parse(R"(["a", "b", "c", "d", "e", "f"])"));
  // Into a file, in place of standard output.
  ASSERT_EQ(Kdr({"export", file, Temp("every.json")}).status, 0);
  EXPECT_EQ(ReadFile(Temp("every.json")), run.out);
}

// What JSON cannot spell exactly travels as {"hex": ...}: texts that are not
// UTF-16, bytes a binary file keeps behind a fixed text's end.
TEST_F(KdrTest, ExportKeepsTextsThatUtf8CannotHold) {
  WriteFile(Temp("odd.json"), R"({"schema": "kdr-key-file/1", "comment": "Odd", "root": {"values": [
      {"name": {"hex": "41003dd8"}, "type": "text", "elements": [{"hex": "00d8"}]},
      {"name": "Junk", "type": "text", "size": 6, "elements": [{"hex": "6100000063"}]},
      {"name": "List", "type": "list", "elements": [["x", {"hex": "00dc"}]]}]}})");
  // The hex of the fixed text is 5 bytes for 6: refused.
  EXPECT_EQ(Kdr({"import", Temp("odd.json"), Temp("odd.kdr")}).status, 2);
  // Now the fixed text has its full 6 bytes: the letter a, a NUL, and a c behind the NUL that a
  // reader of the text would not see. The name and the other texts end in or consist of half a
  // surrogate pair, which has no valid UTF-8 form.
  WriteFile(Temp("odd.json"), R"({"schema": "kdr-key-file/1", "comment": "Odd", "root": {"values": [
      {"name": {"hex": "41003dd8"}, "type": "text", "elements": [{"hex": "00d8"}]},
      {"name": "Junk", "type": "text", "size": 6, "elements": [{"hex": "610000006300"}]},
      {"name": "List", "type": "list", "elements": [["x", {"hex": "00dc"}]]}]}})");
  const std::string file = Temp("odd.kdr");
  ASSERT_EQ(Kdr({"import", Temp("odd.json"), file}).status, 0);
  // The hex forms have to come back exactly as they went in. A replacement character in place of
  // the odd unit would still be a valid string, and the loss would go unnoticed.
  const nlohmann::json values = nlohmann::json::parse(Kdr({"export", file}).out)["root"]["values"];
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0]["name"], nlohmann::json::parse(R"({"hex": "41003dd8"})"));
  EXPECT_EQ(values[0]["elements"][0], nlohmann::json::parse(R"({"hex": "00d8"})"));
  EXPECT_EQ(values[1]["elements"][0], nlohmann::json::parse(R"({"hex": "610000006300"})"));
  EXPECT_EQ(values[2]["elements"][0], nlohmann::json::parse(R"(["x", {"hex": "00dc"}])"));
  const std::string compacted = Copy(file, "compacted.kdr");
  ASSERT_EQ(Kdr({"compact", compacted}).status, 0);
  ASSERT_EQ(Shell("kdr export odd.kdr | kdr import - again.kdr").status, 0);
  EXPECT_TRUE(ReadFile(Temp("again.kdr")) == ReadFile(compacted));
}

TEST_F(KdrTest, ImportRefusesWhatIsWrongAndSaysWhere) {
  // A valid file stands at the target, so a refused import can be seen to leave it untouched.
  const std::string out = Copy(kPrefs, "out.kdr");
  // The part that most cases share. A case adds the root object and the brace that closes the
  // document.
  const std::string head = R"({"schema": "kdr-key-file/1", "comment": "C", "root": )";
  // In the first case the stray brace is character 21 of the third line. The two lines before it
  // take 29 and 18 bytes with their line ends, so its offset is 47 + 20 = 67, counted from 0 while
  // line and column count from 1. The case with two nested dimensions of 65536 asks for 4294967296
  // instances, beyond the 2147483647 allowed.
  const struct {
    std::string json;
    std::string err;
  } cases[] = {
      {"{\"schema\": \"kdr-key-file/1\",\n  \"comment\": \"C\",\n  \"root\": {\"keys\": [}", "not JSON: line 3, column 21 (byte 67): "},
      {"[]", "expected a JSON object"},
      {R"({"comment": "C", "root": {}})", "\"schema\" is none; kdr import reads \"kdr-key-file/1\""},
      {R"({"schema": "kdr-show/1", "comment": "C", "root": {}})", "\"schema\" is \"kdr-show/1\""},
      {R"({"schema": "kdr-key-file/1", "root": {}})", "\"comment\" is missing"},
      {R"({"schema": "kdr-key-file/1", "comment": "", "root": {}})", "may not be empty"},
      {R"({"schema": "kdr-key-file/1", "comment": "C", "syntax": "xml", "root": {}})", "\"syntax\""},
      {R"({"schema": "kdr-key-file/1", "comment": "C", "root": {}, "extra": 1})", "unknown member \"extra\""},
      {head + R"({"keys": [{"name": "K", "dimension": 2}]}})", "keys[0]: unknown member \"dimension\""},
      {head + R"({"keys": [{"name": "K", "dim": 0}]}})", "keys[0] (K): \"dim\" must be a whole number from 1"},
      {head + R"({"keys": [{"name": "K"}, {"name": "K"}]}})", "keys[1] (K): a second key of this name"},
      {head + R"({"keys": [{"name": "A", "dim": 65536, "keys": [{"name": "B", "dim": 65536}]}]}})", "2147483647"},
      {head + R"({"values": [{"name": "", "type": "u8", "elements": [1]}]}})", "values[0]: an empty name"},
      {head + R"({"values": [{"name": "V", "type": "u9", "elements": [1]}]}})", "unknown \"type\" \"u9\""},
      {head + R"({"values": [{"name": "V", "type": "u8", "elements": [256]}]}})",
       "values[0] (V): elements[0]: u8 takes a whole number from 0 to 255; got 256"},
      {head + R"({"values": [{"name": "V", "type": "i16", "elements": [1.5]}]}})", "i16 takes a whole number"},
      {head + R"({"values": [{"name": "V", "type": "bool", "elements": [1]}]}})", "bool takes true or false"},
      {head + R"({"values": [{"name": "V", "type": "f32", "elements": [1e39]}]}})", "out of range for f32"},
      {head + R"({"values": [{"name": "V", "type": "text", "elements": [5]}]}})", "a text is a JSON string"},
      {head + R"({"values": [{"name": "V", "type": "text", "elements": ["a\u0000b"]}]}})", "0 character"},
      {head + R"({"values": [{"name": "V", "type": "list", "elements": [["a", ""]]}]}})", "may not be empty"},
      {head + R"({"values": [{"name": "V", "type": "bytes", "size": 2, "elements": ["0a"]}]}})", "gives 1 bytes"},
      {head + R"({"values": [{"name": "V", "type": "raw", "code": 4, "size": 4, "elements": ["00000000"]}]}})",
       "is \"u32\", not \"raw\""},
      {head + R"({"values": [{"name": "V", "type": "u8", "code": 4, "elements": [1]}]}})", "not the code of"},
      {head + R"({"values": [{"name": "V", "type": "raw", "code": 9, "size": 1, "elements": ["00"]}]}})",
       "\"code\" must be a whole number from 0 to 6"},
      {head + R"({"values": [{"name": "V", "type": "u8", "elements": []}]}})", "at least one"},
      {head + R"({"keys": [{"name": "K", "dim": 2, "values": [{"name": "V", "type": "u8", "elements": [1, 2, 3]}]}]}})",
       "holds 3, which is not a whole number of elements for each of 2 instances"},
      {head + R"({"values": [{"name": "V", "type": "u8", "dim": 2, "elements": [1]}]}})", "take 2"},
      {head + R"({"values": [{"name": "V", "type": "text", "size": 1048576, "elements": [""]}], "keys": [{"name": "K", "dim": 1000, "values": [{"name": "W", "type": "text", "size": 1048576, "dim": 1, "elements": [)" +
           [] {
             std::string e;
             // A comma goes before each item but the first. The 1000 empty texts are small in
             // JSON, but with 1048576 bytes to an element they stand for about a gigabyte, which
             // import has to refuse from the declared sizes.
             for (int i = 0; i < 1000; ++i) e += i ? ",\"\"" : "\"\"";
             return e;
           }() + "]}]}]}}",
       "would take more than"},
      // Keys nested past what a key file holds, and far past what a
      // recursion over them could take.
      {[&head] {
         // Builds 100000 nested keys with two loops, the first opening and the second closing
         // them. The text has to be well-formed JSON, so that the refusal is about the depth and
         // not about the syntax.
         std::string json = head + R"({"keys": [)";
         for (int i = 0; i < 100000; ++i) json += R"({"name": "K", "keys": [)";
         for (int i = 0; i < 100000; ++i) json += "]}";
         return json + "]}}";
       }(),
       "keys nest deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    WriteFile(Temp("in.json"), c.json);
    const Result run = Kdr({"import", Temp("in.json"), out});
    EXPECT_EQ(run.status, 2) << c.json << "\n" << Show(run);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.json << "\n" << run.err;
    // Every message starts with the name of the input file, before the place inside the document,
    // so that it is clear which of the two files is meant.
    EXPECT_EQ(run.err.compare(0, 5 + Temp("in.json").size(), "kdr: " + Temp("in.json")), 0) << run.err;
    EXPECT_TRUE(ReadFile(out) == ReadFile(kPrefs));
  }
  // A name that text files cannot hold fails the write (exit 4).
  WriteFile(Temp("in.json"), head + R"({"values": [{"name": " lead", "type": "u8", "elements": [1]}]}})");
  // A name with a leading blank is fine in JSON and in a binary file, as the import below shows,
  // but a text file could not give it back. That shows when the file is written, hence 4 and not
  // 2.
  const Result text = Kdr({"import", Temp("in.json"), out, "--text"});
  EXPECT_EQ(text.status, 4) << Show(text);
  EXPECT_TRUE(ReadFile(out) == ReadFile(kPrefs));
  EXPECT_EQ(Kdr({"import", Temp("in.json"), out, "--binary"}).status, 0);
  // The input and the target, nothing else: the failed write must have removed what it had begun.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"in.json", "out.kdr"}));
}

// ---- compact, superseded records -----------------------------------------------------

TEST_F(KdrTest, CompactRewritesAGrownFileInEveryForm) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const std::string file = InForm(kAudio, form, std::string(form.name) + ".kdr");
#if !defined(_WIN32)
    // A mode unlike the 0600 or 0644 that a newly made file commonly gets. A compact that replaces
    // the file without carrying the mode over would therefore be noticed further down.
    chmod(file.c_str(), 0640);
#endif
    const std::string fresh = ReadFile(file);
    // Twelve saves over eight channels: i = 0 to 7 go to their own channel and 8 to 11 to channels
    // 0 to 3 again. Channels[3] gets 3 and then 11, which is the value expected after the compact.
    for (int i = 0; i < 12; ++i)
      ASSERT_EQ(Kdr({"set", file, "Device/Channels[" + std::to_string(i % 8) + "]/Gain", std::to_string(i)}).status, 0);
    // Each save appends the one value it changed (with its keys).
    const size_t grown = ReadFile(file).size();
    // A lower bound of 20 bytes for each of the 12 appended changes. It proves that the saves
    // appended and did not rewrite; the exact growth depends on the form.
    EXPECT_GT(grown, fresh.size() + 12 * 20);

    const Result show = Kdr({"show", file});
    EXPECT_EQ(show.status, 0);
    EXPECT_NE(show.err.find("kdr: note: " + file + " holds "), std::string::npos) << show.err;
    // The note names the size now and the size to come, and the first of them has to be the real
    // size of the file.
    EXPECT_NE(show.err.find("kdr compact " + file + " rewrites it without them (" + std::to_string(grown) + " -> "),
              std::string::npos)
        << show.err;
    const Result check = Kdr({"check", file});
    EXPECT_EQ(check.status, 0) << Show(check);
    EXPECT_NE(check.err.find("kdr: warning: " + file + ": holds "), std::string::npos) << check.err;
    EXPECT_NE(check.out.find(": loads, with 1 warning: "), std::string::npos) << check.out;
    // The same state is status 0 for a plain check, as the file loads, and 1 under --strict.
    EXPECT_EQ(Kdr({"check", file, "--strict"}).status, 1);

    const Result compact = Kdr({"compact", file});
    ASSERT_EQ(compact.status, 0) << Show(compact);
    // As small as a fresh rewrite of the same tree, and the same tree.
    const std::string rewrite = Temp("rewrite.kdr");
    // A conversion into the file's own form writes the tree from scratch, so it serves as the
    // measure of how small the file can be. The flags are needed to keep that form.
    std::vector<std::string> args = {"convert", file, rewrite};
    args.insert(args.end(), form.flags.begin(), form.flags.end());
    ASSERT_EQ(Kdr(args).status, 0);
    EXPECT_TRUE(ReadFile(file) == ReadFile(rewrite));
    // The sizes in the message are compared with the file itself, before and after.
    EXPECT_EQ(compact.out, file + ": " + std::to_string(grown) + " -> " + std::to_string(ReadFile(file).size()) + " bytes\n");
    EXPECT_EQ(Kdr({"get", file, "Device/Channels[3]/Gain"}).out, "11\n");
#if !defined(_WIN32)
    // The permissions stay (Windows files take their folder's).
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
#endif
    EXPECT_EQ(Kdr({"check", file, "--strict"}).status, 0);
    EXPECT_EQ(Kdr({"show", file}).err, "");
    // The next form starts without the rewrite of this one.
    Remove(rewrite);
  }
}

// The issue of hand edits: the record that a save appended wins, and check
// says so instead of staying silent.
TEST_F(KdrTest, HandEditsToASupersededRecordAreReported) {
  const std::string file = Copy(kAudioText, "audio.txt.kdr");
  // Appends a second record for SampleRate and leaves the first one, with 48000, in the file.
  ASSERT_EQ(Kdr({"set", file, "Device/SampleRate", "96000"}).status, 0);
  std::string bytes = ReadFile(file);
  // The search finds the earliest match, which is the superseded record. 48000 is 0xBB80, stored
  // lowest byte first, and the ANSI text form spells the bytes as digits in a row.
  const size_t first = bytes.find("80bb0000");  // the first record's 48000
  ASSERT_NE(first, std::string::npos);
  // Eight digits replace eight digits, so nothing else in the file moves. get must still answer
  // with the later record.
  bytes.replace(first, 8, "44ac0000");  // 44100, edited by hand
  WriteFile(file, bytes);
  EXPECT_EQ(Kdr({"get", file, "Device/SampleRate"}).out, "96000\n");
  const Result check = Kdr({"check", file});
  EXPECT_EQ(check.status, 0);
  EXPECT_NE(check.err.find("superseded records (appended changes: later records of the same names replace or "
                           "reopen them, so edits to the earlier ones have no effect)"),
            std::string::npos)
      << check.err;
}

// ---- check warnings ---------------------------------------------------------------

TEST_F(KdrTest, CheckWarnsAboutWhatLoadsButIsSuspectInEveryForm) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const std::string whole = ReadFile(InForm(kAudio, form, "whole.kdr"));
    const std::string unit = form.unicode ? std::string(2, '\0') : std::string(1, '\0');
    // The file cut right after a record: after the second value record of
    // the key Channels, whose end is the "Gain" name's record plus more.
    std::string cut;
    {
      // Cut where the reader still stops without error: try from the end
      // backwards until the file loads with 0.
      for (size_t n = whole.size() * 2 / 3; n > 0 && cut.empty(); --n) {
        // Goes down byte by byte from two thirds of the file and asks kdr about each length. The
        // first one that loads is a cut between records, with part of the tree still in it.
        // Finding it this way keeps the test free of offsets, which differ between the forms.
        WriteFile(Temp("probe.kdr"), whole.substr(0, n));
        if (Kdr({"check", Temp("probe.kdr")}).status == 0) cut = whole.substr(0, n);
      }
      ASSERT_FALSE(cut.empty());
    }
    // What an append that was cut short leaves: in a text file the "}"
    // line that ends the root for the reader, then part of the records.
    std::string rest = form.text ? " \r\n}\r\n//Start of new key\r\n{\r\nDev" : "k";
    if (form.unicode) {
      // In the UTF-16 forms the added characters need their second, zero byte as well. Otherwise
      // the reader would meet a broken character instead of the remains of an append.
      std::string wide;
      for (char c : rest) wide += std::string{c, '\0'};
      rest = wide;
    }
    const std::string trailing = whole + rest;
    const struct {
      std::string what, bytes, warning;
    } cases[] = {
        {"cut at a record boundary", cut, "ends without its final terminator or the ends of its keys"},
        {"bytes after the end", trailing, "bytes after the end of the root"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      WriteFile(Temp("suspect.kdr"), c.bytes);
      const Result check = Kdr({"check", Temp("suspect.kdr")});
      EXPECT_EQ(check.status, 0) << Show(check);
      EXPECT_NE(check.out.find("suspect.kdr: loads, with "), std::string::npos) << check.out;
      EXPECT_NE(check.err.find("kdr: warning: " + Temp("suspect.kdr") + ": "), std::string::npos) << check.err;
      EXPECT_NE(check.err.find(c.warning), std::string::npos) << check.err;
      EXPECT_EQ(Kdr({"check", Temp("suspect.kdr"), "--strict"}).status, 1);
      // Compact writes the tree that could be read, with its proper end, so the strict check that
      // follows has nothing left to warn about.
      ASSERT_EQ(Kdr({"compact", Temp("suspect.kdr")}).status, 0);
      EXPECT_EQ(Kdr({"check", Temp("suspect.kdr"), "--strict"}).status, 0);
    }
  }
}

TEST_F(KdrTest, CheckWarnsAboutAnsiTextsThatLookMisEncoded) {
  for (const Form& form : kForms) {
    if (form.unicode) continue;
    SCOPED_TRACE(form.name);
    const std::string file = InForm(kAudio, form, "ansi.kdr");
    std::string bytes = ReadFile(file);
    // The replacements have the length of the original text, 14 bytes, so sizes stored in the file
    // remain true and the reader notices nothing. In the first, C3 A9 is one letter in UTF-8 but
    // two characters in Windows-1252, which the message shows as they were read.
    const struct {
      std::string what, replace, warning;
    } cases[] = {
        // "Café" typed in a UTF-8 editor.
        {"UTF-8", "Caf\xC3\xA9 Interfac", "\"Caf\xC3\x83\xC2\xA9 Interfac\" looks like UTF-8 read as ANSI (WINDOWS-1252); "
                                          "as UTF-8 it reads \"Caf\xC3\xA9 Interfac\""},
        // A byte that Windows-1252 does not define.
        {"undefined byte", "RZ-8 Int\x81rface", "holds the control character U+0081 (byte 81"},
    };
    for (const auto& c : cases) {
      // Starts again from the undamaged bytes, so the second case does not carry the damage of the
      // first.
      std::string damaged = bytes;
      const size_t at = damaged.find("RZ-8 Interface");
      ASSERT_NE(at, std::string::npos);
      damaged.replace(at, 14, c.replace);
      // Protects the table above: a new entry of another length would damage the structure of the
      // file and test something else.
      ASSERT_EQ(c.replace.size(), 14u);
      WriteFile(file, damaged);
      const Result check = Kdr({"check", file});
      EXPECT_EQ(check.status, 0) << c.what << "\n" << Show(check);
      EXPECT_NE(check.err.find("value Device\\Model: " + c.warning), std::string::npos) << c.what << "\n" << check.err;
      EXPECT_EQ(Kdr({"check", file, "--strict"}).status, 1);
    }
  }
}

// ---- watch -------------------------------------------------------------------

// Waits until the file at `path` holds `lines` lines, or ends with `text`
// when given; false when that has not come after a minute (a hang guard,
// not a measure of speed).
bool WaitForOutput(const std::string& path, size_t lines, const std::string& text = std::string()) {
  for (int i = 0; i < 6000; ++i) {
    const std::string now = ReadFile(path);
    // Reads the whole file again on each pass. Without `text` the count of finished lines decides;
    // with it, the text may stand anywhere in the file. More lines than asked for also count, so
    // the callers compare the content afterwards.
    if (text.empty() ? Lines(now) >= lines : now.find(text) != std::string::npos) return true;
    Pause();
  }
  return false;
}

// One step of a watch test: a kdr command that another process runs (FILE
// stands for the file; empty: the test itself saves as a host, setting
// Device\SampleRate to 96000) and the lines that watch prints for it.
struct WatchStep {
  // The arguments of kdr without the program itself. Watch puts the real path in the place of the
  // word FILE, as the path is not known when the table is built.
  std::vector<std::string> change;
  // One step may cause several lines. Watch counts them to know how long to wait.
  std::string lines;
};

// Adds the procedure shared by the tests that have a watch running beside other commands.
class KdrWatchTest : public KdrTest {
 protected:
  // Runs `watch FILE` while the steps save their changes, one after the
  // other, and checks what it prints.
  void Watch(const Form& form, const std::vector<WatchStep>& steps) {
    const std::string file = InForm(kAudio, form, std::string(form.name) + ".kdr");
    const std::string out = m_io + "/watch.out", err = m_io + "/watch.err";
    std::string all;
    // The sum of the lines becomes the --count of the watch, so that it ends by itself after the
    // last one. A watch that prints too few lines runs until the time limit, and the test fails
    // instead of hanging.
    for (const WatchStep& step : steps) all += step.lines;
    // An empty input under a name of its own. The kdr commands run by the steps overwrite the
    // stdin, stdout and stderr files of Run, which the watch must therefore not use.
    WriteFile(m_io + "/none", "");
    const ChildId watch =
        StartChild({kKdr, "watch", file, "--count", std::to_string(Lines(all)), "--interval", "10"},
                   m_io + "/none", out, err);
    ASSERT_NE(watch, kNoChild);
    // From here on a failed ASSERT may leave the function, and the guard then ends the watch.
    ChildGuard guard(watch);
    // The note says that the watch is running. A change saved before that could become part of the
    // tree it starts from, and its line would not come.
    ASSERT_TRUE(WaitForOutput(err, 0, "kdr: note: watching " + file)) << ReadFile(err);
    std::string expected;
    for (const WatchStep& step : steps) {
      // The copy keeps the step itself unchanged, since the same table is used again for another
      // form.
      std::vector<std::string> change = step.change;
      for (std::string& arg : change)
        if (arg == "FILE") arg = file;
      if (change.empty()) {
        const std::u16string path(file.begin(), file.end());
        TInFileKey host(path.c_str(), u"", nullptr, true, 0);
        TGenericRegistryKey device(TGenericRegistryKey(host, 0), u"Device", 0, false);
        // 96000 is 0x17700, written lowest byte first. The first two numbers of the type given
        // below, 4 and 4, are the code and size of a u32, so the value keeps the type it has in
        // the file.
        const unsigned char rate[4] = {0x00, 0x77, 0x01, 0x00};  // 96000
        TSimpleBinValue value;
        value.SetValue({4, 4, 1}, rate, true);
        ASSERT_TRUE(device.SetValue(u"SampleRate", value, 0, false, false));
        // Saves in the encoding the file already has, because the step is about a changed value
        // and not about a changed form.
        ASSERT_TRUE(host.Save(true, form.unicode ? 0x200 : 0x100));
      } else {
        ASSERT_EQ(Kdr(change).status, 0) << change[0];
      }
      expected += step.lines;
      // Waits for the lines of this step before the next change is saved. Two saves in quick
      // succession could otherwise be seen as one, and the order of the lines would depend on
      // timing.
      ASSERT_TRUE(WaitForOutput(out, Lines(expected)))
          << "after " << (change.empty() ? "the host's save" : change[0]) << ":\n" << ReadFile(out);
    }
    EXPECT_EQ(guard.Wait(), 0);
    // The wait above looks at the number of lines; here the text and the order of the whole output
    // are compared.
    EXPECT_EQ(ReadFile(out), expected);
  }
};

// A changed element, a new value, a save by a host and a new key, one line each. The new key is
// reported alone, without a line for the value in it, whereas the deletion of a key in the test
// below also lists the values that went with it.
const std::vector<WatchStep> kWatchChanges = {
    {{"set", "FILE", "Device/Channels[2]/Gain", "99"}, "~ value Device\\Channels\\Gain #2 Channels[2]: 99\n"},
    {{"set", "FILE", "Device/Pan", "--", "-12", "--type", "i8"}, "+ value Device\\Pan = i8 -12\n"},
    {{}, "~ value Device\\SampleRate: 96000\n"},
    {{"set", "FILE", "Device/Outputs[3]/Name", "Main", "-t", "text"}, "+ key Device\\Outputs\\ (dim 4)\n"},
};

// Changes that other processes save (kdr, and a host through the library)
// come out one line each. Binary files only: see the disabled test below.
TEST_F(KdrWatchTest, PrintsEachChangeOtherProcessesSave) {
  for (const Form& form : kForms) {
    if (form.text) continue;
    SCOPED_TRACE(form.name);
    Watch(form, kWatchChanges);
  }
  SCOPED_TRACE("deletions");
  // The deleted values come before the line of the key that held them. With the one line of Serial
  // that makes five lines for the watch to count.
  Watch(kForms[0], {{{"delete", "FILE", "Device/Serial"}, "- value Device\\Serial = text\n"},
                    {{"delete", "FILE", "Device/Channels/Bands"},
                     "- value Device\\Channels\\Bands\\Enabled = u8\n- value Device\\Channels\\Bands\\Frequency = u32\n"
                     "- value Device\\Channels\\Bands\\Q = u32\n- key Device\\Channels\\Bands\\ (dim 4)\n"}});
}

// Disabled: TInFileKey::Refresh takes no change that another process saved
// into a tree read from a text file, nor the deletion of a text value read
// from an ANSI binary file: the values that a load copies rather than reads
// in place seem to count as the tree's own unsaved changes, which win.
// Enable this when Refresh takes them.
TEST_F(KdrWatchTest, PrintsEachChangeOtherProcessesSaveInEveryForm) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    std::vector<WatchStep> steps = kWatchChanges;
    steps.push_back({{"delete", "FILE", "Device/Serial"}, "- value Device\\Serial = text\n"});
    Watch(form, steps);
  }
}

TEST_F(KdrTest, WatchOfAPathPrintsOnlyWhatIsBelowIt) {
  const std::string file = Copy(kAudio, "audio.kdr");
  const std::string out = m_io + "/watch.out", err = m_io + "/watch.err";
  WriteFile(m_io + "/none", "");
  // A --count of 1 makes the order of the changes count: if the watch reported the change outside
  // its path, it would end with that line and the comparison below would fail.
  const ChildId watch = StartChild({kKdr, "watch", file, "Device/Channels", "--json", "--count", "1",
                                  "--interval", "10"},
                                 m_io + "/none", out, err);
  ChildGuard guard(watch);
  ASSERT_TRUE(WaitForOutput(err, 0, "kdr: note: watching " + file + " Device\\Channels")) << ReadFile(err);
  // Device\Model lies outside: no line; then one inside.
  ASSERT_EQ(Kdr({"set", file, "Device/Model", "RZ-9"}).status, 0);
  // Instance 9 of the bands is Channels[2]\Bands[1], the label expected in the JSON line. The line
  // has a "to" and no "from".
  ASSERT_EQ(Kdr({"set", file, "Device/Channels/Bands/Q", "7", "-i", "9"}).status, 0);
  EXPECT_EQ(guard.Wait(), 0);
  const std::string lines = ReadFile(out);
  ASSERT_EQ(Lines(lines), 1u) << lines;
  EXPECT_EQ(nlohmann::json::parse(lines), nlohmann::json::parse(R"({"change": "changed", "what": "value",
      "path": "Device\\Channels\\Bands\\Q", "type": "u32", "instance": 9, "label": "Channels[2]\\Bands[1]", "to": 7})"));

  // Standard input cannot be watched for later changes, and a path with an index is refused too.
  // Both are usage errors and return at once.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"watch", "-"},
                                               std::vector<std::string>{"watch", file, "Device/Channels[2]"}}) {
    const Result run = Kdr(args);
    EXPECT_EQ(run.status, 2) << Show(run);
  }
  EXPECT_EQ(Kdr({"watch", Temp("missing.kdr")}).status, 3);
}

// ---- Damaged and missing files ---------------------------------------------------

TEST_F(KdrTest, CheckNamesTheFaultAndWhereReadingStopped) {
  const std::string audio = ReadFile(kAudio);
  const std::string text = ReadFile(kAudioText);
  // Offsets of names in the image. From a name the fields behind it are reached by arithmetic, so
  // the test does not depend on where the example happens to store them.
  const size_t gain = FindName16(audio, "Gain");
  const size_t channels = FindName16(audio, "Channels");
  const size_t frequency = FindName16(audio, "Frequency");
  const size_t model = FindName16(audio, "Model");
  ASSERT_NE(gain, std::string::npos);
  ASSERT_NE(channels, std::string::npos);
  ASSERT_NE(frequency, std::string::npos);
  ASSERT_NE(model, std::string::npos);
  struct Case {
    std::string name;
    std::string bytes;
    std::string state;
  };
  std::vector<Case> cases;
  // Takes the bytes by value, so `b` can be assigned anew for the next case. It records the case
  // and runs nothing; the loop below does that.
  auto mutate = [&](const std::string& name, std::string bytes, const std::string& state) {
    cases.push_back({name, bytes, state});
  };
  std::string b = audio;
  b[4] = 'X';  // "KDR" -> "KXR" (after FF FE "0")
  mutate("bad magic", b, "17: ");
  b = audio;
  // 2 bytes of byte order mark and four characters of 2 bytes come first, so the fifth character
  // starts at byte 10.
  b[10] = 'Q';  // the syntax character
  mutate("bad syntax", b, "17: ");
  b = audio;
  // The fifth character ends at byte 12, and the version follows there as a four-byte number.
  PutU32(b, 12, 0x300);
  mutate("bad version", b, "26: ");
  b = audio;
  PutU32(b, channels + 18, 0);  // "Channels" and its NUL: 18 bytes
  mutate("key dimension 0", b, "24: ");
  b = audio;
  // "Gain" and its NUL take 5 units of 2 bytes, so the dimension of the value starts 10 bytes
  // behind the start of the name.
  PutU32(b, gain + 10, 0);
  mutate("value dimension 0", b, "24: ");
  b = audio;
  PutU32(b, gain + 10, 0x7fffffff);
  mutate("value dimension beyond the file", b, "24: ");
  b = audio;
  // "Frequency" and its NUL take 20 bytes, and the dimension and the type take 4 each, so the size
  // stands at 28. A huge size has to be refused by comparing it with the rest of the file, before
  // memory is asked for.
  PutU32(b, frequency + 20 + 8, 0x7fffffff);  // name, dim, type, then the size
  mutate("element size beyond the file", b, "25: ");
  b = audio;
  b[channels - 1] = 'x';  // the tag of the Channels key
  mutate("unknown tag", b, "23: ");
  // Four bytes into the name are two of its letters, so the file ends before the NUL.
  mutate("cut inside a name", audio.substr(0, model + 4), "22: ");
  mutate("empty", "", "16: ");
  b = text;
  // Replaces the first opening brace that stands on a line of its own. Five characters give way to
  // five, so the rest of the file keeps its place.
  b.replace(b.find("\r\n{\r\n"), 5, "\r\nx\r\n");
  mutate("unknown text token", b, "23: ");
  b = text;
  // The first 08000000 in the text is the dimension 8 of Channels, spelled as four bytes, lowest
  // first.
  b.replace(b.find("08000000"), 8, "00000000");
  mutate("text key dimension 0", b, "24: ");

  const std::string file = Temp("damaged.kdr");
  for (const Case& c : cases) {
    WriteFile(file, c.bytes);
    const Result run = Kdr({"check", file});
    EXPECT_EQ(run.status, 3) << c.name << "\n" << Show(run);
    EXPECT_EQ(run.out.compare(0, file.size() + 2 + c.state.size(), file + ": " + c.state), 0)
        << c.name << "\n" << run.out;
    EXPECT_TRUE(EndsWithOffset(run.out)) << run.out;
    // Every command refuses the file with the same words; set changes nothing.
    const Result show = Kdr({"show", file});
    EXPECT_EQ(show.status, 3) << c.name << "\n" << Show(show);
    EXPECT_EQ(show.err.compare(0, 6 + file.size(), "kdr: " + file + ":"), 0) << show.err;
    EXPECT_NE(show.err.find(c.state), std::string::npos) << show.err;
    // The attempt to write is made for the first three cases and for the empty file. The index
    // comes from the address of `c`, so the loop has to run over references to the elements and
    // not over copies.
    if (&c - cases.data() < 3 || c.state == "16: ") {
      EXPECT_EQ(Kdr({"set", file, "Device/Model", "x", "-t", "text"}).status, 3) << c.name;
      EXPECT_TRUE(ReadFile(file) == c.bytes) << c.name;
    }
  }
  const Result comment = Kdr({"check", kAudio, "--comment", "Something Else"});
  // A comment that differs from the expected one is treated like a fault of the file: status 3, a
  // state of its own and the place where reading stopped.
  EXPECT_EQ(comment.status, 3);
  EXPECT_EQ(comment.out.compare(0, kAudio.size() + 6, kAudio + ": 27: "), 0) << comment.out;
  EXPECT_NE(comment.out.find("\"Audio Device Settings\""), std::string::npos) << comment.out;
  EXPECT_TRUE(EndsWithOffset(comment.out)) << comment.out;
}

// Text files: the line and column of the fault, counted in characters of
// the file's encoding.
TEST_F(KdrTest, TextFileErrorsGiveLineAndColumn) {
  for (const Form& form : kForms) {
    if (!form.text) continue;
    SCOPED_TRACE(form.name);
    std::string bytes = ReadFile(InForm(kAudio, form, "t.kdr"));
    // The digits of the dimension 8, lowest byte first, as far as they are needed to find it. In
    // the UTF-16 literal the pieces are kept apart because a digit written directly behind \0
    // could be read as part of the escape.
    const std::string digits = form.unicode ? std::string("0\0" "8\0" "0\0" "0\0", 8) : "0800";
    const size_t at = bytes.find(digits);  // the dimension of Channels
    ASSERT_NE(at, std::string::npos);
    // Hits the third character of the token in both encodings: offset 4 with two bytes to a
    // character, offset 2 with one. The error is still expected at `at`, the start of the token,
    // hence column 1.
    bytes[at + (form.unicode ? 4 : 2)] = 'z';
    WriteFile(Temp("t.kdr"), bytes);
    // The line holding the dimension, counted as the test sees it.
    const size_t unit = form.unicode ? 2 : 1;
    size_t line = 1;
    // Starts behind the byte order mark and steps by whole characters, so in UTF-16 it looks at
    // the low byte of each. Lines count from 1, as in an editor.
    for (size_t i = form.unicode ? 2 : 0; i < at; i += unit) line += bytes[i] == '\n';
    const Result run = Kdr({"check", Temp("t.kdr")});
    EXPECT_EQ(run.status, 3) << Show(run);
    EXPECT_NE(run.out.find(": 23: unrecognised tag or token; reading stopped at byte " + std::to_string(at) +
                           " (line " + std::to_string(line) + ", column 1)\n"),
              std::string::npos)
        << run.out;
  }
}

TEST_F(KdrTest, LineFeedFilesAreNamedWithTheFix) {
  for (const Form& form : kForms) {
    if (!form.text) continue;
    SCOPED_TRACE(form.name);
    const std::string good = ReadFile(InForm(kPrefs, form, "good.kdr"));
    std::string lf;
    // The lengths are given because the UTF-16 line ends contain zero bytes, which would end an
    // ordinary literal.
    const std::string crlf = form.unicode ? std::string("\r\0\n\0", 4) : std::string("\r\n");
    for (size_t i = 0; i < good.size();) {
      // Drops the carriage return of each line end and copies the other bytes as they are, the way
      // an editor or a version control tool may rewrite a text file.
      if (good.compare(i, crlf.size(), crlf) == 0) {
        lf += form.unicode ? std::string("\n\0", 2) : std::string("\n");
        i += crlf.size();
      } else {
        lf += good[i++];
      }
    }
    const std::string file = Temp("lf.kdr");
    WriteFile(file, lf);
    const Result show = Kdr({"show", file});
    EXPECT_EQ(show.status, 3) << Show(show);
    // The message has to contain this command literally. It names the same file as input and
    // output, so the conversion in place is tested with it.
    const std::string fix = "kdr convert --fix-line-ends " + file + " " + file;
    EXPECT_NE(show.err.find("17: bad header"), std::string::npos) << show.err;
    EXPECT_NE(show.err.find("its lines end with LF, and key files need CR LF: " + fix + " mends that"),
              std::string::npos)
        << show.err;
    const Result fixed = Shell(fix);
    EXPECT_EQ(fixed.status, 0) << Show(fixed);
    // The mended file equals the original byte for byte, so the conversion adds the carriage
    // returns and does not otherwise touch the file.
    EXPECT_TRUE(ReadFile(file) == good);
    EXPECT_EQ(Kdr({"check", file, "--strict"}).status, 0);
    // Through a pipe, too.
    EXPECT_TRUE(Kdr({"convert", "--fix-line-ends", "-", "-"}, lf).out == good);
  }
  // A binary file has no line ends, and a byte 0A in it may be part of a number, so the option is
  // refused there.
  const Result binary = Kdr({"convert", "--fix-line-ends", kAudio, Temp("x.kdr")});
  EXPECT_EQ(binary.status, 2);
  EXPECT_NE(binary.err.find("works on text key files"), std::string::npos) << binary.err;
}

TEST_F(KdrTest, TruncatedAndFlippedFilesNeverCrashTheTool) {
  const std::string file = Temp("damaged.kdr");
  int damaged = 0;
  for (const std::string& example : {kAudio, kAudioText}) {
    const std::string bytes = ReadFile(example);
    // Seven places at the eighths of the file, each used for a cut and for a changed byte: 2
    // examples * 7 * 2 = 28 variants.
    for (size_t i = 1; i <= 7; ++i) {
      const size_t at = bytes.size() * i / 8;
      std::string flipped = bytes;
      // An exclusive or with a number other than 0 changes the byte whatever it was, so a variant
      // is never equal to the original by chance.
      flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
      for (const std::string& variant : {bytes.substr(0, at), flipped}) {
        WriteFile(file, variant);
        // A crash would give a status of 128 or more on POSIX and a hang 137 after the time limit,
        // so accepting just 0 and 3 covers both.
        const Result check = Kdr({"check", file});
        // The reader stops cleanly after any whole record, so some cuts load.
        ASSERT_TRUE(check.status == 0 || check.status == 3) << at << "\n" << Show(check);
        damaged += check.status == 3;
        const Result show = Kdr({"show", file, "--partial"});
        // --partial prints what was read but does not hide the fault: the status is the same as
        // that of check.
        ASSERT_EQ(show.status, check.status) << at << "\n" << Show(show);
        if (check.status == 3) {
          EXPECT_EQ(show.err.compare(0, 5, "kdr: "), 0) << show.err;
        }
      }
    }
  }
  // Guards the test itself: if nearly all variants loaded, the damage would not be reaching
  // anything that the reader looks at.
  EXPECT_GT(damaged, 8);
}

TEST_F(KdrTest, PartialShowsAndConvertsWhatWasReadBeforeTheFault) {
  std::string bytes = ReadFile(kAudio);
  // "Model" and its NUL take 12 bytes, so this is the dimension behind the name. The channels are
  // stored before Model in this file, which is why they can still be shown below.
  PutU32(bytes, FindName16(bytes, "Model") + 12, 0);  // Model's dimension
  const std::string file = Temp("damaged.kdr");
  WriteFile(file, bytes);
  const Result show = Kdr({"show", file, "--partial"});
  EXPECT_EQ(show.status, 3);
  EXPECT_NE(show.out.find("#9 Channels[2]\\Bands[1]: 400"), std::string::npos) << show.out;
  const Result convert = Kdr({"convert", file, Temp("saved.kdr"), "--partial", "--text"});
  // The conversion writes a sound file and yet returns 3, so that a script learns that the tree is
  // incomplete. Without --partial the same input writes no file.
  EXPECT_EQ(convert.status, 3) << Show(convert);
  EXPECT_EQ(Kdr({"check", Temp("saved.kdr")}).status, 0);
  EXPECT_EQ(Kdr({"get", Temp("saved.kdr"), "Device/Channels[2]/Gain"}).out, "180\n");
  EXPECT_EQ(Kdr({"convert", file, Temp("other.kdr")}).status, 3);
  EXPECT_NE(Entries().size(), 0u);
  // Looks at the names in the folder because a file created and left empty would be wrong as well.
  for (const std::string& name : Entries()) EXPECT_NE(name, "other.kdr");
}

// (Windows has no FIFOs in its file systems: there, missing files and
// folders.)
TEST_F(KdrTest, MissingFilesDirectoriesAndFifosAreRefused) {
  const std::string missing = Temp("missing.kdr");
  struct Case {
    std::string path, err;
  };
  std::vector<Case> cases = {{missing, ": cannot open: No such file or directory"},
                             {m_dir, ": is a directory"}};
#if !defined(_WIN32)
  // Opening a FIFO for reading normally waits until somebody writes to it. kdr has to notice the
  // kind of file first; if it did not, WaitChild would end it after the time limit and the status
  // would not be 3.
  ASSERT_EQ(mkfifo(Temp("fifo").c_str(), 0600), 0);
  cases.push_back({Temp("fifo"), ": not a regular file"});
#endif
  for (const Case& c : cases) {
    // The three commands stand for checking, reading and changing. For the missing file the list
    // is extended to the others that open an existing file.
    std::vector<std::vector<std::string>> commands = {
        {"check", c.path}, {"show", c.path}, {"set", c.path, "A", "1", "-t", "u8"}};
    if (c.path == missing) {
      // Every command opens its files the same way.
      commands.insert(commands.end(), {{"get", c.path, "A"}, {"delete", c.path, "A"},
                                       {"rename", c.path, "A", "B"}, {"convert", c.path, Temp("o")},
                                       {"diff", kAudio, c.path}, {"compact", c.path}, {"export", c.path},
                                       {"import", c.path, Temp("o")}});
    }
    for (const std::vector<std::string>& args : commands) {
      const Result run = Kdr(args);
      EXPECT_EQ(run.status, 3) << args[0] << " " << c.path << "\n" << Show(run);
      // The whole message is compared, so all commands have to report the same cause in the same
      // words.
      EXPECT_EQ(run.err, "kdr: " + c.path + c.err + "\n") << args[0];
    }
  }
  EXPECT_FALSE(rovodaro_test::Exists(missing)) << "set must not create a missing file";
  // convert and import had named this output. They must not create it when their input cannot be
  // read.
  EXPECT_FALSE(rovodaro_test::Exists(Temp("o")));
}

// The library takes file names as UTF-16: a name that is not UTF-8 would
// reach another file (its bytes replaced), so kdr refuses it.
TEST_F(KdrTest, FileNamesThatAreNotUtf8AreRefused) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows passes arguments as UTF-16: every name kdr gets there is UTF-8";
#endif
  // The byte FF does not occur in valid UTF-8, but POSIX file systems such as those of Linux
  // accept it in a name. The file really exists, so a refusal cannot be confused with a missing
  // file.
  const std::string odd = Temp("prefs\xff.kdr");
  const std::string image = ReadFile(kPrefs);
  WriteFile(odd, image);
  // The odd name is used as an input and, in the last three, as an output. A replaced byte in an
  // output name would create a file that nobody had asked for.
  const std::vector<std::vector<std::string>> commands = {
      {"set", odd, "Editor/TabWidth", "2", "-t", "u8"},
      {"show", odd},
      {"check", odd},
      {"delete", odd, "Editor/TabWidth"},
      {"convert", kPrefs, Temp("out\xfe.kdr")},
      {"export", kPrefs, Temp("out\xfe.json")},
      {"new", Temp("new\xfe.kdr"), "--comment", "C"}};
  for (const std::vector<std::string>& args : commands) {
    const Result run = Kdr(args);
    EXPECT_EQ(run.status, 2) << args[0] << "\n" << Show(run);
    EXPECT_NE(run.err.find("not valid UTF-8"), std::string::npos) << args[0] << "\n" << Show(run);
  }
  EXPECT_EQ(ReadFile(odd), image);
  // The one entry proves that no output was created, neither under the odd name nor under one with
  // replaced bytes.
  EXPECT_EQ(Entries(), std::vector<std::string>{"prefs\xff.kdr"});
}

// ---- The command line ------------------------------------------------------------------

TEST_F(KdrTest, UsageErrorsSayKdrAndWhatToDo) {
  // Entries that end in a line feed fix the message to its end. The shorter ones fix only the
  // start, where kdr and the command are named, and leave the remaining words open.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"shw", kAudio}, "kdr: unknown command 'shw' (did you mean 'show'?)\n"},
      {{"exprot", kAudio}, "kdr: unknown command 'exprot' (did you mean 'export'?)\n"},
      {{"comp", kAudio}, "kdr: unknown command 'comp' (did you mean 'compact'?)\n"},
      {{"frobnicate"}, "kdr: unknown command 'frobnicate' (kdr --help lists the commands)\n"},
      {{}, "kdr: a command is required (kdr --help tells more)\n"},
      {{"show"}, "kdr: show: FILE is required (kdr show --help tells more)\n"},
      {{"show", kAudio, "--bogus"}, "kdr: show: "},
      {{"set", kAudio, "A"}, "kdr: VALUE is required"},
      {{"get", kAudio, "A", "--element", "x"}, "kdr: get: "},
      {{"convert", kAudio, "o", "--text", "--binary"}, "kdr: convert: "},
  };
  for (const auto& c : cases) {
    const Result run = Kdr(c.args);
    EXPECT_EQ(run.status, 2) << (c.args.empty() ? "" : c.args[0]) << "\n" << Show(run);
    EXPECT_EQ(run.out, "");
    // Compares the start of the message, and the line count that follows makes sure that it is one
    // line and not a page of help.
    EXPECT_EQ(run.err.compare(0, c.err.size(), c.err), 0) << run.err;
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
  }
}

// A path that starts with '/' names a file, never an option (CLI11 reads
// Windows' "/option" unless told not to); on Windows it lies on the
// current drive.
TEST_F(KdrTest, PathsThatStartWithASlashAreFiles) {
  std::string rooted = kAudio;
  // Removes the drive from a Windows path, "Z:/x" to "/x". On POSIX the second character of the
  // path is no colon and nothing is removed.
  if (rooted.size() > 2 && rooted[1] == ':') rooted.erase(0, 2);  // "Z:/..." on drive Z:
  ASSERT_EQ(rooted[0], '/') << rooted;
  const Result show = Kdr({"show", rooted, "Device"});
  EXPECT_EQ(show.status, 0) << Show(show);
  // The heading repeats the path as it was given, which shows that the argument arrived as a file
  // name and whole.
  EXPECT_EQ(show.out.compare(0, rooted.size() + 4, "# " + rooted + ": "), 0) << show.out;
  const Result get = Kdr({"get", rooted, "Device/SampleRate"});
  EXPECT_EQ(get.status, 0) << Show(get);
  EXPECT_EQ(get.out, "48000\n");
  const Result convert = Kdr({"convert", rooted, Temp("copy.kdr"), "--text"});
  EXPECT_EQ(convert.status, 0) << Show(convert);
  EXPECT_EQ(Kdr({"diff", rooted, Temp("copy.kdr")}).status, 0);
}

// Looks for key phrases in the help and not for its full text, so the wording may be improved. Two
// of the phrases contain a line feed and thereby fix how those lines are broken.
TEST_F(KdrTest, HelpDescribesTypesPathsFormsAndExitCodes) {
  const Result help = Kdr({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* text :
       {"Exit status:", "show", "convert", "compact", "export", "import", "watch", "'/' may be written", "--instance",
        "u8 u16 u32 u64", "hex", "TYPE:SIZE        any other code 0..5 and SIZE bytes per element (both\n                   decimal)",
        "FILE may be - for standard input", "This is not what an index means in\nthe library's paths",
        "\"Save As Text\"", "'Gain\\[dB\\]'"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
  // The full list of commands; a new one should be added here so that its help is checked for
  // examples too.
  for (const char* command :
       {"show", "get", "set", "delete", "rename", "new", "convert", "check", "diff", "compact", "export", "import",
        "watch"}) {
    const Result sub = Kdr({command, "--help"});
    EXPECT_EQ(sub.status, 0) << command;
    EXPECT_NE(sub.out.find("Examples:"), std::string::npos) << command << "\n" << sub.out;
  }
  EXPECT_NE(Kdr({"set", "--help"}).out.find("--only"), std::string::npos);
  EXPECT_EQ(Kdr({"--version"}).status, 0);
}

}  // namespace
