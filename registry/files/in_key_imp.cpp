// registry/files/in_key_imp.cpp
//
// TInKeyImp: the node of a tree read from a key file. The parsing itself
// lives in key_file_reader.cpp (TInKeyReader); this file holds the node.

#include "registry/files/in_key_imp.h"

#include "registry/scheme/detail/scheme_internals.h"

TInKeyImp::TInKeyImp(const CVelStringT& name, int dim, int parentDim,
                     TGenericRegistryKeyImp* parent, const TInKey& owner, bool text, bool unicode)
    : TSettingKeyScheme(name, dim, parentDim, parent),
      m_text(text),
      m_unicode(unicode),
      m_error(TInKey::esOk),
      m_owner(&owner),
      m_errorOffset(0) {}

TInKeyImp::~TInKeyImp() {}

TInKeyImp* TInKeyImp::CreateKey(const CVelStringT& name, int dim, int parentDim,
                                TGenericRegistryKeyImp* parent, const TInKey& owner, bool text,
                                bool unicode) {
  TInKeyImp* made = new TInKeyImp(name, dim, parentDim, parent, owner, text, unicode);
  made->SetSchemeReads();
  return made;
}

bool TInKeyImp::AddKey(const CVelStringT& name, int dim) {
  // The same refusals as the scheme's own AddKey: no storage may ever be
  // sized from a negative or overflowing instance count.
  if (!AcceptsChildDim(dim)) return false;
  TInKeyImp* made = CreateKey(name, dim, GetInstanceCount(), this, *m_owner, m_text, m_unicode);
  TGenericRegistryKeyPtr child(made);
  // A child of a tree bound to a file is tracked as its parent is.
  if (made) TSchemeInternals::SetTracked(*made, TSchemeInternals::IsTracked(*this));
  return TSettingKeyScheme::AddKey(child, true);
}
