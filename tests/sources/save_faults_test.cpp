// Saves under injected system call failures: every failure point of each
// route in turn. A failed save leaves the file byte for byte, no temporary
// file, and the tree with its dirty flags as they were; the next save then
// succeeds with everything.

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forms.h"
#include "rovodaro/fault_injection.h"
#include "source_test_util.h"

namespace {

using rovodaro_test::Call;
using rovodaro_test::ScopedFault;
using sources_test::AllClean;
using sources_test::kSaveAsText;
using sources_test::Dump;
using sources_test::SetByte;
using sources_test::SetNumber;
using sources_test::SetText;

enum class Route { kAppendBinary, kAppendText, kReplace };

const char* RouteName(Route route) {
  switch (route) {
    case Route::kAppendBinary: return "AppendBinary";
    case Route::kAppendText: return "AppendText";
    case Route::kReplace: return "Replace";
  }
  return "";
}

// A loaded source under test, the file's bytes and the tree (with its dirty
// flags) before the save.
struct SourceUnderTest {
  void Release() {
    root = TGenericRegistryKeyPtr();
    source.reset();
  }

  std::unique_ptr<TInFileKey> source;
  TGenericRegistryKeyPtr root;
  std::string oldBytes;
  std::string before;
};

class SaveFaultsTest : public sources_test::SourcesDir,
                       public ::testing::WithParamInterface<Route>,
                       protected SourceUnderTest {
 protected:
  // A loaded source with changes that the route's save writes.
  void Prepare() {
    const bool text = GetParam() == Route::kAppendText;
    TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"tree");
    sources_test::BuildSample(tree);
    if (text) {
      SetByte(tree, kSaveAsText, 1);
    }
    ASSERT_TRUE(sources_test::WriteTree(tree, Path("sample.kdr"), u"Sample", text, 0x200));
    oldBytes = Bytes("sample.kdr");
    source.reset(new TInFileKey(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0));
    ASSERT_EQ(0u, source->GetErrorState());
    root = *source;
    ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 88200));
    ASSERT_TRUE(SetText(root, u"Video\\Codec\\Name", u"a codec name longer than eight bytes"));
    ASSERT_TRUE(SetNumber(root, u"Added\\Key", 3));
    if (GetParam() == Route::kReplace) {
      ASSERT_TRUE(TGenericRegistryKey(root, 0).DeleteValue(u"Video\\Width"));
    }
    before = Dump(root, true);
    expected = Dump(root);
  }

  bool Save() { return source->Save(true, 0x200); }

  // Calls of `call` in one successful save of a prepared source.
  unsigned CountCalls(Call call) {
    Prepare();
    auto counter = ScopedFault::Counter(call);
    EXPECT_TRUE(Save());
    const unsigned calls = counter.Calls();
    Release();
    return calls;
  }

  std::string FileTree() {
    TInFileKey again(Wide("sample.kdr").c_str(), u"", nullptr, false, 0);
    EXPECT_EQ(0u, again.GetErrorState());
    return Dump(again.GetRoot());
  }

  void ExpectNoLeftovers() {
    EXPECT_EQ(std::vector<std::string>{"sample.kdr"}, Files());
    EXPECT_TRUE(ScratchEmpty());
  }

  // After a failed save: memory as it was, the file as it was (or, when
  // `mayBeNew`, holding the complete new tree), nothing left behind.
  void ExpectFailedSave(bool mayBeNew) {
    EXPECT_EQ(before, Dump(root, true));
    const std::string now = Bytes("sample.kdr");
    if (!mayBeNew || now == oldBytes) {
      EXPECT_EQ(oldBytes, now);
    } else {
      EXPECT_EQ(expected, FileTree());
    }
    ExpectNoLeftovers();
  }

  void ExpectSaved() {
    EXPECT_EQ(expected, Dump(root));
    EXPECT_TRUE(AllClean(root));
    EXPECT_EQ(expected, FileTree());
    ExpectNoLeftovers();
  }

  // A later save without faults writes everything.
  void ExpectRecovery() {
    EXPECT_TRUE(Save());
    EXPECT_EQ(TInFileKey::ssSaved, source->GetSaveState());
    ExpectSaved();
  }

  std::string expected;
};

// Writes at the position of the file (write) and at an offset (pwrite);
// Windows makes both with WriteFile.
#if defined(_WIN32)
const Call kWriteCalls[] = {Call::kWrite};
#else
const Call kWriteCalls[] = {Call::kWrite, Call::kPwrite};
#endif

// Every other call that a save makes.
#if defined(_WIN32)
const Call kOtherCalls[] = {Call::kOpen,       Call::kClose,       Call::kRead,
                            Call::kLseek,      Call::kFtruncate,   Call::kFstat,
                            Call::kUnlink,     Call::kMoveFileEx,  Call::kGetFileAttributes,
                            Call::kLockFileEx, Call::kUnlockFileEx,
                            Call::kCreateMutex, Call::kWaitForSingleObject, Call::kReleaseMutex};
#else
const Call kOtherCalls[] = {Call::kOpen,  Call::kClose, Call::kRead,    Call::kLseek,
                            Call::kFtruncate, Call::kFstat, Call::kMmap, Call::kMunmap,
                            Call::kUnlink, Call::kMkstemp, Call::kStat, Call::kChmod};
#endif

TEST_P(SaveFaultsTest, EachFailedWriteLeavesEverything) {
  unsigned all = 0;
  for (const Call call : kWriteCalls) {
    const unsigned writes = CountCalls(call);
    all += writes;
    for (unsigned n = 1; n <= writes; ++n) {
      SCOPED_TRACE("write call " + std::to_string(static_cast<int>(call)) + " #" + std::to_string(n));
      Prepare();
      {
        ScopedFault fault(call, n, EIO);
        EXPECT_FALSE(Save());
        EXPECT_EQ(1u, fault.Failures());
      }
      EXPECT_EQ(TInFileKey::ssFailed, source->GetSaveState());
      ExpectFailedSave(false);
      ExpectRecovery();
      Release();
    }
  }
  EXPECT_GT(all, 0u);
}

TEST_P(SaveFaultsTest, EachFailedFsyncLeavesEverything) {
  const bool replace = GetParam() == Route::kReplace;
  const unsigned syncs = CountCalls(Call::kFsync);
#if defined(_WIN32)
  // Windows syncs no folder: the replacement syncs its data, and a rename of
  // POSIX semantics flushes the renamed file as well, a flush that only
  // makes the rename reach the disk sooner (it is durable anyway) and
  // whose failure fails nothing. Wine renames without POSIX semantics.
  const unsigned vital = replace ? 1u : 2u;
  ASSERT_TRUE(replace ? syncs >= 1u : syncs == 2u) << syncs;
#else
  const unsigned vital = 2u;
  ASSERT_EQ(2u, syncs);  // the data, then the link (append) or the folder (replace)
#endif
  for (unsigned n = 1; n <= syncs; ++n) {
    SCOPED_TRACE("fsync " + std::to_string(n));
    Prepare();
    if (n > vital) {
      {
        ScopedFault fault(Call::kFsync, n, EIO);
        EXPECT_TRUE(Save());
      }
      ExpectSaved();
      Release();
      continue;
    }
    {
      ScopedFault fault(Call::kFsync, n, EIO);
      EXPECT_FALSE(Save());
    }
    // A folder that cannot be synced comes after the rename: the file is
    // the new one, but the save is not known to be durable.
    const bool afterRename = replace && n == 2u;
    EXPECT_EQ(afterRename ? TInFileKey::ssNotDurable : TInFileKey::ssFailed,
              source->GetSaveState());
    ExpectFailedSave(afterRename);
    if (afterRename) {
      EXPECT_EQ(expected, FileTree());
    }
    ExpectRecovery();
    Release();
  }
}

TEST_P(SaveFaultsTest, FailedRenameLeavesEverything) {
  const unsigned renames = CountCalls(Call::kRename);
#if defined(_WIN32)
  // A rename that cannot replace the open file is made again once the file
  // is closed (wine).
  ASSERT_TRUE(GetParam() == Route::kReplace ? renames >= 1u : renames == 0u) << renames;
#else
  ASSERT_EQ(GetParam() == Route::kReplace ? 1u : 0u, renames);
#endif
  for (unsigned n = 1; n <= renames; ++n) {
    Prepare();
    {
      ScopedFault fault(Call::kRename, n, EXDEV);
      EXPECT_FALSE(Save());
    }
    EXPECT_EQ(TInFileKey::ssFailed, source->GetSaveState());
    ExpectFailedSave(false);
    ExpectRecovery();
    Release();
  }
}

TEST_P(SaveFaultsTest, ShortWritesAreContinuedAndAFullDiskFails) {
  for (const Call call : kWriteCalls) {
    const unsigned writes = CountCalls(call);
    for (unsigned n = 1; n <= writes; ++n) {
      SCOPED_TRACE("write call " + std::to_string(static_cast<int>(call)) + " #" + std::to_string(n));
      Prepare();
      {
        auto trickle = ScopedFault::ShortTransfer(call, n, 1);
        EXPECT_TRUE(Save());
      }
      ExpectSaved();
      Release();

      Prepare();
      {
        auto partial = ScopedFault::ShortTransfer(call, n, 1);
        ScopedFault full(call, n + 1, ENOSPC);
        EXPECT_FALSE(Save());
      }
      ExpectFailedSave(false);
      ExpectRecovery();
      Release();
    }
  }
}

// Every other call of the platform layer: a failure either fails the save
// with nothing changed, or comes after the save was complete.
TEST_P(SaveFaultsTest, AnyFailedCallLeavesAConsistentState) {
  for (Call call : kOtherCalls) {
    const unsigned calls = CountCalls(call);
    for (unsigned n = 1; n <= calls; ++n) {
      SCOPED_TRACE("call " + std::to_string(static_cast<int>(call)) + " #" + std::to_string(n));
      Prepare();
      bool saved;
      {
        ScopedFault fault(call, n, EIO);
        saved = Save();
      }
      if (saved) {
        EXPECT_EQ(expected, Dump(root));
        EXPECT_EQ(expected, FileTree());
        ExpectNoLeftovers();
      } else {
        ExpectFailedSave(true);
      }
      ExpectRecovery();
      Release();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, SaveFaultsTest,
                         ::testing::Values(Route::kAppendBinary, Route::kAppendText,
                                           Route::kReplace),
                         [](const ::testing::TestParamInfo<Route>& info) {
                           return std::string(RouteName(info.param));
                         });

// The failed append puts back the exact old bytes even after the records
// were linked in: the final sync fails, the undo restores the terminator.
using AppendUndoTest = sources_test::SourcesDir;

TEST_F(AppendUndoTest, FailedAppendRestoresTheOldTerminator) {
  TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"tree");
  sources_test::BuildSample(tree);
  ASSERT_TRUE(sources_test::WriteTree(tree, Path("sample.kdr"), u"Sample", false, 0x200));
  const std::string old = Bytes("sample.kdr");
  TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
  TGenericRegistryKeyPtr root = source;
  ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 1));
  {
    ScopedFault second(Call::kFsync, 2, EIO);  // after the linking write
    auto truncates = ScopedFault::Counter(Call::kFtruncate);
    EXPECT_FALSE(source.Save(true, 0x200));
    EXPECT_EQ(1u, truncates.Calls());
  }
  EXPECT_EQ(old, Bytes("sample.kdr"));
  EXPECT_TRUE(source.Save(true, 0x200));
}

// An append that the writer had to mend (a text the code page cannot hold)
// is followed by a read of the file, so that the tree holds what it holds.
// When that read fails the save stands, and the next Refresh reads it.
#if defined(_WIN32)
const Call kReadAt = Call::kRead;
#else
const Call kReadAt = Call::kPread;
#endif

TEST_F(AppendUndoTest, AFailedReadAfterAMendedAppendIsMadeUpByRefresh) {
  TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"tree");
  sources_test::BuildSample(tree);
  ASSERT_TRUE(sources_test::WriteTree(tree, Path("sample.kdr"), u"Sample", false, 0x100));
  auto count = [&] {
    TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
    EXPECT_TRUE(SetText(source.GetRoot(), u"Title", u"\u4e2d"));
    auto reads = ScopedFault::Counter(kReadAt);
    EXPECT_TRUE(source.Save(true, 0x100));
    return reads.Calls();
  };
  const unsigned reads = count();
  ASSERT_GT(reads, 0u);
  TInFileKey reader(Wide("sample.kdr").c_str(), u"", nullptr, false, 0);
  const std::string mended = Dump(reader.GetRoot());
  ASSERT_NE(std::string::npos, mended.find("Title")) << mended;

  ASSERT_TRUE(sources_test::WriteTree(tree, Path("sample.kdr"), u"Sample", false, 0x100));
  TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
  TGenericRegistryKeyPtr root = source;
  ASSERT_TRUE(SetText(root, u"Title", u"\u4e2d"));
  {
    ScopedFault last(kReadAt, reads, EIO);
    EXPECT_TRUE(source.Save(true, 0x100));
  }
  EXPECT_NE(Dump(root), mended);  // the tree still holds what it wrote
  EXPECT_TRUE(source.Refresh());
  EXPECT_EQ(mended, Dump(root));
}


// A replacement large enough that a thread of the save writes the file
// while the rest of it is made (binary forms; the reader checks it
// meanwhile), in every form: each failure of that route leaves the file
// byte for byte,
// no temporary file and the tree dirty, and the next save writes all.
class LargeReplacementTest : public sources_test::FormTest, protected SourceUnderTest {
 protected:
  void Prepare() {
    TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"tree");
    sources_test::BuildSample(tree);
    // About 6 MB of texts (half of it in ANSI forms): the new file's block
    // is taken at the old file's size, in large pages.
    const std::u16string text(48000, u'x');
    for (int i = 0; i < 64; ++i) {
      const std::u16string path = u"Bulk\\Text" + vel_text::Utf8ToUtf16(std::to_string(i));
      ASSERT_TRUE(SetText(tree, path.c_str(), text.c_str()));
    }
    WriteInForm(tree, "large.kdr");
    oldBytes = Bytes("large.kdr");
    ASSERT_GT(oldBytes.size(), 3000000u);
    source = Open("large.kdr");
    ASSERT_EQ(0u, source->GetErrorState());
    root = *source;
    ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 88200));
    ASSERT_TRUE(SetText(root, u"Bulk\\Text7", u"changed"));
    ASSERT_TRUE(TGenericRegistryKey(root, 0).DeleteValue(u"Bulk\\Text9"));
    before = Dump(root, true);
  }
  bool Save() { return source->Save(false, form().version); }
};

TEST_P(LargeReplacementTest, EachFailureLeavesEverything) {
  struct Case {
    const char* name;
    Call call;
    unsigned n;
    int error;       // 0: the call moves 1 byte, the next one fails with ENOSPC
    bool deep;       // a chain of keys deeper than a reader takes
    TInFileKey::TSaveState state;
  };
  const Case cases[] = {
      {"first write", Call::kPwrite, 1, EIO, false, TInFileKey::ssFailed},
      {"short write, then a full disk", Call::kPwrite, 1, 0, false, TInFileKey::ssFailed},
      {"sync of the data", Call::kFsync, 1, EIO, false, TInFileKey::ssFailed},
      {"the rename", Call::kRename, 1, EXDEV, false, TInFileKey::ssFailed},
      {"the first allocation of the save", Call::kMalloc, 1, ENOMEM, false, TInFileKey::ssFailed},
      {"a tree no reader takes", Call::kOpen, 0, 0, true, TInFileKey::ssUnreadable},
  };
  // Binary forms are written by positioned writes (from the save's
  // thread), text forms through the file's position.
#if defined(_WIN32)
  const Call write = Call::kWrite;
#else
  const Call write = form().text ? Call::kWrite : Call::kPwrite;
#endif
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    if (c.call == Call::kPwrite) c.call = write;
    // Only binary forms make the new file in memory first.
    if (c.call == Call::kMalloc && form().text) continue;
    Prepare();
    if (c.deep) {
      std::u16string path = u"Deep";
      for (int i = 0; i < 520; ++i) path += u"\\K";
      ASSERT_TRUE(SetNumber(root, (path + u"\\Value").c_str(), 1));
      before = Dump(root, true);
    }
    bool saved;
    {
      std::unique_ptr<ScopedFault> fault, full;
      if (c.n && c.error) fault.reset(new ScopedFault(c.call, c.n, c.error));
      if (c.n && !c.error) {
        fault.reset(new ScopedFault(ScopedFault::ShortTransfer(c.call, c.n, 1)));
        full.reset(new ScopedFault(c.call, c.n + 1, ENOSPC));
      }
      saved = Save();
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(c.state, source->GetSaveState());
    EXPECT_EQ(before, Dump(root, true));
    EXPECT_TRUE(oldBytes == Bytes("large.kdr"));
    EXPECT_EQ(std::vector<std::string>{"large.kdr"}, Files());
    if (!c.deep) {
      EXPECT_TRUE(Save());
      const std::string saved = Dump(root);
      Release();
      TInFileKey again(Wide("large.kdr").c_str(), u"Sample", nullptr, false, 0);
      ASSERT_EQ(0u, again.GetErrorState());
      EXPECT_EQ(saved, Dump(again.GetRoot()));
    }
    Release();
  }
}

SOURCES_INSTANTIATE_FORMS(LargeReplacementTest);

}  // namespace
