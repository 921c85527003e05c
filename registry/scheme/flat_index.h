// registry/scheme/flat_index.h
//
// rarazurorov_detail::TFlatIndex<Entry>: the ordered sequence in which a
// scheme node keeps its children and its values. Entries are small
// trivially copyable records (16 bytes) kept sorted by the caller's order;
// the index only stores, finds, inserts and removes them.
//
//   TFlatIndex<TValueSlot> values;
//   auto at = values.LowerBound([&](const TValueSlot& s) { return CompareSlot(s, key); });
//   if (!values.IsEnd(at) && CompareSlot(*values.At(at), key) == 0) ... found ...
//   values.Insert(at, slot);
//
// Layout: one run (a flat sorted array) while the sequence is small, which is
// what nearly every key holds: a lookup is a binary search over adjacent
// memory. A run that grows beyond kRunMax entries is split, so a sequence of
// many entries is a short directory of runs, and an insertion at a random
// place moves at most kRunMax entries instead of the whole sequence. A run
// may be borrowed: entries that live in memory the index does not own (a
// load's arena) are used in place until the first change, which copies them
// into owned runs.
//
// Positions: a Pos names (run, index); it stays valid until the next Insert
// or Erase. Comparators passed to the searches return the sign of
// "entry compared with the key": negative when the entry sorts before it.
//
// Memory comes from malloc and is released with free; Insert throws
// std::bad_alloc when it cannot grow (nothing is changed then).
//
// Thread-safety: none; the node's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace rarazurorov_detail {

template <class Entry>
class TFlatIndex {
  static_assert(std::is_trivially_copyable<Entry>::value, "entries are moved with memmove");

 public:
  // Entries of one run at most; a full run splits into two halves.
  static constexpr uint32_t kRunMax = 512;
  // Runs of at most this many entries are searched by a scan.
  static constexpr uint32_t kScanMax = 32;

  struct Pos {
    uint32_t run;
    uint32_t index;
  };

  TFlatIndex() noexcept : m_data(nullptr), m_count(0), m_state(kBorrowedRun) {}
  ~TFlatIndex() { Release(); }
  TFlatIndex(const TFlatIndex&) = delete;
  TFlatIndex& operator=(const TFlatIndex&) = delete;

  size_t Size() const { return IsChunked() ? Directory()->total : m_count; }
  // Whether the index refers to any memory (owned or borrowed).
  bool HoldsMemory() const { return m_data != nullptr; }
  bool Empty() const { return Size() == 0; }

  // Uses `count` sorted entries at `data` in place; the memory stays the
  // caller's and must outlive the index or its next change. Entries held
  // before are dropped without being looked at (REQUIRES: Empty(), or the
  // caller took care of them).
  void Borrow(Entry* data, uint32_t count) {
    Release();
    m_data = data;
    m_count = count;
    m_state = kBorrowedRun;
  }

  // Drops every entry (the referents are the caller's) and owned memory.
  void Clear() { Release(); }

  // Copies borrowed entries into memory the index owns (std::bad_alloc
  // when it cannot), so that the memory they were borrowed from may go.
  void EnsureOwned() { MakeOwned(); }

  // Appends an entry that sorts after every entry held (std::bad_alloc).
  void PushBack(const Entry& entry) { Insert(Pos{RunCount(), 0}, entry); }

  void Swap(TFlatIndex& other) noexcept {
    Entry* data = m_data;
    const uint32_t count = m_count, state = m_state;
    m_data = other.m_data, m_count = other.m_count, m_state = other.m_state;
    other.m_data = data, other.m_count = count, other.m_state = state;
  }

  // The memory a search starts in (entries or the directory of runs), null
  // when empty; valid until the next change.
  const void* Memory() const { return m_count || IsChunked() ? m_data : nullptr; }

  Pos Begin() const { return Normalize(Pos{0, 0}); }
  bool IsEnd(Pos p) const { return p.run >= RunCount(); }
  Entry* At(Pos p) { return RunData(p.run) + p.index; }
  const Entry* At(Pos p) const { return RunData(p.run) + p.index; }
  Pos Next(Pos p) const { return Normalize(Pos{p.run, p.index + 1}); }

  // The first position whose entry does not sort before the key.
  template <class Cmp>
  Pos LowerBound(Cmp&& cmp) const {
    const uint32_t runs = RunCount();
    if (runs == 0) return Pos{0, 0};
    uint32_t run = 0;
    if (runs > 1) {
      // The last run whose first entry sorts before the key; the key then
      // lies in it or at the start of the next.
      uint32_t lo = 0, hi = runs;
      while (hi - lo > 1) {
        const uint32_t mid = (lo + hi) / 2;
        if (cmp(RunData(mid)[0]) < 0)
          lo = mid;
        else
          hi = mid;
      }
      run = lo;
    }
    const Entry* data = RunData(run);
    uint32_t lo = 0, hi = RunSize(run);
    if (hi <= kScanMax) {
      // A few cache lines: a forward scan lets the loads of all of them
      // run at once, where each step of a bisection waits for the last.
      while (lo < hi && cmp(data[lo]) < 0) ++lo;
      return Normalize(Pos{run, lo});
    }
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (cmp(data[mid]) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return Normalize(Pos{run, lo});
  }

  // The entry equal to the key, or null.
  template <class Cmp>
  Entry* Find(Cmp&& cmp) {
    const Pos p = LowerBound(cmp);
    if (IsEnd(p)) return nullptr;
    Entry* e = At(p);
    return cmp(*e) == 0 ? e : nullptr;
  }
  template <class Cmp>
  const Entry* Find(Cmp&& cmp) const {
    return const_cast<TFlatIndex*>(this)->Find(cmp);
  }

  // The same for entries ordered first by their `prefix` member and, among
  // equal prefixes, by `cmp`: the search reads prefixes only (a tight loop),
  // and `cmp` sees only entries of the key's own prefix.
  template <class Prefix, class Cmp>
  const Entry* FindByPrefix(Prefix prefix, Cmp&& cmp) const {
    if (m_state != kChunked && m_count <= kScanMax) {
      // One short run, what nearly every node holds: a plain scan, which
      // counts the prefixes below the key rather than stopping at the
      // first one that is not (a stop at a random place is mispredicted).
      const Entry* const data = m_data;
      const uint32_t n = m_count;
      uint32_t i = 0;
      for (uint32_t j = 0; j < n; ++j) i += data[j].prefix < prefix;
      for (; i < n && data[i].prefix == prefix; ++i) {
        const int order = cmp(data[i]);
        if (order >= 0) return order == 0 ? data + i : nullptr;
      }
      return nullptr;
    }
    Pos p = LowerBound([prefix](const Entry& e) {
      return e.prefix < prefix ? -1 : e.prefix == prefix ? 0 : 1;
    });
    for (; !IsEnd(p); p = Next(p)) {
      const Entry* e = At(p);
      if (e->prefix != prefix) return nullptr;
      const int order = cmp(*e);
      if (order >= 0) return order == 0 ? e : nullptr;
    }
    return nullptr;
  }

  // Inserts `entry` before position `p` (a LowerBound result, or the end).
  // Throws std::bad_alloc with nothing changed.
  void Insert(Pos p, const Entry& entry) {
    MakeOwned();
    if (!IsChunked()) {
      if (p.run > 0) p.index = m_count;  // the end position
      if (m_count == m_state) GrowSingle();
      Entry* data = m_data;
      std::memmove(data + p.index + 1, data + p.index, (m_count - p.index) * sizeof(Entry));
      data[p.index] = entry;
      ++m_count;
      if (m_count > kRunMax) Split();
      return;
    }
    TDirectory* dir = Directory();
    if (p.run >= dir->runs) {  // the end: append to the last run
      p.run = dir->runs - 1;
      p.index = dir->run[p.run].count;
    }
    TRun& run = dir->run[p.run];
    if (run.count == run.capacity) GrowRun(run);
    std::memmove(run.data + p.index + 1, run.data + p.index, (run.count - p.index) * sizeof(Entry));
    run.data[p.index] = entry;
    ++run.count;
    ++dir->total;
    if (run.count > kRunMax) SplitRun(p.run);
  }

  // Removes the entry at `p` (its referent is the caller's).
  void Erase(Pos p) {
    MakeOwnedNoThrow();
    if (!IsChunked()) {
      Entry* data = m_data;
      std::memmove(data + p.index, data + p.index + 1, (m_count - p.index - 1) * sizeof(Entry));
      --m_count;
      return;
    }
    TDirectory* dir = Directory();
    TRun& run = dir->run[p.run];
    std::memmove(run.data + p.index, run.data + p.index + 1,
                 (run.count - p.index - 1) * sizeof(Entry));
    --run.count;
    --dir->total;
    if (run.count == 0) {
      std::free(run.data);
      std::memmove(&dir->run[p.run], &dir->run[p.run + 1], (dir->runs - p.run - 1) * sizeof(TRun));
      --dir->runs;
      if (dir->runs == 1) Unchunk();
    }
  }

  // Calls f(entry&) for every entry in order; f must not change the index.
  template <class F>
  void ForEach(F&& f) {
    const uint32_t runs = RunCount();
    for (uint32_t r = 0; r < runs; ++r) {
      Entry* data = RunData(r);
      const uint32_t n = RunSize(r);
      for (uint32_t i = 0; i < n; ++i) f(data[i]);
    }
  }
  template <class F>
  void ForEach(F&& f) const {
    const uint32_t runs = RunCount();
    for (uint32_t r = 0; r < runs; ++r) {
      const Entry* data = RunData(r);
      const uint32_t n = RunSize(r);
      for (uint32_t i = 0; i < n; ++i) f(data[i]);
    }
  }

  // The entry with ordinal number i (0 .. Size()-1): O(runs).
  Pos PosOf(size_t i) const {
    const uint32_t runs = RunCount();
    for (uint32_t r = 0; r < runs; ++r) {
      const uint32_t n = RunSize(r);
      if (i < n) return Pos{r, static_cast<uint32_t>(i)};
      i -= n;
    }
    return Pos{runs, 0};
  }

 private:
  struct TRun {
    Entry* data;       // owned (malloc)
    uint32_t count;
    uint32_t capacity;
  };
  struct TDirectory {
    uint32_t runs;
    uint32_t capacity;  // runs the block has room for
    size_t total;       // entries in all runs
    TRun run[1];        // `capacity` of them
  };

  // m_state: the capacity of the owned single run, kBorrowedRun for a run
  // the index does not own (or none), kChunked when m_data is a directory.
  static constexpr uint32_t kBorrowedRun = 0;
  static constexpr uint32_t kChunked = 0xFFFFFFFFu;

  bool IsChunked() const { return m_state == kChunked; }
  TDirectory* Directory() const { return reinterpret_cast<TDirectory*>(m_data); }
  uint32_t RunCount() const {
    if (IsChunked()) return Directory()->runs;
    return m_count ? 1u : 0u;
  }
  Entry* RunData(uint32_t r) const { return IsChunked() ? Directory()->run[r].data : m_data; }
  uint32_t RunSize(uint32_t r) const { return IsChunked() ? Directory()->run[r].count : m_count; }

  // A position past the end of a run moves to the start of the next one.
  Pos Normalize(Pos p) const {
    const uint32_t runs = RunCount();
    while (p.run < runs && p.index >= RunSize(p.run)) {
      ++p.run;
      p.index = 0;
    }
    return p;
  }

  static Entry* Allocate(size_t count) {
    void* block = std::malloc(count * sizeof(Entry));
    if (!block) throw std::bad_alloc();
    return static_cast<Entry*>(block);
  }

  void Release() {
    if (IsChunked()) {
      TDirectory* dir = Directory();
      for (uint32_t r = 0; r < dir->runs; ++r) std::free(dir->run[r].data);
      std::free(dir);
    } else if (m_state != kBorrowedRun) {
      std::free(m_data);
    }
    m_data = nullptr;
    m_count = 0;
    m_state = kBorrowedRun;
  }

  // A borrowed run becomes owned runs (of at most kRunMax / 2 entries each
  // when it is large, leaving room to grow).
  void MakeOwned() {
    if (IsChunked() || m_state != kBorrowedRun) return;
    if (m_count == 0) {
      m_data = nullptr;  // nothing borrowed: grow from scratch
      return;
    }
    if (m_count <= kRunMax) {
      Entry* data = Allocate(m_count + 4);
      std::memcpy(data, m_data, m_count * sizeof(Entry));
      m_data = data;
      m_state = m_count + 4;
      return;
    }
    const uint32_t per = kRunMax / 2;
    const uint32_t runs = (m_count + per - 1) / per;
    TDirectory* dir = NewDirectory(runs);
    uint32_t made = 0;
    try {
      for (; made < runs; ++made) {
        const uint32_t first = made * per;
        const uint32_t n = m_count - first < per ? m_count - first : per;
        dir->run[made].data = Allocate(per + 1);
        std::memcpy(dir->run[made].data, m_data + first, n * sizeof(Entry));
        dir->run[made].count = n;
        dir->run[made].capacity = per + 1;
      }
    } catch (...) {
      for (uint32_t r = 0; r < made; ++r) std::free(dir->run[r].data);
      std::free(dir);
      throw;
    }
    dir->runs = runs;
    dir->total = m_count;
    m_data = reinterpret_cast<Entry*>(dir);
    m_count = 0;
    m_state = kChunked;
  }

  // Erase must not fail: a borrowed run is then edited through a copy only
  // when memory can be had; otherwise the borrowed entries are edited in
  // place (the arena belongs to the node's own load, so that is safe).
  void MakeOwnedNoThrow() {
    try {
      MakeOwned();
    } catch (const std::bad_alloc&) {
    }
  }

  static TDirectory* NewDirectory(uint32_t capacity) {
    void* block = std::malloc(sizeof(TDirectory) + (capacity - 1) * sizeof(TRun));
    if (!block) throw std::bad_alloc();
    TDirectory* dir = static_cast<TDirectory*>(block);
    dir->runs = 0;
    dir->capacity = capacity;
    dir->total = 0;
    return dir;
  }

  void GrowSingle() {
    const uint32_t capacity = m_state < 4 ? 4 : m_state * 2;
    void* block = std::realloc(m_data, static_cast<size_t>(capacity) * sizeof(Entry));
    if (!block) throw std::bad_alloc();
    m_data = static_cast<Entry*>(block);
    m_state = capacity;
  }

  static void GrowRun(TRun& run) {
    const uint32_t capacity = run.capacity * 2 > kRunMax + 1 ? kRunMax + 1 : run.capacity * 2;
    void* block = std::realloc(run.data, static_cast<size_t>(capacity) * sizeof(Entry));
    if (!block) throw std::bad_alloc();
    run.data = static_cast<Entry*>(block);
    run.capacity = capacity;
  }

  // The single run has kRunMax + 1 entries: it becomes a directory of two.
  // A failure keeps the single run as it is (it is merely larger).
  void Split() {
    TDirectory* dir;
    try {
      dir = NewDirectory(4);
    } catch (const std::bad_alloc&) {
      return;
    }
    dir->runs = 1;
    dir->total = m_count;
    dir->run[0] = TRun{m_data, m_count, m_state};
    m_data = reinterpret_cast<Entry*>(dir);
    m_count = 0;
    m_state = kChunked;
    SplitRun(0);
  }

  // Splits run r in two halves; on a failure the run stays as it is.
  void SplitRun(uint32_t r) {
    TDirectory* dir = Directory();
    if (dir->runs == dir->capacity) {
      void* block = std::realloc(dir, sizeof(TDirectory) + (dir->capacity * 2 - 1) * sizeof(TRun));
      if (!block) return;
      dir = static_cast<TDirectory*>(block);
      dir->capacity *= 2;
      m_data = reinterpret_cast<Entry*>(dir);
    }
    TRun& run = dir->run[r];
    const uint32_t keep = run.count / 2;
    const uint32_t moved = run.count - keep;
    Entry* data = static_cast<Entry*>(std::malloc(static_cast<size_t>(kRunMax + 1) * sizeof(Entry)));
    if (!data) return;
    std::memcpy(data, run.data + keep, moved * sizeof(Entry));
    run.count = keep;
    std::memmove(&dir->run[r + 2], &dir->run[r + 1], (dir->runs - r - 1) * sizeof(TRun));
    dir->run[r + 1] = TRun{data, moved, kRunMax + 1};
    ++dir->runs;
  }

  // A directory of one run becomes the single run again.
  void Unchunk() {
    TDirectory* dir = Directory();
    const TRun run = dir->run[0];
    std::free(dir);
    m_data = run.data;
    m_count = run.count;
    m_state = run.capacity;
  }

  Entry* m_data;     // the single run, or the directory (kChunked)
  uint32_t m_count;  // entries of the single run
  uint32_t m_state;  // see kBorrowedRun / kChunked
};

}  // namespace rarazurorov_detail
