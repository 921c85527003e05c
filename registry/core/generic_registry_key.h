// registry/core/generic_registry_key.h
//
// TGenericRegistryKey: the handle through which callers work on a key tree.
// It is a node pointer plus the total index of one instance of the key; it
// holds no reference (someone keeps a TGenericRegistryKeyPtr to the tree
// while the handle is used) and is copied freely.
//
//   TGenericRegistryKeyPtr root = TSettingKeyScheme::Root();
//   TGenericRegistryKey top(root, 0);
//   TGenericRegistryKey channel(top, u"Channels", 2, true);  // Channels[2], created
//   TBinValue<unsigned char> gain(7);
//   channel.SetValue(u"Gain", gain, 0, true, false);
//
// Paths are components separated by '\'; a component is a name optionally
// followed by a bracketed decimal index (Channels[2]). There is no escape
// and no meaning for "." or "..". Indices in a path choose the dimension of
// keys created on the way (index + 1); they do not enter the index of any
// handle returned. Total index: local instance i of a key of dimension d
// under a parent instance p is p * d + i.
//
// Failures are results: false, handle 0, a null handle, dimension 1 from
// GetValueDim by name when the path does not resolve, 0 from GetChildKeyDim,
// GetValueSize and GetValueType by name. Operations that only forward to the
// node require a non-null handle (test operator bool first). A failed
// GetValue leaves the destination value as it was.
//
// Reads use the copy flag false: a value longer than 8 bytes read into a
// TSimpleBinValue points into the tree's storage until that element is
// written again or the value is deleted.
//
// Thread-safety: as the tree (one thread at a time).
#pragma once

#include "registry/core/generic_registry_key_imp.h"
#include "registry/foundation/bin_value.h"

class RARAZUROROV_API TGenericRegistryKey {
 public:
  TGenericRegistryKey() : m_node(nullptr), m_index(0) {}
  TGenericRegistryKey(TGenericRegistryKeyImp* node, int index) : m_node(node), m_index(index) {}
  TGenericRegistryKey(const TGenericRegistryKeyPtr& node, int index)
      : m_node(node), m_index(index) {}
  // Opens `path` below `parent`: the key the path names, its local instance
  // `index` (0 <= index < its dimension, else a null handle), creating
  // missing keys when `create` is set.
  TGenericRegistryKey(const TGenericRegistryKey& parent, const char16_t* path, int index,
                      bool create);

  // The same with this handle as parent.
  TGenericRegistryKey GetKey(const char16_t* path, int index, bool create) const;

  explicit operator bool() const { return m_node != nullptr; }
  TGenericRegistryKeyImp* GetRegistry() const { return m_node; }
  // Handle on the parent instance; a null handle for a root.
  TGenericRegistryKey GetParent() const;
  int GetIndex() const;       // the local index (index modulo the dimension)
  int GetTotalIndex() const { return m_index; }
  int GetKeyDim() const;
  int GetTotalKeyDim() const;
  // Dimension of the key the path names; 0 when its owner does not resolve
  // or it does not exist.
  int GetChildKeyDim(const CVelStringT& path) const;
  CVelStringT GetName() const;
  int GetKeysCount() const;
  int GetValuesCount() const;
  bool IsWritable() const;
  bool DoesNotify() const;
  bool IsMultiDimensional() const;
  bool Flush();
  // The node's registration; this route does not enter the node in the
  // target's own list: withdraw before the target dies.
  bool RegisterNotify(TGenRegKeyNotifyTarget& target, unsigned int mask);
  bool UnRegisterNotify(TGenRegKeyNotifyTarget& target, unsigned int mask);

  // Key changes (paths, see above).
  bool AddKey(const CVelStringT& path, int dim, bool replace);
  bool DeleteKey(const CVelStringT& path);
  bool RenameKey(const CVelStringT& oldName, const CVelStringT& newName);  // direct child
  bool Delete();                              // this key, all instances; false for a root
  bool Rename(const CVelStringT& newName);    // false for a root
  bool HasKey(const CVelStringT& path) const;

  // Value operations by name (the last component names the value).
  u64 HasValue(const CVelStringT& path) const;
  int GetValueDim(const CVelStringT& path) const;
  int GetValueSize(const CVelStringT& path) const;
  unsigned int GetValueType(const CVelStringT& path) const;
  // Element `index` of this handle's instance; with `check`, refuses a
  // destination of another type code or element size.
  bool GetValue(const CVelStringT& path, zu_com::bin_value& value, int index, bool check) const;
  // Existing value with equal shape: its handle, contents kept. Otherwise 0
  // without `replace`, or deleted and added anew with it.
  u64 AddValue(const CVelStringT& path, const zu_com::bin_value& value, int dim, bool replace);
  bool SetValue(const CVelStringT& path, const zu_com::bin_value& value, int index, bool create,
                bool replace);
  bool DeleteValue(const CVelStringT& path);
  bool RenameValue(const CVelStringT& oldName, const CVelStringT& newName);  // direct value

  // Value operations by handle (may rewrite the handle).
  int GetValueDim(u64& handle) const;
  int GetValueSize(u64& handle) const;
  unsigned int GetValueType(u64& handle) const;
  CVelStringT NameByHandle(u64& handle) const;
  bool GetValue(u64& handle, zu_com::bin_value& value, int index, bool check) const;
  bool SetValue(u64& handle, const zu_com::bin_value& value, int index, bool replace);

  // Merges the source instance with its subtree into this instance: keys
  // first (each child completely, depth first), then values. Keys and
  // values only in the destination stay. A null source or destination, or
  // a destination below the source in the same tree, copies nothing.
  void DeepCopy(const TGenericRegistryKey& source);

  // Path rules, public for tests and tools.
  // The node that owns the last component of `path`, or null.
  TGenericRegistryKeyImp* GetKeyOwner(const CVelStringT& path, bool create) const;
  // The last component without its bracketed index.
  static CVelStringT GetKeyName(const CVelStringT& path);
  // The bracketed index of the last component (0 when there is none).
  static int GetKeyIndex(const CVelStringT& path);

 private:
  TGenericRegistryKeyImp* GetGenReg() const { return m_node; }
  // GetKeyOwner that also yields the owner's total index.
  TGenericRegistryKeyImp* ResolveOwner(const char16_t* path, int length, bool create,
                                       int* ownerIndex) const;

  TGenericRegistryKeyImp* m_node;  // not counted
  int m_index;                     // total index of the instance
};
