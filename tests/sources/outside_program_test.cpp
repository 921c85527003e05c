// What other programs do to a key file while a host holds it, and what the
// file system puts in the way: truncations and rewrites behind the host's
// back, files the process may not write, symbolic links, other users'
// files. Every case runs in all four forms.

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <grp.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "event_log.h"
#include "forms.h"
#include "rovodaro/fault_injection.h"
#include "rovodaro/memory_mapped_file.h"
#include "support/child_process.h"

namespace {

using sources_test::AllClean;
using sources_test::Dump;
using sources_test::EventLog;
using sources_test::GetNumber;
using sources_test::FileNumberOf;
using sources_test::kSaveAsText;
using sources_test::SameTree;
using sources_test::SetByte;
using sources_test::SetNumber;

// Writes `bytes` over the file at `path` as another program would: in
// place, through its own open (cut or grown to their size first), without
// taking the lock.
bool OverwriteInPlace(const std::string& path, const std::string& bytes) {
  std::error_code error;
  std::filesystem::resize_file(rovodaro_test::FsPath(path), bytes.size(), error);
  if (error) return false;
  std::fstream out(rovodaro_test::FsPath(path), std::ios::in | std::ios::out | std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

#if !defined(_WIN32)
// While it lives, a process that runs as root acts as an unprivileged user
// (root may write any file): file permissions then hold for it as for a
// host. Elsewhere it does nothing.
class AsUnprivilegedUser {
 public:
  static constexpr uid_t kNobody = 65534;
  AsUnprivilegedUser() {
    if (::geteuid() != 0) return;
    m_active = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
  }
  ~AsUnprivilegedUser() {
    if (!m_active) return;
    if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();
  }
  AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
  AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;
  bool Ok() const { return ::geteuid() != 0; }

 private:
  bool m_active = false;
};
#endif

class OutsideProgramTest : public sources_test::FormTest {
 public:
  // `name` cannot be written by this process: a source loads it with its
  // tree and says so, its saves fail with ssReadOnly and leave the tree as
  // it was, and a save to out/copy.kdr works and moves the source there.
  void ExpectLoadsReadOnly(const std::string& name) {
    const std::string fileTree = Reload(name);
    std::unique_ptr<TInFileKey> source = Open(name);
    EXPECT_EQ(0u, source->GetErrorState());
    TGenericRegistryKeyPtr root = *source;
    ASSERT_TRUE(root);
    EXPECT_TRUE(source->IsReadOnly());
    EXPECT_TRUE(SameTree(fileTree, Dump(root)));

    Change(root, 1);
    const std::string before = Dump(root, true);
    for (const bool inPlace : {true, false}) {
      EXPECT_FALSE(source->Save(inPlace, form().version));
      EXPECT_EQ(TInFileKey::ssReadOnly, source->GetSaveState());
    }
    EXPECT_TRUE(SameTree(before, Dump(root, true)));

    // Elsewhere the tree saves, and the source moves there.
    const CVelStringT copy(Wide("out/copy.kdr").c_str());
    ASSERT_TRUE(source->Save(copy, true, form().version));
    EXPECT_EQ(TInFileKey::ssSaved, source->GetSaveState());
    EXPECT_FALSE(source->IsReadOnly());
    EXPECT_TRUE(SameTree(Dump(root), Reload("out/copy.kdr")));
  }

  // The file's bytes with the 4-byte number `from` (as the form writes
  // it) replaced by `to`; empty when `from` is not found.
  std::string WithNumberReplaced(const std::string& bytes, unsigned from, unsigned to) const {
    auto encode = [&](unsigned n) {
      std::string raw(4, '\0');
      for (int i = 0; i < 4; ++i) raw[i] = static_cast<char>(n >> (8 * i));
      if (!form().text) return raw;
      static const char kHex[] = "0123456789abcdef";
      std::string hex;
      for (char c : raw) {
        hex += kHex[static_cast<unsigned char>(c) >> 4];
        hex += kHex[c & 15];
      }
      return form().Encode(hex);
    };
    const std::string a = encode(from), b = encode(to);
    const size_t at = bytes.find(a);
    if (at == std::string::npos || bytes.find(a, at + 1) != std::string::npos) return "";
    std::string out = bytes;
    out.replace(at, a.size(), b);
    return out;
  }
};

// Another program truncates or rewrites the file while the host holds its
// tree: the host keeps reading the values it loaded (never a fault), its
// next save puts its whole tree back, and a rewrite that is a key file is
// taken in by Refresh as changes of the tree.
TEST_P(OutsideProgramTest, TruncationsAndRewritesCannotHurtTheHost) {
  enum Kind { kDamage, kRewrite };
  struct Case {
    const char* what;
    Kind kind;
    // The file's new bytes from its old ones.
    std::string (*bytes)(const OutsideProgramTest& test, const std::string& old);
  } cases[] = {
      {"truncated to nothing", kDamage, [](const OutsideProgramTest&, const std::string&) {
         return std::string();
       }},
      {"truncated to its first bytes", kDamage,
       [](const OutsideProgramTest&, const std::string& old) { return old.substr(0, 12); }},
      {"cut in half", kDamage,
       [](const OutsideProgramTest&, const std::string& old) {
         return old.substr(0, old.size() / 2);
       }},
      {"overwritten without a zero byte", kDamage,
       [](const OutsideProgramTest&, const std::string& old) {
         return std::string(old.size(), 'A');
       }},
      {"a value rewritten in place", kRewrite,
       [](const OutsideProgramTest& test, const std::string& old) {
         return test.WithNumberReplaced(old, 48000, 0x0A0B0C0D);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSampleInForm("sample.kdr");
    const std::string old = Bytes("sample.kdr");
    const std::string now = c.bytes(*this, old);
    ASSERT_TRUE(c.kind == kDamage || !now.empty());
    std::unique_ptr<TInFileKey> source = Open("sample.kdr");
    TGenericRegistryKeyPtr root = *source;
    ASSERT_TRUE(root);
    const std::string loaded = Dump(root);
    EventLog log(root);

    // In place, through an open of its own, as another program would. A
    // file of the same size must still look changed: its modification time
    // differs (a change within one tick of the file system's clock is not
    // seen).
    const auto fsPath = rovodaro_test::FsPath(Path("sample.kdr"));
    const auto before = std::filesystem::last_write_time(fsPath);
    ASSERT_TRUE(OverwriteInPlace(Path("sample.kdr"), now));
    std::filesystem::last_write_time(fsPath, before - std::chrono::seconds(10));

    // Every value reads as it was loaded.
    EXPECT_TRUE(SameTree(loaded, Dump(root)));
    EXPECT_TRUE(log.Events().empty()) << log.Text();

    if (c.kind == kRewrite) {
      EXPECT_TRUE(source->Refresh());
      EXPECT_EQ(0x0A0B0C0Du, GetNumber(root, u"Audio\\Rate"));
      EXPECT_TRUE(log.Has("set Audio\\Rate[0] #0")) << log.Text();
      EXPECT_EQ(1u, log.Events().size()) << log.Text();
      EXPECT_TRUE(AllClean(root));
      EXPECT_FALSE(source->Refresh()) << "nothing changed since";
    }

    // The next save writes the whole tree, whatever the file held.
    Change(root, 1);
    const std::string expected = Dump(root);
    ASSERT_TRUE(source->Save(true, form().version));
    EXPECT_EQ(TInFileKey::ssSaved, source->GetSaveState());
    EXPECT_TRUE(SameTree(expected, Dump(root)));
    unsigned error = 99;
    EXPECT_TRUE(SameTree(expected, Reload("sample.kdr", &error)));
    EXPECT_EQ(0u, error);
    EXPECT_EQ(std::vector<std::string>{"sample.kdr"}, Files());
    EXPECT_TRUE(ScratchEmpty());
  }
}

// The other program's part: cuts the file short and writes it back, again
// and again, until it is killed (or, should its parent be gone, for 10 s).
// Argument: the file.
TEST(OutsideProgramChild, DISABLED_TruncateForever) {
  const std::vector<std::string> args = rovodaro_test::ChildArguments();
  ASSERT_EQ(1u, args.size());
  const std::string whole = rovodaro_test::ReadFile(args[0]);
  ASSERT_FALSE(whole.empty());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (unsigned round = 0; std::chrono::steady_clock::now() < end; ++round) {
    const size_t keep = (round % 4) * whole.size() / 4;
    ASSERT_TRUE(OverwriteInPlace(args[0], whole.substr(0, keep)));
    if (round == 0) {
      ASSERT_TRUE(rovodaro_test::SendToParent("cutting"));
    }
    ASSERT_TRUE(OverwriteInPlace(args[0], whole));
  }
}

// Another program cuts the file short while the host reads its values: the
// host reads what it loaded all along, and saves its tree afterwards.
TEST_P(OutsideProgramTest, TruncationWhileTheHostReads) {
  WriteSampleInForm("sample.kdr");
  std::unique_ptr<TInFileKey> source = Open("sample.kdr");
  TGenericRegistryKeyPtr root = *source;
  ASSERT_TRUE(root);
  const std::string loaded = Dump(root);
  const std::string whole = Bytes("sample.kdr");
  rovodaro_test::ChildProcess other;
  ASSERT_TRUE(other.Start("OutsideProgramChild.DISABLED_TruncateForever", {Path("sample.kdr")}));
  std::string line;
  ASSERT_TRUE(other.ReadLine(line));
  ASSERT_EQ("cutting", line);
  for (int read = 0; read < 300; ++read) {
    ASSERT_TRUE(SameTree(loaded, Dump(root))) << "read " << read;
  }
  ASSERT_TRUE(other.Kill());
  EXPECT_TRUE(other.Wait().Killed());

  // The kill may have cut the program's rewrite short (the test above
  // covers such a file); here it is finished.
  ASSERT_TRUE(OverwriteInPlace(Path("sample.kdr"), whole));
  Change(root, 1);
  const std::string expected = Dump(root);
  ASSERT_TRUE(source->Save(true, form().version));
  EXPECT_TRUE(SameTree(expected, Reload("sample.kdr")));
}

// Another program leaves the file short, or grown and not yet written (its
// tail zeros), as one killed in the middle of a rewrite does. Such a file
// may still load, and the host takes in what it holds, but what it lacks
// was not deleted: the host's save keeps every key and value of its tree,
// and its own changes.
TEST_P(OutsideProgramTest, AFileLeftShortDeletesNothingFromTheHost) {
  // The lines of a dump up to the node's name: what exists, not what it holds
  // (a record that the zeros cut may read as other bytes).
  const auto names = [](const std::string& dump) {
    std::string out;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);)
      out += line.substr(0, line.find('\'', line.find('\'') + 1) + 1) + "\n";
    return out;
  };
  const size_t terminator = form().Terminator().size();
  WriteSampleInForm("sample.kdr");
  const std::string whole = Bytes("sample.kdr");
  std::vector<std::pair<std::string, std::string>> damaged = {
      {"without its final terminator", whole.substr(0, whole.size() - terminator)}};
  for (size_t quarter = 1; quarter < 4; ++quarter) {
    const size_t keep = quarter * whole.size() / 4;
    damaged.emplace_back("zeros after " + std::to_string(keep) + " bytes",
                         whole.substr(0, keep) + std::string(whole.size() - keep, '\0'));
    damaged.emplace_back("cut after " + std::to_string(keep) + " bytes", whole.substr(0, keep));
  }
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    WriteSampleInForm("sample.kdr");
    std::unique_ptr<TInFileKey> source = Open("sample.kdr");
    TGenericRegistryKeyPtr root = *source;
    ASSERT_TRUE(root);
    ASSERT_TRUE(OverwriteInPlace(Path("sample.kdr"), bytes));
    Change(root, 1);
    const std::string expected = names(Dump(root));
    ASSERT_TRUE(source->Save(true, form().version));
    EXPECT_EQ(expected, names(Dump(root)));
    TInFileKey again(Wide("sample.kdr").c_str(), u"", nullptr, false, 0);
    EXPECT_EQ(0u, again.GetErrorState());
    EXPECT_EQ(expected, names(Dump(again.GetRoot())));
    EXPECT_EQ(1001u, GetNumber(again.GetRoot(), u"Audio\\Rate"));
    EXPECT_EQ(1u, GetNumber(again.GetRoot(), u"Added\\Value"));
  }
}

// A file that exists but that this process may not write loads its tree
// all the same and says so; saving it fails with ssReadOnly and touches
// nothing, while a save to another path works.
TEST_P(OutsideProgramTest, FilesThatCannotBeWrittenLoadReadOnly) {
#if defined(_WIN32)
  ASSERT_TRUE(rovodaro_test::MakeDirectory(Path("out")));
  WriteSampleInForm("sample.kdr");
  const std::u16string path = Wide("sample.kdr");
  const LPCWSTR wide = reinterpret_cast<LPCWSTR>(path.c_str());
  ASSERT_TRUE(::SetFileAttributesW(wide, FILE_ATTRIBUTE_READONLY));
  if (TFileStream(path.c_str(), TFileStream::kRead | TFileStream::kWrite).IsOpen()) {
    ::SetFileAttributesW(wide, FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "this process may write read-only files (wine run by root)";
  }
  const std::string old = Bytes("sample.kdr");
  const unsigned long long number = FileNumberOf(Path("sample.kdr"));
  ExpectLoadsReadOnly("sample.kdr");
  EXPECT_TRUE(old == Bytes("sample.kdr")) << "the file changed";
  EXPECT_EQ(number, FileNumberOf(Path("sample.kdr")));
  EXPECT_NE(0u, ::GetFileAttributesW(wide) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ((std::vector<std::string>{"out", "sample.kdr"}), Files());
  EXPECT_TRUE(ScratchEmpty());
  ::SetFileAttributesW(wide, FILE_ATTRIBUTE_NORMAL);
#else
  struct Case {
    const char* what;
    mode_t mode;
    bool othersFile;  // owned by root while the process is another user
  } cases[] = {
      {"mode 0444", 0444, false},
      {"mode 0400", 0400, false},
      {"another user's file", 0644, true},
  };
  // The process, as an unprivileged user, needs to reach the directory.
  ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
  ASSERT_EQ(0, ::chmod(scratch.c_str(), 0777));
  ASSERT_EQ(0, ::mkdir(Path("out").c_str(), 0777));
  ASSERT_EQ(0, ::chmod(Path("out").c_str(), 0777));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.othersFile && ::geteuid() != 0) {
      continue;  // only root can make another user's file
    }
    WriteSampleInForm("sample.kdr");
    const uid_t self = ::geteuid() == 0 ? AsUnprivilegedUser::kNobody : ::geteuid();
    if (!c.othersFile && ::geteuid() == 0) {
      ASSERT_EQ(0, ::chown(Path("sample.kdr").c_str(), self, AsUnprivilegedUser::kNobody));
    }
    ASSERT_EQ(0, ::chmod(Path("sample.kdr").c_str(), c.mode));
    const std::string old = Bytes("sample.kdr");
    const unsigned long long number = FileNumberOf(Path("sample.kdr"));
    {
      AsUnprivilegedUser user;
      ASSERT_TRUE(user.Ok());
      ASSERT_NE(0, ::faccessat(AT_FDCWD, Path("sample.kdr").c_str(), W_OK, AT_EACCESS))
          << "the file is writable";
      ExpectLoadsReadOnly("sample.kdr");
    }
    EXPECT_TRUE(old == Bytes("sample.kdr")) << "the file changed";
    EXPECT_EQ(number, FileNumberOf(Path("sample.kdr")));
    struct stat info;
    ASSERT_EQ(0, ::stat(Path("sample.kdr").c_str(), &info));
    EXPECT_EQ(c.mode, info.st_mode & 07777);
    EXPECT_EQ((std::vector<std::string>{"out", "sample.kdr"}), Files());
    EXPECT_TRUE(ScratchEmpty());
    Remove("sample.kdr");
    Remove("out/copy.kdr");
  }
#endif
}

// Windows: a file that another program holds open without sharing writes
// cannot be written while it does. The source loads it read-only and does
// not touch it; once the program lets go, the file saves again.
TEST_P(OutsideProgramTest, FileHeldWithoutWriteSharingLoadsReadOnly) {
#if !defined(_WIN32)
  GTEST_SKIP() << "share modes are Windows': POSIX systems let every open write";
#else
  ASSERT_TRUE(rovodaro_test::MakeDirectory(Path("out")));
  WriteSampleInForm("sample.kdr");
  const std::string old = Bytes("sample.kdr");
  const std::u16string path = Wide("sample.kdr");
  HANDLE held = ::CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held) << ::GetLastError();
  std::unique_ptr<TInFileKey> later = Open("sample.kdr");
  ExpectLoadsReadOnly("sample.kdr");
  EXPECT_TRUE(old == Bytes("sample.kdr")) << "the file changed";
  ASSERT_TRUE(later->IsReadOnly());
  TGenericRegistryKeyPtr root = *later;
  Change(root, 2);
  EXPECT_FALSE(later->Save(true, form().version));
  EXPECT_EQ(TInFileKey::ssReadOnly, later->GetSaveState());
  ::CloseHandle(held);

  const std::string expected = Dump(root);
  ASSERT_TRUE(later->Save(true, form().version));
  EXPECT_EQ(TInFileKey::ssSaved, later->GetSaveState());
  EXPECT_FALSE(later->IsReadOnly());
  EXPECT_TRUE(SameTree(expected, Reload("sample.kdr")));
#endif
}

// A replacement while another program holds the old file open (here: as
// every open of the C and C++ runtimes does, sharing reads and writes but
// not deletion). POSIX systems rename over it at once, and the program
// keeps reading the old file. Windows cannot replace a file that is open so:
// the save waits for the program a little, replaces the file once it lets
// go, and otherwise fails with the file as it was and the tree still dirty.
TEST_P(OutsideProgramTest, ReplacementWhileAnotherProgramHoldsTheFile) {
  WriteSampleInForm("sample.kdr");
  std::unique_ptr<TInFileKey> source = Open("sample.kdr");
  TGenericRegistryKeyPtr root = *source;
  ASSERT_TRUE(root);
  for (const bool letsGo : {true, false}) {
    SCOPED_TRACE(letsGo ? "lets go after 300 ms" : "holds it all along");
    const std::string old = Bytes("sample.kdr");
    std::unique_ptr<std::ifstream> reader(
        new std::ifstream(rovodaro_test::FsPath(Path("sample.kdr")), std::ios::binary));
    ASSERT_TRUE(reader->is_open());
    std::thread closer;
    if (letsGo) {
      closer = std::thread([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reader.reset();
      });
    }
    Change(root, letsGo ? 1 : 2);
    const std::string expected = Dump(root);
    const std::string dirty = Dump(root, true);
    const bool saved = source->Save(false, form().version);
    if (closer.joinable()) closer.join();
#if defined(_WIN32)
    const bool replaceable = letsGo;
#else
    const bool replaceable = true;
#endif
    if (replaceable) {
      ASSERT_TRUE(saved);
      EXPECT_TRUE(SameTree(expected, Reload("sample.kdr")));
      if (reader) {
        // The program still reads the old file.
        const std::string kept((std::istreambuf_iterator<char>(*reader)),
                               std::istreambuf_iterator<char>());
        EXPECT_TRUE(old == kept) << "the open file changed";
      }
    } else {
      EXPECT_FALSE(saved);
      EXPECT_EQ(TInFileKey::ssFailed, source->GetSaveState());
      EXPECT_TRUE(old == Bytes("sample.kdr")) << "the file changed";
      EXPECT_TRUE(SameTree(dirty, Dump(root, true)));
      reader.reset();
      ASSERT_TRUE(source->Save(false, form().version));
      EXPECT_TRUE(SameTree(expected, Reload("sample.kdr")));
    }
    EXPECT_EQ(std::vector<std::string>{"sample.kdr"}, Files());
    EXPECT_TRUE(ScratchEmpty());
    reader.reset();
  }
}

// Another program maps the file (and holds it open, as such programs do)
// while the host saves. Appends work on every system. A failed append
// leaves the file reading as it did, also on Windows, which refuses to cut
// a mapped file back. A replacement works on POSIX systems (the program
// keeps its view of the old file); Windows may refuse it while the view
// exists, and the save then fails with the file as it was, and succeeds
// once the program lets go.
TEST_P(OutsideProgramTest, AnotherProgramMapsTheFile) {
  WriteSampleInForm("sample.kdr");
  std::unique_ptr<TInFileKey> source = Open("sample.kdr");
  TGenericRegistryKeyPtr root = *source;
  ASSERT_TRUE(root);
  const std::string old = Bytes("sample.kdr");
  memmap::CMemoryMappedFile view;
  ASSERT_TRUE(view.load(Wide("sample.kdr").c_str(), true, false, 0));
  ASSERT_EQ(old.size(), view.GetSize());

  Change(root, 1);
  std::string expected = Dump(root);
  ASSERT_TRUE(source->Save(true, form().version));
  EXPECT_TRUE(SameTree(expected, Reload("sample.kdr")));

  const std::string appended = Bytes("sample.kdr");
  const std::string appendedTree = Reload("sample.kdr");
  Change(root, 2);
  {
    rovodaro_test::ScopedFault unsynced(rovodaro_test::Call::kFsync, 2, EIO);
    EXPECT_FALSE(source->Save(true, form().version));
  }
  EXPECT_EQ(TInFileKey::ssFailed, source->GetSaveState());
  EXPECT_TRUE(SameTree(appendedTree, Reload("sample.kdr"))) << "the failed append is in the file";
#if !defined(_WIN32)
  EXPECT_TRUE(appended == Bytes("sample.kdr")) << "the failed append was not cut off";
#endif

  ASSERT_TRUE(TGenericRegistryKey(root, 0).DeleteValue(u"Title"));
  expected = Dump(root);
  const std::string dirty = Dump(root, true);
  const std::string before = Bytes("sample.kdr");
  if (!source->Save(false, form().version)) {
#if !defined(_WIN32)
    ADD_FAILURE() << "a replacement failed while another program maps the file";
#endif
    EXPECT_EQ(TInFileKey::ssFailed, source->GetSaveState());
    EXPECT_TRUE(before == Bytes("sample.kdr")) << "the file changed";
    EXPECT_TRUE(SameTree(dirty, Dump(root, true)));
    view.unload();
    ASSERT_TRUE(source->Save(false, form().version));
  }
  EXPECT_TRUE(SameTree(expected, Reload("sample.kdr")));
  EXPECT_EQ(std::vector<std::string>{"sample.kdr"}, Files());
  EXPECT_TRUE(ScratchEmpty());
  if (view.IsLoaded()) {
    // The program still sees the old file (the appends changed no byte of
    // it but a binary file's terminator).
    const size_t kept = old.size() - form().Terminator().size();
    EXPECT_EQ(0, std::memcmp(view.GetData(), old.data(), kept));
  }
}

TEST_P(OutsideProgramTest, WritableFilesAreNotReadOnly) {
  WriteSampleInForm("sample.kdr");
  std::unique_ptr<TInFileKey> source = Open("sample.kdr");
  ASSERT_TRUE(source->GetRoot());
  EXPECT_FALSE(source->IsReadOnly());
  TInFileKey fresh(Wide("fresh.kdr").c_str(), u"Fresh", nullptr, true, 0);
  ASSERT_TRUE(fresh.GetRoot());
  EXPECT_FALSE(fresh.IsReadOnly());
}

// A key file reached through symbolic links: both routes write the file
// the links lead to (a replacement in that file's directory, with its
// permissions), and every link stays a link.
TEST_P(OutsideProgramTest, SavesGoThroughSymbolicLinks) {
#if defined(_WIN32)
  GTEST_SKIP() << "symbolic links need a privilege or developer mode on Windows, and wine makes "
                  "none: a run on a real Windows file system shows them";
#else
  ASSERT_EQ(0, ::mkdir(Path("real").c_str(), 0755));
  ASSERT_EQ(0, ::symlink("real/target.kdr", Path("link.kdr").c_str()));
  ASSERT_EQ(0, ::symlink(Path("real/target.kdr").c_str(), Path("absolute.kdr").c_str()));
  ASSERT_EQ(0, ::symlink("link.kdr", Path("chain.kdr").c_str()));
  const std::vector<std::string> names = {"absolute.kdr", "chain.kdr", "link.kdr", "real"};
  auto linkText = [&](const std::string& name) {
    char target[4096];
    const ssize_t n = ::readlink(Path(name).c_str(), target, sizeof target);
    return n < 0 ? std::string("(not a link)") : std::string(target, static_cast<size_t>(n));
  };
  for (const char* link : {"link.kdr", "absolute.kdr", "chain.kdr"}) {
    for (const bool inPlace : {true, false}) {
      SCOPED_TRACE(std::string(link) + (inPlace ? " in place" : " replacement"));
      WriteSampleInForm("real/target.kdr");
      ASSERT_EQ(0, ::chmod(Path("real/target.kdr").c_str(), 0640));
      std::unique_ptr<TInFileKey> source = Open(link);
      TGenericRegistryKeyPtr root = *source;
      ASSERT_TRUE(root);
      for (unsigned n = 1; n <= 2; ++n) {
        // Taken while the file lives, so that no new file can get its number.
        const unsigned long long inode = FileNumberOf(Path("real/target.kdr"));
        Change(root, n);
        if (!inPlace) {
          ASSERT_TRUE(TGenericRegistryKey(root, 0).DeleteValue(u"Video\\Width"));
        }
        const std::string expected = Dump(root);
        ASSERT_TRUE(source->Save(true, form().version));
        EXPECT_EQ(TInFileKey::ssSaved, source->GetSaveState());

        EXPECT_EQ("real/target.kdr", linkText("link.kdr"));
        EXPECT_EQ(Path("real/target.kdr"), linkText("absolute.kdr"));
        EXPECT_EQ("link.kdr", linkText("chain.kdr"));
        EXPECT_EQ(names, Files());
        EXPECT_EQ(std::vector<std::string>{"target.kdr"}, NamesIn(Path("real")));
        EXPECT_TRUE(ScratchEmpty());
        EXPECT_TRUE(SameTree(expected, Reload("real/target.kdr")));
        EXPECT_TRUE(SameTree(expected, Reload(link)));
        if (inPlace) {
          EXPECT_EQ(inode, FileNumberOf(Path("real/target.kdr")));
        } else {
          EXPECT_NE(inode, FileNumberOf(Path("real/target.kdr")));
        }
        struct stat info;
        ASSERT_EQ(0, ::stat(Path("real/target.kdr").c_str(), &info));
        EXPECT_EQ(mode_t(0640), info.st_mode & 07777);
        if (!inPlace) {
          ASSERT_TRUE(SetNumber(root, u"Video\\Width", 1920));
        }
      }
      root = TGenericRegistryKeyPtr();
      source.reset();
      Remove("real/target.kdr");
    }
  }
#endif
}

// A replacement keeps the file's owner and group where the process may
// set them: root keeps another user's file that user's, any process keeps
// a group of its own.
TEST_P(OutsideProgramTest, ReplacementKeepsOwnerAndGroup) {
#if defined(_WIN32)
  GTEST_SKIP() << "owners and groups are POSIX; a new Windows file belongs to its maker";
#else
  uid_t owner = ::geteuid();
  gid_t group = ::getegid();
  if (::geteuid() == 0) {
    owner = 4242;
    group = 4343;
  } else {
    // Another group of this process, if it has one.
    gid_t groups[64];
    const int n = ::getgroups(64, groups);
    for (int i = 0; i < n; ++i)
      if (groups[i] != group) {
        group = groups[i];
        break;
      }
    if (group == ::getegid()) GTEST_SKIP() << "the process has a single group";
  }
  ASSERT_EQ(0, ::mkdir(Path("real").c_str(), 0755));
  ASSERT_EQ(0, ::symlink("real/target.kdr", Path("link.kdr").c_str()));
  for (const char* name : {"real/target.kdr", "link.kdr"}) {
    SCOPED_TRACE(name);
    WriteSampleInForm("real/target.kdr");
    ASSERT_EQ(0, ::chown(Path("real/target.kdr").c_str(), owner, group));
    ASSERT_EQ(0, ::chmod(Path("real/target.kdr").c_str(), 0664));
    const unsigned long long inode = FileNumberOf(Path("real/target.kdr"));
    std::unique_ptr<TInFileKey> source = Open(name);
    TGenericRegistryKeyPtr root = *source;
    ASSERT_TRUE(root);
    Change(root, 1);
    ASSERT_TRUE(source->Save(false, form().version));
    ASSERT_NE(inode, FileNumberOf(Path("real/target.kdr"))) << "not replaced";
    struct stat info;
    ASSERT_EQ(0, ::stat(Path("real/target.kdr").c_str(), &info));
    EXPECT_EQ(owner, info.st_uid);
    EXPECT_EQ(group, info.st_gid);
    EXPECT_EQ(mode_t(0664), info.st_mode & 07777);
    root = TGenericRegistryKeyPtr();
    source.reset();
    Remove("real/target.kdr");
  }
#endif
}

SOURCES_INSTANTIATE_FORMS(OutsideProgramTest);

}  // namespace
