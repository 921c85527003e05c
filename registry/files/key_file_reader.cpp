// registry/files/key_file_reader.cpp
//
// The reader of key file images: the builders' bodies and the entry points.
// The parsing itself is key_file_parser.h, the builders' classes
// key_file_builders.h.
//
// Why one pass builds arrays: a key's children and values are complete when
// its record closes, so they are gathered on a stack while the record is
// read and copied once, sorted and of exact size, into the load's arena.
// No entry is inserted into a growing index and no name string is made for
// a value; a binary UTF-16 value costs a slot of 16 bytes and nothing else.

#include "registry/files/detail/key_file_reader.h"

#include <algorithm>
#include <climits>

#include "registry/files/detail/key_file_builders.h"
#include "registry/files/detail/key_file_parser.h"

using rarazurorov_detail::Byte;
using rarazurorov_detail::CompareEntry;
using rarazurorov_detail::CompareUnits;
using rarazurorov_detail::HashName;
using rarazurorov_detail::NameOf;
using rarazurorov_detail::PrefixOf;
using rarazurorov_detail::TChildEntry;
using rarazurorov_detail::TIdHash;
using rarazurorov_detail::TKeyOpen;
using rarazurorov_detail::TName;
using rarazurorov_detail::TValueSlot;

namespace {

// Owns a descriptor until something else takes it.
struct TDescriptorGuard {
  // Null once Release has run, so the destructor then has no descriptor left to destroy.
  TKeyValueArrayDescriptor* d;
  ~TDescriptorGuard() { TKeyValueArrayDescriptor::Destroy(d); }
  // Callers release only after the slot is stored. If storing it throws, the guard still holds the
  // descriptor and destroys it.
  TKeyValueArrayDescriptor* Release() {
    TKeyValueArrayDescriptor* kept = d;
    d = nullptr;
    return kept;
  }
};

CVelStringT StringOf(const TName& name) {
  return TSchemeInternals::UnitsToString(name.bytes, name.units);
}

// The slot only points at the descriptor. Ownership moves when the slot is stored, so the caller
// must keep its guard until then.
TValueSlot DescriptorSlot(TKeyValueArrayDescriptor* d) {
  const CVelStringT& name = d->Name();
  TValueSlot slot;
  // The prefix is taken at unit 0, like that of the other slots gathered during a load. Sorting
  // and comparing rely on all of them starting at the same unit.
  slot.prefix = rarazurorov_detail::Prefix32At(rarazurorov_detail::UnitBytes(name.c_str()),
                                               static_cast<size_t>(name.GetLength()), 0);
  slot.nameUnits = 0;
  slot.kind = TValueSlot::kDescriptor;
  slot.flags = 0;
  slot.ref = d;
  return slot;
}

// The later of two values of one name wins; the earlier one's descriptor
// goes.
void Replace(TValueSlot& old, const TValueSlot& slot) {
  // A record slot owns no descriptor, so overwriting it is enough. `slot` must not carry the same
  // descriptor as `old`, which is gone before the copy.
  if (!old.IsRecord()) TKeyValueArrayDescriptor::Destroy(old.Descriptor());
  old = slot;
}

// Hands the entries gathered from `base` on to `index`: sorted (stably,
// when they did not arrive in order), in an exact-size array of the arena.
// The index owns the entries from then on (child entries count their nodes).
template <class Entry, class Index>
void HandOver(std::vector<Entry>& gathered, size_t base, bool sorted, Index& index,
              TNodeStore* store) {
  // All open keys share one stack, and the entries of the innermost lie at its end. With 10
  // entries gathered and a base of 7, this key has 3 and the other 7 belong to the keys around it.
  const size_t count = gathered.size() - base;
  if (!count) return;
  Entry* first = gathered.data() + base;
  // Names are already unique here, because repeats were resolved while gathering. Only the order
  // may still be missing.
  if (!sorted)
    std::stable_sort(first, first + count, [](const Entry& a, const Entry& b) {
      return CompareEntry(a, PrefixOf(b), NameOf(b)) < 0;
    });
  // If this allocation throws, the entries are still in `gathered`, where the builder's destructor
  // finds and frees them.
  Entry* kept = static_cast<Entry*>(store->Allocate(count * sizeof(Entry)));
  // A plain byte copy moves ownership along with the entries: no node is counted again and no
  // descriptor is cloned. An entry type with a copy constructor or destructor of its own would
  // break this.
  std::memcpy(kept, first, count * sizeof(Entry));
  index.Borrow(kept, static_cast<uint32_t>(count));
  // Cuts off this key's entries without releasing anything, since the index has them now. It also
  // brings the parent's last entry back to the end of the stack, where the next lookup expects it.
  gathered.resize(base);
}

// What zero-filled storage a load of `size` bytes may ask for.
size_t CopyBudget(size_t size) {
  // Grows linearly with the file. A continuation passes the size of the whole grown file, not that
  // of its fragment, and subtracts what was charged before.
  return key_file::kCopyBudgetBase + size * key_file::kCopyBudgetPerByte;
}

// `data` and `size` bound the bytes that can be read, and `body` is where the records start within
// them. `limit` equals `size` for a whole image, but is the size of the grown file when only its
// new end is parsed.
template <class Builder>
TInKeyReader::TResult Parse(Builder& builder, bool unicode, bool text, const Byte* data,
                            size_t size, size_t limit, const Byte* body, TStringLookup* strings,
                            size_t budget) {
  // The encoding is decided once here, so that each parser is instantiated for one character
  // width.
  if (unicode) {
    rarazurorov_detail::TKeyFileParser<rarazurorov_detail::TUtf16Chars, Builder> parser(
        builder, data, data + size, limit, strings, text, budget);
    return parser.Body(body);
  }
  rarazurorov_detail::TKeyFileParser<rarazurorov_detail::TAnsiChars, Builder> parser(
      builder, data, data + size, limit, strings, text, budget);
  return parser.Body(body);
}

}  // namespace

// ---- TTreeBuilder -------------------------------------------------------------

TInKeyReader::TTreeBuilder::TTreeBuilder(TInKeyImp& root, TNodeStore* store) : m_store(store) {
  // The root is pushed as fresh, which means that its own indexes are not searched for repeated
  // names. It must therefore come in without children or values.
  TSchemeInternals::AttachStore(root, store);
  root.m_error = TInKey::esOk;
  Push(&root, true, nullptr);
}

TInKeyReader::TTreeBuilder::~TTreeBuilder() {
  // Only after an exception is anything left: the entries no node took.
  TKeyValueArrayDescriptor::Destroy(m_list);
  // Slots that were handed over have left the vector, so this meets only those still waiting for
  // their key to close.
  for (TValueSlot& s : m_slots)
    if (!s.IsRecord()) TKeyValueArrayDescriptor::Destroy(s.Descriptor());
  // Runs from the end because the children of an open key lie above the entry of that key itself.
  // They are released before the node that is their parent.
  for (size_t i = m_children.size(); i-- > 0;) m_children[i].node->Release();
}

// Opens a level on top of the stacks. `fresh` says that the node was made by this load and has no
// entries yet, so they can be gathered. For a key that is read into again, entries go straight
// into the node.
void TInKeyReader::TTreeBuilder::Push(TInKeyImp* node, bool fresh, const Byte* spanBegin) {
  TLevel level;
  level.spanBegin = spanBegin;
  level.keyRecords = 0;
  level.valueRecords = 0;
  level.node = node;
  level.instances = node->GetInstanceCount();
  level.fresh = fresh;
  level.childrenSorted = true;
  level.slotsSorted = true;
  // The entry of the key being opened is already on its parent's part of the stack, so the base
  // lies behind it. If the root has gathered a, b and now c, c starts at 3, and closing c cuts the
  // stack back to those 3.
  level.childBase = m_children.size();
  level.slotBase = m_slots.size();
  m_levels.push_back(std::move(level));
}

// Finds a child of the open key by name, or returns null. While names arrive in ascending order,
// one comparison with the last is enough; the first name out of order switches the level to a hash
// for the rest of its life.
TInKeyImp* TInKeyReader::TTreeBuilder::FindChild(TLevel& level, const TName& name,
                                                 uint64_t prefix) {
  auto order = [&](const TChildEntry& e) { return CompareEntry(e, prefix, name); };
  // A reopened key has its children in the node's own index and not on the stack.
  if (!level.fresh)
    return static_cast<TInKeyImp*>(TSchemeInternals::FindChild(*level.node, name.bytes, name.units));
  const size_t count = m_children.size() - level.childBase;
  if (count == 0) return nullptr;
  if (level.childrenSorted) {
    // Inner keys drop their entries when they close, so the end of the stack is the last child of
    // this key.
    const int c = order(m_children.back());
    if (c < 0) return nullptr;
    if (c == 0) return static_cast<TInKeyImp*>(m_children.back().node);
    // Out of order: from now on the names of this key are looked up.
    level.childrenSorted = false;
    // Ids count from `childBase`. After a and c, the name b is out of order: a and c enter the
    // hash as 0 and 1, b is not found, and OpenKey then adds it as 2.
    level.childHash.reset(new TIdHash);
    for (size_t i = 0; i < count; ++i) {
      const TName own = NameOf(m_children[level.childBase + i]);
      level.childHash->Insert(HashName(own.bytes, own.units), static_cast<uint32_t>(i));
    }
  }
  // Different names may share a hash value, so a candidate counts only if its units are equal too.
  const uint32_t id = level.childHash->Find(HashName(name.bytes, name.units), [&](uint32_t i) {
    const TName own = NameOf(m_children[level.childBase + i]);
    return CompareUnits(own.bytes, own.units, name.bytes, name.units) == 0;
  });
  return id == TIdHash::kNone ? nullptr
                              : static_cast<TInKeyImp*>(m_children[level.childBase + id].node);
}

// Enters the key a record names, making it if the parent lacks it. A result other than `kOpened`
// leaves the levels as they were, so no EndKey belongs to it.
TKeyOpen TInKeyReader::TTreeBuilder::OpenKey(const TName& name, uint32_t dim) {
  TLevel& level = m_levels.back();
  TInKeyImp& parent = *level.node;
  // Counts records, not distinct children: a repeated name adds one as well. The number goes into
  // the span of the key.
  ++level.keyRecords;
  const uint64_t prefix = rarazurorov_detail::Prefix64At(name.bytes, name.units, 0);
  if (TInKeyImp* existing = FindChild(level, name, prefix)) {
    // A repeated record reads into the key it names, with its dimension;
    // the key's first record no longer holds all of it.
    existing->m_error = TInKey::esOk;
    TSchemeInternals::SetSpan(*existing, TSchemeInternals::TImageSpan());
    // Not fresh and without a span start: new entries merge into what the node already holds, and
    // closing it again records no span.
    Push(existing, false, nullptr);
    return rarazurorov_detail::kOpened;
  }
  // Checked before the node is made, so a dimension that overflows leaves nothing to undo.
  if (MultiplyDimensions(level.instances, static_cast<int>(dim)) == kDimensionOverflow)
    return rarazurorov_detail::kBadDim;
  TInKeyImp* made = parent.CreateKey(StringOf(name), static_cast<int>(dim), level.instances,
                                     &parent, *parent.m_owner, parent.m_text, parent.m_unicode);
  if (!made) return rarazurorov_detail::kBadNode;
  const TGenericRegistryKeyPtr hold(made);  // until an entry counts it
  TSchemeInternals::AttachStore(*made, m_store);
  TSchemeInternals::SetTracked(*made, TSchemeInternals::IsTracked(parent));
  if (level.fresh) {
    // The hash must know each child of the level once it exists. The id is taken before the push,
    // when the size still gives the position the entry is about to get.
    if (level.childHash)
      level.childHash->Insert(HashName(name.bytes, name.units),
                              static_cast<uint32_t>(m_children.size() - level.childBase));
    m_children.push_back(TChildEntry{prefix, made});
    // The entry's own count, taken after the push: if the push throws, `hold` has the only count
    // and frees the node.
    made->AddRef();
  } else if (!TSchemeInternals::FileChild(parent, made)) {  // counts it
    return rarazurorov_detail::kBadNode;
  }
  // The key record's tag stands right before its name.
  Push(made, true, m_spanImage ? name.bytes - 1 : nullptr);
  // Push may have moved the vector of levels, so `level` must not be used any more at this point.
  return rarazurorov_detail::kOpened;
}

// Takes the values that cannot simply be appended: those of a reopened key, and those whose name
// does not follow the last one. A repeated name replaces the earlier value where it stands.
void TInKeyReader::TTreeBuilder::AddSlotSlow(TLevel& level, const TValueSlot& slot,
                                             const TName& name) {
  auto order = [&](const TValueSlot& s) { return CompareEntry(s, slot.prefix, name); };
  if (!level.fresh) {
    if (TValueSlot* old = TSchemeInternals::FindSlot(*level.node, name.bytes, name.units)) {
      // The node may keep its prefixes from a later unit than the gathered slots do. The old
      // prefix fits the same name and keeps the index in order.
      const uint32_t prefix = old->prefix;  // at the node's skip, for the same name
      Replace(*old, slot);
      old->prefix = prefix;
    } else {
      TSchemeInternals::InsertSlot(*level.node, slot);
    }
    return;
  }
  const size_t count = m_slots.size() - level.slotBase;
  if (level.slotsSorted) {
    // The name does not come after the last one (see AddSlot).
    if (order(m_slots.back()) == 0) {
      // The same name again leaves the order as it was, so no hash is needed yet.
      Replace(m_slots.back(), slot);
      return;
    }
    level.slotsSorted = false;
    level.slotHash.reset(new TIdHash);
    for (size_t i = 0; i < count; ++i) {
      const TName own = NameOf(m_slots[level.slotBase + i]);
      level.slotHash->Insert(HashName(own.bytes, own.units), static_cast<uint32_t>(i));
    }
  }
  const uint64_t hash = HashName(name.bytes, name.units);
  const uint32_t id = level.slotHash->Find(hash, [&](uint32_t i) {
    const TName own = NameOf(m_slots[level.slotBase + i]);
    return CompareUnits(own.bytes, own.units, name.bytes, name.units) == 0;
  });
  if (id != TIdHash::kNone) {
    // The position does not change, so the ids in the hash remain valid.
    Replace(m_slots[level.slotBase + id], slot);
    return;
  }
  // `count` is still the number of slots at this level, and so the index of the one pushed next.
  level.slotHash->Insert(hash, static_cast<uint32_t>(count));
  m_slots.push_back(slot);
}

// Builds a value record in the arena: name, two zero bytes, then dimension, type and size of 4
// bytes each. For a name of 3 units these start at bytes 6, 8, 12 and 16. The caller must fill the
// `bytes` behind the header.
Byte* TInKeyReader::TTreeBuilder::NewRecord(const TName& name, int dim, unsigned type, size_t size,
                                            size_t bytes) {
  const size_t header = rarazurorov_detail::RecordHeaderBytes(name.units);
  Byte* r = static_cast<Byte*>(m_store->Allocate(header + bytes));
  std::memcpy(r, name.bytes, 2 * name.units);
  Byte* fields = r + 2 * name.units;
  fields[0] = fields[1] = 0;
  key_file::PutU32(static_cast<uint32_t>(dim), fields + 2);
  key_file::PutU32(type, fields + 6);
  key_file::PutU32(static_cast<uint32_t>(size), fields + 10);
  return r;
}

void TInKeyReader::TTreeBuilder::OneElement(const TName& name, unsigned type, int dim,
                                            const Byte* data) {
  // Stored as the descriptors would store it; an element without bytes is
  // kept as an empty run.
  const size_t length = TNullSizeKeyValueArrayDescr::ElementLength(type, data);
  // The size field stays 0 even when the element has bytes; `length` only decides how much room is
  // allocated.
  Byte* r = NewRecord(name, dim, type, 0, length ? length : 2);
  Byte* element = r + rarazurorov_detail::RecordHeaderBytes(name.units);
  if (length)
    std::memcpy(element, data, length);
  else
    element[0] = element[1] = 0;
  // Comes last, when the name, the fields and the element are all in place.
  RecordInImage(r, name.units);
}

bool TInKeyReader::TTreeBuilder::FixedInImage(const TName& name, unsigned type, size_t size,
                                              int dim, const Byte* base) {
  TLevel& level = m_levels.back();
  TDescriptorGuard d{TConstSizeInFileKeyValueArrayDescr::Create(
      level.node, StringOf(name), type, static_cast<int>(size), dim, level.instances, base)};
  // The guard destroys the refused descriptor, and the key gets no slot.
  if (!d.d->IsValid()) return false;
  const TValueSlot slot = DescriptorSlot(d.d);
  AddSlot(slot, name);
  d.Release();
  return true;
}

// Starts a value whose elements come one by one through ListElement, until CommitList or AbortList
// ends it. `m_list` holds a single descriptor, so lists cannot overlap.
bool TInKeyReader::TTreeBuilder::BeginList(const TName& name, unsigned type, int dim,
                                           bool inImage) {
  TLevel& level = m_levels.back();
  TKeyValueArrayDescriptor* d =
      inImage ? static_cast<TKeyValueArrayDescriptor*>(TNotConstSizeInFileKeyValueArrayDescr::Create(
                    level.node, StringOf(name), type, 0, dim, level.instances))
              : TNullSizeKeyValueArrayDescr::Create(level.node, StringOf(name), type, dim,
                                                    level.instances);
  if (!d->IsValid()) {
    TKeyValueArrayDescriptor::Destroy(d);
    return false;
  }
  // From here the builder owns the descriptor, and its destructor frees it if an exception ends
  // the load in the middle of the list.
  m_list = d;
  m_listInImage = inImage;
  return true;
}

void TInKeyReader::TTreeBuilder::ListElement(size_t k, const Byte* data) {
  if (m_listInImage) {
    static_cast<TNotConstSizeInFileKeyValueArrayDescr*>(m_list)->SetElement(
        static_cast<long long>(k), data);
    return;
  }
  // A write from the file: it marks nothing (and nobody listens yet).
  TSettingKeyScheme& node = *m_levels.back().node;
  const int dim = m_list->GetDim();
  TSchemeInternals::WriteFromFile(node, true);
  // Elements arrive numbered straight through, one instance after another. With a dimension of 3,
  // element 7 is index 1 of instance 2.
  m_list->SetValue(static_cast<int>(k % dim), static_cast<int>(k / dim), data);
  TSchemeInternals::WriteFromFile(node, false);
}

void TInKeyReader::TTreeBuilder::CommitList() {
  TDescriptorGuard d{m_list};
  // Cleared before AddSlot so that the descriptor has one owner: if that call throws, the guard
  // destroys it and the builder's destructor does not do so again.
  m_list = nullptr;
  const TValueSlot slot = DescriptorSlot(d.d);
  // The name is read back from the descriptor, since BeginList kept no other copy of it.
  AddSlot(slot, NameOf(slot));
  d.Release();
}

void TInKeyReader::TTreeBuilder::AbortList() {
  TKeyValueArrayDescriptor::Destroy(m_list);
  m_list = nullptr;
}

// Gives a closing key its gathered entries. It must run for the innermost open level first,
// because cutting the stacks at this key's base would also drop whatever lies above it.
void TInKeyReader::TTreeBuilder::Finish(TLevel& level) {
  if (!level.fresh) return;
  HandOver(m_children, level.childBase, level.childrenSorted,
           TSchemeInternals::Children(*level.node), m_store);
  HandOver(m_slots, level.slotBase, level.slotsSorted, TSchemeInternals::Slots(*level.node),
           m_store);
  // The entries were gathered with the indexes' prefixes at skip 0.
  TSchemeInternals::IndexEntries(*level.node, true);
}

void TInKeyReader::TTreeBuilder::EndKey(size_t offset) {
  TLevel& level = m_levels.back();
  level.node->m_error = TInKey::esOk;
  level.node->m_errorOffset = offset;
  if (level.spanBegin && level.fresh) {
    TSchemeInternals::TImageSpan span;
    span.begin = level.spanBegin;
    // The span runs from the key's tag to the end of its record. A tag at byte 100 and an end
    // offset of 160 give 60 bytes.
    span.bytes = static_cast<uint32_t>(m_spanImage + offset - level.spanBegin);
    span.keys = level.keyRecords;
    span.values = level.valueRecords;
    // The root is the only level at depth 0, so a direct child of it, closing with two levels
    // open, gets 1.
    span.depth = static_cast<uint16_t>(m_levels.size() - 1);
    TSchemeInternals::SetSpan(*level.node, span);
  }
  Finish(level);
  m_levels.pop_back();
}

// Ends a load early. Each key still open gets the error and the offset but keeps the entries read
// so far; keys that closed before are not touched.
void TInKeyReader::TTreeBuilder::Stop(TInKey::TErrorState error, size_t offset) {
  while (!m_levels.empty()) {
    TLevel& level = m_levels.back();
    level.node->m_error = error;
    level.node->m_errorOffset = offset;
    Finish(level);
    m_levels.pop_back();
  }
}

// ---- TNullBuilder -------------------------------------------------------------

TInKeyReader::TNullBuilder::TNullBuilder() {
  // Key 0 is the root: no parent, no name, one instance. This builder makes no nodes, just a flat
  // table of keys for finding repeated names and overflowing dimensions.
  m_keys.push_back(TKey{kNone, 0, 0, 1});
  m_levels.push_back(TLevel{0, kNone, true});
}

// One hash serves the whole tree, so the parent's id is part of what is hashed and compared. It is
// filled on first use, which spares a file with sorted names the cost.
uint32_t TInKeyReader::TNullBuilder::Lookup(uint32_t parent, const TName& name) {
  if (!m_hashed) {
    // Starts at 1 because the root is nobody's child and is not searched for.
    for (uint32_t id = 1; id < m_keys.size(); ++id) m_hash.Insert(HashOf(m_keys[id].parent, NameOf(id)), id);
    m_hashed = true;
  }
  return m_hash.Find(HashOf(parent, name), [&](uint32_t id) {
    const TName own = NameOf(id);
    return m_keys[id].parent == parent &&
           CompareUnits(own.bytes, own.units, name.bytes, name.units) == 0;
  });
}

TKeyOpen TInKeyReader::TNullBuilder::OpenKey(const TName& name, uint32_t dim) {
  TLevel& level = m_levels.back();
  const uint32_t parent = level.key;
  uint32_t found = kNone;
  bool lookup = !level.sorted;
  // The first child of a sorted level has nothing to be compared with and is new without a lookup.
  if (level.sorted && level.last != kNone) {
    const TName last = NameOf(level.last);
    const int c = CompareUnits(last.bytes, last.units, name.bytes, name.units);
    if (c == 0) {
      found = level.last;
    } else if (c > 0) {
      // The level stays unsorted from here on, and each later child of it is looked up.
      level.sorted = false;
      lookup = true;
    }
  }
  if (lookup) found = Lookup(parent, name);
  if (found != kNone) {
    // Read into, with the dimension it has: its children are looked up.
    m_levels.push_back(TLevel{found, kNone, false});
    return rarazurorov_detail::kOpened;
  }
  const int instances = MultiplyDimensions(m_keys[parent].instances, static_cast<int>(dim));
  if (instances == kDimensionOverflow) return rarazurorov_detail::kBadDim;
  const uint32_t id = static_cast<uint32_t>(m_keys.size());
  // Names are kept as offsets in units, because the vector may move as it grows. After "ab" at 0,
  // "cde" starts at 2.
  const size_t at = m_names.size();
  m_names.resize(at + name.units);
  std::memcpy(&m_names[at], name.bytes, 2 * name.units);
  m_keys.push_back(TKey{parent, static_cast<uint32_t>(at), static_cast<uint32_t>(name.units),
                        instances});
  // Without a hash there is nothing to keep up to date; the first Lookup enters this key with the
  // others.
  if (m_hashed) m_hash.Insert(HashOf(parent, name), id);
  if (level.sorted) level.last = id;
  m_levels.push_back(TLevel{id, kNone, true});
  return rarazurorov_detail::kOpened;
}

// ---- TInKeyReader ---------------------------------------------------------------

TInKey::TErrorState TInKeyReader::ReadHeader(const unsigned char* image, size_t size,
                                             TStringLookup* strings, THeader& header,
                                             const unsigned char*& cursor) {
  // Two bytes holding just the mark are too short to count as UTF-16 and are read as one-byte
  // characters.
  header.unicode = size >= 3 && image[0] == key_file::kByteOrderMark[0] &&
                   image[1] == key_file::kByteOrderMark[1];
  cursor = image;
  if (header.unicode) {
    cursor += 2;
    rarazurorov_detail::TKeyFileTokens<rarazurorov_detail::TUtf16Chars> tokens(
        image, image + size, strings, false);
    return tokens.Header(header, cursor);
  }
  rarazurorov_detail::TKeyFileTokens<rarazurorov_detail::TAnsiChars> tokens(image, image + size,
                                                                            strings, false);
  // On success `cursor` has moved past the header, and that is where the body starts for the
  // parser.
  return tokens.Header(header, cursor);
}

TInKeyReader::TResult TInKeyReader::ReadTree(TInKeyImp& root, const unsigned char* body,
                                             const unsigned char* image, size_t size,
                                             TNodeStore* store) {
  TStringLookup* strings = root.m_owner ? root.m_owner->GetStringTable() : nullptr;
  TTreeBuilder builder(root, store);
  // Must come before parsing, since OpenKey decides by it whether a key gets a span. Text,
  // one-byte files and loads with a string table go without.
  if (root.m_unicode && !root.m_text && !strings) builder.KeepSpans(image);
  return Parse(builder, root.m_unicode, root.m_text, image, size, size, body, strings,
               CopyBudget(size));
}

// Checks an image as a load would read it, header first and then the body, but builds no tree.
TInKeyReader::TResult TInKeyReader::Validate(const unsigned char* image, size_t size,
                                             const CVelStringT& expectedComment,
                                             TStringLookup* strings) {
  TResult result;
  // What TInKey and its sources refuse before reading: no data, or more
  // than an int can count.
  if (!image || size == 0 || size > static_cast<size_t>(INT_MAX)) return result;
  THeader header;
  const unsigned char* cursor = image;
  result.error = ReadHeader(image, size, strings, header, cursor);
  // When the header is refused, this offset tells how far reading got.
  result.offset = static_cast<size_t>(cursor - image);
  if (result.error) return result;
  // An empty expectation accepts any comment.
  if (!expectedComment.IsEmpty() && expectedComment.Compare(header.comment) != 0) {
    result.error = TInKey::esCommentMismatch;
    return result;
  }
  TNullBuilder builder;
  return Parse(builder, header.unicode, header.text, image, size, size, cursor, strings,
               CopyBudget(size));
}

// Checks records meant to follow a file that was already read. The builder starts empty, so a key
// the file already has counts as new here; repeats are noticed only within the fragment.
TInKeyReader::TResult TInKeyReader::ValidateContinuation(const unsigned char* fragment,
                                                         size_t fragmentSize,
                                                         size_t logicalFileSize,
                                                         size_t chargedSoFar, bool text,
                                                         bool unicode, TStringLookup* strings) {
  // A grown file that no load would read (more than an int can count)
  // gets the facts of such a load.
  if (logicalFileSize > static_cast<size_t>(INT_MAX)) return TResult();
  static const unsigned char kNothing = 0;
  // A null fragment becomes an empty range at a real address, so the parser still gets valid begin
  // and end pointers.
  if (!fragment) {
    fragment = &kNothing;
    fragmentSize = 0;
  }
  const size_t budget = CopyBudget(logicalFileSize);
  TNullBuilder builder;
  // The comparison keeps the unsigned subtraction from wrapping: with a budget of 100, a charge of
  // 30 leaves 70, and one of 120 leaves 0.
  TResult result = Parse(builder, unicode, text, fragment, fragmentSize, logicalFileSize,
                         fragment, strings, chargedSoFar < budget ? budget - chargedSoFar : 0);
  // Reports the total for the grown file, which can be passed in as `chargedSoFar` for the next
  // continuation.
  result.copyBudgetCharged += chargedSoFar;
  return result;
}
