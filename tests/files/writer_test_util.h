// tests/files/writer_test_util.h
//
// Fixtures of the writer's tests:
//
//  - Written: a tree written in one form into memory, with what the writer
//    said (result, exactness, reason, zero-fill charge), and the tree the
//    reader reads back from those very bytes.
//  - ProxyNode: a node kind of its own (not a scheme) that shows a scheme
//    tree through the node contract, so that the writer takes its generic
//    path over the same tree; names can be changed to what a scheme refuses.
//  - RecordKeeper: turns the values of a scheme tree into value records in
//    memory it keeps (as the reader of binary UTF-16 files files them), so
//    that the writer's record path is reached whatever the reader makes.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/test_node.h"
#include "files/files_test_util.h"
#include "files/key_image_builder.h"
#include "files/tree_dump.h"
#include "registry/core/registry_iterators.h"
#include "registry/files/detail/out_buffer.h"
#include "registry/scheme/detail/scheme_internals.h"

namespace files_test {

inline unsigned long VersionOf(Form form) { return IsUnicode(form) ? 0x200 : 0x100; }

// What a write gave, and the tree read back from it.
struct Written {
  bool ok = false;
  bool exact = false;
  std::string reason;  // empty when exact
  unsigned long long charge = 0;
  long error = 0;
  bool refused = false;
  std::vector<uint8_t> bytes;
  std::unique_ptr<Loaded> back;  // null when nothing was written

  TInKey::TErrorState state() const { return back ? back->state() : TInKey::esNoData; }
  TGenericRegistryKeyImp* root() const { return back ? back->root() : nullptr; }
};

// How to write: the whole contents of the start key (DeepCopy), its changes
// (WriteChanges), or the key itself (WriteKey).
enum class Walk { kDeepCopy, kChangedKeys, kChanges, kWriteKey };

inline bool RunWalk(TGenRegOutFile& out, const TGenericRegistryKey& key, Walk walk) {
  switch (walk) {
    case Walk::kDeepCopy: return out.DeepCopy(key, false);
    case Walk::kChangedKeys: return out.DeepCopy(key, true);
    case Walk::kChanges: return out.WriteChanges(key);
    case Walk::kWriteKey: return out.WriteKey(key, false);
  }
  return false;
}

inline void Finish(TGenRegOutFile& out, bool walked, TGenRegOutBuffer& buffer, Written& w) {
  const bool closed = out.Close();
  w.ok = walked && closed;
  w.exact = out.IsExact();
  w.reason = out.GetInexactReason() ? out.GetInexactReason() : "";
  w.charge = out.GetZeroFillCharge();
  w.error = out.GetError();
  w.refused = out.IsRefused();
  w.bytes.assign(buffer.Data(), buffer.Data() + buffer.Size());
}

// A whole file of `key` in `form`, read back.
inline Written WriteTree(const TGenericRegistryKey& key, Form form, Walk walk = Walk::kDeepCopy,
                         const char16_t* comment = u"C") {
  Written w;
  TGenRegOutBuffer buffer;
  {
    TGenRegOutFile out(buffer, CVelStringT(comment), IsText(form), VersionOf(form));
    const bool walked = RunWalk(out, key, walk);
    Finish(out, walked, buffer, w);
  }
  if (!w.bytes.empty()) w.back.reset(new Loaded(w.bytes, u""));
  return w;
}

inline Written WriteTree(TGenericRegistryKeyImp* root, Form form, Walk walk = Walk::kDeepCopy,
                         const char16_t* comment = u"C") {
  return WriteTree(TGenericRegistryKey(root, 0), form, walk, comment);
}

// The terminator at the end of a file of `form`.
inline size_t TerminatorSize(Form form) { return (IsText(form) ? 2 : 1) * (IsUnicode(form) ? 2 : 1); }

// `file` (a whole file of `form`) continued by the changes of `root` as a
// block in memory, put where the file's final terminator was; read back.
inline Written AppendChanges(const std::vector<uint8_t>& file, TGenericRegistryKeyImp* root,
                             Form form, unsigned long long charge, Walk walk = Walk::kChanges) {
  Written w;
  TGenRegOutBuffer buffer;
  const size_t kept = file.size() - TerminatorSize(form);
  {
    TGenRegOutFile out(buffer, IsText(form), VersionOf(form), kept, charge);
    const bool walked = RunWalk(out, TGenericRegistryKey(root, 0), walk);
    Finish(out, walked, buffer, w);
  }
  std::vector<uint8_t> grown(file.begin(), file.begin() + static_cast<long>(kept));
  grown.insert(grown.end(), w.bytes.begin(), w.bytes.end());
  w.bytes = grown;
  w.back.reset(new Loaded(w.bytes, u""));
  return w;
}

// `file` (WriteTree's) continued by the changes of `root`, which must read
// back as `root` is, exactly.
inline Written AppendAndReadBack(const Written& file, TGenericRegistryKeyImp* root, Form form) {
  const std::string expected = DumpTree(root);
  Written grown = AppendChanges(file.bytes, root, form, file.charge);
  EXPECT_TRUE(grown.ok);
  EXPECT_TRUE(grown.exact) << grown.reason;
  EXPECT_EQ(grown.state(), TInKey::esOk) << TInKey::DescribeError(grown.state());
  if (grown.state() == TInKey::esOk) {
    EXPECT_EQ(DumpTree(grown.root()), expected);
  }
  return grown;
}

// ---- trees ------------------------------------------------------------------

inline const unsigned char* Units(const char16_t* s) {
  return reinterpret_cast<const unsigned char*>(s);
}

// A new value whose every element is a copy of `bytes` (null: none given).
inline u64 AddFilled(TGenericRegistryKeyImp* node, const char16_t* name, unsigned type,
                     unsigned size, int dim, const void* bytes) {
  TSimpleBinValue v;
  v.SetValue({type, size, 1}, static_cast<const unsigned char*>(bytes), true);
  return node->AddValue(name, v, dim);
}

// Values of every kind the reader keeps, on multi-dimensional keys, with
// elements that differ from instance to instance: texts of both sizes,
// string lists, bytes, opaque blocks, variable-size values of one element
// and of several, elements never written.
inline TGenericRegistryKeyPtr MixedTree() {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  const unsigned char bytes[8] = {1, 0x80, 0xFF, 0, 7, 0x10, 0x20, 0x30};
  AddFilled(root, u"Blob", 4, 8, 1, bytes);
  u64 h = AddFilled(root, u"Bytes", 3, 1, 3, bytes);
  root->SetValue(h, 2, 0, bytes + 2);
  AddFilled(root, u"One text", 5, 0, 1, u"single text");
  h = AddFilled(root, u"Texts", 5, 0, 3, u"first");
  root->SetValue(h, 2, 0, Units(u"third \u00e9"));
  const std::vector<uint8_t> fixed = Utf16Bytes(u"fixed", 16);
  AddFilled(root, u"Fixed", 5, 16, 2, fixed.data());
  AddFilled(root, u"List", 6, 0, 1, nullptr);
  h = root->HasValue(u"List");
  root->SetValue(h, 0, 0, Units(u"one\0two\0"));
  AddFilled(root, u"Never written", 5, 0, 2, nullptr);
  AddFilled(root, u"Variable other", 4, 0, 1, nullptr);

  root->AddKey(u"A", 2);
  TGenericRegistryKeyImp* a = root->GetKey(u"A");
  a->AddKey(u"B", 3);
  TGenericRegistryKeyImp* b = a->GetKey(u"B");
  const unsigned char zero[2] = {0, 0};
  u64 v = AddFilled(b, u"V", 3, 1, 2, zero);
  u64 t = AddFilled(b, u"T", 5, 0, 1, nullptr);
  u64 g = AddFilled(a, u"G", 4, 2, 1, zero);
  for (int k = 0; k < 6; ++k) {
    for (int e = 0; e < 2; ++e) {
      const unsigned char byte = static_cast<unsigned char>(0x10 * k + e);
      b->SetValue(v, e, k, &byte);
    }
    const std::u16string text = u"instance " + std::u16string(1, static_cast<char16_t>(u'0' + k));
    b->SetValue(t, 0, k, Units(text.c_str()));
  }
  for (int k = 0; k < 2; ++k) {
    const unsigned char two[2] = {static_cast<unsigned char>(k), 0xAB};
    a->SetValue(g, 0, k, two);
  }
  b->AddKey(u"Leaf", 1);
  AddFilled(b->GetKey(u"Leaf"), u"Deepest", 4, 4, 1, bytes);
  root->AddKey(u"Empty", 1);
  return root;
}

// A scheme node whose element 1 of every value reads as missing; a kind of
// its own, so the writer asks it through the node contract.
class HoleNode : public TSettingKeyScheme {
 public:
  HoleNode() : TSettingKeyScheme(u"root", 1, 1, nullptr) {}
  const unsigned char* GetValue(u64& handle, int index, int instance) const override {
    return index == 1 ? nullptr : TSettingKeyScheme::GetValue(handle, index, instance);
  }
};

// ---- ProxyNode ------------------------------------------------------------

class ProxyNode : public TestNode {
 public:
  // A proxy tree over `inner` and its subtree, with its dirty flags (as far
  // as their spreading to the parents gives them); the root proxy holds
  // `inner`.
  static TGenericRegistryKeyPtr Over(TGenericRegistryKeyImp* inner) {
    ProxyNode* root = new ProxyNode(inner->Name(), nullptr, inner);
    root->m_keep = TGenericRegistryKeyPtr(inner);
    return TGenericRegistryKeyPtr(root);
  }

  ProxyNode(const CVelStringT& name, TestNode* parent, TGenericRegistryKeyImp* inner)
      : TestNode(name, parent), m_inner(inner) {
    if (inner->IsDirty()) SetDirty(inner->IsDirty());
    for (TGenRegKeyIterator it(inner); it;) {
      TGenericRegistryKeyImp* child = it++;
      Add<ProxyNode>(child->Name(), child);
    }
  }

  // Shows the child under another name (any name, the empty one too).
  void ShowChildAs(const CVelStringT& name, const CVelStringT& newName) {
    if (TGenericRegistryKeyImp* child = GetKey(name)) Rename(child, newName);
  }
  // Shows the value `name` under another name.
  void ShowValueAs(const CVelStringT& name, const CVelStringT& newName) {
    m_valueName = name;
    m_valueNewName = newName;
  }

  int GetKeyDim() const override { return m_inner->GetKeyDim(); }
  u64 HasValue(const CVelStringT& name) const override { return m_inner->HasValue(name); }
  int GetValueDim(u64& h) const override { return m_inner->GetValueDim(h); }
  unsigned int GetValueType(u64& h) const override { return m_inner->GetValueType(h); }
  int GetValueSize(u64& h) const override { return m_inner->GetValueSize(h); }
  const unsigned char* GetValue(u64& h, int e, int k) const override {
    return m_inner->GetValue(h, e, k);
  }
  CVelStringT GetValueName(u64& h) const override {
    CVelStringT name = m_inner->GetValueName(h);
    if (!m_valueName.IsEmpty() && name.Compare(m_valueName) == 0) return m_valueNewName;
    return name;
  }
  int GetValuesCount() const override { return m_inner->GetValuesCount(); }
  zu_std::generic_iterator<u64>* CreateValueIterator() const override {
    return m_inner->CreateValueIterator();
  }

 private:
  TGenericRegistryKeyImp* m_inner;  // the node shown; outlives the proxy
  TGenericRegistryKeyPtr m_keep;     // the root proxy holds its tree
  CVelStringT m_valueName;
  CVelStringT m_valueNewName;
};

// ---- RecordKeeper -----------------------------------------------------------

class RecordKeeper {
 public:
  // Every value of the scheme nodes of the tree that a reader would file as
  // a record (fixed size, or one variable-size element; type 0..6) becomes
  // one: the bytes of a binary UTF-16 value record without its tag, kept
  // here. The keeper must outlive the tree. Returns how many were made.
  int Convert(TGenericRegistryKeyImp* root) {
    int made = 0;
    std::vector<TGenericRegistryKeyImp*> todo{root};
    while (!todo.empty()) {
      TGenericRegistryKeyImp* node = todo.back();
      todo.pop_back();
      for (TGenRegKeyIterator it(node); it;) todo.push_back(it++);
      TSettingKeyScheme* scheme = dynamic_cast<TSettingKeyScheme*>(node);
      if (!scheme) continue;
      const int instances = scheme->GetInstanceCount();
      TSchemeInternals::Slots(*scheme).ForEach([&](rarazurorov_detail::TValueSlot& slot) {
        if (slot.IsRecord()) return;
        TKeyValueArrayDescriptor* filed = slot.Descriptor();
        const TKeyValueArrayDescriptor* d = filed->Resolve();
        const int dim = d->GetDim(), size = d->GetSize();
        const unsigned type = d->GetType();
        if (type > 6 || dim <= 0 || instances <= 0 || (size == 0 && instances * dim != 1)) return;
        std::vector<uint8_t> record = Utf16Bytes(d->Name().c_str());
        const size_t nameUnits = record.size() / 2 - 1;
        for (uint32_t field : {uint32_t(dim), uint32_t(type), uint32_t(size)})
          for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(field >> (8 * i)));
        if (size) {
          for (int k = 0; k < instances; ++k)
            for (int e = 0; e < dim; ++e) {
              const uint8_t* p = d->GetValue(e, k);
              record.insert(record.end(), p, p + size);
            }
        } else {
          const uint8_t* p = d->GetValue(0, 0);
          size_t n = 0;
          for (;;) {  // one text, or a list's texts up to an empty one
            size_t units = 0;
            while (p && (p[n + 2 * units] || p[n + 2 * units + 1])) ++units;
            n += 2 * units + 2;
            if (type != 6 || units == 0) break;
          }
          if (p && (type == 5 || type == 6))
            record.insert(record.end(), p, p + n);
          else
            record.insert(record.end(), {0, 0});
        }
        slot.kind = rarazurorov_detail::TValueSlot::kRecord;
        slot.ref = Keep(record);
        slot.nameUnits = rarazurorov_detail::SlotNameUnits(nameUnits);
        TKeyValueArrayDescriptor::Destroy(filed);
        ++made;
      });
      TSchemeInternals::Touch(*scheme);
    }
    return made;
  }

 private:
  // Records lie one after the other, as in an image.
  const uint8_t* Keep(const std::vector<uint8_t>& record) {
    const size_t kChunk = 1 << 20;
    if (m_chunks.empty() || m_chunks.back().capacity() - m_chunks.back().size() < record.size()) {
      m_chunks.emplace_back();
      m_chunks.back().reserve(record.size() > kChunk ? record.size() : kChunk);
    }
    std::vector<uint8_t>& chunk = m_chunks.back();
    const size_t at = chunk.size();
    chunk.insert(chunk.end(), record.begin(), record.end());  // within its capacity: no move
    return chunk.data() + at;
  }

  std::deque<std::vector<uint8_t>> m_chunks;
};

}  // namespace files_test
