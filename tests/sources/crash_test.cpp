// A process that saves a changing tree in a loop is killed with SIGKILL at
// random moments. After every kill the file loads without error and holds
// the tree of the last save that completed or of the save that was being
// made, never anything else.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "source_test_util.h"

namespace {

using sources_test::GetNumber;
using sources_test::SetNumber;
using sources_test::SetText;

constexpr int kKills = 220;

std::u16string EntryText(unsigned generation) {
  const std::string text =
      "entry " + std::to_string(generation) + std::string((generation % 7) * 5, 'x');
  return vel_text::Utf8ToUtf16(text);
}

// Makes the tree of `generation` from that of generation - 1. A third of
// the generations delete a value, so that both save routes are taken.
bool Advance(TGenericRegistryKeyImp* root, unsigned generation) {
  bool ok = SetNumber(root, u"Counter", generation) &&
            SetNumber(root, u"Sub\\Mirror", generation) &&
            SetText(root, u"Log\\Entry", EntryText(generation).c_str());
  if (generation % 3 == 0)
    ok = ok && TGenericRegistryKey(root, 0).DeleteValue(u"Sub\\Toggle");
  else
    ok = ok && SetNumber(root, u"Sub\\Toggle", generation);
  return ok;
}

// Whether the tree is exactly that of some generation; returns it.
::testing::AssertionResult Consistent(TGenericRegistryKeyImp* root, unsigned& generation) {
  generation = GetNumber(root, u"Counter");
  if (generation == 0xFFFFFFFFu) return ::testing::AssertionFailure() << "no counter";
  if (GetNumber(root, u"Sub\\Mirror") != generation)
    return ::testing::AssertionFailure() << "mirror differs at " << generation;
  const unsigned toggle = GetNumber(root, u"Sub\\Toggle");
  if (generation % 3 == 0 ? toggle != 0xFFFFFFFFu : toggle != generation)
    return ::testing::AssertionFailure() << "toggle " << toggle << " at " << generation;
  // Texts of binary files may lie at odd addresses: compared as bytes.
  TSimpleBinValue entry;
  const std::u16string text = EntryText(generation);
  if (!TGenericRegistryKey(root, 0).GetValue(u"Log\\Entry", entry, 0, false) ||
      entry.GetDataSize() != static_cast<int>((text.size() + 1) * 2) ||
      std::memcmp(entry.GetData(), text.c_str(), entry.GetDataSize()) != 0)
    return ::testing::AssertionFailure() << "entry differs at " << generation;
  return ::testing::AssertionSuccess();
}

constexpr unsigned kReady = 0xFFFFFFFFu;

// The child: loads the file, says it is ready, and saves one generation
// after the other, reporting each completed save on `report`.
[[noreturn]] void SaveForever(const std::u16string& path, int report) {
  TInFileKey source(path.c_str(), u"Crash", nullptr, true, 0);
  TGenericRegistryKeyPtr root = source;
  if (source.GetErrorState() != 0 || !root) _exit(10);
  unsigned generation = GetNumber(root, u"Counter");
  if (write(report, &kReady, sizeof kReady) != sizeof kReady) _exit(13);
  for (int i = 0; i < 100000; ++i) {
    ++generation;
    if (!Advance(root, generation)) _exit(11);
    if (!source.Save(true, 0x200)) _exit(12);
    if (write(report, &generation, sizeof generation) != sizeof generation) _exit(13);
  }
  _exit(0);
}

class CrashTest : public sources_test::SourcesDir {};

TEST_F(CrashTest, KilledSavesLeaveTheOldOrTheNewTree) {
  const std::u16string path = Wide("crash.kdr");
  int saveMicroseconds = 0;
  {
    TInFileKey source(path.c_str(), u"Crash", nullptr, true, 0);
    TGenericRegistryKeyPtr root = source;
    ASSERT_TRUE(root);
    ASSERT_TRUE(SetNumber(root, u"Counter", 0));
    ASSERT_TRUE(SetNumber(root, u"Sub\\Mirror", 0));
    ASSERT_TRUE(SetText(root, u"Log\\Entry", EntryText(0).c_str()));
    ASSERT_TRUE(source.Save(false, 0x200));
    // Kills fall within about three saves of the child's start, however
    // fast this machine saves.
    const auto start = std::chrono::steady_clock::now();
    for (unsigned generation = 1; generation <= 20; ++generation) {
      ASSERT_TRUE(Advance(root, generation));
      ASSERT_TRUE(source.Save(true, 0x200));
    }
    saveMicroseconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                              start)
            .count() /
        20);
  }

  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delay(0, 3 * saveMicroseconds + 100);
  unsigned confirmed = 20;  // the last generation known to be saved
  int kills = 0;
  for (int round = 0; round < kKills; ++round) {
    int pipes[2];
    ASSERT_EQ(0, pipe(pipes));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipes[0]);
      SaveForever(path, pipes[1]);
    }
    close(pipes[1]);
    // The kill falls among the saves, not into the start of the process.
    unsigned ready = 0;
    const bool started =
        read(pipes[0], &ready, sizeof ready) == static_cast<ssize_t>(sizeof ready) &&
        ready == kReady;
    if (started) usleep(static_cast<useconds_t>(delay(random)));
    ASSERT_EQ(0, kill(child, SIGKILL));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(started) << "the child could not load the file";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child stopped by itself with status " << status;
    ++kills;
    unsigned reported;
    while (read(pipes[0], &reported, sizeof reported) == sizeof reported) confirmed = reported;
    close(pipes[0]);

    TInFileKey check(path.c_str(), u"Crash", nullptr, false, 0);
    ASSERT_EQ(0u, check.GetErrorState()) << "after kill " << kills;
    unsigned generation = 0;
    ASSERT_TRUE(Consistent(check.GetRoot(), generation)) << "after kill " << kills;
    ASSERT_TRUE(generation == confirmed || generation == confirmed + 1)
        << "after kill " << kills << ": file holds " << generation << ", last saved "
        << confirmed;
    confirmed = generation;
  }
  EXPECT_GE(kills, 200);
  // The kills fell among the saves, and the children made progress.
  EXPECT_GT(confirmed, static_cast<unsigned>(20 + kKills / 4));
}

}  // namespace
