// How a load builds its tree: names in order whether or not they arrive so,
// repeated records (also after their key was closed, as appended files have
// them), the dimension a repeated key keeps, where each kind of value is
// kept (a record in the image, a record in the load's arena, a descriptor),
// the store the nodes share, and what a load marks. Images are built byte
// by byte (key_image_builder.h).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/files_test_util.h"
#include "files/key_image_builder.h"
#include "files/tree_dump.h"
#include "registry/files/key_sources.h"
#include "registry/scheme/detail/scheme_internals.h"
#include "registry/scheme/value_slot.h"
#include "rovodaro/fault_injection.h"
#include "rovodaro/vel_alloc.h"

namespace files_test {
namespace {

using rarazurorov_detail::TRecordView;
using rarazurorov_detail::TValueSlot;

std::u16string SlotName(const TValueSlot& slot) {
  if (!slot.IsRecord()) return slot.Descriptor()->Name().c_str();
  const TRecordView v = rarazurorov_detail::ViewRecord(slot);
  std::u16string name;
  for (size_t i = 0; i < v.nameUnits; ++i)
    name += static_cast<char16_t>(rarazurorov_detail::UnitAt(v.name + 2 * i));
  return name;
}

TSettingKeyScheme& Scheme(TGenericRegistryKeyImp* node) {
  return *dynamic_cast<TSettingKeyScheme*>(node);
}

// The slot of value `name`, looked at without giving out a handle (which
// would make a descriptor of it); null if none.
const TValueSlot* SlotOf(TGenericRegistryKeyImp* node, const std::u16string& name) {
  const TValueSlot* found = nullptr;
  TSchemeInternals::Slots(Scheme(node)).ForEach([&](const TValueSlot& s) {
    if (SlotName(s) == name) found = &s;
  });
  return found;
}

std::vector<std::u16string> KeyNames(TGenericRegistryKeyImp* node) {
  std::vector<std::u16string> names;
  for (TGenRegKeyIterator it(node); it;) names.push_back(it++->Name().c_str());
  return names;
}

std::vector<std::u16string> ValueNames(TGenericRegistryKeyImp* node) {
  std::vector<std::u16string> names;
  TSchemeInternals::Slots(Scheme(node)).ForEach(
      [&](const TValueSlot& s) { names.push_back(SlotName(s)); });
  return names;
}

class TreeBuild : public ::testing::TestWithParam<Form> {
 protected:
  ImageBuilder Builder() const { return ImageBuilder(GetParam(), false); }
};

INSTANTIATE_TEST_SUITE_P(AllForms, TreeBuild, ::testing::ValuesIn(kAllForms),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return std::string(FormName(info.param));
                         });

TEST_P(TreeBuild, NamesThatArriveOutOfOrderAreSortedAndTheirRepeatsFound) {
  // Names that share their first units (the prefixes kept in the entries)
  // and repeats of an earlier name that is not the last one.
  ImageBuilder b = Builder();
  b.Header();
  b.Key(u"LongName_b", 1).Value(u"v", 1, 3, 1).Element({1}).EndKey();
  b.Key(u"LongName_a", 1).EndKey();
  b.Key(u"Gamma", 1).EndKey();
  b.Key(u"LongName_a", 1).Value(u"w", 1, 3, 1).Element({2}).EndKey();
  b.Value(u"Value2", 1, 3, 1).Element({3});
  b.Value(u"Value10", 1, 3, 1).Element({4});
  b.Value(u"Value2", 1, 3, 1).Element({5});  // the later record wins
  b.Value(u"Value1", 1, 3, 1).Element({6});
  b.Value(u"Value1", 1, 3, 1).Element({7});  // a repeat of the last name
  b.Terminator();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.state(), TInKey::esOk);
  EXPECT_EQ(KeyNames(l.root()),
            (std::vector<std::u16string>{u"Gamma", u"LongName_a", u"LongName_b"}));
  EXPECT_EQ(ValueNames(l.root()), (std::vector<std::u16string>{u"Value1", u"Value10", u"Value2"}));
  // Found by the lookups, which search the sorted arrays.
  for (const char16_t* key : {u"Gamma", u"LongName_a", u"LongName_b"})
    EXPECT_TRUE(l.root()->GetKey(key)) << DumpTree(l.root());
  EXPECT_EQ(ElementBytes(l.root(), u"Value2", 0), std::vector<uint8_t>{5});
  EXPECT_EQ(ElementBytes(l.root(), u"Value10", 0), std::vector<uint8_t>{4});
  EXPECT_EQ(ElementBytes(l.root(), u"Value1", 0), std::vector<uint8_t>{7});
  EXPECT_EQ(ElementBytes(l.root(), u"LongName_a\\w", 0), std::vector<uint8_t>{2});
  EXPECT_EQ(ElementBytes(l.root(), u"LongName_b\\v", 0), std::vector<uint8_t>{1});
  EXPECT_EQ(l.root()->GetKey(u"LongName_a")->GetValuesCount(), 1);
}

TEST_P(TreeBuild, ARepeatOfAClosedKeyMergesWhatItBrings) {
  // As an append writes them: a key record again after the key was closed,
  // with new and replaced values, a child read into again and a new child.
  ImageBuilder b = Builder();
  b.Header();
  b.Key(u"K", 2);
  b.Key(u"A", 1).Value(u"v1", 1, 3, 1).Element({1}).Element({2}).EndKey();
  b.Key(u"C", 1).Value(u"c", 1, 3, 1).Element({3}).Element({4}).EndKey();
  b.Value(u"p", 1, 3, 1).Element({5}).Element({6});
  b.Value(u"r", 1, 3, 1).Element({7}).Element({8});
  b.EndKey();
  b.Value(u"Top", 1, 3, 1).Element({9});
  // The appended block.
  b.Key(u"K", 2);
  b.Key(u"A", 1).Value(u"v1", 1, 4, 2).Element({11, 11}).Element({12, 12});
  b.Value(u"v0", 1, 3, 1).Element({13}).Element({14}).EndKey();
  b.Key(u"B", 1).Value(u"b", 1, 3, 1).Element({15}).Element({16}).EndKey();
  b.Value(u"q", 1, 3, 1).Element({17}).Element({18});
  b.Value(u"p", 1, 3, 1).Element({19}).Element({20});
  b.EndKey();
  b.Value(u"Top", 1, 3, 1).Element({21});
  b.Terminator();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.state(), TInKey::esOk) << DumpTree(l.root());
  EXPECT_EQ(KeyNames(l.root()), std::vector<std::u16string>{u"K"});
  TGenericRegistryKeyImp* k = l.root()->GetKey(u"K");
  EXPECT_EQ(KeyNames(k), (std::vector<std::u16string>{u"A", u"B", u"C"}));
  EXPECT_EQ(ValueNames(k), (std::vector<std::u16string>{u"p", u"q", u"r"}));
  EXPECT_EQ(ValueNames(k->GetKey(u"A")), (std::vector<std::u16string>{u"v0", u"v1"}));
  for (const char16_t* name : {u"A", u"B", u"C"}) EXPECT_TRUE(k->GetKey(name));
  EXPECT_EQ(ElementBytes(l.root(), u"K\\p", 0, 1), std::vector<uint8_t>{20});
  EXPECT_EQ(ElementBytes(l.root(), u"K\\q", 0, 0), std::vector<uint8_t>{17});
  EXPECT_EQ(ElementBytes(l.root(), u"K\\r", 0, 1), std::vector<uint8_t>{8});
  EXPECT_EQ(ElementBytes(l.root(), u"K\\A\\v1", 0, 1), (std::vector<uint8_t>{12, 12}));
  EXPECT_EQ(ElementBytes(l.root(), u"K\\A\\v0", 0, 0), std::vector<uint8_t>{13});
  EXPECT_EQ(ElementBytes(l.root(), u"K\\B\\b", 0, 1), std::vector<uint8_t>{16});
  EXPECT_EQ(ElementBytes(l.root(), u"K\\C\\c", 0, 1), std::vector<uint8_t>{4});
  EXPECT_EQ(ElementBytes(l.root(), u"Top", 0), std::vector<uint8_t>{21});
  u64 h = k->GetKey(u"A")->HasValue(u"v1");
  EXPECT_EQ(k->GetKey(u"A")->GetValueType(h), 4u);
}

TEST_P(TreeBuild, ARepeatedKeyKeepsItsFirstDimension) {
  // The second record of K says 3: its values still hold 2 instances'
  // elements, so W takes 2 elements and X reads where it begins.
  ImageBuilder b = Builder();
  b.Header();
  b.Key(u"K", 2).Value(u"V", 1, 3, 1).Element({1}).Element({2}).EndKey();
  b.Key(u"K", 3).Value(u"W", 1, 3, 1).Element({3}).Element({4});
  b.Value(u"X", 1, 3, 1).Element({5}).Element({6}).EndKey();
  b.Terminator();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.state(), TInKey::esOk) << DumpTree(l.root());
  TGenericRegistryKeyImp* k = l.root()->GetKey(u"K");
  EXPECT_EQ(k->GetKeyDim(), 2);
  EXPECT_EQ(ElementBytes(l.root(), u"K\\W", 0, 1), std::vector<uint8_t>{4});
  EXPECT_EQ(ElementBytes(l.root(), u"K\\X", 0, 0), std::vector<uint8_t>{5});
  EXPECT_EQ(ElementBytes(l.root(), u"K\\X", 0, 1), std::vector<uint8_t>{6});
  EXPECT_EQ(l.key.GetErrorOffset(), b.size());
}

TEST_P(TreeBuild, TheNodesShareTheLoadsStoreAndAreNotMarked) {
  ImageBuilder b = Builder();
  // T: 2 elements in each of B's 2 instances.
  b.Header().Key(u"A", 2).Key(u"B", 1).Value(u"T", 2, 5, 0);
  for (const char16_t* t : {u"a", u"b", u"c", u"d"}) b.TextElement(t);
  b.EndKey().EndKey().Value(u"V", 1, 4, 4).Element({1, 2, 3, 4}).Terminator();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.state(), TInKey::esOk);
  TGenericRegistryKeyImp* a = l.root()->GetKey(u"A");
  TGenericRegistryKeyImp* bb = a->GetKey(u"B");
  TNodeStore* store = TSchemeInternals::Store(Scheme(l.root()));
  ASSERT_TRUE(store);
  EXPECT_EQ(TSchemeInternals::Store(Scheme(a)), store);
  EXPECT_EQ(TSchemeInternals::Store(Scheme(bb)), store);
  EXPECT_GT(l.key.GetArenaBytes(), 0u);
  // Nothing read is a change: no dirty bit, no change mark on any slot.
  for (TGenericRegistryKeyImp* node : {l.root(), a, bb}) {
    EXPECT_EQ(node->IsDirty(), 0u);
    TSchemeInternals::Slots(Scheme(node)).ForEach(
        [](const TValueSlot& s) { EXPECT_EQ(s.flags, 0) << std::string(FormName(GetParam())); });
  }
  // The host's own write is one.
  u64 h = bb->HasValue(u"T");
  ASSERT_TRUE(bb->SetValue(h, 1, 1, reinterpret_cast<const unsigned char*>(u"changed")));
  EXPECT_TRUE(bb->IsDirty() & grcSetValue);
  EXPECT_TRUE(l.root()->IsDirty() & grcSetValue);
  EXPECT_TRUE(SlotOf(bb, u"T")->flags & TValueSlot::kChanged);
  EXPECT_FALSE(SlotOf(l.root(), u"V")->flags & TValueSlot::kChanged);
  EXPECT_EQ(ElementText(l.root(), u"A\\B\\T", 1, 1), u"changed");
  EXPECT_EQ(ElementText(l.root(), u"A\\B\\T", 0, 1), u"c");
}

TEST_P(TreeBuild, ATreeOfATrackedRootIsTracked) {
  ImageBuilder b = Builder();
  b.Header().Key(u"A", 1).Key(u"B", 1).EndKey().EndKey().Terminator();
  HeapImage image(b.Bytes());
  TestSource source;
  source.SetTracked(true);
  source.CreateKey(image.data(), static_cast<int>(image.size()), CVelStringT());
  ASSERT_EQ(source.GetErrorState(), TInKey::esOk);
  TSettingKeyScheme& root = Scheme(source.GetRoot());
  EXPECT_TRUE(TSchemeInternals::IsTracked(root));
  TGenericRegistryKeyImp* a = root.GetKey(u"A");
  ASSERT_TRUE(a);
  EXPECT_TRUE(TSchemeInternals::IsTracked(Scheme(a)));
  EXPECT_TRUE(TSchemeInternals::IsTracked(Scheme(a->GetKey(u"B"))));
  ASSERT_TRUE(a->AddKey(u"Added", 1));
  EXPECT_TRUE(TSchemeInternals::IsTracked(Scheme(a->GetKey(u"Added"))));
}

// ---- where values are kept ------------------------------------------------------

enum class Kept { kImageRecord, kArenaRecord, kDescriptor };

const char* KeptName(Kept k) {
  switch (k) {
    case Kept::kImageRecord: return "a record in the image";
    case Kept::kArenaRecord: return "a record in the arena";
    case Kept::kDescriptor: return "a descriptor";
  }
  return "?";
}

struct KeptCase {
  const char16_t* name;
  // Per form: kAnsiText, kAnsiBinary, kUnicodeText, kUnicodeBinary.
  Kept kept[4];
  // Whether element (0, 0), read through a handle, lies in the image.
  bool dataInImage[4];
  unsigned type;  // as read
};

const Kept I = Kept::kImageRecord, A = Kept::kArenaRecord, D = Kept::kDescriptor;

const KeptCase kKept[] = {
    {u"Fixed", {A, D, A, I}, {false, true, false, true}, 4},
    {u"FixedText", {A, A, A, I}, {false, false, false, true}, 5},
    {u"Text", {A, A, A, I}, {false, false, false, true}, 5},
    {u"List", {A, A, A, I}, {false, false, false, true}, 6},
    {u"Other", {A, A, A, I}, {false, false, false, true}, 2},
    {u"Seven", {A, D, A, D}, {false, true, false, true}, 0},
    {u"Texts", {D, D, D, D}, {false, false, false, true}, 5},
    {u"SevenTexts", {A, A, A, D}, {false, false, false, true}, 0},
};

TEST_P(TreeBuild, EachKindOfValueIsKeptWhereItCanBeRead) {
  ImageBuilder b = Builder();
  const bool text = b.text();
  b.Header().Value(u"Fixed", 1, 4, 8).Element({1, 2, 3, 4, 5, 6, 7, 8});
  b.Value(u"FixedText", 1, 5, 4);
  if (text)
    b.TextElement(u"ab");
  else if (b.unicode())
    b.Raw(Utf16Bytes(u"ab", 4));
  else
    b.Raw({'a', 'b', 0, 0});
  b.Value(u"Text", 1, 5, 0).TextElement(u"hello");
  b.Value(u"List", 1, 6, 0);
  if (text)
    b.Element({'x', 0, 0, 0, 0, 0});
  else
    b.String(u"x").Nul();
  b.Value(u"Other", 1, 2, 0);
  text ? b.LineEnd() : b.Nul();
  b.Value(u"Seven", 1, 7, 2).Element({9, 9});
  b.Value(u"Texts", 2, 5, 0).TextElement(u"one").TextElement(u"two");
  b.Value(u"SevenTexts", 1, 9, 0);  // an element of size 0 of another type
  text ? b.LineEnd() : b.String(u"t");
  b.Terminator();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.state(), TInKey::esOk) << DumpTree(l.root());
  const int form = static_cast<int>(GetParam());
  const uint8_t* begin = l.image.data();
  const uint8_t* end = begin + l.image.size();
  for (const KeptCase& c : kKept) {
    SCOPED_TRACE(vel_text::Utf16ToUtf8(c.name));
    const TValueSlot* slot = SlotOf(l.root(), c.name);
    ASSERT_TRUE(slot);
    Kept kept = Kept::kDescriptor;
    if (slot->IsRecord()) {
      const uint8_t* r = slot->Record();
      kept = r >= begin && r < end ? Kept::kImageRecord : Kept::kArenaRecord;
      EXPECT_EQ(rarazurorov_detail::ViewRecord(*slot).type, c.type);
    }
    EXPECT_EQ(KeptName(kept), KeptName(c.kept[form]));
    u64 h = l.root()->HasValue(c.name);
    EXPECT_EQ(l.root()->GetValueType(h), c.type);
    const uint8_t* p = l.root()->GetValue(h, 0, 0);
    ASSERT_TRUE(p || c.type == 0);
    if (p) {
      EXPECT_EQ(p >= begin && p < end, c.dataInImage[form]);
    }
  }
  EXPECT_EQ(ElementBytes(l.root(), u"Fixed", 0), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ElementBytes(l.root(), u"FixedText", 0), Utf16Bytes(u"ab", 4));
  EXPECT_EQ(ElementText(l.root(), u"Text", 0), u"hello");
  EXPECT_EQ(ElementText(l.root(), u"List", 0), u"x");
  EXPECT_EQ(ElementBytes(l.root(), u"Seven", 0), (std::vector<uint8_t>{9, 9}));
  EXPECT_EQ(ElementText(l.root(), u"Texts", 1), u"two");
  // Records are what the tree keeps: the same tree reads back from any of
  // them in the other forms (the dump reads every element).
  TreeDumper dumper(ImageBounds{begin, end});
  dumper.Dump(l.root());
  EXPECT_EQ(dumper.faults(), 0);
}

TEST(TreeBuildText, ATextTreeOutlivesItsSourceAndImage) {
  // Records written into the arena belong to the nodes' store, not to the
  // source: the tree stays readable when both are gone.
  for (Form form : {Form::kAnsiText, Form::kUnicodeText}) {
    ImageBuilder b(form);
    b.Header().Key(u"K", 1).Value(u"T", 1, 5, 0).TextElement(u"kept").EndKey();
    b.Value(u"F", 1, 4, 2).Element({1, 2}).Terminator();
    TGenericRegistryKeyPtr root;
    {
      Loaded l(b.Bytes());
      ASSERT_EQ(l.state(), TInKey::esOk);
      root = l.root();
    }
    EXPECT_EQ(ElementText(root, u"K\\T", 0), u"kept") << FormName(form);
    EXPECT_EQ(ElementBytes(root, u"F", 0), (std::vector<uint8_t>{1, 2}));
  }
}

class ReplacingTable : public TStringLookup {
 public:
  const char16_t* Lookup(const char16_t* text, int count) override {
    return std::u16string(text, static_cast<size_t>(count)) == u"file" ? u"table" : nullptr;
  }
};

TEST(TreeBuildBinary, ANameTheStringTableReplacesKeepsTheDataInTheImage) {
  ImageBuilder b(Form::kUnicodeBinary);
  b.Header().Value(u"file", 1, 4, 2).Raw({1, 2}).Value(u"same", 1, 4, 2).Raw({3, 4}).Terminator();
  ReplacingTable table;
  Loaded l(b.Bytes(), u"", &table);
  ASSERT_EQ(l.state(), TInKey::esOk);
  EXPECT_EQ(ValueNames(l.root()), (std::vector<std::u16string>{u"same", u"table"}));
  EXPECT_FALSE(SlotOf(l.root(), u"table")->IsRecord());
  EXPECT_TRUE(SlotOf(l.root(), u"same")->IsRecord());
  u64 h = l.root()->HasValue(u"table");
  const uint8_t* p = l.root()->GetValue(h, 0, 0);
  EXPECT_TRUE(p >= l.image.data() && p < l.image.data() + l.image.size());
  EXPECT_EQ(ElementBytes(l.root(), u"table", 0), (std::vector<uint8_t>{1, 2}));
}

TEST(TreeBuildFaults, AValueIsFiledOnlyWhenItWasReadWhole) {
  // A repeated value whose record is cut short leaves the earlier one.
  for (Form form : kAllForms) {
    ImageBuilder b(form, false);
    b.Header().Value(u"V", 2, 5, 0).TextElement(u"first").TextElement(u"second");
    b.Value(u"V", 2, 5, 0).TextElement(u"cut");
    b.Chars(u"never ended");
    Loaded l(b.Bytes());
    EXPECT_EQ(l.state(), TInKey::esTruncated) << FormName(form);
    EXPECT_EQ(ElementText(l.root(), u"V", 1), u"second") << FormName(form);
  }
}

// A binary image of `keys` keys below the root, "K0" on, each with one value
// "V" holding the key's number: enough nodes for their load to take large
// blocks, while the arrays of the load stay below one.
constexpr int kManyKeys = 30000;

std::vector<uint8_t> ManyKeys(const char16_t* extraKey = nullptr) {
  ImageBuilder b(Form::kUnicodeBinary);
  b.Header();
  for (int i = 0; i < kManyKeys; ++i) {
    const std::u16string name = u"K" + U16(std::to_string(i));
    b.Key(name, 1).Value(u"V", 1, 4, 4).Raw({uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), 0});
    b.EndKey();
  }
  if (extraKey) b.Key(extraKey, 1).EndKey();
  return b.Terminator().Bytes();
}

int NumberOf(TGenericRegistryKeyImp* root, int key) {
  const std::vector<uint8_t> bytes =
      ElementBytes(root, (u"K" + U16(std::to_string(key)) + u"\\V").c_str(), 0);
  return bytes.size() == 4 ? bytes[0] | bytes[1] << 8 | bytes[2] << 16 : -1;
}

TEST(TreeBuildLarge, TheNodesOfALoadShareMemoryThatGoesBackWithTheLastOfThem) {
  const size_t before = rovodaro::LargeBlockBytes();
  HeapImage image(ManyKeys());
  TGenericRegistryKeyPtr kept;
  {
    TInImageKey key(image.data(), image.size(), CVelStringT(), nullptr);
    ASSERT_EQ(key.GetErrorState(), TInKey::esOk);
    TGenericRegistryKeyImp* root = key.GetRoot();
    for (int i : {0, 1, 12345, kManyKeys - 1}) EXPECT_EQ(NumberOf(root, i), i);
#if !defined(_WIN32)
    EXPECT_GT(rovodaro::LargeBlockBytes(), before);
#endif
    // Keys that go while others of their load live leave the rest whole.
    for (int i = 0; i < kManyKeys; i += 2)
      ASSERT_TRUE(root->DeleteKey((u"K" + U16(std::to_string(i))).c_str()));
    for (int i : {1, 12345, kManyKeys - 1}) EXPECT_EQ(NumberOf(root, i), i);
    EXPECT_EQ(NumberOf(root, 12344), -1);
    kept = root->GetKey(u"K777");
  }
  // One node still holds its load's node memory; its value reads from the
  // image, which lives on here.
  ASSERT_TRUE(kept);
  u64 h = kept->HasValue(u"V");
  ASSERT_NE(h, 0u);
  EXPECT_EQ(kept->GetValue(h, 0, 0)[0], 777 & 0xFF);
  kept = TGenericRegistryKeyPtr();
  EXPECT_EQ(rovodaro::LargeBlockBytes(), before);
}

TEST(TreeBuildLarge, AReloadMakesItsNodesOnTheHeap) {
  // The fresh tree of a reload goes again once merged into the live one:
  // node memory of its own would stay as long as any key it adds.
  const size_t before = rovodaro::LargeBlockBytes();
  HeapImage first(ManyKeys());
  HeapImage second(ManyKeys(u"Added"));
  {
    TestSource source;
    source.CreateKey(first.data(), static_cast<int>(first.size()), CVelStringT());
    ASSERT_EQ(source.GetErrorState(), TInKey::esOk);
    const size_t loaded = rovodaro::LargeBlockBytes();
    source.CreateKey(second.data(), static_cast<int>(second.size()), CVelStringT());
    ASSERT_EQ(source.GetErrorState(), TInKey::esOk);
    EXPECT_TRUE(source.GetRoot()->HasKey(u"Added"));
    EXPECT_EQ(NumberOf(source.GetRoot(), kManyKeys - 1), kManyKeys - 1);
    EXPECT_EQ(rovodaro::LargeBlockBytes(), loaded);
  }
  EXPECT_EQ(rovodaro::LargeBlockBytes(), before);
}

#if !defined(_WIN32)
TEST(TreeBuildLarge, ALoadTakesHeapMemoryWhenTheSystemGivesNoLargeBlocks) {
  const size_t before = rovodaro::LargeBlockBytes();
  HeapImage image(ManyKeys());
  rovodaro_test::ScopedFault fault(rovodaro_test::Call::kMmap, 1, ENOMEM,
                                   rovodaro_test::ScopedFault::kFromNth);
  TInImageKey key(image.data(), image.size(), CVelStringT(), nullptr);
  ASSERT_EQ(key.GetErrorState(), TInKey::esOk);
  EXPECT_GT(fault.Failures(), 0u);
  for (int i : {0, 12345, kManyKeys - 1}) EXPECT_EQ(NumberOf(key.GetRoot(), i), i);
  EXPECT_EQ(rovodaro::LargeBlockBytes(), before);
}
#endif

}  // namespace
}  // namespace files_test
