// registry/core/notify_target.h
//
// TGenRegKeyNotifyTarget: the base class of every observer of a key tree.
// Derive from it, override the notifications you want, and register the
// object on keys with a TGenRegChange mask:
//
//   class GainWatcher : public TGenRegKeyNotifyTarget {
//    public:
//     explicit GainWatcher(TGenericRegistryKeyImp* key) { Register(key, grcSetValue); }
//     void NotifySetValue(const CVelStringT& name, int index,
//                         const TGenericRegistryKey& key) override { ... }
//   };
//
// Notifications are synchronous: the node that changes calls them before the
// change returns, on the thread that makes it. Mask bits: grcSubtree also
// covers every descendant (existing and added later); grcDeleteKey /
// grcAddKey children deleted / added (a rename is a deletion under the old
// name, then an addition under the new one); grcDeleteValue / grcAddValue
// values deleted / added (likewise for renames); grcSetValue every element
// written with different bytes.
//
// The target keeps a list of the nodes it registered on through Register
// (one counted entry per call, keeping the node alive); its destructor
// withdraws from all of them. A target whose registrations all came
// through Register may be destroyed from inside a callback, its own
// included: it withdraws, and the dispatching node skips withdrawn entries.
// Registrations made with TGenericRegistryKey::RegisterNotify or a node's
// RegisterNotify do not enter that list: withdraw them yourself before the
// target dies. A target is neither copied nor assigned.
//
// Thread-safety: as the tree it observes.
#pragma once

#include "registry/core/generic_registry_key.h"
#include "registry/core/generic_registry_key_imp.h"

class RARAZUROROV_API TGenRegKeyNotifyTarget {
 public:
  TGenRegKeyNotifyTarget();
  // Withdraws (grcAll) from every listed node, then releases the list.
  virtual ~TGenRegKeyNotifyTarget();

  // A child was deleted (or renamed away): the child and its parent. The
  // base drops the first list entry of the child, releasing its reference.
  // When that was the child's last entry, the target first withdraws
  // (grcAll) from the child and its subtree, so that no registration
  // outlives the entries: a renamed child stays in the tree and would
  // otherwise keep calling a target that no longer knows it. (A rename is
  // reported as a deletion followed by an addition; registrations that
  // grcSubtree spreads from the parent come back with the addition.)
  virtual void NotifyDeleteKey(TGenericRegistryKeyImp* key, TGenericRegistryKeyImp* parent);
  virtual void NotifyAddKey(TGenericRegistryKeyImp* key, TGenericRegistryKeyImp* parent);
  virtual void NotifyDeleteValue(const CVelStringT& name, int dim, TGenericRegistryKeyImp* key,
                                 unsigned int type, int size);
  virtual void NotifyAddValue(const CVelStringT& name, int dim, TGenericRegistryKeyImp* key,
                              unsigned int type, int size);
  virtual void NotifySetValue(const CVelStringT& name, int index, const TGenericRegistryKey& key);

  TGenRegKeyNotifyTarget(const TGenRegKeyNotifyTarget&) = delete;
  TGenRegKeyNotifyTarget& operator=(const TGenRegKeyNotifyTarget&) = delete;

  // Number of list entries for `node` (for hosts and tests).
  int CountRegistrations(const TGenericRegistryKeyImp* node) const;

 protected:
  // Appends a counted entry for `node`, then the node's RegisterNotify.
  void Register(TGenericRegistryKeyImp* node, unsigned int mask);
  // The node's UnRegisterNotify; the list is not changed.
  void UnRegister(TGenericRegistryKeyImp* node, unsigned int mask);

 private:
  struct RegistrationList;
  RegistrationList* m_registrations;
};
