// The key handle: path resolution and the operations that delegate to the
// node. DeepCopy lives in deep_copy.cpp.

#include "registry/core/generic_registry_key.h"

#include <climits>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "registry/foundation/detail/utf16_units.h"
#include "registry/foundation/value_array_descriptor.h"
#include "registry/scheme/detail/path_index.h"
#include "registry/scheme/setting_key_scheme.h"
#include "rovodaro/char16.h"

namespace {

const char16_t kSeparator = u'\\';

// Thread-local data of a shared library is reached through a call unless
// it lives in the static block of the process, which ELF systems keep a
// reserve of for libraries loaded later (these few bytes fit it).
#if defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define ROVODARO_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define ROVODARO_FAST_TLS
#endif

// Paths longer than this are walked (the index reads a copy on the stack).
constexpr size_t kIndexedPathUnits = 1024;

// Whether `unit` is '[', '\\' or ']': the neighbours U+005B..U+005D, one
// test for the ordinary unit.
bool IsSpecial(char16_t unit) { return static_cast<unsigned>(unit) - u'[' <= 2; }

#if defined(__SSE2__)
// Two bits for each of the eight units in `v` that IsSpecial.
unsigned SpecialsIn(__m128i v) {
  const __m128i beyond =
      _mm_subs_epu16(_mm_sub_epi16(v, _mm_set1_epi16(static_cast<short>(u'['))), _mm_set1_epi16(2));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(beyond, _mm_setzero_si128())));
}
// The same for the eight units at `units`.
unsigned SpecialsOfEight(const char16_t* units) {
  return SpecialsIn(_mm_loadu_si128(reinterpret_cast<const __m128i*>(units)));
}
#endif

// Two bits for each of the sixteen units at `units` that IsSpecial, and in
// `*separators` two for each that is a '\\'.
unsigned SpecialsOfSixteen(const char16_t* units, unsigned* separators) {
#if defined(__SSE2__)
  const __m128i separator = _mm_set1_epi16(static_cast<short>(kSeparator));
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8));
  *separators = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(low, separator))) |
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(high, separator))) << 16;
  return SpecialsIn(low) | SpecialsIn(high) << 16;
#else
  unsigned marks = 0, seps = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if (IsSpecial(units[i])) marks |= 3u << (2 * i);
    if (units[i] == kSeparator) seps |= 3u << (2 * i);
  }
  *separators = seps;
  return marks;
#endif
}

// One component of a path: its text up to the next '\\' (or the end) and
// the positions of its last '[' and last ']' (-1: none), found in one pass.
struct Component {
  const char16_t* text;
  int length;
  int open;
  int close;

  // Scans from `p` to the next separator or `end`.
  static Component Scan(const char16_t* p, const char16_t* end) {
    Component c = {p, 0, -1, -1};
    const char16_t* q = p;
#if defined(__SSE2__)
    // Eight units at a time, straight to the next of the three (names are
    // mostly letters and digits); the last few units one by one below.
    while (end - q >= 8) {
      const unsigned found = SpecialsOfEight(q);
      if (!found) {
        q += 8;
        continue;
      }
      q += __builtin_ctz(found) / 2;
      if (c.Special(p, q)) return c;
      ++q;
    }
#endif
    for (; q != end; ++q) {
      if (IsSpecial(*q) && c.Special(p, q)) return c;
    }
    c.length = static_cast<int>(q - p);
    return c;
  }
  // Takes the bracket or separator at `q` (scanned from `p`): true at the
  // separator, which ends the component.
  bool Special(const char16_t* p, const char16_t* q) {
    const int at = static_cast<int>(q - p);
    switch (*q) {
      case u'\\':
        length = at;
        return true;
      case u'[':
        open = at;
        return false;
      default:
        close = at;
        return false;
    }
  }

  // The text before the last '[', or all of it.
  int NameLength() const { return open >= 0 ? open : length; }
  // The number after the last '[' when the last ']' stands at least two
  // units after it; else 0. The number stops at that ']' at the latest, so
  // reading never leaves the component.
  int Index() const {
    return open >= 0 && close >= open + 2 ? vel_text::u16toi(text + open + 1) : 0;
  }
  CVelStringT Name() const { return CVelStringT(text, NameLength(), vel_text::cpUnicode); }
};

// The last component of `length` units at `path` (after the last '\\').
Component LastComponent(const char16_t* path, int length) {
  int start = length;
  while (start > 0 && path[start - 1] != kSeparator) --start;
  return Component::Scan(path + start, path + length);
}

// Whether the bytes of `value` hold a whole element of a stored value of
// `type` and element size `size`, so that writing them reads nothing
// beyond the caller's bytes.
bool HoldsElement(const zu_com::bin_value& value, const unsigned char* bytes, unsigned type,
                  int size) {
  if (!bytes) return true;  // the node decides what a null source means
  const zu_com::bin_value_info info = value.GetInfo();
  if (size > 0) return zu_com::DataSizeOf(info.type, bytes, info.size) >= size;
  size_t limit = info.size;
  if (limit == 0) {
    // Self-measuring bytes end where their own type says: a list of strings
    // with its empty string, anything else with its first 0 unit. Stored as
    // a list, a text is read no further than that.
    if (info.type == zu_com::kTypeStringList || type != zu_com::kTypeStringList) return true;
    rarazurorov_detail::TextBytes(bytes, rarazurorov_detail::kUnbounded, &limit);
  }
  size_t length = 0;
  return TNullSizeKeyValueArrayDescr::BoundedElementLength(type, bytes, limit, &length);
}

}  // namespace

// The names of the components a path resolution looks up are put in strings
// of this thread that keep their memory, so that resolving a path allocates
// nothing once names of its lengths were seen. A node's GetKey may resolve
// paths of its own: such nested resolutions take the next strings, and
// beyond a few levels strings of their own. The strings are made on a
// thread's first resolution and go when the thread ends; what the hot path
// touches is plain data of the thread.
//
// Windows builds (MinGW) emulate thread-local storage and can free a
// thread's storage before the destructors of its thread_local objects have
// run: the strings' release would read freed memory as the thread ends.
// There every resolution keeps a string of its own (names of up to 11 units
// need no memory in it either).
#if defined(_WIN32)
constexpr bool kThreadStrings = false;
#else
constexpr bool kThreadStrings = true;
#endif

class TNameScratch {
 public:
  TNameScratch() : m_level(t_slots.depth++) {}
  ~TNameScratch() { --t_slots.depth; }
  TNameScratch(const TNameScratch&) = delete;
  TNameScratch& operator=(const TNameScratch&) = delete;

  // The string of this resolution.
  CVelStringT& Name() {
    if (!kThreadStrings || m_level >= kLevels) return m_own;
    if (!t_slots.names) MakeNames();
    return t_slots.names[m_level];
  }
  // The name `count` units at `text` hold (valid until the next Set).
  const CVelStringT& Set(const char16_t* text, int count) {
    CVelStringT& name = Name();
    name.SetUnits(text, count);
    return name;
  }

 private:
  static constexpr int kLevels = 4;
  struct TSlots {
    CVelStringT* names;  // kLevels strings, made on first use
    int depth;
  };
  // Releases the strings when the thread ends.
  struct TRelease {
    CVelStringT* names = nullptr;
    ~TRelease() { delete[] names; }
  };
  static void MakeNames() {
    static thread_local TRelease release;
    t_slots.names = new CVelStringT[kLevels];
    release.names = t_slots.names;
  }

  static ROVODARO_FAST_TLS thread_local TSlots t_slots;
  const int m_level;
  CVelStringT m_own;
};

ROVODARO_FAST_TLS thread_local TNameScratch::TSlots TNameScratch::t_slots = {nullptr, 0};

// --- Path rules -------------------------------------------------------------

TGenericRegistryKeyImp* TGenericRegistryKey::ResolveOwner(const char16_t* path, int length,
                                                          bool create, bool walkLast,
                                                          PathPiece* last,
                                                          bool* plainWay) const {
  TGenericRegistryKeyImp* node = m_node;
  if (!node) return nullptr;
  const char16_t* p = path;
  const char16_t* const end = path + length;
  // A read from a plain key goes through its root's index of paths read
  // before; a walk down of a path read before files the key it reaches
  // there (see path_index.h).
  const TSettingKeyScheme* root = nullptr;
  IndexedPart part = {nullptr, 0, 0, false};
  if (!create && node->m_schemeReads) {
    if (TGenericRegistryKeyImp* const found = ResolveIndexed(
            static_cast<const TSettingKeyScheme*>(node), path, end, walkLast, last, &part))
      return found;
    // Not a path the index takes, or read for the first time: a host that
    // reads every path once files nothing.
    if (part.units && part.readBefore) root = part.root;
  }
  // Filing needs every key on the way to be plain: the children of a node
  // of another kind are its own business.
  auto file = [&](TGenericRegistryKeyImp* reached) {
    if (root && reached->m_schemeReads)
      root->FileIndexed(part.hash, m_node, path, part.units,
                        static_cast<TSettingKeyScheme*>(reached));
  };
  TNameScratch scratch;
  Component component = Component::Scan(p, end);
  for (;;) {
    const char16_t* const sep = p + component.length;
    if (sep == end && !walkLast) {
      if (last) *last = {p, component.NameLength()};
      file(node);
      return node;
    }
    // The next component is scanned before this key is looked up: when the
    // caller stops short of it, this key holds the value it names.
    const char16_t* const next = sep == end ? end : sep + 1;
    const Component following = Component::Scan(next, end);
    const bool owner = !walkLast && next + following.length == end;
    // A scheme node is searched with the units in place; a name string is
    // made only for another kind of node, or to add the key.
    TGenericRegistryKeyImp* child =
        node->m_schemeReads
            ? static_cast<const TSettingKeyScheme*>(node)->FindChild(
                  p, component.NameLength(), static_cast<int>(end - p), owner)
            : node->GetKey(scratch.Set(p, component.NameLength()));
    if (!child && create) {
      const int index = component.Index();
      if (index < INT_MAX) {
        const CVelStringT& name = scratch.Set(p, component.NameLength());
        node->AddKey(name, index + 1);
        child = node->GetKey(name);
      }
    }
    if (!child) return nullptr;
    node = child;
    if (!node->m_schemeReads) {
      root = nullptr;
      if (plainWay) *plainWay = false;
    }
    if (sep == end) {
      if (last) *last = {end, 0};
      file(node);
      return node;
    }
    p = next;
    component = following;
  }
}

TGenericRegistryKeyImp* TGenericRegistryKey::ResolveIndexed(const TSettingKeyScheme* start,
                                                             const char16_t* path,
                                                             const char16_t* end, bool walkLast,
                                                             PathPiece* last, IndexedPart* part) {
  // The index files the keys' part of a path as text, which the walk
  // resolves the same way every time: brackets in it name no other keys.
  // The path is read from a copy with zeros after it, sixteen units at a
  // time, with no branch on where its names end (reads of random paths
  // mispredicted each of them).
  using rarazurorov_detail::TPathIndex;
  constexpr size_t kGroup = TPathIndex::kGroupUnits;
  const size_t length = static_cast<size_t>(end - path);
  if (length == 0 || length > kIndexedPathUnits) return nullptr;
  char16_t text[kIndexedPathUnits + kGroup];
  std::memcpy(text, path, 2 * length);
  std::memset(text + length, 0, 2 * kGroup);

  size_t units = length;  // of the keys' part
  size_t lastName = 0;    // where a value's name starts
  uint64_t brackets = 0;  // in a value's name
  if (!walkLast) {
    // The last separator, searched from the end: a value's name mostly
    // fits one group. A bracket in the name is left to the walk, which
    // files the keys' part all the same.
    for (size_t to = length;;) {
      const size_t from = to > kGroup ? to - kGroup : 0;
      const uint64_t inRange = (uint64_t(1) << (2 * (to - from))) - 1;
      unsigned separators = 0;
      const uint64_t specials = SpecialsOfSixteen(text + from, &separators) & inRange;
      const uint64_t ends = separators & inRange;
      if (ends) {
        const size_t at = static_cast<size_t>(63 - __builtin_clzll(ends)) / 2;
        brackets |= specials & ~((uint64_t(4) << (2 * at)) - 1);
        lastName = from + at + 1;
        break;
      }
      brackets |= specials;
      if (from == 0) break;
      to = from;
    }
    if (lastName == 0) {
      if (brackets) return nullptr;
      // A value of the key read from: nothing to look up.
      if (last) *last = {path, static_cast<int>(length)};
      return const_cast<TSettingKeyScheme*>(start);
    }
    units = lastName - 1;
    if (units == 0) return nullptr;  // an empty first name: the walk refuses it
  }
  const TSettingKeyScheme* const root = start->PlainRoot();
  if (!root) return nullptr;
  const uint64_t hash = TPathIndex::Hash(start, text, units);
  // Only a part read before can be filed: the marks of the paths read,
  // which every read keeps in the caches, spare a first read the probe of
  // the table, a miss of the caches in a large tree.
  *part = {root, hash, units, root->ReadBefore(hash)};
  if (brackets || !part->readBefore) return nullptr;
  TSettingKeyScheme* const found = root->FindIndexed(hash, start, text, units);
  if (found && last) {
    *last = walkLast ? PathPiece{end, 0}
                     : PathPiece{path + lastName, static_cast<int>(length - lastName)};
  }
  return found;
}

TGenericRegistryKeyImp* TGenericRegistryKey::Owner(const CVelStringT& path, bool create,
                                                   CVelStringT* name) const {
  PathPiece last = {nullptr, 0};
  TGenericRegistryKeyImp* owner = ResolveOwner(path, path.GetLength(), create, false, &last);
  if (owner && name) name->SetUnits(last.text, last.length);
  return owner;
}

TGenericRegistryKeyImp* TGenericRegistryKey::GetKeyOwner(const CVelStringT& path,
                                                         bool create) const {
  return ResolveOwner(path, path.GetLength(), create, false, nullptr);
}

CVelStringT TGenericRegistryKey::GetKeyName(const CVelStringT& path) {
  return LastComponent(path, path.GetLength()).Name();
}

int TGenericRegistryKey::GetKeyIndex(const CVelStringT& path) {
  return LastComponent(path, path.GetLength()).Index();
}

// --- Construction and navigation -------------------------------------------

TGenericRegistryKey::TGenericRegistryKey(const TGenericRegistryKey& parent, const char16_t* path,
                                         int index, bool create)
    : m_node(nullptr), m_index(0) {
  const size_t units = path ? vel_text::u16len(path) : 0;
  if (units > static_cast<size_t>(INT_MAX)) return;
  TGenericRegistryKeyImp* node =
      parent.ResolveOwner(path ? path : u"", static_cast<int>(units), create, true, nullptr);
  if (!node) return;
  const int dim = node->GetKeyDim();
  if (index < 0 || index >= dim) return;
  const long long total = static_cast<long long>(parent.m_index) * dim + index;
  if (total < 0 || total > INT_MAX) return;  // no instance has that number
  m_node = node;
  m_index = static_cast<int>(total);
}

TGenericRegistryKey TGenericRegistryKey::GetKey(const char16_t* path, int index,
                                                bool create) const {
  return TGenericRegistryKey(*this, path, index, create);
}

TGenericRegistryKey TGenericRegistryKey::GetParent() const {
  TGenericRegistryKeyImp* parent = m_node->GetParent();
  if (!parent) return TGenericRegistryKey();
  const int dim = m_node->GetKeyDim();
  return TGenericRegistryKey(parent, dim > 0 ? m_index / dim : 0);
}

int TGenericRegistryKey::GetIndex() const {
  const int dim = m_node->GetKeyDim();
  return dim > 0 ? m_index % dim : 0;
}

int TGenericRegistryKey::GetKeyDim() const { return m_node->GetKeyDim(); }
int TGenericRegistryKey::GetTotalKeyDim() const { return m_node->GetTotalKeyDim(); }

int TGenericRegistryKey::GetChildKeyDim(const CVelStringT& path) const {
  TNameScratch scratch;
  CVelStringT& name = scratch.Name();
  TGenericRegistryKeyImp* owner = Owner(path, false, &name);
  return owner ? owner->GetChildKeyDim(name) : 0;
}

CVelStringT TGenericRegistryKey::GetName() const { return m_node->GetName(); }
int TGenericRegistryKey::GetKeysCount() const { return m_node->GetKeysCount(); }
int TGenericRegistryKey::GetValuesCount() const { return m_node->GetValuesCount(); }
bool TGenericRegistryKey::IsWritable() const { return m_node->IsWritable(); }
bool TGenericRegistryKey::DoesNotify() const { return m_node->DoesNotify(); }
bool TGenericRegistryKey::IsMultiDimensional() const { return m_node->IsMultiDimensional(); }
bool TGenericRegistryKey::Flush() { return m_node->Flush(); }

bool TGenericRegistryKey::RegisterNotify(TGenRegKeyNotifyTarget& target, unsigned int mask) {
  return m_node->RegisterNotify(target, mask);
}

bool TGenericRegistryKey::UnRegisterNotify(TGenRegKeyNotifyTarget& target, unsigned int mask) {
  return m_node->UnRegisterNotify(target, mask);
}

// --- Key changes -------------------------------------------------------------

bool TGenericRegistryKey::AddKey(const CVelStringT& path, int dim, bool replace) {
  TNameScratch scratch;
  CVelStringT& name = scratch.Name();
  TGenericRegistryKeyImp* owner = Owner(path, true, &name);
  if (!owner) return false;
  if (replace && owner->GetChildKeyDim(name) != dim) {
    owner->DeleteKey(name);
    // Resolved again: targets told of the deletion may change the tree.
    owner = Owner(path, true, &name);
    if (!owner) return false;
  }
  return owner->AddKey(name, dim);
}

bool TGenericRegistryKey::DeleteKey(const CVelStringT& path) {
  TNameScratch scratch;
  CVelStringT& name = scratch.Name();
  TGenericRegistryKeyImp* owner = Owner(path, true, &name);
  return owner && owner->DeleteKey(name);
}

bool TGenericRegistryKey::RenameKey(const CVelStringT& oldName, const CVelStringT& newName) {
  return m_node->RenameKey(oldName, newName);
}

bool TGenericRegistryKey::Delete() {
  TGenericRegistryKeyImp* parent = m_node->GetParent();
  // A copy of the name: the deletion may destroy the node.
  return parent && parent->DeleteKey(m_node->GetName());
}

bool TGenericRegistryKey::Rename(const CVelStringT& newName) {
  TGenericRegistryKeyImp* parent = m_node->GetParent();
  return parent && parent->RenameKey(m_node->GetName(), newName);
}

bool TGenericRegistryKey::HasKey(const CVelStringT& path) const {
  TNameScratch scratch;
  CVelStringT& name = scratch.Name();
  TGenericRegistryKeyImp* owner = Owner(path, false, &name);
  return owner && owner->GetKey(name) != nullptr;
}

// --- Values by name ------------------------------------------------------------

u64 TGenericRegistryKey::HasValue(const CVelStringT& path) const {
  TNameScratch scratch;
  CVelStringT& name = scratch.Name();
  TGenericRegistryKeyImp* owner = Owner(path, false, &name);
  return owner ? owner->HasValue(name) : 0;
}

int TGenericRegistryKey::GetValueDim(const CVelStringT& path) const {
  TNameScratch scratch;
  CVelStringT& name = scratch.Name();
  TGenericRegistryKeyImp* owner = Owner(path, false, &name);
  if (!owner) return 1;
  u64 handle = owner->HasValue(name);
  return owner->GetValueDim(handle);
}

int TGenericRegistryKey::GetValueSize(const CVelStringT& path) const {
  TNameScratch scratch;
  CVelStringT& name = scratch.Name();
  TGenericRegistryKeyImp* owner = Owner(path, false, &name);
  if (!owner) return 0;
  u64 handle = owner->HasValue(name);
  return owner->GetValueSize(handle);
}

unsigned int TGenericRegistryKey::GetValueType(const CVelStringT& path) const {
  TNameScratch scratch;
  CVelStringT& name = scratch.Name();
  TGenericRegistryKeyImp* owner = Owner(path, false, &name);
  if (!owner) return 0;
  u64 handle = owner->HasValue(name);
  return owner->GetValueType(handle);
}

bool TGenericRegistryKey::GetValue(const CVelStringT& path, zu_com::bin_value& value, int index,
                                   bool check) const {
  // A value read again from a plain key is filed whole in the index of
  // paths read of the key's root: one probe gives its entry, with no walk
  // and no search of the value's name.
  const int length = path.GetLength();
  const TSettingKeyScheme* root = nullptr;
  uint64_t whole = 0;
  TSettingKeyScheme* owner = nullptr;
  rarazurorov_detail::TValueSlot* slot = nullptr;
  if (m_node && m_node->m_schemeReads && length > 0 &&
      static_cast<size_t>(length) <= kIndexedPathUnits) {
    const TSettingKeyScheme* const start = static_cast<const TSettingKeyScheme*>(m_node);
    root = start->PlainRoot();
    if (root) {
      whole = rarazurorov_detail::TPathIndex::ValueHash(start, path.c_str(),
                                                         static_cast<size_t>(length));
      slot = root->FindFiledValue(whole, start, path.c_str(), static_cast<size_t>(length), &owner);
      if (!slot && !root->ReadBefore(whole)) root = nullptr;  // read once: nothing to file
    }
  }
  TGenericRegistryKeyImp* found = owner;
  if (!slot) {
    PathPiece last = {nullptr, 0};
    bool plainWay = true;
    found = ResolveOwner(path, length, false, false, &last, &plainWay);
    if (!found) return false;
    if (!found->m_schemeReads) {
      TNameScratch scratch;
      u64 handle = found->HasValue(scratch.Set(last.text, last.length));
      return ReadElement(found, handle, value, index, check);
    }
    owner = static_cast<TSettingKeyScheme*>(found);
    slot = owner->FindValueSlot(last.text, last.length);
    if (!slot) return false;  // no handle: the handle route reads nothing either
    // Filed when every key on the way is plain: the children of a node of
    // another kind are its own business.
    if (root && plainWay)
      root->FileValue(whole, m_node, path.c_str(), static_cast<size_t>(length), owner, slot);
  }
  // The scheme node reads a value still in its record without making a
  // descriptor and without a virtual call per attribute.
  u64 handle = 0;
  switch (owner->ReadSlot(*slot, index, m_index, check, value, &handle)) {
    case TSettingKeyScheme::kReadDone:
      return true;
    case TSettingKeyScheme::kReadRefused:
      return false;
    case TSettingKeyScheme::kByHandle:
      break;
  }
  return ReadElement(found, handle, value, index, check);
}

u64 TGenericRegistryKey::AddValue(const CVelStringT& path, const zu_com::bin_value& value,
                                  int dim, bool replace) {
  const zu_com::bin_value_info info = value.GetInfo();
  TNameScratch scratch;
  CVelStringT& name = scratch.Name();
  TGenericRegistryKeyImp* owner = Owner(path, false, &name);
  if (owner) {
    const u64 existing = owner->HasValue(name);
    if (existing) {
      u64 probe = existing;
      if (owner->GetValueDim(probe) == dim && owner->GetValueType(probe) == info.type &&
          static_cast<unsigned>(owner->GetValueSize(probe)) == info.size)
        return existing;  // same shape: kept with its contents
      if (!replace) return 0;
      probe = existing;
      owner->DeleteValue(probe);
      owner = nullptr;  // resolved again: targets told of the deletion may change the tree
    }
  }
  if (!owner) owner = Owner(path, true, &name);
  return owner ? owner->AddValue(name, value, dim) : 0;
}

bool TGenericRegistryKey::SetValue(const CVelStringT& path, const zu_com::bin_value& value,
                                   int index, bool create, bool replace) {
  // No element has a negative index, and a new value of index + 1
  // elements must be countable.
  if (index < 0 || (create && index == INT_MAX)) return false;
  const zu_com::bin_value_info info = value.GetInfo();
  TNameScratch scratch;
  CVelStringT& name = scratch.Name();
  TGenericRegistryKeyImp* owner = Owner(path, false, &name);
  const u64 existing = owner ? owner->HasValue(name) : 0;
  bool reshaped = false;
  if (create && !existing) {
    AddValue(path, value, index + 1, true);
    reshaped = true;
  } else if (replace && existing) {
    u64 probe = existing;
    if (owner->GetValueType(probe) != info.type ||
        static_cast<unsigned>(owner->GetValueSize(probe)) != info.size) {
      const int dim = owner->GetValueDim(probe);
      owner->DeleteValue(probe);
      AddValue(path, value, dim, true);
      reshaped = true;
    }
  }
  if (reshaped || !owner) owner = Owner(path, create, &name);
  if (!owner) return false;
  u64 handle = owner->HasValue(name);
  return WriteElement(owner, handle, value, index);
}

bool TGenericRegistryKey::DeleteValue(const CVelStringT& path) {
  TNameScratch scratch;
  CVelStringT& name = scratch.Name();
  TGenericRegistryKeyImp* owner = Owner(path, false, &name);
  if (!owner) return false;
  u64 handle = owner->HasValue(name);
  return handle && owner->DeleteValue(handle);
}

bool TGenericRegistryKey::RenameValue(const CVelStringT& oldName, const CVelStringT& newName) {
  u64 handle = m_node->HasValue(oldName);
  return m_node->RenameValue(handle, newName);
}

// --- Values by handle ------------------------------------------------------------

int TGenericRegistryKey::GetValueDim(u64& handle) const { return m_node->GetValueDim(handle); }
int TGenericRegistryKey::GetValueSize(u64& handle) const { return m_node->GetValueSize(handle); }
unsigned int TGenericRegistryKey::GetValueType(u64& handle) const {
  return m_node->GetValueType(handle);
}
CVelStringT TGenericRegistryKey::NameByHandle(u64& handle) const {
  return m_node->GetValueName(handle);
}

bool TGenericRegistryKey::GetValue(u64& handle, zu_com::bin_value& value, int index,
                                   bool check) const {
  return ReadElement(m_node, handle, value, index, check);
}

bool TGenericRegistryKey::SetValue(u64& handle, const zu_com::bin_value& value, int index,
                                   bool replace) {
  const zu_com::bin_value_info info = value.GetInfo();
  if (replace && (m_node->GetValueType(handle) != info.type ||
                  static_cast<unsigned>(m_node->GetValueSize(handle)) != info.size)) {
    const CVelStringT name = NameByHandle(handle);
    const int dim = GetValueDim(handle);
    CVelStringT last;
    if (TGenericRegistryKeyImp* owner = Owner(name, false, &last)) {
      u64 old = owner->HasValue(last);
      if (old) owner->DeleteValue(old);
    }
    handle = AddValue(name, value, dim, true);
  }
  return WriteElement(m_node, handle, value, index);
}

// --- Element transfer ---------------------------------------------------------------

bool TGenericRegistryKey::ReadElement(TGenericRegistryKeyImp* node, u64& handle,
                                      zu_com::bin_value& value, int index, bool check) const {
  const unsigned char* bytes = node->GetValue(handle, index, m_index);
  if (!bytes) return false;
  const unsigned type = node->GetValueType(handle);
  const int size = node->GetValueSize(handle);
  if (check) {
    const zu_com::bin_value_info info = value.GetInfo();
    if (info.type != type || info.size != static_cast<unsigned>(size)) return false;
  }
  value.SetValue({type, static_cast<unsigned>(size), 1}, bytes, false);
  return true;
}

bool TGenericRegistryKey::WriteElement(TGenericRegistryKeyImp* node, u64& handle,
                                       const zu_com::bin_value& value, int index) const {
  if (!handle) return false;
  const unsigned char* bytes = value.GetValue();
  if (!HoldsElement(value, bytes, node->GetValueType(handle), node->GetValueSize(handle)))
    return false;
  return node->SetValue(handle, index, m_index, bytes);
}
