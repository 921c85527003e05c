// Binary values: the interface's shared part and the two concrete classes.

#include "registry/foundation/bin_value.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "registry/foundation/detail/utf16_units.h"
#include "rovodaro/vel_alloc.h"

namespace zu_com {

int DataSizeOf(unsigned type, const unsigned char* data, unsigned size) {
  if (!data) return 0;
  if (size != 0 || type != kTypeText) return static_cast<int>(size);
  size_t bytes = 0;
  rarazurorov_detail::TextBytes(data, rarazurorov_detail::kUnbounded, &bytes);
  return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
}

long bin_value::Assign(const bin_value& other) {
  return SetValue(other.GetInfo(), other.GetValue(), true);
}

}  // namespace zu_com

namespace {

// Length of bytes whose size is 0: they measure themselves. A list of
// strings (type 6) runs to its empty string, so that the value carries the
// whole list that the value storage reads from it; anything else is one
// UTF-16 text. False when they do not end within `limit` bytes.
bool MeasuredBytes(unsigned type, const unsigned char* bytes, size_t limit, size_t* n) {
  return type == zu_com::kTypeStringList ? rarazurorov_detail::TextListBytes(bytes, limit, n)
                                         : rarazurorov_detail::TextBytes(bytes, limit, n);
}
size_t MeasuredBytes(unsigned type, const unsigned char* bytes) {
  size_t n = 0;
  MeasuredBytes(type, bytes, rarazurorov_detail::kUnbounded, &n);
  return n;
}

}  // namespace

// --- TBinaryValue ---------------------------------------------------------

TBinaryValue::~TBinaryValue() {}

long TBinaryValue::SetValue(const zu_com::bin_value_info& info, const unsigned char* data,
                            bool copy) {
  return SetData(info.type, data, info.size, copy) ? zu_com::kBinValueOk
                                                   : zu_com::kBinValueFailed;
}

zu_com::bin_value_info TBinaryValue::GetInfo() const { return {GetType(), GetSize(), 1}; }

const unsigned char* TBinaryValue::GetValue() const { return GetData(); }

int TBinaryValue::GetDataSize() const { return zu_com::DataSizeOf(GetType(), GetData(), GetSize()); }

// --- TBinValue<unsigned char> ---------------------------------------------

TBinValue<unsigned char>::~TBinValue() {}

unsigned TBinValue<unsigned char>::GetType() const { return present ? static_cast<unsigned>(zu_com::kTypeByte) : 0u; }

unsigned TBinValue<unsigned char>::GetSize() const { return present ? 1 : 0; }

const unsigned char* TBinValue<unsigned char>::GetData() const { return present ? &value : nullptr; }

bool TBinValue<unsigned char>::SetData(unsigned type, const unsigned char* data, unsigned size,
                                       bool /*copy*/) {
  if (type == zu_com::kTypeByte && size == 1) {
    present = 1;
    if (data) value = *data;  // a null source keeps the old byte
    return true;
  }
  present = 0;
  return type == zu_com::kTypeNone;
}

long TBinValue<unsigned char>::Assign(const zu_com::bin_value& other) {
  return SetData(other.GetType(), other.GetData(), other.GetSize(), true) ? 0 : 1;
}

// --- TSimpleBinValue ------------------------------------------------------

TSimpleBinValue::TSimpleBinValue() : storage(kStorageNone), type(0), size(0) {
  present = 0;
  data.shared = nullptr;
}

TSimpleBinValue::~TSimpleBinValue() { ReleaseStorage(); }

unsigned TSimpleBinValue::GetType() const { return type; }

unsigned TSimpleBinValue::GetSize() const { return size; }

const unsigned char* TSimpleBinValue::GetData() const {
  switch (storage) {
    case kStorageShared:
      return data.shared->bytes;
    case kStorageBorrowed:
      return data.borrowed;
    case kStorageInline:
      return data.bytes;
    default:
      return nullptr;
  }
}

void TSimpleBinValue::ReleaseStorage() {
  if (storage == kStorageShared && data.shared && --data.shared->refs == 0) {
    std::free(data.shared->bytes);
    std::free(data.shared);
  }
  data.shared = nullptr;
  storage = kStorageNone;
}

bool TSimpleBinValue::SetData(unsigned newType, const unsigned char* bytes, unsigned newSize,
                              bool copy) {
  // The new storage is prepared before the old one is released: the source
  // may lie in this value's own storage (v.Assign(v), or a re-read of v).
  size_t ownBytes = 0;
  if (storage == kStorageShared) {
    ownBytes = size;
    if (ownBytes == 0) ownBytes = MeasuredBytes(type, data.shared->bytes);
  }
  type = static_cast<unsigned char>(newType);
  size = newSize;
  if (!bytes) {
    ReleaseStorage();
    present = 0;
    return true;
  }
  // Bytes that measure themselves are measured as far as it takes to tell
  // whether they fit inline; in full only when they are copied.
  size_t n = newSize;
  const bool measured = n != 0 || MeasuredBytes(newType, bytes, sizeof data.bytes, &n);
  if (measured && n <= sizeof data.bytes) {
    unsigned char staged[sizeof data.bytes];
    std::memcpy(staged, bytes, n);
    ReleaseStorage();
    std::memcpy(data.bytes, staged, n);
    storage = kStorageInline;
    present = 1;
    return true;
  }

  // Borrowing our own private block would leave the pointer dangling once
  // the block is released: such a source is copied instead.
  const uintptr_t at = reinterpret_cast<uintptr_t>(bytes);
  const uintptr_t ownStart = storage == kStorageShared
                                 ? reinterpret_cast<uintptr_t>(data.shared->bytes) : 0;
  const bool own = storage == kStorageShared && at >= ownStart && at - ownStart < ownBytes;
  if (!copy && !own) {
    ReleaseStorage();
    data.borrowed = bytes;
    storage = kStorageBorrowed;
    present = 1;
    return true;
  }

  if (!measured) n = MeasuredBytes(newType, bytes);
  unsigned char* buffer = static_cast<unsigned char*>(rovodaro::vel_malloc(n));
  SharedBlock* block = nullptr;
  if (buffer) {
    try {
      block = static_cast<SharedBlock*>(vel_operator_new(sizeof(SharedBlock)));
    } catch (const std::bad_alloc&) {
      block = nullptr;
    }
  }
  if (!block) {
    std::free(buffer);
    ReleaseStorage();
    present = 0;  // empty, never half filled
    return false;
  }
  std::memcpy(buffer, bytes, n);
  block->refs = 1;
  block->bytes = buffer;
  ReleaseStorage();
  data.shared = block;
  storage = kStorageShared;
  present = 1;
  return true;
}

long TSimpleBinValue::Assign(const zu_com::bin_value& other) {
  return SetData(other.GetType(), other.GetData(), other.GetSize(), true) ? 0 : 1;
}
