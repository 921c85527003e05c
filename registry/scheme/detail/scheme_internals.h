// registry/scheme/detail/scheme_internals.h (internal, not installed)
//
// TSchemeInternals: what the file layer (reader, writer, sync, key sources)
// needs of a scheme node beyond its public contract: its entries, its store,
// its change tracking. A friend of TSettingKeyScheme; nothing here reports
// or marks anything unless it says so.
//
// Thread-safety: as the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "registry/scheme/setting_key_scheme.h"

// Deletions a tracked node remembers until the next save.
struct TNodeJournal {
  std::vector<CVelStringT> deletedValues;
  std::vector<CVelStringT> deletedKeys;
};

class TSchemeInternals {
 public:
  typedef TSettingKeyScheme::TChildIndex TChildIndex;
  typedef TSettingKeyScheme::TValueIndex TValueIndex;

  // A name from units at any alignment.
  static CVelStringT UnitsToString(const unsigned char* units, size_t count);

  // The children to change (the path index holding the node goes) or to read.
  static TChildIndex& Children(TSettingKeyScheme& n) {
    n.PathsChanging();
    return n.Keys;
  }
  static const TChildIndex& Children(const TSettingKeyScheme& n) { return n.Keys; }
  // `node` as a scheme node, null for another kind (cheap for plain nodes).
  static TSettingKeyScheme* SchemeOf(TGenericRegistryKeyImp* node) {
    return TSettingKeyScheme::SchemeOf(node);
  }
  // `node` when it is a plain scheme node (see TSettingKeyScheme::PlainOf).
  static TSettingKeyScheme* PlainOf(TGenericRegistryKeyImp* node) {
    return TSettingKeyScheme::PlainOf(node);
  }
  // After entries were handed to the indexes wholesale, sorted: the
  // prefixes (see setting_key_scheme.h) are taken to fit them; entries
  // that carry their prefixes at skip 0 already (`prefixedAtZero`) keep
  // them where their names share no start.
  static void IndexEntries(TSettingKeyScheme& n, bool prefixedAtZero = false) {
    n.IndexChildren(prefixedAtZero);
    n.IndexValues(prefixedAtZero);
  }
  // The child of a name given as units (any alignment), null if none; and
  // the slot of one.
  static TGenericRegistryKeyImp* FindChild(const TSettingKeyScheme& n,
                                           const unsigned char* units, size_t count) {
    const TSettingKeyScheme::TChildKey key = n.ChildKey(units, count);
    const rarazurorov_detail::TChildEntry* e = n.Keys.Find(
        [&](const rarazurorov_detail::TChildEntry& c) { return TSettingKeyScheme::Order(c, key); });
    return e ? e->node : nullptr;
  }
  static rarazurorov_detail::TValueSlot* FindSlot(const TSettingKeyScheme& n,
                                                   const unsigned char* units, size_t count) {
    const TSettingKeyScheme::TValueKey key = n.ValueKey(units, count);
    return n.Values.Find(
        [&](const rarazurorov_detail::TValueSlot& s) { return TSettingKeyScheme::Order(s, key); });
  }
  static TValueIndex& Slots(TSettingKeyScheme& n) { return n.Values; }
  static const TValueIndex& Slots(const TSettingKeyScheme& n) { return n.Values; }
  static TNodeStore* Store(const TSettingKeyScheme& n) { return n.Store; }
  typedef TSettingKeyScheme::TImageSpan TImageSpan;
  static const TImageSpan& Span(const TSettingKeyScheme& n) { return n.Span; }
  static void SetSpan(TSettingKeyScheme& n, const TImageSpan& span) { n.Span = span; }
  static void AttachStore(TSettingKeyScheme& n, TNodeStore* store) { n.AttachStore(store); }
  // After entries were inserted or removed behind the node's back.
  static void Touch(TSettingKeyScheme& n) { ++n.Version; }

  static TKeyValueArrayDescriptor* Descriptor(const TSettingKeyScheme& n,
                                              rarazurorov_detail::TValueSlot& slot) {
    return n.SlotDescriptor(slot);
  }
  static CVelStringT SlotName(const TSettingKeyScheme& n,
                              const rarazurorov_detail::TValueSlot& slot) {
    return n.SlotName(slot);
  }
  static rarazurorov_detail::TValueSlot* FindSlot(const TSettingKeyScheme& n,
                                                   const CVelStringT& name) {
    return n.FindSlot(name);
  }

  // Change tracking.
  static void SetTracked(TSettingKeyScheme& n, bool tracked) {
    if (tracked)
      n.SchemeFlags |= TSettingKeyScheme::kTracked;
    else
      n.SchemeFlags &= static_cast<uint8_t>(~TSettingKeyScheme::kTracked);
  }
  static bool IsTracked(const TSettingKeyScheme& n) {
    return (n.SchemeFlags & TSettingKeyScheme::kTracked) != 0;
  }
  static bool IsKeyAdded(const TSettingKeyScheme& n) {
    return (n.SchemeFlags & TSettingKeyScheme::kKeyAdded) != 0;
  }
  static const TNodeJournal* Journal(const TSettingKeyScheme& n) { return n.Journal; }
  static void RememberDeletion(TSettingKeyScheme& n, const CVelStringT& name, bool key);
  static void DropJournal(TSettingKeyScheme& n);
  // Forgets the node's own change marks (slot flags, kKeyAdded, journal);
  // the dirty flags are the caller's.
  static void ClearChanges(TSettingKeyScheme& n);
  // Marks the next descriptor write on the node as one that comes from the
  // file (it sets no dirty bit and no change mark, and is still reported).
  static void WriteFromFile(TSettingKeyScheme& n, bool fromFile) { n.m_fromFile = fromFile; }

  // Dispatch for changes that come from the file: reported, not marked.
  static void ReportAddKey(TSettingKeyScheme& n, TGenericRegistryKeyImp* child) {
    n.NotifyAddKey(child, false);
  }
  static void ReportDeleteKey(TSettingKeyScheme& n, TGenericRegistryKeyImp* child) {
    n.NotifyDeleteKey(child, false);
  }
  static void ReportAddValue(TSettingKeyScheme& n, const CVelStringT& name, int dim,
                             unsigned type, int size) {
    n.NotifyAddValue(name, dim, type, size, false);
  }
  static void ReportDeleteValue(TSettingKeyScheme& n, const CVelStringT& name, int dim,
                                unsigned type, int size) {
    n.NotifyDeleteValue(name, dim, type, size, false);
  }
  static void ReportSetValue(TSettingKeyScheme& n, u64& handle, int index, int instance) {
    n.NotifySetValue(handle, index, instance);
  }
  static bool HasTargets(const TSettingKeyScheme& n) { return !n.IsNotifyListEmpty(); }

  // Entries, without report, mark or journal.
  static bool FileChild(TSettingKeyScheme& n, TGenericRegistryKeyImp* child) {
    return n.FileKey(child->Name(), child);
  }
  static bool UnfileChild(TSettingKeyScheme& n, const CVelStringT& name,
                          TGenericRegistryKeyImp* child) {
    return n.UnfileKey(name, child);
  }
  // Inserts a slot in name order (REQUIRES: its name is not filed), and
  // takes the slot of a name out (false when there is none).
  static void InsertSlot(TSettingKeyScheme& n, const rarazurorov_detail::TValueSlot& slot);
  static bool TakeSlot(TSettingKeyScheme& n, const CVelStringT& name,
                       rarazurorov_detail::TValueSlot* out);
  // Where a slot's name lies: units at any alignment.
  static const unsigned char* SlotNameUnits(const rarazurorov_detail::TValueSlot& s, size_t* n);
  static void SetParent(TSettingKeyScheme& child, TGenericRegistryKeyImp* parent) {
    child.Parent = parent;
  }

  static void ReleaseParentLink(TSettingKeyScheme& n, TGenericRegistryKeyImp* child) {
    n.ReleaseParentLink(child);
  }
  static void WithdrawSubtreeTargets(TSettingKeyScheme& n, TGenericRegistryKeyImp* child) {
    n.WithdrawSubtreeTargets(child);
  }
};
