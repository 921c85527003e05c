// TFileStream and TBufferedStream on real files.

#include "rovodaro/streams.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "rovodaro/fault_injection.h"
#include "rovodaro/temp_dir.h"
#include "support/child_process.h"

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
  std::error_code error;
  const auto size = std::filesystem::file_size(rovodaro_test::FsPath(path), error);
  return error ? -1 : static_cast<long long>(size);
}

#if defined(_WIN32)
// Under wine, whether the Unix user running it is root: its home is then
// /root, which wine shows as Z:\\root.
bool IsRunningAsRoot() {
  return GetFileAttributesW(L"Z:\\root") != INVALID_FILE_ATTRIBUTES &&
         GetFileAttributesW(L"Z:\\etc\\shadow") != INVALID_FILE_ATTRIBUTES &&
         CreateFileW(L"Z:\\etc\\shadow", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                     nullptr) != INVALID_HANDLE_VALUE;
}
#endif

// The calls of positioned transfers: pread/pwrite, or ReadFile/WriteFile
// with an offset on Windows.
#if defined(_WIN32)
constexpr Call kPositionedRead = Call::kRead;
constexpr Call kPositionedWrite = Call::kWrite;
#else
constexpr Call kPositionedRead = Call::kPread;
constexpr Call kPositionedWrite = Call::kPwrite;
#endif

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

#if !defined(_WIN32)  // file modes are POSIX
  // Made with 0666 less the umask.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat info;
  ASSERT_EQ(0, stat(path.c_str(), &info));
  EXPECT_EQ(0666 & ~mask, info.st_mode & 0777);
#endif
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
#if defined(_WIN32)
  EXPECT_EQ(-EACCES, Put(stream, "read-only"));  // ERROR_ACCESS_DENIED
#else
  EXPECT_EQ(-EBADF, Put(stream, "read-only"));
#endif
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
  TFileStream owner(m_dir.Wide("h.kdr").c_str(), TFileStream::kCreateForWriting);
  ASSERT_TRUE(owner.IsOpen());
  {
    TFileStream stream(owner.GetHandle());
    ASSERT_TRUE(stream.IsOpen());
    EXPECT_EQ(owner.GetHandle(), stream.GetHandle());
    EXPECT_EQ(0, Put(stream, "through the handle"));
  }
  EXPECT_EQ(0, Put(owner, ", more"));  // still open
  EXPECT_EQ(0, owner.Close());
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


// ---- positioned I/O ----------------------------------------------------

TEST_F(StreamsTest, PositionedReadsAndWrites) {
  const std::string path = m_dir.Path("p.kdr");
  rovodaro_test::WriteFile(path, "0123456789");
  TFileStream stream(m_dir.Wide("p.kdr").c_str(), TFileStream::kRead | TFileStream::kWrite);
  ASSERT_TRUE(stream.IsOpen());
  ASSERT_EQ(0, stream.Seek(2, TAbstractStream::sdBegin));

  EXPECT_EQ(0, stream.WriteAt(5, "ab", 2));
  EXPECT_EQ(0, stream.WriteAt(12, "end", 3));  // beyond the end: the gap reads as zeros
  EXPECT_EQ(std::string("01234ab789\0\0end", 15), ReadFile(path));
  char buffer[32];
  size_t got = 99;
  EXPECT_EQ(0, stream.ReadAt(4, buffer, 4, got));
  EXPECT_EQ("4ab7", std::string(buffer, got));
  EXPECT_EQ(0, stream.ReadAt(13, buffer, sizeof buffer, got));  // cut by the end
  EXPECT_EQ("nd", std::string(buffer, got));
  EXPECT_EQ(0, stream.ReadAt(100, buffer, sizeof buffer, got));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(0, stream.WriteAt(3, nullptr, 0));

  // The position of Read and Write stays (POSIX systems).
#if !defined(_WIN32)
  EXPECT_EQ(2, stream.Tell());
#endif

  EXPECT_EQ(-EINVAL, stream.ReadAt(-1, buffer, 1, got));
  EXPECT_EQ(-EINVAL, stream.WriteAt(-1, "x", 1));
  EXPECT_EQ(-EBADF, rovodaro::ReadAt(rovodaro::kInvalidHandle, 0, buffer, 1, got));
  EXPECT_EQ(-EBADF, rovodaro::WriteAt(rovodaro::kInvalidHandle, 0, "x", 1));
  TFileStream closed(m_dir.Wide("missing").c_str(), TFileStream::kRead);
  EXPECT_EQ(-ENOENT, closed.ReadAt(0, buffer, 1, got));
  EXPECT_EQ(-ENOENT, closed.WriteAt(0, "x", 1));
}

// Offsets past 4 GiB, in a sparse file.
TEST_F(StreamsTest, PositionedIoBeyondFourGigabytes) {
  TFileStream stream(m_dir.Wide("big").c_str(), TFileStream::kRead | TFileStream::kCreateForWriting);
  ASSERT_TRUE(stream.IsOpen());
  const long long offset = (5LL << 30) + 3;
  const int error = stream.WriteAt(offset, "far", 3);
  if (error == -EFBIG || error == -ENOSPC) GTEST_SKIP() << "no sparse 5 GiB file here";
  ASSERT_EQ(0, error);
  char buffer[8];
  size_t got = 0;
  EXPECT_EQ(0, stream.ReadAt(offset - 1, buffer, sizeof buffer, got));
  EXPECT_EQ(std::string("\0far", 4), std::string(buffer, got));
  EXPECT_EQ(offset + 3, FileSize(m_dir.Path("big")));
}

TEST_F(StreamsTest, PositionedIoContinuesShortAndInterruptedTransfers) {
  rovodaro_test::WriteFile(m_dir.Path("p"), "");
  TFileStream stream(m_dir.Wide("p").c_str(), TFileStream::kRead | TFileStream::kWrite);
  {
    auto trickle = ScopedFault::ShortTransfer(kPositionedWrite, 1, 3, ScopedFault::kFromNth);
#if defined(_WIN32)  // Windows calls are not interrupted by signals
    EXPECT_EQ(0, stream.WriteAt(2, "0123456789", 10));
    EXPECT_EQ(4u, trickle.Calls());  // 3 + 3 + 3 + 1
#else
    ScopedFault interrupted(kPositionedWrite, 1, EINTR);  // the newer fault decides call 1
    EXPECT_EQ(0, stream.WriteAt(2, "0123456789", 10));
    EXPECT_EQ(5u, trickle.Calls());  // interrupted, then 3 + 3 + 3 + 1
#endif
  }
  EXPECT_EQ(std::string("\0\0" "0123456789", 12), ReadFile(m_dir.Path("p")));
  {
    auto trickle = ScopedFault::ShortTransfer(kPositionedRead, 1, 4, ScopedFault::kFromNth);
#if !defined(_WIN32)
    ScopedFault interrupted(kPositionedRead, 2, EINTR);
#endif
    char buffer[16];
    size_t got = 0;
    EXPECT_EQ(0, stream.ReadAt(3, buffer, sizeof buffer, got));
    EXPECT_EQ("123456789", std::string(buffer, got));
  }
  {
    auto trickle = ScopedFault::ShortTransfer(kPositionedWrite, 1, 2, ScopedFault::kFromNth);
    ScopedFault failed(kPositionedWrite, 2, ENOSPC);
    EXPECT_EQ(-ENOSPC, stream.WriteAt(0, "abcd", 4));
  }
  {
    ScopedFault failed(kPositionedRead, 1, EIO);
    char buffer[4];
    size_t got = 9;
    EXPECT_EQ(-EIO, stream.ReadAt(0, buffer, sizeof buffer, got));
    EXPECT_EQ(0u, got);
  }
  auto stuck = ScopedFault::ShortTransfer(kPositionedWrite, 1, 0, ScopedFault::kFromNth);
  EXPECT_EQ(-EIO, stream.WriteAt(0, "x", 1));  // a write of nothing fails, not loops
}

// ---- opening without creating --------------------------------------------

// What a caller learns when a file cannot be opened for writing: missing,
// or there but not writable.
TEST_F(StreamsTest, OpeningForUpdateTellsMissingFromUnwritable) {
  rovodaro_test::WriteFile(m_dir.Path("there"), "x");
  ASSERT_TRUE(rovodaro_test::MakeDirectory(m_dir.Path("folder")));
  constexpr unsigned long kUpdate = TFileStream::kRead | TFileStream::kWrite;
  {
    TFileStream missing(m_dir.Wide("missing").c_str(), kUpdate);
    EXPECT_EQ(-ENOENT, missing.GetOpenError());
    EXPECT_FALSE(rovodaro::IsWriteRefused(missing.GetOpenError()));
    EXPECT_FALSE(rovodaro_test::Exists(m_dir.Path("missing")));
    TFileStream folder(m_dir.Wide("folder").c_str(), kUpdate);
    EXPECT_EQ(-EISDIR, folder.GetOpenError());
    TFileStream there(m_dir.Wide("there").c_str(), kUpdate);
    EXPECT_TRUE(there.IsOpen());
  }
  // The refusals of a read-only mount and of an immutable file, as the
  // system gives them.
  for (int error : {EROFS, EPERM, EACCES}) {
    ScopedFault refused(Call::kOpen, 1, error);
    TFileStream there(m_dir.Wide("there").c_str(), kUpdate);
    EXPECT_EQ(-error, there.GetOpenError());
    EXPECT_TRUE(rovodaro::IsWriteRefused(there.GetOpenError()));
  }
  for (int error : {ENOENT, EIO, EISDIR, EMFILE, 0})
    EXPECT_FALSE(rovodaro::IsWriteRefused(-error)) << error;
}

// The child's part: opens its argument for update as another user would
// and sends the error.
TEST(StreamsChild, DISABLED_OpenForUpdate) {
  const std::vector<std::string> args = rovodaro_test::ChildArguments();
  ASSERT_EQ(1u, args.size());
#if !defined(_WIN32)
  if (geteuid() == 0) {
    ASSERT_EQ(0, setgid(65534));
    ASSERT_EQ(0, setuid(65534));
  }
#endif
  TFileStream file(vel_text::Utf8ToUtf16(args[0]).c_str(), TFileStream::kRead | TFileStream::kWrite);
  ASSERT_TRUE(rovodaro_test::SendToParent(std::to_string(file.GetOpenError())));
}

// A file its user may only read: the real refusal, in a process that is
// not privileged (root may write any file, so the child gives it up).
TEST_F(StreamsTest, ReadOnlyFileIsRefusedForUpdate) {
#if defined(_WIN32)
  // The read-only attribute, which every process meets. Wine keeps it as
  // the Unix file's mode, which does not stop root.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") && IsRunningAsRoot())
    GTEST_SKIP() << "wine run by root cannot refuse to write a read-only file";
  rovodaro_test::WriteFile(m_dir.Path("read-only"), "x");
  const auto path = rovodaro_test::FsPath(m_dir.Path("read-only"));
  std::filesystem::permissions(path, std::filesystem::perms::all & ~std::filesystem::perms::owner_write &
                                         ~std::filesystem::perms::group_write &
                                         ~std::filesystem::perms::others_write);
  {
    TFileStream file(m_dir.Wide("read-only").c_str(), TFileStream::kRead | TFileStream::kWrite);
    EXPECT_EQ(-EACCES, file.GetOpenError());
  }
  std::filesystem::permissions(path, std::filesystem::perms::all);
#else
  ASSERT_EQ(0, ::chmod(m_dir.path().c_str(), 0755));
  rovodaro_test::WriteFile(m_dir.Path("read-only"), "x");
  ASSERT_EQ(0, ::chmod(m_dir.Path("read-only").c_str(), 0444));
  rovodaro_test::ChildProcess child;
  ASSERT_TRUE(child.Start("StreamsChild.DISABLED_OpenForUpdate", {m_dir.Path("read-only")}));
  std::string line;
  ASSERT_TRUE(child.ReadLine(line));
  EXPECT_TRUE(child.Wait().Exited(0));
  EXPECT_EQ(std::to_string(-EACCES), line);
  EXPECT_TRUE(rovodaro::IsWriteRefused(std::stoi(line)));
#endif
}

}  // namespace
