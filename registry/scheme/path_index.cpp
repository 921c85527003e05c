// The index of the keys that path reads reached: filing, growing and
// dropping it, and a root's reads through it.

#include "registry/scheme/detail/path_index.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "registry/scheme/setting_key_scheme.h"
#include "rovodaro/vel_alloc.h"

namespace rarazurorov_detail {

TPathIndex::~TPathIndex() { Drop(); }

// The table of a large tree in large pages: its probes land anywhere in it,
// and in small pages nearly each would also miss the address cache.
TPathIndex::TSlot* TPathIndex::AllocateTable(size_t slots, bool* large) {
  const size_t bytes = slots * sizeof(TSlot);
  *large = false;
  if (bytes >= rovodaro::kLargeBlockBytes) {
    if (void* block = rovodaro::AllocateLargeBlocks(bytes / rovodaro::kLargeBlockBytes)) {
      *large = true;
      return static_cast<TSlot*>(block);  // zeroed: every slot free
    }
  }
  void* const block = ::operator new[](bytes, std::align_val_t(alignof(TSlot)), std::nothrow);
  if (block) std::memset(block, 0, bytes);
  return static_cast<TSlot*>(block);
}

void TPathIndex::FreeTable(TSlot* table, size_t slots, bool large) {
  if (large)
    rovodaro::FreeLargeBlocks(table, slots * sizeof(TSlot) / rovodaro::kLargeBlockBytes);
  else
    ::operator delete[](table, std::align_val_t(alignof(TSlot)));
}

TPathIndex::TPlaced TPathIndex::Place(TSlot* table, size_t mask, const TSlot& slot) {
  for (size_t i = slot.hash & mask, probes = 0; probes < kMaxProbes;
       i = (i + 1) & mask, ++probes) {
    if (!table[i].node) {
      table[i] = slot;
      return kPlaced;
    }
    if (table[i].node == slot.node) return kThere;
  }
  return kFull;
}

bool TPathIndex::Grow() {
  const size_t slots = m_slots ? 2 * (m_mask + 1) : kFirstSlots;
  bool large = false;
  TSlot* const table = AllocateTable(slots, &large);
  if (!table) return false;
  for (size_t i = 0; m_slots && i <= m_mask; ++i) {
    if (m_slots[i].node && Place(table, slots - 1, m_slots[i]) == kFull) {
      // Names made to share hashes: every key goes, so that no key stays
      // marked without a filed key below it (Drop unmarks from those).
      FreeTable(table, slots, large);
      Drop();
      return false;
    }
  }
  if (m_slots) FreeTable(m_slots, m_mask + 1, m_large);
  m_slots = table;
  m_mask = slots - 1;
  m_large = large;
  return true;
}

bool TPathIndex::File(TSettingKeyScheme& root, uint64_t hash, TSettingKeyScheme* node) {
  // At most half full: probes stay short.
  if ((!m_slots || 2 * (m_keys + 1) > m_mask + 1) && !Grow()) return false;
  TSlot slot = {};
  slot.hash = hash;
  slot.node = node;
  slot.parent = node->Parent;
  slot.values = node->Values.Memory();
  slot.records = node->FirstRecord();
  size_t units = 0;
  const unsigned char* const name = TSettingKeyScheme::NameUnits(node, &units);
  if (units > UINT16_MAX) return false;  // never filed, always walked
  slot.nameUnits = static_cast<uint16_t>(units);
  if (units <= kSlotNameUnits) std::memcpy(slot.name, name, 2 * units);
  switch (Place(m_slots, m_mask, slot)) {
    case kFull:
      return false;
    case kPlaced:
      ++m_keys;
      break;
    case kThere:
      break;
  }
  // Marked up to the first key marked before: every marked key has a
  // filed key at or below it, and its ancestors are marked.
  for (TSettingKeyScheme* n = node; n && !n->PathMark;
       n = n->Parent ? TSettingKeyScheme::PlainOf(n->Parent) : nullptr)
    n->PathMark = true;
  root.PathMark = true;
  return true;
}

void TPathIndex::Drop() {
  if (!m_slots) return;
  for (size_t i = 0; i <= m_mask; ++i) {
    for (TSettingKeyScheme* n = m_slots[i].node; n && n->PathMark;
         n = n->Parent ? TSettingKeyScheme::PlainOf(n->Parent) : nullptr)
      n->PathMark = false;
  }
  FreeTable(m_slots, m_mask + 1, m_large);
  m_slots = nullptr;
  m_mask = 0;
  m_keys = 0;
}

}  // namespace rarazurorov_detail

TSettingKeyScheme* TSettingKeyScheme::FindIndexed(const uint64_t* hashes, const TPathKey* keys,
                                                  int depth) const {
  using TSlot = rarazurorov_detail::TPathIndex::TSlot;
  if (!Paths || depth <= 0 || depth > rarazurorov_detail::TPathIndex::kMaxDepth) return nullptr;
  // First the slot of every level, whose probes do not wait for one
  // another; then the confirmation, level by level from the top, from the
  // slots alone (but for long names).
  const TSlot* slots[rarazurorov_detail::TPathIndex::kMaxDepth];
  for (int i = 0; i < depth; ++i) {
    const TSlot* const s = Paths->Find(hashes[i]);
    if (!s) return nullptr;
    slots[i] = s;
  }
  // The owner of the value: what a read of it takes next.
  const TSlot& owner = *slots[depth - 1];
  __builtin_prefetch(&owner.node->Values);
  PrefetchRead(owner.values, owner.records);
  // The names are compared without a test that depends on them (a random
  // read would mispredict each one), but for names too long for a slot.
  const void* parent = this;
  uint64_t differs = 0;
  for (int i = 0; i < depth; ++i) {
    const TSlot& s = *slots[i];
    const size_t count = static_cast<size_t>(keys[i].count);
    differs |= reinterpret_cast<uintptr_t>(s.parent) ^ reinterpret_cast<uintptr_t>(parent);
    if (count <= rarazurorov_detail::TPathIndex::kSlotNameUnits) {
      differs |= rarazurorov_detail::TPathIndex::NameDiffers(s, keys[i].units, count);
    } else {
      size_t units = 0;
      const unsigned char* const name = NameUnits(s.node, &units);
      differs |= s.nameUnits != count ||
                 rarazurorov_detail::CompareUnits(name, units, keys[i].units, count) != 0;
    }
    parent = s.node;
  }
  if (differs) return nullptr;
  return owner.node;
}

rarazurorov_detail::TPathIndex* TSettingKeyScheme::PathIndex() const {
  if (Parent) return nullptr;  // a root's index only
  if (!Paths) Paths = new (std::nothrow) rarazurorov_detail::TPathIndex;
  return Paths;
}

bool TSettingKeyScheme::ReadBefore(uint64_t hash) const {
  rarazurorov_detail::TPathIndex* const index = PathIndex();
  return index && index->ReadBefore(hash);
}

bool TSettingKeyScheme::FileIndexed(uint64_t hash, TSettingKeyScheme* node) const {
  rarazurorov_detail::TPathIndex* const index = PathIndex();
  return index && index->File(const_cast<TSettingKeyScheme&>(*this), hash, node);
}

void TSettingKeyScheme::DropPaths() {
  TSettingKeyScheme* root = this;
  while (root->Parent) {
    TSettingKeyScheme* const up = PlainOf(root->Parent);
    if (!up) break;
    root = up;
  }
  if (root->Paths) root->Paths->Drop();
}
