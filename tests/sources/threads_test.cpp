// Several threads share one TCSInFileKey tree under TCSInFileKey::Mutex:
// each works on its own keys and on a shared one, reads the others', and
// saves now in place, now by rewriting. Nothing may be lost (and, under
// ThreadSanitizer, nothing may race).

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <gtest/gtest.h>

#include "source_test_util.h"

namespace {

using sources_test::GetNumber;
using sources_test::SetNumber;

constexpr int kThreads = 4;
constexpr int kRounds = 40;

std::u16string KeyOf(int thread, const char* value) {
  return vel_text::Utf8ToUtf16("Thread" + std::to_string(thread) + "\\" + value);
}

class SourcesThreads : public sources_test::SourcesDir {};

TEST_F(SourcesThreads, MutexIsRecursiveAndShared) {
  TCSInFileKey a(u"", CVelStringT(u"A"), nullptr, true, 0);
  TCSInFileKey b(u"", CVelStringT(u"B"), nullptr, true, 0);
  EXPECT_EQ(&TCSInFileKey::Mutex, &a.GetMutex());
  EXPECT_EQ(&a.GetMutex(), &b.GetMutex());
  boost::lock_guard<boost::recursive_mutex> outer(a.GetMutex());
  EXPECT_TRUE(TCSInFileKey::Mutex.try_lock());  // the same thread again
  TCSInFileKey::Mutex.unlock();
}

TEST_F(SourcesThreads, SharedTreeLosesNothing) {
  const std::u16string path = Wide("shared.kdr");
  TCSInFileKey source(path.c_str(), CVelStringT(u"Shared"), nullptr, true, 0);
  ASSERT_EQ(0u, source.GetErrorState());
  std::atomic<int> failures(0);

  auto work = [&](int thread) {
    for (int round = 1; round <= kRounds; ++round) {
      boost::lock_guard<boost::recursive_mutex> lock(TCSInFileKey::GetMutex());
      TGenericRegistryKeyPtr root = source;
      const std::u16string mine = KeyOf(thread, "Count");
      if (GetNumber(root, mine.c_str(), 0) != static_cast<unsigned>(round - 1)) ++failures;
      if (!SetNumber(root, mine.c_str(), round)) ++failures;
      const unsigned total = GetNumber(root, u"Total", 0);
      if (!SetNumber(root, u"Total", total + 1)) ++failures;
      // A key that comes and goes forces rewrites now and then.
      const std::u16string toggle = KeyOf(thread, "Toggle");
      if (round % 4 == 0) {
        TGenericRegistryKey(root, 0).DeleteValue(toggle.c_str());
      } else if (!SetNumber(root, toggle.c_str(), round)) {
        ++failures;
      }
      for (int other = 0; other < kThreads; ++other)
        GetNumber(root, KeyOf(other, "Count").c_str(), 0);
      if (!source.Save(round % 2 == 0, 0x200)) ++failures;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failures.load());

  TInFileKey check(path.c_str(), u"Shared", nullptr, false, 0);
  ASSERT_EQ(0u, check.GetErrorState());
  TGenericRegistryKeyPtr root = check;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(static_cast<unsigned>(kRounds), GetNumber(root, KeyOf(t, "Count").c_str())) << t;
    EXPECT_EQ(0xFFFFFFFFu, GetNumber(root, KeyOf(t, "Toggle").c_str())) << t;
  }
  EXPECT_EQ(static_cast<unsigned>(kThreads * kRounds), GetNumber(root, u"Total"));
  EXPECT_EQ(sources_test::Dump(TGenericRegistryKeyPtr(source)), sources_test::Dump(root));
}

// A replacement this large is written by a thread of the save while the
// rest of the file is made, and checked by the reader meanwhile: under
// ThreadSanitizer the two must not race, in either route of the data.
TEST_F(SourcesThreads, LargeReplacementsWrittenWhileMade) {
  const std::u16string path = Wide("large.kdr");
  TInFileKey source(path.c_str(), CVelStringT(u"Large"), nullptr, true, 0);
  TGenericRegistryKeyPtr root = source;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(SetNumber(root, KeyOf(i % 50, ("Value" + std::to_string(i)).c_str()).c_str(), i));
  }
  const std::u16string text(150000, u't');
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(sources_test::SetText(
        root, KeyOf(round, ("Text" + std::to_string(round)).c_str()).c_str(), text.c_str()));
    ASSERT_TRUE(SetNumber(root, u"Round", round));
    ASSERT_TRUE(source.Save(false, round % 2 ? 0x100 : 0x200));
  }
  TInFileKey check(path.c_str(), u"Large", nullptr, false, 0);
  ASSERT_EQ(0u, check.GetErrorState());
  EXPECT_GT(Bytes("large.kdr").size(), 300000u);
  EXPECT_EQ(sources_test::Dump(root), sources_test::Dump(TGenericRegistryKeyPtr(check)));
}

}  // namespace
