// TSchemeInternals: change tracking of scheme nodes.

#include "registry/scheme/detail/scheme_internals.h"

#include "registry/core/detail/vel_block.h"

using rarazurorov_detail::TValueSlot;

// Creates the journal on the first deletion and keeps each list free of duplicates by a linear
// scan, so deleting the same value name twice leaves one entry.
void TSchemeInternals::RememberDeletion(TSettingKeyScheme& n, const CVelStringT& name, bool key) {
  if (!n.Journal) n.Journal = rarazurorov_detail::NewVelBlock<TNodeJournal>();
  std::vector<CVelStringT>& names = key ? n.Journal->deletedKeys : n.Journal->deletedValues;
  for (const CVelStringT& known : names)
    if (known.Compare(name) == 0) return;
  names.push_back(name);
}

void TSchemeInternals::DropJournal(TSettingKeyScheme& n) {
  rarazurorov_detail::DeleteVelBlock(n.Journal);
  n.Journal = nullptr;
}

void TSchemeInternals::ClearChanges(TSettingKeyScheme& n) {
  // Only a node whose slots were ever marked has slots to clear: a save
  // of a large tree in which little changed touches no other slot.
  if (n.SchemeFlags & TSettingKeyScheme::kValuesMarked) {
    n.Values.ForEach([](TValueSlot& s) {
      s.flags &= static_cast<uint8_t>(~(TValueSlot::kChanged | TValueSlot::kAdded));
    });
  }
  // kValuesMarked goes only after the pass above, which tests it to decide whether any slot needs
  // clearing.
  n.SchemeFlags &= static_cast<uint8_t>(~(TSettingKeyScheme::kKeyAdded |
                                          TSettingKeyScheme::kValuesMarked));
  DropJournal(n);
}

// Returns the name as bytes but sets *n to its length in units, from the record itself or from the
// descriptor's name.
const unsigned char* TSchemeInternals::SlotNameUnits(const TValueSlot& s, size_t* n) {
  if (s.IsRecord()) {
    *n = rarazurorov_detail::RecordNameUnits(s.Record(), s.nameUnits);
    return s.Record();
  }
  const CVelStringT& name = s.Descriptor()->Name();
  *n = static_cast<size_t>(name.GetLength());
  return reinterpret_cast<const unsigned char*>(name.c_str());
}

void TSchemeInternals::InsertSlot(TSettingKeyScheme& n, const TValueSlot& slot) {
  size_t units = 0;
  const unsigned char* name = SlotNameUnits(slot, &units);
  n.FitValueSkip(name, units);
  const TSettingKeyScheme::TValueKey key = n.ValueKey(name, units);
  const TValueIndex::Pos at =
      n.Values.LowerBound([&](const TValueSlot& s) { return TSettingKeyScheme::Order(s, key); });
  TValueSlot placed = slot;
  // The copy takes the prefix computed against this node, replacing whatever the incoming slot
  // carried.
  placed.prefix = key.prefix;
  n.Values.Insert(at, placed);
  // A slot may arrive already flagged; without the node's mark, ClearChanges would skip it and
  // leave its flags set.
  if (slot.flags & (TValueSlot::kChanged | TValueSlot::kAdded))
    n.SchemeFlags |= TSettingKeyScheme::kValuesMarked;
  // FindFiledValue compares Version with the one filed, so this stops it from returning an entry
  // pointer filed before the insertion.
  ++n.Version;
}

bool TSchemeInternals::TakeSlot(TSettingKeyScheme& n, const CVelStringT& name, TValueSlot* out) {
  const TSettingKeyScheme::TValueKey key = n.ValueKey(name);
  auto order = [&](const TValueSlot& s) { return TSettingKeyScheme::Order(s, key); };
  const TValueIndex::Pos at = n.Values.LowerBound(order);
  // LowerBound gives only a position, so the entry there must still compare equal; on a miss, *out
  // and Version stay unchanged.
  if (n.Values.IsEnd(at) || order(*n.Values.At(at)) != 0) return false;
  *out = *n.Values.At(at);
  // Erased only after the copy to *out, since the position no longer stands for this slot
  // afterwards.
  n.Values.Erase(at);
  ++n.Version;
  return true;
}
