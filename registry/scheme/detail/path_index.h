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

class TSettingKeyScheme;

namespace rarazurorov_detail {

class TPathIndex {
 public:
  // The hash of the path from the root to a key (kSeed for the root) and
  // the hash of a child's path from it and the child's name.
  static constexpr uint64_t kSeed = 0x243F6A8885A308D3ull;
  static uint64_t Step(uint64_t hash, const char16_t* units, size_t count) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(units);
    size_t bytes = 2 * count;
    for (; bytes >= 8; bytes -= 8, p += 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
      hash ^= hash >> 29;
    }
    // The last one to three units, in pieces of fixed size.
    uint64_t tail = 0;
    if (bytes & 4) {
      uint32_t piece;
      std::memcpy(&piece, p, 4);
      tail = piece;
      p += 4;
    }
    if (bytes & 2) {
      uint16_t piece;
      std::memcpy(&piece, p, 2);
      tail |= static_cast<uint64_t>(piece) << (bytes & 4 ? 32 : 0);
    }
    // The count ends the name, so that "ab" + "c" and "a" + "bc" differ;
    // every bit reaches the low bits that pick a slot.
    uint64_t x = hash ^ tail ^ (static_cast<uint64_t>(count) << 48);
    x = (x ^ (x >> 33)) * 0xFF51AFD7ED558CCDull;
    x = (x ^ (x >> 33)) * 0xC4CEB9FE1A85EC53ull;
    return x ^ (x >> 33);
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
