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
// TChildEntry (32 bytes) stands for one child: its name prefix, the node,
// on which the entry holds one counted reference, and two prefetch hints.
//
// Names are ordered ordinally by UTF-16 unit (CVelStringT::Compare). The
// prefixes of an index (Prefix64At, Prefix32At) keep that order in an
// integer: a smaller prefix means a smaller name; equal prefixes need the
// full compare.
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

// The prefixes of the units after the first `skip` (every name of an index
// starts with the same `skip` units; see setting_key_scheme.h). A name
// shorter than that has the prefix of the empty rest.
//
// The units are packed as a bit string that sorts as the names do: a unit
// below 0x7F takes 7 bits (its value), any other unit the 7 bits 0x7F and
// then its 16 bits; the end of the name pads with 0 bits, which sort below
// every unit (names never hold a 0 unit). The first 63 bits of that string,
// high first, make the prefix; bit 0 is clear when the rest of the name is
// whole in them (up to eight units of 7-bit codes, none 0), set otherwise.
// So names of up to nine ASCII units after the skip differ in their
// prefixes (Channel3 and Channel17 do, which four whole units could not
// tell apart), the entries of an index rarely tie, and two rests whose
// equal prefixes have bit 0 clear are equal (the shortest rest with those
// 63 bits is the one whole in them, so bit 0 keeps the order).
namespace prefix_detail {
// The 7-bit codes of four units in the 16-bit lanes of `w` (each below
// 0x7F), first unit highest: 28 bits.
inline uint64_t PackFour(uint64_t w) {
  // Pairs first: units 0 and 1 in the low half, 2 and 3 in the high one.
  const uint64_t pairs = ((w << 7) | (w >> 16)) & 0x00003FFF00003FFFull;
  return ((pairs & 0x3FFF) << 14) | (pairs >> 32);
}
// The lanes of `w` that hold 0 (their high bits; a lane above a 0 lane may
// show too).
inline uint64_t ZeroLanes(uint64_t w) {
  return (w - 0x0001000100010001ull) & ~w & 0x8000800080008000ull;
}
// The lowest `lanes` 16-bit lanes of a word.
inline uint64_t LaneMask(size_t lanes) {
  return lanes >= 4 ? ~0ull : (uint64_t{1} << (16 * lanes)) - 1;
}
// Whether every unit in the 16-bit lanes of `w` lies below 0x7F.
inline bool ShortCodes(uint64_t w) {
  return (w & 0xFF80FF80FF80FF80ull) == 0 && ((w + 0x0001000100010001ull) & 0x0080008000800080ull) == 0;
}
// The first min(n, 4) units at `p` in the 16-bit lanes of a word, the
// others 0. `readable` (n or more) units may be read at `p`: with four of
// them the word is one load, masked.
inline uint64_t FourUnits(const unsigned char* p, size_t n, size_t readable) {
  uint64_t w = 0;
  if (readable >= 4) {
    std::memcpy(&w, p, 8);
    return w & LaneMask(n);
  }
  for (size_t i = 0; i < n; ++i) w |= static_cast<uint64_t>(UnitAt(p + 2 * i)) << (16 * i);
  return w;
}
inline uint64_t FourUnits(const unsigned char* p, size_t n) { return FourUnits(p, n, n); }
// Any units: appended to the 63 bits that count, high first (kept out of
// line, so that the common case inlines).
__attribute__((noinline)) inline uint64_t AnyUnits(const unsigned char* p, size_t rest) {
  uint64_t bits = 0;
  unsigned free = 63;  // bits still open
  auto put = [&](uint64_t code, unsigned width) {
    if (width <= free) {
      free -= width;
      bits |= code << free;
    } else {
      bits |= code >> (width - free);
      free = 0;
    }
  };
  for (size_t i = 0; i < rest && free > 0; ++i) {
    const unsigned u = UnitAt(p + 2 * i);
    if (u < 0x7F) {
      put(u, 7);
    } else {
      put(0x7F, 7);
      if (free > 0) put(u, 16);
    }
  }
  return (bits << 1) | 1;  // not whole
}
}  // namespace prefix_detail

// `readable` (n or more) units may be read at `units`: a name inside a
// longer text (a path) is then taken in whole words. The result does not
// depend on it.
inline uint64_t Prefix64At(const unsigned char* units, size_t n, size_t skip, size_t readable) {
  if (n <= skip) return 0;  // the empty rest, whole
  const size_t rest = n - skip;
  const size_t room = readable - skip;
  const unsigned char* p = units + 2 * skip;
  // Nine units (a shorter rest padded with 0 units, whose codes are the
  // padding bits): when all have 7-bit codes, they are the prefix.
  const uint64_t w0 = prefix_detail::FourUnits(p, rest, room);
  const uint64_t w1 = rest > 4 ? prefix_detail::FourUnits(p + 8, rest - 4, room - 4) : 0;
  const unsigned u8 = rest > 8 ? UnitAt(p + 16) : 0;
  if (prefix_detail::ShortCodes(w0) && prefix_detail::ShortCodes(w1) && u8 < 0x7F) {
    const bool whole =
        rest <= 8 && !(prefix_detail::ZeroLanes(w0) & prefix_detail::LaneMask(rest)) &&
        !(prefix_detail::ZeroLanes(w1) & prefix_detail::LaneMask(rest > 4 ? rest - 4 : 0));
    return (prefix_detail::PackFour(w0) << 36) | (prefix_detail::PackFour(w1) << 8) |
           (static_cast<uint64_t>(u8) << 1) | (whole ? 0u : 1u);
  }
  return prefix_detail::AnyUnits(p, rest);
}
inline uint64_t Prefix64At(const unsigned char* units, size_t n, size_t skip) {
  return Prefix64At(units, n, skip, n);
}
// Half the bits: the high half of the same prefix.
inline uint32_t Prefix32At(const unsigned char* units, size_t n, size_t skip) {
  if (n > skip) {
    // Four units and the high bits of a fifth make it, taken at once when
    // they have 7-bit codes.
    const size_t rest = n - skip;
    const unsigned char* p = units + 2 * skip;
    const uint64_t w0 = prefix_detail::FourUnits(p, rest);
    const unsigned u4 = rest > 4 ? UnitAt(p + 8) : 0;
    if (prefix_detail::ShortCodes(w0) && u4 < 0x7F)
      return static_cast<uint32_t>((prefix_detail::PackFour(w0) << 4) | (u4 >> 3));
  }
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
  // Where the child's own entries were when this entry was indexed: a
  // lookup prefetches them with the child. Only ever prefetched, never
  // read, so it may go stale (or be null) without harm.
  const void* hint = nullptr;
  // Where the child's first value record was then, if it had one: a value
  // read through the child prefetches the lines from there. The same kind
  // of hint.
  const void* records = nullptr;
};
static_assert(sizeof(TChildEntry) == 32, "child entries are 32 bytes");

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
  if (nameUnits != TValueSlot::kLongName) return nameUnits;
  // Names this long hardly occur: counted plainly here (this header is
  // installed; the library's own text measures are not).
  size_t n = 0;
  while (UnitAt(record + 2 * n) != 0) ++n;
  return n;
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
