// TSettingKeyScheme: the values. A value is a slot in the node's value index:
// a record read in place (from a file image or a load's arena) or a
// descriptor the node owns. A value handle is a descriptor address, so a
// record gets its descriptor when a handle is first given out; the filed
// descriptor may forward (a file-loaded value after its first write), so
// handle operations resolve and write back.

#include <cstdint>
#include <string>

#include "registry/core/detail/node_keep_alive.h"
#include "registry/foundation/bin_value.h"
#include "registry/scheme/detail/scheme_internals.h"
#include "registry/scheme/notify_target_list.h"
#include "registry/scheme/setting_key_scheme.h"

using rarazurorov_detail::CompareUnits;
using rarazurorov_detail::TNodeKeepAlive;
using rarazurorov_detail::TRecordView;
using rarazurorov_detail::TValueSlot;
using rarazurorov_detail::ViewRecord;

namespace {

u64 AsHandle(const TKeyValueArrayDescriptor* descriptor) {
  return static_cast<u64>(reinterpret_cast<uintptr_t>(descriptor));
}

// The storage a handle stands for, written back into the handle; null for
// handle 0.
TKeyValueArrayDescriptor* Resolve(u64& handle) {
  if (!handle) return nullptr;
  TKeyValueArrayDescriptor* d =
      reinterpret_cast<TKeyValueArrayDescriptor*>(static_cast<uintptr_t>(handle))->Resolve();
  handle = AsHandle(d);
  return d;
}

}  // namespace

// ---- slots ------------------------------------------------------------------

int TSettingKeyScheme::CompareNames(const TValueSlot& s, const TValueKey& key) {
  // A record's name is compared where it lies, without a call (a path read
  // takes the element right after it next).
  if (s.IsRecord())
    return CompareUnits(s.Record(), rarazurorov_detail::RecordNameUnits(s.Record(), s.nameUnits),
                        key.units, key.count);
  size_t count = 0;
  const unsigned char* units = TSchemeInternals::SlotNameUnits(s, &count);
  return CompareUnits(units, count, key.units, key.count);
}

void TSettingKeyScheme::FitValueSkip(const unsigned char* units, size_t count) {
  if (Values.Empty()) {
    ValueSkip = static_cast<uint16_t>(count < 0xFFFF ? count : 0xFFFF);
  } else {
    size_t own = 0;
    const unsigned char* first = TSchemeInternals::SlotNameUnits(*Values.At(Values.Begin()), &own);
    const size_t shared = rarazurorov_detail::CommonUnits(first, own, units, count, ValueSkip);
    if (shared == ValueSkip) return;
    ValueSkip = static_cast<uint16_t>(shared);
  }
  PrefixValues();
}

void TSettingKeyScheme::PrefixValues() {
  Values.ForEach([this](TValueSlot& s) {
    size_t n = 0;
    const unsigned char* u = TSchemeInternals::SlotNameUnits(s, &n);
    s.prefix = rarazurorov_detail::Prefix32At(u, n, ValueSkip);
  });
}

void TSettingKeyScheme::IndexValues(bool prefixedAtZero) {
  ValueSkip = 0;
  if (!Values.Empty()) {
    size_t firstCount = 0, lastCount = 0;
    const unsigned char* first = TSchemeInternals::SlotNameUnits(*Values.At(Values.Begin()), &firstCount);
    const unsigned char* last =
        TSchemeInternals::SlotNameUnits(*Values.At(Values.PosOf(Values.Size() - 1)), &lastCount);
    // Sorted: what the first and the last share, all share.
    ValueSkip = static_cast<uint16_t>(
        rarazurorov_detail::CommonUnits(first, firstCount, last, lastCount, 0xFFFF));
  }
  if (ValueSkip != 0 || !prefixedAtZero) PrefixValues();
}

CVelStringT TSchemeInternals::UnitsToString(const unsigned char* units, size_t count) {
  // Record names need not be aligned: copy them first.
  char16_t local[64];
  if (count <= 64) {
    std::memcpy(local, units, count * 2);
    return CVelStringT(local, static_cast<int>(count), vel_text::cpUnicode);
  }
  std::u16string wide(count, u'\0');
  std::memcpy(&wide[0], units, count * 2);
  return CVelStringT(wide.data(), static_cast<int>(count), vel_text::cpUnicode);
}

TValueSlot* TSettingKeyScheme::FindSlot(const CVelStringT& name) const {
  const TValueKey key = ValueKey(name);
  return Values.Find([&](const TValueSlot& s) { return Order(s, key); });
}

CVelStringT TSettingKeyScheme::SlotName(const TValueSlot& slot) const {
  if (!slot.IsRecord()) return slot.Descriptor()->Name();
  const TRecordView v = ViewRecord(slot);
  return TSchemeInternals::UnitsToString(v.name, v.nameUnits);
}

TKeyValueArrayDescriptor* TSettingKeyScheme::Promote(TValueSlot& slot) const {
  const TRecordView v = ViewRecord(slot);
  TSettingKeyScheme* self = const_cast<TSettingKeyScheme*>(this);
  const CVelStringT name = TSchemeInternals::UnitsToString(v.name, v.nameUnits);
  const int instances = GetInstanceCount();
  const int dim = static_cast<int>(v.dim);
  TKeyValueArrayDescriptor* d;
  if (v.size != 0) {
    d = TConstSizeInFileKeyValueArrayDescr::Create(self, name, v.type, static_cast<int>(v.size),
                                                   dim, instances, v.data);
  } else {
    TNotConstSizeInFileKeyValueArrayDescr* text =
        TNotConstSizeInFileKeyValueArrayDescr::Create(self, name, v.type, 0, dim, instances);
    // A record holds at most one variable-size element.
    text->SetElement(0, v.data);
    d = text;
  }
  if (!d->IsValid()) {
    // The reader made the record within its limits, so only memory can fail.
    TKeyValueArrayDescriptor::Destroy(d);
    throw std::bad_alloc();
  }
  slot.kind = TValueSlot::kDescriptor;
  slot.ref = d;
  return d;
}

TKeyValueArrayDescriptor* TSettingKeyScheme::SlotDescriptor(TValueSlot& slot) const {
  return slot.IsRecord() ? Promote(slot) : slot.Descriptor();
}

void TSettingKeyScheme::InsertSlot(const CVelStringT& name, TKeyValueArrayDescriptor* descriptor,
                                   uint8_t flags) {
  FitValueSkip(rarazurorov_detail::UnitBytes(name.c_str()), static_cast<size_t>(name.GetLength()));
  const TValueKey key = ValueKey(name);
  const TValueIndex::Pos at = Values.LowerBound([&](const TValueSlot& s) { return Order(s, key); });
  TValueSlot slot;
  slot.prefix = key.prefix;
  slot.nameUnits = 0;
  slot.kind = TValueSlot::kDescriptor;
  slot.flags = flags;
  slot.ref = descriptor;
  Values.Insert(at, slot);
  if (flags) SchemeFlags |= kValuesMarked;
  ++Version;
}

// ---- the value iterator -------------------------------------------------------

// Walks the live value index as TSchemeKeyIterator walks the children, and
// yields descriptor addresses (making descriptors for records it reaches).
class TSchemeValueIterator : public zu_std::generic_iterator<u64> {
 public:
  explicit TSchemeValueIterator(const TSettingKeyScheme& node) : m_node(node) { Reset(); }
  TSchemeValueIterator(const TSchemeValueIterator&) = default;

  explicit operator bool() const override {
    Sync();
    return !m_node.Values.IsEnd(m_pos);
  }
  u64 Current() const override {
    Sync();
    if (m_node.Values.IsEnd(m_pos)) return 0;
    return AsHandle(m_node.SlotDescriptor(*m_node.Values.At(m_pos)));
  }
  u64 operator++(int) override {
    const u64 current = Current();
    if (current) Advance();
    return current;
  }
  u64 operator++() override {
    if (Current()) Advance();
    return Current();
  }
  void Reset() override {
    m_version = m_node.Version;
    m_pos = m_node.Values.Begin();
    Remember();
  }
  ~TSchemeValueIterator() override {}
  zu_std::generic_iterator<u64>* Clone() const override {
    return new (std::nothrow) TSchemeValueIterator(*this);
  }

 private:
  void Advance() {
    m_pos = m_node.Values.Next(m_pos);
    Remember();
  }
  void Remember() {
    if (!m_node.Values.IsEnd(m_pos)) m_name = m_node.SlotName(*m_node.Values.At(m_pos));
  }
  void Sync() const {
    if (m_version == m_node.Version) return;
    m_version = m_node.Version;
    if (m_node.Values.IsEnd(m_pos)) {
      m_pos = m_node.Values.PosOf(m_node.Values.Size());
      return;
    }
    const TSettingKeyScheme::TValueKey key = m_node.ValueKey(m_name);
    m_pos = m_node.Values.LowerBound(
        [&](const TValueSlot& s) { return TSettingKeyScheme::Order(s, key); });
  }

  const TSettingKeyScheme& m_node;
  mutable TSettingKeyScheme::TValueIndex::Pos m_pos;
  mutable uint32_t m_version;
  CVelStringT m_name;  // of the value at m_pos
};

// ---- the contract -------------------------------------------------------------

TValueSlot* TSettingKeyScheme::FindValueSlot(const char16_t* units, int count) const {
  const TValueKey key = ValueKey(rarazurorov_detail::UnitBytes(units), static_cast<size_t>(count));
  return const_cast<TValueSlot*>(
      Values.FindByPrefix(key.prefix, [&](const TValueSlot& s) { return CompareNames(s, key); }));
}

TSettingKeyScheme::TPathRead TSettingKeyScheme::ReadSlot(TValueSlot& slot, int index,
                                                         int instance, bool check,
                                                         zu_com::bin_value& value,
                                                         u64* handle) const {
  if (slot.IsRecord()) {
    // The element Promote's descriptor would give, read from the record:
    // the same shape (negative counts as none), the same element order.
    const TRecordView v = ViewRecord(slot);
    const int instances = GetInstanceCount();
    const int dim = static_cast<int>(v.dim);
    const int size = static_cast<int>(v.size);
    const size_t elements =
        static_cast<size_t>(dim < 0 ? 0 : dim) * static_cast<size_t>(instances < 0 ? 0 : instances);
    // What a descriptor would refuse to be (Promote's concern), and texts
    // beyond one element, take the handle route.
    size_t bytes = 0;
    if (v.type <= 254 && size >= 0 && (size > 0 || elements <= 1) &&
        !__builtin_mul_overflow(elements, v.size, &bytes) && bytes <= INT32_MAX) {
      if (index < 0 || index >= dim || instance < 0 || instance >= instances) return kReadRefused;
      const size_t e = static_cast<size_t>(instance) * static_cast<size_t>(dim) +
                       static_cast<size_t>(index);
      if (check) {
        const zu_com::bin_value_info info = value.GetInfo();
        if (info.type != v.type || info.size != v.size) return kReadRefused;
      }
      value.SetValue({v.type, v.size, 1}, v.data + e * v.size, false);
      return kReadDone;
    }
  }
  *handle = AsHandle(SlotDescriptor(slot));
  return kByHandle;
}

u64 TSettingKeyScheme::HasValue(const CVelStringT& name) const {
  TValueSlot* slot = FindSlot(name);
  return slot ? AsHandle(SlotDescriptor(*slot)) : 0;
}

int TSettingKeyScheme::GetValuesCount() const { return static_cast<int>(Values.Size()); }

zu_std::generic_iterator<u64>* TSettingKeyScheme::CreateValueIterator() const {
  return new TSchemeValueIterator(*this);
}

int TSettingKeyScheme::GetValueDim(u64& handle) const {
  const TKeyValueArrayDescriptor* d = Resolve(handle);
  return d ? d->GetDim() : 0;
}

unsigned int TSettingKeyScheme::GetValueType(u64& handle) const {
  const TKeyValueArrayDescriptor* d = Resolve(handle);
  return d ? d->GetType() : 0;
}

int TSettingKeyScheme::GetValueSize(u64& handle) const {
  const TKeyValueArrayDescriptor* d = Resolve(handle);
  return d ? d->GetSize() : 0;
}

CVelStringT TSettingKeyScheme::GetValueName(u64& handle) const {
  const TKeyValueArrayDescriptor* d = Resolve(handle);
  return d ? d->Name() : CVelStringT();
}

const unsigned char* TSettingKeyScheme::GetValue(u64& handle, int index, int instance) const {
  const TKeyValueArrayDescriptor* d = Resolve(handle);
  return d ? d->GetValue(index, instance) : nullptr;
}

bool TSettingKeyScheme::SetValue(u64& handle, int index, int instance,
                                 const unsigned char* data) {
  TKeyValueArrayDescriptor* d = Resolve(handle);
  if (!d) return false;
  TNodeKeepAlive alive(this);  // the write may report, and a target delete this key
  return d->SetValue(index, instance, data);
}

u64 TSettingKeyScheme::AddValue(const CVelStringT& name, const zu_com::bin_value& value,
                                int dim) {
  // Refused before anything is made: a value that could not be filed is
  // not filled either, so a failed addition reports nothing.
  if (name.IsEmpty() || dim < 0 || FindSlot(name)) return 0;
  const zu_com::bin_value_info info = value.GetInfo();
  if (info.type >= zu_com::kTypeForward || info.size > static_cast<unsigned>(INT32_MAX)) return 0;
  const int instances = GetInstanceCount();
  if (instances == kDimensionOverflow) return 0;

  TNodeKeepAlive alive(this);
  TKeyValueArrayDescriptor* d =
      info.size != 0
          ? static_cast<TKeyValueArrayDescriptor*>(TConstSizeKeyValueArrayDescr::Create(
                this, name, info.type, static_cast<int>(info.size), dim, instances))
          : TNullSizeKeyValueArrayDescr::Create(this, name, info.type, dim, instances);
  if (!d->IsValid()) {
    TKeyValueArrayDescriptor::Destroy(d);
    return 0;
  }
  // Every element of every instance starts as a copy of the one given; each
  // write that changes bytes reports, before the value is filed.
  if (const unsigned char* bytes = value.GetValue()) {
    for (int k = 0; k < instances; ++k)
      for (int e = 0; e < dim; ++e) d->SetValue(e, k, bytes);
  }
  // A callback of the filling may have taken the name meanwhile.
  if (FindSlot(name)) {
    TKeyValueArrayDescriptor::Destroy(d);
    return 0;
  }
  try {
    InsertSlot(name, d, TValueSlot::kChanged | TValueSlot::kAdded);
  } catch (...) {
    TKeyValueArrayDescriptor::Destroy(d);
    throw;
  }
  NotifyAddValue(name, d->GetDim(), d->GetType(), d->GetSize());
  return AsHandle(d);
}

u64 TSettingKeyScheme::AddValue(const CVelStringT& name, TKeyValueArrayDescriptor* descriptor,
                                bool report, bool replace) {
  if (name.IsEmpty() || !descriptor) return 0;
  if (TValueSlot* slot = FindSlot(name)) {
    if (!replace) return 0;
    if (slot->IsRecord() || slot->Descriptor() != descriptor) {
      // Replaced silently: no report, no dirty bit.
      if (!slot->IsRecord()) TKeyValueArrayDescriptor::Destroy(slot->Descriptor());
      slot->kind = TValueSlot::kDescriptor;
      slot->ref = descriptor;
      slot->nameUnits = 0;
    }
  } else {
    InsertSlot(name, descriptor, report ? TValueSlot::kChanged | TValueSlot::kAdded : 0);
  }
  if (report) {
    TNodeKeepAlive alive(this);
    NotifyAddValue(name, descriptor->GetDim(), descriptor->GetType(), descriptor->GetSize());
  }
  return AsHandle(descriptor);
}

bool TSettingKeyScheme::DeleteValue(u64& handle) {
  TNodeKeepAlive alive(this);
  // Through the virtual slots, as a derived node answers them; the first
  // resolves the handle.
  const unsigned type = GetValueType(handle);
  const int size = GetValueSize(handle);
  const int dim = GetValueDim(handle);
  const CVelStringT name = GetValueName(handle);
  bool removed = false;
  if (!name.IsEmpty()) {
    const TValueKey key = ValueKey(name);
    auto order = [&](const TValueSlot& s) { return Order(s, key); };
    const TValueIndex::Pos at = Values.LowerBound(order);
    if (!Values.IsEnd(at) && order(*Values.At(at)) == 0) {
      const TValueSlot slot = *Values.At(at);
      Values.Erase(at);
      ++Version;
      // A forwarding descriptor takes its storage along.
      if (!slot.IsRecord()) TKeyValueArrayDescriptor::Destroy(slot.Descriptor());
      removed = true;
    }
  }
  if (removed) {
    RememberDeletion(name, false);
    NotifyDeleteValue(name, dim, type, size);
  }
  handle = 0;
  return true;
}

bool TSettingKeyScheme::RenameValue(u64& handle, const CVelStringT& newName) {
  if (FindSlot(newName) || newName.IsEmpty()) return false;
  TNodeKeepAlive alive(this);
  const CVelStringT oldName = GetValueName(handle);
  if (oldName.IsEmpty()) return false;
  const TValueKey key = ValueKey(oldName);
  auto order = [&](const TValueSlot& s) { return Order(s, key); };
  const TValueIndex::Pos at = Values.LowerBound(order);
  if (Values.IsEnd(at) || order(*Values.At(at)) != 0) return false;
  // A value renamed must carry its name itself: it has a descriptor.
  TKeyValueArrayDescriptor* const d = SlotDescriptor(*Values.At(at));
  Values.Erase(at);
  ++Version;
  // Unfiled while the deletion is reported: no callback can destroy it.
  const int dim = d->GetDim();
  const unsigned type = d->GetType();
  const int size = d->GetSize();
  RememberDeletion(oldName, false);
  NotifyDeleteValue(oldName, dim, type, size);
  d->Rename(newName);
  // Filing fails only when a callback took the new name meanwhile; the
  // value, already reported deleted, then goes.
  if (FindSlot(newName)) {
    TKeyValueArrayDescriptor::Destroy(d);
    return false;
  }
  try {
    InsertSlot(newName, d, TValueSlot::kChanged | TValueSlot::kAdded);
  } catch (...) {
    TKeyValueArrayDescriptor::Destroy(d);
    throw;
  }
  NotifyAddValue(newName, dim, type, size);
  return true;
}

void TSettingKeyScheme::OnValueChange(TKeyValueArrayDescriptor* descriptor, int index,
                                      int instance) {
  // A write that came from the file is already saved: it marks nothing.
  const bool fromFile = m_fromFile;
  m_fromFile = false;
  if (!fromFile) {
    if (TValueSlot* slot = FindSlot(descriptor->Name())) {
      slot->flags |= TValueSlot::kChanged;
      SchemeFlags |= kValuesMarked;
    }
    SetDirty(grcSetValue);
  }
  if (IsNotifyListEmpty()) return;  // nobody listens: the name is not even looked up
  u64 handle = AsHandle(descriptor);
  NotifySetValue(handle, index, instance);
}

void TSettingKeyScheme::FlushValues() {
  // One value at a time through the virtual slot, so that every deletion is
  // reported; the first slot is taken afresh because callbacks may change
  // the index.
  while (!Values.Empty()) {
    u64 handle = AsHandle(SlotDescriptor(*Values.At(Values.Begin())));
    const u64 first = handle;
    DeleteValue(handle);
    // A value that cannot go would loop forever.
    if (!Values.Empty() && !Values.At(Values.Begin())->IsRecord() &&
        AsHandle(Values.At(Values.Begin())->Descriptor()) == first)
      break;
  }
}

void TSettingKeyScheme::DeleteValues() {
  TValueIndex values;
  values.Swap(Values);
  values.ForEach([](TValueSlot& s) {
    if (!s.IsRecord()) TKeyValueArrayDescriptor::Destroy(s.Descriptor());
  });
  values.Clear();
  ++Version;
}

void TSettingKeyScheme::RememberDeletion(const CVelStringT& name, bool key) {
  if (SchemeFlags & kTracked) TSchemeInternals::RememberDeletion(*this, name, key);
}
