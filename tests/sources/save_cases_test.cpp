// Saves that must not lose data whatever the file holds and whatever the
// tree holds: files that a crash or an editor left with stray end lines or
// without their end markers, a file deleted while open, trees that the
// reader would refuse, and value handles held across a save. Every case
// runs in all four forms.

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forms.h"

namespace {

using sources_test::AllClean;
using sources_test::Dump;
using sources_test::Form;
using sources_test::SameTree;
using sources_test::GetNumber;
using sources_test::InodeOf;
using sources_test::kSaveAsText;
using sources_test::SetByte;
using sources_test::SetNumber;
using sources_test::SetText;

class SaveCasesTest : public sources_test::FormTest {
 protected:
  // A successful save of `source` (its file `name`): true and ssSaved, the
  // tree clean, the file equal to the tree, nothing left behind.
  void ExpectSaved(TInFileKey& source, bool inPlace, const std::string& name) {
    const std::string expected = Dump(source.GetRoot());
    ASSERT_TRUE(source.Save(inPlace, form().version));
    EXPECT_EQ(TInFileKey::ssSaved, source.GetSaveState());
    EXPECT_TRUE(AllClean(source.GetRoot()));
    EXPECT_TRUE(SameTree(expected, Dump(source.GetRoot()))) << "the tree after the save";
    unsigned error = 99;
    EXPECT_TRUE(SameTree(expected, Reload(name, &error))) << "the file";
    EXPECT_EQ(0u, error);
    EXPECT_EQ(std::vector<std::string>{name}, Files());
    EXPECT_TRUE(ScratchEmpty());
  }

  // Three saves on a file that needs a replacement: the first replaces it,
  // the second appends to what the first wrote, a third by a source opened
  // afresh; each one is in the file.
  void ExpectSavesFromNowOn(const std::string& name, const std::string& loaded) {
    std::unique_ptr<TInFileKey> source = Open(name);
    ASSERT_EQ(0u, source->GetErrorState());
    TGenericRegistryKeyPtr root = *source;
    ASSERT_TRUE(root);
    EXPECT_TRUE(SameTree(loaded, Dump(root)));
    const ino_t inode = InodeOf(Path(name));

    Change(root, 1);
    ExpectSaved(*source, true, name);
    EXPECT_NE(inode, InodeOf(Path(name))) << "appended to a file that does not end clean";

    const ino_t saved = InodeOf(Path(name));
    Change(root, 2);
    ExpectSaved(*source, true, name);
    EXPECT_EQ(saved, InodeOf(Path(name))) << "the file the source wrote takes appends";
    EXPECT_EQ(1002u, GetNumber(root, u"Audio\\Rate"));

    root = TGenericRegistryKeyPtr();
    source = Open(name);
    ASSERT_EQ(0u, source->GetErrorState());
    EXPECT_EQ(1002u, GetNumber(source->GetRoot(), u"Audio\\Rate"));
    Change(source->GetRoot(), 3);
    ExpectSaved(*source, true, name);
  }
};

// What a crash during an append, or a hand-edit, leaves at the end of a
// file that still loads: end lines and records that the reader never
// reaches. Appending behind them would hide the save.
TEST_P(SaveCasesTest, StrayEndsDoNotHideTheNextSave) {
  struct Tail {
    const char* what;
    bool cutTerminator;  // the file's own final terminator goes first
    std::string bytes;
  };
  const Form& f = form();
  std::vector<Tail> tails;
  if (f.text) {
    tails = {
        {"gate line left by a kill", false, f.Encode("}\r\n")},
        {"gate line behind page padding", false, f.Encode("  }\r\n")},
        {"gate line and records cut short", false,
         f.Encode("}\r\n//Start of new key\r\n{\r\nLost\r\n01000000\r\n")},
        {"gate line and complete records", false,
         f.Encode("}\r\n=\r\nLost\r\n01000000\r\n04000000\r\n04000000\r\n01020304\r\n\r\n")},
        {"hand-written end line", true, f.Encode("}\r\n")},
        {"hand-written end line and a comment", true, f.Encode("}\r\n// end\r\n")},
    };
  } else {
    const std::string nul(f.CharSize(), '\0');
    tails = {
        {"second terminator", false, nul},
        {"records cut short", false, "k" + f.Encode("Lost") + nul + std::string("\x01\0", 2)},
        {"complete records", false,
         "v" + f.Encode("Lost") + nul + std::string("\x01\0\0\0\x04\0\0\0\x04\0\0\0", 12) +
             "\x01\x02\x03\x04" + nul},
    };
  }
  for (const Tail& tail : tails) {
    SCOPED_TRACE(tail.what);
    WriteSampleInForm("sample.kdr");
    const std::string loaded = Reload("sample.kdr");
    std::string bytes = Bytes("sample.kdr");
    if (tail.cutTerminator) bytes.resize(bytes.size() - f.Terminator().size());
    rovodaro_test::WriteFile(Path("sample.kdr"), bytes + tail.bytes);
    ExpectSavesFromNowOn("sample.kdr", loaded);
  }
}

// Files that end inside a record list: the reader takes them, but the end
// of the file is not the end of the root, so records appended there would
// land inside the last key or overwrite the header's last character.
TEST_P(SaveCasesTest, FilesWithoutTheirEndMarkersLoseNothing) {
  const Form& f = form();
  struct Case {
    const char* what;
    void (*build)(TGenericRegistryKeyImp* root);
    int keyEnds;  // key end markers cut after the final terminator
  } cases[] = {
      {"header only", [](TGenericRegistryKeyImp*) {}, 0},
      {"root without its terminator",
       [](TGenericRegistryKeyImp* r) { SetNumber(r, u"Tail\\Value", 7); }, 0},
      {"last key without its end",
       [](TGenericRegistryKeyImp* r) { SetNumber(r, u"Tail\\Value", 7); }, 1},
      {"nested keys without their ends",
       [](TGenericRegistryKeyImp* r) { SetText(r, u"Tail\\Inner\\Text", u"inner text"); },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without "Save As Text": the root's last record is the key.
    TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"File Root");
    c.build(tree);
    ASSERT_TRUE(sources_test::WriteTree(tree, Path("open.kdr"), u"Sample", f.text, f.version));
    std::string bytes = Bytes("open.kdr");
    const size_t cut = f.Terminator().size() + c.keyEnds * f.KeyEnd().size();
    ASSERT_GT(bytes.size(), cut);
    bytes.resize(bytes.size() - cut);
    rovodaro_test::WriteFile(Path("open.kdr"), bytes);
    ExpectSavesFromNowOn("open.kdr", Dump(tree));

    // The values the host added are at the root, not in the last key.
    TInFileKey check(Wide("open.kdr").c_str(), u"Sample", nullptr, false, 0);
    EXPECT_EQ(3u, GetNumber(check.GetRoot(), u"Added\\Value"));
    EXPECT_EQ(0xFFFFFFFFu, GetNumber(check.GetRoot(), u"Tail\\Added\\Value"));
    EXPECT_EQ(0xFFFFFFFFu, GetNumber(check.GetRoot(), u"Tail\\Inner\\Added\\Value"));
    ::unlink(Path("open.kdr").c_str());
  }
}

// A file deleted (or moved away) while its source is open: the save puts
// the whole tree back at the path, by either route, and leaves a file that
// was moved away as it is.
TEST_P(SaveCasesTest, FileDeletedWhileOpenIsWrittenWhole) {
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "replacement");
    WriteSampleInForm("sample.kdr");
    std::unique_ptr<TInFileKey> source = Open("sample.kdr");
    TGenericRegistryKeyPtr root = *source;
    ASSERT_TRUE(root);
    unsigned change = inPlace ? 10 : 20;
    for (const char* how : {"unlink", "rename"}) {
      SCOPED_TRACE(how);
      const std::string old = Bytes("sample.kdr");
      if (std::strcmp(how, "unlink") == 0) {
        ASSERT_EQ(0, ::unlink(Path("sample.kdr").c_str()));
      } else {
        ASSERT_EQ(0, ::rename(Path("sample.kdr").c_str(), Path("moved.kdr").c_str()));
      }
      Change(root, ++change);
      const std::string expected = Dump(root);
      ASSERT_TRUE(source->Save(inPlace, form().version));
      EXPECT_EQ(TInFileKey::ssSaved, source->GetSaveState());
      EXPECT_TRUE(AllClean(root));
      unsigned error = 99;
      EXPECT_TRUE(SameTree(expected, Reload("sample.kdr", &error)));
      EXPECT_EQ(0u, error);
      if (std::strcmp(how, "rename") == 0) {
        // The file that was moved away is another one now: left alone.
        EXPECT_TRUE(old == Bytes("moved.kdr")) << "the moved file changed";
      }
      ::unlink(Path("moved.kdr").c_str());
    }
    // The next start reads it all.
    const std::string last = Dump(root);
    root = TGenericRegistryKeyPtr();
    source.reset();
    EXPECT_TRUE(SameTree(last, Reload("sample.kdr")));
    EXPECT_TRUE(ScratchEmpty());
  }
}

// A chain of `depth` keys below the root, with a value at the bottom.
void AddChain(TGenericRegistryKeyImp* root, int depth) {
  TGenericRegistryKeyImp* node = root;
  const CVelStringT name(u"Level");
  for (int i = 0; i < depth; ++i) {
    ASSERT_TRUE(node->AddKey(name, 1));
    node = node->GetKey(name);
    ASSERT_TRUE(node);
  }
  TBinValue<unsigned char> bottom(9);
  ASSERT_TRUE(TGenericRegistryKey(node, 0).SetValue(u"Bottom", bottom, 0, true, false));
}

// Trees the reader would refuse are not confirmed: Save fails with
// ssUnreadable and touches nothing, by either route, and the tree stays as
// it was (dirty) until the host mends it.
TEST_P(SaveCasesTest, TreesTheReaderRefusesAreNotSaved) {
  for (const int depth : {TInKey::kMaxKeyDepth + 1, 100000}) {
    for (const bool inPlace : {true, false}) {
      SCOPED_TRACE("depth " + std::to_string(depth) + (inPlace ? " in place" : " replacement"));
      WriteSampleInForm("sample.kdr");
      const std::string old = Bytes("sample.kdr");
      const ino_t inode = InodeOf(Path("sample.kdr"));
      std::unique_ptr<TInFileKey> source = Open("sample.kdr");
      TGenericRegistryKeyPtr root = *source;
      ASSERT_TRUE(root);
      Change(root, 1);
      AddChain(root, depth);
      const unsigned dirty = root->IsDirty();
      EXPECT_FALSE(source->Save(inPlace, form().version));
      EXPECT_EQ(TInFileKey::ssUnreadable, source->GetSaveState());
      EXPECT_TRUE(old == Bytes("sample.kdr")) << "the file changed";
      EXPECT_EQ(inode, InodeOf(Path("sample.kdr")));
      EXPECT_EQ(std::vector<std::string>{"sample.kdr"}, Files());
      EXPECT_TRUE(ScratchEmpty());
      EXPECT_EQ(dirty, root->IsDirty());
      EXPECT_EQ(1001u, GetNumber(root, u"Audio\\Rate"));

      // Without the chain the rest saves.
      ASSERT_TRUE(TGenericRegistryKey(root, 0).DeleteKey(u"Level"));
      ExpectSaved(*source, inPlace, "sample.kdr");
      EXPECT_EQ(1001u, GetNumber(root, u"Audio\\Rate"));
    }
  }
}

// Trees at the reader's limits save and read back equal: the deepest
// chain it takes, fixed-size texts larger than the whole file (an 8-bit
// file holds them as short lines or short runs), and fixed-size texts whose
// zero-filled storage is more than the reader grants a file of the size
// that spells them out.
TEST_P(SaveCasesTest, TreesAtTheReadersLimitsReadBackEqual) {
  struct Case {
    const char* what;
    void (*build)(TGenericRegistryKeyImp* root);
  } cases[] = {
      {"deepest chain", [](TGenericRegistryKeyImp* r) { AddChain(r, TInKey::kMaxKeyDepth); }},
      {"520-byte fixed text",
       [](TGenericRegistryKeyImp* r) {
         std::vector<unsigned char> bytes(520, 0);
         std::memcpy(bytes.data(), u"short", 10);
         TSimpleBinValue fixed;
         fixed.SetValue({5, 520, 1}, bytes.data(), true);
         TGenericRegistryKey(r, 0).SetValue(u"Fixed", fixed, 0, true, false);
       }},
      {"17 MiB of empty fixed texts",
       [](TGenericRegistryKeyImp* r) {
         std::vector<unsigned char> empty(1 << 20, 0);
         TSimpleBinValue fixed;
         fixed.SetValue({5, 1u << 20, 1}, empty.data(), true);
         TGenericRegistryKey(r, 0).SetValue(u"Large", fixed, 16, true, false);
       }},
  };
  for (const Case& c : cases) {
    for (const bool inPlace : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (inPlace ? " in place" : " replacement"));
      // A small file, so that the values are larger than all of it.
      TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"tree");
      WriteInForm(tree, "small.kdr");
      std::unique_ptr<TInFileKey> source = Open("small.kdr");
      TGenericRegistryKeyPtr root = *source;
      ASSERT_TRUE(root);
      c.build(root);
      ExpectSaved(*source, inPlace, "small.kdr");
      ::unlink(Path("small.kdr").c_str());
    }
  }
}

// Handles taken before a save stay valid across it and read the bytes the
// file now holds: value handles (u64, TGenericRegistryValue) of changed,
// unchanged and text values, by either route and across a merge with what
// another source saved meanwhile.
TEST_P(SaveCasesTest, ValueHandlesSurviveSaves) {
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "replacement");
    WriteSampleInForm("sample.kdr");
    std::unique_ptr<TInFileKey> source = Open("sample.kdr");
    TGenericRegistryKeyPtr root = *source;
    ASSERT_TRUE(root);
    const TGenericRegistryKey top(root, 0);
    const TGenericRegistryKey audio(top, u"Audio", 0, false);
    const TGenericRegistryKey channel(top, u"Audio\\Channels", 1, false);
    ASSERT_TRUE(audio);
    ASSERT_TRUE(channel);
    TGenericRegistryValue rate(audio, u"Rate");
    TGenericRegistryValue device(audio, u"Device");
    TGenericRegistryValue gain(channel, u"Gain");
    ASSERT_TRUE(rate);
    ASSERT_TRUE(device);
    ASSERT_TRUE(gain);
    TGenericRegistryKeyImp* audioNode = audio.GetRegistry();
    u64 rateHandle = audioNode->HasValue(u"Rate");
    u64 deviceHandle = audioNode->HasValue(u"Device");
    ASSERT_NE(0u, rateHandle);

    auto number = [](const unsigned char* p) {
      return p ? p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned>(p[3]) << 24) : 0u;
    };
    auto text = [](const TGenericRegistryValue& value) {
      TSimpleBinValue read;
      if (!value.GetValue(read, 0, false) || !read.GetData()) return std::u16string(u"(none)");
      std::u16string out;
      const unsigned char* p = read.GetData();
      for (size_t i = 0; p[i] || p[i + 1]; i += 2) out += char16_t(p[i] | (p[i + 1] << 8));
      return out;
    };

    for (unsigned round = 1; round <= 3; ++round) {
      SCOPED_TRACE("save " + std::to_string(round));
      TSimpleBinValue four;
      const unsigned char bytes[4] = {static_cast<unsigned char>(round), 0, 1, 0};
      four.SetValue({4, 4, 1}, bytes, true);
      ASSERT_TRUE(rate.SetValue(four, 0, false, false));
      if (round == 3) {
        // Another source changes the text meanwhile: the save merges it.
        TInFileKey other(Wide("sample.kdr").c_str(), u"Sample", nullptr, true, 0);
        ASSERT_TRUE(SetText(other.GetRoot(), u"Audio\\Device", u"changed by another source"));
        ASSERT_TRUE(other.Save(true, form().version));
      }
      ASSERT_TRUE(source->Save(inPlace, form().version));

      const unsigned expected = round | 0x10000u;
      EXPECT_EQ(expected, number(audioNode->GetValue(rateHandle, 0, 0)));
      TSimpleBinValue read;
      ASSERT_TRUE(rate.GetValue(read, 0, false));
      EXPECT_EQ(expected, number(read.GetData()));
      ASSERT_TRUE(gain.GetValue(read, 0, false));
      ASSERT_EQ(8u, read.GetSize());
      EXPECT_EQ(1, read.GetData()[0]);
      const std::u16string device16 =
          round == 3 ? u"changed by another source" : u"Main output of the mixing desk";
      EXPECT_EQ(device16, text(device));
      const unsigned char* p = audioNode->GetValue(deviceHandle, 0, 0);
      ASSERT_TRUE(p);
      EXPECT_EQ(0, std::memcmp(p, device16.c_str(), (device16.size() + 1) * 2));
    }
  }
}

SOURCES_INSTANTIATE_FORMS(SaveCasesTest);

}  // namespace
