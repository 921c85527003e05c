// tests/support/child_process.h
//
// Real child processes for tests: the test program starts itself again to
// run one test in a process of its own (a second host on the same file, a
// process that is killed half-way through a save).
//
//   // The child's part: a test that only runs when started as a child.
//   TEST(SaveChild, DISABLED_AppendForever) {
//     const std::vector<std::string> args = rovodaro_test::ChildArguments();
//     ...
//     rovodaro_test::SendToParent("ready");
//     ...
//   }
//
//   // The parent's part.
//   rovodaro_test::ChildProcess child;
//   ASSERT_TRUE(child.Start("SaveChild.DISABLED_AppendForever", {path}, {{"SEED", "7"}}));
//   std::string line;
//   ASSERT_TRUE(child.ReadLine(line));   // "ready"
//   child.Kill();
//   const rovodaro_test::ChildExit exit = child.Wait();
//   EXPECT_TRUE(exit.Killed()) << exit.Describe();
//
// The child runs the tests that the GoogleTest filter selects, disabled
// ones included: name a child's part DISABLED_... in a suite whose name
// ends in "Child", so that it runs only when a parent starts it (ctest
// does not list such parts, tests/CMakeLists.txt). A child's failed
// expectation gives exit code 1, as any test program's.
//
// POSIX systems start /proc/self/exe with posix_spawn; Windows starts
// GetModuleFileNameW's program with CreateProcessW. The child inherits the
// environment (plus what Start adds), the working directory, and standard
// output and error; a pipe carries its lines to the parent.
//
// Thread-compatibility: one ChildProcess is used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace rovodaro_test {

// How a child ended.
struct ChildExit {
  bool started = false;
  int code = -1;    // the exit code when it exited, else -1
  int signal = 0;   // the signal that ended it (kKillSignal for a kill), else 0

  bool Exited(int expected) const { return started && signal == 0 && code == expected; }
  bool Killed() const { return started && signal == kKillSignalNumber; }
  // "exit 3", "signal 9", "not started".
  std::string Describe() const;

  // SIGKILL's number. Windows has no signals: a process that
  // ChildProcess::Kill or KillThisProcess ends with TerminateProcess
  // reports this signal there too.
  static constexpr int kKillSignalNumber = 9;
};

class ChildProcess {
 public:
  ChildProcess();
  // A child still running is killed and waited for.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts this test program running the tests that `filter` selects
  // (--gtest_filter), with `arguments` for ChildArguments() and
  // `environment` added to (or replacing in) this process's environment.
  // False when the process could not be started, or one runs already.
  bool Start(const std::string& filter, const std::vector<std::string>& arguments = {},
             const std::vector<std::pair<std::string, std::string>>& environment = {});

  // The next line the child sent with SendToParent, without its line end;
  // waits for it. False when the child closed the channel (it ended)
  // without sending another.
  bool ReadLine(std::string& line);

  // Ends the child at once (SIGKILL; Windows TerminateProcess). False when
  // no child runs.
  bool Kill();

  // Waits until the child has ended and tells how. Again after the end:
  // the same answer.
  ChildExit Wait();

  bool Running() const;

 private:
  // Reads what the channel holds, waiting for at least one byte; 0 at its
  // end, negative on failure.
  long ReadSome(char* buffer, size_t size);

  struct Platform;
  Platform* m_platform;
  std::string m_pending;  // bytes read after the last line
  ChildExit m_exit;
};

// True in a process that a ChildProcess started.
bool IsChildProcess();

// The `arguments` of the ChildProcess::Start that started this process
// (empty in a process that no ChildProcess started).
std::vector<std::string> ChildArguments();

// Sends one line (without line end) to the parent's ReadLine. False when
// there is no parent channel, or the parent is gone.
bool SendToParent(const std::string& line);

// Ends this process at once, as a kill from outside would: SIGKILL on POSIX
// systems, TerminateProcess on Windows (a ChildProcess sees
// ChildExit::Killed() for both). Nothing is flushed, no destructor runs.
[[noreturn]] void KillThisProcess();

}  // namespace rovodaro_test
