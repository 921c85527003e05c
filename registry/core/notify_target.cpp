// TGenRegKeyNotifyTarget: the observer base with its list of the nodes it
// registered itself on.

#include "registry/core/notify_target.h"

#include <vector>

#include "registry/core/detail/vel_block.h"

using rarazurorov_detail::DeleteVelBlock;
using rarazurorov_detail::NewVelBlock;

// One counted entry per Register call, in call order.
struct TGenRegKeyNotifyTarget::RegistrationList {
  std::vector<TGenericRegistryKeyPtr> nodes;
};

TGenRegKeyNotifyTarget::TGenRegKeyNotifyTarget()
    : m_registrations(NewVelBlock<RegistrationList>()) {}

TGenRegKeyNotifyTarget::~TGenRegKeyNotifyTarget() {
  // Withdrawing calls no target, so the list cannot change meanwhile.
  for (const TGenericRegistryKeyPtr& node : m_registrations->nodes)
    if (node) node->UnRegisterNotify(*this, grcAll);
  // Releasing the entries may destroy nodes nobody else holds.
  DeleteVelBlock(m_registrations);
}

void TGenRegKeyNotifyTarget::Register(TGenericRegistryKeyImp* node, unsigned int mask) {
  if (!node) return;
  m_registrations->nodes.emplace_back(node);
  // A node kind that does not notify refuses; the entry stays all the same.
  node->RegisterNotify(*this, mask);
}

void TGenRegKeyNotifyTarget::UnRegister(TGenericRegistryKeyImp* node, unsigned int mask) {
  // The entry stays, so that the destructor still withdraws what is left.
  if (node) node->UnRegisterNotify(*this, mask);
}

int TGenRegKeyNotifyTarget::CountRegistrations(const TGenericRegistryKeyImp* node) const {
  int n = 0;
  for (const TGenericRegistryKeyPtr& entry : m_registrations->nodes)
    if (static_cast<const TGenericRegistryKeyImp*>(entry) == node) ++n;
  return n;
}

void TGenRegKeyNotifyTarget::NotifyDeleteKey(TGenericRegistryKeyImp* key,
                                             TGenericRegistryKeyImp* /*parent*/) {
  std::vector<TGenericRegistryKeyPtr>& nodes = m_registrations->nodes;
  std::vector<TGenericRegistryKeyPtr>::iterator first = nodes.end();
  int count = 0;
  for (std::vector<TGenericRegistryKeyPtr>::iterator it = nodes.begin(); it != nodes.end(); ++it) {
    if (static_cast<TGenericRegistryKeyImp*>(*it) != key) continue;
    if (count++ == 0) first = it;
  }
  if (count == 0) return;
  // The last entry of the key goes: its registrations go with it. A deleted
  // key has been emptied; a renamed one is still in the tree and would
  // otherwise keep a registration that nothing withdraws.
  if (count == 1) key->UnRegisterNotify(*this, grcAll);
  // The node is kept by the operation that reports, so releasing the entry
  // here never destroys it under the caller.
  nodes.erase(first);
}

void TGenRegKeyNotifyTarget::NotifyAddKey(TGenericRegistryKeyImp*, TGenericRegistryKeyImp*) {}

void TGenRegKeyNotifyTarget::NotifyDeleteValue(const CVelStringT&, int, TGenericRegistryKeyImp*,
                                               unsigned int, int) {}

void TGenRegKeyNotifyTarget::NotifyAddValue(const CVelStringT&, int, TGenericRegistryKeyImp*,
                                            unsigned int, int) {}

void TGenRegKeyNotifyTarget::NotifySetValue(const CVelStringT&, int, const TGenericRegistryKey&) {
}
