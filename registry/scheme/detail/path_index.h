// registry/scheme/detail/path_index.h (internal, not installed)
//
// TPathIndex: the keys that path reads reached, by the hash of the path's
// text and the key it was read from, so that reading a path again finds its
// key with one probe of a hash table and one compare of the text, instead of
// a search at every level. A root owns it (made by the first path read in
// its tree) and holds the paths read from any key of the tree; a read that
// walked down files the key it reached if its path was read before, so the
// index holds what is read again and grows with it, and a host that reads
// every path once pays for no filing.
//
// A slot only proposes a key: the caller takes it only when the slot's path
// is the very text read and was read from the same key, so that a read finds
// through the index exactly what the walk down found for that text. That
// stays true because keys are not counted but marked: every filed key is
// marked with its ancestors, and before a marked key loses or renames a
// child the whole index goes (TSettingKeyScheme::PathsChanging), so no key
// on the way of a filed path can die, leave its parent or change its name
// while filed (a child added is found by no path that found another key).
// Anything else (a path through a node of another kind, a value's name
// with a bracket, two paths of one hash) takes the walk down. Probes are bounded:
// paths made to share hashes cost a walk down, never a longer read.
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
  // The hash of a path's text read from a key: the key's address, then the
  // text in groups of 16 units, the units past its end zeros (Group), then
  // its count of units (End). A reader takes the text sixteen units at a
  // time with no test of where its names end.
  static constexpr size_t kGroupUnits = 16;
  struct TGroup {
    uint64_t words[4];  // four units each, the first in the low bits
  };
  static uint64_t Seed(const void* start) {
    uint64_t x = reinterpret_cast<uintptr_t>(start) ^ 0x243F6A8885A308D3ull;
    x = (x ^ (x >> 31)) * 0x9E3779B97F4A7C15ull;
    return x ^ (x >> 29);
  }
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
    // The count ends the text, so that texts that differ only in zeros at
    // their end differ; every bit reaches the low bits that pick a slot.
    uint64_t x = hash ^ (static_cast<uint64_t>(count) << 40);
    x = (x ^ (x >> 32)) * 0xD6E8FEB86659FD93ull;
    return x ^ (x >> 32);
  }
  // The hash of the `count` units at `units` (1 or more) read from
  // `start`, which reads on to the end of the text's last group of sixteen
  // units.
  static uint64_t Hash(const void* start, const char16_t* units, size_t count) {
    uint64_t hash = Seed(start);
    for (size_t at = 0;; at += kGroupUnits) {
      const size_t left = count - at;
      hash = Group(hash, GroupOf(units + at, left < kGroupUnits ? left : kGroupUnits));
      if (left <= kGroupUnits) break;
    }
    return End(hash, count);
  }

  TPathIndex() = default;
  ~TPathIndex();
  TPathIndex(const TPathIndex&) = delete;
  TPathIndex& operator=(const TPathIndex&) = delete;

  // A filed path, in one line: the key it reached, and what confirms it
  // (the key it was read from and its text, kept in the index's own memory
  // in whole groups, zeros after the text).
  struct alignas(64) TSlot {
    uint64_t hash;
    TSettingKeyScheme* node;  // not counted (see above); null: free
    const void* start;        // the key the path was read from
    // Where the node's value entries and its first value record were when
    // filed: only ever prefetched, so they may go stale without harm.
    const void* values;
    const void* records;
    const char16_t* text;
    uint32_t units;  // of the text
  };
  static_assert(sizeof(TSlot) == 64, "a slot is one cache line");
  // Not zero unless `slot` holds the text of `count` units at `units`,
  // read on to the end of its last group of sixteen units: the groups
  // compared a word at a time, with no test that depends on the units.
  static uint64_t TextDiffers(const TSlot& slot, const char16_t* units, size_t count) {
    uint64_t differs = slot.units ^ count;
    if (differs) return differs;
    for (size_t at = 0;; at += kGroupUnits) {
      const size_t left = count - at;
      const TGroup key = GroupOf(units + at, left < kGroupUnits ? left : kGroupUnits);
      uint64_t own[4];
      std::memcpy(own, slot.text + at, sizeof own);
      differs |= (own[0] ^ key.words[0]) | (own[1] ^ key.words[1]) | (own[2] ^ key.words[2]) |
                 (own[3] ^ key.words[3]);
      if (left <= kGroupUnits) break;
    }
    return differs;
  }
  // The slot of the path first filed under `hash`, or null.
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
  // Whether a path of hash `hash` was read before (or one of a hash that
  // shares its mark); marks it read.
  bool ReadBefore(uint64_t hash) {
    uint64_t& word = m_read[(hash >> 40) % kReadWords];
    const uint64_t bit = uint64_t(1) << ((hash >> 34) & 63);
    const bool before = (word & bit) != 0;
    word |= bit;
    return before;
  }
  // Files `node`, reached by a walk down from `start` in the tree of `root`
  // along the `count` units at `units` (hash `hash`), and marks it and its
  // ancestors: false (nothing filed) without memory, with its probe
  // sequence full, or for an empty text. True also when it was filed
  // already.
  bool File(TSettingKeyScheme& root, uint64_t hash, const void* start, const char16_t* units,
            size_t count, TSettingKeyScheme* node);
  // Forgets every path, unmarking the keys.
  void Drop();
  // The paths filed.
  size_t Size() const { return m_keys; }

 private:
  static constexpr size_t kMaxProbes = 32;
  static constexpr size_t kFirstSlots = 64;
  static constexpr size_t kReadWords = 256;  // marks of paths read: 2 KiB
  static constexpr size_t kTextBlockUnits = 16384;  // texts are kept in blocks of 32 KiB

  // The first slot of `table` (mask `mask`) that `slot` may take, null when
  // its probes are full; *there when it holds the same key, read from the
  // same key under the same hash, already.
  static TSlot* Place(TSlot* table, size_t mask, const TSlot& slot, bool* there);
  // A table twice the size with every path moved over; false without memory.
  bool Grow();
  // A zeroed table of `slots` (*large: in large blocks), null without memory.
  static TSlot* AllocateTable(size_t slots, bool* large);
  static void FreeTable(TSlot* table, size_t slots, bool large);
  // A copy of `count` units at `units` in whole groups with zeros after it,
  // kept until Drop; null without memory.
  const char16_t* KeepText(const char16_t* units, size_t count);

  // The head of a block of kept texts, whose units follow it; the blocks
  // form a list from the newest.
  struct alignas(16) TTextBlock {
    TTextBlock* next;
    size_t used;   // units
    size_t units;  // room
  };

  TSlot* m_slots = nullptr;
  size_t m_mask = 0;
  size_t m_keys = 0;
  bool m_large = false;
  TTextBlock* m_texts = nullptr;
  uint64_t m_read[kReadWords] = {};
};

}  // namespace rarazurorov_detail
