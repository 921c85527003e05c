// registry/files/detail/key_file_builders.h (internal, included by
// key_file_reader.cpp only)
//
// The builders that the parser (key_file_parser.h) hands records to:
//
//   TInKeyReader::TTreeBuilder  a new tree in one pass: value slots and child
//                               entries gathered per open key and handed to
//                               the node, sorted and exact-size in the
//                               load's arena, when its record closes
//   TInKeyReader::TNullBuilder  the same decisions (which key a record opens
//                               and with how many instances), nothing made
//
// Repeated names: a key record naming a child that exists reads into it
// (with that child's dimension); a value record naming a value that exists
// replaces it. Names arrive sorted from the writer, so each one is first
// compared with the last one of its key; only a key whose names do not
// arrive in order needs a lookup (a hash of the names seen, made then).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "registry/files/detail/key_file_parser.h"
#include "registry/files/in_key_imp.h"
#include "registry/foundation/value_array_descriptor.h"
#include "registry/scheme/detail/node_store.h"
#include "registry/scheme/detail/scheme_internals.h"
#include "registry/scheme/value_slot.h"

namespace rarazurorov_detail {

// ---- names ----------------------------------------------------------------

inline uint64_t HashName(const Byte* units, size_t n, uint64_t seed = 0) {
  uint64_t h = 0xcbf29ce484222325ULL ^ seed;  // FNV-1a over the bytes
  for (size_t i = 0; i < 2 * n; ++i) h = (h ^ units[i]) * 0x100000001b3ULL;
  return h;
}

// The name of a child entry or a value slot.
inline TName NameOf(const TChildEntry& e) {
  const CVelStringT& name = e.node->Name();
  return TName{reinterpret_cast<const Byte*>(name.c_str()), static_cast<size_t>(name.GetLength())};
}
inline TName NameOf(const TValueSlot& s) {
  size_t units = 0;
  const Byte* bytes = TSchemeInternals::SlotNameUnits(s, &units);
  return TName{bytes, units};
}
inline uint64_t PrefixOf(const TChildEntry& e) { return e.prefix; }
inline uint64_t PrefixOf(const TValueSlot& s) { return s.prefix; }

// The order of an entry against a name with its prefix.
template <class Entry>
int CompareEntry(const Entry& e, uint64_t prefix, const TName& name) {
  if (PrefixOf(e) != prefix) return PrefixOf(e) < prefix ? -1 : 1;
  const TName own = NameOf(e);
  return CompareUnits(own.bytes, own.units, name.bytes, name.units);
}

// Ids by hash, open addressing; the caller tells which id holds a name.
class TIdHash {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  template <class Same>
  uint32_t Find(uint64_t hash, Same&& same) const {
    if (m_slots.empty()) return kNone;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
      const TSlot& s = m_slots[i];
      if (s.id == kNone) return kNone;
      if (s.hash == hash && same(s.id)) return s.id;
    }
  }
  // REQUIRES: no id of the same name is in the table.
  void Insert(uint64_t hash, uint32_t id) {
    if ((m_count + 1) * 2 > m_slots.size()) Grow();
    Place(hash, id);
    ++m_count;
  }

 private:
  struct TSlot {
    uint64_t hash;
    uint32_t id;
  };
  void Place(uint64_t hash, uint32_t id) {
    const size_t mask = m_slots.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (m_slots[i].id != kNone) i = (i + 1) & mask;
    m_slots[i] = TSlot{hash, id};
  }
  void Grow() {
    std::vector<TSlot> old(m_slots.empty() ? 16 : m_slots.size() * 2, TSlot{0, kNone});
    old.swap(m_slots);
    for (const TSlot& s : old)
      if (s.id != kNone) Place(s.hash, s.id);
  }

  std::vector<TSlot> m_slots;
  size_t m_count = 0;
};

}  // namespace rarazurorov_detail

// ---- a new tree -------------------------------------------------------------

class TInKeyReader::TTreeBuilder {
  typedef rarazurorov_detail::Byte Byte;
  typedef rarazurorov_detail::TName TName;
  typedef rarazurorov_detail::TChildEntry TChildEntry;
  typedef rarazurorov_detail::TValueSlot TValueSlot;

 public:
  static constexpr bool kStores = true;

  // REQUIRES: root has no children and no values.
  TTreeBuilder(TInKeyImp& root, TNodeStore* store);
  // After an exception: releases what no node took over.
  ~TTreeBuilder();
  TTreeBuilder(const TTreeBuilder&) = delete;
  TTreeBuilder& operator=(const TTreeBuilder&) = delete;

  int Instances() const { return m_levels.back().instances; }
  // The image at `image` holds its records as slots serve them (binary
  // UTF-16 without a string table, names in place): every key made from
  // now on remembers its span in it (TSettingKeyScheme::TImageSpan).
  void KeepSpans(const Byte* image) { m_spanImage = image; }
  rarazurorov_detail::TKeyOpen OpenKey(const TName& name, uint32_t dim);
  void EndKey(size_t offset);
  void Stop(TInKey::TErrorState error, size_t offset);

  void RecordInImage(const Byte* record, size_t nameUnits) {
    const uint32_t prefix = rarazurorov_detail::Prefix32At(record, nameUnits, 0);
    const uint16_t units = rarazurorov_detail::SlotNameUnits(nameUnits);
    const TName name{record, nameUnits};
    auto fill = [&](TValueSlot& slot) {
      slot.prefix = prefix;
      slot.nameUnits = units;
      slot.kind = TValueSlot::kRecord;
      slot.flags = 0;
      slot.ref = record;
    };
    TLevel& level = m_levels.back();
    ++level.valueRecords;
    // The slot is made where it stays (a slot assembled on the stack and
    // copied would be read back wider than it was written).
    if (Appends(level, prefix, name)) {
      m_slots.emplace_back();
      fill(m_slots.back());
      return;
    }
    TValueSlot slot;
    fill(slot);
    AddSlotSlow(level, slot, name);
  }
  bool FixedInImage(const TName& name, unsigned type, size_t size, int dim, const Byte* base);
  bool BeginFixed(const TName& name, unsigned type, size_t size, int dim, size_t bytes,
                  Byte** data) {
    m_record = NewRecord(name, dim, type, size, bytes);
    m_recordUnits = name.units;
    *data = m_record + rarazurorov_detail::RecordHeaderBytes(name.units);
    std::memset(*data, 0, bytes);
    return true;
  }
  void CommitFixed() { RecordInImage(m_record, m_recordUnits); }
  void AbortFixed() {}  // the arena keeps the bytes until the store goes
  void OneElement(const TName& name, unsigned type, int dim, const Byte* data);
  bool BeginList(const TName& name, unsigned type, int dim, bool inImage);
  void ListElement(size_t k, const Byte* data);
  void CommitList();
  void AbortList();

 private:
  struct TLevel {
    TInKeyImp* node;
    int instances;
    // A node made by this load gathers its entries in m_children and
    // m_slots from these bases on; a node read into again (a repeated key
    // record) takes them into its own indexes at once.
    bool fresh;
    bool childrenSorted;
    bool slotsSorted;
    size_t childBase;
    size_t slotBase;
    // The span of a fresh key (null without one) and the records read
    // directly into the key.
    const Byte* spanBegin;
    uint32_t keyRecords;
    uint32_t valueRecords;
    // Made when names stop arriving in order: ids relative to the bases.
    std::unique_ptr<rarazurorov_detail::TIdHash> childHash;
    std::unique_ptr<rarazurorov_detail::TIdHash> slotHash;
  };

  void Push(TInKeyImp* node, bool fresh, const Byte* spanBegin);
  // The common case: a new key whose names arrive in order, `name` after
  // the last one; the slot is appended.
  bool Appends(const TLevel& level, uint32_t prefix, const TName& name) const {
    return level.fresh && level.slotsSorted &&
           (m_slots.size() == level.slotBase ||
            rarazurorov_detail::CompareEntry(m_slots.back(), prefix, name) < 0);
  }
  // Files a slot in the open key, replacing one of the same name.
  void AddSlot(const TValueSlot& slot, const TName& name);
  void AddSlotSlow(TLevel& level, const TValueSlot& slot, const TName& name);
  // The child of the open key named `name`, null if none.
  TInKeyImp* FindChild(TLevel& level, const TName& name, uint64_t prefix);
  // A record in the arena: the name, its 0 unit, the three fields; `bytes`
  // of elements follow (not written).
  Byte* NewRecord(const TName& name, int dim, unsigned type, size_t size, size_t bytes);
  // Hands the level's gathered entries to its node.
  void Finish(TLevel& level);

  TNodeStore* m_store;
  std::vector<TLevel> m_levels;
  std::vector<TChildEntry> m_children;  // each counts its node until handed over
  std::vector<TValueSlot> m_slots;      // descriptors owned until handed over
  Byte* m_record = nullptr;             // the fixed-size record being filled
  size_t m_recordUnits = 0;
  TKeyValueArrayDescriptor* m_list = nullptr;  // the list being filled
  bool m_listInImage = false;
  const Byte* m_spanImage = nullptr;  // see KeepSpans
};

inline void TInKeyReader::TTreeBuilder::AddSlot(const TValueSlot& slot, const TName& name) {
  TLevel& level = m_levels.back();
  ++level.valueRecords;
  if (Appends(level, slot.prefix, name)) {
    m_slots.push_back(slot);
    return;
  }
  AddSlotSlow(level, slot, name);
}

// ---- nothing built -----------------------------------------------------------------

class TInKeyReader::TNullBuilder {
  typedef rarazurorov_detail::Byte Byte;
  typedef rarazurorov_detail::TName TName;

 public:
  static constexpr bool kStores = false;

  TNullBuilder();

  int Instances() const { return m_keys[m_levels.back().key].instances; }
  rarazurorov_detail::TKeyOpen OpenKey(const TName& name, uint32_t dim);
  void EndKey(size_t) { m_levels.pop_back(); }
  void Stop(TInKey::TErrorState, size_t) { m_levels.clear(); }

  void RecordInImage(const Byte*, size_t) {}
  bool FixedInImage(const TName&, unsigned, size_t, int, const Byte*) { return true; }
  bool BeginFixed(const TName&, unsigned, size_t, int, size_t, Byte** data) {
    *data = nullptr;
    return true;
  }
  void CommitFixed() {}
  void AbortFixed() {}
  void OneElement(const TName&, unsigned, int, const Byte*) {}
  bool BeginList(const TName&, unsigned, int, bool) { return true; }
  void ListElement(size_t, const Byte*) {}
  void CommitList() {}
  void AbortList() {}

 private:
  static constexpr uint32_t kNone = rarazurorov_detail::TIdHash::kNone;
  struct TKey {
    uint32_t parent;
    uint32_t nameAt;  // in m_names
    uint32_t nameUnits;
    int instances;
  };
  struct TLevel {
    uint32_t key;
    uint32_t last;  // the last child while names arrive in order, else kNone
    bool sorted;    // every child so far came after the one before
  };

  TName NameOf(uint32_t key) const {
    return TName{reinterpret_cast<const Byte*>(m_names.data() + m_keys[key].nameAt),
                 m_keys[key].nameUnits};
  }
  uint64_t HashOf(uint32_t parent, const TName& name) const {
    return rarazurorov_detail::HashName(name.bytes, name.units, parent);
  }
  // The child of `parent` named `name`, kNone if none (all keys hashed).
  uint32_t Lookup(uint32_t parent, const TName& name);

  // Every key of the load, [0] the root: what a repeated key record needs.
  std::vector<TKey> m_keys;
  std::u16string m_names;
  std::vector<TLevel> m_levels;
  // (parent, name) -> key, made on the first lookup, then kept up.
  bool m_hashed = false;
  rarazurorov_detail::TIdHash m_hash;
};
