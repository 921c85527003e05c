// registry/scheme/detail/path_index.h (internal, not installed)
//
// TPathIndex: the keys that path reads from a root walked through, by the
// hash of their path, so that reading a path again finds its key and every
// key on the way with probes of a hash table that do not wait for one
// another, instead of a search at every level. The root owns it (made by its
// first path read); a read that walked down files the keys it passed if its
// path was read before, so the index holds what is read again and grows with
// it, and a host that reads every path once pays for no filing.
//
// Probes only propose keys: the caller takes the proposal of every level
// only when each key is filed under its parent and bears its name, so that a
// read finds through the index exactly what the walk down finds; anything
// else (a path through a node of another kind, a key filed afresh, two paths
// of one hash) takes the walk down. Keys are not counted: every filed key is
// marked, with its ancestors, and before a marked key loses or renames a
// child the whole index goes (TSettingKeyScheme::PathsChanging), so no filed
// key can die, leave its parent or change its name while filed, and the
// copies of parent and name a slot keeps for the check stay true. Probes
// are bounded: names made to share hashes cost a walk down, never a longer
// read.
//
// Thread-safety: with the tree, one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class TSettingKeyScheme;

namespace rarazurorov_detail {

class TPathIndex {
 public:
  // The hash of the path from the root to a key (kSeed for the root) and
  // that of a child's path from it: its name in groups of 16 units, the
  // units past the name's end zeros (Group), then ended with the count of
  // units (End). A reader takes one group for most names, with no test of
  // their length.
  static constexpr uint64_t kSeed = 0x243F6A8885A308D3ull;
  static constexpr size_t kGroupUnits = 16;
  struct TGroup {
    uint64_t words[4];  // four units each, the first in the low bits
  };
  static uint64_t Group(uint64_t hash, const TGroup& group) {
    const uint64_t* const w = group.words;
    const uint64_t x = (w[0] + 0x9E3779B97F4A7C15ull) * (w[1] + 0xC2B2AE3D27D4EB4Full) ^
                       (w[2] + 0x165667B19E3779F9ull) * (w[3] + 0x27D4EB2F165667C5ull);
    hash = (hash ^ x) * 0x9E3779B97F4A7C15ull;
    return hash ^ (hash >> 29);
  }
  // The sixteen units at `units` as a group, those from `keep` on zeros.
  static TGroup GroupOf(const char16_t* units, size_t keep) {
    TGroup group;
#if defined(__SSE2__)
    const __m128i count = _mm_set1_epi16(static_cast<short>(keep));
    const __m128i low = _mm_and_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(units)),
        _mm_cmpgt_epi16(count, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
    const __m128i high = _mm_and_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8)),
        _mm_cmpgt_epi16(count, _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(group.words), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(group.words + 2), high);
#else
    char16_t kept[kGroupUnits];
    for (size_t i = 0; i < kGroupUnits; ++i) kept[i] = i < keep ? units[i] : 0;
    std::memcpy(group.words, kept, sizeof kept);
#endif
    return group;
  }
  static uint64_t End(uint64_t hash, size_t count) {
    // The count ends the name, so that "ab" + "c" and "a" + "bc" differ;
    // every bit reaches the low bits that pick a slot.
    uint64_t x = hash ^ (static_cast<uint64_t>(count) << 40);
    x = (x ^ (x >> 32)) * 0xD6E8FEB86659FD93ull;
    return x ^ (x >> 32);
  }

  // Paths deeper than this are not filed (the walk down serves them).
  static constexpr int kMaxDepth = 24;

  TPathIndex() = default;
  ~TPathIndex();
  TPathIndex(const TPathIndex&) = delete;
  TPathIndex& operator=(const TPathIndex&) = delete;

  // A filed key with what confirms it, in one line: its parent and its
  // name are those of the node while it is filed (a change of either drops
  // the index first), so a read looks at the nodes on its way only for
  // names too long for the slot.
  static constexpr size_t kSlotNameUnits = 11;
  struct alignas(64) TSlot {
    uint64_t hash;
    TSettingKeyScheme* node;  // not counted (see above); null: free
    const void* parent;       // the node's Parent
    // Where the node's value entries and its first value record were when
    // filed: only ever prefetched, so they may go stale without harm.
    const void* values;
    const void* records;
    uint16_t nameUnits;
    char16_t name[kSlotNameUnits];  // when nameUnits fit
  };
  static_assert(sizeof(TSlot) == 64, "a slot is one cache line");
  // Not zero unless `slot` holds the name of `count` units (up to
  // kSlotNameUnits) at `units`, of which sixteen units can be read: the
  // count and the units in three words each side, with no test of the
  // name's length (units past a name are zeros in a slot).
  static uint64_t NameDiffers(const TSlot& slot, const char16_t* units, size_t count) {
    const TGroup key = GroupOf(units, count);
    uint64_t own[3];
    std::memcpy(own, reinterpret_cast<const unsigned char*>(&slot) + offsetof(TSlot, nameUnits),
                sizeof own);
    return (own[0] ^ (count | key.words[0] << 16)) |
           (own[1] ^ (key.words[0] >> 48 | key.words[1] << 16)) |
           (own[2] ^ (key.words[1] >> 48 | key.words[2] << 16));
  }
  // The slot of the key first filed under `hash`, or null.
  const TSlot* Find(uint64_t hash) const {
    if (!m_slots) return nullptr;
    for (size_t i = hash & m_mask, probes = 0; probes < kMaxProbes;
         i = (i + 1) & m_mask, ++probes) {
      const TSlot& s = m_slots[i];
      if (!s.node) return nullptr;
      if (s.hash == hash) return &s;
    }
    return nullptr;
  }
  // Starts the read of the slot that a probe for `hash` looks at first.
  void Prefetch(uint64_t hash) const {
    if (m_slots) __builtin_prefetch(&m_slots[hash & m_mask]);
  }
  // Whether a path of hash `hash` was read before (or one of a hash that
  // shares its mark); marks it read.
  bool ReadBefore(uint64_t hash) {
    uint64_t& word = m_read[(hash >> 40) % kReadWords];
    const uint64_t bit = uint64_t(1) << ((hash >> 34) & 63);
    const bool before = (word & bit) != 0;
    word |= bit;
    return before;
  }
  // Files `node`, reached by a walk down from `root` along a path of hash
  // `hash`, and marks it and its ancestors: false (nothing filed) without
  // memory, with its probe sequence full or for a name of more than 65,535
  // units. True also when it was filed already.
  bool File(TSettingKeyScheme& root, uint64_t hash, TSettingKeyScheme* node);
  // Forgets every key, unmarking them.
  void Drop();
  // The keys filed.
  size_t Size() const { return m_keys; }

 private:
  static constexpr size_t kMaxProbes = 32;
  static constexpr size_t kFirstSlots = 64;
  static constexpr size_t kReadWords = 256;  // marks of paths read: 2 KiB

  // Puts `slot` into `table` (mask `mask`): kThere when its node is filed
  // already, kFull when its probes are.
  enum TPlaced { kPlaced, kThere, kFull };
  static TPlaced Place(TSlot* table, size_t mask, const TSlot& slot);
  // A table twice the size with every key moved over; false without memory.
  bool Grow();
  // A zeroed table of `slots` (*large: in large blocks), null without memory.
  static TSlot* AllocateTable(size_t slots, bool* large);
  static void FreeTable(TSlot* table, size_t slots, bool large);

  TSlot* m_slots = nullptr;
  size_t m_mask = 0;
  size_t m_keys = 0;
  bool m_large = false;
  uint64_t m_read[kReadWords] = {};
};

}  // namespace rarazurorov_detail
