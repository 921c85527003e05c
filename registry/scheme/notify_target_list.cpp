// The registrations of one node and their dispatch.
//
// Dispatch runs host code that may change the list it walks. It therefore
// walks a snapshot of entry pointers; removal during a dispatch only unlinks
// an entry, marks it and parks it on m_removed, so every pointer of every
// running snapshot stays valid until the outermost dispatch returns.

#include "registry/scheme/notify_target_list.h"

#include <cstdlib>
#include <new>

#include "registry/core/notify_target.h"
#include "rovodaro/vel_alloc.h"

struct TNotifyTargetList::Entry {
  Entry* prev;
  Entry* next;
  TGenRegKeyNotifyTarget* target;  // not owned
  unsigned mask;
  bool removed;
};

namespace {

// Snapshots of up to this many entries live on the stack: dispatch to a
// handful of targets allocates nothing.
constexpr int kInlineSnapshot = 16;

}  // namespace

TNotifyTargetList::TNotifyTargetList()
    : m_first(nullptr), m_last(nullptr), m_removed(nullptr), m_walkers(0) {}

TNotifyTargetList::~TNotifyTargetList() {
  for (Entry* e = m_first; e;) {
    Entry* next = e->next;
    std::free(e);
    e = next;
  }
  FreeRemoved();
}

TNotifyTargetList::Entry* TNotifyTargetList::Find(const TGenRegKeyNotifyTarget* target) const {
  for (Entry* e = m_first; e; e = e->next)
    if (e->target == target) return e;
  return nullptr;
}

unsigned int TNotifyTargetList::Register(TGenRegKeyNotifyTarget* target, unsigned int bits) {
  if (Entry* e = Find(target)) return e->mask |= bits;
  Entry* e = new (vel_operator_new(sizeof(Entry))) Entry{m_last, nullptr, target, bits, false};
  if (m_last)
    m_last->next = e;
  else
    m_first = e;
  m_last = e;
  return bits;
}

unsigned int TNotifyTargetList::UnRegister(TGenRegKeyNotifyTarget* target, unsigned int bits) {
  Entry* e = Find(target);
  if (!e) return grcSubtree;
  const unsigned old = e->mask;
  const unsigned kept = old & (~bits | grcSubtree);
  if (kept == old) return grcSubtree;
  if (kept < grcDeleteKey) {  // no change bit left
    Remove(e);
    return kept;
  }
  e->mask = kept;
  return kept;
}

void TNotifyTargetList::Remove(Entry* e) {
  (e->prev ? e->prev->next : m_first) = e->next;
  (e->next ? e->next->prev : m_last) = e->prev;
  if (m_walkers == 0) {
    std::free(e);
    return;
  }
  e->removed = true;
  e->next = m_removed;
  m_removed = e;
}

void TNotifyTargetList::FreeRemoved() {
  while (m_removed) {
    Entry* next = m_removed->next;
    std::free(m_removed);
    m_removed = next;
  }
}

bool TNotifyTargetList::IsEmpty() const { return m_first == nullptr; }

unsigned int TNotifyTargetList::MaskOf(const TGenRegKeyNotifyTarget* target) const {
  const Entry* e = Find(target);
  return e ? e->mask : 0;
}

int TNotifyTargetList::GetCount() const {
  int n = 0;
  for (const Entry* e = m_first; e; e = e->next) ++n;
  return n;
}

template <class Visit>
void TNotifyTargetList::Dispatch(const Visit& visit) {
  if (!m_first) return;
  int count = 0;
  for (const Entry* e = m_first; e; e = e->next) ++count;
  Entry* inlineSnapshot[kInlineSnapshot];
  Entry** snapshot = inlineSnapshot;
  if (count > kInlineSnapshot)
    snapshot = static_cast<Entry**>(vel_operator_new(sizeof(Entry*) * static_cast<size_t>(count)));
  int n = 0;
  for (Entry* e = m_first; e; e = e->next) snapshot[n++] = e;

  // Released on every way out, a target's exception included.
  struct Walk {
    TNotifyTargetList* list;
    Entry** snapshot;
    Entry** inlineSnapshot;
    ~Walk() {
      if (snapshot != inlineSnapshot) std::free(snapshot);
      if (--list->m_walkers == 0) list->FreeRemoved();
    }
  } walk{this, snapshot, inlineSnapshot};
  ++m_walkers;

  for (int i = 0; i < n; ++i)
    if (!snapshot[i]->removed) visit(snapshot[i]);
}

void TNotifyTargetList::NotifyAddKey(TGenericRegistryKeyImp* child,
                                     TGenericRegistryKeyImp* parent) {
  Dispatch([&](Entry* e) {
    if (e->mask & grcAddKey) e->target->NotifyAddKey(child, parent);
    // The callback may have withdrawn or changed the entry: read it again.
    if (!e->removed && (e->mask & grcSubtree)) child->RegisterNotify(*e->target, e->mask);
  });
}

void TNotifyTargetList::NotifyDeleteKey(TGenericRegistryKeyImp* child,
                                        TGenericRegistryKeyImp* parent) {
  Dispatch([&](Entry* e) {
    if (e->mask & grcDeleteKey) e->target->NotifyDeleteKey(child, parent);
  });
}

void TNotifyTargetList::NotifyAddValue(const CVelStringT& name, int dim,
                                       TGenericRegistryKeyImp* node, unsigned int type,
                                       int size) {
  Dispatch([&](Entry* e) {
    if (e->mask & grcAddValue) e->target->NotifyAddValue(name, dim, node, type, size);
  });
}

void TNotifyTargetList::NotifyDeleteValue(const CVelStringT& name, int dim,
                                          TGenericRegistryKeyImp* node, unsigned int type,
                                          int size) {
  Dispatch([&](Entry* e) {
    if (e->mask & grcDeleteValue) e->target->NotifyDeleteValue(name, dim, node, type, size);
  });
}

void TNotifyTargetList::NotifySetValue(const CVelStringT& name, int index,
                                       const TGenericRegistryKey& key) {
  Dispatch([&](Entry* e) {
    if (e->mask & grcSetValue) e->target->NotifySetValue(name, index, key);
  });
}

void TNotifyTargetList::WithdrawSubtreeTargets(TGenericRegistryKeyImp* node) {
  // Withdrawing calls no target, so the list is walked directly; the next
  // entry is taken first all the same.
  for (Entry* e = m_first; e;) {
    Entry* next = e->next;
    if (e->mask & grcSubtree) node->UnRegisterNotify(*e->target, grcAll);
    e = next;
  }
}
