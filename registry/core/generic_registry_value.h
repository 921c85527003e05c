// registry/core/generic_registry_value.h
//
// TGenericRegistryValue: one value of one key instance. It binds a key
// handle to a value name (a direct value of the key, not a path) and caches
// the value handle the node gives for it.
//
//   TGenericRegistryValue gain(channel, u"Gain");
//   TBinValue<unsigned char> byte;
//   if (gain && gain.GetValue(byte, 0, true)) use(byte.Get());
//
// Operations other than SetValue with create on a missing value need an
// existing value. Failures are results; with a null key every operation
// fails (false, 0, the name given at construction).
// Thread-safety: as the tree.
#pragma once

#include "registry/core/generic_registry_key.h"

class RARAZUROROV_API TGenericRegistryValue {
 public:
  // Handle = the node's HasValue(name) when the key is not null, else 0.
  TGenericRegistryValue(const TGenericRegistryKey& key, const CVelStringT& name);

  explicit operator bool() const;  // key not null and handle not 0
  TGenericRegistryKey GetKey() const { return m_key; }
  u64 GetHandle() const { return m_handle; }
  // The node's name for the handle (so a renamed value reports its new
  // name); the name given at construction when the handle is 0.
  CVelStringT GetName() const;
  unsigned int GetType() const;
  int GetSize() const;
  int GetDim() const;
  bool GetValue(zu_com::bin_value& value, int index, bool check) const;
  // With `create` and no value: adds it with index + 1 elements. With
  // `replace` and another type or size: deleted and made again with its
  // element count, under the name it has now (a renamed value keeps its new
  // name). Then writes element `index` of the key instance.
  bool SetValue(const zu_com::bin_value& value, int index, bool create, bool replace);
  bool Rename(const CVelStringT& newName);
  bool Delete();

 private:
  TGenericRegistryKey m_key;
  mutable u64 m_handle;  // the node may rewrite it (forwarding storage)
  CVelStringT m_name;
};
