// A whole save of a tree read from a binary UTF-16 file copies the bytes of
// every subtree that has not changed since: after any change anywhere, what
// is written must still read back as the tree that was saved. Each case
// changes a tree read from one fixture image, writes the whole tree, reads
// the file back and compares both trees value by value.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "files/files_test_util.h"
#include "files/key_image_builder.h"
#include "files/tree_dump.h"

namespace files_test {
namespace {

typedef std::vector<uint8_t> Bytes;

constexpr uint32_t kInt = 2;
constexpr uint32_t kText = 5;

Bytes Int(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// r; A { a1, t, B[2] { b, C { c } }, D { d } }; E { e }: values before and
// after children, an instanced key, texts and numbers. C's text has an
// element per instance, which the read keeps in a descriptor: C, B and A
// are always walked, D and E copied while they are unchanged.
Bytes Fixture() {
  ImageBuilder b(Form::kUnicodeBinary);
  b.Header().Value(u"r", 1, kInt, 4).Element(Int(1));
  b.Key(u"A", 1).Value(u"a1", 1, kInt, 4).Element(Int(2));
  b.Key(u"B", 2).Value(u"b", 1, kInt, 4).Element(Int(3)).Element(Int(4));
  b.Key(u"C", 1).Value(u"c", 1, kText, 0).TextElement(u"see").TextElement(u"sea").EndKey();
  b.EndKey();
  b.Key(u"D", 1).Value(u"d", 1, kInt, 4).Element(Int(5)).EndKey();
  b.Value(u"t", 1, kText, 0).TextElement(u"tee").EndKey();
  b.Key(u"E", 1).Value(u"e", 1, kInt, 4).Element(Int(6)).EndKey();
  return b.Terminator().Bytes();
}

// An integer value (type 2, 4 bytes) in `value`.
const TSimpleBinValue& IntValue(uint32_t v, TSimpleBinValue& value) {
  const Bytes bytes = Int(v);
  value.SetValue({kInt, 4, 1}, bytes.data(), true);
  return value;
}

void SetInt(TGenericRegistryKey key, const char16_t* path, uint32_t v) {
  TSimpleBinValue value;
  ASSERT_TRUE(key.SetValue(path, IntValue(v, value), 0, false, false));
}

void SetText(TGenericRegistryKey key, const char16_t* path, const char16_t* text) {
  TSimpleBinValue value;
  value.SetValue({kText, 0, 1}, reinterpret_cast<const unsigned char*>(text), false);
  ASSERT_TRUE(key.SetValue(path, value, 0, false, false));
}

struct Change {
  const char* name;
  std::function<void(TGenericRegistryKey root)> apply;
};
void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

// The tree as a whole save of `key` writes it, read back; `bytes` gets
// the file. Call it before anything reads the saved tree's values: a read
// by handle gives a value a descriptor, and the save then walks its key.
std::string SavedAndRead(const TGenericRegistryKey& key, Bytes* bytes = nullptr) {
  TempDir dir;
  const std::string path = dir.File("saved.kdr");
  {
    TGenRegOutFile out(U16(path).c_str(), u"Test", false, false, 0x200);
    EXPECT_TRUE(out.DeepCopy(key, false));
    EXPECT_TRUE(out.Close());
  }
  const Bytes saved = ReadFileBytes(path);
  if (bytes) *bytes = saved;
  Loaded back(saved, u"Test");
  EXPECT_EQ(back.state(), TInKey::esOk);
  return TreeDumper().Dump(back.root());
}

class SpanSave : public ::testing::TestWithParam<Change> {};

TEST_P(SpanSave, TheSavedTreeReadsBackAsItWas) {
  Loaded live(Fixture(), u"Test");
  ASSERT_EQ(live.state(), TInKey::esOk);
  const TGenericRegistryKey root(live.root(), 0);
  GetParam().apply(root);
  const std::string saved = SavedAndRead(root);
  EXPECT_EQ(saved, TreeDumper().Dump(live.root()));
}

const Change kChanges[] = {
    {"Nothing", [](TGenericRegistryKey) {}},
    {"IntegerDeepDown", [](TGenericRegistryKey r) { SetInt(r, u"A\\D\\d", 50); }},
    {"InstanceOfAnInstancedKey",
     [](TGenericRegistryKey r) { SetInt(TGenericRegistryKey(r, u"A\\B[1]", 0, false), u"b", 40); }},
    {"LongerText", [](TGenericRegistryKey r) { SetText(r, u"A\\B\\C\\c", u"a longer text"); }},
    {"ValueRenamed", [](TGenericRegistryKey r) {
       TGenericRegistryKey a(r, u"A", 0, false);
       ASSERT_TRUE(a.RenameValue(u"a1", u"a0"));
     }},
    {"KeyRenamed", [](TGenericRegistryKey r) {
       TGenericRegistryKey a(r, u"A", 0, false);
       ASSERT_TRUE(a.RenameKey(u"D", u"F"));
     }},
    {"ValueDeleted", [](TGenericRegistryKey r) { ASSERT_TRUE(r.DeleteValue(u"A\\D\\d")); }},
    {"KeyDeleted", [](TGenericRegistryKey r) { ASSERT_TRUE(r.DeleteKey(u"A\\B\\C")); }},
    {"ValueAdded", [](TGenericRegistryKey r) {
       TSimpleBinValue v;
       ASSERT_NE(r.AddValue(u"A\\D\\new", IntValue(9, v), 1, false), 0u);
     }},
    {"KeyAdded", [](TGenericRegistryKey r) { ASSERT_TRUE(r.AddKey(u"A\\B\\New", 1, false)); }},
    {"DeletedAndAddedAgain", [](TGenericRegistryKey r) {
       ASSERT_TRUE(r.DeleteValue(u"E\\e"));
       TSimpleBinValue v;
       ASSERT_NE(r.AddValue(u"E\\e", IntValue(6, v), 1, false), 0u);
     }},
    {"HandleGivenOut", [](TGenericRegistryKey r) { ASSERT_NE(r.HasValue(u"A\\a1"), 0u); }},
};

INSTANTIATE_TEST_SUITE_P(Changes, SpanSave, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) {
                           return std::string(info.param.name);
                         });

// Records the read merged (a key given twice, a value given twice) are not
// the tree's: the bytes of such a key cannot stand for it.
TEST(SpanSaveMerged, RepeatedRecordsAreWrittenAsTheTreeHoldsThem) {
  ImageBuilder b(Form::kUnicodeBinary);
  b.Header();
  b.Key(u"K", 1).Value(u"x", 1, kInt, 4).Element(Int(1)).Value(u"x", 1, kInt, 4).Element(Int(2));
  b.EndKey();
  b.Key(u"K", 1).Value(u"y", 1, kInt, 4).Element(Int(3)).EndKey();
  Loaded live(b.Terminator().Bytes(), u"Test");
  ASSERT_EQ(live.state(), TInKey::esOk);
  Bytes saved;
  const std::string back = SavedAndRead(TGenericRegistryKey(live.root(), 0), &saved);
  EXPECT_EQ(back, TreeDumper().Dump(live.root()));
  // One record per key and value: the merged form, not the file's.
  EXPECT_LT(saved.size(), live.image.size());
}

// A file cut anywhere loads the keys it holds whole (with their spans) and
// stops in the others: a whole save writes exactly the tree that was read.
TEST(SpanSaveDamaged, EveryCutOfTheFileSavesTheTreeItLoaded) {
  const Bytes whole = Fixture();
  for (size_t size = 1; size < whole.size(); ++size) {
    SCOPED_TRACE("cut at " + std::to_string(size));
    Loaded live(Bytes(whole.begin(), whole.begin() + static_cast<long>(size)), u"Test");
    if (!live.root()) continue;  // the header itself is cut
    const std::string saved = SavedAndRead(TGenericRegistryKey(live.root(), 0));
    ASSERT_EQ(saved, TreeDumper().Dump(live.root()));
  }
}

// A subtree written at another depth than it was read at (its own file,
// from its key down) is written by the walk, and reads back the same.
TEST(SpanSaveDepth, ASubtreeWrittenAsItsOwnFileReadsBackTheSame) {
  Loaded live(Fixture(), u"Test");
  ASSERT_EQ(live.state(), TInKey::esOk);
  const TGenericRegistryKey a(TGenericRegistryKey(live.root(), 0), u"A", 0, false);
  const std::string saved = SavedAndRead(a);
  EXPECT_EQ(saved, TreeDumper().Dump(a.GetRegistry()));
}

}  // namespace
}  // namespace files_test
