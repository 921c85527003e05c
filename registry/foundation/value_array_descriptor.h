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
//   TKeyValueArrayDescriptor* d =
//       TConstSizeKeyValueArrayDescr::Create(node, u"Gain", 4, 8, 2, 3);
//   d->GetValue(1, 2);                 // element 5: 8 zero bytes
//   d->SetValue(1, 2, bytes);          // copies 8 bytes, reports the change
//   TKeyValueArrayDescriptor::Destroy(d);
//
// The first write to an in-file descriptor copies the whole value into an
// in-memory descriptor and turns itself into a forwarding descriptor (type
// 255) that owns and stands for the copy, so handles held by callers stay
// valid. Making the copy reports nothing: readers see the same bytes before
// and after it. Every write that really changes an element is reported to
// the owner (when there is one) through TSettingKeyScheme::OnValueChange,
// after the element was changed.
//
// Bounds: an index outside 0..dim-1 or an instance outside 0..instances-1
// makes GetValue return null and SetValue return false; nothing outside the
// storage is ever read or written. A null source given to a fixed-size kind
// writes nothing and returns false. Constructors never size storage from a
// negative count: a negative dim or instance count is taken as 0. A type
// code above 254, a negative element size, storage of more than INT_MAX
// bytes (element bytes, or the element table of a variable-size value) or
// memory that cannot be had leave the value without storage and without
// elements: IsValid() is false (a node refuses to file such a value).
//
// Memory: an in-memory value of at most 8 bytes in all, and the element
// table of a variable-size value of one element, are kept inside the
// descriptor; anything larger is one further block. The descriptor itself
// comes from vel_operator_new (class operator new; Create) and goes with
// free() (Destroy, or delete).
//
// Returned element pointers stay valid until that element is written again
// or the value is destroyed (in-file elements: while the file image lives).
//
// Thread-safety: with its node, one thread at a time.
#pragma once

#include <cstddef>
#include <new>

#include "registry/foundation/bin_value.h"  // the type codes
#include "registry/foundation/export.h"
#include "registry/foundation/types.h"
#include "rovodaro/vel_alloc.h"

class TSettingKeyScheme;

class RARAZUROROV_API TKeyValueArrayDescriptor {
 public:
  // Slot 0: the bytes of element (index, instance), null if none.
  virtual const unsigned char* GetValue(int index, int instance) const = 0;
  // Slot 1: writes one element; see the kinds for what `data` must hold.
  // False when the element does not exist, the source is refused or memory
  // for the element cannot be had (the element is then left as it was).
  virtual bool SetValue(int index, int instance, const unsigned char* data) = 0;
  // Slot 2. A forwarding descriptor destroys its target too.
  virtual ~TKeyValueArrayDescriptor();

  // Descriptors live in vel_operator_new blocks released with free().
  static void* operator new(size_t size) { return vel_operator_new(size); }
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void* block) noexcept;
  static void operator delete(void*, void*) noexcept {}

  // Runs the destructor and frees the block; null is ignored.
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
  // Number of key instances of Resolve().
  int GetInstances() const;
  // false when the storage could not be made (see the file comment).
  bool IsValid() const;

  // Makes this a forwarding descriptor that owns `forwardTarget`: every
  // read and write goes to the target from now on. A target this already
  // forwarded to is destroyed. REQUIRES: forwardTarget is not this.
  void MakeForward(TKeyValueArrayDescriptor* forwardTarget);
  bool IsForward() const { return type == 255; }

  // For a node that reads its file again (the descriptor object, and so
  // every handle to it, stays while its bytes move):
  // - ReadFrom: an in-file descriptor that does not forward takes the
  //   element places of `other`, an in-file descriptor of the same kind and
  //   shape reading another image. False (nothing changed) otherwise.
  // - DetachFromImage: an in-file descriptor that does not forward gets an
  //   in-memory copy of its elements and forwards to it, reporting nothing,
  //   so that its image may go. True when nothing reads from an image any
  //   more (also for in-memory kinds); false without memory.
  // - SetOwner: the node this value (and the one it forwards to) reports to.
  bool ReadFrom(const TKeyValueArrayDescriptor& other);
  // The same for elements laid out as in a value record: fixed-size ones
  // one after the other from `first`, or the one variable-size element at
  // `first`.
  bool ReadFrom(const unsigned char* first);
  bool DetachFromImage();
  void SetOwner(TSettingKeyScheme* newOwner);

 protected:
  TKeyValueArrayDescriptor(TSettingKeyScheme* owner, const CVelStringT& name,
                           unsigned type, int size, int dim, int instances);
  TKeyValueArrayDescriptor(const TKeyValueArrayDescriptor&) = delete;
  TKeyValueArrayDescriptor& operator=(const TKeyValueArrayDescriptor&) = delete;

  // Element number of (index, instance), or -1 when outside 0..dim-1 and
  // 0..instances-1. REQUIRES: not forwarding.
  long long ElementNumber(int index, int instance) const;
  // Number of elements (dim * instances) as the constructor admitted it.
  size_t ElementCount() const;
  // Leaves the value without storage and without elements.
  void MarkInvalid();
  // Reports a changed element to the owner, if any.
  void ReportChange(int index, int instance);
  // The write of the in-file kinds: copy-on-write, then the write goes to
  // the copy.
  bool WriteThroughCopy(int index, int instance, const unsigned char* data);

  enum : unsigned char { kInvalid = 1, kInlineStorage = 2 };

  // The element pointers of the variable-size kinds: a table, or the one
  // pointer itself when the value has a single element (kInlineStorage).
  struct ElementSlots {
    union {
      const unsigned char** table;
      const unsigned char* single;
    };
    const unsigned char** Get(bool inlined) { return inlined ? &single : table; }
    const unsigned char* const* Get(bool inlined) const { return inlined ? &single : table; }
  };

  TSettingKeyScheme* owner;  // not owned
  unsigned char type;        // 255: forwarding
  unsigned char flags;       // kInvalid, kInlineStorage
  int instances;             // key instances (>= 0)
  union {
    struct {
      int dim;   // elements per key instance
      int size;  // element size in bytes; 0 for variable size
    } shape;
    TKeyValueArrayDescriptor* target;  // when forwarding: owned
  } u;
  CVelStringT name;

 private:
  // Makes the in-memory copy of an in-file value and forwards to it.
  bool MakeOwnedCopy();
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
  // reports the change. Equal bytes (or data that is the element itself):
  // true, no copy, no report. Null data: false, nothing written.
  bool SetValue(int index, int instance, const unsigned char* data) override;

 private:
  const unsigned char* Bytes() const;

  union {
    unsigned char* buffer;    // owned (vel_malloc / free)
    unsigned char bytes[8];   // kInlineStorage: the whole value
  } storage;
};

// Variable element size (size 0): each element its own buffer.
class RARAZUROROV_API TNullSizeKeyValueArrayDescr : public TKeyValueArrayDescriptor {
 public:
  static TNullSizeKeyValueArrayDescr* Create(TSettingKeyScheme* owner, const CVelStringT& name,
                                             unsigned type, int dim, int instances);
  TNullSizeKeyValueArrayDescr(TSettingKeyScheme* owner, const CVelStringT& name,
                              unsigned type, int dim, int instances);
  ~TNullSizeKeyValueArrayDescr() override;

  // Null for an element never written.
  const unsigned char* GetValue(int index, int instance) const override;
  // Type 5: data is a UTF-16 text ending with a 0 unit; type 6: a run of
  // such texts ending with an empty one; other types: an element of length
  // 0 (nothing is stored). A null data over an element never written is no
  // change (it stays null); over a stored element it stands for the empty
  // element (an empty text, an empty list) and is reported like any change.
  // A new element equal to the stored one (same length and bytes) is no
  // change.
  bool SetValue(int index, int instance, const unsigned char* data) override;

  // Byte length of a variable-size element by its type (terminators
  // included); 0 for null data and for types other than 5 and 6.
  static size_t ElementLength(unsigned type, const unsigned char* data);
  // The same, looking at no more than `limit` bytes; false when the element
  // does not end within them.
  static bool BoundedElementLength(unsigned type, const unsigned char* data, size_t limit,
                                   size_t* length);

 private:
  const unsigned char** Slots();
  const unsigned char* const* Slots() const;

  ElementSlots elements;  // owned table (vel_malloc) of owned buffers
  // Number of slots in `elements`, kept apart from the shape, whose place
  // a forwarding descriptor reuses for its target.
  size_t slots;
};

// Fixed element size, read in place from a file image (not owned).
class RARAZUROROV_API TConstSizeInFileKeyValueArrayDescr : public TKeyValueArrayDescriptor {
 public:
  static TConstSizeInFileKeyValueArrayDescr* Create(TSettingKeyScheme* owner,
                                                    const CVelStringT& name, unsigned type,
                                                    int size, int dim, int instances,
                                                    const unsigned char* base);
  // REQUIRES: size * dim * instances bytes from `base` lie in the image.
  TConstSizeInFileKeyValueArrayDescr(TSettingKeyScheme* owner, const CVelStringT& name,
                                     unsigned type, int size, int dim, int instances,
                                     const unsigned char* base);
  ~TConstSizeInFileKeyValueArrayDescr() override;

  const unsigned char* GetValue(int index, int instance) const override;
  // Copy-on-write, then the write goes to the copy. A write that would be
  // refused (no such element, null data) makes no copy.
  bool SetValue(int index, int instance, const unsigned char* data) override;

 private:
  friend class TKeyValueArrayDescriptor;  // ReadFrom
  const unsigned char* base;  // not owned
};

// Variable element size, each element a pointer to a text in a file image.
class RARAZUROROV_API TNotConstSizeInFileKeyValueArrayDescr : public TKeyValueArrayDescriptor {
 public:
  static TNotConstSizeInFileKeyValueArrayDescr* Create(TSettingKeyScheme* owner,
                                                       const CVelStringT& name, unsigned type,
                                                       int size, int dim, int instances);
  // Every element starts null (never written).
  TNotConstSizeInFileKeyValueArrayDescr(TSettingKeyScheme* owner, const CVelStringT& name,
                                        unsigned type, int size, int dim, int instances);
  ~TNotConstSizeInFileKeyValueArrayDescr() override;

  const unsigned char* GetValue(int index, int instance) const override;
  // Copy-on-write, then the write goes to the copy.
  bool SetValue(int index, int instance, const unsigned char* data) override;

  // Stores the image pointer of element number `element`; false when the
  // number is outside the value or the descriptor already forwards.
  // REQUIRES: the element at `text` ends inside the image.
  bool SetElement(long long element, const unsigned char* text);

 private:
  friend class TKeyValueArrayDescriptor;  // ReadFrom
  const unsigned char** Slots();
  const unsigned char* const* Slots() const;

  ElementSlots elements;  // owned table (vel_malloc) of image pointers
};
