// TSettingKeyScheme: registrations and the Notify* members through which
// the key and value operations mark the tree dirty and tell the targets.
// A node tells only the targets of its own list; grcSubtree reaches a
// subtree because registrations are copied onto the children.

#include "registry/core/detail/node_keep_alive.h"
#include "registry/core/detail/vel_block.h"
#include "registry/core/generic_registry_key.h"
#include "registry/scheme/notify_target_list.h"
#include "registry/scheme/setting_key_scheme.h"

using rarazurorov_detail::NewVelBlock;
using rarazurorov_detail::TNodeKeepAlive;

bool TSettingKeyScheme::RegisterNotify(TGenRegKeyNotifyTarget& target, unsigned int mask) {
  if (!NotifyList) NotifyList = NewVelBlock<TNotifyTargetList>();
  const unsigned merged = NotifyList->Register(&target, mask);
  // Registering calls no target, so the child map cannot change meanwhile.
  // The bits passed on are the caller's, not the merged mask.
  if (merged & grcSubtree)
    Keys.ForEach([&](rarazurorov_detail::TChildEntry& e) { e.node->RegisterNotify(target, mask); });
  return true;
}

bool TSettingKeyScheme::UnRegisterNotify(TGenRegKeyNotifyTarget& target, unsigned int mask) {
  const unsigned result = NotifyList ? NotifyList->UnRegister(&target, mask) : grcSubtree;
  if (result & grcSubtree)
    Keys.ForEach(
        [&](rarazurorov_detail::TChildEntry& e) { e.node->UnRegisterNotify(target, mask); });
  return true;
}

bool TSettingKeyScheme::IsNotifyListEmpty() const { return !NotifyList || NotifyList->IsEmpty(); }

void TSettingKeyScheme::WithdrawSubtreeTargets(TGenericRegistryKeyImp* child) {
  if (NotifyList) NotifyList->WithdrawSubtreeTargets(child);
}

void TSettingKeyScheme::NotifyAddKey(TGenericRegistryKeyImp* child, bool markDirty) {
  if (markDirty) {
    child->SetDirty(grcAddKey);
    if (TSettingKeyScheme* scheme = SchemeOf(child))
      scheme->SchemeFlags |= kKeyAdded;
  }
  if (IsNotifyListEmpty()) return;
  // The dispatch registers targets on the child after callbacks that may
  // delete it again.
  TNodeKeepAlive alive(child);
  NotifyList->NotifyAddKey(child, this);
}

void TSettingKeyScheme::NotifyDeleteKey(TGenericRegistryKeyImp* child, bool markDirty) {
  if (markDirty) SetDirty(grcDeleteKey);
  if (!IsNotifyListEmpty()) NotifyList->NotifyDeleteKey(child, this);
}

void TSettingKeyScheme::NotifyAddValue(const CVelStringT& name, int dim, unsigned int type,
                                       int size, bool markDirty) {
  if (markDirty) SetDirty(grcAddValue);
  if (!IsNotifyListEmpty()) NotifyList->NotifyAddValue(name, dim, this, type, size);
}

void TSettingKeyScheme::NotifyDeleteValue(const CVelStringT& name, int dim, unsigned int type,
                                          int size, bool markDirty) {
  if (markDirty) SetDirty(grcDeleteValue);
  if (!IsNotifyListEmpty()) NotifyList->NotifyDeleteValue(name, dim, this, type, size);
}

void TSettingKeyScheme::NotifySetValue(u64& handle, int index, int instance) {
  // grcSetValue was set by OnValueChange. Every target gets the same name
  // and key handle.
  if (IsNotifyListEmpty()) return;
  // The write that reports may have come through another node's SetValue
  // (a handle of this node passed there): hold this one for the dispatch.
  TNodeKeepAlive alive(this);
  const CVelStringT name = GetValueName(handle);
  const TGenericRegistryKey key(this, instance);
  NotifyList->NotifySetValue(name, index, key);
}
