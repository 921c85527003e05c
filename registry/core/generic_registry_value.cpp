// TGenericRegistryValue: a key instance, a value name and the cached handle.
// The name is a direct value name (no path). A null key answers every
// operation with its failure result.

#include "registry/core/generic_registry_value.h"

#include <climits>

TGenericRegistryValue::TGenericRegistryValue(const TGenericRegistryKey& key,
                                             const CVelStringT& name)
    : m_key(key), m_handle(key ? key.GetRegistry()->HasValue(name) : 0), m_name(name) {}

TGenericRegistryValue::operator bool() const { return m_key && m_handle != 0; }

CVelStringT TGenericRegistryValue::GetName() const {
  if (!m_key || m_handle == 0) return m_name;
  return m_key.GetRegistry()->GetValueName(m_handle);
}

unsigned int TGenericRegistryValue::GetType() const {
  return m_key ? m_key.GetRegistry()->GetValueType(m_handle) : 0;
}

int TGenericRegistryValue::GetSize() const {
  return m_key ? m_key.GetRegistry()->GetValueSize(m_handle) : 0;
}

int TGenericRegistryValue::GetDim() const {
  return m_key ? m_key.GetRegistry()->GetValueDim(m_handle) : 0;
}

bool TGenericRegistryValue::GetValue(zu_com::bin_value& value, int index, bool check) const {
  return m_key && m_key.GetValue(m_handle, value, index, check);
}

bool TGenericRegistryValue::SetValue(const zu_com::bin_value& value, int index, bool create,
                                     bool replace) {
  if (!m_key) return false;
  TGenericRegistryKeyImp* const node = m_key.GetRegistry();
  if (create && m_handle == 0) {
    // A new value gets index + 1 elements (none for an index that cannot
    // have an element).
    if (index >= 0 && index < INT_MAX) m_handle = node->AddValue(m_name, value, index + 1);
  } else if (replace && m_handle != 0) {
    const zu_com::bin_value_info info = value.GetInfo();
    if (node->GetValueType(m_handle) != info.type ||
        node->GetValueSize(m_handle) != static_cast<int>(info.size)) {
      // Made again under the name it has now: a renamed value keeps its
      // new name.
      const CVelStringT name = node->GetValueName(m_handle);
      const int dim = node->GetValueDim(m_handle);
      node->DeleteValue(m_handle);
      m_handle = node->AddValue(name, value, dim);
    }
  }
  return m_key.SetValue(m_handle, value, index, false);
}

bool TGenericRegistryValue::Rename(const CVelStringT& newName) {
  return m_key && m_key.GetRegistry()->RenameValue(m_handle, newName);
}

bool TGenericRegistryValue::Delete() {
  return m_key && m_key.GetRegistry()->DeleteValue(m_handle);
}
