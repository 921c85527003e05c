// registry/foundation/bin_value.h
//
// Binary values: the objects through which callers hand a typed block of
// bytes to the registry and get one back.
//
//   zu_com::bin_value          the interface (type code, size, bytes)
//   TBinaryValue               the interface on top of three hooks
//   TBinValue<unsigned char>   exactly one byte of type 3
//   TSimpleBinValue            any type and size; bytes inline (<= 8),
//                              borrowed, or in a private heap copy
//
//   TSimpleBinValue v;
//   v.SetValue({5, 0, 1}, reinterpret_cast<const unsigned char*>(u"ab"), false);
//   v.GetDataSize();   // 6: "ab" and its terminator, kept inline
//
// Type codes: 0 no value, 3 unsigned byte, 5 UTF-16 text ending with a 0
// unit (size 0: the text measures itself), 6 list of strings, 255 reserved
// (marks a forwarding value storage), any other an opaque block of its
// declared size.
//
// Size rule (GetDataSize): 0 when the bytes are null; (units before the
// terminator + 1) * 2 when the size is 0 and the type is 5; else the size.
//
// Result codes of SetValue and of bin_value::Assign: kBinValueOk (0) or
// kBinValueFailed (0x80040401). The overrides of Assign in the concrete
// classes return 0 for success and 1 for failure. A value refuses what it
// cannot hold: TBinValue<unsigned char> any type but 3 with size 1 (type 0
// empties it and succeeds), TSimpleBinValue only a private copy for which
// no memory can be had.
//
// Thread-safety: a value object is used by one thread at a time.
#pragma once

#include "registry/foundation/export.h"

namespace zu_com {

enum : unsigned {
  kTypeNone = 0,
  kTypeByte = 3,
  kTypeText = 5,
  kTypeStringList = 6,
  kTypeForward = 255,
};

enum : long { kBinValueOk = 0, kBinValueFailed = static_cast<long>(0x80040401u) };

struct bin_value_info {
  unsigned type;   // type code
  unsigned size;   // declared size in bytes; 0 for self-terminated text
  unsigned count;  // always 1
};

// The size rule above, for a (type, data, size) triple.
RARAZUROROV_API int DataSizeOf(unsigned type, const unsigned char* data, unsigned size);

// Interface without data and without a virtual destructor: callers never
// delete a value through it.
class RARAZUROROV_API bin_value {
 public:
  virtual long SetValue(const bin_value_info& info, const unsigned char* data, bool copy) = 0;
  virtual bin_value_info GetInfo() const = 0;
  virtual const unsigned char* GetValue() const = 0;
  virtual int GetDataSize() const = 0;
  virtual unsigned GetType() const = 0;
  virtual const unsigned char* GetData() const = 0;
  virtual unsigned GetSize() const = 0;
  // SetValue(other.GetInfo(), other.GetValue(), true).
  virtual long Assign(const bin_value& other);

 protected:
  bin_value() = default;
  bin_value(const bin_value&) = default;
  bin_value& operator=(const bin_value&) = default;
  ~bin_value() = default;
};

}  // namespace zu_com

class RARAZUROROV_API TBinaryValue : public zu_com::bin_value {
 public:
  TBinaryValue() : present(1) {}

  // SetData with the info's type and size; kBinValueOk when it accepted.
  long SetValue(const zu_com::bin_value_info& info, const unsigned char* data,
                bool copy) override;
  // { GetType(), GetSize(), 1 }.
  zu_com::bin_value_info GetInfo() const override;
  // GetData().
  const unsigned char* GetValue() const override;
  // The size rule applied to (GetType(), GetData(), GetSize()).
  int GetDataSize() const override;

  virtual ~TBinaryValue();
  virtual bool SetData(unsigned type, const unsigned char* data, unsigned size, bool copy) = 0;

  // Non-zero when the value holds data.
  unsigned char IsPresent() const { return present; }

 protected:
  unsigned char present;
};

template <class T>
class TBinValue;

// One byte of type 3. A fresh value is present; its byte is 0 (the
// constructor's choice: the byte is otherwise undefined before the first
// accepted SetData).
template <>
class RARAZUROROV_API TBinValue<unsigned char> : public TBinaryValue {
 public:
  TBinValue() : value(0) {}
  explicit TBinValue(unsigned char initial) : value(initial) {}
  ~TBinValue() override;

  unsigned GetType() const override;         // 3 if present, else 0
  unsigned GetSize() const override;         // 1 if present, else 0
  const unsigned char* GetData() const override;  // &value if present, else null
  // Type 3 with size 1: present, byte copied from data when data is not
  // null; true. Otherwise: empty, true only for type 0.
  bool SetData(unsigned type, const unsigned char* data, unsigned size, bool copy) override;
  // SetData(other's type, data, size, true): 0 on success, 1 on failure.
  long Assign(const zu_com::bin_value& other) override;

  unsigned char Get() const { return value; }

 protected:
  unsigned char value;
};

// Any type and size. The bytes are kept inline when they measure at most 8
// bytes (even with copy false); longer ones are borrowed (copy false: the
// caller's pointer, valid only as long as the caller's bytes) or copied into
// a private block (copy true). Size 0 means that the bytes measure
// themselves: a list of strings (type 6) up to and with its ending empty
// string, any other type one UTF-16 text with its 0 unit (so a list read
// from the tree is carried whole). The source may lie in the
// value's own storage (v.Assign(v) is safe). A value is never copied
// member-wise.
//
// The private block comes from rovodaro::vel_malloc and vel_operator_new
// (rovodaro::Sys().malloc), both released with free().
class RARAZUROROV_API TSimpleBinValue : public TBinaryValue {
 public:
  enum : unsigned char { kStorageNone = 0, kStorageShared = 1, kStorageBorrowed = 2, kStorageInline = 3 };

  TSimpleBinValue();
  ~TSimpleBinValue() override;
  TSimpleBinValue(const TSimpleBinValue&) = delete;
  TSimpleBinValue& operator=(const TSimpleBinValue&) = delete;

  unsigned GetType() const override;
  unsigned GetSize() const override;
  const unsigned char* GetData() const override;
  // Stores type and size, then the bytes (see the class comment), and
  // releases the old storage. Null bytes leave the value empty (present 0)
  // with the type and size kept. True, except when memory for a private
  // copy cannot be had: then the value is left empty (present 0, storage
  // none, type and size kept), never half filled, and the result is false.
  bool SetData(unsigned type, const unsigned char* data, unsigned size, bool copy) override;
  // Takes its own copy of the other's bytes: 0, or 1 when no memory.
  long Assign(const zu_com::bin_value& other) override;

  unsigned char GetStorage() const { return storage; }

 private:
  struct SharedBlock {
    unsigned refs;
    unsigned char* bytes;
  };
  void ReleaseStorage();

  unsigned char storage;
  unsigned char type;
  unsigned size;
  union {
    unsigned char bytes[8];
    const unsigned char* borrowed;
    SharedBlock* shared;
  } data;
};
