// TFileStream and TBufferedStream on real files.

#include "rovodaro/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "rovodaro/fault_injection.h"
#include "rovodaro/temp_dir.h"

namespace {

using rovodaro_test::Call;
using rovodaro_test::ReadFile;
using rovodaro_test::ScopedFault;
using rovodaro_test::TempDir;

base::PlatformFileError Put(TAbstractStream& stream, const std::string& text, bool flush = false) {
  return stream.Write(reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<unsigned int>(text.size()), flush);
}

long long FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

class StreamsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.Valid()); }
  TempDir m_dir;
};

TEST_F(StreamsTest, WritesSeeksBackAndOverwrites) {
  const std::string path = m_dir.Path("out.kdr");
  rovodaro_test::WriteFile(path, "old contents that the mode truncates");
  TFileStream stream(m_dir.Wide("out.kdr").c_str(), TFileStream::kCreateForWriting);
  ASSERT_TRUE(stream.IsOpen());
  EXPECT_EQ(0, stream.GetOpenError());
  EXPECT_EQ(0, FileSize(path));

  EXPECT_EQ(0, Put(stream, "hello world"));
  EXPECT_EQ(11, stream.Tell());
  EXPECT_EQ(0, stream.Seek(0, TAbstractStream::sdBegin));
  EXPECT_EQ(0, Put(stream, "J"));
  EXPECT_EQ(0, stream.Seek(0, TAbstractStream::sdEnd));
  EXPECT_EQ(0, Put(stream, "!"));
  EXPECT_EQ(0, stream.Seek(-6, TAbstractStream::sdEnd));
  EXPECT_EQ(6, stream.Tell());
  EXPECT_EQ(0, stream.Seek(-2, TAbstractStream::sdCurrent));
  EXPECT_EQ(4, stream.Tell());
  EXPECT_EQ(0, Put(stream, "O"));
  EXPECT_EQ(-EINVAL, stream.Seek(-100, TAbstractStream::sdBegin));
  EXPECT_EQ(0, stream.Sync());
  EXPECT_EQ("JellO world!", ReadFile(path));

  EXPECT_EQ(0, stream.SetSize(5));
  EXPECT_EQ("JellO", ReadFile(path));
  EXPECT_EQ(0, stream.Close());
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(-EBADF, Put(stream, "late"));

  // Made with 0666 less the umask.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat info;
  ASSERT_EQ(0, stat(path.c_str(), &info));
  EXPECT_EQ(0666 & ~mask, info.st_mode & 0777);
}

TEST_F(StreamsTest, ReadsInPiecesToTheEnd) {
  rovodaro_test::WriteFile(m_dir.Path("in.kdr"), "0123456789");
  TFileStream stream(m_dir.Wide("in.kdr").c_str(), TFileStream::kRead);
  ASSERT_TRUE(stream.IsOpen());
  unsigned char buffer[16];
  unsigned int read = 99;
  EXPECT_EQ(0, stream.Read(buffer, 4, read));
  EXPECT_EQ(4u, read);
  EXPECT_EQ(0, std::memcmp(buffer, "0123", 4));
  EXPECT_EQ(0, stream.Read(buffer, sizeof buffer, read));
  EXPECT_EQ(6u, read);
  EXPECT_EQ(0, std::memcmp(buffer, "456789", 6));
  EXPECT_EQ(0, stream.Read(buffer, sizeof buffer, read));
  EXPECT_EQ(0u, read);
  EXPECT_EQ(-EBADF, Put(stream, "read-only"));
}

TEST_F(StreamsTest, OpenFailureIsReportedByEveryCall) {
  TFileStream stream(m_dir.Wide("no/such/dir/out.kdr").c_str(), TFileStream::kCreateForWriting);
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(-ENOENT, stream.GetOpenError());
  EXPECT_EQ(rovodaro::kInvalidHandle, stream.GetHandle());
  unsigned char byte;
  unsigned int read = 7;
  EXPECT_EQ(-ENOENT, Put(stream, "x"));
  EXPECT_EQ(-ENOENT, stream.Read(&byte, 1, read));
  EXPECT_EQ(0u, read);
  EXPECT_EQ(-ENOENT, stream.Seek(0, TAbstractStream::sdBegin));
  EXPECT_EQ(-ENOENT, stream.Tell());
  EXPECT_EQ(-ENOENT, stream.SetSize(0));
  EXPECT_EQ(-ENOENT, stream.Sync());

  TFileStream none(rovodaro::kInvalidHandle);
  EXPECT_FALSE(none.IsOpen());
  EXPECT_EQ(-EBADF, Put(none, "x"));
}

TEST_F(StreamsTest, HandleStreamLeavesTheFileOpen) {
  const int fd = open(m_dir.Path("h.kdr").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  {
    TFileStream stream(rovodaro::HandleFromFd(fd));
    ASSERT_TRUE(stream.IsOpen());
    EXPECT_EQ(fd, rovodaro::FdFromHandle(stream.GetHandle()));
    EXPECT_EQ(0, Put(stream, "through the handle"));
  }
  EXPECT_EQ(6, write(fd, ", more", 6));  // still open
  close(fd);
  EXPECT_EQ("through the handle, more", ReadFile(m_dir.Path("h.kdr")));
}

// A buffered stream holds small writes, sends writes larger than its buffer
// straight on, and flushes before every call that needs the file's state.
TEST_F(StreamsTest, BufferedWrites) {
  const std::string path = m_dir.Path("b.kdr");
  auto* file = new TFileStream(m_dir.Wide("b.kdr").c_str(), TFileStream::kCreateForWriting);
  {
    TBufferedStream stream(*file, true, 8);
    auto writes = ScopedFault::Counter(Call::kWrite);
    EXPECT_EQ(0, Put(stream, "abc"));
    EXPECT_EQ(0, Put(stream, "defg"));
    EXPECT_EQ(0u, writes.Calls());
    EXPECT_EQ(0, FileSize(path));
    EXPECT_EQ(7, stream.Tell());

    // Larger than the buffer: the 7 held bytes go first, then the 20 bytes
    // in one write of their own.
    EXPECT_EQ(0, Put(stream, "0123456789ABCDEFGHIJ"));
    EXPECT_EQ(2u, writes.Calls());
    EXPECT_EQ(27, FileSize(path));
    EXPECT_EQ(27, stream.Tell());

    // Exactly the buffer's size also passes straight through.
    EXPECT_EQ(0, Put(stream, "12345678"));
    EXPECT_EQ(3u, writes.Calls());

    // A write that fills the buffer sends it on.
    EXPECT_EQ(0, Put(stream, "xyz"));
    EXPECT_EQ(0, Put(stream, "UVWXY"));
    EXPECT_EQ(4u, writes.Calls());
    EXPECT_EQ(43, FileSize(path));

    EXPECT_EQ(0, Put(stream, "tail"));
    EXPECT_EQ(0, stream.Seek(0, TAbstractStream::sdBegin));  // flushes
    EXPECT_EQ(47, FileSize(path));
    EXPECT_EQ(0, Put(stream, "A"));
    EXPECT_EQ(1, stream.Tell());
    EXPECT_EQ(0, Put(stream, "B", true));  // flush on request
    EXPECT_EQ("ABcdefg0123456789ABCDEFGHIJ12345678xyzUVWXYtail", ReadFile(path));
    EXPECT_EQ(0, stream.Seek(0, TAbstractStream::sdEnd));
    EXPECT_EQ(0, Put(stream, "end"));
  }  // destruction flushes and deletes the owned file stream
  EXPECT_EQ("ABcdefg0123456789ABCDEFGHIJ12345678xyzUVWXYtailend", ReadFile(path));
}

TEST_F(StreamsTest, BufferedReadSizeAndSyncFlushFirst) {
  const std::string path = m_dir.Path("rw.kdr");
  TFileStream file(m_dir.Wide("rw.kdr").c_str(),
                   TFileStream::kRead | TFileStream::kWrite | TFileStream::kCreate);
  ASSERT_TRUE(file.IsOpen());
  TBufferedStream stream(file, false, 512);
  EXPECT_EQ(0, Put(stream, "0123456789"));
  EXPECT_EQ(0, stream.SetSize(4));  // the 10 bytes reach the file first
  EXPECT_EQ("0123", ReadFile(path));
  EXPECT_EQ(0, stream.Seek(0, TAbstractStream::sdBegin));
  EXPECT_EQ(0, Put(stream, "ab"));
  unsigned char buffer[8];
  unsigned int read = 0;
  EXPECT_EQ(0, stream.Read(buffer, sizeof buffer, read));  // reads after the flushed "ab"
  EXPECT_EQ(2u, read);
  EXPECT_EQ(0, std::memcmp(buffer, "23", 2));
  EXPECT_EQ(0, Put(stream, "!"));
  auto syncs = ScopedFault::Counter(Call::kFsync);
  EXPECT_EQ(0, stream.Sync());
  EXPECT_EQ(1u, syncs.Calls());
  EXPECT_EQ("ab23!", ReadFile(path));
  EXPECT_EQ(0, stream.Flush());
}

TEST_F(StreamsTest, BufferOfAtLeastOneByte) {
  TFileStream file(m_dir.Wide("one.kdr").c_str(), TFileStream::kCreateForWriting);
  {
    TBufferedStream stream(file, false, 0);
    EXPECT_EQ(0, Put(stream, "a"));
    EXPECT_EQ(0, Put(stream, "bc"));
    EXPECT_EQ(0, Put(stream, ""));
  }
  EXPECT_EQ("abc", ReadFile(m_dir.Path("one.kdr")));
}

}  // namespace
