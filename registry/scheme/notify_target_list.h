// registry/scheme/notify_target_list.h
//
// TNotifyTargetList: the registrations of one node, in registration order,
// at most one entry per target (compared by address) with its TGenRegChange
// mask. A target that registers again keeps its place and ORs its bits in;
// a withdrawal clears bits but never grcSubtree, and an entry left without a
// change bit is removed. (A registration may leave an entry whose mask is 0
// or grcSubtree alone: the target hears nothing on this node, but such an
// entry spreads to children added later.)
//
// Dispatch calls, in list order, every entry whose mask has the event's bit.
// It walks a snapshot of the entries taken when it starts and reads each
// entry's mask when it reaches it, so a callback may register or withdraw
// targets on the dispatching node, or destroy a target registered there
// (which withdraws): entries removed meanwhile are skipped, entries added
// meanwhile hear the next event. Removed entries are freed when the last
// dispatch running over the list returns. The list itself must outlive its
// dispatches (the node keeps itself alive while it reports).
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
  // bits is removed). Returns grcSubtree when the target had no entry or
  // nothing changed; otherwise the entry's new mask (0 or grcSubtree when
  // it was removed). The grcSubtree bit of the result tells the node to
  // pass the withdrawal on to its children.
  unsigned int UnRegister(TGenRegKeyNotifyTarget* target, unsigned int bits);
  bool IsEmpty() const;
  // The mask of the target's entry, 0 when it has none.
  unsigned int MaskOf(const TGenRegKeyNotifyTarget* target) const;
  // Number of entries.
  int GetCount() const;

  // Dispatch: every entry whose mask has the event's bit, in list order.
  // NotifyAddKey also registers each target whose entry has grcSubtree on
  // the new child with the entry's whole mask, after that target's own call.
  void NotifyAddKey(TGenericRegistryKeyImp* child, TGenericRegistryKeyImp* parent);
  void NotifyDeleteKey(TGenericRegistryKeyImp* child, TGenericRegistryKeyImp* parent);
  void NotifyAddValue(const CVelStringT& name, int dim, TGenericRegistryKeyImp* node,
                      unsigned int type, int size);
  void NotifyDeleteValue(const CVelStringT& name, int dim, TGenericRegistryKeyImp* node,
                         unsigned int type, int size);
  void NotifySetValue(const CVelStringT& name, int index, const TGenericRegistryKey& key);

  // Withdraws (grcAll) every target whose entry has grcSubtree from `node`
  // and its subtree: what such entries spread there. Used when a child
  // leaves the node's subtree.
  void WithdrawSubtreeTargets(TGenericRegistryKeyImp* node);

 private:
  struct Entry;
  // Calls visit(entry) for every entry of a snapshot that is still
  // registered when the walk reaches it.
  template <class Visit>
  void Dispatch(const Visit& visit);
  Entry* Find(const TGenRegKeyNotifyTarget* target) const;
  void Remove(Entry* entry);
  void FreeRemoved();

  Entry* m_first;
  Entry* m_last;
  Entry* m_removed;    // unlinked during a dispatch, freed after it
  unsigned m_walkers;  // dispatches running over the list
};
