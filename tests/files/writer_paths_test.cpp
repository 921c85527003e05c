// The writer's two paths over one tree: the entries of scheme nodes read
// directly (values as records or as descriptors, forwarding ones too) and
// the node contract of any other node kind must give the same bytes, in
// every form and for every kind of walk; and those bytes read back equal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/tree_dump.h"
#include "files/writer_test_util.h"

namespace files_test {
namespace {

class WriterPaths : public ::testing::TestWithParam<Form> {};

INSTANTIATE_TEST_SUITE_P(AllForms, WriterPaths, ::testing::ValuesIn(kAllForms),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return std::string(FormName(info.param));
                         });

// The key handles a walk may start from, on MixedTree.
struct Start {
  const char* what;
  const char16_t* path;  // below the root; empty: the root
  int index;
  Walk walk;
};
const Start kStarts[] = {
    {"the root", u"", 0, Walk::kDeepCopy},
    {"instance 1 of A as a key", u"A", 1, Walk::kWriteKey},
    {"instance 4 of A\\B", u"A\\B", 1, Walk::kDeepCopy},  // B's index within A[1]
    {"the changed keys", u"", 0, Walk::kChangedKeys},
    {"the changes", u"", 0, Walk::kChanges},
};

TGenericRegistryKey Handle(TGenericRegistryKeyImp* root, const Start& s) {
  TGenericRegistryKey top(root, 0);
  if (!*s.path) return top;
  if (std::u16string(s.path) == u"A\\B") {
    const TGenericRegistryKey a(top, u"A", 1, false);
    return TGenericRegistryKey(a, u"B", s.index, false);
  }
  return TGenericRegistryKey(top, s.path, s.index, false);
}

// After a save: clean, then one value of B changed and a key added.
void ChangeAfterSave(TGenericRegistryKeyImp* root) {
  root->ClearDirty(true);
  TGenericRegistryKey top(root, 0);
  const TGenericRegistryKey a(top, u"A", 1, false);
  TGenericRegistryKey b(a, u"B", 2, false);
  TBinValue<unsigned char> byte(0x77);
  ASSERT_TRUE(b.SetValue(u"V", byte, 1, false, false));
  ASSERT_TRUE(top.AddKey(u"Added\\Inner", 2, false));
}

// The same tree three ways: values as the host made them (descriptors),
// as records, and read from a binary UTF-16 file with some written since.
TEST_P(WriterPaths, SchemeEntriesAndTheNodeContractWriteTheSameBytes) {
  const Form form = GetParam();
  for (int variant = 0; variant < 3; ++variant) {
    RecordKeeper records;
    TGenericRegistryKeyPtr tree = MixedTree();
    std::unique_ptr<Loaded> loaded;
    if (variant == 1) {
      ASSERT_GT(records.Convert(tree), 0);
    } else if (variant == 2) {
      const Written file = WriteTree(tree, Form::kUnicodeBinary);
      ASSERT_TRUE(file.ok);
      loaded.reset(new Loaded(file.bytes));
      ASSERT_EQ(loaded->state(), TInKey::esOk);
      tree = TGenericRegistryKeyPtr(loaded->root());
      // Written after the load: the descriptor forwards to a copy.
      TGenericRegistryKeyImp* b = tree->GetKey(u"A")->GetKey(u"B");
      u64 t = b->HasValue(u"T");
      ASSERT_TRUE(b->SetValue(t, 0, 3, Units(u"written after loading")));
    }
    for (bool changed : {false, true}) {
      if (changed) ChangeAfterSave(tree);
      for (const Start& s : kStarts) {
        if (!changed && (s.walk == Walk::kChangedKeys || s.walk == Walk::kChanges)) continue;
        SCOPED_TRACE(std::string("variant ") + std::to_string(variant) + ", " + s.what);
        const Written direct = WriteTree(Handle(tree, s), form, s.walk);
        TGenericRegistryKeyPtr proxy = ProxyNode::Over(tree);
        const Written contract = WriteTree(Handle(proxy, s), form,
                                           s.walk == Walk::kChanges ? Walk::kChangedKeys : s.walk);
        ASSERT_TRUE(direct.ok);
        ASSERT_TRUE(contract.ok);
        ASSERT_EQ(direct.state(), TInKey::esOk);
        EXPECT_EQ(direct.exact, contract.exact) << direct.reason << " / " << contract.reason;
        if (s.walk == Walk::kChanges) {
          // A loaded tree carries no change marks but those made since:
          // only the changed value and the added key are written, fewer
          // bytes than the node contract's per-key rule gives. (A host's
          // tree is all new: its keys are written whole.)
          if (variant == 2) {
            EXPECT_LT(direct.bytes.size(), contract.bytes.size());
          }
          continue;
        }
        EXPECT_TRUE(direct.bytes == contract.bytes);
        if (s.walk == Walk::kDeepCopy && !*s.path) {
          EXPECT_EQ(DumpTree(direct.root()), DumpTree(tree));
        }
      }
    }
  }
}

// A key written from one of its instances holds the elements of that
// instance's part of the tree: B's instances 3..5 (A's instance 1) become
// instances 0..2 of the file's B.
TEST_P(WriterPaths, AnInstanceWrittenAsAKeyHoldsItsOwnElements) {
  for (bool asRecords : {false, true}) {
    SCOPED_TRACE(asRecords ? "records" : "descriptors");
    RecordKeeper records;
    TGenericRegistryKeyPtr tree = MixedTree();
    const std::string before = DumpTree(tree);
    if (asRecords) records.Convert(tree);
    const Written w = WriteTree(TGenericRegistryKey(TGenericRegistryKey(tree, 0), u"A", 1, false),
                                GetParam(), Walk::kWriteKey);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.state(), TInKey::esOk);
    EXPECT_TRUE(w.exact) << w.reason;
    TGenericRegistryKeyImp* a = w.root()->GetKey(u"A");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetKeyDim(), 1);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ElementBytes(w.root(), u"A\\B\\V", 1, i), ElementBytes(tree, u"A\\B\\V", 1, 3 + i));
      EXPECT_EQ(ElementText(w.root(), u"A\\B\\T", 0, i), ElementText(tree, u"A\\B\\T", 0, 3 + i));
    }
    EXPECT_EQ(ElementBytes(w.root(), u"A\\G", 0, 0), ElementBytes(tree, u"A\\G", 0, 1));
    EXPECT_EQ(DumpTree(tree), before);  // writing changes nothing
  }
}

// Values of a tree that are records, at every depth.
int RecordSlots(TGenericRegistryKeyImp* node) {
  int n = 0;
  if (TSettingKeyScheme* scheme = dynamic_cast<TSettingKeyScheme*>(node))
    TSchemeInternals::Slots(*scheme).ForEach(
        [&](const rarazurorov_detail::TValueSlot& s) { n += s.IsRecord(); });
  for (TGenRegKeyIterator it(node); it;) n += RecordSlots(it++);
  return n;
}

// Records and descriptors of the same values give the same file, and
// writing makes no descriptor for a record.
TEST_P(WriterPaths, RecordsWriteAsTheirDescriptors) {
  TGenericRegistryKeyPtr tree = MixedTree();
  const Written descriptors = WriteTree(tree, GetParam());
  RecordKeeper records;
  const int made = records.Convert(tree);
  ASSERT_GT(made, 0);
  const Written fromRecords = WriteTree(tree, GetParam());
  ASSERT_TRUE(fromRecords.ok);
  EXPECT_TRUE(fromRecords.exact) << fromRecords.reason;
  EXPECT_TRUE(descriptors.bytes == fromRecords.bytes);
  EXPECT_EQ(fromRecords.state(), TInKey::esOk);
  EXPECT_EQ(RecordSlots(tree), made);
}

}  // namespace
}  // namespace files_test
