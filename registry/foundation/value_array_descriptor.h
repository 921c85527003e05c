// registry/foundation/value_array_descriptor.h
//
// Value storage. A TKeyValueArrayDescriptor holds one value of one node: an
// array of `dim` elements of one type for each of the node's key instances,
// with its name, type code and element size. Its address is the value handle
// that the node gives out.
//
// Element (index, instance) is element number instance * dim + index;
// elements are stored instance-major, in memory and in files.
//
//   kind                                   elements
//   TConstSizeKeyValueArrayDescr           fixed size, in an owned buffer (zeroed)
//   TNullSizeKeyValueArrayDescr            variable size (size 0), one owned
//                                          buffer per element (null: never written)
//   TConstSizeInFileKeyValueArrayDescr     fixed size, read in place from a file image
//   TNotConstSizeInFileKeyValueArrayDescr  variable size, pointers into a file image
//
// The first write to an in-file descriptor copies the whole value into an
// in-memory descriptor and turns itself into a forwarding descriptor (type
// 255) that owns and stands for the copy, so handles held by callers stay
// valid. Every write that really changes an element is reported to the owner
// through TSettingKeyScheme::OnValueChange.
//
// Bounds: an index outside 0..dim-1 or an instance outside 0..instances-1
// makes GetValue return null and SetValue return false; nothing outside the
// storage is ever read or written. A null source given to a fixed-size kind
// writes nothing and returns false. Constructors never size storage from a
// negative count: a negative dim or instance count is taken as 0, and a
// product that overflows leaves the value without storage (IsValid false).
//
// All kinds are allocated with vel_operator_new (use the Create functions)
// and destroyed through Destroy(), which runs the virtual destructor and
// frees with free().
//
// Thread-safety: with its node, one thread at a time.
#pragma once

#include "registry/foundation/export.h"
#include "registry/foundation/types.h"

class TSettingKeyScheme;

class RARAZUROROV_API TKeyValueArrayDescriptor {
 public:
  // Slot 0: the bytes of element (index, instance), null if none.
  virtual const unsigned char* GetValue(int index, int instance) const = 0;
  // Slot 1: writes one element; see the kinds for what `data` must hold.
  virtual bool SetValue(int index, int instance, const unsigned char* data) = 0;
  // Slot 2.
  virtual ~TKeyValueArrayDescriptor();

  // Runs the destructor and frees the block (vel_operator_new / free).
  static void Destroy(TKeyValueArrayDescriptor* descriptor);

  // The descriptor reached by following forwarding descriptors.
  TKeyValueArrayDescriptor* Resolve();
  const TKeyValueArrayDescriptor* Resolve() const;

  unsigned GetType() const;          // of Resolve()
  int GetDim() const;                // of Resolve()
  int GetSize() const;               // of Resolve()
  CVelStringT GetName() const;       // of Resolve()
  const CVelStringT& Name() const;   // of Resolve(), without a copy
  void Rename(const CVelStringT& name);  // of Resolve()
  TSettingKeyScheme* GetOwner() const { return owner; }

  // Makes this a forwarding descriptor that owns `forwardTarget`.
  void MakeForward(TKeyValueArrayDescriptor* forwardTarget);
  bool IsForward() const { return type == 255; }

 protected:
  TKeyValueArrayDescriptor(TSettingKeyScheme* owner, const CVelStringT& name,
                           unsigned type, int size, int dim);
  TKeyValueArrayDescriptor(const TKeyValueArrayDescriptor&) = delete;
  TKeyValueArrayDescriptor& operator=(const TKeyValueArrayDescriptor&) = delete;

  // Element number of (index, instance), or -1 when outside 0..dim-1 and
  // 0..instances-1.
  long long ElementNumber(int index, int instance, int instances) const;

  TSettingKeyScheme* owner;  // not owned
  unsigned char type;        // 255: forwarding
  union {
    struct {
      int dim;   // elements per key instance
      int size;  // element size in bytes; 0 for variable size
    } shape;
    TKeyValueArrayDescriptor* target;  // when forwarding: owned
  } u;
  CVelStringT name;
};

// Fixed element size, in memory: size * dim * instances bytes, zeroed.
class RARAZUROROV_API TConstSizeKeyValueArrayDescr : public TKeyValueArrayDescriptor {
 public:
  static TConstSizeKeyValueArrayDescr* Create(TSettingKeyScheme* owner, const CVelStringT& name,
                                              unsigned type, int size, int dim, int instances);
  TConstSizeKeyValueArrayDescr(TSettingKeyScheme* owner, const CVelStringT& name,
                               unsigned type, int size, int dim, int instances);
  ~TConstSizeKeyValueArrayDescr() override;

  const unsigned char* GetValue(int index, int instance) const override;
  // Copies `size` bytes from data when they differ from the stored ones and
  // reports the change. Equal bytes: true, no copy, no report.
  bool SetValue(int index, int instance, const unsigned char* data) override;

  int GetInstances() const { return instances; }
  // false when the storage could not be sized (overflow or no memory).
  bool IsValid() const;

 private:
  unsigned char* buffer;  // owned (malloc)
  int instances;
};

// Variable element size (size 0): each element its own malloc'd buffer.
class RARAZUROROV_API TNullSizeKeyValueArrayDescr : public TKeyValueArrayDescriptor {
 public:
  static TNullSizeKeyValueArrayDescr* Create(TSettingKeyScheme* owner, const CVelStringT& name,
                                             unsigned type, int dim, int instances);
  TNullSizeKeyValueArrayDescr(TSettingKeyScheme* owner, const CVelStringT& name,
                              unsigned type, int dim, int instances);
  ~TNullSizeKeyValueArrayDescr() override;

  const unsigned char* GetValue(int index, int instance) const override;
  // Type 5: data is a UTF-16 text ending with a 0 unit; type 6: a run of
  // such texts ending with an empty one; other types: an element of length
  // 0. A null data stores a zero-length element (read back as an empty
  // text) and reports the change unless the element already was empty.
  bool SetValue(int index, int instance, const unsigned char* data) override;

  int GetInstances() const { return instances; }
  bool IsValid() const;

  // Byte length of a variable-size element by its type (terminators included).
  static size_t ElementLength(unsigned type, const unsigned char* data);

 private:
  int instances;
  unsigned char** elements;  // owned array (malloc) of owned buffers
};

// Fixed element size, read in place from a file image (not owned).
class RARAZUROROV_API TConstSizeInFileKeyValueArrayDescr : public TKeyValueArrayDescriptor {
 public:
  static TConstSizeInFileKeyValueArrayDescr* Create(TSettingKeyScheme* owner,
                                                    const CVelStringT& name, unsigned type,
                                                    int size, int dim, int instances,
                                                    const unsigned char* base);
  TConstSizeInFileKeyValueArrayDescr(TSettingKeyScheme* owner, const CVelStringT& name,
                                     unsigned type, int size, int dim, int instances,
                                     const unsigned char* base);
  ~TConstSizeInFileKeyValueArrayDescr() override;

  const unsigned char* GetValue(int index, int instance) const override;
  // Copy-on-write, then the write goes to the copy.
  bool SetValue(int index, int instance, const unsigned char* data) override;

 private:
  const unsigned char* base;  // not owned
  int instances;
};

// Variable element size, each element a pointer to a text in a file image.
class RARAZUROROV_API TNotConstSizeInFileKeyValueArrayDescr : public TKeyValueArrayDescriptor {
 public:
  static TNotConstSizeInFileKeyValueArrayDescr* Create(TSettingKeyScheme* owner,
                                                       const CVelStringT& name, unsigned type,
                                                       int size, int dim, int instances);
  TNotConstSizeInFileKeyValueArrayDescr(TSettingKeyScheme* owner, const CVelStringT& name,
                                        unsigned type, int size, int dim, int instances);
  ~TNotConstSizeInFileKeyValueArrayDescr() override;

  const unsigned char* GetValue(int index, int instance) const override;
  bool SetValue(int index, int instance, const unsigned char* data) override;

  // Stores the image pointer of element number `element`; false when the
  // number is outside the value.
  bool SetElement(long long element, const unsigned char* text);
  bool IsValid() const;

 private:
  struct Elements {
    unsigned refs;
    const unsigned char** pointers;  // new[]
  };
  Elements* elements;
  int instances;
};
