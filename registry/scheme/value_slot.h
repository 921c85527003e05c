// registry/scheme/value_slot.h
//
// The entries in which a scheme node keeps its values and its children, and
// the value record that a value slot may point at.
//
// TValueSlot (16 bytes) stands for one value: either a *value record* that
// lives in a node store (a file image read in place, or a load's arena), or
// a descriptor that the node owns (a value made by the host, written since
// it was read, or given out as a handle). A value record is laid out as a
// value record of a binary UTF-16 key file without its tag:
//
//   name units (2 bytes each, any alignment) | 00 00 |
//   dim (u32 LE) | type (u32 LE) | size (u32 LE) | elements
//
// where the elements are instances * dim * size bytes for a fixed size, and
// for size 0 at most one element: a run of UTF-16 units up to a 0 unit
// (type 5 a text; type 6 texts up to an empty one). Variable-size values of
// more than one element are always descriptors. The type field holds the
// value's type code as readers must see it (0..6 for values of files).
//
// TChildEntry (16 bytes) stands for one child: its name prefix and the node,
// on which the entry holds one counted reference.
//
// Names are ordered ordinally by UTF-16 unit (CVelStringT::Compare). The
// prefixes keep that order in an integer: the first units packed high unit
// first, padded with 0 (names never hold a 0 unit, so a shorter name sorts
// first exactly as Compare has it). Equal prefixes need the full compare.
//
// Thread-safety: plain data and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "registry/foundation/types.h"

class TGenericRegistryKeyImp;
class TKeyValueArrayDescriptor;

namespace rarazurorov_detail {

// ---- units --------------------------------------------------------------

// A UTF-16 unit stored little-endian at any alignment.
inline unsigned UnitAt(const unsigned char* p) { return static_cast<unsigned>(p[0] | (p[1] << 8)); }

// Units before the first 0 unit.
inline size_t UnitsBeforeNul(const unsigned char* p) {
  size_t n = 0;
  while (UnitAt(p + 2 * n) != 0) ++n;
  return n;
}

inline uint32_t GetU32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // the library runs on little-endian machines only
}

// Ordinal comparison of `an` units at `a` with `bn` units at `b`, both at
// any alignment: negative, 0 or positive. Four units at a time: the lowest
// differing byte of two little-endian words lies in the first differing
// unit.
inline int CompareUnits(const unsigned char* a, size_t an, const unsigned char* b, size_t bn) {
  const size_t n = an < bn ? an : bn;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t x, y;
    std::memcpy(&x, a + 2 * i, 8);
    std::memcpy(&y, b + 2 * i, 8);
    if (x != y) {
      const unsigned shift = static_cast<unsigned>(__builtin_ctzll(x ^ y)) & ~15u;
      return ((x >> shift) & 0xFFFF) < ((y >> shift) & 0xFFFF) ? -1 : 1;
    }
  }
  for (; i < n; ++i) {
    const unsigned x = UnitAt(a + 2 * i), y = UnitAt(b + 2 * i);
    if (x != y) return x < y ? -1 : 1;
  }
  return an == bn ? 0 : (an < bn ? -1 : 1);
}

inline int CompareUnits(const unsigned char* a, size_t an, const char16_t* b, size_t bn) {
  return CompareUnits(a, an, reinterpret_cast<const unsigned char*>(b), bn);
}

// The same for two aligned unit arrays.
inline int CompareUnits(const char16_t* a, size_t an, const char16_t* b, size_t bn) {
  const size_t n = an < bn ? an : bn;
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return an == bn ? 0 : (an < bn ? -1 : 1);
}

// Units that two names share at their start, at most `limit`.
inline size_t CommonUnits(const unsigned char* a, size_t an, const unsigned char* b, size_t bn,
                          size_t limit) {
  size_t n = an < bn ? an : bn;
  if (n > limit) n = limit;
  size_t i = 0;
  while (i < n && UnitAt(a + 2 * i) == UnitAt(b + 2 * i)) ++i;
  return i;
}

// ---- prefixes -----------------------------------------------------------

inline uint32_t Prefix32(const char16_t* units, size_t n) {
  const uint32_t u0 = n > 0 ? units[0] : 0, u1 = n > 1 ? units[1] : 0;
  return (u0 << 16) | u1;
}
inline uint32_t Prefix32(const unsigned char* units, size_t n) {
  const uint32_t u0 = n > 0 ? UnitAt(units) : 0, u1 = n > 1 ? UnitAt(units + 2) : 0;
  return (u0 << 16) | u1;
}
inline uint64_t Prefix64(const char16_t* units, size_t n) {
  uint64_t p = 0;
  for (size_t i = 0; i < 4; ++i) p = (p << 16) | (i < n ? units[i] : 0u);
  return p;
}
inline uint64_t Prefix64(const unsigned char* units, size_t n) {
  uint64_t p = 0;
  for (size_t i = 0; i < 4; ++i) p = (p << 16) | (i < n ? UnitAt(units + 2 * i) : 0u);
  return p;
}

// The prefixes of the units after the first `skip` (every name of an index
// starts with the same `skip` units; see setting_key_scheme.h). A name
// shorter than that has the prefix of the empty rest.
// Loaded as little-endian words, the units stand in reverse order and each
// with its bytes swapped: a byte swap of the word and one of every unit
// put the first unit highest.
inline uint64_t UnitsHighFirst(uint64_t word) {
  word = __builtin_bswap64(word);
  return ((word & 0x00FF00FF00FF00FFull) << 8) | ((word >> 8) & 0x00FF00FF00FF00FFull);
}
inline uint64_t Prefix64At(const unsigned char* units, size_t n, size_t skip) {
  if (n <= skip) return 0;
  const size_t rest = n - skip;
  const unsigned char* p = units + 2 * skip;
  if (rest >= 4) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return UnitsHighFirst(word);
  }
  return Prefix64(p, rest);
}
// Two units instead of four: the high half of the same prefix.
inline uint32_t Prefix32At(const unsigned char* units, size_t n, size_t skip) {
  return static_cast<uint32_t>(Prefix64At(units, n, skip) >> 32);
}

// The units of a name as bytes (the library runs on little-endian machines
// only, so aligned units are read alike).
inline const unsigned char* UnitBytes(const char16_t* units) {
  return reinterpret_cast<const unsigned char*>(units);
}

// ---- entries --------------------------------------------------------------

struct TValueSlot {
  enum : uint8_t { kRecord = 0, kDescriptor = 1 };
  enum : uint8_t {
    kChanged = 0x01,  // written, added or renamed since the source last saved
    kAdded = 0x02,    // added (or renamed to this name) since the source last saved
    kKeptOld = 0x80,  // (during a sync only) still reads the node's former store
  };
  // Name lengths from this value on are measured in the record.
  static constexpr uint16_t kLongName = 0xFFFF;

  uint32_t prefix;     // Prefix32At of the name, at its index's skip
  uint16_t nameUnits;  // kRecord: the name's length, kLongName: measure it
  uint8_t kind;
  uint8_t flags;
  const void* ref;     // the record (kRecord) or the owned descriptor

  bool IsRecord() const { return kind == kRecord; }
  const unsigned char* Record() const { return static_cast<const unsigned char*>(ref); }
  TKeyValueArrayDescriptor* Descriptor() const {
    return static_cast<TKeyValueArrayDescriptor*>(const_cast<void*>(ref));
  }
};
static_assert(sizeof(TValueSlot) == 16, "slots are 16 bytes");

struct TChildEntry {
  uint64_t prefix;               // Prefix64At of the child's name, at its index's skip
  TGenericRegistryKeyImp* node;  // counted
};
static_assert(sizeof(TChildEntry) == 16, "child entries are 16 bytes");

// ---- value records --------------------------------------------------------

// The fields of a value record.
struct TRecordView {
  const unsigned char* name;  // units, any alignment
  size_t nameUnits;
  uint32_t dim;
  uint32_t type;
  uint32_t size;
  const unsigned char* data;  // the first element
};

// The name length of a record whose slot stores `nameUnits` for it.
inline size_t RecordNameUnits(const unsigned char* record, size_t nameUnits) {
  return nameUnits == TValueSlot::kLongName ? UnitsBeforeNul(record) : nameUnits;
}

inline TRecordView ViewRecord(const unsigned char* record, size_t nameUnits) {
  TRecordView v;
  v.name = record;
  v.nameUnits = RecordNameUnits(record, nameUnits);
  const unsigned char* fields = record + 2 * (v.nameUnits + 1);
  v.dim = GetU32(fields);
  v.type = GetU32(fields + 4);
  v.size = GetU32(fields + 8);
  v.data = fields + 12;
  return v;
}

inline TRecordView ViewRecord(const TValueSlot& slot) {
  return ViewRecord(slot.Record(), slot.nameUnits);
}

// Bytes of a record before its elements, for a name of `nameUnits` units.
inline size_t RecordHeaderBytes(size_t nameUnits) { return 2 * (nameUnits + 1) + 12; }

// The name length a slot stores for a name of `units` units.
inline uint16_t SlotNameUnits(size_t units) {
  return units >= TValueSlot::kLongName ? TValueSlot::kLongName : static_cast<uint16_t>(units);
}

}  // namespace rarazurorov_detail
