// Helpers of the scheme tests: a target that records what it hears, access
// to the node's private state, and small builders.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "registry/rarazurorov.h"
#include "registry/scheme/detail/path_index.h"

namespace scheme_test {

inline std::string Narrow(const CVelStringT& text) {
  std::string out;
  for (const char16_t* p = text.c_str(); *p; ++p)
    out += *p < 128 ? static_cast<char>(*p) : '?';
  return out;
}

inline std::string NameOf(const TGenericRegistryKeyImp* node) {
  return node ? Narrow(node->GetName()) : std::string("(null)");
}

// Records every notification as one line, "<tag> <event> ...", into a log
// that several targets may share, then runs `action` (when set) with the
// line: tests use it to change the tree from inside a callback.
class RecordingTarget : public TGenRegKeyNotifyTarget {
 public:
  RecordingTarget(std::vector<std::string>* log, std::string tag)
      : m_log(log), m_tag(std::move(tag)) {}

  std::function<void(const std::string&)> action;

  // The protected list-keeping registration of the base.
  void Reg(TGenericRegistryKeyImp* node, unsigned mask) { Register(node, mask); }
  void UnReg(TGenericRegistryKeyImp* node, unsigned mask) { UnRegister(node, mask); }

  void NotifyDeleteKey(TGenericRegistryKeyImp* key, TGenericRegistryKeyImp* parent) override {
    Record("delKey " + NameOf(key) + " " + NameOf(parent));
    if (callBase) TGenRegKeyNotifyTarget::NotifyDeleteKey(key, parent);
    Act("delKey " + NameOf(key) + " " + NameOf(parent));
  }
  void NotifyAddKey(TGenericRegistryKeyImp* key, TGenericRegistryKeyImp* parent) override {
    Record("addKey " + NameOf(key) + " " + NameOf(parent));
    Act("addKey " + NameOf(key) + " " + NameOf(parent));
  }
  void NotifyDeleteValue(const CVelStringT& name, int dim, TGenericRegistryKeyImp* key,
                         unsigned type, int size) override {
    const std::string line = "delValue " + Narrow(name) + " " + Shape(dim, key, type, size);
    Record(line);
    Act(line);
  }
  void NotifyAddValue(const CVelStringT& name, int dim, TGenericRegistryKeyImp* key,
                      unsigned type, int size) override {
    const std::string line = "addValue " + Narrow(name) + " " + Shape(dim, key, type, size);
    Record(line);
    Act(line);
  }
  void NotifySetValue(const CVelStringT& name, int index, const TGenericRegistryKey& key) override {
    const std::string line = "setValue " + Narrow(name) + "[" + std::to_string(index) + "] " +
                             NameOf(key.GetRegistry()) + "#" +
                             std::to_string(key.GetTotalIndex());
    Record(line);
    Act(line);
  }

  bool callBase = true;  // NotifyDeleteKey calls the base (list upkeep)

 private:
  static std::string Shape(int dim, TGenericRegistryKeyImp* key, unsigned type, int size) {
    return "dim=" + std::to_string(dim) + " key=" + NameOf(key) + " type=" +
           std::to_string(type) + " size=" + std::to_string(size);
  }
  void Record(const std::string& line) {
    if (m_log) m_log->push_back(m_tag.empty() ? line : m_tag + " " + line);
  }
  void Act(const std::string& line) {
    if (action) action(line);
  }

  std::vector<std::string>* m_log;
  std::string m_tag;
};

// One byte of type 3.
inline TBinValue<unsigned char> Byte(unsigned char b) { return TBinValue<unsigned char>(b); }

// A value of any type and size, borrowing or holding `data`.
class Value : public TSimpleBinValue {
 public:
  Value(unsigned type, unsigned size, const void* data) {
    SetValue({type, size, 1}, static_cast<const unsigned char*>(data), true);
  }
  explicit Value(const char16_t* text) {
    SetValue({5, 0, 1}, reinterpret_cast<const unsigned char*>(text), true);
  }
};

// A value that reports any info it is given (TSimpleBinValue keeps 8 bits
// of the type code).
class RawValue : public zu_com::bin_value {
 public:
  RawValue(unsigned type, unsigned size, const unsigned char* data)
      : m_info{type, size, 1}, m_data(data) {}
  long SetValue(const zu_com::bin_value_info&, const unsigned char*, bool) override {
    return zu_com::kBinValueFailed;
  }
  zu_com::bin_value_info GetInfo() const override { return m_info; }
  const unsigned char* GetValue() const override { return m_data; }
  int GetDataSize() const override { return static_cast<int>(m_info.size); }
  unsigned GetType() const override { return m_info.type; }
  const unsigned char* GetData() const override { return m_data; }
  unsigned GetSize() const override { return m_info.size; }

 private:
  zu_com::bin_value_info m_info;
  const unsigned char* m_data;
};

inline const unsigned char* Text(const char16_t* text) {
  return reinterpret_cast<const unsigned char*>(text);
}

inline std::u16string ReadText(const unsigned char* bytes) {
  return bytes ? std::u16string(reinterpret_cast<const char16_t*>(bytes)) : u"(null)";
}

}  // namespace scheme_test

// Private state of the scheme node, for the tests (a friend of the class).
class TSettingKeySchemeAccess {
 public:
  static TSettingKeyScheme* Scheme(TGenericRegistryKeyImp* node) {
    return dynamic_cast<TSettingKeyScheme*>(node);
  }
  static int ParentDim(TGenericRegistryKeyImp* node) { return Scheme(node)->GetParentDim(); }
  // Whether the node holds storage for children (a leaf holds none).
  static bool HasKeyMap(TGenericRegistryKeyImp* node) { return Scheme(node)->Keys.HoldsMemory(); }
  // The mask of the target's entry on the node, 0 without one.
  static unsigned MaskOf(TGenericRegistryKeyImp* node, const TGenRegKeyNotifyTarget& target) {
    TSettingKeyScheme* s = Scheme(node);
    return s->NotifyList ? s->NotifyList->MaskOf(&target) : 0;
  }
  static int EntryCount(TGenericRegistryKeyImp* node) {
    TSettingKeyScheme* s = Scheme(node);
    return s->NotifyList ? s->NotifyList->GetCount() : 0;
  }
  // The protected forms.
  static u64 FileValue(TGenericRegistryKeyImp* node, const CVelStringT& name,
                       TKeyValueArrayDescriptor* d, bool report, bool replace) {
    return Scheme(node)->AddValue(name, d, report, replace);
  }
  static bool FileNode(TGenericRegistryKeyImp* parent, TGenericRegistryKeyImp* node, bool report) {
    return Scheme(parent)->AddKey(node, report);
  }
  // Whether the node is marked as held by its root's index of paths read.
  static bool PathMarked(TGenericRegistryKeyImp* node) { return Scheme(node)->PathMark; }
  // How far up a read climbs to the root to take the root's index.
  static constexpr int kPlainRootLevels = TSettingKeyScheme::kPlainRootLevels;
  // The keys' parts of paths that the root's index of paths read holds,
  // and the whole paths to values.
  static size_t IndexedPaths(TGenericRegistryKeyImp* root) {
    const TSettingKeyScheme* s = Scheme(root);
    return s->Paths ? s->Paths->Size() - s->Paths->ValuePaths() : 0;
  }
  static size_t IndexedValuePaths(TGenericRegistryKeyImp* root) {
    const TSettingKeyScheme* s = Scheme(root);
    return s->Paths ? s->Paths->ValuePaths() : 0;
  }
  static constexpr size_t kMaxValuePaths = rarazurorov_detail::TPathIndex::kMaxValuePaths;
  // Files `key` in the index of `root` as what `path` reaches from the
  // root, under `hash`, and reads `path` through the index.
  static void FileIndexed(TGenericRegistryKeyImp* root, uint64_t hash, const std::u16string& path,
                          TGenericRegistryKeyImp* key) {
    Scheme(root)->FileIndexed(hash, root, path.c_str(), path.size(), Scheme(key));
  }
  // With `start`: as read from that key of the tree.
  static TGenericRegistryKeyImp* FindIndexed(TGenericRegistryKeyImp* root, uint64_t hash,
                                             const std::u16string& path,
                                             TGenericRegistryKeyImp* start = nullptr) {
    return Scheme(root)->FindIndexed(hash, start ? start : root, path.c_str(), path.size());
  }

};
