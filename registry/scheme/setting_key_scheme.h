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
//
// Names are compared ordinally (CVelStringT::Compare); children and values
// are kept and enumerated in ascending order. A value handle is the address
// of the value's descriptor (0: none); operations resolve forwarding
// descriptors and write the resolved handle back.
//
// Every change sets its dirty bit (the node and its ancestors) and tells the
// registered targets, synchronously, in list order. Dispatch survives what
// targets do from inside a callback: the node is kept alive until the
// operation that dispatched returns.
//
// Dimensions: AddKey refuses a negative dimension and one whose product
// with the parent's instance count does not fit in 32 bits; no storage is
// sized from such a count. Dimension 0 is a key without instances.
//
// A child that outlives its parent (someone still holds it) gets its Parent
// link cleared when the parent dies, so it is safe to use as a root.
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

  // The process-wide root "root" (dimension 1, parent dimension 1).
  static TGenericRegistryKeyPtr Root();
  // A new root of a tree of the host's own.
  static TGenericRegistryKeyPtr CreateRoot(const CVelStringT& name);

  ~TSettingKeyScheme() override;                                                  // 0
  bool IsWritable() const override;                                               // 1
  bool DoesNotify() const override;                                               // 2
  bool IsMultiDimensional() const override;                                       // 3
  TGenericRegistryKeyImp* GetKey(const CVelStringT& name) const override;         // 4
  TGenericRegistryKeyImp* GetParent() const override;                             // 5
  int GetKeysCount() const override;                                              // 6
  int GetKeyDim() const override;                                                 // 7
  int GetChildKeyDim(const CVelStringT& name) const override;                    // 8
  zu_std::generic_iterator<TGenericRegistryKeyImp*>* CreateKeyIterator() const override;  // 9
  u64 HasValue(const CVelStringT& name) const override;                           // 10
  int GetValueDim(u64& handle) const override;                                    // 11
  unsigned int GetValueType(u64& handle) const override;                          // 12
  int GetValueSize(u64& handle) const override;                                   // 13
  const unsigned char* GetValue(u64& handle, int index, int instance) const override;  // 14
  CVelStringT GetValueName(u64& handle) const override;                           // 15
  int GetValuesCount() const override;                                            // 16
  zu_std::generic_iterator<u64>* CreateValueIterator() const override;            // 17
  bool AddKey(const CVelStringT& name, int dim) override;                         // 18
  bool DeleteKey(const CVelStringT& name) override;                               // 19
  bool RenameKey(const CVelStringT& oldName, const CVelStringT& newName) override;  // 20
  bool Flush() override;                                                          // 21
  bool SetValue(u64& handle, int index, int instance, const unsigned char* data) override;  // 22
  u64 AddValue(const CVelStringT& name, const zu_com::bin_value& value, int dim) override;  // 23
  bool DeleteValue(u64& handle) override;                                         // 24
  bool RenameValue(u64& handle, const CVelStringT& newName) override;             // 25
  bool RegisterNotify(TGenRegKeyNotifyTarget& target, unsigned int mask) override;    // 26
  bool UnRegisterNotify(TGenRegKeyNotifyTarget& target, unsigned int mask) override;  // 27

  // Called by a descriptor of this node after it changed an element: marks
  // grcSetValue and tells the targets.
  void OnValueChange(TKeyValueArrayDescriptor* descriptor, int index, int instance);

  // Number of instances of this key through all its ancestors.
  int GetInstanceCount() const { return MultiplyDimensions(ParentDim, KeyDim); }

 protected:
  TSettingKeyScheme(const CVelStringT& name, int dim, int parentDim,
                    TGenericRegistryKeyImp* parent);

  int GetParentDim() const { return ParentDim; }
  // Files a node made by the caller (parent and dimensions already set);
  // with `report` the addition is reported like the public AddKey.
  bool AddKey(TGenericRegistryKeyImp* node, bool report);
  // Files a descriptor made by the caller; with `replace` an existing value
  // of that name is destroyed silently. 0: the descriptor stays the caller's.
  u64 AddValue(const CVelStringT& name, TKeyValueArrayDescriptor* descriptor, bool report,
               bool replace);
  // Clears the Parent link (the parent is going away).
  void DetachFromParent() { Parent = nullptr; }

  const TKeyMap& GetKeyMap() const { return *Keys; }
  const TValueMap& GetValueMap() const { return *Values; }

 private:
  friend class TSettingKeySchemeAccess;

  bool FileKey(const CVelStringT& name, TGenericRegistryKeyImp* node);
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

  TKeyMap* Keys;                  // owned (vel_operator_new / free)
  TValueMap* Values;              // owned; each entry owns its descriptor
  TNotifyTargetList* NotifyList;  // owned
  TGenericRegistryKeyImp* Parent; // not counted; null for a root
  int KeyDim;
  int ParentDim;
};
