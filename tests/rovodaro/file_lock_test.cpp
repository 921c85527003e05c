// Whole-file locks: between opens of one process and between processes.

#include "rovodaro/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "rovodaro/fault_injection.h"
#include "rovodaro/streams.h"
#include "rovodaro/temp_dir.h"
#include "support/child_process.h"

namespace {

using rovodaro::LockFile;
using rovodaro::TryLockFile;
using rovodaro::UnlockFile;
using rovodaro_test::Call;
using rovodaro_test::ChildProcess;
using rovodaro_test::ScopedFault;
using rovodaro_test::TempDir;

constexpr unsigned long kReadWrite = TFileStream::kRead | TFileStream::kWrite;

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.Valid());
    rovodaro_test::WriteFile(m_dir.Path("f"), "contents");
  }
  std::u16string Path() const { return m_dir.Wide("f"); }

  TempDir m_dir;
};

// Two opens of one file in one process: each holds its own lock.
TEST_F(FileLockTest, OpensOfOneProcessExcludeEachOther) {
  TFileStream a(Path().c_str(), kReadWrite), b(Path().c_str(), kReadWrite);
  TFileStream readOnly(Path().c_str(), TFileStream::kRead);
  ASSERT_TRUE(a.IsOpen() && b.IsOpen() && readOnly.IsOpen());

  ASSERT_EQ(0, LockFile(a.GetHandle(), true));
  EXPECT_EQ(-EAGAIN, TryLockFile(b.GetHandle(), true));
  EXPECT_EQ(-EAGAIN, TryLockFile(readOnly.GetHandle(), false));
  // Advisory: reads and writes of the other open are not blocked.
  EXPECT_EQ(0, b.WriteAt(0, "C", 1));
  char byte = 0;
  size_t got = 0;
  EXPECT_EQ(0, readOnly.ReadAt(0, &byte, 1, got));
  EXPECT_EQ('C', byte);
  ASSERT_EQ(0, UnlockFile(a.GetHandle()));

  // Shared locks go together, also on a file opened for reading only; an
  // exclusive one waits for them all.
  ASSERT_EQ(0, LockFile(a.GetHandle(), false));
  ASSERT_EQ(0, LockFile(readOnly.GetHandle(), false));
  EXPECT_EQ(-EAGAIN, TryLockFile(b.GetHandle(), true));
  ASSERT_EQ(0, UnlockFile(a.GetHandle()));
  EXPECT_EQ(-EAGAIN, TryLockFile(b.GetHandle(), true));
  ASSERT_EQ(0, readOnly.Close());  // closing releases
  EXPECT_EQ(0, TryLockFile(b.GetHandle(), true));
  EXPECT_EQ(0, UnlockFile(b.GetHandle()));
  EXPECT_EQ(0, UnlockFile(b.GetHandle()));  // holding none is no failure
}

TEST_F(FileLockTest, WaitingLockIsGrantedOnUnlock) {
  TFileStream a(Path().c_str(), kReadWrite), b(Path().c_str(), kReadWrite);
  ASSERT_EQ(0, LockFile(a.GetHandle(), true));
  std::atomic<int> result{1};
  std::thread waiter([&] { result = LockFile(b.GetHandle(), false); });
  // The waiter cannot have the lock while `a` holds it; what is checked is
  // that it gets it after the unlock.
  EXPECT_EQ(1, result.load());
  ASSERT_EQ(0, UnlockFile(a.GetHandle()));
  waiter.join();
  EXPECT_EQ(0, result.load());
  EXPECT_EQ(-EAGAIN, TryLockFile(a.GetHandle(), true));
}

TEST_F(FileLockTest, Failures) {
  EXPECT_EQ(-EBADF, LockFile(rovodaro::kInvalidHandle, true));
  EXPECT_EQ(-EBADF, TryLockFile(rovodaro::kInvalidHandle, false));
  EXPECT_EQ(-EBADF, UnlockFile(rovodaro::kInvalidHandle));
  TFileStream a(Path().c_str(), kReadWrite);
  {
#if defined(_WIN32)
    ScopedFault fault(Call::kLockFileEx, 1, ENOLCK);
#else
    ScopedFault fault(Call::kFcntl, 1, ENOLCK);
#endif
    EXPECT_EQ(-ENOLCK, LockFile(a.GetHandle(), true));
  }
#if !defined(_WIN32)  // Windows calls are not interrupted by signals
  ScopedFault interrupted(Call::kFcntl, 1, EINTR);
  EXPECT_EQ(0, LockFile(a.GetHandle(), true));
  EXPECT_EQ(2u, interrupted.Calls());
#endif
}

TEST_F(FileLockTest, ExclusiveLockNeedsAFileOpenForWriting) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows grants an exclusive lock on any open file";
#endif
  TFileStream readOnly(Path().c_str(), TFileStream::kRead);
  EXPECT_EQ(-EBADF, LockFile(readOnly.GetHandle(), true));
}

// The child's part: takes the lock its arguments ask for, says so, and
// holds it until it is killed.
TEST(FileLockChild, DISABLED_HoldLock) {
  const std::vector<std::string> args = rovodaro_test::ChildArguments();
  ASSERT_EQ(2u, args.size());
  TFileStream file(vel_text::Utf8ToUtf16(args[0]).c_str(), kReadWrite);
  ASSERT_TRUE(file.IsOpen());
  ASSERT_EQ(0, LockFile(file.GetHandle(), args[1] == "exclusive"));
  ASSERT_TRUE(rovodaro_test::SendToParent("locked"));
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST_F(FileLockTest, ProcessesExcludeEachOtherAndDeathReleases) {
  ChildProcess child;
  ASSERT_TRUE(child.Start("FileLockChild.DISABLED_HoldLock", {m_dir.Path("f"), "exclusive"}));
  std::string line;
  ASSERT_TRUE(child.ReadLine(line));
  ASSERT_EQ("locked", line);

  TFileStream mine(Path().c_str(), TFileStream::kRead);
  EXPECT_EQ(-EAGAIN, TryLockFile(mine.GetHandle(), false));
  std::atomic<int> result{1};
  std::thread waiter([&] { result = LockFile(mine.GetHandle(), false); });
  EXPECT_EQ(1, result.load());
  ASSERT_TRUE(child.Kill());
  EXPECT_TRUE(child.Wait().Killed());
  waiter.join();  // the dead child's lock is gone
  EXPECT_EQ(0, result.load());
  ASSERT_EQ(0, UnlockFile(mine.GetHandle()));

  // A shared lock of another process goes with a shared one here, not with
  // an exclusive one.
  ASSERT_TRUE(child.Start("FileLockChild.DISABLED_HoldLock", {m_dir.Path("f"), "shared"}));
  ASSERT_TRUE(child.ReadLine(line));
  ASSERT_EQ("locked", line);
  EXPECT_EQ(0, TryLockFile(mine.GetHandle(), false));
  ASSERT_EQ(0, UnlockFile(mine.GetHandle()));
  TFileStream writable(Path().c_str(), kReadWrite);
  EXPECT_EQ(-EAGAIN, TryLockFile(writable.GetHandle(), true));
}

}  // namespace
