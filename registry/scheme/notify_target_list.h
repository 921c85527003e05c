// registry/scheme/notify_target_list.h
//
// TNotifyTargetList: the registrations of one node, in registration order,
// at most one entry per target (compared by address) with its TGenRegChange
// mask. A target that registers again keeps its place and ORs its bits in.
//
// Dispatch walks a snapshot of the entries and skips entries withdrawn
// meanwhile, so a callback may register or withdraw targets on the
// dispatching node, or destroy a target registered there (after it has
// withdrawn).
//
// Thread-safety: as the tree.
#pragma once

#include "registry/core/generic_registry_key.h"
#include "registry/core/generic_registry_key_imp.h"

class TGenRegKeyNotifyTarget;

class RARAZUROROV_API TNotifyTargetList {
 public:
  TNotifyTargetList();
  // Drops every entry without telling its target.
  ~TNotifyTargetList();
  TNotifyTargetList(const TNotifyTargetList&) = delete;
  TNotifyTargetList& operator=(const TNotifyTargetList&) = delete;

  // Merges `bits` into the target's entry (made at the end when missing);
  // returns the merged mask.
  unsigned int Register(TGenRegKeyNotifyTarget* target, unsigned int bits);
  // Withdraws `bits` (grcSubtree is never cleared; an entry without change
  // bits is removed). The grcSubtree bit of the result tells the node to
  // pass the withdrawal on to its children.
  unsigned int UnRegister(TGenRegKeyNotifyTarget* target, unsigned int bits);
  bool IsEmpty() const;
  // The mask of the target's entry, 0 when it has none.
  unsigned int MaskOf(const TGenRegKeyNotifyTarget* target) const;

  // Dispatch: every entry whose mask has the event's bit, in list order.
  // NotifyAddKey also extends grcSubtree entries to the new child.
  void NotifyAddKey(TGenericRegistryKeyImp* child, TGenericRegistryKeyImp* parent);
  void NotifyDeleteKey(TGenericRegistryKeyImp* child, TGenericRegistryKeyImp* parent);
  void NotifyAddValue(const CVelStringT& name, int dim, TGenericRegistryKeyImp* node,
                      unsigned int type, int size);
  void NotifyDeleteValue(const CVelStringT& name, int dim, TGenericRegistryKeyImp* node,
                         unsigned int type, int size);
  void NotifySetValue(const CVelStringT& name, int index, const TGenericRegistryKey& key);

 private:
  struct Entry;
  struct Snapshot;
  Entry* m_first;
  Entry* m_last;
  unsigned m_generation;  // changes with every removal, for snapshots
};
