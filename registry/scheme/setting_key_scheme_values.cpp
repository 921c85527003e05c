// TSettingKeyScheme: the values. A value handle is the address of the
// value's descriptor; the filed descriptor may forward (a file-loaded value
// after its first write), so handle operations resolve and write back.

#include <cstdint>

#include "registry/core/detail/node_keep_alive.h"
#include "registry/core/detail/vel_block.h"
#include "registry/core/registry_iterators.h"
#include "registry/foundation/bin_value.h"
#include "registry/scheme/notify_target_list.h"
#include "registry/scheme/setting_key_scheme.h"

using rarazurorov_detail::DeleteVelBlock;
using rarazurorov_detail::NewVelBlock;
using rarazurorov_detail::TNodeKeepAlive;

namespace {

typedef zu_std::generic_STL_iterator<u64, const TSettingKeyScheme::TValueMap&,
                                     TSettingKeyScheme::TValueMap::const_iterator,
                                     TCastPairToRegValueHandle, zu_std::no_skip<u64>>
    TValueIterator;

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

u64 TSettingKeyScheme::HasValue(const CVelStringT& name) const {
  if (!Values) return 0;
  TValueMap::const_iterator it = Values->find(name);
  return it == Values->end() ? 0 : AsHandle(it->second);
}

int TSettingKeyScheme::GetValuesCount() const {
  return Values ? static_cast<int>(Values->size()) : 0;
}

zu_std::generic_iterator<u64>* TSettingKeyScheme::CreateValueIterator() const {
  return new TValueIterator(Values ? *Values : EmptyValueMap());
}

TSettingKeyScheme::TValueMap& TSettingKeyScheme::EmptyValueMap() {
  static TValueMap empty;  // walked by the iterators of keys without values
  return empty;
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

void TSettingKeyScheme::InitValues() {
  if (!Values) Values = NewVelBlock<TValueMap>();
}

u64 TSettingKeyScheme::AddValue(const CVelStringT& name, const zu_com::bin_value& value,
                                int dim) {
  // Refused before anything is made: a value that could not be filed is
  // not filled either, so a failed addition reports nothing.
  if (name.IsEmpty() || dim < 0 || HasValue(name)) return 0;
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
  InitValues();
  TValueMap::iterator at = Values->lower_bound(name);
  if (at != Values->end() && at->first.Compare(name) == 0) {
    TKeyValueArrayDescriptor::Destroy(d);
    return 0;
  }
  Values->emplace_hint(at, name, d);
  NotifyAddValue(name, d->GetDim(), d->GetType(), d->GetSize());
  return AsHandle(d);
}

u64 TSettingKeyScheme::AddValue(const CVelStringT& name, TKeyValueArrayDescriptor* descriptor,
                                bool report, bool replace) {
  if (name.IsEmpty() || !descriptor) return 0;
  InitValues();
  TValueMap::iterator it = Values->lower_bound(name);
  if (it != Values->end() && it->first.Compare(name) == 0) {
    if (!replace) return 0;
    if (it->second != descriptor) {
      // Replaced silently: no report, no dirty bit.
      TKeyValueArrayDescriptor::Destroy(it->second);
      it->second = descriptor;
    }
  } else {
    Values->emplace_hint(it, name, descriptor);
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
  if (Values && !name.IsEmpty()) {
    TValueMap::iterator it = Values->find(name);
    if (it != Values->end()) {
      TKeyValueArrayDescriptor* const d = it->second;
      Values->erase(it);
      TKeyValueArrayDescriptor::Destroy(d);  // a forwarding one takes its storage along
      removed = true;
    }
  }
  if (removed) NotifyDeleteValue(name, dim, type, size);
  handle = 0;
  return true;
}

bool TSettingKeyScheme::RenameValue(u64& handle, const CVelStringT& newName) {
  if (HasValue(newName) || newName.IsEmpty()) return false;
  TNodeKeepAlive alive(this);
  const CVelStringT oldName = GetValueName(handle);
  if (!Values || oldName.IsEmpty()) return false;
  TValueMap::iterator it = Values->find(oldName);
  if (it == Values->end()) return false;
  TKeyValueArrayDescriptor* const d = it->second;
  Values->erase(it);
  // Unfiled while the deletion is reported: no callback can destroy it.
  const int dim = d->GetDim();
  const unsigned type = d->GetType();
  const int size = d->GetSize();
  NotifyDeleteValue(oldName, dim, type, size);
  d->Rename(newName);
  // Filing fails only when a callback took the new name meanwhile; the
  // value, already reported deleted, then goes.
  if (HasValue(newName)) {
    TKeyValueArrayDescriptor::Destroy(d);
    return false;
  }
  Values->emplace(newName, d);
  NotifyAddValue(newName, dim, type, size);
  return true;
}

void TSettingKeyScheme::OnValueChange(TKeyValueArrayDescriptor* descriptor, int index,
                                      int instance) {
  SetDirty(grcSetValue);
  if (IsNotifyListEmpty()) return;  // nobody listens: the name is not even looked up
  u64 handle = AsHandle(descriptor);
  NotifySetValue(handle, index, instance);
}

void TSettingKeyScheme::FlushValues() {
  // One value at a time through the virtual slot, so that every deletion is
  // reported; the first entry is taken afresh because callbacks may change
  // the map.
  while (Values && !Values->empty()) {
    const u64 first = AsHandle(Values->begin()->second);
    u64 handle = first;
    DeleteValue(handle);
    // A value that cannot go would loop forever.
    if (Values && !Values->empty() && AsHandle(Values->begin()->second) == first) break;
  }
}

void TSettingKeyScheme::DeleteValues() {
  if (!Values) return;
  TValueMap* const values = Values;
  Values = nullptr;
  for (TValueMap::value_type& entry : *values) TKeyValueArrayDescriptor::Destroy(entry.second);
  DeleteVelBlock(values);
}
