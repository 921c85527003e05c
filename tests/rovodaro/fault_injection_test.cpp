// The fault injection helper itself, and the stream and allocation paths
// that only a fault reaches: failed, short and interrupted system calls.

#include "rovodaro/fault_injection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "rovodaro/streams.h"
#include "rovodaro/system_calls.h"
#include "rovodaro/temp_dir.h"
#include "rovodaro/vel_alloc.h"
#include "support/child_process.h"

namespace {

using rovodaro_test::Call;
using rovodaro_test::ReadFile;
using rovodaro_test::ScopedFault;
using rovodaro_test::TempDir;

base::PlatformFileError Put(TAbstractStream& stream, const std::string& text) {
  return stream.Write(reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<unsigned int>(text.size()), false);
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.Valid());
    m_stream = new TFileStream(m_dir.Wide("f").c_str(),
                               TFileStream::kRead | TFileStream::kWrite | TFileStream::kCreate);
    ASSERT_TRUE(m_stream->IsOpen());
  }
  void TearDown() override { delete m_stream; }
  std::string Contents() const { return ReadFile(m_dir.Path("f")); }

  TempDir m_dir;
  TFileStream* m_stream = nullptr;
};

TEST_F(FaultTest, FailedWriteIsReported) {
  {
    ScopedFault fault(Call::kWrite, 2, ENOSPC);
    EXPECT_EQ(0, Put(*m_stream, "first "));
    EXPECT_EQ(-ENOSPC, Put(*m_stream, "second "));
    EXPECT_EQ(0, Put(*m_stream, "third"));
    EXPECT_EQ(3u, fault.Calls());
    EXPECT_EQ(1u, fault.Failures());
  }
  EXPECT_EQ("first third", Contents());

  // Through a buffer the failure shows when the buffer is written.
  {
    TBufferedStream buffered(*m_stream, false, 64);
    ScopedFault fault(Call::kWrite, 1, EIO, ScopedFault::kFromNth);
    EXPECT_EQ(0, Put(buffered, "held"));
    EXPECT_EQ(-EIO, buffered.Flush());
    EXPECT_EQ(0, Put(buffered, "again"));
    EXPECT_EQ(-EIO, buffered.Sync());
    EXPECT_EQ(2u, fault.Failures());  // the failed bytes were given up, not retried
  }
  EXPECT_EQ("first third", Contents());
}

TEST_F(FaultTest, ShortWritesAreContinued) {
  auto trickle = ScopedFault::ShortTransfer(Call::kWrite, 1, 3, ScopedFault::kFromNth);
  EXPECT_EQ(0, Put(*m_stream, "0123456789"));
  EXPECT_EQ(4u, trickle.Calls());  // 3 + 3 + 3 + 1
  EXPECT_EQ("0123456789", Contents());
}

TEST_F(FaultTest, InterruptedCallsAreRetried) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows calls are not interrupted by signals";
#else
  {
    ScopedFault write(Call::kWrite, 1, EINTR);
    ScopedFault fsync(Call::kFsync, 1, EINTR);
    ScopedFault truncate(Call::kFtruncate, 1, EINTR);
    EXPECT_EQ(0, Put(*m_stream, "0123456789"));
    EXPECT_EQ(0, m_stream->Sync());
    EXPECT_EQ(0, m_stream->SetSize(8));
    EXPECT_EQ(2u, write.Calls());
    EXPECT_EQ(2u, fsync.Calls());
    EXPECT_EQ(2u, truncate.Calls());
  }
  EXPECT_EQ("01234567", Contents());

  ASSERT_EQ(0, m_stream->Seek(0, TAbstractStream::sdBegin));
  auto shortReads = ScopedFault::ShortTransfer(Call::kRead, 1, 3, ScopedFault::kFromNth);
  ScopedFault read(Call::kRead, 1, EINTR);  // the newer fault decides the first read
  unsigned char buffer[16];
  unsigned int got = 0;
  EXPECT_EQ(0, m_stream->Read(buffer, sizeof buffer, got));
  EXPECT_EQ(8u, got);
  EXPECT_EQ("01234567", std::string(reinterpret_cast<char*>(buffer), got));
  EXPECT_EQ(1u, read.Failures());
  EXPECT_EQ(4u, shortReads.Failures());  // 3 + 3 + 2 bytes, then the end
#endif
}

// A write that the system takes no byte of must fail, not loop.
TEST_F(FaultTest, WriteOfNothingFails) {
  auto stuck = ScopedFault::ShortTransfer(Call::kWrite, 1, 0, ScopedFault::kFromNth);
  EXPECT_EQ(-EIO, Put(*m_stream, "data"));
  EXPECT_EQ(1u, stuck.Calls());
}

TEST_F(FaultTest, OtherStreamCallsReportTheirErrors) {
  ScopedFault seek(Call::kLseek, 1, ESPIPE, ScopedFault::kFromNth);
  ScopedFault truncate(Call::kFtruncate, 1, EFBIG);
  ScopedFault fsync(Call::kFsync, 1, EIO);
  ScopedFault read(Call::kRead, 1, EISDIR);
  EXPECT_EQ(-ESPIPE, m_stream->Seek(0, TAbstractStream::sdBegin));
  EXPECT_EQ(-ESPIPE, m_stream->Tell());
#if defined(_WIN32)
  // SetEndOfFile cuts at the position: the failing seek comes first.
  EXPECT_EQ(-ESPIPE, m_stream->SetSize(10));
#else
  EXPECT_EQ(-EFBIG, m_stream->SetSize(10));
#endif
  EXPECT_EQ(-EIO, m_stream->Sync());
  unsigned char byte;
  unsigned int got = 5;
  EXPECT_EQ(-EISDIR, m_stream->Read(&byte, 1, got));
  EXPECT_EQ(0u, got);
  // The buffered stream's Tell passes the inner error on.
  TBufferedStream buffered(*m_stream, false, 16);
  EXPECT_EQ(-ESPIPE, buffered.Tell());
}

TEST(Allocation, FailedAllocation) {
  {
    ScopedFault fault(Call::kMalloc, 1, ENOMEM);
    EXPECT_THROW(vel_operator_new(16), std::bad_alloc);
    void* block = vel_operator_new(16);  // only the first failed
    EXPECT_NE(nullptr, block);
    std::free(block);
  }
  {
    ScopedFault fault(Call::kMalloc, 2, ENOMEM);
    void* first = rovodaro::vel_malloc(8);
    EXPECT_NE(nullptr, first);
    errno = 0;
    EXPECT_EQ(nullptr, rovodaro::vel_malloc(8));
    EXPECT_EQ(ENOMEM, errno);
    std::free(first);
  }
  void* empty = vel_operator_new(0);  // a distinct block, as operator new gives
  EXPECT_NE(nullptr, empty);
  std::free(empty);
}

// The helper: counting, nesting on one entry, removal in any order, and a
// table entry a test replaced by hand stays underneath.
TEST(ScopedFaultHelper, NestsAndRestores) {
  const rovodaro::SystemCalls before = rovodaro::Sys();
  {
    auto outer = ScopedFault::Counter(Call::kMalloc);
    auto* middle = new ScopedFault(Call::kMalloc, 2, ENOMEM);
    ScopedFault inner(Call::kMalloc, 1, EAGAIN);
    errno = 0;
    EXPECT_EQ(nullptr, rovodaro::vel_malloc(1));
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_EQ(nullptr, rovodaro::vel_malloc(1));
    EXPECT_EQ(ENOMEM, errno);
    EXPECT_EQ(1u, middle->Failures());
    delete middle;  // out of order
    void* block = rovodaro::vel_malloc(1);
    EXPECT_NE(nullptr, block);
    std::free(block);
    EXPECT_EQ(3u, outer.Calls());
    EXPECT_EQ(0u, outer.Failures());
    EXPECT_EQ(3u, inner.Calls());
    EXPECT_EQ(1u, inner.Failures());

    // Two faults due on one call: the newer one decides.
    ScopedFault older(Call::kMalloc, 1, ENOMEM);
    ScopedFault newer(Call::kMalloc, 1, EAGAIN);
    EXPECT_EQ(nullptr, rovodaro::vel_malloc(1));
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_EQ(0u, older.Failures());
    EXPECT_EQ(1u, newer.Failures());
  }
  EXPECT_EQ(before.malloc, rovodaro::Sys().malloc);

  static int handMade = 0;
  rovodaro::Sys().malloc = [](size_t) -> void* {
    ++handMade;
    errno = EROFS;
    return nullptr;
  };
  {
    ScopedFault fault(Call::kMalloc, 2, EBUSY);
    EXPECT_EQ(nullptr, rovodaro::Sys().malloc(1));
    EXPECT_EQ(EROFS, errno);  // the hand-made entry ran
    EXPECT_EQ(nullptr, rovodaro::Sys().malloc(1));
    EXPECT_EQ(EBUSY, errno);
    EXPECT_EQ(1, handMade);
  }
  EXPECT_NE(before.malloc, rovodaro::Sys().malloc);
  rovodaro::Sys() = before;
  EXPECT_EQ(rovodaro::DefaultSystemCalls().malloc, rovodaro::Sys().malloc);
}

// The child's part: the second write kills it, before or after the call.
TEST(FaultInjectionChild, DISABLED_KillAtTheSecondWrite) {
  const std::vector<std::string> args = rovodaro_test::ChildArguments();
  ASSERT_EQ(2u, args.size());
  TFileStream file(vel_text::Utf8ToUtf16(args[0]).c_str(), TFileStream::kCreateForWriting);
  ASSERT_TRUE(file.IsOpen());
  auto kill = ScopedFault::Kill(Call::kWrite, 2,
                                args[1] == "before" ? ScopedFault::kBeforeCall : ScopedFault::kAfterCall);
  for (const char* piece : {"one ", "two ", "three"}) ASSERT_EQ(0, Put(file, piece));
  ADD_FAILURE() << "still alive";
}

TEST(ScopedFaultHelper, KillsBeforeOrAfterTheCall) {
  TempDir dir;
  ASSERT_TRUE(dir.Valid());
  const struct {
    const char* when;
    const char* left;
  } cases[] = {{"before", "one "}, {"after", "one two "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    rovodaro_test::ChildProcess child;
    ASSERT_TRUE(child.Start("FaultInjectionChild.DISABLED_KillAtTheSecondWrite",
                            {dir.Path(c.when), c.when}));
    const rovodaro_test::ChildExit exit = child.Wait();
    EXPECT_TRUE(exit.Killed()) << exit.Describe();
    EXPECT_EQ(c.left, ReadFile(dir.Path(c.when)));
  }
}

}  // namespace
