// What a load tells besides its tree: whether the root ended with its final
// terminator at the very end of the image, and what it took from the copy
// budget; and the validation that builds nothing, which must give the same
// facts as a load for every image (the fuzzer's seed files, every
// truncation and many single-byte changes of them), also for records
// appended to a file.

#include <dirent.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "files/files_test_util.h"
#include "files/key_image_builder.h"
#include "files/tree_dump.h"

namespace files_test {
namespace {

typedef std::vector<uint8_t> Bytes;

// A source that exposes the validation.
class Checker : public TInKey {
 public:
  Checker() : TInKey(u"check", nullptr) {}
  using TInKey::Validate;
  using TInKey::ValidateContinuation;
};

unsigned long VersionOf(Form form) { return IsUnicode(form) ? 0x200 : 0x100; }

// The file as the library's writer writes it.
Bytes Written(TGenericRegistryKeyImp* root, Form form) {
  TempDir dir;
  const std::string path = dir.File("written.kdr");
  {
    TGenRegOutFile out(U16(path).c_str(), u"Test", IsText(form), false, VersionOf(form));
    EXPECT_TRUE(out.DeepCopy(TGenericRegistryKey(root, 0), false));
    EXPECT_TRUE(out.Close());
  }
  return ReadFileBytes(path);
}

struct EndCase {
  const char* what;
  bool text;  // the forms it applies to
  bool binary;
  std::function<void(ImageBuilder&)> build;
  TInKey::TErrorState state;
  bool ends;
};

// A record the cases put before their endings.
void SomeRecords(ImageBuilder& b) {
  b.Header().Key(u"K", 1).Value(u"V", 1, 3, 1).Element({1}).EndKey();
}

const EndCase kEnds[] = {
    {"the terminator at the end", true, true,
     [](ImageBuilder& b) { SomeRecords(b); b.Terminator(); }, TInKey::esOk, true},
    {"a header alone", true, true, [](ImageBuilder& b) { b.Header(); }, TInKey::esOk, false},
    {"records without the terminator", true, true, [](ImageBuilder& b) { SomeRecords(b); },
     TInKey::esOk, false},
    {"a cut inside the last key", true, true,
     [](ImageBuilder& b) { b.Header().Key(u"K", 1).Value(u"V", 1, 3, 1).Element({1}); },
     TInKey::esOk, false},
    {"spaces after the terminator", true, false,
     [](ImageBuilder& b) { SomeRecords(b); b.Terminator().Chars(u"  "); }, TInKey::esOk, false},
    {"bytes after the terminator", false, true,
     [](ImageBuilder& b) { SomeRecords(b); b.Terminator().Raw({'x', 'y'}); }, TInKey::esOk,
     false},
    {"a hand-written end-of-key line at the end", true, false,
     [](ImageBuilder& b) { SomeRecords(b); b.Chars(u"}\r\n"); }, TInKey::esOk, false},
    {"a stale end-of-key line before an appended block", true, false,
     [](ImageBuilder& b) {
       SomeRecords(b);
       b.Chars(u"}\r\n").Value(u"W", 1, 3, 1).Element({2}).Terminator();
     },
     TInKey::esOk, false},
    {"a stale terminator before an appended block", false, true,
     [](ImageBuilder& b) {
       SomeRecords(b);
       b.Terminator().Value(u"W", 1, 3, 1).Element({2}).Terminator();
     },
     TInKey::esOk, false},
    {"an empty last line with a comment", true, false,
     [](ImageBuilder& b) { SomeRecords(b); b.Chars(u"/* end */\r\n"); }, TInKey::esOk, true},
    {"a fault before the terminator", true, true,
     [](ImageBuilder& b) { SomeRecords(b); b.Value(u"W", 0, 3, 1).Element({2}).Terminator(); },
     TInKey::esBadDimension, false},
};

class LoadFacts : public ::testing::TestWithParam<Form> {};

INSTANTIATE_TEST_SUITE_P(AllForms, LoadFacts, ::testing::ValuesIn(kAllForms),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return std::string(FormName(info.param));
                         });

void ExpectSameFacts(const TInKey::TLoadFacts& facts, const TInKey& load, size_t base = 0) {
  EXPECT_EQ(facts.error, load.GetErrorState());
  EXPECT_EQ(facts.offset + base, load.GetErrorOffset());
  EXPECT_EQ(facts.endsWithTerminator, load.EndsWithTerminator());
  EXPECT_EQ(facts.copyBudgetCharged, load.GetCopyBudgetCharged());
}

TEST_P(LoadFacts, TheRootEndsWithItsTerminatorOnlyAtTheVeryEnd) {
  for (const EndCase& c : kEnds) {
    if (!(IsText(GetParam()) ? c.text : c.binary)) continue;
    SCOPED_TRACE(c.what);
    ImageBuilder b(GetParam());
    c.build(b);
    Loaded l(b.Bytes());
    EXPECT_EQ(l.state(), c.state);
    EXPECT_EQ(l.key.EndsWithTerminator(), c.ends);
    if (c.ends) {
      EXPECT_EQ(l.key.GetErrorOffset(), b.size());
    }
    ExpectSameFacts(Checker::Validate(l.image.data(), l.image.size(), CVelStringT(), nullptr),
                    l.key);
  }
}

TEST_P(LoadFacts, WhatTheWriterWritesEndsWithItsTerminator) {
  TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"root");
  tree->AddKey(u"A", 2);
  TSimpleBinValue v;
  const unsigned char byte = 7;
  v.SetValue({3, 1, 1}, &byte, true);
  tree->GetKey(u"A")->AddValue(u"V", v, 3);
  TGenericRegistryKeyPtr empty = TSettingKeyScheme::CreateRoot(u"empty");
  for (TGenericRegistryKeyImp* root : {empty.operator->(), tree.operator->()}) {
    Loaded l(Written(root, GetParam()));
    EXPECT_EQ(l.state(), TInKey::esOk);
    EXPECT_TRUE(l.key.EndsWithTerminator());
  }
}

TEST_P(LoadFacts, TheCopyBudgetChargedIsTheZeroFilledStorage) {
  // 3 elements of 100 bytes, each written with one byte (text) or whole.
  ImageBuilder b(GetParam());
  b.Header().Value(u"V", 3, 4, 100);
  for (int i = 0; i < 3; ++i) {
    if (b.text())
      b.Element({1});
    else
      b.Raw(Bytes(100, 1));
  }
  b.Value(u"T", 1, 5, 0).TextElement(u"no size").Terminator();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.state(), TInKey::esOk);
  EXPECT_EQ(l.key.GetCopyBudgetCharged(), b.text() ? 300u : 0u);
  ExpectSameFacts(Checker::Validate(l.image.data(), l.image.size(), CVelStringT(), nullptr), l.key);
}

TEST(LoadFactsSource, AnEmptyTreeAndAFailedHeaderEndNothing) {
  TestSource source;
  source.CreateKey(CVelStringT(u"New"));
  EXPECT_FALSE(source.EndsWithTerminator());
  ImageBuilder b(Form::kAnsiBinary);
  b.Header(u"C", 0x300).Terminator();
  Loaded l(b.Bytes());
  EXPECT_EQ(l.state(), TInKey::esBadVersion);
  EXPECT_FALSE(l.key.EndsWithTerminator());
}

// ---- validation agrees with loads ------------------------------------------------

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  if (DIR* dir = opendir(KEY_FILE_CORPUS)) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') files.push_back(std::string(KEY_FILE_CORPUS) + "/" + e->d_name);
    closedir(dir);
  }
  return files;
}

// Answers names of an odd length with one name, and names of 3 units with
// an empty one, as a host's table might.
class OddTable : public TStringLookup {
 public:
  const char16_t* Lookup(const char16_t*, int count) override {
    if (count == 3) return u"";
    return count % 2 ? u"looked up" : nullptr;
  }
};

// Validation and a load of the same bytes, compared. False when they
// differ (the first difference is reported by the expectations).
bool Agree(const Bytes& bytes, const char16_t* expected, TStringLookup* table) {
  Loaded l(bytes, expected, table);
  const TInKey::TLoadFacts facts =
      Checker::Validate(l.image.data(), l.image.size(), CVelStringT(expected), table);
  if (facts.error == l.state() && facts.offset == l.key.GetErrorOffset() &&
      facts.endsWithTerminator == l.key.EndsWithTerminator() &&
      facts.copyBudgetCharged == l.key.GetCopyBudgetCharged())
    return true;
  ExpectSameFacts(facts, l.key);
  return false;
}

TEST(Validation, AgreesWithLoadsOnTheSeedFiles) {
  const std::vector<std::string> files = CorpusFiles();
  ASSERT_GT(files.size(), 8u) << KEY_FILE_CORPUS;
  OddTable table;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const Bytes bytes = ReadFileBytes(file);
    EXPECT_TRUE(Agree(bytes, u"", nullptr));
    EXPECT_TRUE(Agree(bytes, u"Seed", nullptr));
    EXPECT_TRUE(Agree(bytes, u"", &table));
  }
}

TEST(Validation, AgreesWithLoadsOnEveryTruncation) {
  OddTable table;
  for (const std::string& file : CorpusFiles()) {
    const Bytes bytes = ReadFileBytes(file);
    for (size_t n = 0; n <= bytes.size(); ++n) {
      const Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
      ASSERT_TRUE(Agree(cut, u"", nullptr)) << file << " cut to " << n;
      ASSERT_TRUE(Agree(cut, u"", &table)) << file << " cut to " << n;
    }
  }
}

TEST(Validation, AgreesWithLoadsOnSingleByteChanges) {
  for (const std::string& file : CorpusFiles()) {
    const Bytes bytes = ReadFileBytes(file);
    Bytes damaged = bytes;
    for (size_t i = 0; i < bytes.size(); ++i) {
      for (uint8_t v : {uint8_t(0), uint8_t(0xFF), uint8_t(bytes[i] ^ 1), uint8_t(bytes[i] ^ 0x80),
                        uint8_t('k'), uint8_t('{')}) {
        if (v == bytes[i]) continue;
        damaged[i] = v;
        ASSERT_TRUE(Agree(damaged, u"", nullptr)) << file << ": byte " << i << " set to " << int(v);
      }
      damaged[i] = bytes[i];
    }
  }
}

TEST(Validation, AgreesWithLoadsOnRepeatedKeysOfAnotherDimension) {
  // A second record of K with another dimension, and a repeat of a key
  // deeper down after its parent was read into again.
  for (Form form : kAllForms) {
    ImageBuilder b(form, false);
    b.Header().Key(u"K", 2).Key(u"C", 3).Value(u"V", 1, 3, 1);
    for (uint8_t i = 0; i < 6; ++i) b.Element({i});
    b.EndKey().EndKey().Key(u"J", 1).EndKey();
    b.Key(u"K", 5).Key(u"C", 1).Value(u"W", 1, 3, 1);
    for (uint8_t i = 0; i < 6; ++i) b.Element({i});
    b.EndKey().EndKey().Value(u"After", 1, 3, 1).Element({9}).Terminator();
    const Bytes bytes = b.Bytes();
    {
      Loaded l(bytes);
      EXPECT_EQ(l.state(), TInKey::esOk) << FormName(form) << "\n" << DumpTree(l.root());
    }
    for (size_t n = 0; n <= bytes.size(); ++n)
      ASSERT_TRUE(Agree(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)), u"", nullptr))
          << FormName(form) << " cut to " << n;
  }
}

// ---- validation of appended records ----------------------------------------------

struct Grown {
  Bytes file;      // as it was read: ending with its terminator
  Bytes fragment;  // what an append adds
  Bytes whole;     // the grown file
};

// A file and a block appended to it, as an in-place save makes them: the
// binary block replaces the final NUL; after a text file's empty last line
// the block simply follows (that line then reads as a blank one).
Grown GrowFile(Form form) {
  ImageBuilder file(form);
  file.Header().Key(u"Alpha", 2).Value(u"V", 1, 3, 1).Element({1}).Element({2}).EndKey();
  file.Value(u"Top", 1, 4, 8).Element({1, 2, 3, 4, 5, 6, 7, 8}).Terminator();
  ImageBuilder block(form);
  block.Key(u"Omega", 3).Key(u"Inner", 1).Value(u"T", 1, 5, 0);
  for (const char16_t* t : {u"a", u"b", u"c"}) block.TextElement(t);
  // Text elements shorter than their size are zero-filled, from the budget.
  block.EndKey().Value(u"F", 1, 4, 40);
  for (int i = 0; i < 3; ++i) {
    if (block.text())
      block.Element({1, 2});
    else
      block.Raw(Bytes(40, 2));
  }
  block.EndKey().Key(u"Omega", 3).Value(u"G", 1, 3, 1);
  for (uint8_t i = 0; i < 3; ++i) block.Element({i});
  block.EndKey().Value(u"Top", 1, 4, 8).Element({9, 9, 9, 9, 9, 9, 9, 9}).Terminator();
  Grown g;
  g.file = file.Bytes();
  g.fragment = block.Bytes();
  g.whole = g.file;
  if (!IsText(form)) g.whole.resize(g.whole.size() - (IsUnicode(form) ? 2 : 1));
  g.whole.insert(g.whole.end(), g.fragment.begin(), g.fragment.end());
  return g;
}

// The continuation's facts against a load of the grown file.
bool ContinuationAgrees(const Grown& g, const Bytes& fragment, Form form) {
  Bytes whole(g.whole.begin(), g.whole.end() - static_cast<long>(g.fragment.size()));
  const size_t base = whole.size();
  whole.insert(whole.end(), fragment.begin(), fragment.end());
  Loaded rest(g.file);
  Loaded l(whole);
  HeapImage image(fragment);
  const TInKey::TLoadFacts facts =
      Checker::ValidateContinuation(image.data(), image.size(), whole.size(),
                                    rest.key.GetCopyBudgetCharged(), IsText(form),
                                    IsUnicode(form), nullptr);
  // A fault in the rest of the file is no concern of the continuation.
  if (l.key.GetErrorOffset() < base && l.state() != TInKey::esOk) return true;
  if (facts.error == l.state() && facts.offset + base == l.key.GetErrorOffset() &&
      facts.endsWithTerminator == l.key.EndsWithTerminator() &&
      facts.copyBudgetCharged == l.key.GetCopyBudgetCharged())
    return true;
  ExpectSameFacts(facts, l.key, base);
  return false;
}

TEST_P(LoadFacts, AContinuationIsCheckedAsTheGrownFileIsRead) {
  const Form form = GetParam();
  const Grown g = GrowFile(form);
  {
    Loaded rest(g.file);
    ASSERT_EQ(rest.state(), TInKey::esOk);
    ASSERT_TRUE(rest.key.EndsWithTerminator());
    Loaded l(g.whole);
    ASSERT_EQ(l.state(), TInKey::esOk) << DumpTree(l.root());
    EXPECT_TRUE(l.key.EndsWithTerminator());
    EXPECT_EQ(ElementText(l.root(), u"Omega\\Inner\\T", 0, 2), u"c");
    EXPECT_EQ(ElementBytes(l.root(), u"Top", 0), Bytes(8, 9));
  }
  EXPECT_TRUE(ContinuationAgrees(g, g.fragment, form));
  // From one byte on: an empty fragment of a text file leaves its empty
  // last line the terminator, which no continuation can tell.
  for (size_t n = 1; n < g.fragment.size(); ++n)
    ASSERT_TRUE(ContinuationAgrees(
        g, Bytes(g.fragment.begin(), g.fragment.begin() + static_cast<long>(n)), form))
        << "cut to " << n;
  Bytes damaged = g.fragment;
  for (size_t i = 0; i < damaged.size(); ++i) {
    for (uint8_t v : {uint8_t(0), uint8_t(0xFF), uint8_t(g.fragment[i] ^ 1), uint8_t('}')}) {
      if (v == g.fragment[i]) continue;
      damaged[i] = v;
      ASSERT_TRUE(ContinuationAgrees(g, damaged, form)) << "byte " << i << " set to " << int(v);
    }
    damaged[i] = g.fragment[i];
  }
}

TEST_P(LoadFacts, AContinuationIsBoundedByTheGrownFileAndTheBudgetSpent) {
  const Form form = GetParam();
  ImageBuilder block(form);
  // More elements than the fragment has bytes, fewer than the grown file.
  block.Value(u"Wide", 40, 3, 1);
  for (uint8_t i = 0; i < 40; ++i) block.Element({i});
  block.Terminator();
  const Bytes fragment = block.Bytes();
  HeapImage image(fragment);
  const TInKey::TLoadFacts fits = Checker::ValidateContinuation(
      image.data(), image.size(), 4096, 0, IsText(form), IsUnicode(form), nullptr);
  EXPECT_EQ(fits.error, TInKey::esOk);
  EXPECT_TRUE(fits.endsWithTerminator);
  EXPECT_EQ(fits.offset, fragment.size());
  // The same counted against the fragment alone: too many elements only
  // when the fragment is smaller than 40 bytes, which a text one is not.
  const TInKey::TLoadFacts alone = Checker::ValidateContinuation(
      image.data(), image.size(), 39, 0, IsText(form), IsUnicode(form), nullptr);
  EXPECT_EQ(alone.error, TInKey::esBadDimension);
  if (IsText(form)) {
    // Storage of 40 x 1 bytes is charged; with the budget of the grown
    // file spent, there is none left for it.
    EXPECT_EQ(fits.copyBudgetCharged, 40u);
    const size_t budget = (size_t(16) << 20) + 4096 * 8;
    const TInKey::TLoadFacts spent = Checker::ValidateContinuation(
        image.data(), image.size(), 4096, budget - 39, true, IsUnicode(form), nullptr);
    EXPECT_EQ(spent.error, TInKey::esBadSize);
    const TInKey::TLoadFacts enough = Checker::ValidateContinuation(
        image.data(), image.size(), 4096, budget - 40, true, IsUnicode(form), nullptr);
    EXPECT_EQ(enough.error, TInKey::esOk);
    EXPECT_EQ(enough.copyBudgetCharged, budget);
  }
  // A continuation that would grow the file beyond what a load reads.
  const size_t largest = static_cast<size_t>(INT_MAX);
  EXPECT_EQ(Checker::ValidateContinuation(image.data(), image.size(), largest, 0, IsText(form),
                                          IsUnicode(form), nullptr)
                .error,
            TInKey::esOk);
  const TInKey::TLoadFacts beyond = Checker::ValidateContinuation(
      image.data(), image.size(), largest + 1, 0, IsText(form), IsUnicode(form), nullptr);
  EXPECT_EQ(beyond.error, TInKey::esNoData);
  EXPECT_FALSE(beyond.endsWithTerminator);
}

}  // namespace
}  // namespace files_test
