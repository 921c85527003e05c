// File identity: what tells files and states of their contents apart.

#include "rovodaro/file_identity.h"

#if !defined(_WIN32)
#  include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <string>

#include "rovodaro/fault_injection.h"
#include "rovodaro/file_funcs.h"
#include "rovodaro/streams.h"
#include "rovodaro/temp_dir.h"

namespace {

using rovodaro::FileIdentity;
using rovodaro::GetFileIdentity;
using rovodaro::GetPathIdentity;
using rovodaro::SameContents;
using rovodaro::SameFile;
using rovodaro_test::Call;
using rovodaro_test::ScopedFault;
using rovodaro_test::TempDir;
using rovodaro_test::WriteFile;

class FileIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.Valid()); }

  // Returns the identity by value so that it can stand inside an expression. If the lookup fails,
  // the test is marked as failed but goes on with a default identity.
  FileIdentity OfPath(const std::string& name) {
    FileIdentity identity;
    EXPECT_EQ(0, GetPathIdentity(m_dir.Wide(name).c_str(), identity)) << name;
    return identity;
  }

  TempDir m_dir;
};

TEST_F(FileIdentityTest, HandleAndPathAgreeWithTheSystem) {
  WriteFile(m_dir.Path("a"), "12345");
  TFileStream file(m_dir.Wide("a").c_str(), TFileStream::kRead);
  ASSERT_TRUE(file.IsOpen());
  // Taken once through the open handle and once through the path: both must describe the same file
  // in the same state, or a program could not compare what it has open with what the path names
  // now.
  FileIdentity byHandle;
  ASSERT_EQ(0, GetFileIdentity(file.GetHandle(), byHandle));
  const FileIdentity byPath = OfPath("a");
  EXPECT_TRUE(SameContents(byHandle, byPath));
  EXPECT_EQ(5, byPath.size);

#if defined(_WIN32)
  EXPECT_EQ(0, byPath.changeTime);  // Windows has no status-change time
  EXPECT_NE(0, byPath.writeTime);
#else
  struct stat info;
  ASSERT_EQ(0, ::stat(m_dir.Path("a").c_str(), &info));
  EXPECT_EQ(static_cast<unsigned long long>(info.st_dev), byPath.device);
  EXPECT_EQ(static_cast<unsigned long long>(info.st_ino), byPath.file);
  // Times are counted in nanoseconds: 2 s and 5 ns become 2000000005. Whole seconds alone would
  // miss two changes within one second.
  EXPECT_EQ(info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec, byPath.writeTime);
  EXPECT_EQ(info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec, byPath.changeTime);
#endif
}

// What another program does to a file, and what the identity then shows.
TEST_F(FileIdentityTest, ChangesThatShow) {
  WriteFile(m_dir.Path("a"), "contents");
  const FileIdentity before = OfPath("a");

  // Appended: the same file, other contents.
  WriteFile(m_dir.Path("b"), "contents");
  const FileIdentity other = OfPath("b");
  // Equal bytes and equal size do not make two files the same; the device and file numbers decide.
  EXPECT_FALSE(SameFile(before, other));
  TFileStream append(m_dir.Wide("a").c_str(), TFileStream::kWrite);
  // "contents" is 8 bytes long, so writing at offset 8 appends and the size becomes 9.
  ASSERT_EQ(0, append.WriteAt(8, "+", 1));
  const FileIdentity appended = OfPath("a");
  EXPECT_TRUE(SameFile(before, appended));
  EXPECT_FALSE(SameContents(before, appended));

  // Rewritten in place to the same size, with a write time of its own (an
  // editor that keeps the size).
  ASSERT_EQ(0, append.WriteAt(0, "CONTENTS+", 9));
  std::error_code error;
  // Two writes in quick succession can get the same time stamp from the system. Setting a fixed
  // time far from the present makes sure that the write time differs, since the size stays at 9.
  std::filesystem::last_write_time(rovodaro_test::FsPath(m_dir.Path("a")),
                                   std::filesystem::file_time_type() + std::chrono::hours(24 * 400),
                                   error);
  ASSERT_FALSE(error) << error.message();
  const FileIdentity rewritten = OfPath("a");
  EXPECT_EQ(appended.size, rewritten.size);
  EXPECT_NE(appended.writeTime, rewritten.writeTime);
  EXPECT_FALSE(SameContents(appended, rewritten));

  // Replaced by rename: another file at the path. (Renaming over an open
  // file is FileFuncsTest.RenameOverAnOpenFile.)
  ASSERT_EQ(0, append.Close());
  ASSERT_TRUE(FileFuncs::RenameFile(m_dir.Wide("b").c_str(), m_dir.Wide("a").c_str())) << errno;
  const FileIdentity replaced = OfPath("a");
  EXPECT_FALSE(SameFile(before, replaced));
  // The identity belongs to the file and moves with it: what was seen at "b" is now found at "a".
  EXPECT_TRUE(SameFile(other, replaced));

  // A hard link is the same file.
  std::filesystem::create_hard_link(rovodaro_test::FsPath(m_dir.Path("a")),
                                    rovodaro_test::FsPath(m_dir.Path("hard")), error);
  ASSERT_FALSE(error) << error.message();
  // SameFile is the right question here, as making a link updates the status-change time of the
  // file on POSIX systems.
  EXPECT_TRUE(SameFile(replaced, OfPath("hard")));
}

TEST_F(FileIdentityTest, PathsFollowLinks) {
  WriteFile(m_dir.Path("target"), "x");
  FileIdentity identity;
  std::error_code error;
  // The link text is relative, so it is read from the folder that holds the link.
  std::filesystem::create_symlink("target", rovodaro_test::FsPath(m_dir.Path("link")), error);
  if (!error) {
    EXPECT_TRUE(SameContents(OfPath("target"), OfPath("link")));
    std::filesystem::create_symlink("missing", rovodaro_test::FsPath(m_dir.Path("dangling")), error);
    ASSERT_FALSE(error);
    // The link itself exists, but the identity asked for is that of its target, which does not.
    EXPECT_EQ(-ENOENT, GetPathIdentity(m_dir.Wide("dangling").c_str(), identity));
  } else {
    // Windows gives symbolic links only to privileged or developer-mode
    // processes; the paths without links are still tested.
#if !defined(_WIN32)
    ADD_FAILURE() << error.message();
#endif
  }
  EXPECT_EQ(-ENOENT, GetPathIdentity(m_dir.Wide("missing").c_str(), identity));
  // An empty and a null path are reported just like a missing file, so callers have one case to
  // handle.
  EXPECT_EQ(-ENOENT, GetPathIdentity(u"", identity));
  EXPECT_EQ(-ENOENT, GetPathIdentity(nullptr, identity));
#if defined(_WIN32)
  // "target" is a regular file. Windows reports a path below it as not found, while POSIX systems
  // have an error of their own for it.
  EXPECT_EQ(-ENOENT, GetPathIdentity(m_dir.Wide("target/below").c_str(), identity));
#else
  EXPECT_EQ(-ENOTDIR, GetPathIdentity(m_dir.Wide("target/below").c_str(), identity));
#endif
}

TEST_F(FileIdentityTest, Failures) {
  FileIdentity identity;
  EXPECT_EQ(-EBADF, GetFileIdentity(rovodaro::kInvalidHandle, identity));
  WriteFile(m_dir.Path("a"), "x");
  TFileStream file(m_dir.Wide("a").c_str(), TFileStream::kRead);
  {
    // The block ends this fault before the lookup by path is tested.
    ScopedFault fault(Call::kFstat, 1, EIO);
    EXPECT_EQ(-EIO, GetFileIdentity(file.GetHandle(), identity));
  }
#if defined(_WIN32)
  // The lookup by path starts with a different system call on each platform: Windows has to open
  // the file, POSIX asks stat. The fault must sit on the one in use, or it would never fire.
  ScopedFault fault(Call::kOpen, 1, EACCES);
#else
  ScopedFault fault(Call::kStat, 1, EACCES);
#endif
  EXPECT_EQ(-EACCES, GetPathIdentity(m_dir.Wide("a").c_str(), identity));
}

}  // namespace
