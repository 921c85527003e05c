// registry/files/in_key_imp.h
//
// TInKeyImp: the key node of a tree read from a key file image. It is a
// TSettingKeyScheme that also knows the syntax and encoding of its file, the
// TInKey that owns the tree (for its string table) and the error state of
// its reading. The reader (detail/key_file_reader.h) builds a loaded tree's
// nodes through CreateKey and hands each node its children and values as
// ordered arrays; values of binary UTF-16 files are read in place from the
// image (a value is copied when it is first written), so the image must
// outlive every value read from it that was not written since (or be owned
// by the tree's node store).
//
// The reader never reads outside the image: every count and size from the
// file is checked against the image before it sizes an allocation or a
// loop, and only what lies whole inside the image is filed. What was read
// before a fault stays in the tree. Nodes and values made while reading are
// not reported and are not marked dirty.
//
// Thread-safety: as the tree.
#pragma once

#include <cstddef>

#include "registry/files/in_key.h"
#include "registry/scheme/setting_key_scheme.h"

class RARAZUROROV_API TInKeyImp : public TSettingKeyScheme {
 public:
  ~TInKeyImp() override;  // 0
  // Slot 18. Children added by a caller are TInKeyImp nodes too (made by
  // CreateKey) with the file's syntax and encoding, and are reported. False
  // for an empty or taken name, a negative dimension, or a dimension whose
  // instance count would not fit in 32 bits.
  bool AddKey(const CVelStringT& name, int dim) override;

  bool IsTextFile() const { return m_text; }
  bool IsUnicodeFile() const { return m_unicode; }
  // Result of the last reading of this node (0 after construction).
  TInKey::TErrorState GetErrorState() const { return m_error; }
  // Offset in the image at which the last reading of this node stopped:
  // after its end marker, or where the record that failed begins.
  size_t GetErrorOffset() const { return m_errorOffset; }

  // The nodes that the reader makes in a first load share memory of that
  // load (a counted store of their own, apart from the one that may hold
  // the image, so that nodes kept across reloads keep no image alive): in a
  // large tree they lie together, in large pages. Every other node, also of
  // a derived kind, comes from the heap. A node's memory in a store goes
  // back with the store's last node.
  static void* operator new(size_t size);
  static void* operator new(size_t size, TNodeStore* home);
  static void operator delete(void* node, size_t size) noexcept;
  static void operator delete(void* node, TNodeStore* home) noexcept;

 protected:
  TInKeyImp(const CVelStringT& name, int dim, int parentDim, TGenericRegistryKeyImp* parent,
            const TInKey& owner, bool text, bool unicode);

  // Slot 28: the factory of every child of an in-file tree (`new TInKeyImp`
  // with these arguments); derived node kinds override it.
  virtual TInKeyImp* CreateKey(const CVelStringT& name, int dim, int parentDim,
                               TGenericRegistryKeyImp* parent, const TInKey& owner, bool text,
                               bool unicode);

 private:
  friend class TInKey;
  friend class TInKeyReader;
  friend class TTreeSync;

  bool m_text;
  bool m_unicode;
  TInKey::TErrorState m_error;
  const TInKey* m_owner;  // not owned; outlives the tree's use by the reader
  size_t m_errorOffset;
};
