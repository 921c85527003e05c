// Deleting, moving and naming files, on real files.

#include "rovodaro/file_funcs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "rovodaro/fault_injection.h"
#include "rovodaro/temp_dir.h"

namespace {

using rovodaro_test::Call;
using rovodaro_test::Exists;
using rovodaro_test::ReadFile;
using rovodaro_test::ScopedFault;
using rovodaro_test::TempDir;
using rovodaro_test::WriteFile;

std::u16string Wide(const std::string& path) { return vel_text::Utf8ToUtf16(path); }
std::string Narrow(const CVelStringT& s) { return vel_text::Utf16ToUtf8(s.c_str(), s.GetLength()); }

class FileFuncsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.Valid()); }
  TempDir m_dir;
};

TEST_F(FileFuncsTest, DelFile) {
  WriteFile(m_dir.Path("a"), "a");
  EXPECT_TRUE(FileFuncs::DelFile(m_dir.Wide("a").c_str(), false));
  EXPECT_FALSE(Exists(m_dir.Path("a")));
  EXPECT_TRUE(FileFuncs::DelFile(m_dir.Wide("a").c_str(), true));
  errno = 0;
  EXPECT_FALSE(FileFuncs::DelFile(m_dir.Wide("a").c_str(), false));
  EXPECT_EQ(ENOENT, errno);
  ASSERT_EQ(0, mkdir(m_dir.Path("folder").c_str(), 0755));
  EXPECT_FALSE(FileFuncs::DelFile(m_dir.Wide("folder").c_str(), true));
  EXPECT_FALSE(FileFuncs::DelFile(nullptr, true));
  EXPECT_FALSE(FileFuncs::DelFile(u"", true));
}

TEST_F(FileFuncsTest, ReplacementModeFollowsTheTargetOrTheUmask) {
  WriteFile(m_dir.Path("target"), "old");
  WriteFile(m_dir.Path("temp"), "new");
  ASSERT_EQ(0, ::chmod(m_dir.Path("target").c_str(), 0640));
  ASSERT_EQ(0, ::chmod(m_dir.Path("temp").c_str(), 0600));
  auto modeOf = [&](const char* name) {
    struct stat info;
    return ::stat(m_dir.Path(name).c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  EXPECT_TRUE(FileFuncs::ApplyReplacementMode(m_dir.Wide("target").c_str(), m_dir.Wide("temp").c_str()));
  EXPECT_EQ(0640u, modeOf("temp"));

  // No file to replace: what creat() would give, 0666 less the umask.
  const mode_t mask = ::umask(027);
  EXPECT_TRUE(FileFuncs::ApplyReplacementMode(m_dir.Wide("missing").c_str(), m_dir.Wide("temp").c_str()));
  EXPECT_EQ(0640u, modeOf("temp"));
  ::umask(mask);

  ScopedFault fault(Call::kChmod, 1, EPERM);
  EXPECT_FALSE(FileFuncs::ApplyReplacementMode(m_dir.Wide("target").c_str(), m_dir.Wide("temp").c_str()));
}

TEST_F(FileFuncsTest, RenameAndMoveWithinOneFileSystem) {
  WriteFile(m_dir.Path("from"), "new");
  WriteFile(m_dir.Path("to"), "old");
  EXPECT_TRUE(FileFuncs::RenameFile(m_dir.Wide("from").c_str(), m_dir.Wide("to").c_str()));
  EXPECT_EQ("new", ReadFile(m_dir.Path("to")));
  EXPECT_FALSE(Exists(m_dir.Path("from")));
  EXPECT_FALSE(FileFuncs::RenameFile(m_dir.Wide("from").c_str(), m_dir.Wide("to").c_str()));

  EXPECT_TRUE(FileFuncs::MoveFileW(m_dir.Wide("to").c_str(), m_dir.Wide("moved").c_str()));
  EXPECT_EQ("new", ReadFile(m_dir.Path("moved")));
  EXPECT_FALSE(FileFuncs::MoveFileW(m_dir.Wide("to").c_str(), m_dir.Wide("moved").c_str()));
  EXPECT_EQ("new", ReadFile(m_dir.Path("moved")));

  // RenameFile never copies: across file systems it fails.
  ScopedFault crossDevice(Call::kRename, 1, EXDEV);
  errno = 0;
  EXPECT_FALSE(FileFuncs::RenameFile(m_dir.Wide("moved").c_str(), m_dir.Wide("to").c_str()));
  EXPECT_EQ(EXDEV, errno);
  EXPECT_EQ("new", ReadFile(m_dir.Path("moved")));
}

TEST_F(FileFuncsTest, MoveAcrossFileSystems) {
  TempDir tmp("/tmp"), shm("/dev/shm");
  struct stat a, b;
  if (!tmp.Valid() || !shm.Valid() || stat(tmp.path().c_str(), &a) != 0 ||
      stat(shm.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "/tmp and /dev/shm are not two file systems here";

  std::string contents;
  for (int i = 0; i < 100000; ++i) contents += static_cast<char>(i * 7);
  WriteFile(tmp.Path("settings.kdr"), contents);
  ASSERT_EQ(0, chmod(tmp.Path("settings.kdr").c_str(), 0640));
  WriteFile(shm.Path("settings.kdr"), "replaced");

  EXPECT_TRUE(FileFuncs::MoveFileW(tmp.Wide("settings.kdr").c_str(),
                                   shm.Wide("settings.kdr").c_str()));
  EXPECT_FALSE(Exists(tmp.Path("settings.kdr")));
  EXPECT_EQ(contents, ReadFile(shm.Path("settings.kdr")));
  struct stat info;
  ASSERT_EQ(0, stat(shm.Path("settings.kdr").c_str(), &info));
  EXPECT_EQ(0640u, info.st_mode & 07777);
  EXPECT_EQ(std::vector<std::string>{"settings.kdr"}, shm.List());  // no temporary left

  // And back; a folder is not copied.
  EXPECT_TRUE(FileFuncs::MoveFileW(shm.Wide("settings.kdr").c_str(),
                                   tmp.Wide("settings.kdr").c_str()));
  EXPECT_EQ(contents, ReadFile(tmp.Path("settings.kdr")));
  ASSERT_EQ(0, mkdir(tmp.Path("folder").c_str(), 0755));
  EXPECT_FALSE(FileFuncs::MoveFileW(tmp.Wide("folder").c_str(), shm.Wide("folder").c_str()));
  EXPECT_TRUE(Exists(tmp.Path("folder")));
  EXPECT_TRUE(shm.List().empty());
}

// rename(2) is made to report EXDEV so that the copy runs on any machine;
// then each step of the copy fails in turn.
TEST_F(FileFuncsTest, FailedCopyKeepsSourceAndTarget) {
  struct {
    Call call;
    unsigned nth;
    int error;
  } faults[] = {
      {Call::kOpen, 1, EACCES},   // the source
      {Call::kFstat, 1, EIO},
      {Call::kMkstemp, 1, ENOSPC},
      {Call::kRead, 1, EIO},
      {Call::kWrite, 1, ENOSPC},
      {Call::kFsync, 1, EIO},     // the copy
      {Call::kClose, 1, EIO},     // the copy
      {Call::kRename, 2, EIO},    // the copy over the target
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(static_cast<int>(f.call));
    WriteFile(m_dir.Path("source"), "source bytes");
    WriteFile(m_dir.Path("target"), "target bytes");
    ScopedFault crossDevice(Call::kRename, 1, EXDEV);
    ScopedFault fault(f.call, f.nth, f.error);
    errno = 0;
    EXPECT_FALSE(FileFuncs::MoveFileW(m_dir.Wide("source").c_str(), m_dir.Wide("target").c_str()));
    EXPECT_EQ(1u, fault.Failures());
    EXPECT_EQ(f.error, errno);
    EXPECT_EQ("source bytes", ReadFile(m_dir.Path("source")));
    EXPECT_EQ("target bytes", ReadFile(m_dir.Path("target")));
    EXPECT_EQ((std::vector<std::string>{"source", "target"}), m_dir.List());
  }
}

TEST_F(FileFuncsTest, CopyingMoveSyncsAndDeletesTheSource) {
  WriteFile(m_dir.Path("source"), "source bytes");
  ScopedFault crossDevice(Call::kRename, 1, EXDEV);
  auto syncs = ScopedFault::Counter(Call::kFsync);
  EXPECT_TRUE(FileFuncs::MoveFileW(m_dir.Wide("source").c_str(), m_dir.Wide("target").c_str()));
  EXPECT_EQ(2u, syncs.Calls());  // the copy, then its directory
  EXPECT_EQ(std::vector<std::string>{"target"}, m_dir.List());
  EXPECT_EQ("source bytes", ReadFile(m_dir.Path("target")));
}

TEST_F(FileFuncsTest, UndeletableSourceAfterCopyFailsAndLosesNothing) {
  WriteFile(m_dir.Path("source"), "source bytes");
  ScopedFault crossDevice(Call::kRename, 1, EXDEV);
  ScopedFault unlink(Call::kUnlink, 1, EACCES);
  EXPECT_FALSE(FileFuncs::MoveFileW(m_dir.Wide("source").c_str(), m_dir.Wide("target").c_str()));
  EXPECT_EQ(EACCES, errno);
  EXPECT_EQ("source bytes", ReadFile(m_dir.Path("source")));
  EXPECT_EQ("source bytes", ReadFile(m_dir.Path("target")));
}

TEST_F(FileFuncsTest, SyncDirectoryOf) {
  WriteFile(m_dir.Path("a"), "a");
  EXPECT_TRUE(FileFuncs::SyncDirectoryOf(m_dir.Wide("a").c_str()));
  EXPECT_TRUE(FileFuncs::SyncDirectoryOf(m_dir.Wide("not yet made").c_str()));
  EXPECT_FALSE(FileFuncs::SyncDirectoryOf(m_dir.Wide("missing/a").c_str()));
  ScopedFault fault(Call::kFsync, 1, EIO);
  EXPECT_FALSE(FileFuncs::SyncDirectoryOf(m_dir.Wide("a").c_str()));
  EXPECT_EQ(EIO, errno);
}

TEST(FileFuncs, DirectoryOf) {
  struct {
    const char16_t* path;
    const char16_t* expected;
  } cases[] = {
      {u"/etc/app/settings.kdr", u"/etc/app"}, {u"settings.kdr", u"."},
      {u"/settings.kdr", u"/"},                {u"/", u"/"},
      {u"a//b", u"a"},                         {u"dir/", u"dir"},
      {u"//x", u"/"},                          {u"", u"."},
      {u"./x", u"."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, FileFuncs::DirectoryOf(c.path)) << Narrow(CVelStringT(c.path));
  EXPECT_EQ(u".", FileFuncs::DirectoryOf(nullptr));
}

// Sets or clears $TMPDIR for one test.
class TmpdirOverride {
 public:
  explicit TmpdirOverride(const char* value) {
    const char* old = std::getenv("TMPDIR");
    m_had = old != nullptr;
    if (old) m_old = old;
    if (value)
      setenv("TMPDIR", value, 1);
    else
      unsetenv("TMPDIR");
  }
  ~TmpdirOverride() {
    if (m_had)
      setenv("TMPDIR", m_old.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  bool m_had;
  std::string m_old;
};

TEST(TempNames, GetTempPath) {
  struct {
    const char* tmpdir;
    const char* expected;
  } cases[] = {
      {nullptr, "/tmp/"}, {"", "/tmp/"}, {"/var/tmp", "/var/tmp/"}, {"/var/tmp/", "/var/tmp/"},
      {"/t\xc3\xa9mp", "/t\xc3\xa9mp/"},
  };
  for (const auto& c : cases) {
    TmpdirOverride tmpdir(c.tmpdir);
    CVelStringT path(u"previous");
    EXPECT_TRUE(base::CFile::GetTempPathW(path));
    EXPECT_EQ(c.expected, Narrow(path));
  }
}

TEST_F(FileFuncsTest, GetTempFileNameMakesUniqueFiles) {
  CVelStringT first, second;
  const unsigned n1 = base::CFile::GetTempFileNameW(Wide(m_dir.path()).c_str(), u"", 0, first);
  const unsigned n2 = base::CFile::GetTempFileNameW(Wide(m_dir.path() + "/").c_str(), nullptr, 0,
                                                    second);
  EXPECT_NE(0u, n1);
  EXPECT_NE(0u, n2);
  EXPECT_NE(first, second);
  for (const CVelStringT* name : {&first, &second}) {
    const std::string path = Narrow(*name);
    EXPECT_EQ(0u, path.rfind(m_dir.path() + "/.kdr", 0)) << path;
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info)) << path;
    EXPECT_EQ(0, info.st_size);
    EXPECT_EQ(0600u, info.st_mode & 0777);
  }
  EXPECT_EQ(2u, m_dir.List().size());

  CVelStringT prefixed;
  EXPECT_NE(0u, base::CFile::GetTempFileNameW(Wide(m_dir.path()).c_str(), u"save", 0, prefixed));
  EXPECT_EQ(0u, Narrow(prefixed).rfind(m_dir.path() + "/save", 0));

  // A given number names the file without making it.
  CVelStringT numbered;
  EXPECT_EQ(0x1a2bu, base::CFile::GetTempFileNameW(Wide(m_dir.path()).c_str(), u"", 0x1a2b,
                                                   numbered));
  EXPECT_EQ(m_dir.path() + "/.kdr1a2b.tmp", Narrow(numbered));
  EXPECT_FALSE(Exists(Narrow(numbered)));
}

TEST_F(FileFuncsTest, GetTempFileNameFailures) {
  CVelStringT name(u"unchanged");
  EXPECT_EQ(0u, base::CFile::GetTempFileNameW(m_dir.Wide("missing").c_str(), u"", 0, name));
  EXPECT_EQ(0u, base::CFile::GetTempFileNameW(u"", u"", 0, name));
  EXPECT_EQ(0u, base::CFile::GetTempFileNameW(nullptr, u"", 0, name));
  {
    ScopedFault fault(Call::kMkstemp, 1, EMFILE);
    EXPECT_EQ(0u, base::CFile::GetTempFileNameW(Wide(m_dir.path()).c_str(), u"", 0, name));
  }
  EXPECT_EQ(u"unchanged", name);
  EXPECT_TRUE(m_dir.List().empty());
}

}  // namespace
