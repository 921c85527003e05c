// CMemoryMappedFile on real files in a temporary directory.

#include "rovodaro/memory_mapped_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "rovodaro/fault_injection.h"
#include "rovodaro/file_identity.h"
#include "rovodaro/streams.h"
#include "rovodaro/temp_dir.h"

namespace {

using rovodaro_test::Call;
using rovodaro_test::ScopedFault;
using rovodaro_test::TempDir;

// Each test gets its own fixture object, so both the directory and the file object start fresh.
// The tests load into `m_file` and look at its state through the getters.
class MemoryMappedFileTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works with paths of a
  // directory that was not made.
  void SetUp() override { ASSERT_TRUE(m_dir.Valid()); }

  // Checks that `file` holds nothing after a failed load.
  static void ExpectUnloaded(const memmap::CMemoryMappedFile& file) {
    // The error number is left to the callers, since it differs from case to case. These checks
    // are not fatal, so one failed load reports all the state it left behind.
    EXPECT_FALSE(file.IsLoaded());
    EXPECT_EQ(nullptr, file.GetData());
    EXPECT_EQ(0u, file.GetSize());
    EXPECT_EQ(rovodaro::kInvalidHandle, file.GetFileHandle());
  }

  // Copies by size and not up to a NUL, as an image may hold zero bytes. It is used here on files
  // with contents.
  std::string Image(const memmap::CMemoryMappedFile& file) {
    return std::string(reinterpret_cast<const char*>(file.GetData()), file.GetSize());
  }

  TempDir m_dir;
  // Declared after `m_dir`, so it is destroyed first, while the directory object still exists.
  memmap::CMemoryMappedFile m_file;
};

TEST_F(MemoryMappedFileTest, MapsAFile) {
  static const char kImage[] = "KDR\x01 binary \0 image";
  // The size is given because of the NUL inside: `sizeof` is 20 with the terminator, so 19 bytes
  // are written, where a C string would end after 12.
  const std::string full(kImage, sizeof kImage - 1);
  rovodaro_test::WriteFile(m_dir.Path("a.kdr"), full);
  // A reset before the first load must leave the object usable.
  m_file.reset();
  ASSERT_TRUE(m_file.load(m_dir.Wide("a.kdr").c_str(), true, false, 0));
  EXPECT_TRUE(m_file.IsLoaded());
  EXPECT_FALSE(m_file.IsNewlyCreated());
  EXPECT_EQ(0, m_file.GetLastError());
  EXPECT_EQ(full, Image(m_file));
  EXPECT_NE(rovodaro::kInvalidHandle, m_file.GetFileHandle());

  m_file.unload();
  EXPECT_FALSE(m_file.IsLoaded());
  EXPECT_EQ(nullptr, m_file.GetData());
  EXPECT_EQ(rovodaro::kInvalidHandle, m_file.GetFileHandle());
}

// The mapping is shared: a write through the handle shows in the image.
TEST_F(MemoryMappedFileTest, WritesThroughTheHandleShowInTheImage) {
  rovodaro_test::WriteFile(m_dir.Path("a.kdr"), "0123456789");
  ASSERT_TRUE(m_file.load(m_dir.Wide("a.kdr").c_str(), false, false, 0));
  EXPECT_FALSE(m_file.IsNewlyCreated());
  // Offset 4 and two bytes replace "45" only. The file was loaded with `readOnly` false, so its
  // handle can be written through.
  ASSERT_EQ(0, rovodaro::WriteAt(m_file.GetFileHandle(), 4, "AB", 2));
  EXPECT_EQ("0123AB6789", Image(m_file));
}

TEST_F(MemoryMappedFileTest, EmptyFileLoadsUnmapped) {
  rovodaro_test::WriteFile(m_dir.Path("empty.kdr"), "");
  // The second round loads over the first without an unload between them.
  for (bool readOnly : {true, false}) {
    ASSERT_TRUE(m_file.load(m_dir.Wide("empty.kdr").c_str(), readOnly, false, 0));
    EXPECT_TRUE(m_file.IsLoaded());
    EXPECT_FALSE(m_file.IsNewlyCreated());
    // A mapping of length zero is refused by the system, so an empty file has no data pointer even
    // though it is loaded. `IsLoaded` and not `GetData` tells success here.
    EXPECT_EQ(nullptr, m_file.GetData());
    EXPECT_EQ(0u, m_file.GetSize());
    EXPECT_NE(rovodaro::kInvalidHandle, m_file.GetFileHandle());
  }
}

TEST_F(MemoryMappedFileTest, MissingFile) {
  const std::u16string path = m_dir.Wide("missing.kdr");
  EXPECT_FALSE(m_file.load(path.c_str(), true, false, 0));
  ExpectUnloaded(m_file);
  // The object keeps the error as a positive errno value, unlike the negative results of the
  // stream calls.
  EXPECT_EQ(ENOENT, m_file.GetLastError());
  EXPECT_FALSE(rovodaro_test::Exists(m_dir.Path("missing.kdr")));

  // With creation: made empty, loaded, and reported as new.
  ASSERT_TRUE(m_file.load(path.c_str(), false, false, 0));
  EXPECT_TRUE(m_file.IsLoaded());
  EXPECT_TRUE(m_file.IsNewlyCreated());
  EXPECT_EQ(0u, m_file.GetSize());
  // The ENOENT of the failed load above must not outlast a load that succeeds.
  EXPECT_EQ(0, m_file.GetLastError());
  rovodaro::FileIdentity made;
  ASSERT_EQ(0, rovodaro::GetPathIdentity(path.c_str(), made));
  EXPECT_EQ(0, made.size);

  // The second time it exists.
  ASSERT_TRUE(m_file.load(path.c_str(), false, false, 0));
  // The file is still empty, so being new must depend on whether this load made it and not on its
  // size.
  EXPECT_FALSE(m_file.IsNewlyCreated());
  m_file.reset();
  EXPECT_FALSE(m_file.IsNewlyCreated());
}

TEST_F(MemoryMappedFileTest, FilesThatCannotBeOpened) {
  rovodaro_test::WriteFile(m_dir.Path("good.kdr"), "good");
  ASSERT_TRUE(rovodaro_test::MakeDirectory(m_dir.Path("folder")));
  // POSIX `open` accepts a directory for reading, so EISDIR in the first case needs a check beyond
  // the open itself. For writing, `open` refuses a directory with the same error.
  struct {
    std::string name;
    bool readOnly;
    int error;
  } cases[] = {
      {"folder", true, EISDIR},
      {"folder", false, EISDIR},
      {"no/such/dir/a.kdr", false, ENOENT},
      {"no/such/dir/a.kdr", true, ENOENT},
#if defined(_WIN32)
      {"good.kdr/below", true, ENOENT},  // Windows: no such path
#else
      {"good.kdr/below", true, ENOTDIR},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed load also drops what was loaded before.
    ASSERT_TRUE(m_file.load(m_dir.Wide("good.kdr").c_str(), true, false, 0));
    EXPECT_FALSE(m_file.load(m_dir.Wide(c.name).c_str(), c.readOnly, false, 0));
    ExpectUnloaded(m_file);
    EXPECT_EQ(c.error, m_file.GetLastError());
    EXPECT_FALSE(m_file.IsNewlyCreated());
  }
  EXPECT_FALSE(m_file.load(nullptr, true, false, 0));
  EXPECT_FALSE(m_file.load(u"", true, false, 0));
  ExpectUnloaded(m_file);
}

TEST_F(MemoryMappedFileTest, SystemFailuresUnload) {
  rovodaro_test::WriteFile(m_dir.Path("a.kdr"), "contents");
  const std::u16string path = m_dir.Wide("a.kdr");
  for (Call call : {Call::kOpen, Call::kFstat, Call::kMmap}) {
    SCOPED_TRACE(static_cast<int>(call));
    // The last round left the object unloaded, so the closes counted belong to this load alone. A
    // new counter in each round starts again from zero.
    auto closes = ScopedFault::Counter(Call::kClose);
    ScopedFault fault(call, 1, ENOMEM);
    EXPECT_FALSE(m_file.load(path.c_str(), true, false, 0));
    // Shows that the load reached the call under test and did not fail for some other reason.
    EXPECT_EQ(1u, fault.Failures());
    EXPECT_EQ(ENOMEM, m_file.GetLastError());
    ExpectUnloaded(m_file);
    // Nothing is leaked: the file, and on Windows the mapping object made
    // before the view failed.
#if defined(_WIN32)
    EXPECT_EQ(call == Call::kOpen ? 0u : call == Call::kMmap ? 2u : 1u, closes.Calls());
#else
    // A failed open leaves no descriptor to close. After a failed fstat or mmap the one that was
    // opened must be closed exactly once.
    EXPECT_EQ(call == Call::kOpen ? 0u : 1u, closes.Calls());
#endif
  }
#if !defined(_WIN32)  // Windows calls are not interrupted by signals
  ScopedFault interrupted(Call::kOpen, 1, EINTR);  // an interrupted open is retried
#endif
  EXPECT_TRUE(m_file.load(path.c_str(), true, false, 0));
  // The same object must load normally after the failures above.
  EXPECT_EQ("contents", Image(m_file));
}

}  // namespace
