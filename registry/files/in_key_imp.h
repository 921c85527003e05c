// registry/files/in_key_imp.h
//
// TInKeyImp: the key node of a tree read from a key file image. It is a
// TSettingKeyScheme that also knows the syntax and encoding of its file, the
// TInKey that owns the tree (for its string table) and the error state of
// its reading. ReadFile parses the body of the image into the node; values
// of binary files point into the image instead of being copied (a value is
// copied when it is first written).
//
// The reader never reads outside the image: every count and size from the
// file is checked against the image before it sizes an allocation or a
// loop, and only what lies whole inside the image is filed. What was read
// before a fault stays in the tree.
//
// Thread-safety: as the tree.
#pragma once

#include "registry/files/in_key.h"
#include "registry/scheme/setting_key_scheme.h"

class RARAZUROROV_API TInKeyImp : public TSettingKeyScheme {
 public:
  ~TInKeyImp() override;
  // Children added by a caller are TInKeyImp nodes too (made by CreateKey)
  // with the file's syntax and encoding, and are reported.
  bool AddKey(const CVelStringT& name, int dim) override;

  bool IsTextFile() const { return m_text; }
  bool IsUnicodeFile() const { return m_unicode; }
  TInKey::TErrorState GetErrorState() const { return m_error; }
  // Offset in the image at which the last reading of this node stopped.
  size_t GetErrorOffset() const { return m_errorOffset; }

 protected:
  TInKeyImp(const CVelStringT& name, int dim, int parentDim, TGenericRegistryKeyImp* parent,
            const TInKey& owner, bool text, bool unicode);

  // Slot 28: the factory of every child of an in-file tree.
  virtual TInKeyImp* CreateKey(const CVelStringT& name, int dim, int parentDim,
                               TGenericRegistryKeyImp* parent, const TInKey& owner, bool text,
                               bool unicode);

 private:
  friend class TInKey;
  friend class TInKeyReader;

  // Parses records from `cursor` until the end of this key.
  TInKey::TErrorState ReadFile(const unsigned char*& cursor, const unsigned char* image, int size);
  // 16 without data; else error = ReadFile(...).
  void Read(const unsigned char*& cursor, const unsigned char* image, int size);

  bool m_text;
  bool m_unicode;
  TInKey::TErrorState m_error;
  const TInKey* m_owner;
  size_t m_errorOffset;
};
