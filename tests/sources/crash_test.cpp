// A process that saves a changing tree in a loop is killed with SIGKILL at
// random moments, in each form and by each route. After every kill the
// file loads without error and holds the tree of the last save that
// completed or of the save that was being made, never anything else; the
// next process starts from there, so that a save lost after a kill shows as
// a generation that goes back.

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "generations.h"
#include "support/child_process.h"

namespace {

using rovodaro_test::ChildProcess;
using sources_test::Consistent;
using sources_test::Form;
using sources_test::GenerationKind;
using sources_test::KindOf;
using sources_test::SaveRoute;

// Each kill costs a process start: a few milliseconds on Linux, about 150
// under wine, where fewer kills keep the suite within minutes (the kills
// at every system call, kill_test.cpp, reach each step of a save there
// all the same).
#if defined(_WIN32)
constexpr int kKills = 40;
#else
constexpr int kKills = 200;
#endif

// The child's part: loads the file, says it is ready, and saves one
// generation after the other, sending the number of each completed save,
// until it is killed (or, should its parent be gone, for 10 s).
// Arguments: the file, the form's name, "append" or "replace".
TEST(CrashChild, DISABLED_SaveForever) {
  const std::vector<std::string> args = rovodaro_test::ChildArguments();
  ASSERT_EQ(3u, args.size());
  const Form& form = sources_test::FormNamed(args[1]);
  const SaveRoute route = sources_test::RouteNamed(args[2]);
  TInFileKey source(vel_text::Utf8ToUtf16(args[0]).c_str(), u"Crash", nullptr, true, 0);
  TGenericRegistryKeyPtr root = source;
  ASSERT_EQ(0u, source.GetErrorState());
  ASSERT_TRUE(root);
  unsigned generation = sources_test::GetNumber(root, u"Counter");
  ASSERT_TRUE(rovodaro_test::SendToParent("ready"));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    ++generation;
    ASSERT_TRUE(sources_test::Advance(root, generation, KindOf(route)));
    ASSERT_TRUE(sources_test::SaveBy(source, route, form.version));
    ASSERT_TRUE(rovodaro_test::SendToParent(std::to_string(generation)));
  }
}

class CrashTest : public sources_test::FormAndRouteTest {};

TEST_P(CrashTest, KilledSavesLeaveTheOldOrTheNewTree) {
  const std::string path = Path("crash.kdr");
  const std::u16string wide = Wide("crash.kdr");
  const GenerationKind kind = KindOf(route());
  int saveMicroseconds = 0;
  {
    TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"File Root");
    ASSERT_TRUE(sources_test::StartGenerations(tree));
    if (form().text) {
      ASSERT_TRUE(sources_test::SetByte(tree, sources_test::kSaveAsText, 1));
    }
    ASSERT_TRUE(sources_test::WriteTree(tree, path, u"Crash", form().text, form().version));
    TInFileKey source(wide.c_str(), u"Crash", nullptr, true, 0);
    TGenericRegistryKeyPtr root = source;
    ASSERT_TRUE(root);
    // Kills fall within about five saves of the child's start, however
    // fast this machine saves (a fresh process makes its first save more
    // slowly than this warm one).
    const auto start = std::chrono::steady_clock::now();
    for (unsigned generation = 1; generation <= 20; ++generation) {
      ASSERT_TRUE(sources_test::Advance(root, generation, kind));
      ASSERT_TRUE(sources_test::SaveBy(source, route(), form().version));
    }
    saveMicroseconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                              start)
            .count() /
        20);
  }

  std::mt19937 random(20240611);
  // The longest delay: about five saves at first; it grows while kills fall
  // before a child's first save completes (a loaded machine, a sanitizer
  // build) and shrinks back while children make progress, so that the kills
  // keep falling among the saves on any machine.
  const int shortest = 5 * saveMicroseconds + 200;
  int longest = shortest;
  unsigned confirmed = 20;  // the last generation known to be saved
  for (int kill = 1; kill <= kKills; ++kill) {
    ChildProcess child;
    ASSERT_TRUE(child.Start("CrashChild.DISABLED_SaveForever", {path, form().name, sources_test::RouteName(route())}));
    // The kill falls among the saves, not into the start of the process.
    std::string line;
    const bool started = child.ReadLine(line) && line == "ready";
    if (started) {
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, longest)(random)));
    }
    child.Kill();
    const rovodaro_test::ChildExit exit = child.Wait();
    ASSERT_TRUE(started) << "the child could not load the file: " << exit.Describe();
    ASSERT_TRUE(exit.Killed()) << "the child stopped by itself: " << exit.Describe();
    const unsigned before = confirmed;
    while (child.ReadLine(line)) confirmed = static_cast<unsigned>(std::stoul(line));
    if (confirmed == before)
      longest = std::min(longest * 3 / 2, 1000 * 1000);
    else if (confirmed > before + 2)
      longest = std::max(shortest, longest * 2 / 3);

    TInFileKey check(wide.c_str(), u"Crash", nullptr, false, 0);
    ASSERT_EQ(0u, check.GetErrorState()) << "after kill " << kill;
    unsigned generation = 0;
    ASSERT_TRUE(Consistent(check.GetRoot(), kind, generation)) << "after kill " << kill;
    ASSERT_TRUE(generation == confirmed || generation == confirmed + 1)
        << "after kill " << kill << ": the file holds " << generation << ", last saved "
        << confirmed;
    confirmed = generation;
  }
  // The kills fell among the saves, and the children made progress.
  EXPECT_GT(confirmed, static_cast<unsigned>(20 + kKills / 4));
}

SOURCES_INSTANTIATE_FORMS_AND_ROUTES(CrashTest);

}  // namespace
