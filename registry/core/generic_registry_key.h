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
// Writes hand the node the bytes of the caller's value (GetValue) and never
// make it read beyond them: a value whose bytes are fewer than the stored
// element size, or (for a variable-size value) whose declared size holds no
// whole element, is refused with false and nothing is written. Bytes of
// size 0 measure themselves by the value's own type: a text written over
// a list of strings must itself be a whole list (only the empty text is).
//
// Path lookup cuts components from the path in place and allocates nothing
// on the heap for components of up to 11 units, but for one thing: a read
// from a root (a scheme node without a parent) files the keys it walked
// through in the root's index of paths read, which grows with the distinct
// paths read; reading a path again finds the key it reaches (a value read
// again: the value itself) with one probe and one compare of its text
// instead of a search at every level.
//
// Thread-safety: as the tree (one thread at a time).
#pragma once

#include <cstdint>

#include "registry/core/generic_registry_key_imp.h"
#include "registry/foundation/bin_value.h"

class TSettingKeyScheme;

class RARAZUROROV_API TGenericRegistryKey {
 public:
  TGenericRegistryKey() : m_node(nullptr), m_index(0) {}
  TGenericRegistryKey(TGenericRegistryKeyImp* node, int index) : m_node(node), m_index(index) {}
  TGenericRegistryKey(const TGenericRegistryKeyPtr& node, int index)
      : m_node(node), m_index(index) {}
  // Opens `path` below `parent`: the key the path names, its local instance
  // `index` (0 <= index < its dimension, else a null handle), creating
  // missing keys when `create` is set. The total index is parent's index *
  // the key's dimension + index, also for a path of several components (the
  // keys walked on the way do not enter it); a total beyond INT_MAX gives a
  // null handle. An empty path, or one ending in '\', opens nothing.
  TGenericRegistryKey(const TGenericRegistryKey& parent, const char16_t* path, int index,
                      bool create);

  // The same with this handle as parent.
  TGenericRegistryKey GetKey(const char16_t* path, int index, bool create) const;

  explicit operator bool() const { return m_node != nullptr; }
  TGenericRegistryKeyImp* GetRegistry() const { return m_node; }
  // Handle on the parent instance (index divided by the dimension); a null
  // handle for a root.
  TGenericRegistryKey GetParent() const;
  // The local index (index modulo the dimension). A key of dimension 0 has
  // no instances: both then use 0 instead of dividing by it.
  int GetIndex() const;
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
  // without `replace`, or deleted and added anew with it. Missing keys of
  // the path are made (dimension index + 1).
  u64 AddValue(const CVelStringT& path, const zu_com::bin_value& value, int dim, bool replace);
  // Writes element `index` of this handle's instance. With `create` a
  // missing value is added with index + 1 elements (and missing keys are
  // made); with `replace` a value of another type or element size is
  // recreated with its element count first. A negative index (or INT_MAX
  // with `create`) is refused before anything is made.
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
  // With `replace` and another type or element size the value is recreated
  // with its name and element count, and `handle` is set to the new one.
  bool SetValue(u64& handle, const zu_com::bin_value& value, int index, bool replace);

  // Merges the source instance with its subtree into this instance: keys
  // first (each child completely, depth first), then values. Keys and
  // values only in the destination stay. A null source or destination, or
  // a destination below the source in the same tree, copies nothing.
  // Names are copied as they are (no path rules); each value keeps the
  // source's type code and element size, and an element without bytes
  // stays without bytes (over an existing element: an empty element). A
  // value the destination lacks (or holds in another shape) is added from
  // element 0 of the source instance: every element of every destination
  // instance starts as a copy of it, those writes reported before the
  // addition; then the elements of this instance are written.
  void DeepCopy(const TGenericRegistryKey& source);

  // Path rules, public for tests and tools.
  // The node that owns the last component of `path`, or null: every
  // component but the last is walked from this handle's node (a missing key
  // is added with dimension index + 1 when `create` is set; an existing key
  // keeps its dimension). An empty component names no key, so a path with
  // one (a leading or doubled '\') does not resolve past it; a trailing
  // '\' walks the last key too. A missing key whose index is INT_MAX (so
  // that index + 1 would not fit) is not created: the path does not resolve.
  TGenericRegistryKeyImp* GetKeyOwner(const CVelStringT& path, bool create) const;
  // The last component (after the last '\') without its bracketed index:
  // the text before its last '[', or all of it.
  static CVelStringT GetKeyName(const CVelStringT& path);
  // The bracketed index of the last component: the decimal number after
  // its last '[' (read like _wtoi, saturating at INT_MIN / INT_MAX) when the
  // last ']' stands at least two units after that '['; else 0.
  static int GetKeyIndex(const CVelStringT& path);

 private:
  // A piece of a path: `length` units from `text` (not NUL-terminated).
  // As the last component of a walk: its name, without the bracketed index.
  struct PathPiece {
    const char16_t* text;
    int length;
  };

  TGenericRegistryKeyImp* GetGenReg() const { return m_node; }
  // The walk of GetKeyOwner over `length` units of `path`. With `walkLast`
  // the last component is walked too (as if a '\' followed it), which is
  // how a key is opened. `last` receives the name of the component left
  // unwalked (empty after a walk of all of them).
  // Allocates nothing on the heap for components of up to 11 units, but
  // for what a read files in its tree's index of paths read.
  // *plainWay, when given, is cleared when the walk went through a node of
  // another kind than the plain nodes.
  TGenericRegistryKeyImp* ResolveOwner(const char16_t* path, int length, bool create,
                                       bool walkLast, PathPiece* last,
                                       bool* plainWay = nullptr) const;
  // The part of a path that an index of paths read files (the keys' part:
  // all of it for a key, all but the value's name for a value), its hash
  // and the root whose index files it; `units` 0 for a path the index does
  // not take. `readBefore`: the part was read before (it is marked read now).
  struct IndexedPart {
    const TSettingKeyScheme* root;
    uint64_t hash;
    size_t units;
    bool readBefore;
  };
  // ResolveOwner from the plain key `start` through the index of paths read
  // before of its tree's root (no creating): null when the index does not
  // hold the path, and the walk decides, filing what it reaches under
  // *part when the path was read before.
  static TGenericRegistryKeyImp* ResolveIndexed(const TSettingKeyScheme* start,
                                                const char16_t* path, const char16_t* end,
                                                bool walkLast, PathPiece* last,
                                                IndexedPart* part);
  // GetKeyOwner(path, create) that also yields GetKeyName(path).
  TGenericRegistryKeyImp* Owner(const CVelStringT& path, bool create, CVelStringT* name) const;
  // Reading an element of `handle` of `node` into `value`.
  bool ReadElement(TGenericRegistryKeyImp* node, u64& handle, zu_com::bin_value& value,
                   int index, bool check) const;
  // Writing `value`'s bytes into element `index` of `handle` of `node`;
  // refuses bytes that do not hold a whole element of the stored value.
  bool WriteElement(TGenericRegistryKeyImp* node, u64& handle, const zu_com::bin_value& value,
                    int index) const;

  TGenericRegistryKeyImp* m_node;  // not counted
  int m_index;                     // total index of the instance
};
