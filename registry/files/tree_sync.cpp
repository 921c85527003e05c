// SyncTree: a tree bound to a source takes what a fresh reading of its file
// holds.
//
// Each node is synced in two phases. The first walks the live and the fresh
// entries side by side in name order (no host code runs: nothing is
// reported yet) and settles what needs no report at once: a value whose
// bytes are equal moves onto the fresh image. Everything that is reported
// (values added, deleted, changed; keys added, deleted, descended into)
// becomes an action, and the second phase carries the actions out one by
// one, each finding its entry again by name: the callbacks of one report
// may change the live node before the next.
//
// A node keeps one store. When a node moves to the fresh store, whatever it
// keeps from the former one (its own unsaved values read in place, entries
// borrowed from the former arena) is copied into memory; when that cannot
// be had, the fresh store keeps the former one alive instead.

#include "registry/files/detail/tree_sync.h"

#include <cstring>
#include <new>
#include <vector>

#include "registry/core/detail/node_keep_alive.h"
#include "registry/files/in_key.h"
#include "registry/files/in_key_imp.h"
#include "registry/foundation/value_array_descriptor.h"
#include "registry/scheme/detail/node_store.h"
#include "registry/scheme/detail/scheme_internals.h"

using rarazurorov_detail::TChildEntry;
using rarazurorov_detail::TNodeKeepAlive;
using rarazurorov_detail::TRecordView;
using rarazurorov_detail::TValueSlot;
using rarazurorov_detail::ViewRecord;

typedef TSchemeInternals I;

namespace {

typedef TSchemeInternals::TValueIndex TValueIndex;
typedef TSchemeInternals::TChildIndex TChildIndex;

struct TShape {
  unsigned type;
  int size;
  int dim;
  bool operator==(const TShape& o) const { return type == o.type && size == o.size && dim == o.dim; }
};

TShape ShapeOf(const TValueSlot& s) {
  if (s.IsRecord()) {
    const TRecordView v = ViewRecord(s);
    return TShape{v.type, static_cast<int>(v.size), static_cast<int>(v.dim)};
  }
  const TKeyValueArrayDescriptor* d = s.Descriptor();
  return TShape{d->GetType(), d->GetSize(), d->GetDim()};
}

// Element (index, instance) of a slot, without making a descriptor.
const unsigned char* ElementOf(const TValueSlot& s, int instances, int index, int instance) {
  if (!s.IsRecord()) return s.Descriptor()->GetValue(index, instance);
  const TRecordView v = ViewRecord(s);
  if (index < 0 || index >= static_cast<int>(v.dim) || instance < 0 || instance >= instances)
    return nullptr;
  if (v.size)
    return v.data + (static_cast<size_t>(instance) * v.dim + static_cast<size_t>(index)) * v.size;
  return v.data;  // a record holds at most one variable-size element
}

bool SameElement(const TShape& shape, const unsigned char* a, const unsigned char* b) {
  if (a == b) return true;
  if (shape.size > 0) return a && b && std::memcmp(a, b, static_cast<size_t>(shape.size)) == 0;
  const size_t la = TNullSizeKeyValueArrayDescr::ElementLength(shape.type, a);
  const size_t lb = TNullSizeKeyValueArrayDescr::ElementLength(shape.type, b);
  if ((a == nullptr) != (b == nullptr) && (la != 0 || lb != 0)) return false;
  return la == lb && (la == 0 || std::memcmp(a, b, la) == 0);
}

// Whether two values of one shape differ; `out` (may be null: the first
// difference ends the search) gets every element (index, instance) in which
// they do.
bool Differences(const TShape& shape, int instances, const TValueSlot& a, const TValueSlot& b,
                 std::vector<std::pair<int, int>>* out) {
  bool any = false;
  for (int k = 0; k < instances; ++k)
    for (int i = 0; i < shape.dim; ++i)
      if (!SameElement(shape, ElementOf(a, instances, i, k), ElementOf(b, instances, i, k))) {
        if (!out) return true;
        out->emplace_back(i, k);
        any = true;
      }
  return any;
}

// The two trees' indexes take their prefixes from different places: whole
// names are compared.
int CompareSlots(const TValueSlot& a, const TValueSlot& b) {
  size_t an = 0, bn = 0;
  const unsigned char* au = I::SlotNameUnits(a, &an);
  const unsigned char* bu = I::SlotNameUnits(b, &bn);
  return rarazurorov_detail::CompareUnits(au, an, bu, bn);
}

int CompareChildren(const TChildEntry& a, const TChildEntry& b) {
  return a.node->Name().Compare(b.node->Name());
}

bool IsInFile(const TKeyValueArrayDescriptor* d) {
  return !d->IsForward() && (dynamic_cast<const TConstSizeInFileKeyValueArrayDescr*>(d) ||
                             dynamic_cast<const TNotConstSizeInFileKeyValueArrayDescr*>(d));
}

// Whether a slot reads from its node's store.
bool ReadsStore(const TValueSlot& s) { return s.IsRecord() || IsInFile(s.Descriptor()); }

bool Tombstoned(const TSettingKeyScheme& n, const CVelStringT& name, bool key) {
  const TNodeJournal* journal = I::Journal(n);
  if (!journal) return false;
  for (const CVelStringT& known : key ? journal->deletedKeys : journal->deletedValues)
    if (known.Compare(name) == 0) return true;
  return false;
}

u64 AsHandle(const TKeyValueArrayDescriptor* d) {
  return static_cast<u64>(reinterpret_cast<uintptr_t>(d));
}

}  // namespace

class TTreeSync {
 public:
  explicit TTreeSync(bool complete) : m_complete(complete) {}
  bool Changed() const { return m_changed; }

  // `fresh` null: the file has no such key. `force`: everything goes.
  void Key(TInKeyImp& live, TInKeyImp* fresh, bool oursWhole, int depth, bool force = false);

 private:
  enum TKind { kDelete, kAdd, kUpdate, kReplace, kRecurse, kEmptied, kAdopt, kReplaceKey };
  struct TAction {
    TKind kind;
    CVelStringT name;
    TValueIndex::Pos fresh;      // values: the fresh slot
    TGenericRegistryKeyPtr node; // keys: the fresh child
    bool oursWhole;
  };

  // Returns whether the live values were replaced by the fresh array whole.
  bool Values(TInKeyImp& live, TInKeyImp* fresh, bool oursWhole, bool force);
  void Children(TInKeyImp& live, TInKeyImp* fresh, bool oursWhole, int depth, bool force);
  void RemoveValue(TInKeyImp& live, const CVelStringT& name, bool force);
  void AddValue(TInKeyImp& live, TInKeyImp& fresh, TValueIndex::Pos at);
  void UpdateValue(TInKeyImp& live, TInKeyImp& fresh, const CVelStringT& name,
                   TValueIndex::Pos at);
  void RemoveKey(TInKeyImp& live, const CVelStringT& name, TGenericRegistryKeyImp* child);
  void Adopt(TInKeyImp& live, TInKeyImp& fresh, TGenericRegistryKeyImp* child);
  // Moves the node to `store`; `keepOld`: the former store stays alive
  // with it whatever the entries read. Throws nothing.
  void Settle(TInKeyImp& live, TNodeStore* store, bool valuesFromFresh, bool keepOld);

  bool m_complete;
  bool m_changed = false;
};

void TTreeSync::Key(TInKeyImp& live, TInKeyImp* fresh, bool oursWhole, int depth, bool force) {
  // A file holds no deeper key; what lies below is the host's, unsaved.
  if (depth > TInKey::kMaxKeyDepth + 1) return;
  TNodeKeepAlive alive(&live);
  if (fresh) {
    live.m_text = fresh->m_text;
    live.m_unicode = fresh->m_unicode;
    live.m_error = fresh->m_error;
    live.m_errorOffset = fresh->m_errorOffset;
  }
  bool swapped = false;
  try {
    swapped = Values(live, fresh, oursWhole, force);
    Children(live, fresh, oursWhole, depth, force);
  } catch (...) {
    // Cut short (memory, or a host callback): some entries may read the
    // fresh store already, others still the former one. The node keeps
    // both, so that none of them dangles when the fresh tree goes.
    if (fresh) Settle(live, I::Store(*fresh), swapped, true);
    throw;
  }
  if (fresh) Settle(live, I::Store(*fresh), swapped, false);
}

bool TTreeSync::Values(TInKeyImp& live, TInKeyImp* fresh, bool oursWhole, bool force) {
  TValueIndex& lv = I::Slots(live);
  TValueIndex empty;
  TValueIndex& fv = fresh ? I::Slots(*fresh) : empty;
  const int instances = live.GetInstanceCount();
  const bool deleting = force || (m_complete && !oursWhole);
  // Cleared by every entry that is not a record equal to the file's (every
  // action too).
  bool identical = fresh != nullptr;
  std::vector<TAction> actions;
  TValueIndex::Pos pl = lv.Begin(), pf = fv.Begin();
  while (!lv.IsEnd(pl) || !fv.IsEnd(pf)) {
    const int order = lv.IsEnd(pl) ? 1 : fv.IsEnd(pf) ? -1 : CompareSlots(*lv.At(pl), *fv.At(pf));
    if (order < 0) {
      TValueSlot& l = *lv.At(pl);
      identical = false;
      if (deleting && (force || !(l.flags & TValueSlot::kChanged)))
        actions.push_back(TAction{kDelete, I::SlotName(live, l), {}, {}, false});
      else if (ReadsStore(l))
        l.flags |= TValueSlot::kKeptOld;
      pl = lv.Next(pl);
      continue;
    }
    if (order > 0) {
      identical = false;
      const CVelStringT name = I::SlotName(*fresh, *fv.At(pf));
      if (!force && !Tombstoned(live, name, false))
        actions.push_back(TAction{kAdd, name, pf, {}, false});
      pf = fv.Next(pf);
      continue;
    }
    TValueSlot& l = *lv.At(pl);
    const TValueSlot& f = *fv.At(pf);
    if ((l.flags & TValueSlot::kChanged) && !force) {
      identical = false;
      if (ReadsStore(l)) l.flags |= TValueSlot::kKeptOld;
    } else if (!(ShapeOf(l) == ShapeOf(f))) {
      identical = false;
      actions.push_back(TAction{kReplace, I::SlotName(live, l), pf, {}, false});
    } else if (Differences(ShapeOf(l), instances, l, f, nullptr)) {
      identical = false;
      actions.push_back(TAction{kUpdate, I::SlotName(live, l), pf, {}, false});
    } else if (l.IsRecord() && f.IsRecord()) {
      l.ref = f.ref;  // the same bytes, in the fresh image
    } else {
      identical = false;
      TKeyValueArrayDescriptor* d = l.IsRecord() ? nullptr : l.Descriptor();
      bool moved = d && !IsInFile(d);  // in memory: nothing to move
      if (d && !moved)
        moved = f.IsRecord() ? d->ReadFrom(ViewRecord(f).data) : d->ReadFrom(*f.Descriptor());
      if (!moved) l.flags |= TValueSlot::kKeptOld;
    }
    pl = lv.Next(pl);
    pf = fv.Next(pf);
  }
  if (identical) {
    // Every value is a record equal to the file's: the fresh entries serve
    // as they are. The live node's former ones are records only, and may
    // lie in the former store's arena, which can go before the fresh node
    // does: the fresh node forgets them instead of keeping them.
    lv.Swap(fv);
    I::IndexEntries(live);  // the fresh node's prefixes, taken anew for the live node
    fv.Clear();
    I::Touch(live);
    return true;
  }
  for (const TAction& a : actions) {
    switch (a.kind) {
      case kDelete:
        RemoveValue(live, a.name, force);
        break;
      case kAdd:
        AddValue(live, *fresh, a.fresh);
        break;
      case kReplace:
        RemoveValue(live, a.name, force);
        AddValue(live, *fresh, a.fresh);
        break;
      case kUpdate:
        UpdateValue(live, *fresh, a.name, a.fresh);
        break;
      default:
        break;
    }
  }
  return false;
}

void TTreeSync::RemoveValue(TInKeyImp& live, const CVelStringT& name, bool force) {
  TValueSlot* slot = I::FindSlot(live, name);
  // A callback may have written the value meanwhile: it is the host's then.
  if (!slot || ((slot->flags & TValueSlot::kChanged) && !force)) return;
  const TShape shape = ShapeOf(*slot);
  TValueSlot taken;
  if (!I::TakeSlot(live, name, &taken)) return;
  if (!taken.IsRecord()) TKeyValueArrayDescriptor::Destroy(taken.Descriptor());
  m_changed = true;
  I::ReportDeleteValue(live, name, shape.dim, shape.type, shape.size);
}

void TTreeSync::AddValue(TInKeyImp& live, TInKeyImp& fresh, TValueIndex::Pos at) {
  TValueSlot& f = *I::Slots(fresh).At(at);
  const CVelStringT name = I::SlotName(fresh, f);
  if (I::FindSlot(live, name)) return;  // a callback added one: the host's
  TValueSlot moved = f;
  moved.flags = 0;
  if (!moved.IsRecord()) {
    moved.Descriptor()->SetOwner(&live);
    // The fresh node must not destroy what moved out of it; nothing reads
    // the emptied slot again.
    f.kind = TValueSlot::kRecord;
    f.ref = nullptr;
  }
  try {
    I::InsertSlot(live, moved);
  } catch (...) {
    if (!moved.IsRecord()) TKeyValueArrayDescriptor::Destroy(moved.Descriptor());
    throw;
  }
  m_changed = true;
  const TShape shape = ShapeOf(moved);
  I::ReportAddValue(live, name, shape.dim, shape.type, shape.size);
}

void TTreeSync::UpdateValue(TInKeyImp& live, TInKeyImp& fresh, const CVelStringT& name,
                            TValueIndex::Pos at) {
  TValueSlot* slot = I::FindSlot(live, name);
  const TValueSlot& f = *I::Slots(fresh).At(at);
  if (!slot || (slot->flags & TValueSlot::kChanged) || !(ShapeOf(*slot) == ShapeOf(f))) return;
  const TShape shape = ShapeOf(f);
  const int instances = live.GetInstanceCount();
  std::vector<std::pair<int, int>> changed;
  if (!Differences(shape, instances, *slot, f, &changed)) return;
  m_changed = true;
  TKeyValueArrayDescriptor* d = slot->IsRecord() ? nullptr : slot->Descriptor();
  if (d && !IsInFile(d)) {
    // In memory: element by element, each write reporting itself.
    for (const auto& e : changed) {
      TValueSlot* now = I::FindSlot(live, name);
      if (!now || now->IsRecord() || now->Descriptor() != d) return;  // gone meanwhile
      I::WriteFromFile(live, true);
      d->SetValue(e.first, e.second, ElementOf(f, instances, e.first, e.second));
      I::WriteFromFile(live, false);
    }
    return;
  }
  // Read in place: move onto the fresh bytes, then tell every element.
  if (!d && f.IsRecord()) {
    slot->ref = f.ref;
  } else {
    if (!d) d = I::Descriptor(live, *slot);
    const bool moved =
        f.IsRecord() ? d->ReadFrom(ViewRecord(f).data) : d->ReadFrom(*f.Descriptor());
    if (!moved) {
      // Another kind than the fresh one: write the elements instead.
      for (const auto& e : changed) {
        I::WriteFromFile(live, true);
        d->SetValue(e.first, e.second, ElementOf(f, instances, e.first, e.second));
        I::WriteFromFile(live, false);
      }
      return;
    }
  }
  if (!I::HasTargets(live)) return;
  for (const auto& e : changed) {
    TValueSlot* now = I::FindSlot(live, name);
    if (!now) return;
    u64 handle = AsHandle(I::Descriptor(live, *now));
    I::ReportSetValue(live, handle, e.first, e.second);
  }
}

void TTreeSync::Children(TInKeyImp& live, TInKeyImp* fresh, bool oursWhole, int depth,
                         bool force) {
  TChildIndex& lk = I::Children(live);
  TChildIndex empty;
  TChildIndex& fk = fresh ? I::Children(*fresh) : empty;
  const bool deleting = force || (m_complete && !oursWhole);
  std::vector<TAction> actions;
  TChildIndex::Pos pl = lk.Begin(), pf = fk.Begin();
  while (!lk.IsEnd(pl) || !fk.IsEnd(pf)) {
    const int order =
        lk.IsEnd(pl) ? 1 : fk.IsEnd(pf) ? -1 : CompareChildren(*lk.At(pl), *fk.At(pf));
    if (order < 0) {
      TGenericRegistryKeyImp* l = lk.At(pl)->node;
      const TSettingKeyScheme* scheme = dynamic_cast<TSettingKeyScheme*>(l);
      if (deleting && (force || !scheme || !I::IsKeyAdded(*scheme)))
        actions.push_back(TAction{kEmptied, l->Name(), {}, {}, false});
      pl = lk.Next(pl);
      continue;
    }
    TGenericRegistryKeyImp* f = fk.At(pf)->node;
    if (order > 0) {
      if (!force && !Tombstoned(live, f->Name(), true))
        actions.push_back(TAction{kAdopt, f->Name(), {}, TGenericRegistryKeyPtr(f), false});
      pf = fk.Next(pf);
      continue;
    }
    TGenericRegistryKeyImp* l = lk.At(pl)->node;
    const TSettingKeyScheme* scheme = dynamic_cast<TSettingKeyScheme*>(l);
    const bool sameDim = l->GetKeyDim() == f->GetKeyDim();
    if (force) {
      actions.push_back(TAction{kEmptied, l->Name(), {}, {}, false});
    } else if (scheme && I::IsKeyAdded(*scheme)) {
      // The host's key: the file may add beside it, nothing more.
      if (sameDim && !Tombstoned(live, l->Name(), true))
        actions.push_back(TAction{kRecurse, l->Name(), {}, TGenericRegistryKeyPtr(f), true});
    } else if (!sameDim) {
      if (l->IsDirty() == 0)
        actions.push_back(TAction{kReplaceKey, l->Name(), {}, TGenericRegistryKeyPtr(f), false});
    } else {
      actions.push_back(TAction{kRecurse, l->Name(), {}, TGenericRegistryKeyPtr(f), oursWhole});
    }
    pl = lk.Next(pl);
    pf = fk.Next(pf);
  }
  for (const TAction& a : actions) {
    TGenericRegistryKeyImp* l = live.GetKey(a.name);
    TInKeyImp* child = dynamic_cast<TInKeyImp*>(l);
    switch (a.kind) {
      case kRecurse:
        if (child && child->GetKeyDim() == a.node->GetKeyDim())
          Key(*child, dynamic_cast<TInKeyImp*>(static_cast<TGenericRegistryKeyImp*>(a.node)),
              a.oursWhole, depth + 1);
        break;
      case kEmptied:
        if (!child) break;
        Key(*child, nullptr, false, depth + 1, force);
        if (child->GetValuesCount() == 0 && child->GetKeysCount() == 0 &&
            (force || !I::IsKeyAdded(*child)) && live.GetKey(a.name) == child)
          RemoveKey(live, a.name, child);
        break;
      case kAdopt:
        if (!l) Adopt(live, *fresh, a.node);
        break;
      case kReplaceKey:
        if (child && child->IsDirty() == 0) {
          Key(*child, nullptr, false, depth + 1, true);
          if (live.GetKey(a.name) == child) RemoveKey(live, a.name, child);
        }
        if (!live.GetKey(a.name)) Adopt(live, *fresh, a.node);
        break;
      default:
        break;
    }
  }
}

void TTreeSync::RemoveKey(TInKeyImp& live, const CVelStringT& name, TGenericRegistryKeyImp* child) {
  const TGenericRegistryKeyPtr hold(child);
  if (!I::UnfileChild(live, name, child)) return;
  m_changed = true;
  I::ReportDeleteKey(live, child);
  I::WithdrawSubtreeTargets(live, child);
  I::ReleaseParentLink(live, child);
}

void TTreeSync::Adopt(TInKeyImp& live, TInKeyImp& fresh, TGenericRegistryKeyImp* child) {
  TSettingKeyScheme* scheme = dynamic_cast<TSettingKeyScheme*>(child);
  if (!scheme) return;
  const TGenericRegistryKeyPtr hold(child);
  if (!I::UnfileChild(fresh, child->Name(), child)) return;
  I::SetParent(*scheme, &live);
  if (!I::FileChild(live, child)) return;
  m_changed = true;
  I::ReportAddKey(live, child);
}

void TTreeSync::Settle(TInKeyImp& live, TNodeStore* store, bool valuesFromFresh, bool keepOld) {
  TNodeStore* old = I::Store(live);
  TValueIndex& values = I::Slots(live);
  try {
    values.ForEach([&](TValueSlot& s) {
      if (!(s.flags & TValueSlot::kKeptOld)) return;
      s.flags &= ~TValueSlot::kKeptOld;
      if (old == store || keepOld) return;
      if (!I::Descriptor(live, s)->DetachFromImage()) keepOld = true;
    });
    if (old != store) {
      if (!valuesFromFresh) {
        values.EnsureOwned();
        I::Touch(live);  // the entries moved
      }
      I::Children(live).EnsureOwned();
    }
  } catch (const std::bad_alloc&) {
    keepOld = true;
  }
  if (old == store) return;
  if (keepOld && old) {
    try {
      store->Retain(old);
    } catch (const std::bad_alloc&) {
      old->AddRef();  // never released: memory is short, but nothing may dangle
    }
  }
  I::AttachStore(live, store);
}

bool SyncTree(TInKeyImp& live, TInKeyImp& fresh, bool complete) {
  TTreeSync sync(complete);
  sync.Key(live, &fresh, false, 0);
  return sync.Changed();
}
