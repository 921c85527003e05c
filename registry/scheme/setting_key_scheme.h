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
// Storage: the child map, the value map and the registration list are made
// on first use (a leaf key holds no empty child map), each allocated with
// vel_operator_new and released with free.
//
// Thread-safety: none; one thread at a time per tree. Root() is safe on a
// first call from several threads.
#pragma once

#include "registry/core/generic_registry_key_imp.h"
#include "registry/foundation/value_array_descriptor.h"

class TNotifyTargetList;

class RARAZUROROV_API TSettingKeyScheme : public TGenericRegistryKeyImp {
 public:
  typedef vel_map<CVelStringT, TGenericRegistryKeyPtr, ttless<CVelStringT>> TKeyMap;
  typedef vel_map<CVelStringT, TKeyValueArrayDescriptor*, ttless<CVelStringT>> TValueMap;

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
  // Over the children in name order; the caller deletes it. It walks the
  // child map of the moment: on a key that has never had a child it walks
  // an empty map, and children added during that walk do not appear.
  zu_std::generic_iterator<TGenericRegistryKeyImp*>* CreateKeyIterator() const override;  // 9
  // The descriptor filed under exactly `name` (not resolved), 0 if none.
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
  // Over the filed descriptors in name order; the caller deletes it.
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

  // The maps (empty ones when nothing was filed yet). Valid until the next
  // change of the node.
  const TKeyMap& GetKeyMap() const { return Keys ? *Keys : EmptyKeyMap(); }
  const TValueMap& GetValueMap() const { return Values ? *Values : EmptyValueMap(); }

 private:
  friend class TSettingKeySchemeAccess;

  static TKeyMap& EmptyKeyMap();
  static TValueMap& EmptyValueMap();
  // Files `node` under `name` (shared by both AddKey forms and RenameKey).
  bool FileKey(const CVelStringT& name, TGenericRegistryKeyImp* node);
  // Withdraws this node's grcSubtree registrations from a removed child.
  void WithdrawSubtreeTargets(TGenericRegistryKeyImp* child);
  // Clears the Parent link of `child` if it still names this node.
  void ReleaseParentLink(TGenericRegistryKeyImp* child);
  void InitKeys();
  void FlushKeys();
  void DeleteKeys();
  void InitValues();
  void FlushValues();
  void DeleteValues();
  bool IsNotifyListEmpty() const;
  void NotifyAddKey(TGenericRegistryKeyImp* child);
  void NotifyDeleteKey(TGenericRegistryKeyImp* child);
  void NotifyAddValue(const CVelStringT& name, int dim, unsigned int type, int size);
  void NotifyDeleteValue(const CVelStringT& name, int dim, unsigned int type, int size);
  void NotifySetValue(u64& handle, int index, int instance);

  TKeyMap* Keys;                  // owned; null until the first child
  TValueMap* Values;              // owned, each entry owns its descriptor; null until the first value
  TNotifyTargetList* NotifyList;  // owned; null until the first registration
  TGenericRegistryKeyImp* Parent; // not counted; null for a root
  int KeyDim;                     // instances inside each parent instance
  int ParentDim;                  // instances of the parent
};
