// Child processes: start, lines to the parent, exit codes, kills.

#include "support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using rovodaro_test::ChildExit;
using rovodaro_test::ChildProcess;

// ---- the children's parts (run only when a parent starts them) ---------

TEST(ChildProcessChild, DISABLED_Echo) {
  ASSERT_TRUE(rovodaro_test::IsChildProcess());
  // One line goes out per argument, so an empty one still shows up, as "argument " with nothing
  // after it.
  for (const std::string& argument : rovodaro_test::ChildArguments())
    ASSERT_TRUE(rovodaro_test::SendToParent("argument " + argument));
  const char* value = std::getenv("CHILD_PROCESS_TEST_VALUE");
  // The variable may be unset, and a string cannot be built from a null pointer.
  ASSERT_TRUE(rovodaro_test::SendToParent(std::string("value ") + (value ? value : "(none)")));
}

TEST(ChildProcessChild, DISABLED_ExitWithArgument) {
  const std::vector<std::string> arguments = rovodaro_test::ChildArguments();
  ASSERT_EQ(1u, arguments.size());
  // Leaves without returning to GoogleTest, so the exit code is the argument itself and not the 0
  // or 1 of a test run.
  std::_Exit(std::atoi(arguments[0].c_str()));
}

TEST(ChildProcessChild, DISABLED_Fail) { ADD_FAILURE() << "a failure the parent expects"; }

TEST(ChildProcessChild, DISABLED_WaitForKill) {
  // Tells the parent that the test body has been reached, so that the kill hits this loop and not
  // the program's start.
  ASSERT_TRUE(rovodaro_test::SendToParent("waiting"));
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(ChildProcessChild, DISABLED_KillItself) {
  ASSERT_TRUE(rovodaro_test::SendToParent("before"));
  rovodaro_test::KillThisProcess();
}

// ---- the parent's tests --------------------------------------------------

TEST(ChildProcess, PassesArgumentsAndEnvironmentAndSendsLines) {
  EXPECT_FALSE(rovodaro_test::IsChildProcess());
  EXPECT_TRUE(rovodaro_test::ChildArguments().empty());
  // This process has no channel variable, so the call fails before it writes anything.
  EXPECT_FALSE(rovodaro_test::SendToParent("nobody listens"));

  ChildProcess child;
  // These arguments are easily damaged on the way: a space, quotes with a backslash, an empty
  // string and UTF-8 beyond ASCII. The variable's value holds a "=" of its own, which must not be
  // taken for the end of the name.
  ASSERT_TRUE(child.Start("ChildProcessChild.DISABLED_Echo",
                          {"plain", "with space", "\"quoted\\\"", "", "\xc3\xa9t\xc3\xa9"},
                          {{"CHILD_PROCESS_TEST_VALUE", "42 = answer"}}));
  EXPECT_TRUE(child.Running());
  std::vector<std::string> lines;
  std::string line;
  while (child.ReadLine(line)) lines.push_back(line);
  // Waiting comes after the channel is drained: a child that filled the pipe would block in its
  // write, and a parent already in Wait would never empty it.
  const ChildExit exit = child.Wait();
  EXPECT_TRUE(exit.Exited(0)) << exit.Describe();
  EXPECT_FALSE(child.Running());
  const std::vector<std::string> expected = {
      "argument plain", "argument with space", "argument \"quoted\\\"", "argument ",
      "argument \xc3\xa9t\xc3\xa9", "value 42 = answer"};
  EXPECT_EQ(expected, lines);
}

TEST(ChildProcess, ReportsExitCodesAndFailures) {
  for (int code : {0, 3, 77}) {
    ChildProcess child;
    ASSERT_TRUE(child.Start("ChildProcessChild.DISABLED_ExitWithArgument", {std::to_string(code)}));
    const ChildExit exit = child.Wait();
    EXPECT_TRUE(exit.Exited(code)) << exit.Describe();
    EXPECT_EQ("exit " + std::to_string(code), exit.Describe());
    // The process is already collected here, so this answer comes from the stored result.
    EXPECT_TRUE(child.Wait().Exited(code));  // the same answer again
  }
  ChildProcess failing;
  ASSERT_TRUE(failing.Start("ChildProcessChild.DISABLED_Fail"));
  EXPECT_TRUE(failing.Wait().Exited(1));
  // A filter that selects nothing runs nothing, and passes.
  ChildProcess none;
  ASSERT_TRUE(none.Start("ChildProcessChild.NoSuchTest"));
  EXPECT_TRUE(none.Wait().Exited(0));
  // Without a start, Describe reports that before it looks at the code, which is still -1.
  EXPECT_EQ("not started", ChildProcess().Wait().Describe());
}

TEST(ChildProcess, KillsAndSeesKills) {
  ChildProcess child;
  ASSERT_TRUE(child.Start("ChildProcessChild.DISABLED_WaitForKill"));
  // The refused start must leave the running child's channel alone: the "waiting" line is still
  // read below.
  EXPECT_FALSE(child.Start("ChildProcessChild.DISABLED_Echo"));  // one at a time
  std::string line;
  ASSERT_TRUE(child.ReadLine(line));
  EXPECT_EQ("waiting", line);
  EXPECT_TRUE(child.Kill());
  const ChildExit exit = child.Wait();
  EXPECT_TRUE(exit.Killed()) << exit.Describe();
  // The child's death closed its end of the pipe, so the read meets the end of the channel instead
  // of blocking.
  EXPECT_FALSE(child.ReadLine(line));
  EXPECT_FALSE(child.Kill());

  // The same object can start another child once Wait has collected the first.
  ASSERT_TRUE(child.Start("ChildProcessChild.DISABLED_KillItself"));
  ASSERT_TRUE(child.ReadLine(line));
  EXPECT_EQ("before", line);
  EXPECT_TRUE(child.Wait().Killed());
}

}  // namespace
