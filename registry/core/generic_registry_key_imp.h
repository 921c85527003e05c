// registry/core/generic_registry_key_imp.h
//
// TGenericRegistryKeyImp: the abstract node of a key tree. Every key of every
// tree is an object of a class derived from it. A node stands for one key in
// all its instances; it carries its name, its dirty flags and its reference
// count, and fixes the 28 virtual operations (in slot order, part of the
// binary interface) that handles, iterators and notification targets call.
// The base describes a read-only, one-dimensional, silent tree: every change
// operation fails and every dimension is 1.
//
// TGenericRegistryKeyPtr: the counted pointer through which nodes are owned
// and shared. A node is born with count 0, so the first pointer makes it 1;
// it deletes itself on the Release that brings the count to 0.
//
// Dirty flags: TGenRegChange bits recording what changed in or below a key
// since the flags were last cleared. SetDirty marks the ancestors too and
// stops at the first one that already carries the bits.
//
// Dimensions: GetTotalKeyDim is the product of the dimensions of the node and
// its ancestors, the root excluded. A product that does not fit in 32 bits,
// or one with a negative factor, gives kDimensionOverflow (-1): no
// computation overflows, the mark stays through further products, and it is
// never a count of instances (those lie in 0..INT_MAX), so callers that size
// storage refuse it.
//
// Thread-safety: none. Reference counts and flags are plain integers: a tree,
// its handles and its pointers are used by one thread at a time, or the
// caller serializes access.
#pragma once

#include <climits>

#include "registry/core/generic_iterator.h"
#include "registry/foundation/export.h"
#include "registry/foundation/types.h"

namespace zu_com {
class bin_value;
}
class TGenRegKeyNotifyTarget;

// Bit set shared by the dirty flags and the notification masks.
enum TGenRegChange : unsigned {
  grcSubtree = 0x01,      // masks only: the registration covers the subtree
  grcDeleteKey = 0x02,    // a child was deleted (parent), or the key renamed (the key)
  grcAddKey = 0x04,       // the key was added
  grcDeleteValue = 0x08,  // a value was deleted
  grcAddValue = 0x10,     // a value was added
  grcSetValue = 0x20,     // an element was written with different bytes
  grcAllChanges = 62,
  grcAll = 63,
};

// Result of a dimension product that does not fit in 32 bits: no count.
constexpr int kDimensionOverflow = -1;

// a * b for dimensions; a negative factor (never a valid dimension, and
// the mark itself) or an overflowing product gives kDimensionOverflow.
RARAZUROROV_API int MultiplyDimensions(int a, int b);

class RARAZUROROV_API TGenericRegistryKeyImp {
 public:
  virtual ~TGenericRegistryKeyImp();                                       // 0
  virtual bool IsWritable() const;                                          // 1
  virtual bool DoesNotify() const;                                          // 2
  virtual bool IsMultiDimensional() const;                                  // 3
  virtual TGenericRegistryKeyImp* GetKey(const CVelStringT& name) const = 0;  // 4
  virtual TGenericRegistryKeyImp* GetParent() const = 0;                    // 5
  virtual int GetKeysCount() const = 0;                                     // 6
  virtual int GetKeyDim() const;                                            // 7
  virtual int GetChildKeyDim(const CVelStringT& name) const;               // 8
  virtual zu_std::generic_iterator<TGenericRegistryKeyImp*>* CreateKeyIterator() const = 0;  // 9
  virtual u64 HasValue(const CVelStringT& name) const = 0;                  // 10
  virtual int GetValueDim(u64& handle) const = 0;                           // 11
  virtual unsigned int GetValueType(u64& handle) const = 0;                 // 12
  virtual int GetValueSize(u64& handle) const = 0;                          // 13
  virtual const unsigned char* GetValue(u64& handle, int index, int instance) const = 0;  // 14
  virtual CVelStringT GetValueName(u64& handle) const = 0;                  // 15
  virtual int GetValuesCount() const = 0;                                   // 16
  virtual zu_std::generic_iterator<u64>* CreateValueIterator() const = 0;   // 17
  virtual bool AddKey(const CVelStringT& name, int dim);                    // 18
  virtual bool DeleteKey(const CVelStringT& name);                          // 19
  virtual bool RenameKey(const CVelStringT& oldName, const CVelStringT& newName);  // 20
  virtual bool Flush();                                                     // 21
  virtual bool SetValue(u64& handle, int index, int instance, const unsigned char* data);  // 22
  virtual u64 AddValue(const CVelStringT& name, const zu_com::bin_value& value, int dim);  // 23
  virtual bool DeleteValue(u64& handle);                                    // 24
  virtual bool RenameValue(u64& handle, const CVelStringT& newName);       // 25
  virtual bool RegisterNotify(TGenRegKeyNotifyTarget& target, unsigned int mask);    // 26
  virtual bool UnRegisterNotify(TGenRegKeyNotifyTarget& target, unsigned int mask);  // 27

  void AddRef() { ++m_refs; }
  // Minus one; at 0 the node deletes itself.
  void Release();
  unsigned int GetRefsCount() const { return m_refs; }

  // ORs the bits into this node and its ancestors; stops at the first node
  // that already carries all of them (this node included).
  void SetDirty(unsigned int bits);
  // Clears this node's flags; with `recursive`, those of every descendant too.
  void ClearDirty(bool recursive);
  // The flag word (0 when clean).
  unsigned int IsDirty() const { return m_dirty; }

  CVelStringT GetName() const { return m_name; }
  // The name without a copy; valid until the node is renamed or destroyed.
  const CVelStringT& Name() const { return m_name; }
  // GetKey(name) is not null; `name` is a direct child name, not a path.
  bool HasKey(const CVelStringT& name) const { return GetKey(name) != nullptr; }
  // Product of the dimensions below the root; kDimensionOverflow when it
  // does not fit (see above).
  int GetTotalKeyDim() const;

  TGenericRegistryKeyImp(const TGenericRegistryKeyImp&) = delete;
  TGenericRegistryKeyImp& operator=(const TGenericRegistryKeyImp&) = delete;

 protected:
  explicit TGenericRegistryKeyImp(const CVelStringT& name);

  // Marks this node as one whose reads by name and by handle (GetKey,
  // HasValue, slots 11 to 14) are TSettingKeyScheme's own, none overridden,
  // so that a path read may take the scheme node's direct route (see
  // TGenericRegistryKey). Only the maker of a node of such a class calls it;
  // classes derived further never inherit the mark.
  void SetSchemeReads() { m_schemeReads = true; }

  // Renames `node` (a child of this node) and marks it grcDeleteKey.
  static void SetKeyName(TGenericRegistryKeyImp* node, const CVelStringT& name);

 private:
  // SetDirty without the first test: ORs into this node unconditionally.
  void DoSetDirty(unsigned int bits);

  friend class TGenericRegistryKey;
  friend class TSettingKeyScheme;

  CVelStringT m_name;
  unsigned int m_dirty;
  unsigned int m_refs;
  bool m_schemeReads;  // see SetSchemeReads
};

class RARAZUROROV_API TGenericRegistryKeyPtr {
 public:
  TGenericRegistryKeyPtr(TGenericRegistryKeyImp* node = nullptr) : m_node(node) {  // NOLINT
    if (m_node) m_node->AddRef();
  }
  TGenericRegistryKeyPtr(const TGenericRegistryKeyPtr& other) : m_node(other.m_node) {
    if (m_node) m_node->AddRef();
  }
  ~TGenericRegistryKeyPtr() {
    if (m_node) m_node->Release();
  }
  TGenericRegistryKeyPtr& operator=(const TGenericRegistryKeyPtr& other) {
    if (this != &other) {
      TGenericRegistryKeyImp* old = m_node;
      m_node = other.m_node;
      if (m_node) m_node->AddRef();
      if (old) old->Release();
    }
    return *this;
  }

  operator TGenericRegistryKeyImp*() const { return m_node; }  // NOLINT
  TGenericRegistryKeyImp* operator->() const { return m_node; }
  // REQUIRES: not null.
  int GetRefsCount() const { return static_cast<int>(m_node->GetRefsCount()); }

 private:
  TGenericRegistryKeyImp* m_node;
};
