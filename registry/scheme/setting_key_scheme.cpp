// TSettingKeyScheme: construction, destruction, the child keys, Flush and
// the roots. The values are in setting_key_scheme_values.cpp, the
// registrations and the Notify* members in setting_key_scheme_notify.cpp.

#include "registry/scheme/setting_key_scheme.h"

#include "registry/core/detail/node_keep_alive.h"
#include "registry/core/detail/vel_block.h"
#include "registry/core/registry_iterators.h"
#include "registry/scheme/notify_target_list.h"

using rarazurorov_detail::DeleteVelBlock;
using rarazurorov_detail::NewVelBlock;
using rarazurorov_detail::TNodeKeepAlive;

namespace {

typedef zu_std::generic_STL_iterator<TGenericRegistryKeyImp*, TSettingKeyScheme::TKeyMap&,
                                     TSettingKeyScheme::TKeyMap::iterator,
                                     TCastPairToGenericRegistryKeyImp,
                                     zu_std::no_skip<TGenericRegistryKeyImp*>>
    TKeyIterator;

}  // namespace

TSettingKeyScheme::TSettingKeyScheme(const CVelStringT& name, int dim, int parentDim,
                                     TGenericRegistryKeyImp* parent)
    : TGenericRegistryKeyImp(name),
      Keys(nullptr),
      Values(nullptr),
      NotifyList(nullptr),
      Parent(parent),
      KeyDim(dim),
      ParentDim(parentDim) {}

TSettingKeyScheme::~TSettingKeyScheme() {
  DeleteKeys();
  DeleteValues();
  DeleteVelBlock(NotifyList);
}

TGenericRegistryKeyPtr TSettingKeyScheme::Root() {
  // Function-local statics: made once, safely even when several threads
  // make the first call; destroyed at unload in reverse order (the root
  // pointer first, then the name).
  static const CVelStringT name("root", vel_text::cpAnsi);
  static const TGenericRegistryKeyPtr root(new TSettingKeyScheme(name, 1, 1, nullptr));
  return root;
}

TGenericRegistryKeyPtr TSettingKeyScheme::CreateRoot(const CVelStringT& name) {
  return TGenericRegistryKeyPtr(new TSettingKeyScheme(name, 1, 1, nullptr));
}

bool TSettingKeyScheme::IsWritable() const { return true; }
bool TSettingKeyScheme::DoesNotify() const { return true; }
bool TSettingKeyScheme::IsMultiDimensional() const { return true; }
TGenericRegistryKeyImp* TSettingKeyScheme::GetParent() const { return Parent; }
int TSettingKeyScheme::GetKeyDim() const { return KeyDim; }

int TSettingKeyScheme::GetKeysCount() const {
  return Keys ? static_cast<int>(Keys->size()) : 0;
}

TGenericRegistryKeyImp* TSettingKeyScheme::GetKey(const CVelStringT& name) const {
  if (!Keys) return nullptr;
  TKeyMap::const_iterator it = Keys->find(name);
  return it == Keys->end() ? nullptr : static_cast<TGenericRegistryKeyImp*>(it->second);
}

int TSettingKeyScheme::GetChildKeyDim(const CVelStringT& name) const {
  const TGenericRegistryKeyImp* child = GetKey(name);
  return child ? child->GetKeyDim() : 0;
}

zu_std::generic_iterator<TGenericRegistryKeyImp*>* TSettingKeyScheme::CreateKeyIterator() const {
  return new TKeyIterator(Keys ? *Keys : EmptyKeyMap());
}

TSettingKeyScheme::TKeyMap& TSettingKeyScheme::EmptyKeyMap() {
  // Walked by the iterators of keys without children; never changed.
  static TKeyMap empty;
  return empty;
}

bool TSettingKeyScheme::AcceptsChildDim(int dim) const {
  return dim >= 0 && MultiplyDimensions(GetInstanceCount(), dim) != kDimensionOverflow;
}

void TSettingKeyScheme::InitKeys() {
  if (!Keys) Keys = NewVelBlock<TKeyMap>();
}

bool TSettingKeyScheme::FileKey(const CVelStringT& name, TGenericRegistryKeyImp* node) {
  if (name.GetLength() == 0) return false;
  InitKeys();
  TKeyMap::iterator it = Keys->lower_bound(name);
  if (it != Keys->end() && it->first.Compare(name) == 0) {
    if (it->second) return false;  // no replacing here: that is the handle's job
    it->second = TGenericRegistryKeyPtr(node);
    return true;
  }
  Keys->emplace_hint(it, name, TGenericRegistryKeyPtr(node));
  return true;
}

bool TSettingKeyScheme::AddKey(const CVelStringT& name, int dim) {
  if (name.GetLength() == 0 || !AcceptsChildDim(dim) || GetKey(name)) return false;
  TNodeKeepAlive alive(this);
  // The local pointer holds the child until the map does; a child that is
  // not filed dies with it, unreported.
  TGenericRegistryKeyPtr child(new TSettingKeyScheme(name, dim, GetInstanceCount(), this));
  if (!FileKey(child->Name(), child)) return false;
  NotifyAddKey(child);
  return true;
}

bool TSettingKeyScheme::AddKey(TGenericRegistryKeyImp* node, bool report) {
  if (!node || !AcceptsChildDim(node->GetKeyDim())) return false;
  TNodeKeepAlive alive(this);
  if (!FileKey(node->Name(), node)) return false;
  if (report) NotifyAddKey(node);
  return true;
}

void TSettingKeyScheme::ReleaseParentLink(TGenericRegistryKeyImp* child) {
  // Children are scheme nodes (both AddKey forms file only those); the
  // cast keeps a foreign node kind, should one be filed, untouched.
  TSettingKeyScheme* scheme = dynamic_cast<TSettingKeyScheme*>(child);
  if (scheme && scheme->Parent == this) scheme->DetachFromParent();
}

bool TSettingKeyScheme::DeleteKey(const CVelStringT& name) {
  TNodeKeepAlive alive(this);
  const TGenericRegistryKeyPtr child(GetKey(name));
  if (!child) return false;
  TGenericRegistryKeyImp* const node = child;
  node->Flush();
  // The emptying ran host code: the name may since hold another node, or
  // none.
  if (!Keys) return false;
  TKeyMap::iterator it = Keys->find(name);
  if (it == Keys->end() || static_cast<TGenericRegistryKeyImp*>(it->second) != node) return false;
  Keys->erase(it);
  NotifyDeleteKey(node);
  // The removed subtree is no longer below this node: what this node's
  // grcSubtree registrations spread there goes, and the uncounted Parent
  // link goes before it could outlive this node. `child` may keep the
  // node alive past this call (as may anybody else's pointer).
  WithdrawSubtreeTargets(node);
  ReleaseParentLink(node);
  return true;
}

bool TSettingKeyScheme::RenameKey(const CVelStringT& oldName, const CVelStringT& newName) {
  if (GetKey(newName) || newName.IsEmpty()) return false;
  TNodeKeepAlive alive(this);
  const TGenericRegistryKeyPtr child(GetKey(oldName));
  if (!child || !Keys) return false;
  TGenericRegistryKeyImp* const node = child;
  TKeyMap::iterator it = Keys->find(oldName);
  if (it == Keys->end() || static_cast<TGenericRegistryKeyImp*>(it->second) != node) return false;
  Keys->erase(it);
  NotifyDeleteKey(node);  // still under its old name
  SetKeyName(node, newName);
  // Filing fails only when a callback took the new name meanwhile: the
  // child, already reported deleted, then leaves the tree for good.
  if (!FileKey(node->Name(), node)) {
    ReleaseParentLink(node);
    return false;
  }
  NotifyAddKey(node);
  return true;
}

bool TSettingKeyScheme::Flush() {
  TNodeKeepAlive alive(this);
  FlushValues();
  FlushKeys();
  return true;
}

void TSettingKeyScheme::FlushKeys() {
  // One child at a time through the virtual slot, so that a derived
  // deletion and every report apply; the first name is looked up afresh
  // each time because the deletion (and its callbacks) change the map.
  while (Keys && !Keys->empty()) {
    const CVelStringT name = Keys->begin()->first;
    if (!DeleteKey(name)) break;  // a child that cannot go would loop forever
  }
}

void TSettingKeyScheme::DeleteKeys() {
  if (!Keys) return;
  TKeyMap* const keys = Keys;
  Keys = nullptr;
  // Children that someone else still holds outlive this node: their links
  // to it must not dangle.
  for (TKeyMap::value_type& entry : *keys) ReleaseParentLink(entry.second);
  DeleteVelBlock(keys);
}
