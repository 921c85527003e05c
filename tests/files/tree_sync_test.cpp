// A second load into a tree that exists: the tree takes what the new image
// holds, reporting each difference as the host's own change would be, its
// nodes and value handles staying, and its own unsaved changes winning.
// Images are built byte by byte in every form.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/files_test_util.h"
#include "files/key_image_builder.h"
#include "scheme/scheme_test_util.h"

namespace files_test {
namespace {

using scheme_test::RecordingTarget;

// A source whose tree remembers deletions, as a file source's does.
class TrackedSource : public TInKey {
 public:
  TrackedSource() : TInKey(u"test", nullptr) { SetTracked(true); }
  void Load(const std::vector<uint8_t>& bytes) {
    images.emplace_back(new HeapImage(bytes));
    CreateKey(images.back()->data(), static_cast<int>(images.back()->size()), CVelStringT());
  }
  std::vector<std::unique_ptr<HeapImage>> images;  // each stays while values may read it
};

// Values of type 2, size 4 holding one number.
struct Number {
  const char16_t* name;
  uint8_t value;
};

void Numbers(ImageBuilder& b, std::initializer_list<Number> values) {
  for (const Number& n : values) b.Value(n.name, 1, 2, 4).Element({n.value, 0, 0, 0});
}

uint8_t NumberAt(TGenericRegistryKeyImp* root, const char16_t* path) {
  const std::vector<uint8_t> bytes = ElementBytes(root, path, 0);
  return bytes.empty() ? 0xEE : bytes[0];  // 0xEE: no such value
}

class SyncForms : public ::testing::TestWithParam<Form> {
 protected:
  ImageBuilder Builder() const { return ImageBuilder(GetParam()); }
  // An image of one key K holding these numbers.
  std::vector<uint8_t> KeyOfNumbers(std::initializer_list<Number> values) const {
    ImageBuilder b = Builder();
    b.Header().Key(u"K", 1);
    Numbers(b, values);
    b.EndKey().Terminator();
    return b.Bytes();
  }
  std::vector<std::string> log;
};

INSTANTIATE_TEST_SUITE_P(AllForms, SyncForms, ::testing::ValuesIn(kAllForms),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return std::string(FormName(info.param));
                         });

TEST_P(SyncForms, ValuesTakeTheNewImageAndTheirHandlesStay) {
  ImageBuilder one = Builder();
  one.Header().Key(u"K", 1);
  Numbers(one, {{u"A", 1}, {u"B", 2}, {u"C", 3}});
  one.EndKey().Value(u"V", 1, 5, 0).TextElement(u"old").Terminator();
  ImageBuilder two = Builder();
  two.Header().Key(u"K", 1);
  Numbers(two, {{u"A", 1}, {u"B", 5}, {u"D", 4}});
  two.EndKey().Value(u"V", 1, 5, 0).TextElement(u"new").Terminator();

  TrackedSource source;
  source.Load(one.Bytes());
  ASSERT_EQ(source.GetErrorState(), TInKey::esOk);
  TGenericRegistryKeyPtr root = source;
  TGenericRegistryKeyImp* k = root->GetKey(u"K");
  u64 b = k->HasValue(u"B");
  TGenericRegistryValue a(TGenericRegistryKey(k, 0), u"A");
  RecordingTarget target(&log, "");
  target.Reg(root, grcAll);

  source.Load(two.Bytes());
  ASSERT_EQ(source.GetErrorState(), TInKey::esOk);
  EXPECT_EQ(root->GetKey(u"K"), k);
  EXPECT_EQ((std::vector<std::string>{
                "setValue V[0] File Root#0",
                "setValue B[0] K#0",
                "delValue C dim=1 key=K type=2 size=4",
                "addValue D dim=1 key=K type=2 size=4",
            }),
            log);
  // The handles taken before read the new bytes.
  EXPECT_EQ(k->HasValue(u"B"), b);
  ASSERT_NE(k->GetValue(b, 0, 0), nullptr);
  EXPECT_EQ(k->GetValue(b, 0, 0)[0], 5);
  TSimpleBinValue read;
  ASSERT_TRUE(a.GetValue(read, 0, false));
  EXPECT_EQ(read.GetData()[0], 1);
  EXPECT_EQ(ElementText(root, u"V", 0), u"new");
  EXPECT_EQ(NumberAt(root, u"K\\C"), 0xEE);
  EXPECT_EQ(NumberAt(root, u"K\\D"), 4);
  // What came from the file is saved already: nothing is marked.
  EXPECT_EQ(root->IsDirty(), 0u);
  EXPECT_EQ(k->IsDirty(), 0u);
}

TEST_P(SyncForms, ACallbackThatThrowsLeavesEveryValueReadable) {
  // A's bytes are equal: A moves onto the new reading at once. The report
  // of B's change throws before the key is done. Both must stay readable
  // after the new tree has gone (a text file's values lie in the new
  // load's own store).
  const std::vector<uint8_t> one = KeyOfNumbers({{u"A", 1}, {u"B", 2}});
  const std::vector<uint8_t> two = KeyOfNumbers({{u"A", 1}, {u"B", 5}});

  TrackedSource source;
  source.Load(one);
  ASSERT_EQ(source.GetErrorState(), TInKey::esOk);
  TGenericRegistryKeyPtr root = source;
  RecordingTarget target(&log, "");
  target.action = [](const std::string&) { throw std::runtime_error("the host's own"); };
  target.Reg(root, grcAll);
  EXPECT_THROW(source.Load(two), std::runtime_error);
  target.action = nullptr;
  EXPECT_EQ(log, (std::vector<std::string>{"setValue B[0] K#0"}));
  EXPECT_EQ(NumberAt(root, u"K\\A"), 1);
  EXPECT_EQ(NumberAt(root, u"K\\B"), 5);
}

TEST_P(SyncForms, KeysComeGoAndChangeTheirDimension) {
  ImageBuilder one = Builder();
  one.Header();
  one.Key(u"K1", 1);
  Numbers(one, {{u"x", 1}});
  one.EndKey().Key(u"K2", 1);
  Numbers(one, {{u"y", 2}});
  one.EndKey().Key(u"K3", 2).Value(u"z", 1, 2, 4).Element({1, 0, 0, 0}).Element({2, 0, 0, 0});
  one.EndKey().Terminator();
  ImageBuilder two = Builder();
  two.Header();
  two.Key(u"K1", 1);
  Numbers(two, {{u"x", 1}});
  two.EndKey().Key(u"K3", 3).Value(u"z", 1, 2, 4);
  for (uint8_t i = 0; i < 3; ++i) two.Element({i, 0, 0, 0});
  two.EndKey().Key(u"K4", 1);
  Numbers(two, {{u"w", 9}});
  two.EndKey().Terminator();

  TrackedSource source;
  source.Load(one.Bytes());
  TGenericRegistryKeyPtr root = source;
  TGenericRegistryKeyPtr k1 = root->GetKey(u"K1");
  RecordingTarget target(&log, "");
  target.Reg(root, grcAll | grcSubtree);

  source.Load(two.Bytes());
  ASSERT_EQ(source.GetErrorState(), TInKey::esOk);
  EXPECT_EQ((std::vector<std::string>{
                "delValue y dim=1 key=K2 type=2 size=4",
                "delKey K2 File Root",
                "delValue z dim=1 key=K3 type=2 size=4",
                "delKey K3 File Root",
                "addKey K3 File Root",
                "addKey K4 File Root",
            }),
            log);
  EXPECT_EQ(static_cast<TGenericRegistryKeyImp*>(k1), root->GetKey(u"K1"));
  EXPECT_FALSE(root->HasKey(u"K2"));
  EXPECT_EQ(root->GetKey(u"K3")->GetKeyDim(), 3);
  EXPECT_EQ(ElementBytes(root, u"K3\\z", 0, 2), (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_EQ(NumberAt(root, u"K4\\w"), 9);
  // A key that came in hears later changes like any other.
  log.clear();
  ASSERT_TRUE(TGenericRegistryKey(root, 0).SetValue(u"K4\\w", scheme_test::Byte(0), 0, false, true));
  EXPECT_EQ((std::vector<std::string>{"delValue w dim=1 key=K4 type=2 size=4",
                                      "addValue w dim=1 key=K4 type=3 size=1"}),
            log);
}

// Path reads from the root before a second load (which files the keys they
// reach in the root's index) find after it what the new image holds: a key
// that went, and the key that took its place, are never confused.
TEST_P(SyncForms, PathReadsFindWhatTheNewImageHolds) {
  ImageBuilder one = Builder();
  one.Header().Key(u"K1", 1).Key(u"Deep", 1);
  Numbers(one, {{u"x", 1}});
  one.EndKey().EndKey().Key(u"K2", 1);
  Numbers(one, {{u"y", 2}});
  one.EndKey().Terminator();
  ImageBuilder two = Builder();
  two.Header().Key(u"K1", 1);
  Numbers(two, {{u"x", 5}});  // Deep went; K1 holds its own x now
  two.EndKey().Key(u"K2", 2).Value(u"y", 1, 2, 4).Element({3, 0, 0, 0}).Element({4, 0, 0, 0});
  two.EndKey().Terminator();

  TrackedSource source;
  source.Load(one.Bytes());
  TGenericRegistryKeyPtr root = source;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(NumberAt(root, u"K1\\Deep\\x"), 1);
    EXPECT_EQ(NumberAt(root, u"K2\\y"), 2);
    EXPECT_EQ(NumberAt(root, u"K1\\x"), 0xEE);
  }
  source.Load(two.Bytes());
  ASSERT_EQ(source.GetErrorState(), TInKey::esOk);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(NumberAt(root, u"K1\\Deep\\x"), 0xEE);
    EXPECT_EQ(NumberAt(root, u"K2\\y"), 3);
    EXPECT_EQ(ElementBytes(root, u"K2\\y", 0, 1), (std::vector<uint8_t>{4, 0, 0, 0}));
    EXPECT_EQ(NumberAt(root, u"K1\\x"), 5);
  }
}

// Values read again are read through the index of paths read, by their
// entries. A new image that changes one value (the live entries are kept,
// and move out of the old image), then another (changed in the live
// entries where they lie now), then adds a value before them is read as
// the walk down and a search of the key would read it.
TEST_P(SyncForms, ValuesReadAgainFollowEveryNewImage) {
  TrackedSource source;
  TGenericRegistryKeyPtr root;
  const std::vector<std::vector<Number>> images = {
      {{u"x", 1}, {u"y", 2}},
      {{u"x", 1}, {u"y", 9}},
      {{u"x", 3}, {u"y", 9}},
      {{u"a", 4}, {u"x", 3}, {u"y", 9}},
  };
  for (const std::vector<Number>& numbers : images) {
    ImageBuilder b = Builder();
    b.Header().Key(u"K", 1);
    for (const Number& n : numbers) b.Value(n.name, 1, 2, 4).Element({n.value, 0, 0, 0});
    source.Load(b.EndKey().Terminator().Bytes());
    ASSERT_EQ(source.GetErrorState(), TInKey::esOk);
    root = source;
    const TGenericRegistryKey top(root, 0);
    for (int round = 0; round < 3; ++round) {  // walked, filed, through the index
      for (const Number& n : numbers) {
        SCOPED_TRACE(testing::Message() << numbers.size() << " values, round " << round
                                        << ", value " << static_cast<char>(n.name[0]));
        TSimpleBinValue value;
        const std::u16string path = std::u16string(u"K\\") + n.name;
        ASSERT_TRUE(top.GetValue(path.c_str(), value, 0, false));
        EXPECT_EQ(n.value, value.GetValue()[0]);
      }
    }
  }
}

TEST_P(SyncForms, UnsavedChangesWin) {
  const std::vector<uint8_t> one = KeyOfNumbers({{u"A", 1}, {u"B", 2}, {u"C", 3}});
  ImageBuilder two = Builder();
  two.Header().Key(u"K", 1);
  Numbers(two, {{u"A", 7}, {u"B", 8}, {u"C", 9}, {u"E", 1}});
  two.EndKey().Key(u"N", 1);
  Numbers(two, {{u"theirs", 6}});
  two.EndKey().Key(u"Gone", 1);
  Numbers(two, {{u"g", 1}});
  two.EndKey().Terminator();

  TrackedSource source;
  source.Load(one);
  TGenericRegistryKeyPtr root = source;
  TGenericRegistryKey top(root, 0);
  const uint8_t ten[4] = {10, 0, 0, 0};
  ASSERT_TRUE(top.SetValue(u"K\\A", scheme_test::Value(2, 4, ten), 0, false, false));
  ASSERT_TRUE(top.DeleteValue(u"K\\B"));
  ASSERT_TRUE(top.AddKey(u"N", 1, false));
  ASSERT_TRUE(top.SetValue(u"N\\ours", scheme_test::Value(2, 4, ten), 0, true, false));
  // The host deleted "Gone" before the other writer added it: its deletion
  // stands (it never read it, but it is a name it removed).
  ASSERT_TRUE(top.AddKey(u"Gone", 1, false));
  ASSERT_TRUE(top.DeleteKey(u"Gone"));

  source.Load(two.Bytes());
  ASSERT_EQ(source.GetErrorState(), TInKey::esOk);
  EXPECT_EQ(NumberAt(root, u"K\\A"), 10);    // written here: ours
  EXPECT_EQ(NumberAt(root, u"K\\B"), 0xEE);  // deleted here: stays deleted
  EXPECT_EQ(NumberAt(root, u"K\\C"), 9);     // untouched here: theirs
  EXPECT_EQ(NumberAt(root, u"K\\E"), 1);     // new there: comes in
  EXPECT_EQ(NumberAt(root, u"N\\ours"), 10); // a key added here keeps its values
  EXPECT_EQ(NumberAt(root, u"N\\theirs"), 6);  // and takes the file's beside them
  EXPECT_FALSE(root->HasKey(u"Gone"));
  // The unsaved changes are still marked; nothing that came in is.
  EXPECT_NE(root->GetKey(u"K")->IsDirty() & grcSetValue, 0u);
  EXPECT_NE(root->GetKey(u"N")->IsDirty() & grcAddKey, 0u);
}

TEST_P(SyncForms, ADamagedImageTakesAwayNothing) {
  const std::vector<uint8_t> one = KeyOfNumbers({{u"A", 1}, {u"B", 2}});
  // The second image changes A and ends inside the name of B's record.
  ImageBuilder two = Builder();
  two.Header().Key(u"K", 1);
  Numbers(two, {{u"A", 5}});
  if (two.text())
    two.Chars(u"=").LineEnd();
  else
    two.Raw({0x76});
  two.Chars(u"B");
  const std::vector<uint8_t> cut = two.Bytes();

  TrackedSource source;
  source.Load(one);
  TGenericRegistryKeyPtr root = source;
  source.Load(cut);
  EXPECT_EQ(source.GetErrorState(), TInKey::esTruncated);
  EXPECT_EQ(NumberAt(root, u"K\\A"), 5);
  EXPECT_EQ(NumberAt(root, u"K\\B"), 2);
}

TEST_P(SyncForms, CallbacksMayChangeTheTreeWhileItTakesTheImage) {
  const std::vector<uint8_t> one = KeyOfNumbers({{u"A", 1}, {u"B", 2}, {u"C", 3}, {u"D", 4}});
  const std::vector<uint8_t> two = KeyOfNumbers({{u"A", 5}, {u"B", 6}, {u"C", 7}, {u"D", 8}});

  TrackedSource source;
  source.Load(one);
  TGenericRegistryKeyPtr root = source;
  TGenericRegistryKey k(TGenericRegistryKey(root, 0), u"K", 0, false);
  RecordingTarget target(&log, "");
  target.action = [&](const std::string& line) {
    // Hearing A, the host deletes C and adds Z; hearing B, it writes D.
    if (line == "setValue A[0] K#0") {
      k.DeleteValue(u"C");
      const uint8_t z[4] = {26, 0, 0, 0};
      k.SetValue(u"Z", scheme_test::Value(2, 4, z), 0, true, false);
    } else if (line == "setValue B[0] K#0") {
      const uint8_t d[4] = {40, 0, 0, 0};
      k.SetValue(u"D", scheme_test::Value(2, 4, d), 0, false, false);
    }
  };
  target.Reg(k.GetRegistry(), grcAll);

  source.Load(two);
  EXPECT_EQ(NumberAt(root, u"K\\A"), 5);
  EXPECT_EQ(NumberAt(root, u"K\\B"), 6);
  EXPECT_EQ(NumberAt(root, u"K\\C"), 0xEE);  // the host's deletion
  EXPECT_EQ(NumberAt(root, u"K\\D"), 40);    // the host's write wins over the file's
  EXPECT_EQ(NumberAt(root, u"K\\Z"), 26);
  // The host's changes are its own: marked for the next save.
  EXPECT_NE(k.GetRegistry()->IsDirty() & (grcDeleteValue | grcAddValue | grcSetValue), 0u);
}

}  // namespace
}  // namespace files_test
