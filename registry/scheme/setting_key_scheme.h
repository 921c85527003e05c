// registry/scheme/setting_key_scheme.h
//
// TSettingKeyScheme: the concrete, writable, multi-dimensional, notifying
// key node: the in-memory tree that hosts build at run time, and the base of
// the file-loaded node. One object stands for one key in all its instances:
// children are stored once, by name; values are arrays spanning all
// instances of the key.
//
//   TGenericRegistryKeyPtr root = TSettingKeyScheme::Root();   // process-wide
//   TGenericRegistryKeyPtr mine = TSettingKeyScheme::CreateRoot(u"settings");
//   mine->AddKey(u"Channels", 4);                  // 4 instances
//   TGenericRegistryKey ch(TGenericRegistryKey(mine, 0), u"Channels", 2, false);
//
// Names are compared ordinally (CVelStringT::Compare); children and values
// are kept and enumerated in ascending order. GetKey and HasValue take a
// plain name (never a path) and allocate nothing.
//
// Dimensions: a key of dimension d below a parent with P instances has
// P * d instances (GetInstanceCount); every value of the key stores its
// elements once per instance. AddKey refuses a negative dimension and one
// whose product with the parent's instance count does not fit in 32 bits
// (up to INT_MAX instances are a key); no storage is sized from such a
// count. Dimension 0 is a key without instances (its values hold no
// elements).
//
// Value handles: the address of the value's descriptor (0: none). Every
// operation that takes a handle by reference resolves forwarding
// descriptors and writes the resolved handle back. A handle stays valid
// while its value exists (a rename keeps it); DeleteValue clears the
// caller's variable, other copies must be dropped by their holders.
//
// Changes: every change sets its dirty bit on the node and its ancestors and
// tells the targets registered on the node where it happens, synchronously,
// in registration order (see notify_target_list.h for the rules). Order of
// events: AddKey one addition; DeleteKey the events of emptying the child
// (its values, then its children, each on its own node), then the deletion;
// RenameKey a deletion under the old name, then an addition under the new
// one; AddValue the element writes that changed bytes, then the addition;
// RenameValue a deletion, then an addition; Flush the values before the keys.
//
// Callbacks may change the tree: every operation that reports holds a
// counted reference to its node until it returns, so a target that deletes
// the key through its parent (or drops the last reference) leaves the
// operation running on a live, emptied node that dies afterwards.
//
// Parent links are not counted. A child that outlives its parent (someone
// still holds it) has its Parent link cleared when the parent dies, and a
// deleted child has it cleared when DeleteKey returns; such a node is a root
// from then on, safe to use.
//
// Storage: children and values are kept in two ordered flat sequences of small
// entries (flat_index.h, value_slot.h): a lookup is a search over adjacent
// memory that compares a name prefix first and builds nothing. A path read by
// TGenericRegistryKey searches a node made by this class (or by the file
// layer's reader) with the path's units in place and reads a value still in its
// record without making its descriptor; a read from a root also keeps the keys
// it passed in the root's index of paths read (detail/path_index.h), which a
// loss or rename of a child under any of them drops whole. A value is a slot
// that points either at a value record in a node store (a tree read from a
// file reads its values in place) or at a descriptor the node owns. A record
// becomes a descriptor when its handle is first given out (HasValue, the
// value iterator, AddValue), so value handles are descriptor addresses as
// always and stay valid while the value lives. Iterators walk the live
// sequences and stay on course when entries are added or removed during a
// walk (they find their place again by name). The registration list is made
// on first use (vel_operator_new, released with free).
//
// Change tracking: besides the dirty flags, every slot remembers whether
// its value was written, added or renamed since the tree was last saved,
// and a node of a tree bound to a file (a tracked tree) remembers the
// names of the values and children deleted since then. The key source uses
// both to save changes per value and to merge a file that another process
// changed; the dirty flags keep their meaning for callers.
//
// Thread-safety: none; one thread at a time per tree. Root() is safe on a
// first call from several threads.
#pragma once

#include <cstdint>

#include "registry/core/generic_registry_key_imp.h"
#include "registry/foundation/value_array_descriptor.h"
#include "registry/scheme/flat_index.h"
#include "registry/scheme/value_slot.h"

class TNotifyTargetList;
class TNodeStore;
namespace rarazurorov_detail {
class TPathIndex;
}
struct TNodeJournal;

class RARAZUROROV_API TSettingKeyScheme : public TGenericRegistryKeyImp {
 public:
  // The process-wide root "root" (dimension 1, parent dimension 1), made on
  // the first call and kept until the module unloads; each call returns a
  // new counted pointer to the same node.
  static TGenericRegistryKeyPtr Root();
  // A new root of a tree of the host's own (dimension 1, parent dimension
  // 1, no parent); it dies with the last pointer to it.
  static TGenericRegistryKeyPtr CreateRoot(const CVelStringT& name);

  // Releases the children (clearing the Parent links of those that survive),
  // destroys the values and drops the registrations; reports nothing.
  ~TSettingKeyScheme() override;                                                  // 0
  bool IsWritable() const override;                                               // 1: true
  bool DoesNotify() const override;                                               // 2: true
  bool IsMultiDimensional() const override;                                       // 3: true
  // The child filed under exactly `name`, null if none.
  TGenericRegistryKeyImp* GetKey(const CVelStringT& name) const override;         // 4
  TGenericRegistryKeyImp* GetParent() const override;                             // 5
  int GetKeysCount() const override;                                              // 6
  int GetKeyDim() const override;                                                 // 7
  // 0 when there is no such child.
  int GetChildKeyDim(const CVelStringT& name) const override;                    // 8
  // Over the children in name order; the caller deletes it. The walk
  // follows the live children: one added after the cursor appears, one
  // removed before the iterator reaches it does not.
  zu_std::generic_iterator<TGenericRegistryKeyImp*>* CreateKeyIterator() const override;  // 9
  // The descriptor filed under exactly `name` (not resolved), 0 if none. A
  // value read from a file gets its descriptor here (std::bad_alloc when
  // memory for it cannot be had).
  u64 HasValue(const CVelStringT& name) const override;                           // 10
  // The next four resolve the handle; 0, 0, 0 and null without a value.
  int GetValueDim(u64& handle) const override;                                    // 11
  unsigned int GetValueType(u64& handle) const override;                          // 12
  int GetValueSize(u64& handle) const override;                                   // 13
  // Element `index` of key instance `instance` (a total index); null when
  // either lies outside the value.
  const unsigned char* GetValue(u64& handle, int index, int instance) const override;  // 14
  // Empty without a value.
  CVelStringT GetValueName(u64& handle) const override;                           // 15
  int GetValuesCount() const override;                                            // 16
  // Over the values in name order, yielding their handles (descriptors are
  // made as the walk reaches them); the caller deletes it. Follows the live
  // values as the key iterator does.
  zu_std::generic_iterator<u64>* CreateValueIterator() const override;            // 17
  // Makes and files a child; false for an empty or taken name and for a
  // refused dimension (see above), with nothing changed or reported.
  bool AddKey(const CVelStringT& name, int dim) override;                         // 18
  // Empties the child (reporting each deletion on its own node), removes it
  // and reports its deletion here. A target registered here with
  // grcSubtree is withdrawn from the removed subtree. False if no such child.
  bool DeleteKey(const CVelStringT& name) override;                               // 19
  // Re-files a child under `newName`, keeping its subtree, values and
  // registrations. False when newName is empty or taken or oldName missing.
  bool RenameKey(const CVelStringT& oldName, const CVelStringT& newName) override;  // 20
  // Deletes every value, then every child, one by one; always true.
  bool Flush() override;                                                          // 21
  // Writes one element; false without a value or outside it. Equal bytes
  // change, mark and report nothing.
  bool SetValue(u64& handle, int index, int instance, const unsigned char* data) override;  // 22
  // A new value of `dim` elements shaped by `value` (type code and element
  // size; size 0 makes variable-size storage), every element of every
  // instance a copy of value's bytes (none: zeros, or no bytes). 0 for an
  // empty or taken name, a negative dim, a type code above 254, or storage
  // that cannot be sized.
  u64 AddValue(const CVelStringT& name, const zu_com::bin_value& value, int dim) override;  // 23
  // Removes the value of the handle's name and sets the handle to 0;
  // always true (handle 0: nothing happens).
  bool DeleteValue(u64& handle) override;                                         // 24
  // The handle and data stay; false when newName is empty or taken or the
  // handle names no filed value.
  bool RenameValue(u64& handle, const CVelStringT& newName) override;             // 25
  // Merges `mask` into the target's registration here; with grcSubtree in
  // the merged mask the call is passed on to every child. Always true.
  bool RegisterNotify(TGenRegKeyNotifyTarget& target, unsigned int mask) override;    // 26
  // Withdraws the bits of `mask` (grcSubtree is never withdrawn); passed on
  // to the children unless the registration here changed and carries no
  // grcSubtree. Always true.
  bool UnRegisterNotify(TGenRegKeyNotifyTarget& target, unsigned int mask) override;  // 27

  // Called by a descriptor of this node after it changed an element: marks
  // grcSetValue and tells the targets. A descriptor calls it as the last
  // thing it does: a callback may destroy the descriptor.
  void OnValueChange(TKeyValueArrayDescriptor* descriptor, int index, int instance);

  // Number of instances of this key through all its ancestors.
  int GetInstanceCount() const { return MultiplyDimensions(ParentDim, KeyDim); }

 protected:
  // REQUIRES: dim and parentDim are not negative and their product fits.
  TSettingKeyScheme(const CVelStringT& name, int dim, int parentDim,
                    TGenericRegistryKeyImp* parent);

  int GetParentDim() const { return ParentDim; }
  // Whether a child of dimension `dim` may be made here: `dim` is not
  // negative and the child's instances fit in 32 bits.
  bool AcceptsChildDim(int dim) const;
  // Files a node made by the caller: a TSettingKeyScheme (or derived) whose
  // parent is this node, whose parent dimension is GetInstanceCount() and
  // whose dimension AddKey would accept. With `report` the addition is
  // reported like the public AddKey. The caller keeps its own reference; a
  // node that was not filed stays the caller's.
  bool AddKey(TGenericRegistryKeyImp* node, bool report);
  // Files a descriptor made by the caller; with `replace` an existing value
  // of that name is destroyed silently. 0: the descriptor stays the caller's.
  u64 AddValue(const CVelStringT& name, TKeyValueArrayDescriptor* descriptor, bool report,
               bool replace);
  // Clears the Parent link (the parent is going away).
  void DetachFromParent() { Parent = nullptr; }

 private:
  friend class TSettingKeySchemeAccess;  // the tests
  friend class TSchemeInternals;         // the file layer: reader, writer, sync
  friend class TSchemeKeyIterator;
  friend class TSchemeValueIterator;
  friend class TGenericRegistryKey;  // the direct route of path reads
  friend class rarazurorov_detail::TPathIndex;

  // A node of exactly this class, marked for the direct route of path reads.
  static TSettingKeyScheme* MakePlain(const CVelStringT& name, int dim, int parentDim,
                                      TGenericRegistryKeyImp* parent);

  // GetKey for a name of `count` units at `units` (aligned), without a
  // string. `readable` (count or more) units may be read at `units`. With
  // `owner` the caller is about to read a value of the child.
  TGenericRegistryKeyImp* FindChild(const char16_t* units, int count, int readable,
                                    bool owner = false) const {
    const TChildKey key = ChildKey(rarazurorov_detail::UnitBytes(units), static_cast<size_t>(count),
                                   static_cast<size_t>(readable));
    const rarazurorov_detail::TChildEntry* e =
        Keys.FindByPrefix(key.prefix, [&](const rarazurorov_detail::TChildEntry& c) {
          // Likely the child: what a lookup reads of it (up to Values)
          // spans two or three lines, and the compare of its name is about
          // to fetch the first; its entries come next (a load's arena keeps
          // a node's values right after its children).
          const char* const node = reinterpret_cast<const char*>(c.node);
          __builtin_prefetch(node + 40);
          __builtin_prefetch(node + 87);  // about where Values ends
          PrefetchRead(c.hint, owner ? c.records : nullptr);
          return key.exact ? 0 : CompareNames(c, key);
        });
    return e ? e->node : nullptr;
  }
  TGenericRegistryKeyImp* FindChild(const char16_t* units, int count) const {
    return FindChild(units, count, count);
  }
  // The entry of the value named by `count` units at `units`, null if none.
  rarazurorov_detail::TValueSlot* FindValueSlot(const char16_t* units, int count) const;
  // What TGenericRegistryKey::GetValue(path, ...) does with this node as
  // the owner of the value of entry `slot`, for a value still read in
  // place: element `index` of instance `instance` into `value`, refused as
  // that call refuses. kByHandle for a value that has a descriptor (or
  // needs one): *handle is then what HasValue returns.
  enum TPathRead { kReadDone, kReadRefused, kByHandle };
  TPathRead ReadSlot(rarazurorov_detail::TValueSlot& slot, int index, int instance, bool check,
                     zu_com::bin_value& value, u64* handle) const;

  typedef rarazurorov_detail::TFlatIndex<rarazurorov_detail::TChildEntry> TChildIndex;
  typedef rarazurorov_detail::TFlatIndex<rarazurorov_detail::TValueSlot> TValueIndex;

  enum : uint8_t {
    kTracked = 0x01,   // a tree bound to a file: deletions are remembered
    kKeyAdded = 0x02,  // added (or renamed to its name) since the last save
    kValuesMarked = 0x04,  // a value slot may carry kChanged or kAdded
  };

  // Entry prefixes are taken after the units that every name of the index
  // starts with (KeySkip, ValueSkip), so that names sharing a long start
  // (L3Key000 .. L3Key099) still differ in their prefixes and a lookup
  // compares whole names only to confirm what it found.
  struct TChildKey {
    uint64_t prefix;
    const unsigned char* units;  // any alignment
    size_t count;
    // An entry of an equal prefix holds this very name: the name is the
    // index's whole (empty) skip and a rest whole in the prefix.
    bool exact;
  };
  struct TValueKey {
    uint32_t prefix;
    const unsigned char* units;
    size_t count;
  };
  // `readable` (count or more) units may be read at `units`.
  TChildKey ChildKey(const unsigned char* units, size_t count, size_t readable) const {
    const uint64_t prefix = rarazurorov_detail::Prefix64At(units, count, KeySkip, readable);
    return TChildKey{prefix, units, count, KeySkip == 0 && !(prefix & 1)};
  }
  TChildKey ChildKey(const unsigned char* units, size_t count) const {
    return ChildKey(units, count, count);
  }
  TValueKey ValueKey(const unsigned char* units, size_t count) const {
    return TValueKey{rarazurorov_detail::Prefix32At(units, count, ValueSkip), units, count};
  }
  TChildKey ChildKey(const CVelStringT& name) const {
    return ChildKey(rarazurorov_detail::UnitBytes(name.c_str()),
                    static_cast<size_t>(name.GetLength()));
  }
  TValueKey ValueKey(const CVelStringT& name) const {
    return ValueKey(rarazurorov_detail::UnitBytes(name.c_str()),
                    static_cast<size_t>(name.GetLength()));
  }
  // The order of an entry against a key: negative when it sorts before.
  // The prefixes decide nearly always; whole names only on a tie.
  static int Order(const rarazurorov_detail::TChildEntry& e, const TChildKey& key) {
    if (e.prefix != key.prefix) return e.prefix < key.prefix ? -1 : 1;
    return key.exact ? 0 : CompareNames(e, key);
  }
  static int Order(const rarazurorov_detail::TValueSlot& s, const TValueKey& key) {
    if (s.prefix != key.prefix) return s.prefix < key.prefix ? -1 : 1;
    return CompareNames(s, key);
  }
  // The units of a node's name as bytes.
  static const unsigned char* NameUnits(const TGenericRegistryKeyImp* node, size_t* count) {
    const CVelStringT& name = node->Name();
    *count = static_cast<size_t>(name.GetLength());
    return rarazurorov_detail::UnitBytes(name.c_str());
  }
  static int CompareNames(const rarazurorov_detail::TChildEntry& e, const TChildKey& key) {
    size_t count = 0;
    const unsigned char* const units = NameUnits(e.node, &count);
    return rarazurorov_detail::CompareUnits(units, count, key.units, key.count);
  }
  static int CompareNames(const rarazurorov_detail::TValueSlot& s, const TValueKey& key);
  // Before a name is filed: the skip shrinks to what it shares with the
  // names filed, and the prefixes are taken anew.
  void FitChildSkip(const unsigned char* units, size_t count);
  void FitValueSkip(const unsigned char* units, size_t count);
  // After entries came in sorted and whole (a load): the longest skips and
  // their prefixes (kept when taken at skip 0, `prefixedAtZero`, and the
  // skip stays 0).
  void IndexChildren(bool prefixedAtZero = false);
  void IndexValues(bool prefixedAtZero = false);
  // Takes every entry's prefix anew at the current skip (unless
  // `prefixes` is false) and its prefetch hints.
  void PrefixChildren(bool prefixes = true);
  // The prefetch hints of an entry for its node (see TChildEntry).
  static void SetHints(rarazurorov_detail::TChildEntry& e);
  // Where the record of this node's first value lies, null when it has a
  // descriptor or no value.
  const void* FirstRecord() const;
  // Lines of a child's records that a value read through it prefetches.
  static constexpr int kRecordLines = 8;
  // Fetches, ahead of a read through a key, the first lines of its `entries`
  // and, for a value read, the lines from its first `records` on (those of
  // an ordinary key, which would otherwise come only once the slot is
  // found). Null: nothing.
  static void PrefetchRead(const void* entries, const void* records) {
    if (const char* const e = static_cast<const char*>(entries)) {
      __builtin_prefetch(e);
      __builtin_prefetch(e + 64);
      __builtin_prefetch(e + 128);
    }
    if (const char* const r = static_cast<const char*>(records)) {
      for (int line = 0; line < kRecordLines; ++line) __builtin_prefetch(r + 64 * line);
    }
  }
  void PrefixValues();

  // A path read in this root's tree through its index of paths read before
  // (see path_index.h): the key that the `count` units at `units` (1 or
  // more) reached from `start` when they were filed, null when they are not
  // filed (the walk down decides then, and files the key it reached with
  // FileIndexed when the path was read before). `hash` is
  // TPathIndex::Hash(start, units, count).
  TSettingKeyScheme* FindIndexed(uint64_t hash, const void* start, const char16_t* units,
                                 size_t count) const;
  // The same for a whole path to a value (`hash` is TPathIndex::ValueHash):
  // the value's entry, its key in *node; null when the path is not filed
  // or the key's entries changed since (the walk and its value search
  // decide then, and FileValue files what they found).
  rarazurorov_detail::TValueSlot* FindFiledValue(uint64_t hash, const void* start,
                                                 const char16_t* units, size_t count,
                                                 TSettingKeyScheme** node) const;
  // Whether a path of hash `hash` was read in this root's tree before (a
  // walk down files the key it reached only then); marks it read.
  bool ReadBefore(uint64_t hash) const;
  // Files `node` as what the `count` units at `units` of hash `hash` reach
  // from `start` (TPathIndex::File): false when it could not be.
  bool FileIndexed(uint64_t hash, const void* start, const char16_t* units, size_t count,
                   TSettingKeyScheme* node) const;
  // Files entry `slot` of `node` as the value that the `count` units at
  // `units` (a whole path, hash `hash`) name from `start`.
  bool FileValue(uint64_t hash, const void* start, const char16_t* units, size_t count,
                 TSettingKeyScheme* node, rarazurorov_detail::TValueSlot* slot) const;
  // This root's index, made on first use; null for a node with a parent or
  // without memory.
  rarazurorov_detail::TPathIndex* PathIndex() const;
  // Before this node's children change: the index that holds it goes.
  void PathsChanging() {
    if (PathMark) DropPaths();
  }
  void DropPaths();

  // Files `node` under `name` (shared by both AddKey forms and RenameKey).
  bool FileKey(const CVelStringT& name, TGenericRegistryKeyImp* node);
  // Removes the child entry of `node` (filed under `name`); false when the
  // name holds another node or none. The entry's reference is released.
  bool UnfileKey(const CVelStringT& name, TGenericRegistryKeyImp* node);
  // The part of DeleteKey after the child was emptied: removes it, reports
  // its deletion and lets go of its subtree. False when `name` no longer
  // holds `node`.
  bool RemoveFlushedChild(const CVelStringT& name, TGenericRegistryKeyImp* node);
  // Empties `top` as the nested DeleteKey calls of Flush would, on an
  // explicit stack (for subtrees too deep for the call stack).
  static void EmptyDeepSubtree(TSettingKeyScheme& top);
  // Withdraws this node's grcSubtree registrations from a removed child.
  void WithdrawSubtreeTargets(TGenericRegistryKeyImp* child);
  // Clears the Parent link of `child` if it still names this node.
  void ReleaseParentLink(TGenericRegistryKeyImp* child);
  // `node` when it is a plain node (made by this class's or the file
  // layer's factories, marked for the direct route: of exactly this class
  // or TInKeyImp), else null.
  static TSettingKeyScheme* PlainOf(TGenericRegistryKeyImp* node) {
    return node->m_schemeReads ? static_cast<TSettingKeyScheme*>(node) : nullptr;
  }
  // The root of this plain node's tree, null when a node of another kind
  // lies on the way up (its index serves no path read below that node) or
  // the root is more than kPlainRootLevels up (a read from so deep a key
  // walks down rather than climb to the root first).
  static constexpr int kPlainRootLevels = 64;
  const TSettingKeyScheme* PlainRoot() const {
    const TSettingKeyScheme* node = this;
    for (int level = 0; node && node->Parent; ++level)
      node = level < kPlainRootLevels ? PlainOf(node->Parent) : nullptr;
    return node;
  }
  // `node` as a scheme node, null for another kind: plain nodes are known
  // to be, so only host subclasses pay for the cast.
  static TSettingKeyScheme* SchemeOf(TGenericRegistryKeyImp* node) {
    TSettingKeyScheme* plain = PlainOf(node);
    return plain ? plain : dynamic_cast<TSettingKeyScheme*>(node);
  }
  void FlushKeys();
  void DeleteKeys();
  void FlushValues();
  void DeleteValues();

  // The slot of `name`, null if none.
  rarazurorov_detail::TValueSlot* FindSlot(const CVelStringT& name) const;
  // Makes the descriptor of a record slot (the slot then holds it).
  TKeyValueArrayDescriptor* Promote(rarazurorov_detail::TValueSlot& slot) const;
  // The descriptor of a slot, made first for a record. bad_alloc when it
  // cannot be made.
  TKeyValueArrayDescriptor* SlotDescriptor(rarazurorov_detail::TValueSlot& slot) const;
  // The name of a slot.
  CVelStringT SlotName(const rarazurorov_detail::TValueSlot& slot) const;
  // Files a descriptor as a new slot (REQUIRES: the name is not filed).
  void InsertSlot(const CVelStringT& name, TKeyValueArrayDescriptor* descriptor, uint8_t flags);
  // Remembers the deletion of a value or a child (tracked trees only).
  void RememberDeletion(const CVelStringT& name, bool key);
  // Uses `store` for what this node keeps in it (counted).
  void AttachStore(TNodeStore* store);

  bool IsNotifyListEmpty() const;
  // The dispatch of every change. `markDirty` false is for changes that
  // come from the file (they are already saved).
  void NotifyAddKey(TGenericRegistryKeyImp* child, bool markDirty = true);
  void NotifyDeleteKey(TGenericRegistryKeyImp* child, bool markDirty = true);
  void NotifyAddValue(const CVelStringT& name, int dim, unsigned int type, int size,
                      bool markDirty = true);
  void NotifyDeleteValue(const CVelStringT& name, int dim, unsigned int type, int size,
                         bool markDirty = true);
  void NotifySetValue(u64& handle, int index, int instance);

  // What a lookup reads comes first, next to the base's fields (FindChild
  // prefetches the second line of them).
  uint16_t KeySkip = 0;            // units every child name starts with
  uint16_t ValueSkip = 0;          // units every value name starts with
  mutable TChildIndex Keys;        // children in name order; each entry counts its node
  mutable TValueIndex Values;      // values in name order
  TNotifyTargetList* NotifyList;   // owned; null until the first registration
  TGenericRegistryKeyImp* Parent;  // not counted; null for a root
  TNodeStore* Store;               // counted; what borrowed entries and records live in
  TNodeJournal* Journal;           // owned; deletions since the last save (tracked trees)
  int KeyDim;                      // instances inside each parent instance
  int ParentDim;                   // instances of the parent
  uint32_t Version;                // bumped by every insertion, removal or move of entries
  uint8_t SchemeFlags;             // kTracked, kKeyAdded, kValuesMarked
  mutable bool PathMark = false;   // held by the path index of its root
  // Where a node read from a binary UTF-16 image lies in it: from its key
  // record's tag to after its end, holding `keys` key records and `values`
  // value records of its own, `depth` key records deep. A whole save
  // copies these bytes while the subtree still holds exactly what they say
  // (the writer checks). Kept with the store it was read with: AttachStore
  // of another store forgets it. Null `begin`: none.
  struct TImageSpan {
    const unsigned char* begin = nullptr;
    uint32_t bytes = 0;
    uint32_t keys = 0;
    uint32_t values = 0;
    uint16_t depth = 0;
  };
  TImageSpan Span;
  // A write from the file (Sync) sets no kChanged flag.
  mutable bool m_fromFile = false;
  // Owned; made by a root's first path read that walked down.
  mutable rarazurorov_detail::TPathIndex* Paths = nullptr;
};
