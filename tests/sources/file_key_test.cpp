// TInFileKey on real files: opening, the two save routes, the form switch,
// and what stays valid across a save.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "rovodaro/fault_injection.h"
#include "forms.h"

namespace {

using rovodaro_test::Call;
using rovodaro_test::ScopedFault;
using sources_test::AllClean;
using sources_test::kSaveAsText;
using sources_test::Dump;
using sources_test::GetNumber;
using sources_test::InodeOf;
using sources_test::SetByte;
using sources_test::SetNumber;
using sources_test::SetText;

// `ascii` as UTF-16LE bytes.
std::string Utf16(const std::string& ascii) {
  // Each character gets a zero high byte, which is correct for ASCII input alone: "AB" becomes the
  // bytes 41 00 42 00.
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

using FileKeyTest = sources_test::SourcesDir;

// With no path the tree exists in memory only. It therefore starts dirty, unlike the new file in
// the next test, which is written while it is being opened and reports 0.
TEST_F(FileKeyTest, EmptyPathStartsAnEmptyTreeAndSavesNothing) {
  TInFileKey source(u"", u"Comment", nullptr, true, 0);
  EXPECT_EQ(0u, source.GetErrorState());
  TGenericRegistryKeyPtr root = source;
  ASSERT_TRUE(root);
  EXPECT_EQ(CVelStringT(u"File Root"), root->GetName());
  EXPECT_EQ(62u, root->IsDirty());
  EXPECT_EQ(0, root->GetKeysCount());
  EXPECT_EQ(0, root->GetValuesCount());
  EXPECT_EQ(CVelStringT(u"Comment"), source.GetFileComment());
  // Neither route has a file to write to, so both calls must report failure. The two checks after
  // them make sure that no file was left behind under some other name.
  EXPECT_FALSE(source.Save(true, 0x200));
  EXPECT_FALSE(source.Save(false, 0x200));
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(ScratchEmpty());
}

// A writable open of a missing path creates the file before the first Save call, so the root is
// already clean when the constructor returns.
TEST_F(FileKeyTest, MissingFileOpenedWritableIsWrittenAtOnce) {
  TInFileKey source(Wide("new.kdr").c_str(), u"Fresh", nullptr, true, 0);
  EXPECT_EQ(0u, source.GetErrorState());
  TGenericRegistryKeyPtr root = source;
  ASSERT_TRUE(root);
  EXPECT_EQ(CVelStringT(u"File Root"), root->GetName());
  EXPECT_EQ(0u, root->IsDirty());
  // Byte-order mark, "0KDRB", version 0x200, the comment, the terminator.
  const std::string expected = std::string("\xFF\xFE", 2) + Utf16("0KDRB") +
                               std::string("\x00\x02\x00\x00", 4) + Utf16("Fresh") +
                               std::string(2, '\0') + std::string(2, '\0');
  EXPECT_EQ(expected, Bytes("new.kdr"));
  // The version is stored low byte first: 00 02 00 00 in the expected bytes reads back as 0x200.
  EXPECT_EQ(0x200u, source.GetVersion());
  EXPECT_TRUE(source.IsUnicode());
  EXPECT_FALSE(source.IsTextFile());
  EXPECT_EQ(std::vector<std::string>{"new.kdr"}, Files());
  EXPECT_TRUE(ScratchEmpty());

  // The new file is a key file like any other.
  ASSERT_TRUE(SetNumber(root, u"A\\B", 5));
  ASSERT_TRUE(source.Save(true, 0x200));
  // The variable starts at 99 so that a Reload that leaves it untouched cannot pass for the
  // success value 0. Other tests here use the same trick.
  unsigned error = 99;
  EXPECT_EQ(Dump(root), Reload("new.kdr", &error));
  EXPECT_EQ(0u, error);
}

TEST_F(FileKeyTest, EmptyFileOpenedWritableBecomesAKeyFile) {
  // What a crash right after the creation of a new file leaves.
  rovodaro_test::WriteFile(Path("empty.kdr"), "");
  {
    // The read-only open has to come first, because the writable open below turns the empty file
    // into a real one. Without write access an empty file gives the same error 16 as a missing
    // one.
    TInFileKey readOnly(Wide("empty.kdr").c_str(), u"", nullptr, false, 0);
    EXPECT_EQ(16u, readOnly.GetErrorState());
    EXPECT_FALSE(readOnly.GetRoot());
  }
  TInFileKey source(Wide("empty.kdr").c_str(), u"Fresh", nullptr, true, 0);
  EXPECT_EQ(0u, source.GetErrorState());
  ASSERT_TRUE(source.GetRoot());
  unsigned error = 99;
  // Reading the file back shows that the open wrote a complete header to disk and did not merely
  // build a tree in memory.
  Reload("empty.kdr", &error);
  EXPECT_EQ(0u, error);
}

TEST_F(FileKeyTest, MissingFileOpenedReadOnlyGivesNoTree) {
  TInFileKey source(Wide("missing.kdr").c_str(), u"", nullptr, false, 0);
  EXPECT_EQ(16u, source.GetErrorState());
  EXPECT_FALSE(source.GetRoot());
  // With no tree to write, the save must fail and must not create the missing file as a side
  // effect.
  EXPECT_FALSE(source.Save(false, 0x200));
  EXPECT_FALSE(rovodaro_test::Exists(Path("missing.kdr")));
}

TEST_F(FileKeyTest, FileThatCannotBeReadGivesNoTree) {
  // A directory occupies the path, so the entry exists but its contents cannot be read as a file.
  // Even a writable open must report the error here and not treat the path as a new file.
  ASSERT_EQ(0, ::mkdir(Path("folder.kdr").c_str(), 0700));
  {
    TInFileKey source(Wide("folder.kdr").c_str(), u"", nullptr, true, 0);
    EXPECT_EQ(16u, source.GetErrorState());
    EXPECT_FALSE(source.GetRoot());
  }
  WriteSample("sample.kdr");
  {
    // The file itself is good; only the injected EIO makes the load fail. The failure count below
    // proves that the fault was really hit, so error 16 cannot come from some other cause.
    ScopedFault noRead(Call::kPread, 1, EIO);
    TInFileKey source(Wide("sample.kdr").c_str(), u"", nullptr, true, 0);
    EXPECT_EQ(16u, source.GetErrorState());
    EXPECT_FALSE(source.GetRoot());
    EXPECT_EQ(1u, noRead.Failures());
  }
  // Beyond what the reader can take (sparse, so it costs no space).
  ASSERT_EQ(0, ::truncate(Path("sample.kdr").c_str(), (1LL << 31) + 16));
  // The file now has 2147483648 + 16 bytes, just past what a signed 32-bit size can hold. It must
  // be refused as unreadable, not loaded in part.
  TInFileKey huge(Wide("sample.kdr").c_str(), u"", nullptr, true, 0);
  EXPECT_EQ(16u, huge.GetErrorState());
  EXPECT_FALSE(huge.GetRoot());
}

// The comparison is exact and case-sensitive: "alpha" does not open a file whose comment is
// "Alpha". An empty expectation accepts the file, and the source then reports the comment found in
// it.
TEST_F(FileKeyTest, ExpectedCommentMustMatchUnlessEmpty) {
  WriteSample("sample.kdr", false, 0x200, u"Alpha");
  struct Case {
    const char16_t* expected;
    unsigned error;
  } cases[] = {{u"Beta", 27}, {u"alpha", 27}, {u"", 0}, {u"Alpha", 0}};
  for (const Case& c : cases) {
    TInFileKey source(Wide("sample.kdr").c_str(), c.expected, nullptr, true, 0);
    EXPECT_EQ(c.error, source.GetErrorState());
    // A tree is present exactly when the error is 0, so callers may test either one.
    EXPECT_EQ(c.error == 0, static_cast<bool>(source.GetRoot()));
    if (c.error == 0) {
      EXPECT_EQ(CVelStringT(u"Alpha"), source.GetFileComment());
    }
  }
}

TEST_F(FileKeyTest, LoadReadsTheTreeAndLeavesItClean) {
  TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"File Root");
  sources_test::BuildSample(tree);
  ASSERT_TRUE(sources_test::WriteTree(tree, Path("sample.kdr"), u"Sample", false, 0x200));
  TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
  ASSERT_EQ(0u, source.GetErrorState());
  EXPECT_EQ(Dump(tree), Dump(source.GetRoot()));
  EXPECT_TRUE(AllClean(source.GetRoot()));
  // The source is named after its path, while the root key inside it has a name of its own.
  EXPECT_EQ(CVelStringT(Wide("sample.kdr").c_str()), source.GetName());
}

TEST_F(FileKeyTest, SaveAsTextSelectsTheForm) {
  struct Case {
    const char* what;
    int flag;  // -1: no value; -2: a text value "1"
    char form;
  } cases[] = {{"no value", -1, 'B'}, {"byte 1", 1, 'T'}, {"byte 0", 0, 'B'},
               {"byte 7", 7, 'T'},   {"text", -2, 'B'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSample("sample.kdr");
    TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
    TGenericRegistryKeyPtr root = source;
    ASSERT_TRUE(root);
    if (c.flag >= 0) {
      // A nonzero byte selects text, so 7 works like 1. The value must really be a byte: the text
      // "1" set below is ignored and the file stays binary.
      ASSERT_TRUE(SetByte(root, kSaveAsText, static_cast<unsigned char>(c.flag)));
    }
    if (c.flag == -2) {
      ASSERT_TRUE(SetText(root, kSaveAsText, u"1"));
    }
    // This change makes the tree dirty in the "no value" case too. A clean tree is not written at
    // all, and the form check would then look at the file as it was before the save.
    ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 96000));
    // The dump is taken before the save, so the later comparisons show both that saving leaves the
    // tree in memory unchanged and that the file holds the same content.
    const std::string expected = Dump(root);
    ASSERT_TRUE(source.Save(true, 0x200));
    const std::string bytes = Bytes("sample.kdr");
    ASSERT_GT(bytes.size(), 10u);
    // Two bytes of byte-order mark and four UTF-16 characters take offsets 0 to 9, which puts the
    // syntax character at offset 10. The size check above keeps this index in range.
    EXPECT_EQ(c.form, bytes[10]);  // FF FE, then "0KDR" and the syntax character
    EXPECT_EQ(c.form == 'T', source.IsTextFile());
    EXPECT_EQ(expected, Dump(root));
    unsigned error = 99;
    EXPECT_EQ(expected, Reload("sample.kdr", &error));
    EXPECT_EQ(0u, error);
  }
}

TEST_F(FileKeyTest, SaveFormOverridesSaveAsText) {
  struct Case {
    const char* what;
    bool fileText;  // the form the file has
    int flag;       // "Save As Text": -1 none, else its byte
    TInFileKey::TSaveForm form;
    char written;   // the syntax character after the save
    bool inPlace;   // the save appended (same inode)
  } cases[] = {
      {"by value, binary file, no flag", false, -1, TInFileKey::sfByValue, 'B', true},
      {"by value, binary file, flag 1", false, 1, TInFileKey::sfByValue, 'T', false},
      {"text over a binary file", false, -1, TInFileKey::sfText, 'T', false},
      {"binary over flag 1", false, 1, TInFileKey::sfBinary, 'B', true},
      {"text file kept text without the flag", true, -1, TInFileKey::sfText, 'T', true},
      {"text file made binary against flag 1", true, 1, TInFileKey::sfBinary, 'B', false},
      {"by value, text file, no flag", true, -1, TInFileKey::sfByValue, 'B', false},
  };
  // The save appends only when the form it has to write equals the form the file already has. With
  // flag 1 set in a binary file, sfByValue asks for text and so needs a replacement, while
  // sfBinary overrides the flag and can append.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"tree");
      sources_test::BuildSample(tree);
      if (c.flag >= 0) {
        ASSERT_TRUE(SetByte(tree, kSaveAsText, static_cast<unsigned char>(c.flag)));
      }
      ASSERT_TRUE(sources_test::WriteTree(tree, Path("sample.kdr"), u"Sample", c.fileText, 0x200));
    }
    const ino_t inode = InodeOf(Path("sample.kdr"));
    TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
    TGenericRegistryKeyPtr root = source;
    ASSERT_TRUE(root);
    // A freshly opened source follows the value in the tree until SetSaveForm says otherwise,
    // whatever form the file was read in.
    EXPECT_EQ(TInFileKey::sfByValue, source.GetSaveForm());
    source.SetSaveForm(c.form);
    EXPECT_EQ(c.form, source.GetSaveForm());
    ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 96000));
    const std::string expected = Dump(root);
    ASSERT_TRUE(source.Save(true, 0x200));
    std::string bytes = Bytes("sample.kdr");
    ASSERT_GT(bytes.size(), 10u);
    EXPECT_EQ(c.written, bytes[10]);
    // An append writes into the same file and keeps its inode; a replacement puts a new file under
    // the name, with another inode. Many tests here tell the two routes apart this way.
    EXPECT_EQ(c.inPlace, inode == InodeOf(Path("sample.kdr")));
    EXPECT_EQ(expected, Reload("sample.kdr"));
    // The choice holds for the next save as well (a reload keeps it).
    EXPECT_EQ(c.form, source.GetSaveForm());
    // The value must change again, or the second save would find a clean tree and prove nothing
    // about the form.
    ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 48000));
    ASSERT_TRUE(source.Save(true, 0x200));
    bytes = Bytes("sample.kdr");
    ASSERT_GT(bytes.size(), 10u);
    EXPECT_EQ(c.written, bytes[10]);
    EXPECT_EQ(Dump(root), Reload("sample.kdr"));
  }
}

using InPlaceTest = sources_test::FormTest;

TEST_P(InPlaceTest, AppendKeepsTheOldBytesAndReadsBackTheSameTree) {
  const sources_test::Form form = GetParam();
  const bool unicode = form.Unicode();
  WriteSampleInForm("sample.kdr");
  const std::string old = Bytes("sample.kdr");
  const ino_t inode = InodeOf(Path("sample.kdr"));
  // The text form ends with an empty line of two characters, the binary form with a single unit,
  // and each doubles in UTF-16. That gives 4 bytes for UTF-16 text and 1 for 8-bit binary.
  const size_t terminator = (form.text ? 2 : 1) * (unicode ? 2 : 1);

  TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
  ASSERT_EQ(0u, source.GetErrorState());
  TGenericRegistryKeyPtr root = source;
  // The three changes cover an existing value, a value further down in the tree, and a value whose
  // parent keys do not exist yet. All of them must be expressible as appended records.
  ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 44100));
  ASSERT_TRUE(SetText(root, u"Video\\Codec\\Name", u"h264 high profile"));
  ASSERT_TRUE(SetNumber(root, u"Added\\Deeper\\Count", 7));
  const std::string expected = Dump(root);
  ASSERT_TRUE(source.Save(true, 0x200));

  const std::string now = Bytes("sample.kdr");
  EXPECT_EQ(inode, InodeOf(Path("sample.kdr")));
  ASSERT_GT(now.size(), old.size());
  // Binary: only the old terminator was replaced. Text: nothing was.
  const size_t kept = form.text ? old.size() : old.size() - terminator;
  EXPECT_EQ(old.substr(0, kept), now.substr(0, kept));
  // The records come in the file's own encoding.
  const std::string appended = now.substr(kept);
  // Exactly one of the two searches may succeed. In UTF-16 a zero byte follows each letter, so the
  // plain "Deeper" is not found there, and the other way round.
  EXPECT_EQ(unicode, appended.find(Utf16("Deeper")) != std::string::npos);
  EXPECT_EQ(!unicode, appended.find("Deeper") != std::string::npos);

  EXPECT_EQ(expected, Dump(root));
  EXPECT_TRUE(AllClean(root));
  // The save asked for 0x200, but an append goes by the version the file already has. A file of
  // version 0x100 therefore stays 0x100 and 8-bit.
  EXPECT_EQ(form.version, source.GetVersion());
  EXPECT_EQ(unicode, source.IsUnicode());
  EXPECT_EQ(form.text, source.IsTextFile());
  unsigned error = 99;
  EXPECT_EQ(expected, Reload("sample.kdr", &error));
  EXPECT_EQ(0u, error);

  // The appended file takes further appends.
  ASSERT_TRUE(SetNumber(root, u"Added\\Deeper\\Count", 8));
  // The second append starts from the end that the first one left, so it fails if the first did
  // not finish the file with a proper terminator.
  const std::string second = Dump(root);
  ASSERT_TRUE(source.Save(true, 0x200));
  EXPECT_EQ(inode, InodeOf(Path("sample.kdr")));
  EXPECT_GT(Bytes("sample.kdr").size(), now.size());
  EXPECT_EQ(second, Reload("sample.kdr", &error));
  EXPECT_EQ(0u, error);
  EXPECT_EQ(std::vector<std::string>{"sample.kdr"}, Files());
  EXPECT_TRUE(ScratchEmpty());
}

SOURCES_INSTANTIATE_FORMS(InPlaceTest);

// Appended records can add or overwrite but not take a name away. After a deletion or rename the
// save must write a new file, even though the caller allows an in-place save.
TEST_F(FileKeyTest, DeletionsAndRenamesForceTheReplacement) {
  struct Case {
    const char* what;
    // The lambdas capture nothing, which is what lets them convert to this plain function pointer.
    bool (*change)(TGenericRegistryKeyImp* root);
    const char* gone;  // a name that must no longer be in the file
  } cases[] = {
      {"delete value",
       [](TGenericRegistryKeyImp* r) { return TGenericRegistryKey(r, 0).DeleteValue(u"Video\\Width"); },
       "Width"},
      {"delete key",
       [](TGenericRegistryKeyImp* r) { return TGenericRegistryKey(r, 0).DeleteKey(u"Video\\Codec"); },
       "Codec"},
      {"rename value",
       [](TGenericRegistryKeyImp* r) {
         return TGenericRegistryKey(r, 0).GetKey(u"Video", 0, false).RenameValue(u"Height", u"Tall");
       },
       "Height"},
      {"rename key",
       [](TGenericRegistryKeyImp* r) { return TGenericRegistryKey(r, 0).RenameKey(u"Video", u"Film"); },
       "Video"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSample("sample.kdr");
    const ino_t inode = InodeOf(Path("sample.kdr"));
    TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
    TGenericRegistryKeyPtr root = source;
    ASSERT_TRUE(root);
    ASSERT_TRUE(c.change(root));
    const std::string expected = Dump(root);
    ASSERT_TRUE(source.Save(true, 0x200));
    EXPECT_NE(inode, InodeOf(Path("sample.kdr")));
    // Looking at the raw bytes, not just the reloaded tree, shows that the old name is physically
    // gone. The search is in UTF-16 because the rewrite uses version 0x200.
    EXPECT_EQ(std::string::npos, Bytes("sample.kdr").find(Utf16(c.gone)));
    EXPECT_EQ(expected, Dump(root));
    EXPECT_TRUE(AllClean(root));
    unsigned error = 99;
    EXPECT_EQ(expected, Reload("sample.kdr", &error));
    EXPECT_EQ(0u, error);
    EXPECT_EQ(std::vector<std::string>{"sample.kdr"}, Files());
  }
}

TEST_F(FileKeyTest, ReplacementKeepsThePermissionsOfTheFile) {
  // A plain creation under the common umask 022 gives 0644, and a private temporary file has 0600.
  // The modes 0640 and 0604 match neither, so they can only come from the old file.
  for (const mode_t mode : {mode_t(0640), mode_t(0604), mode_t(0600)}) {
    SCOPED_TRACE(mode);
    WriteSample("sample.kdr");
    ASSERT_EQ(0, ::chmod(Path("sample.kdr").c_str(), mode));
    TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
    TGenericRegistryKeyPtr root = source;
    ASSERT_TRUE(root);
    // A deletion is used because it forces the replacement; an append would keep the inode and,
    // with it, the mode without any effort.
    ASSERT_TRUE(TGenericRegistryKey(root, 0).DeleteValue(u"Video\\Width"));
    const ino_t inode = InodeOf(Path("sample.kdr"));
    ASSERT_TRUE(source.Save(true, 0x200));
    ASSERT_NE(inode, InodeOf(Path("sample.kdr")));  // really replaced
    struct stat info;
    ASSERT_EQ(0, ::stat(Path("sample.kdr").c_str(), &info));
    // The mask drops the file type bits that st_mode also carries, leaving the permission bits to
    // compare.
    EXPECT_EQ(mode, info.st_mode & 07777);
  }
}

TEST_F(FileKeyTest, CleanTreeSaveWritesNothing) {
  WriteSample("sample.kdr");
  const std::string old = Bytes("sample.kdr");
  const ino_t inode = InodeOf(Path("sample.kdr"));
  TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
  // Counting starts after the load, so only the two saves are measured. Both return true, since
  // having nothing to write counts as success, and even the full rewrite route is skipped.
  auto writes = ScopedFault::Counter(Call::kWrite);
  EXPECT_TRUE(source.Save(true, 0x200));
  EXPECT_TRUE(source.Save(false, 0x200));
  EXPECT_EQ(0u, writes.Calls());
  EXPECT_EQ(old, Bytes("sample.kdr"));
  EXPECT_EQ(inode, InodeOf(Path("sample.kdr")));
}

TEST_F(FileKeyTest, PointersAndHandlesStayValidAcrossSaves) {
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "replacement");
    WriteSample("sample.kdr");
    TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
    // The pointer and the handles below are taken before the first save and used after it. They
    // would break if a save rebuilt the tree with new key objects instead of keeping the existing
    // ones.
    TGenericRegistryKeyPtr held = source;
    ASSERT_TRUE(held);
    const TGenericRegistryKey top(held, 0);
    const TGenericRegistryKey audio(top, u"Audio", 0, false);
    // Index 2 picks one of several key instances with the same name, so the test also covers a
    // handle that must keep pointing at its own instance.
    TGenericRegistryKey channel(top, u"Audio\\Channels", 2, false);
    ASSERT_TRUE(audio);
    ASSERT_TRUE(channel);
    TGenericRegistryKeyPtr codec = TGenericRegistryKey(top, u"Video\\Codec", 0, false).GetRegistry();

    ASSERT_TRUE(SetNumber(held, u"Audio\\Rate", 32000));
    ASSERT_TRUE(source.Save(inPlace, 0x200));

    // The addresses must be equal: an equal copy of the tree would leave holders of the old
    // pointer with keys that later saves no longer write.
    EXPECT_EQ(static_cast<TGenericRegistryKeyImp*>(held),
              static_cast<TGenericRegistryKeyImp*>(source.GetRoot()));
    EXPECT_EQ(32000u, GetNumber(audio.GetRegistry(), u"Rate"));
    TSimpleBinValue gain;
    ASSERT_TRUE(channel.GetValue(u"Gain", gain, 0, false));
    ASSERT_EQ(8u, gain.GetSize());
    EXPECT_EQ(2, gain.GetData()[0]);
    EXPECT_EQ(codec->GetName(), CVelStringT(u"Codec"));
    EXPECT_EQ(1, codec->GetValuesCount());

    // Writing through the old handle reaches the saved tree.
    unsigned char bytes[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    gain.SetValue({4, 8, 1}, bytes, true);
    ASSERT_TRUE(channel.SetValue(u"Gain", gain, 0, false, false));
    // The value was written through a handle deep in the tree, yet the root must turn dirty, or
    // the next save would skip the change.
    EXPECT_NE(0u, held->IsDirty());
    ASSERT_TRUE(source.Save(inPlace, 0x200));
    // A second source reads the file itself, so the check does not depend on what the first source
    // holds in memory.
    TInFileKey again(Wide("sample.kdr").c_str(), u"", nullptr, false, 0);
    TSimpleBinValue read;
    ASSERT_TRUE(TGenericRegistryKey(TGenericRegistryKey(again, 0), u"Audio\\Channels", 2, false)
                    .GetValue(u"Gain", read, 0, false));
    EXPECT_EQ(9, read.GetData()[0]);
  }
}

// Each save maps the file anew; the images that nothing reads any more go.
TEST_F(FileKeyTest, RepeatedSavesHoldOneImage) {
  // Walking the directory opens a descriptor of its own, which is counted too. It is there in both
  // counts, so their comparison still holds.
  auto openFiles = [] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      (void)entry;
      ++n;
    }
    return n;
  };
  WriteSample("sample.kdr");
  TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
  TGenericRegistryKeyPtr root = source;
  // The source is already open here, so whatever it holds for its first image belongs to the
  // baseline.
  const size_t before = openFiles();
  // Rounds 0, 3, 6 and so on delete Width, which forces a replacement; rounds 1, 4, 7 put it back
  // so that the next deletion has something to remove. As the version follows i % 2, the
  // replacements alternate between 0x100 (i = 0, 6) and 0x200 (i = 3, 9).
  for (unsigned i = 0; i < 30; ++i) {
    ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", i));
    if (i % 3 == 0) {
      ASSERT_TRUE(TGenericRegistryKey(root, 0).DeleteValue(u"Video\\Width"));
    } else if (i % 3 == 1) {
      ASSERT_TRUE(SetNumber(root, u"Video\\Width", i));
    }
    ASSERT_TRUE(source.Save(true, i % 2 ? 0x200 : 0x100));
  }
  // A descriptor left open by each save would raise the count by up to 30 here.
  EXPECT_EQ(before, openFiles());
  EXPECT_EQ(Dump(root), Reload("sample.kdr"));
}

TEST_F(FileKeyTest, DirtyFlagsClearAfterLoadAndSave) {
  WriteSample("sample.kdr");
  TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
  TGenericRegistryKeyPtr root = source;
  EXPECT_TRUE(AllClean(root));
  ASSERT_TRUE(SetText(root, u"Video\\Codec\\Name", u"vp9"));
  // This creates both the key and the value, so the clean state must also reach keys that did not
  // exist when the file was loaded.
  ASSERT_TRUE(SetNumber(root, u"Fresh\\Value", 1));
  EXPECT_FALSE(AllClean(root));
  ASSERT_TRUE(source.Save(true, 0x200));
  EXPECT_TRUE(AllClean(root));
  ASSERT_TRUE(TGenericRegistryKey(root, 0).DeleteKey(u"Fresh"));
  // A deleted key can no longer carry a flag itself, so its parent, here the root, has to record
  // the deletion. Otherwise the save would not notice it.
  EXPECT_NE(0u, root->IsDirty() & grcDeleteKey);
  ASSERT_TRUE(source.Save(true, 0x200));
  EXPECT_TRUE(AllClean(root));
}

TEST_F(FileKeyTest, SourceOpenedReadOnlySavesAsAnyOther) {
  // Opening read-only only keeps a missing file from being made: a save
  // opens the file for writing when it runs, and appends when it can.
  WriteSample("sample.kdr");
  const ino_t inode = InodeOf(Path("sample.kdr"));
  TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, false, 0);
  // The false passed to the constructor is not kept as a read-only state, so it does not stop the
  // saves below.
  EXPECT_FALSE(source.IsReadOnly());
  TGenericRegistryKeyPtr root = source;
  ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 16000));
  const std::string expected = Dump(root);
  ASSERT_TRUE(source.Save(true, 0x200));
  EXPECT_EQ(inode, InodeOf(Path("sample.kdr")));
  EXPECT_EQ(expected, Reload("sample.kdr"));
  const ino_t saved = InodeOf(Path("sample.kdr"));
  ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 16001));
  ASSERT_TRUE(source.Save(true, 0x200));
  EXPECT_EQ(saved, InodeOf(Path("sample.kdr")));
  EXPECT_EQ(Dump(root), Reload("sample.kdr"));
}

// A save to another path writes the whole tree there and makes that path the source's own. The
// first file keeps its old bytes, without the change that was pending at the time.
TEST_F(FileKeyTest, SaveToAnotherPathMovesTheSource) {
  WriteSample("sample.kdr");
  const std::string old = Bytes("sample.kdr");
  TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
  TGenericRegistryKeyPtr root = source;
  ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 22050));
  const CVelStringT copy(Wide("copy.kdr").c_str());
  ASSERT_TRUE(source.Save(copy, true, 0x200));
  EXPECT_EQ(old, Bytes("sample.kdr"));
  EXPECT_EQ(copy, source.GetPath());
  EXPECT_EQ(copy, source.GetName());
  EXPECT_EQ(Dump(root), Reload("copy.kdr"));

  // Later saves go to the new path, in place.
  const ino_t inode = InodeOf(Path("copy.kdr"));
  // The repeated check of the first file matters after this save: it would catch a source that
  // reports the new path but still writes to the old one.
  ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 11025));
  ASSERT_TRUE(source.Save(true, 0x200));
  EXPECT_EQ(inode, InodeOf(Path("copy.kdr")));
  EXPECT_EQ(Dump(root), Reload("copy.kdr"));
  EXPECT_EQ(old, Bytes("sample.kdr"));
}

TEST_F(FileKeyTest, RewriteTakesOnlyReadableVersions) {
  WriteSample("sample.kdr");
  const std::string old = Bytes("sample.kdr");
  TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
  TGenericRegistryKeyPtr root = source;
  ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 8000));
  const std::string before = Dump(root, true);
  // The tree is dirty, so a refusal here is a real one and not the shortcut for clean trees. The
  // first argument is false because an append keeps the file's version and would not put the
  // requested one to use.
  for (unsigned long version : {0ul, 0x101ul, 0x300ul}) {
    EXPECT_FALSE(source.Save(false, version)) << version;
    EXPECT_EQ(old, Bytes("sample.kdr"));
    EXPECT_EQ(before, Dump(root, true));
  }
  // After three refusals the source must still be able to save. Going to 0x100 also changes the
  // encoding from UTF-16 to 8-bit.
  ASSERT_TRUE(source.Save(false, 0x100));
  EXPECT_EQ(0x100u, source.GetVersion());
  EXPECT_FALSE(source.IsUnicode());
  EXPECT_EQ(Dump(root), Reload("sample.kdr"));
}

TEST_F(FileKeyTest, RecordsBehindTheTerminatorForceARewrite) {
  // What an append that was cut short leaves: records behind the final
  // terminator, which the reader does not read.
  struct Case {
    const char* what;
    bool text;
    std::string tail;
  } cases[] = {
      {"binary", false, "k" + Utf16("Lost") + std::string(2, '\0') + std::string("\x01\0\0\0", 4)},
      {"text", true, Utf16("}\r\n//Start of new key\r\n{\r\nLost\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteForm("sample.kdr", c.text, 0x200);
    rovodaro_test::WriteFile(Path("sample.kdr"), Bytes("sample.kdr") + c.tail);
    // The inode is read after the tail is added, so it belongs to the damaged file that the source
    // is about to load.
    const ino_t inode = InodeOf(Path("sample.kdr"));
    TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
    ASSERT_EQ(0u, source.GetErrorState());
    TGenericRegistryKeyPtr root = source;
    EXPECT_FALSE(root->HasKey(u"Lost"));
    // A changed value alone would normally be appended. Here an append would put new records after
    // the stray ones and could bring "Lost" back to life, so the save has to replace the file.
    ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 12345));
    const std::string expected = Dump(root);
    ASSERT_TRUE(source.Save(true, 0x200));
    EXPECT_NE(inode, InodeOf(Path("sample.kdr")));
    EXPECT_EQ(std::string::npos, Bytes("sample.kdr").find(Utf16("Lost")));
    EXPECT_EQ(expected, Reload("sample.kdr"));
  }
}

TEST_F(FileKeyTest, AppendedTextGateNeverCrossesAPage) {
  for (const bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "UTF-16" : "ANSI");
    // All sizes below are counted in characters and multiplied by c, the bytes per character, so
    // one calculation serves both encodings.
    const size_t c = unicode ? 2 : 1;
    auto encode = [&](const std::string& ascii) { return unicode ? Utf16(ascii) : ascii; };
    WriteForm("sample.kdr", true, unicode ? 0x200 : 0x100);
    // A comment line before the final empty line brings the end of the
    // file to just before a page boundary.
    std::string body = Bytes("sample.kdr");
    // Cuts off the final empty line, which is two characters long, so that the comment line can go
    // in before it.
    body.resize(body.size() - 2 * c);
    const size_t target = 4096 - 2 * c;
    size_t k = 0;
    while ((body.size() + c * (k + 4) + 2 * c) % 4096 != target) ++k;
    const std::string old = body + encode("//" + std::string(k, 'x') + "\r\n") + encode("\r\n");
    rovodaro_test::WriteFile(Path("sample.kdr"), old);
    ASSERT_EQ(target, old.size() % 4096);

    TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
    ASSERT_EQ(0u, source.GetErrorState());
    TGenericRegistryKeyPtr root = source;
    ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 4096));
    const std::string expected = Dump(root);
    ASSERT_TRUE(source.Save(true, 0x200));
    const std::string now = Bytes("sample.kdr");
    // Two blanks and the three-character gate line must fit behind the old end, with records after
    // them. This also keeps the substr below in range.
    ASSERT_GT(now.size(), old.size() + 2 * c + 3 * c);
    EXPECT_EQ(old, now.substr(0, old.size()));
    // Blanks up to the page boundary, then the former "}" line.
    EXPECT_EQ(encode(" ") + encode(" ") + encode(" \r\n"), now.substr(old.size(), 5 * c));
    // The gate is three characters long, but only two fit before the boundary. In ANSI it would
    // cover offsets 4094 to 4096 of the page and spill over; the two blanks move it to the start
    // of the next page.
    EXPECT_EQ(0u, (old.size() + 2 * c) % 4096);
    unsigned error = 99;
    EXPECT_EQ(expected, Reload("sample.kdr", &error));
    EXPECT_EQ(0u, error);
  }
}

TEST_F(FileKeyTest, HandEditedTextFileTakesAppends) {
  // Indented, commented, without the final empty line.
  rovodaro_test::WriteFile(Path("hand.kdr"),
                           "0KDRT\r\n00010000\r\nHand\r\n"
                           "  // audio settings\r\n"
                           "  {\r\n  Audio\r\n  01000000\r\n"
                           "    =\r\n    Rate\r\n    01000000\r\n    04000000\r\n    04000000\r\n"
                           "    80bb0000\r\n"
                           "  }\r\n"
                           "/* the end */\r\n");
  const ino_t inode = InodeOf(Path("hand.kdr"));
  TInFileKey source(Wide("hand.kdr").c_str(), u"Hand", nullptr, true, 0);
  ASSERT_EQ(0u, source.GetErrorState());
  TGenericRegistryKeyPtr root = source;
  // The file gives the data bytes as 80 bb 00 00, low byte first, which is 0xbb80 or 48000.
  ASSERT_EQ(48000u, GetNumber(root, u"Audio\\Rate"));
  // The file is text but has no flag, and a save by value would turn it into binary and replace
  // it. Setting the byte keeps the text form, which makes the append possible.
  ASSERT_TRUE(SetByte(root, kSaveAsText, 1));
  ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 44100));
  const std::string expected = Dump(root);
  // The header says version 0x100, so the records are appended in 8-bit text although the call
  // asks for 0x200.
  ASSERT_TRUE(source.Save(true, 0x200));
  EXPECT_EQ(inode, InodeOf(Path("hand.kdr")));
  unsigned error = 99;
  EXPECT_EQ(expected, Reload("hand.kdr", &error));
  EXPECT_EQ(0u, error);
}

TEST_F(FileKeyTest, AfterALossySaveTheTreeHoldsWhatTheFileHolds) {
  // A name that an 8-bit file cannot carry comes back under another name:
  // the tree then holds what the file holds, and every value stays
  // readable while the images it came from go.
  TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"tree");
  sources_test::BuildSample(tree);
  ASSERT_TRUE(SetNumber(tree, u"\u03A9mega\\Wide", 0xABCDEF));
  ASSERT_TRUE(sources_test::WriteTree(tree, Path("sample.kdr"), u"Sample", false, 0x200));
  TInFileKey source(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
  TGenericRegistryKeyPtr root = source;
  ASSERT_TRUE(root->HasKey(u"\u03A9mega"));
  ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 1000));
  // The save succeeds although the name does not survive it: the Greek letter has no 8-bit form
  // here and is written as "?".
  ASSERT_TRUE(source.Save(false, 0x100));
  EXPECT_FALSE(root->HasKey(u"\u03A9mega"));
  // Each round saves once in place and once as a rewrite, and the next round reads everything
  // again. A value that still pointed into a released image would show up there.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(0xABCDEFu, GetNumber(root, u"?mega\\Wide"));
    EXPECT_EQ(1000u, GetNumber(root, u"Audio\\Rate"));
    Dump(root);  // every value readable
    ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 1001));
    ASSERT_TRUE(source.Save(true, 0x100));
    // Setting 1000 again makes the tree dirty for the rewrite and restores the number that the
    // check at the top of the loop expects in the second round.
    ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 1000));
    ASSERT_TRUE(source.Save(false, 0x100));
  }
}

}  // namespace
