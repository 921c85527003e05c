// registry/files/out_file.cpp
//
//   TGenRegOutFile         the destinations (file, memory), the header,
//                          appending, the padding of text files, closing
//   TGenRegOutFile::TWalk  the walk over keys, values and instances, with
//                          its own stack; the fast path over the entries of
//                          scheme nodes and the generic path over the node
//                          contract
//
// The items themselves are TOutItems (detail/out_items.h).
//
// The walk and instances. A walk starts at key S with instance s. A key n
// levels below S whose keys on the way have dimensions d1..dn holds the
// instances s*P .. s*P + P - 1 of the walk (P = d1*...*dn, row-major), and
// the file gives it P instances: so every key of the walk is visited with
// one range of consecutive instances, and the elements of a value are one
// run of its storage.

#include "registry/files/out_file.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "registry/files/detail/out_buffer.h"
#include "registry/files/detail/out_items.h"
#include "registry/files/key_file_format.h"
#include "registry/foundation/detail/utf16_units.h"
#include "registry/scheme/detail/scheme_internals.h"

using rarazurorov_detail::TOutItems;
using rarazurorov_detail::TRecordView;
using rarazurorov_detail::TValueSlot;

namespace {

typedef unsigned char Byte;

constexpr int kStreamBuffer = 512;  // the buffered stream's buffer

// What a walk writes of the keys and values it meets.
enum TMode {
  kWhole,        // everything
  kChangedKeys,  // keys with dirty flags, every value of them
  kChanges,      // keys with dirty flags, changed values; added keys whole
};

const char kReasonKeyDim[] = "a key of dimension 0 or less was left out";
const char kReasonEmptyName[] = "a key or value whose name is empty was left out";
const char kReasonNoElements[] = "a value without elements (or of a negative size) was left out";
const char kReasonType[] = "a type code above 6 reads back as 0";
const char kReasonRepeated[] = "a key or value was given twice (or out of order) by its node";

// The mode a key is written in, met in a walk of `mode`: a key added since
// the last save is written whole.
TMode ModeOf(TMode mode, TSettingKeyScheme* scheme) {
  return mode == kChanges && scheme && TSchemeInternals::IsKeyAdded(*scheme) ? kWhole : mode;
}

// Bytes of the one variable-size element of a record: a text up to its 0
// unit, a list up to its empty text, both terminators included.
size_t RunBytes(const Byte* p, bool list) {
  size_t bytes = 0;
  if (list)
    rarazurorov_detail::TextListBytes(p, rarazurorov_detail::kUnbounded, &bytes);
  else
    rarazurorov_detail::TextBytes(p, rarazurorov_detail::kUnbounded, &bytes);
  return bytes;
}

// Elements of a value record.
struct TRecordElements {
  const Byte* data;
  uint32_t dim;
  uint32_t size;
  const Byte* operator()(int e, long long k) const {
    if (size) return data + (static_cast<unsigned long long>(k) * dim + static_cast<unsigned>(e)) * size;
    return k == 0 && e == 0 ? data : nullptr;  // a record holds one variable-size element
  }
  // The elements of instances first.. as one run (fixed size only).
  const Byte* Run(long long first) const {
    return size ? data + static_cast<unsigned long long>(first) * dim * size : nullptr;
  }
};

// Elements of a descriptor.
struct TDescriptorElements {
  const TKeyValueArrayDescriptor* d;
  const Byte* operator()(int e, long long k) const { return d->GetValue(e, static_cast<int>(k)); }
  const Byte* Run(long long) const { return nullptr; }
};

// Elements through the node contract.
struct TNodeElements {
  TGenericRegistryKeyImp* node;
  mutable u64 handle;
  const Byte* operator()(int e, long long k) const {
    return node->GetValue(handle, e, static_cast<int>(k));
  }
  const Byte* Run(long long) const { return nullptr; }
};

// The fields of a value before its elements.
struct THead {
  const Byte* name;  // units, any alignment
  size_t nameUnits;
  long long dim;
  unsigned long long type;
  long long size;
};

}  // namespace

// Whether the subtree of `top` still holds exactly what its span in the
// image it was read from holds, so that those bytes can stand for it: every
// node of it has its span, in the same store, one key record deeper than
// its parent's and inside it, under the node's name and dimension, with as
// many children and values as records of its own, and every value is a
// record inside the span. Anything changed, added, renamed or deleted since
// the read breaks one of these (a written value holds a descriptor, a
// renamed one a record elsewhere), and so do records the read merged.
bool SpanHolds(TSettingKeyScheme& top) {
  typedef TSchemeInternals::TImageSpan TImageSpan;
  struct TItem {
    TSettingKeyScheme* node;
    const TImageSpan* parent;
  };
  const TNodeStore* const store = TSchemeInternals::Store(top);
  std::vector<TItem> pending;
  try {
    pending.push_back(TItem{&top, nullptr});
    while (!pending.empty()) {
      const TItem item = pending.back();
      pending.pop_back();
      TSettingKeyScheme& n = *item.node;
      const TImageSpan& span = TSchemeInternals::Span(n);
      if (!span.begin || TSchemeInternals::Store(n) != store) return false;
      const Byte* const end = span.begin + span.bytes;
      if (item.parent && (span.depth != item.parent->depth + 1 ||
                          span.begin <= item.parent->begin ||
                          end > item.parent->begin + item.parent->bytes))
        return false;
      const CVelStringT& name = n.Name();
      const size_t units = static_cast<size_t>(name.GetLength());
      // Tag, name, its 0 unit, the dimension; the end marker at the end.
      if (span.bytes < 1 + 2 * (units + 1) + 4 + 2) return false;
      const Byte* const record = span.begin + 1;
      if (std::memcmp(record, name.c_str(), 2 * units) != 0 || record[2 * units] != 0 ||
          record[2 * units + 1] != 0 ||
          rarazurorov_detail::GetU32(record + 2 * units + 2) !=
              static_cast<uint32_t>(n.GetKeyDim()))
        return false;
      const TSchemeInternals::TChildIndex& children = TSchemeInternals::Children(std::as_const(n));
      TSchemeInternals::TValueIndex& values = TSchemeInternals::Slots(n);
      if (children.Size() != span.keys || values.Size() != span.values) return false;
      bool inside = true;
      values.ForEach([&](const TValueSlot& slot) {
        inside = inside && slot.IsRecord() && slot.Record() > span.begin && slot.Record() < end;
      });
      if (!inside) return false;
      children.ForEach([&](const rarazurorov_detail::TChildEntry& e) {
        TSettingKeyScheme* child = TSchemeInternals::PlainOf(e.node);
        if (!child) inside = false;
        if (inside) pending.push_back(TItem{child, &span});
      });
      if (!inside) return false;
    }
  } catch (const std::bad_alloc&) {
    return false;  // the walk writes it instead
  }
  return true;
}

// ---- the walk -------------------------------------------------------------------

class TGenRegOutFile::TWalk {
 public:
  TWalk(TGenRegOutFile& out, TOutItems& items) : m_out(out), m_items(items) {}
  TWalk(const TWalk&) = delete;
  TWalk& operator=(const TWalk&) = delete;

  bool Run(const TGenericRegistryKey& key, TMode mode, bool withRecord);

 private:
  struct TFrame {
    TGenericRegistryKeyImp* node;
    TSettingKeyScheme* scheme;   // the fast path, or null
    TGenericRegistryKeyPtr hold;  // a node met through the contract is held
    TSchemeInternals::TChildIndex::Pos pos;  // scheme: the next child
    std::unique_ptr<zu_std::generic_iterator<TGenericRegistryKeyImp*>> keys;  // generic
    CVelStringT lastChild;       // generic: the child entered last
    long long first;             // the walk's instances of the node: first..
    long long count;             // .. and how many (the file's instance count)
    TMode mode;
    int level;                   // key records open down to this one
    bool record;                 // the node has a key record (its end is due)
  };

  bool Ok() const { return m_out.m_error >= 0 && m_items.Ok(); }
  void Fail(long error) { m_out.SetError(error); }
  void Refuse(long error) { m_out.Refuse(error); }

  // Pushes a frame; its key record, if any, is written already.
  bool Push(TGenericRegistryKeyImp* node, TSettingKeyScheme* scheme, long long first,
            long long count, TMode mode, int level, bool record, bool hold);
  // The next child of the frame to enter, null at the end (or on failure).
  TGenericRegistryKeyImp* NextChild(TFrame& f);
  // Writes the record of `child` and enters it, or leaves it out.
  void Enter(TFrame& parent, TGenericRegistryKeyImp* child);
  // A key record up to its dimension; false when the key is left out.
  bool KeyRecord(const CVelStringT& name, long long dim);

  void SchemeValues(TFrame& f);
  // The bytes of a record slot that go to the file as they are (binary
  // UTF-16 output, the whole record), 0 when it must be encoded.
  size_t WholeRecordBytes(const TValueSlot& slot, const TFrame& f) const;
  void GenericValues(TFrame& f);
  void RecordValue(const TValueSlot& slot, const TFrame& f);
  template <class Elements>
  void Value(const THead& head, const Elements& get, const TFrame& f);

  TGenRegOutFile& m_out;
  TOutItems& m_items;
  std::vector<TFrame> m_stack;
  std::u16string m_scratch;  // a mended name
};

bool TGenRegOutFile::TWalk::Run(const TGenericRegistryKey& key, TMode mode, bool withRecord) {
  TGenericRegistryKeyImp* node = key.GetRegistry();
  if (mode != kWhole && !node->IsDirty()) return true;
  // Entries are read directly only from plain scheme nodes: a class derived
  // from them may answer the value operations its own way.
  TSettingKeyScheme* scheme = TSchemeInternals::PlainOf(node);
  mode = ModeOf(mode, scheme);
  // WriteKey: the key's record has dimension 1 and holds the one instance.
  if (withRecord && !KeyRecord(node->Name(), 1)) return Ok();
  m_stack.reserve(64);
  if (!Push(node, scheme, key.GetTotalIndex(), 1, mode, withRecord ? 1 : 0, withRecord, true))
    return false;
  while (!m_stack.empty()) {
    TFrame& f = m_stack.back();
    if (TGenericRegistryKeyImp* child = NextChild(f)) {
      Enter(f, child);  // may push: `f` is not used after it
    } else {
      if (!Ok()) return false;
      if (f.scheme)
        SchemeValues(f);
      else
        GenericValues(f);
      if (f.record) {
        if (m_items.IsText())
          m_items.Snippet(TOutItems::kKeyEnd);
        else
          m_items.EmptyString();
      }
      m_stack.pop_back();
    }
    if (!Ok()) return false;
    // No reader takes a file that large.
    if (m_out.m_base + m_items.Written() > static_cast<unsigned long long>(INT_MAX)) {
      Refuse(-EFBIG);
      return false;
    }
  }
  return Ok();
}

bool TGenRegOutFile::TWalk::Push(TGenericRegistryKeyImp* node, TSettingKeyScheme* scheme,
                                 long long first, long long count, TMode mode, int level,
                                 bool record, bool hold) {
  TFrame f;
  f.node = node;
  f.scheme = scheme;
  if (hold) f.hold = TGenericRegistryKeyPtr(node);
  f.first = first;
  f.count = count;
  f.mode = mode;
  f.level = level;
  f.record = record;
  if (scheme) {
    f.pos = TSchemeInternals::Children(std::as_const(*scheme)).Begin();
  } else {
    f.keys.reset(node->CreateKeyIterator());
    // A walk that could not be had (no memory for its iterator) would
    // leave the key's contents out of a file that is then reported as
    // written.
    if (!f.keys && node->GetKeysCount() > 0) {
      Fail(-ENOMEM);
      return false;
    }
  }
  m_stack.push_back(std::move(f));
  return true;
}

TGenericRegistryKeyImp* TGenRegOutFile::TWalk::NextChild(TFrame& f) {
  if (!Ok()) return nullptr;
  if (f.scheme) {
    const TSchemeInternals::TChildIndex& children =
        TSchemeInternals::Children(std::as_const(*f.scheme));
    if (children.IsEnd(f.pos)) return nullptr;
    TGenericRegistryKeyImp* child = children.At(f.pos)->node;
    f.pos = children.Next(f.pos);
    return child;
  }
  while (f.keys && *f.keys) {
    if (TGenericRegistryKeyImp* child = (*f.keys)++) return child;
  }
  return nullptr;
}

bool TGenRegOutFile::TWalk::KeyRecord(const CVelStringT& name, long long dim) {
  const Byte* units = reinterpret_cast<const Byte*>(name.c_str());
  size_t count = static_cast<size_t>(name.GetLength());
  m_items.Fit(units, count, m_scratch);
  if (count == 0) {
    m_items.Inexact(kReasonEmptyName);
    return false;
  }
  if (m_items.IsText())
    m_items.Snippet(TOutItems::kKeyHead);
  else
    m_items.RawByte(key_file::kBinaryKeyTag);
  m_items.String(units, count);
  if (m_items.IsText()) m_items.Snippet(TOutItems::kKeyDim);
  m_items.U32(static_cast<uint32_t>(dim));
  return true;
}

void TGenRegOutFile::TWalk::Enter(TFrame& parent, TGenericRegistryKeyImp* child) {
  if (parent.mode != kWhole && !child->IsDirty()) return;
  TSettingKeyScheme* scheme = TSchemeInternals::PlainOf(child);
  const TMode mode = ModeOf(parent.mode, scheme);
  const CVelStringT& name = child->Name();
  if (!parent.scheme) {
    // A node of another kind might give a name twice; the reader would
    // merge the two.
    if (!parent.lastChild.IsEmpty() && parent.lastChild.Compare(name) >= 0)
      m_items.Inexact(kReasonRepeated);
    parent.lastChild = name;
  }
  const long long dim = child->GetKeyDim();
  if (dim <= 0) {
    m_items.Inexact(kReasonKeyDim);
    return;
  }
  // Refused before anything of the key is written: a reader stops there.
  const int level = parent.level + 1;
  if (level > key_file::kMaxKeyDepth) {
    Refuse(-ELOOP);
    return;
  }
  // The file's instances and the tree's indexes must fit in 31 bits.
  const long long count = parent.count * dim;
  const long long first = parent.first * dim;
  if (count > INT_MAX || first > INT_MAX - count + 1) {
    Refuse(-EOVERFLOW);
    return;
  }
  // A subtree read from a binary UTF-16 image and not changed since goes as
  // the image holds it, at the depth it had there, with all its instances.
  if (mode == kWhole && parent.scheme && scheme && m_items.IsUnicode() && !m_items.IsText() &&
      first == 0 && count == scheme->GetInstanceCount() &&
      level == TSchemeInternals::Span(*scheme).depth && SpanHolds(*scheme)) {
    const TSchemeInternals::TImageSpan& span = TSchemeInternals::Span(*scheme);
    m_items.Raw(span.begin, span.bytes);
    return;
  }
  if (!KeyRecord(name, dim)) return;
  Push(child, scheme, first, count, mode, level, true, !parent.scheme);
}

// ---- values ----------------------------------------------------------------------

size_t TGenRegOutFile::TWalk::WholeRecordBytes(const TValueSlot& slot, const TFrame& f) const {
  if (!m_items.IsUnicode() || m_items.IsText()) return 0;
  const TRecordView v = rarazurorov_detail::ViewRecord(slot);
  if (v.dim == 0) return 0;
  const size_t header = rarazurorov_detail::RecordHeaderBytes(v.nameUnits);
  if (v.size) {
    // All of the record's instances are written, or only some.
    if (f.first != 0 || f.count != f.scheme->GetInstanceCount()) return 0;
    return header + static_cast<size_t>(f.count) * v.dim * v.size;
  }
  if (f.first != 0 || f.count != 1 || v.dim != 1) return 0;
  if (v.type != zu_com::kTypeText && v.type != zu_com::kTypeStringList) return 0;
  return header + RunBytes(v.data, v.type == zu_com::kTypeStringList);
}

void TGenRegOutFile::TWalk::SchemeValues(TFrame& f) {
  TSchemeInternals::TValueIndex& values = TSchemeInternals::Slots(*f.scheme);
  const bool changesOnly = f.mode == kChanges;
  // Records that lie one after the other in memory, each behind its tag
  // (as a binary UTF-16 image holds them), are written by one copy.
  const Byte* runBegin = nullptr;
  const Byte* runEnd = nullptr;
  auto flush = [&] {
    if (runBegin) m_items.Raw(runBegin, static_cast<size_t>(runEnd - runBegin));
    runBegin = nullptr;
  };
  for (auto p = values.Begin(); !values.IsEnd(p) && Ok();) {
    const TValueSlot& slot = *values.At(p);
    p = values.Next(p);
    // Records lie apart from the slots: the next one is fetched meanwhile.
    if (!values.IsEnd(p)) __builtin_prefetch(values.At(p)->ref);
    if (changesOnly && !(slot.flags & (TValueSlot::kChanged | TValueSlot::kAdded))) continue;
    if (slot.IsRecord()) {
      if (const size_t bytes = WholeRecordBytes(slot, f)) {
        const Byte* record = slot.Record();
        if (runBegin && runEnd + 1 == record && record[-1] == key_file::kBinaryValueTag) {
          runEnd = record + bytes;  // the tag between them is in the run
        } else {
          flush();
          m_items.RawByte(key_file::kBinaryValueTag);
          runBegin = record;
          runEnd = record + bytes;
        }
        continue;
      }
      flush();
      RecordValue(slot, f);
      continue;
    }
    flush();
    const TKeyValueArrayDescriptor* d = slot.Descriptor()->Resolve();
    const CVelStringT& name = d->Name();
    const THead head{reinterpret_cast<const Byte*>(name.c_str()),
                     static_cast<size_t>(name.GetLength()), d->GetDim(), d->GetType(),
                     d->GetSize()};
    Value(head, TDescriptorElements{d}, f);
  }
  flush();
}

void TGenRegOutFile::TWalk::RecordValue(const TValueSlot& slot, const TFrame& f) {
  const TRecordView v = rarazurorov_detail::ViewRecord(slot);
  const THead head{v.name, v.nameUnits, v.dim, v.type, v.size};
  const TRecordElements elements{v.data, v.dim, v.size};
  if (m_items.IsUnicode() && !m_items.IsText() && v.dim > 0) {
    // The record is a value record of this very form: tag, then its bytes.
    const bool single = f.first == 0 && f.count == 1 && v.dim == 1;
    if (v.size || single) {
      m_items.RawByte(key_file::kBinaryValueTag);
      m_items.Raw(slot.Record(), rarazurorov_detail::RecordHeaderBytes(v.nameUnits));
      if (v.size) {
        m_items.Raw(elements.Run(f.first),
                    static_cast<size_t>(f.count) * v.dim * static_cast<size_t>(v.size));
      } else if (v.type == zu_com::kTypeText || v.type == zu_com::kTypeStringList) {
        m_items.Raw(v.data, RunBytes(v.data, v.type == zu_com::kTypeStringList));
      } else {
        m_items.EmptyString();  // no bytes, as for every other form
      }
      return;
    }
  }
  Value(head, elements, f);
}

void TGenRegOutFile::TWalk::GenericValues(TFrame& f) {
  TGenericRegistryKeyImp* node = f.node;
  std::unique_ptr<zu_std::generic_iterator<u64>> it(node->CreateValueIterator());
  if (!it) {
    if (node->GetValuesCount() > 0) Fail(-ENOMEM);
    return;
  }
  CVelStringT last;
  while (*it && Ok()) {
    u64 handle = (*it)++;
    const long long dim = node->GetValueDim(handle);
    const unsigned type = node->GetValueType(handle);
    const long long size = node->GetValueSize(handle);
    const CVelStringT name = node->GetValueName(handle);
    if (!last.IsEmpty() && last.Compare(name) >= 0) m_items.Inexact(kReasonRepeated);
    last = name;
    const THead head{reinterpret_cast<const Byte*>(name.c_str()),
                     static_cast<size_t>(name.GetLength()), dim, type, size};
    Value(head, TNodeElements{node, handle}, f);
  }
}

template <class Elements>
void TGenRegOutFile::TWalk::Value(const THead& head, const Elements& get, const TFrame& f) {
  if (head.dim <= 0 || head.size < 0) {
    m_items.Inexact(kReasonNoElements);
    return;
  }
  const Byte* units = head.name;
  size_t count = head.nameUnits;
  m_items.Fit(units, count, m_scratch);
  if (count == 0) {
    m_items.Inexact(kReasonEmptyName);
    return;
  }
  if (head.type > key_file::kMaxFileType) m_items.Inexact(kReasonType);
  const bool text = m_items.IsText();
  if (text)
    m_items.Snippet(TOutItems::kValueHead);
  else
    m_items.RawByte(key_file::kBinaryValueTag);
  m_items.String(units, count);
  m_items.ValueFields(static_cast<uint32_t>(head.dim), static_cast<uint32_t>(head.type),
                      static_cast<uint32_t>(head.size));

  const int dim = static_cast<int>(head.dim);
  const size_t size = static_cast<size_t>(head.size);
  const long long end = f.first + f.count;
  if (size) {
    if (text) m_items.ChargeFixed(static_cast<unsigned long long>(f.count) * dim, size);
    if (head.type == zu_com::kTypeText) {
      for (long long k = f.first; k < end && Ok(); ++k)
        for (int e = 0; e < dim; ++e) m_items.FixedText(get(e, k), size);
      return;
    }
    if (!text) {
      if (const Byte* run = get.Run(f.first)) {
        m_items.Raw(run, static_cast<size_t>(f.count) * dim * size);
        return;
      }
    }
    for (long long k = f.first; k < end && Ok(); ++k) {
      for (int e = 0; e < dim; ++e) m_items.FixedBytes(get(e, k), size);
    }
    return;
  }
  for (long long k = f.first; k < end && Ok(); ++k) {
    for (int e = 0; e < dim; ++e) {
      if (head.type == zu_com::kTypeText)
        m_items.Text(get(e, k));
      else if (head.type == zu_com::kTypeStringList)
        m_items.StringList(get(e, k));
      else
        m_items.EmptyString();  // a variable-size element of another type has no bytes
    }
  }
}

// ---- the writer --------------------------------------------------------------------

TGenRegOutFile::TGenRegOutFile(void* handle, const CVelStringT& comment, bool text, bool append,
                               unsigned long version)
    : m_text(text), m_version(version) {
  std::unique_ptr<TFileStream> file(new TFileStream(static_cast<HANDLE>(handle)));
  m_stream = new TBufferedStream(*file, true, kStreamBuffer);
  m_file = file.release();
  m_items = new TOutItems(m_text, IsUnicode(), m_error);
  m_items->ToStream(*m_stream);
  Start(&comment, append);
}

TGenRegOutFile::TGenRegOutFile(const char16_t* path, const char16_t* comment, bool text,
                               bool append, unsigned long version)
    : m_text(text), m_version(version) {
  std::unique_ptr<TFileStream> file(new TFileStream(path, TFileStream::kCreateForWriting));
  if (!file->IsOpen()) SetError(file->GetOpenError() < 0 ? file->GetOpenError() : -EBADF);
  m_stream = new TBufferedStream(*file, true, kStreamBuffer);
  m_file = file.release();
  m_items = new TOutItems(m_text, IsUnicode(), m_error);
  m_items->ToStream(*m_stream);
  const CVelStringT name(comment);
  Start(&name, append);
}

TGenRegOutFile::TGenRegOutFile(TGenRegOutBuffer& buffer, const CVelStringT& comment, bool text,
                               unsigned long version)
    : m_text(text), m_version(version) {
  m_items = new TOutItems(m_text, IsUnicode(), m_error);
  m_items->ToMemory(buffer);
  Start(&comment, false);
}

TGenRegOutFile::TGenRegOutFile(TGenRegOutBuffer& buffer, bool text, unsigned long version,
                               unsigned long long continuedSize,
                               unsigned long long continuedCharge)
    : m_text(text), m_version(version), m_base(continuedSize), m_baseCharge(continuedCharge) {
  m_items = new TOutItems(m_text, IsUnicode(), m_error);
  m_items->ToMemory(buffer);
}

TGenRegOutFile::~TGenRegOutFile() {
  if (!m_closed) Close(false);
  delete m_items;
  delete m_stream;  // and the file stream it owns
}

void TGenRegOutFile::SetError(long error) {
  if (m_error >= 0 && error < 0) m_error = error;
}

void TGenRegOutFile::Refuse(long error) {
  if (m_error >= 0) m_refused = true;
  SetError(error);
}

void TGenRegOutFile::Start(const CVelStringT* comment, bool append) {
  if (m_error < 0) return;
  TOutItems& items = *m_items;
  const bool unicode = IsUnicode();
  if (!append) {
    if (m_stream) {
      const long long at = m_stream->Tell();
      m_base = at > 0 ? static_cast<unsigned long long>(at) : 0;
    }
    if (unicode) items.Raw(key_file::kByteOrderMark, sizeof key_file::kByteOrderMark);
    items.Char(static_cast<unsigned char>(key_file::kSignature));
    for (char m : key_file::kMagic) items.Char(static_cast<unsigned char>(m));
    // Nothing between the fields: in text files the version follows the
    // syntax character on the first line.
    items.Char(static_cast<unsigned char>(m_text ? key_file::kTextSyntax : key_file::kBinarySyntax));
    items.U32(static_cast<uint32_t>(m_version));
    const Byte* units = reinterpret_cast<const Byte*>(comment->c_str());
    size_t count = static_cast<size_t>(comment->GetLength());
    std::u16string scratch;
    items.Fit(units, count, scratch);
    items.String(units, count);
    return;
  }
  // Step back over the final terminator (text: an empty line; binary: one
  // NUL), so that the new records take its place. Only a file that ends
  // with one loses its last characters: a file without (which the reader
  // accepts) is continued after its last byte.
  const int c = unicode ? 2 : 1;
  const int terminator = (m_text ? 2 : 1) * c;
  const int probe = m_text ? 2 * terminator : terminator;  // text: two line ends
  Byte tail[8];
  unsigned got = 0;
  bool terminated = true;  // when the end cannot be looked at: as the format says
  if (m_stream->Seek(-probe, TAbstractStream::sdEnd) == 0 &&
      m_stream->Read(tail, static_cast<unsigned>(probe), got) == 0 &&
      got == static_cast<unsigned>(probe)) {
    for (int i = 0; i < probe; i += c) {
      const unsigned ch = key_file::CharAt(tail + i, static_cast<size_t>(c));
      const unsigned expected = !m_text ? 0u : (i / c) % 2 == 0 ? key_file::kCr : key_file::kLf;
      if (ch != expected) terminated = false;
    }
  }
  SetError(m_stream->Seek(terminated ? -terminator : 0, TAbstractStream::sdEnd));
  const long long at = m_stream->Tell();
  m_base = at > 0 ? static_cast<unsigned long long>(at) : 0;
}

bool TGenRegOutFile::WriteKey(const TGenericRegistryKey& key, bool changedOnly) {
  return Walk(key, changedOnly ? kChangedKeys : kWhole, true);
}

bool TGenRegOutFile::DeepCopy(const TGenericRegistryKey& key, bool changedOnly) {
  return Walk(key, changedOnly ? kChangedKeys : kWhole, false);
}

bool TGenRegOutFile::WriteChanges(const TGenericRegistryKey& root) {
  return Walk(root, kChanges, false);
}

bool TGenRegOutFile::Walk(const TGenericRegistryKey& key, int mode, bool withRecord) {
  if (m_walking || m_closed || m_error < 0 || !key) return false;
  m_walking = true;
  bool ok = false;
  try {
    TWalk walk(*this, *m_items);
    ok = walk.Run(key, static_cast<TMode>(mode), withRecord);
  } catch (const std::bad_alloc&) {
    // The walk's stack, a mended name, or a node's own bookkeeping (a
    // descriptor its value iterator makes) could not be had.
    SetError(-ENOMEM);
  }
  m_walking = false;
  // What was staged reaches the destination before the walk reports.
  return m_items->Drain() && ok && m_error >= 0;
}

bool TGenRegOutFile::IsExact() const { return m_items->InexactReason() == nullptr; }

const char* TGenRegOutFile::GetInexactReason() const { return m_items->InexactReason(); }

unsigned long long TGenRegOutFile::GetZeroFillCharge() const {
  const unsigned long long charge = m_items->Charge();
  return charge > ULLONG_MAX - m_baseCharge ? ULLONG_MAX : charge + m_baseCharge;
}

bool TGenRegOutFile::Close(bool sync) {
  if (m_closed) return m_closeResult;
  m_closed = true;
  // The terminator is written even after a failed write.
  TOutItems& items = *m_items;
  items.Resume();
  if (m_text) {
    // A reader refuses an element size larger than the file, and grants
    // text files kCopyBudgetBase bytes of zero-filled storage plus
    // kCopyBudgetPerByte per byte of the file: a comment before the final
    // terminator makes the file large enough for what it holds.
    const unsigned long long terminator = 2 * items.CharSize();
    const unsigned long long size = m_base + items.Written() + terminator;
    unsigned long long need = items.LargestSize();
    const unsigned long long charge = GetZeroFillCharge();
    if (charge > key_file::kCopyBudgetBase) {
      const unsigned long long over = charge - key_file::kCopyBudgetBase;
      const unsigned long long bytes =
          over / key_file::kCopyBudgetPerByte + (over % key_file::kCopyBudgetPerByte != 0);
      if (bytes > need) need = bytes;
    }
    if (need > static_cast<unsigned long long>(INT_MAX))
      Refuse(-EFBIG);  // no reader takes a file that large
    else if (need > size)
      items.Padding(need - size);
  }
  items.EmptyString();
  items.Drain();
  if (m_base + items.Written() > static_cast<unsigned long long>(INT_MAX)) Refuse(-EFBIG);
  if (m_stream) {
    SetError(m_stream->Flush());
    if (sync && m_error >= 0) SetError(m_stream->Sync());
    SetError(m_file->Close());
  }
  m_closeResult = m_error >= 0;
  return m_closeResult;
}
