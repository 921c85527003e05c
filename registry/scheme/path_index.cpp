// The index of the keys that path reads reached: filing, growing and
// dropping it, and a root's reads through it.

#include "registry/scheme/detail/path_index.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

TPathIndex::TSlot* TPathIndex::Place(TSlot* table, size_t mask, const TSlot& slot, bool* there) {
  *there = false;
  for (size_t i = slot.hash & mask, probes = 0; probes < kMaxProbes;
       i = (i + 1) & mask, ++probes) {
    if (!table[i].node) return &table[i];
    if (table[i].hash == slot.hash && table[i].node == slot.node &&
        table[i].start == slot.start && !table[i].entry == !slot.entry) {
      *there = true;
      return &table[i];
    }
  }
  return nullptr;
}

bool TPathIndex::Grow() {
  const size_t slots = m_slots ? 2 * (m_mask + 1) : kFirstSlots;
  bool large = false;
  TSlot* const table = AllocateTable(slots, &large);
  if (!table) return false;
  for (size_t i = 0; m_slots && i <= m_mask; ++i) {
    if (!m_slots[i].node) continue;
    bool there = false;
    TSlot* const free = Place(table, slots - 1, m_slots[i], &there);
    if (!free) {
      // Paths made to share hashes: every path goes, so that no key stays
      // marked without a filed key below it (Drop unmarks from those).
      FreeTable(table, slots, large);
      Drop();
      return false;
    }
    *free = m_slots[i];
  }
  if (m_slots) FreeTable(m_slots, m_mask + 1, m_large);
  m_slots = table;
  m_mask = slots - 1;
  m_large = large;
  return true;
}

const char16_t* TPathIndex::KeepText(const char16_t* units, size_t count) {
  // Whole groups with zeros after the text: TextDiffers reads the group of
  // a text shorter than one whole.
  const size_t room = (count + kGroupUnits - 1) / kGroupUnits * kGroupUnits;
  if (!m_texts || m_texts->units - m_texts->used < room) {
    size_t blockUnits = room > kTextBlockUnits ? room : kTextBlockUnits;
    // Beside a table in large pages the texts take them too: a read
    // compares one anywhere in them, and in small pages nearly each would
    // also miss the address cache.
    constexpr size_t kLargeBlockUnits = (rovodaro::kLargeBlockBytes - sizeof(TTextBlock)) / 2;
    void* memory = nullptr;
    bool large = false;
    if (m_large && room <= kLargeBlockUnits) {
      memory = rovodaro::AllocateLargeBlocks(1);
      large = memory != nullptr;
      if (large) blockUnits = kLargeBlockUnits;
    }
    if (!memory) memory = rovodaro::vel_malloc(sizeof(TTextBlock) + 2 * blockUnits);
    if (!memory) return nullptr;
    TTextBlock* const block = static_cast<TTextBlock*>(memory);
    block->next = m_texts;
    block->used = 0;
    block->units = blockUnits;
    block->large = large;
    m_texts = block;
  }
  char16_t* const text = reinterpret_cast<char16_t*>(m_texts + 1) + m_texts->used;
  std::memcpy(text, units, 2 * count);
  std::memset(text + count, 0, 2 * (room - count));
  m_texts->used += room;
  return text;
}

bool TPathIndex::File(TSettingKeyScheme& root, uint64_t hash, const void* start,
                      const char16_t* units, size_t count, TSettingKeyScheme* node,
                      const void* entry, uint32_t version, const void* record) {
  if (count == 0 || count > UINT32_MAX) return false;
  // At most half full: probes stay short.
  if ((!m_slots || 2 * (m_keys + 1) > m_mask + 1) && !Grow()) return false;
  TSlot slot = {};
  slot.hash = hash;
  slot.node = node;
  slot.start = start;
  slot.entry = entry;
  slot.version = version;
  bool there = false;
  TSlot* const free = Place(m_slots, m_mask, slot, &there);
  if (!free) return false;
  if (there) {
    // A path to a value of this key filed before the key's entries moved
    // (the read found the filed Version old): it takes the entry where it
    // lies now, when it is the same text.
    if (entry) {
      if (TextDiffers(*free, units, count)) return false;
      free->values = free->entry = entry;
      free->records = record;
      free->version = version;
    }
  } else {
    if (entry && m_values >= kMaxValuePaths) return false;
    slot.text = KeepText(units, count);
    if (!slot.text) return false;
    slot.units = static_cast<uint32_t>(count);
    slot.values = entry ? entry : node->Values.Memory();
    slot.records = entry ? record : node->FirstRecord();
    *free = slot;
    ++m_keys;
    if (entry) ++m_values;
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
  while (m_texts) {
    TTextBlock* const next = m_texts->next;
    if (m_texts->large)
      rovodaro::FreeLargeBlocks(m_texts, 1);
    else
      std::free(m_texts);
    m_texts = next;
  }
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
  m_values = 0;
}

}  // namespace rarazurorov_detail

TSettingKeyScheme* TSettingKeyScheme::FindIndexed(uint64_t hash, const void* start,
                                                  const char16_t* units, size_t count) const {
  if (!Paths) return nullptr;
  const rarazurorov_detail::TPathIndex::TSlot* const slot = Paths->Find(hash);
  if (!slot || slot->entry) return nullptr;
  // The owner of the value: what a read of it takes next, fetched while
  // the text is compared (its fields from the base's, next to KeySkip, to
  // the dimensions, its entries and its first records).
  const TSettingKeyScheme* const node = slot->node;
  __builtin_prefetch(&node->KeySkip);
  __builtin_prefetch(&node->Values);
  __builtin_prefetch(&node->KeyDim);
  PrefetchRead(slot->values, slot->records);
  if (slot->start != start || rarazurorov_detail::TPathIndex::TextDiffers(*slot, units, count))
    return nullptr;
  return slot->node;
}

rarazurorov_detail::TValueSlot* TSettingKeyScheme::FindFiledValue(
    uint64_t hash, const void* start, const char16_t* units, size_t count,
    TSettingKeyScheme** node) const {
  if (!Paths) return nullptr;
  const rarazurorov_detail::TPathIndex::TSlot* const slot = Paths->Find(hash);
  if (!slot || !slot->entry) return nullptr;
  // What the read takes next: the key's Version and dimensions, the entry
  // and the value's record, fetched while the text is compared.
  const TSettingKeyScheme* const owner = slot->node;
  __builtin_prefetch(&owner->Version);
  __builtin_prefetch(slot->entry);
  if (const char* const record = static_cast<const char*>(slot->records)) {
    __builtin_prefetch(record);
    __builtin_prefetch(record + 64);
  }
  if (slot->start != start || rarazurorov_detail::TPathIndex::TextDiffers(*slot, units, count) ||
      owner->Version != slot->version)
    return nullptr;
  *node = slot->node;
  return static_cast<rarazurorov_detail::TValueSlot*>(const_cast<void*>(slot->entry));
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

bool TSettingKeyScheme::FileIndexed(uint64_t hash, const void* start, const char16_t* units,
                                    size_t count, TSettingKeyScheme* node) const {
  rarazurorov_detail::TPathIndex* const index = PathIndex();
  return index && index->File(const_cast<TSettingKeyScheme&>(*this), hash, start, units, count,
                              node);
}

bool TSettingKeyScheme::FileValue(uint64_t hash, const void* start, const char16_t* units,
                                  size_t count, TSettingKeyScheme* node,
                                  rarazurorov_detail::TValueSlot* slot) const {
  rarazurorov_detail::TPathIndex* const index = PathIndex();
  return index && index->File(const_cast<TSettingKeyScheme&>(*this), hash, start, units, count,
                              node, slot, node->Version, slot->IsRecord() ? slot->Record() : nullptr);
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
