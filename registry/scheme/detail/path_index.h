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
// A value read again is also filed by its whole path, with its entry in its
// key's index of values, so that a read of it takes one probe and one
// compare and no search at all. A key's entries move when it gains or
// loses a value (or takes a new image): such a slot is taken only while
// the key's Version is the one filed, and the next read files the entry
// where it lies then.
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
  // text in groups of 16 units, then its count of units (End). The groups
  // are taken from the start, the last one the sixteen units that end the
  // text (it overlaps the one before unless the count is a multiple of
  // 16); a text shorter than a group is taken with zeros after it. So the
  // text is read where it lies, nothing past its end, with no test of
  // where its names end.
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
  // The sixteen units at `units`.
  static TGroup GroupAt(const char16_t* units) {
    TGroup group;
    for (int i = 0; i < 4; ++i) std::memcpy(&group.words[i], units + 4 * i, 8);
    return group;
  }
  // The `count` units (fewer than sixteen) at `units`, zeros after them.
  static TGroup ShortGroup(const char16_t* units, size_t count) {
    TGroup group = {};
    std::memcpy(group.words, units, 2 * count);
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
  // `start`: as the keys' part of a path (Hash) and as a whole path to a
  // value (ValueHash), told apart so that one text may be filed as both.
  static uint64_t Hash(const void* start, const char16_t* units, size_t count) {
    return HashFrom(Seed(start), units, count);
  }
  static uint64_t ValueHash(const void* start, const char16_t* units, size_t count) {
    return HashFrom(Seed(start) ^ 0x452821E638D01377ull, units, count);
  }
  static uint64_t HashFrom(uint64_t hash, const char16_t* units, size_t count) {
    if (count < kGroupUnits) return End(Group(hash, ShortGroup(units, count)), count);
    for (size_t at = 0; at + kGroupUnits < count; at += kGroupUnits)
      hash = Group(hash, GroupAt(units + at));
    return End(Group(hash, GroupAt(units + count - kGroupUnits)), count);
  }

  TPathIndex() = default;
  ~TPathIndex();
  TPathIndex(const TPathIndex&) = delete;
  TPathIndex& operator=(const TPathIndex&) = delete;

  // A filed path, in one line: the key it reached, and what confirms it
  // (the key it was read from and its text, kept in the index's own memory
  // in whole groups, zeros after the text). A whole path to a value also
  // holds the value's entry in the key's index of values, which stays
  // where it is while the key's Version does: the read takes the entry
  // only when the key's Version is still the one filed.
  struct alignas(64) TSlot {
    uint64_t hash;
    TSettingKeyScheme* node;  // not counted (see above); null: free
    const void* start;        // the key the path was read from
    // Where the node's value entries and its first value record (for a
    // value: its entry and its record) were when filed: only ever
    // prefetched, so they may go stale without harm.
    const void* values;
    const void* records;
    const char16_t* text;
    const void* entry;  // null for the keys' part of a path
    uint32_t units;     // of the text
    uint32_t version;   // the node's Version when the entry was filed
  };
  static_assert(sizeof(TSlot) == 64, "a slot is one cache line");
  // Not zero unless `slot` holds the text of `count` units at `units`: the
  // groups of the hash compared whole, with no test that depends on the
  // units.
  static uint64_t TextDiffers(const TSlot& slot, const char16_t* units, size_t count) {
    if (slot.units != count) return 1;
    // A short text is kept with zeros after it, to the end of its group.
    if (count < kGroupUnits) {
      const TGroup own = GroupAt(slot.text), key = ShortGroup(units, count);
      return (own.words[0] ^ key.words[0]) | (own.words[1] ^ key.words[1]) |
             (own.words[2] ^ key.words[2]) | (own.words[3] ^ key.words[3]);
    }
    const size_t last = count - kGroupUnits;
#if defined(__SSE2__)
    __m128i differs = _mm_setzero_si128();
    auto compare = [&differs](const char16_t* own, const char16_t* key) {
      auto at = [](const char16_t* u) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(u)); };
      differs = _mm_or_si128(differs, _mm_or_si128(_mm_xor_si128(at(own), at(key)),
                                                   _mm_xor_si128(at(own + 8), at(key + 8))));
    };
    for (size_t at = 0; at < last; at += kGroupUnits) compare(slot.text + at, units + at);
    compare(slot.text + last, units + last);
    return static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(differs, _mm_setzero_si128())) ^
                                 0xFFFF);
#else
    uint64_t differs = 0;
    for (size_t at = 0;; at += kGroupUnits) {
      const size_t from = at < last ? at : last;
      const TGroup own = GroupAt(slot.text + from), key = GroupAt(units + from);
      for (int i = 0; i < 4; ++i) differs |= own.words[i] ^ key.words[i];
      if (from == last) return differs;
    }
#endif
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
  // already. With an `entry`, the text is a whole path to the value of
  // that entry of `node` (its Version `version`, its record `record`), of
  // which at most kMaxValuePaths are filed.
  bool File(TSettingKeyScheme& root, uint64_t hash, const void* start, const char16_t* units,
            size_t count, TSettingKeyScheme* node, const void* entry = nullptr,
            uint32_t version = 0, const void* record = nullptr);
  // Forgets every path, unmarking the keys.
  void Drop();
  // The paths filed, and of them the whole paths to values.
  size_t Size() const { return m_keys; }
  size_t ValuePaths() const { return m_values; }
  // Whole paths to values are filed up to this many (the first ones read
  // again; 128 bytes of table and a text each): beyond, a value's read
  // finds its key through the keys' part of its path.
  static constexpr size_t kMaxValuePaths = size_t(1) << 15;

 private:
  static constexpr size_t kMaxProbes = 32;
  static constexpr size_t kFirstSlots = 64;
  // Marks of paths read: 16 KiB, so that 8,192 marks (4,096 values read
  // once: their whole paths and their keys' parts) set one bit in sixteen,
  // and few paths read once are taken for paths read again.
  static constexpr size_t kReadWords = 2048;
  // Texts are kept in blocks of 32 KiB, of a large page each beside a
  // table in large pages.
  static constexpr size_t kTextBlockUnits = 16384;

  // The first slot of `table` (mask `mask`) that `slot` may take, null when
  // its probes are full; *there when it holds the same key, read from the
  // same key under the same hash, already (for a value: a value of it).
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
    bool large;    // a large block of its own
  };

  TSlot* m_slots = nullptr;
  size_t m_mask = 0;
  size_t m_keys = 0;
  size_t m_values = 0;
  bool m_large = false;
  TTextBlock* m_texts = nullptr;
  uint64_t m_read[kReadWords] = {};
};

}  // namespace rarazurorov_detail
