// Deleting, moving and naming files, on real files.

#include "rovodaro/file_funcs.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "rovodaro/fault_injection.h"
#include "rovodaro/streams.h"
#include "rovodaro/temp_dir.h"

namespace {

using rovodaro_test::Call;
using rovodaro_test::Exists;
using rovodaro_test::ReadFile;
using rovodaro_test::ScopedFault;
using rovodaro_test::TempDir;
using rovodaro_test::WriteFile;

// Test paths are UTF-8 strings, while FileFuncs takes and returns UTF-16. Wide and Narrow convert
// between the two, so expected paths can be built and compared as plain strings.
std::u16string Wide(const std::string& path) { return vel_text::Utf8ToUtf16(path); }
std::string Narrow(const CVelStringT& s) { return vel_text::Utf16ToUtf8(s.c_str(), s.GetLength()); }

// googletest builds a new fixture object for each test, so every test starts with its own m_dir
// and no test sees files of another. A failed ASSERT in SetUp keeps the test body from running
// without a folder.
class FileFuncsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.Valid()); }
  TempDir m_dir;
};

// The second argument decides what a missing file means: with true it counts as deleted, with
// false the call fails with ENOENT.
TEST_F(FileFuncsTest, DelFile) {
  WriteFile(m_dir.Path("a"), "a");
  EXPECT_TRUE(FileFuncs::DelFile(m_dir.Wide("a").c_str(), false));
  EXPECT_FALSE(Exists(m_dir.Path("a")));
  // The file is already gone here, so the same call gives true with the flag and false without it.
  EXPECT_TRUE(FileFuncs::DelFile(m_dir.Wide("a").c_str(), true));
  errno = 0;
  EXPECT_FALSE(FileFuncs::DelFile(m_dir.Wide("a").c_str(), false));
  EXPECT_EQ(ENOENT, errno);
  // The flag forgives a missing file and nothing else tried here: a folder, a null path and an
  // empty path fail in spite of it.
  ASSERT_TRUE(rovodaro_test::MakeDirectory(m_dir.Path("folder")));
  EXPECT_FALSE(FileFuncs::DelFile(m_dir.Wide("folder").c_str(), true));
  EXPECT_FALSE(FileFuncs::DelFile(nullptr, true));
  EXPECT_FALSE(FileFuncs::DelFile(u"", true));
}

TEST_F(FileFuncsTest, ReplacementModeFollowsTheTargetOrTheUmask) {
#if defined(_WIN32)
  GTEST_SKIP() << "permission bits and the umask are POSIX; Windows files take their folder's permissions";
#else
  WriteFile(m_dir.Path("target"), "old");
  WriteFile(m_dir.Path("temp"), "new");
  // Both modes are set by chmod, which the umask does not touch. They differ, so 0640 on the
  // temporary file later can only come from the target.
  ASSERT_EQ(0, ::chmod(m_dir.Path("target").c_str(), 0640));
  ASSERT_EQ(0, ::chmod(m_dir.Path("temp").c_str(), 0600));
  // Masking with 07777 drops the file type bits that st_mode also holds. A failed stat gives 0,
  // which matches none of the expected modes.
  auto modeOf = [&](const char* name) {
    struct stat info;
    return ::stat(m_dir.Path(name).c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  EXPECT_TRUE(FileFuncs::ApplyReplacementMode(m_dir.Wide("target").c_str(), m_dir.Wide("temp").c_str()));
  EXPECT_EQ(0640u, modeOf("temp"));

  // No file to replace: what creat() would give, 0666 less the umask.
  const mode_t mask = ::umask(027);
  // The umask 027 takes write from the group and everything from others: 0666 & ~027 = 0640. The
  // umask belongs to the whole process, so it is put back before anything else runs.
  EXPECT_TRUE(FileFuncs::ApplyReplacementMode(m_dir.Wide("missing").c_str(), m_dir.Wide("temp").c_str()));
  EXPECT_EQ(0640u, modeOf("temp"));
  ::umask(mask);

  // A refused chmod must reach the caller as false, or a replacement could go live with the wrong
  // permissions.
  ScopedFault fault(Call::kChmod, 1, EPERM);
  EXPECT_FALSE(FileFuncs::ApplyReplacementMode(m_dir.Wide("target").c_str(), m_dir.Wide("temp").c_str()));
#endif
}

TEST_F(FileFuncsTest, RenameAndMoveWithinOneFileSystem) {
  WriteFile(m_dir.Path("from"), "new");
  WriteFile(m_dir.Path("to"), "old");
  EXPECT_TRUE(FileFuncs::RenameFile(m_dir.Wide("from").c_str(), m_dir.Wide("to").c_str()));
  EXPECT_EQ("new", ReadFile(m_dir.Path("to")));
  EXPECT_FALSE(Exists(m_dir.Path("from")));
  // The first rename used up the source, so repeating it fails. The target must survive that,
  // which the move below relies on: it still finds "new" there.
  EXPECT_FALSE(FileFuncs::RenameFile(m_dir.Wide("from").c_str(), m_dir.Wide("to").c_str()));

  EXPECT_TRUE(FileFuncs::MoveFileW(m_dir.Wide("to").c_str(), m_dir.Wide("moved").c_str()));
  EXPECT_EQ("new", ReadFile(m_dir.Path("moved")));
  // A missing source must fail before the existing target is touched.
  EXPECT_FALSE(FileFuncs::MoveFileW(m_dir.Wide("to").c_str(), m_dir.Wide("moved").c_str()));
  EXPECT_EQ("new", ReadFile(m_dir.Path("moved")));

  // RenameFile never copies: across file systems it fails.
  ScopedFault crossDevice(Call::kRename, 1, EXDEV);
  // errno is cleared first, so the EXDEV checked below has to come from this call and not from an
  // earlier failure.
  errno = 0;
  EXPECT_FALSE(FileFuncs::RenameFile(m_dir.Wide("moved").c_str(), m_dir.Wide("to").c_str()));
  EXPECT_EQ(EXDEV, errno);
  EXPECT_EQ("new", ReadFile(m_dir.Path("moved")));
}

// A replacement while another process holds the old file open (shared for
// deletion, as the platform layer opens every file): the name moves to the
// new file, the open handle keeps reading the old one.
TEST_F(FileFuncsTest, RenameOverAnOpenFile) {
#if defined(_WIN32)
  // Wine's ntdll.dll exports wine_get_version and the one of Windows does not, so finding the
  // symbol tells the two apart at run time.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    GTEST_SKIP() << "wine has no rename with POSIX semantics: it cannot replace an open file "
                    "(real Windows 10 1709 and later on NTFS can)";
#endif
  WriteFile(m_dir.Path("old"), "old file");
  WriteFile(m_dir.Path("new"), "new file");
  // The stream must be open before the rename: a handle is bound to the file and not to its name,
  // and that is what the test is about.
  TFileStream held(m_dir.Wide("old").c_str(), TFileStream::kRead);
  ASSERT_TRUE(held.IsOpen());
  ASSERT_TRUE(FileFuncs::RenameFile(m_dir.Wide("new").c_str(), m_dir.Wide("old").c_str())) << errno;
  EXPECT_EQ("new file", ReadFile(m_dir.Path("old")));
  char buffer[16];
  size_t got = 0;
  // "old" now names the new file, yet the handle still yields the 8 bytes of "old file", since an
  // open file lives on after losing its name.
  EXPECT_EQ(0, held.ReadAt(0, buffer, sizeof buffer, got));
  EXPECT_EQ("old file", std::string(buffer, got));
}

TEST_F(FileFuncsTest, MoveAcrossFileSystems) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs /tmp and /dev/shm; MoveFileExW copies across volumes itself";
#else
  TempDir tmp("/tmp"), shm("/dev/shm");
  struct stat a, b;
  // Equal st_dev values mean one file system, where rename simply works and the copy would never
  // run. The test is skipped then, as it is when either folder cannot be used.
  if (!tmp.Valid() || !shm.Valid() || stat(tmp.path().c_str(), &a) != 0 ||
      stat(shm.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "/tmp and /dev/shm are not two file systems here";

  std::string contents;
  // 7 and 256 share no factor, so the bytes run through all 256 values before repeating: 0, 7, 14
  // and so on, with i = 37 giving 259 - 256 = 3. A copy that stops at a zero byte or loses a block
  // shows up in the comparison.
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
  // A rename would have kept the mode, so the copy has to carry it over from the source. The
  // replaced file's mode does not count here.
  EXPECT_EQ(0640u, info.st_mode & 07777);
  EXPECT_EQ(std::vector<std::string>{"settings.kdr"}, shm.List());  // no temporary left

  // And back; a folder is not copied.
  EXPECT_TRUE(FileFuncs::MoveFileW(shm.Wide("settings.kdr").c_str(),
                                   tmp.Wide("settings.kdr").c_str()));
  EXPECT_EQ(contents, ReadFile(tmp.Path("settings.kdr")));
  ASSERT_TRUE(rovodaro_test::MakeDirectory(tmp.Path("folder")));
  // A rename of the folder fails with EXDEV too, but the copy handles files alone. The folder must
  // stay where it was, with nothing half made on the other side.
  EXPECT_FALSE(FileFuncs::MoveFileW(tmp.Wide("folder").c_str(), shm.Wide("folder").c_str()));
  EXPECT_TRUE(Exists(tmp.Path("folder")));
  EXPECT_TRUE(shm.List().empty());
#endif
}

// rename(2) is made to report EXDEV so that the copy runs on any machine;
// then each step of the copy fails in turn.
TEST_F(FileFuncsTest, FailedCopyKeepsSourceAndTarget) {
#if defined(_WIN32)
  GTEST_SKIP() << "the copy across file systems is the layer's own on POSIX systems only";
#else
  // Each row fails the nth use of one system call with its own error. The rename row needs 2,
  // because the first rename is the one that reports EXDEV and so starts the copy.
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
    // Names the row in a failure message by the number of its Call value, since all rows share the
    // same expectations.
    SCOPED_TRACE(static_cast<int>(f.call));
    // Both files are written anew for each row, and before the faults are set, so these writes are
    // not counted and a row cannot inherit damage from the one before.
    WriteFile(m_dir.Path("source"), "source bytes");
    WriteFile(m_dir.Path("target"), "target bytes");
    // The two faults can sit on the same table entry. In the rename row the first call gets EXDEV
    // from this one, and the second call gets EIO from the newer one.
    ScopedFault crossDevice(Call::kRename, 1, EXDEV);
    ScopedFault fault(f.call, f.nth, f.error);
    errno = 0;
    EXPECT_FALSE(FileFuncs::MoveFileW(m_dir.Wide("source").c_str(), m_dir.Wide("target").c_str()));
    // Proves that the copy reached the step at all; without it, a row whose call is never made
    // could pass for another reason.
    EXPECT_EQ(1u, fault.Failures());
    // The cleanup after a failed step makes system calls of its own, and they must not overwrite
    // the errno of the step that failed.
    EXPECT_EQ(f.error, errno);
    EXPECT_EQ("source bytes", ReadFile(m_dir.Path("source")));
    EXPECT_EQ("target bytes", ReadFile(m_dir.Path("target")));
    // The list holds the two names and nothing more, so the temporary copy was removed after the
    // failure.
    EXPECT_EQ((std::vector<std::string>{"source", "target"}), m_dir.List());
  }
#endif
}

TEST_F(FileFuncsTest, CopyingMoveSyncsAndDeletesTheSource) {
#if defined(_WIN32)
  GTEST_SKIP() << "the copy across file systems is the layer's own on POSIX systems only";
#else
  WriteFile(m_dir.Path("source"), "source bytes");
  ScopedFault crossDevice(Call::kRename, 1, EXDEV);
  // Counter makes no call fail, it just counts the calls that pass through the table.
  auto syncs = ScopedFault::Counter(Call::kFsync);
  EXPECT_TRUE(FileFuncs::MoveFileW(m_dir.Wide("source").c_str(), m_dir.Wide("target").c_str()));
  // The source is deleted in the end, so both the bytes and the new name have to be on disk: a
  // crash could otherwise leave neither file.
  EXPECT_EQ(2u, syncs.Calls());  // the copy, then its directory
  EXPECT_EQ(std::vector<std::string>{"target"}, m_dir.List());
  EXPECT_EQ("source bytes", ReadFile(m_dir.Path("target")));
#endif
}

TEST_F(FileFuncsTest, UndeletableSourceAfterCopyFailsAndLosesNothing) {
#if defined(_WIN32)
  GTEST_SKIP() << "the copy across file systems is the layer's own on POSIX systems only";
#else
  WriteFile(m_dir.Path("source"), "source bytes");
  ScopedFault crossDevice(Call::kRename, 1, EXDEV);
  ScopedFault unlink(Call::kUnlink, 1, EACCES);
  // False does not mean that nothing happened: by the time the source is deleted, the target has
  // already been replaced. Both names then hold the full contents, and a caller must be ready to
  // find them both.
  EXPECT_FALSE(FileFuncs::MoveFileW(m_dir.Wide("source").c_str(), m_dir.Wide("target").c_str()));
  EXPECT_EQ(EACCES, errno);
  EXPECT_EQ("source bytes", ReadFile(m_dir.Path("source")));
  EXPECT_EQ("source bytes", ReadFile(m_dir.Path("target")));
#endif
}

TEST_F(FileFuncsTest, SyncDirectoryOf) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows syncs no folders (renames are written through)";
#else
  WriteFile(m_dir.Path("a"), "a");
  EXPECT_TRUE(FileFuncs::SyncDirectoryOf(m_dir.Wide("a").c_str()));
  // What gets synced is the folder, so the last component need not exist. A missing folder, as in
  // the next call, is a failure.
  EXPECT_TRUE(FileFuncs::SyncDirectoryOf(m_dir.Wide("not yet made").c_str()));
  EXPECT_FALSE(FileFuncs::SyncDirectoryOf(m_dir.Wide("missing/a").c_str()));
  // Set after the calls above, because a fault counts from its own creation: the first fsync from
  // here on is the one that fails.
  ScopedFault fault(Call::kFsync, 1, EIO);
  EXPECT_FALSE(FileFuncs::SyncDirectoryOf(m_dir.Wide("a").c_str()));
  EXPECT_EQ(EIO, errno);
#endif
}

TEST_F(FileFuncsTest, ResolveLinksFollowsTheLastComponent) {
#if defined(_WIN32)
  GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
  ASSERT_TRUE(rovodaro_test::MakeDirectory(m_dir.Path("sub")));
  WriteFile(m_dir.Path("sub/file"), "x");
  // The arguments go in the order of symlink(2): first the text stored in the link, then the
  // link's name. The text is stored as given, so a relative one is read from the link's folder and
  // not from m_dir.
  auto link = [&](const std::string& target, const std::string& name) {
    ASSERT_EQ(0, ::symlink(target.c_str(), m_dir.Path(name).c_str())) << name;
  };
  link("file", "sub/relative");             // relative to the link's folder
  link("sub/relative", "chain");            // a link to a link
  link(m_dir.Path("sub/file"), "absolute");
  link("sub/not yet there", "dangling");
  link("../sub/file", "sub/up");
  link("sub", "folder link");               // a link among the folders stays
  // "chain" takes two steps: it gives "sub/relative", whose text "file" is joined to "sub" as
  // "sub/file". "sub/up" shows that the join is plain text, since ".." is not folded away. A name
  // that does not exist, given directly or through a dangling link, is still a valid result.
  struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"sub/file", "sub/file"},         {"missing", "missing"},
      {"sub/relative", "sub/file"},     {"chain", "sub/file"},
      {"dangling", "sub/not yet there"}, {"sub/up", "sub/../sub/file"},
      {"folder link/relative", "folder link/file"},
  };
  for (const auto& c : cases) {
    // The preset value shows that the result is written even when there is no link to follow and
    // the path comes back as it went in.
    CVelStringT target(u"unchanged");
    EXPECT_TRUE(FileFuncs::ResolveLinks(m_dir.Wide(c.name).c_str(), target)) << c.name;
    EXPECT_EQ(m_dir.Path(c.expected), Narrow(target)) << c.name;
  }
  CVelStringT target;
  // An absolute link text replaces the whole path instead of being joined to the link's folder.
  EXPECT_TRUE(FileFuncs::ResolveLinks(m_dir.Wide("absolute").c_str(), target));
  EXPECT_EQ(m_dir.Path("sub/file"), Narrow(target));
#endif
}

TEST_F(FileFuncsTest, ResolveLinksFailures) {
#if defined(_WIN32)
  GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
  // 40 links in a row resolve, 41 are a loop.
  WriteFile(m_dir.Path("end"), "x");
  // l1 points to "end" and each later link to the one before, so resolving lN takes N steps: l40
  // takes 40 and l41 takes 41.
  for (int i = 1; i <= 41; ++i) {
    const std::string to = i == 1 ? "end" : "l" + std::to_string(i - 1);
    ASSERT_EQ(0, ::symlink(to.c_str(), m_dir.Path("l" + std::to_string(i)).c_str()));
  }
  CVelStringT target(u"unchanged");
  EXPECT_TRUE(FileFuncs::ResolveLinks(m_dir.Wide("l40").c_str(), target));
  EXPECT_EQ(m_dir.Path("end"), Narrow(target));
  // The success above has changed the target, so it is set back. From here on every call fails,
  // and the last check of the test shows that none of them wrote to it.
  target = u"unchanged";
  errno = 0;
  EXPECT_FALSE(FileFuncs::ResolveLinks(m_dir.Wide("l41").c_str(), target));
  EXPECT_EQ(ELOOP, errno);
  // Two links that point at each other never reach a file, so the limit on steps has to end the
  // search.
  ASSERT_EQ(0, ::symlink("b", m_dir.Path("a").c_str()));
  ASSERT_EQ(0, ::symlink("a", m_dir.Path("b").c_str()));
  EXPECT_FALSE(FileFuncs::ResolveLinks(m_dir.Wide("a").c_str(), target));
  EXPECT_EQ(ELOOP, errno);
  // "end" is a regular file, so nothing can lie below it. That error is passed on, while a merely
  // missing name counts as resolved.
  EXPECT_FALSE(FileFuncs::ResolveLinks(m_dir.Wide("end/below").c_str(), target));
  EXPECT_EQ(ENOTDIR, errno);
  EXPECT_FALSE(FileFuncs::ResolveLinks(u"", target));
  EXPECT_FALSE(FileFuncs::ResolveLinks(nullptr, target));
  {
    ScopedFault fault(Call::kReadlink, 1, EIO);
    EXPECT_FALSE(FileFuncs::ResolveLinks(m_dir.Wide("l1").c_str(), target));
    EXPECT_EQ(EIO, errno);
  }
  EXPECT_EQ(u"unchanged", target);
#endif
}

// ApplyReplacementOwner takes the old file by path and the new one by handle, so the fixture keeps
// "temp" open for the whole test. m_temp is destroyed before m_dir, which belongs to the base
// class.
class OwnerTest : public FileFuncsTest {
 protected:
  void SetUp() override {
    FileFuncsTest::SetUp();
    WriteFile(m_dir.Path("target"), "old");
    m_temp.reset(new TFileStream(m_dir.Wide("temp").c_str(), TFileStream::kCreateForWriting));
    ASSERT_TRUE(m_temp->IsOpen());
  }
  struct stat Of(const std::string& name) {
    struct stat info = {};
    EXPECT_EQ(0, ::stat(m_dir.Path(name).c_str(), &info));
    return info;
  }
  bool Apply() { return FileFuncs::ApplyReplacementOwner(m_dir.Wide("target").c_str(), m_temp->GetHandle()); }
  std::unique_ptr<TFileStream> m_temp;
};

TEST_F(OwnerTest, ReplacementTakesTheOwnerWhereThisProcessMay) {
#if defined(_WIN32)
  GTEST_SKIP() << "owners and groups are POSIX; Windows gives a new file to its maker";
#else
  EXPECT_TRUE(Apply());  // the same owner already
  // With no file to replace there is no owner to match, which counts as success.
  EXPECT_TRUE(FileFuncs::ApplyReplacementOwner(m_dir.Wide("missing").c_str(), m_temp->GetHandle()));
  // Giving a file to another user takes a privileged process, so the two branches test what each
  // kind of process can see.
  if (::geteuid() == 0) {
    ASSERT_EQ(0, ::chown(m_dir.Path("target").c_str(), 65534, 65534));
    EXPECT_TRUE(Apply());
    EXPECT_EQ(65534u, Of("temp").st_uid);
    EXPECT_EQ(65534u, Of("temp").st_gid);
  } else {
    // Another user's file: this process may not give its file away. That
    // is no error, only a mismatch.
    errno = 0;
    // The root folder serves as a file that normally belongs to another user.
    EXPECT_FALSE(FileFuncs::ApplyReplacementOwner(u"/", m_temp->GetHandle()));
    EXPECT_EQ(::getuid(), Of("temp").st_uid);
  }
#endif
}

TEST_F(OwnerTest, RefusedOwnerStillTakesTheGroup) {
#if defined(_WIN32)
  GTEST_SKIP() << "owners and groups are POSIX; Windows gives a new file to its maker";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "needs a process that may change groups at will";
  ASSERT_EQ(0, ::chown(m_dir.Path("target").c_str(), 65534, 65534));
  {
    // Refused the owner (as an unprivileged process is), the group follows.
    ScopedFault refused(Call::kFchown, 1, EPERM);
    // The first fchown is refused, and a later one sets the group without the owner. The result is
    // owner 0 with group 65534, and false because the owner still differs.
    EXPECT_FALSE(Apply());
    EXPECT_EQ(0u, Of("temp").st_uid);
    EXPECT_EQ(65534u, Of("temp").st_gid);
  }
  ScopedFault failed(Call::kFchown, 1, EIO);
  // "temp" is 0:65534 by now and the target becomes 65534:0, so both ids differ and a change has
  // to be tried. Unlike EPERM, EIO is a real error and is reported in errno.
  ASSERT_EQ(0, ::chown(m_dir.Path("target").c_str(), 65534, 0));
  EXPECT_FALSE(Apply());
  EXPECT_EQ(EIO, errno);
  EXPECT_FALSE(FileFuncs::ApplyReplacementOwner(m_dir.Wide("target").c_str(), rovodaro::kInvalidHandle));
  EXPECT_EQ(EBADF, errno);
#endif
}

TEST(FileFuncs, DirectoryOf) {
  // The cases need no files, as the answer comes from the text of the path. A run of separators
  // before the name goes as a whole ("a//b" gives "a"), but a root keeps its own. A bare name
  // gives ".", so the result can always be used as a folder.
  struct {
    const char16_t* path;
    const char16_t* expected;
  } cases[] = {
      {u"/etc/app/settings.kdr", u"/etc/app"}, {u"settings.kdr", u"."},
      {u"/settings.kdr", u"/"},                {u"/", u"/"},
      {u"a//b", u"a"},                         {u"dir/", u"dir"},
#if !defined(_WIN32)  // a UNC root on Windows
      {u"//x", u"/"},
#endif
      {u"", u"."},
      {u"./x", u"."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, FileFuncs::DirectoryOf(c.path)) << Narrow(CVelStringT(c.path));
  EXPECT_EQ(u".", FileFuncs::DirectoryOf(nullptr));
}

// Windows paths: both separators, drive and UNC roots.
TEST(FileFuncs, DirectoryOfWindowsPaths) {
#if !defined(_WIN32)
  GTEST_SKIP() << "'\\' and drive letters are Windows path syntax";
#else
  struct {
    const char16_t* path;
    const char16_t* expected;
  } cases[] = {
      {u"C:\\Users\\me\\a.kdr", u"C:\\Users\\me"}, {u"C:\\a.kdr", u"C:\\"},
      {u"C:a.kdr", u"C:"},                     {u"C:\\", u"C:\\"},
      {u"C:/dir/a.kdr", u"C:/dir"},            {u"dir\\a.kdr", u"dir"},
      {u"\\a.kdr", u"\\"},                   {u"\\\\server\\share\\a.kdr", u"\\\\server\\share\\"},
      {u"\\\\server\\share\\dir\\a.kdr", u"\\\\server\\share\\dir"},
      {u"\\\\server\\share", u"\\\\server\\share"},
      {u"\\\\?\\C:\\dir\\a.kdr", u"\\\\?\\C:\\dir"}, {u"\\\\?\\C:\\a.kdr", u"\\\\?\\C:\\"},
      {u"\\\\?\\UNC\\server\\share\\a.kdr", u"\\\\?\\UNC\\server\\share\\"},
      {u"a\\\\b", u"a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, FileFuncs::DirectoryOf(c.path)) << Narrow(CVelStringT(c.path));
#endif
}

#if !defined(_WIN32)
// Sets or clears $TMPDIR for one test.
class TmpdirOverride {
 public:
  explicit TmpdirOverride(const char* value) {
    const char* old = std::getenv("TMPDIR");
    m_had = old != nullptr;
    // The value is copied, because setenv and unsetenv may invalidate the pointer that getenv
    // returned.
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
  // Tells a variable that was not set from one that was set to an empty text, so the destructor
  // restores exactly what it found.
  bool m_had;
  std::string m_old;
};

#endif

TEST(TempNames, TemporaryFolderFollowsTmpdir) {
#if defined(_WIN32)
  GTEST_SKIP() << "$TMPDIR is POSIX; Windows asks GetTempPathW";
#else
  // An unset and an empty variable both fall back to /tmp. The result ends in one slash whether or
  // not the variable did, and a name outside ASCII survives the way to UTF-16 and back.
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
#endif
}

TEST_F(FileFuncsTest, GetTempFileNameMakesUniqueFiles) {
  CVelStringT first, second;
  // The number 0 asks for a unique name and makes the file. The two calls also cover a folder
  // without and with a closing slash, and an empty and a null prefix.
  const unsigned n1 = base::CFile::GetTempFileNameW(Wide(m_dir.path()).c_str(), u"", 0, first);
  const unsigned n2 = base::CFile::GetTempFileNameW(Wide(m_dir.path() + "/").c_str(), nullptr, 0,
                                                    second);
  EXPECT_NE(0u, n1);
  EXPECT_NE(0u, n2);
  EXPECT_NE(first, second);
  for (const CVelStringT* name : {&first, &second}) {
    const std::string path = Narrow(*name);
    // rfind with position 0 tests how the path begins: one slash after the folder in both cases,
    // then the default prefix.
    EXPECT_EQ(0u, path.rfind(m_dir.path() + "/.kdr", 0)) << path;
    EXPECT_TRUE(Exists(path)) << path;
    EXPECT_EQ("", ReadFile(path));
#if !defined(_WIN32)
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info)) << path;
    EXPECT_EQ(0600u, info.st_mode & 0777);
#endif
  }
  EXPECT_EQ(2u, m_dir.List().size());

  CVelStringT prefixed;
  EXPECT_NE(0u, base::CFile::GetTempFileNameW(Wide(m_dir.path()).c_str(), u"save", 0, prefixed));
  EXPECT_EQ(0u, Narrow(prefixed).rfind(m_dir.path() + "/save", 0));

  // A given number names the file without making it.
  CVelStringT numbered;
  // The number is returned as given and written in the name as lower-case hexadecimal, so 0x1a2b
  // gives "1a2b" between the prefix and ".tmp".
  EXPECT_EQ(0x1a2bu, base::CFile::GetTempFileNameW(Wide(m_dir.path()).c_str(), u"", 0x1a2b,
                                                   numbered));
  EXPECT_EQ(m_dir.path() + "/.kdr1a2b.tmp", Narrow(numbered));
  EXPECT_FALSE(Exists(Narrow(numbered)));
}

TEST_F(FileFuncsTest, GetTempFileNameFailures) {
  // A return value of 0 means failure. The preset name shows that the output is then left alone,
  // and the empty folder list at the end that no file stays behind.
  CVelStringT name(u"unchanged");
  EXPECT_EQ(0u, base::CFile::GetTempFileNameW(m_dir.Wide("missing").c_str(), u"", 0, name));
  EXPECT_EQ(0u, base::CFile::GetTempFileNameW(u"", u"", 0, name));
  EXPECT_EQ(0u, base::CFile::GetTempFileNameW(nullptr, u"", 0, name));
  {
    // The call that makes the file: mkstemp, or CreateFileW with CREATE_NEW.
#if defined(_WIN32)
    ScopedFault fault(Call::kOpen, 1, EMFILE);
#else
    ScopedFault fault(Call::kMkstemp, 1, EMFILE);
#endif
    EXPECT_EQ(0u, base::CFile::GetTempFileNameW(Wide(m_dir.path()).c_str(), u"", 0, name));
  }
  EXPECT_EQ(u"unchanged", name);
  EXPECT_TRUE(m_dir.List().empty());
}

}  // namespace
