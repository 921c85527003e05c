// TSchemeInternals: change tracking of scheme nodes.

#include "registry/scheme/detail/scheme_internals.h"

#include "registry/core/detail/vel_block.h"

using rarazurorov_detail::TValueSlot;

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
  n.Values.ForEach([](TValueSlot& s) {
    s.flags &= static_cast<uint8_t>(~(TValueSlot::kChanged | TValueSlot::kAdded));
  });
  n.SchemeFlags &= static_cast<uint8_t>(~TSettingKeyScheme::kKeyAdded);
  DropJournal(n);
}
