// Value storage: the four descriptor kinds, forwarding and copy-on-write.

#include "registry/foundation/value_array_descriptor.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "registry/foundation/bin_value.h"
#include "registry/foundation/detail/utf16_units.h"
#include "registry/scheme/setting_key_scheme.h"

namespace {

// The empty element of the variable-size kind (an empty text, an empty
// list): stored for a null source without an allocation of its own, and
// never freed.
const unsigned char kEmptyElement[4] = {0, 0, 0, 0};

// The test is by address, not by content. A heap buffer that happens to hold four zero bytes is
// still told apart and freed, while this static array must not reach free().
bool IsEmptyElement(const unsigned char* p) { return p == kEmptyElement; }

// The storage of one value is at most INT_MAX bytes: sizes cross the
// interfaces as int, and the key file counts in 32 bits. Larger requests
// (or products that overflow) are refused before any allocation, so no
// caller can make the library zero-fill gigabytes by mistake.
constexpr size_t kMaxStorageBytes = INT_MAX;

// count * unit bytes, false when that exceeds kMaxStorageBytes.
bool StorageBytes(size_t count, size_t unit, size_t* bytes) {
  // The builtin returns true on overflow and leaves a wrapped product in *bytes, so the limit is
  // compared only once the product is known to be exact. After a false result *bytes has no useful
  // meaning.
  return !__builtin_mul_overflow(count, unit, bytes) && *bytes <= kMaxStorageBytes;
}

}  // namespace

// --- TKeyValueArrayDescriptor ---------------------------------------------

TKeyValueArrayDescriptor::TKeyValueArrayDescriptor(TSettingKeyScheme* owner,
                                                   const CVelStringT& name, unsigned type,
                                                   int size, int dim, int instances)
    : owner(owner), type(0), flags(0), instances(instances < 0 ? 0 : instances), name(name) {
  // Dim and size share their place in the union with the forwarding target. They may be written as
  // a shape here because type starts at 0, so the new descriptor does not count as forwarding.
  u.shape.dim = dim < 0 ? 0 : dim;
  u.shape.size = size < 0 ? 0 : size;
  // 255 marks forwarding: such a code (or any that 8 bits cannot hold)
  // would be taken for a target pointer.
  if (type > 254 || size < 0)
    MarkInvalid();
  else
    this->type = static_cast<unsigned char>(type);
}

TKeyValueArrayDescriptor::~TKeyValueArrayDescriptor() {
  // This runs after the derived destructor has released the descriptor's own storage. Destroying
  // the target runs this same destructor for it, so a chain of forwards is taken down link by
  // link.
  if (IsForward()) Destroy(u.target);
}

void TKeyValueArrayDescriptor::operator delete(void* block) noexcept { std::free(block); }

// The virtual destructor picks the real kind, and the class operator delete then returns the block
// with free().
void TKeyValueArrayDescriptor::Destroy(TKeyValueArrayDescriptor* descriptor) { delete descriptor; }

TKeyValueArrayDescriptor* TKeyValueArrayDescriptor::Resolve() {
  TKeyValueArrayDescriptor* d = this;
  while (d->IsForward()) d = d->u.target;
  return d;
}

const TKeyValueArrayDescriptor* TKeyValueArrayDescriptor::Resolve() const {
  const TKeyValueArrayDescriptor* d = this;
  while (d->IsForward()) d = d->u.target;
  return d;
}

// The getters below go through Resolve() because a forwarding descriptor has no shape of its own:
// the bytes of dim and size then hold the target pointer, and type reads 255.
unsigned TKeyValueArrayDescriptor::GetType() const { return Resolve()->type; }
int TKeyValueArrayDescriptor::GetDim() const { return Resolve()->u.shape.dim; }
int TKeyValueArrayDescriptor::GetSize() const { return Resolve()->u.shape.size; }
CVelStringT TKeyValueArrayDescriptor::GetName() const { return Resolve()->name; }
const CVelStringT& TKeyValueArrayDescriptor::Name() const { return Resolve()->name; }
// Just the last descriptor in the chain is renamed. Forwarding ones keep their old name, which
// goes unseen because GetName and Name resolve first.
void TKeyValueArrayDescriptor::Rename(const CVelStringT& newName) { Resolve()->name = newName; }
int TKeyValueArrayDescriptor::GetInstances() const { return Resolve()->instances; }
bool TKeyValueArrayDescriptor::IsValid() const { return !(Resolve()->flags & kInvalid); }

void TKeyValueArrayDescriptor::MakeForward(TKeyValueArrayDescriptor* forwardTarget) {
  // A descriptor that forwarded to itself would make Resolve() loop without end.
  if (forwardTarget == this) return;
  if (IsForward()) Destroy(u.target);
  // From here this object's own type, dim and size are gone, so whatever needs them has to be done
  // before the call. Its own storage is not released here; the derived destructor does that later
  // and finds it through flags, which forwarding leaves alone.
  type = 255;
  u.target = forwardTarget;
}

bool TKeyValueArrayDescriptor::ReadFrom(const TKeyValueArrayDescriptor& other) {
  // The forwarding tests come first because u.shape may be compared only while neither side holds
  // a target pointer in that place.
  if (IsForward() || other.IsForward() || type != other.type || u.shape.dim != other.u.shape.dim ||
      u.shape.size != other.u.shape.size || instances != other.instances)
    return false;
  if (auto* fixed = dynamic_cast<TConstSizeInFileKeyValueArrayDescr*>(this)) {
    const auto* from = dynamic_cast<const TConstSizeInFileKeyValueArrayDescr*>(&other);
    if (!from) return false;
    fixed->base = from->base;
    return true;
  }
  if (auto* texts = dynamic_cast<TNotConstSizeInFileKeyValueArrayDescr*>(this)) {
    const auto* from = dynamic_cast<const TNotConstSizeInFileKeyValueArrayDescr*>(&other);
    if (!from) return false;
    // The shapes were found equal above, so this count holds for both tables. The loop copies
    // pointers, not texts: afterwards both descriptors refer to the same image, and neither owns
    // it.
    const size_t n = ElementCount();
    for (size_t e = 0; e < n; ++e) texts->Slots()[e] = from->Slots()[e];
    return true;
  }
  return false;
}

bool TKeyValueArrayDescriptor::ReadFrom(const unsigned char* first) {
  if (IsForward() || !first) return false;
  if (auto* fixed = dynamic_cast<TConstSizeInFileKeyValueArrayDescr*>(this)) {
    fixed->base = first;
    return true;
  }
  auto* texts = dynamic_cast<TNotConstSizeInFileKeyValueArrayDescr*>(this);
  // A single start address can place a single variable-size element, as the start of a second one
  // cannot be known from it. A value with no elements is accepted and stores nothing.
  if (!texts || ElementCount() > 1) return false;
  if (ElementCount() == 1) texts->Slots()[0] = first;
  return true;
}

bool TKeyValueArrayDescriptor::DetachFromImage() {
  // Reads already go to the target here, and the targets that MakeOwnedCopy builds are in-memory
  // kinds, so no second copy is needed.
  if (IsForward()) return true;
  if (!dynamic_cast<TConstSizeInFileKeyValueArrayDescr*>(this) &&
      !dynamic_cast<TNotConstSizeInFileKeyValueArrayDescr*>(this))
    return true;
  return MakeOwnedCopy();
}

void TKeyValueArrayDescriptor::SetOwner(TSettingKeyScheme* newOwner) {
  for (TKeyValueArrayDescriptor* d = this;; d = d->u.target) {
    // Each link gets the new owner, the last one included, because a write is reported by the
    // descriptor that performs it, using its own owner field.
    d->owner = newOwner;
    if (!d->IsForward()) break;
  }
}

long long TKeyValueArrayDescriptor::ElementNumber(int index, int instance) const {
  // An invalid value has instances 0, so it fails this test for each pair. That is how GetValue
  // and SetValue refuse it without looking at kInvalid.
  if (index < 0 || index >= u.shape.dim || instance < 0 || instance >= instances) return -1;
  // Widening before the multiplication keeps the product from overflowing int. With dim 4, index 1
  // of instance 2 is element 2 * 4 + 1 = 9.
  return static_cast<long long>(instance) * u.shape.dim + index;
}

size_t TKeyValueArrayDescriptor::ElementCount() const {
  // Both factors are below 2^31, so the product fits.
  return static_cast<size_t>(u.shape.dim) * static_cast<size_t>(instances);
}

void TKeyValueArrayDescriptor::MarkInvalid() {
  // Setting instances to 0 also makes ElementCount() 0. A derived constructor that runs after the
  // base has refused its arguments therefore asks for zero bytes and allocates nothing.
  flags |= kInvalid;
  instances = 0;
}

void TKeyValueArrayDescriptor::ReportChange(int index, int instance) {
  // The pointer passed on is the descriptor that holds the element. After copy-on-write that is
  // the in-memory copy, not the handle through which the caller wrote.
  if (owner) owner->OnValueChange(this, index, instance);
}

bool TKeyValueArrayDescriptor::WriteThroughCopy(int index, int instance,
                                                const unsigned char* data) {
  if (!IsForward()) {
    // Refuse what the copy would refuse before anything is copied.
    if (ElementNumber(index, instance) < 0) return false;
    // Null is refused for fixed-size elements only. For variable size it is a valid source, so it
    // goes on to the copy, whose SetValue decides what it means.
    if (u.shape.size != 0 && !data) return false;
    // The copy is made before the new bytes are compared with the old ones, so even a write of
    // equal bytes moves the value into memory, though it then reports no change.
    if (!MakeOwnedCopy()) return false;
  }
  return Resolve()->SetValue(index, instance, data);
}

bool TKeyValueArrayDescriptor::MakeOwnedCopy() {
  // The copy is made without an owner, so copying reports nothing: the
  // value that readers see does not change by it. Only the write that
  // follows is a change.
  TKeyValueArrayDescriptor* copy = nullptr;
  // Lack of memory shows up in two ways: as bad_alloc when the descriptor block cannot be had, and
  // as an invalid copy, tested below, when its element storage cannot.
  try {
    if (u.shape.size != 0)
      copy = TConstSizeKeyValueArrayDescr::Create(nullptr, name, type, u.shape.size,
                                                  u.shape.dim, instances);
    else
      copy = TNullSizeKeyValueArrayDescr::Create(nullptr, name, type, u.shape.dim, instances);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!copy->IsValid()) {
    Destroy(copy);
    return false;
  }
  for (int k = 0; k < instances; ++k) {
    for (int i = 0; i < u.shape.dim; ++i) {
      // This object does not forward yet, so GetValue still reads the image and the loop bounds
      // are still its real shape. Null elements are skipped and stay null in the copy, which keeps
      // "never written" apart from "empty".
      const unsigned char* element = GetValue(i, k);
      if (element && !copy->SetValue(i, k, element)) {
        Destroy(copy);  // out of memory: stay in the image, lose nothing
        return false;
      }
    }
  }
  // The owner is set only once the elements are in place, otherwise each of them would be
  // reported. Forwarding comes last, so each earlier failure leaves this descriptor reading the
  // image as before.
  copy->owner = owner;
  MakeForward(copy);
  return true;
}

// --- TConstSizeKeyValueArrayDescr -----------------------------------------

TConstSizeKeyValueArrayDescr* TConstSizeKeyValueArrayDescr::Create(TSettingKeyScheme* owner,
                                                                    const CVelStringT& name,
                                                                    unsigned type, int size,
                                                                    int dim, int instances) {
  // A descriptor comes back even when its storage could not be made, so a caller has to ask
  // IsValid() and not just test for null.
  return new TConstSizeKeyValueArrayDescr(owner, name, type, size, dim, instances);
}

TConstSizeKeyValueArrayDescr::TConstSizeKeyValueArrayDescr(TSettingKeyScheme* owner,
                                                           const CVelStringT& name,
                                                           unsigned type, int size, int dim,
                                                           int instances)
    : TKeyValueArrayDescriptor(owner, name, type, size, dim, instances) {
  // The destructor frees this pointer unless the inline flag is set, so it must be null on the
  // paths that end in MarkInvalid.
  storage.buffer = nullptr;
  size_t bytes = 0;
  if (!StorageBytes(ElementCount(), static_cast<size_t>(u.shape.size), &bytes)) {
    MarkInvalid();
  } else if (bytes <= sizeof storage.bytes) {
    // Size 4, dim 2 and one instance make 8 bytes, which fit here; with three instances the 24
    // bytes need a block. A value of zero bytes also takes this branch.
    std::memset(storage.bytes, 0, sizeof storage.bytes);
    flags |= kInlineStorage;
  } else if ((storage.buffer = static_cast<unsigned char*>(rovodaro::vel_malloc(bytes)))) {
    std::memset(storage.buffer, 0, bytes);
  } else {
    MarkInvalid();
  }
}

TConstSizeKeyValueArrayDescr::~TConstSizeKeyValueArrayDescr() {
  // The flag has to be asked first: with inline storage the union holds value bytes, and free()
  // would take them for an address.
  if (!(flags & kInlineStorage)) std::free(storage.buffer);
}

const unsigned char* TConstSizeKeyValueArrayDescr::Bytes() const {
  return (flags & kInlineStorage) ? storage.bytes : storage.buffer;
}

const unsigned char* TConstSizeKeyValueArrayDescr::GetValue(int index, int instance) const {
  if (IsForward()) return u.target->GetValue(index, instance);
  const long long e = ElementNumber(index, instance);
  if (e < 0) return nullptr;
  // Element 5 of size 8 starts at byte 40. Both factors are widened to size_t before they are
  // multiplied.
  return Bytes() + static_cast<size_t>(e) * static_cast<size_t>(u.shape.size);
}

bool TConstSizeKeyValueArrayDescr::SetValue(int index, int instance, const unsigned char* data) {
  if (IsForward()) return u.target->SetValue(index, instance, data);
  const long long e = ElementNumber(index, instance);
  if (e < 0 || !data) return false;
  const size_t size = static_cast<size_t>(u.shape.size);
  unsigned char* dst = const_cast<unsigned char*>(Bytes()) + static_cast<size_t>(e) * size;
  // Equal bytes leave before ReportChange, so writing the same value again does not notify the
  // owner.
  if (dst == data || std::memcmp(dst, data, size) == 0) return true;
  std::memmove(dst, data, size);  // data may be another element of this value
  ReportChange(index, instance);
  return true;
}

// --- TNullSizeKeyValueArrayDescr ------------------------------------------

namespace {

// Makes the element table of a variable-size kind: `count` null pointers,
// inside the descriptor when there is one element. False without memory.
template <class Elements>
bool MakeElementTable(size_t count, Elements* elements, unsigned char* flags,
                      unsigned char inlineFlag) {
  // A null table is what the owner's destructor hands to free() when there are no elements or the
  // allocation fails.
  elements->table = nullptr;
  if (count == 1) {
    elements->single = nullptr;
    *flags |= inlineFlag;
    return true;
  }
  if (count == 0) return true;
  size_t bytes = 0;
  // The INT_MAX limit applies to the table as well: with 8-byte pointers it admits at most
  // 268435455 elements.
  if (!StorageBytes(count, sizeof(const unsigned char*), &bytes)) return false;
  elements->table = static_cast<const unsigned char**>(rovodaro::vel_malloc(bytes));
  if (!elements->table) return false;
  // Null marks an element as never written, and it also lets the destructor of the owning kind
  // pass such a slot to free() without a test.
  for (size_t i = 0; i < count; ++i) elements->table[i] = nullptr;
  return true;
}

}  // namespace

TNullSizeKeyValueArrayDescr* TNullSizeKeyValueArrayDescr::Create(TSettingKeyScheme* owner,
                                                                  const CVelStringT& name,
                                                                  unsigned type, int dim,
                                                                  int instances) {
  return new TNullSizeKeyValueArrayDescr(owner, name, type, dim, instances);
}

TNullSizeKeyValueArrayDescr::TNullSizeKeyValueArrayDescr(TSettingKeyScheme* owner,
                                                         const CVelStringT& name,
                                                         unsigned type, int dim, int instances)
    : TKeyValueArrayDescriptor(owner, name, type, 0, dim, instances), slots(0) {
  // On failure slots stays 0, so the destructor visits no element of a table that does not exist.
  if (MakeElementTable(ElementCount(), &elements, &flags, kInlineStorage))
    slots = ElementCount();
  else
    MarkInvalid();
}

TNullSizeKeyValueArrayDescr::~TNullSizeKeyValueArrayDescr() {
  // By `slots`, not by the shape: this descriptor may forward by now.
  const unsigned char** table = Slots();
  // The shared empty element is skipped because it is static memory; null slots go to free(),
  // which ignores them.
  for (size_t i = 0; i < slots; ++i)
    if (!IsEmptyElement(table[i])) std::free(const_cast<unsigned char*>(table[i]));
  if (!(flags & kInlineStorage)) std::free(elements.table);
}

const unsigned char** TNullSizeKeyValueArrayDescr::Slots() {
  // For a single element the address of the inline pointer serves as a table of one entry, so
  // callers index both layouts in the same way.
  return elements.Get(flags & kInlineStorage);
}

const unsigned char* const* TNullSizeKeyValueArrayDescr::Slots() const {
  return elements.Get(flags & kInlineStorage);
}

bool TNullSizeKeyValueArrayDescr::BoundedElementLength(unsigned type, const unsigned char* data,
                                                       size_t limit, size_t* length) {
  *length = 0;
  // Null counts as an element of length 0 that fits any limit, so the result is true even when
  // limit is 0.
  if (!data) return true;
  if (type == zu_com::kTypeText) return rarazurorov_detail::TextBytes(data, limit, length);
  if (type == zu_com::kTypeStringList)
    return rarazurorov_detail::TextListBytes(data, limit, length);
  return true;
}

// The UTF-16 text "AB" has 6 bytes: two units and the 0 unit. A list of "A" and "B" has 4 + 4 + 2
// = 10. No limit is set here, so the data must carry its terminator.
size_t TNullSizeKeyValueArrayDescr::ElementLength(unsigned type, const unsigned char* data) {
  size_t length = 0;
  BoundedElementLength(type, data, rarazurorov_detail::kUnbounded, &length);
  return length;
}

const unsigned char* TNullSizeKeyValueArrayDescr::GetValue(int index, int instance) const {
  if (IsForward()) return u.target->GetValue(index, instance);
  const long long e = ElementNumber(index, instance);
  return e < 0 ? nullptr : Slots()[e];
}

bool TNullSizeKeyValueArrayDescr::SetValue(int index, int instance, const unsigned char* data) {
  if (IsForward()) return u.target->SetValue(index, instance, data);
  const long long e = ElementNumber(index, instance);
  if (e < 0) return false;
  // This is a reference into the table, so the assignment further down replaces the stored pointer
  // itself.
  const unsigned char*& slot = Slots()[e];
  const unsigned char* old = slot;
  // Null over an element never written is no change; over a stored one it
  // stands for the empty element.
  if (old == data) return true;
  const unsigned char* source = data ? data : kEmptyElement;
  if (old == source) return true;
  const size_t oldLength = ElementLength(type, old);
  const size_t newLength = ElementLength(type, source);
  // The test for length 0 keeps memcmp from being given a null old element. For types other than 5
  // and 6 both lengths are 0, so the write ends here with true and a never-written slot stays
  // null.
  if (oldLength == newLength && (newLength == 0 || std::memcmp(old, source, newLength) == 0))
    return true;
  const unsigned char* fresh = kEmptyElement;
  if (source != kEmptyElement && newLength != 0) {
    // The old buffer goes only after the copy: the source may lie in it.
    unsigned char* buffer = static_cast<unsigned char*>(rovodaro::vel_malloc(newLength));
    // The slot has not been touched yet, so the old element survives a failed allocation.
    if (!buffer) return false;
    std::memcpy(buffer, source, newLength);
    fresh = buffer;
  }
  // The slot is switched before the old buffer is freed and before the report, so an owner that
  // reads the value during OnValueChange finds the new element. Pointers handed out earlier for
  // this element are dead from the next line on.
  slot = fresh;
  if (!IsEmptyElement(old)) std::free(const_cast<unsigned char*>(old));
  ReportChange(index, instance);
  return true;
}

// --- TConstSizeInFileKeyValueArrayDescr -----------------------------------

TConstSizeInFileKeyValueArrayDescr* TConstSizeInFileKeyValueArrayDescr::Create(
    TSettingKeyScheme* owner, const CVelStringT& name, unsigned type, int size, int dim,
    int instances, const unsigned char* base) {
  return new TConstSizeInFileKeyValueArrayDescr(owner, name, type, size, dim, instances, base);
}

TConstSizeInFileKeyValueArrayDescr::TConstSizeInFileKeyValueArrayDescr(
    TSettingKeyScheme* owner, const CVelStringT& name, unsigned type, int size, int dim,
    int instances, const unsigned char* base)
    : TKeyValueArrayDescriptor(owner, name, type, size, dim, instances), base(base) {
  size_t bytes = 0;
  // The product is computed for the check alone, as nothing is allocated. A null base is accepted
  // when the value has zero bytes.
  if (!StorageBytes(ElementCount(), static_cast<size_t>(u.shape.size), &bytes) ||
      (bytes != 0 && !base))
    MarkInvalid();
}

TConstSizeInFileKeyValueArrayDescr::~TConstSizeInFileKeyValueArrayDescr() {}

const unsigned char* TConstSizeInFileKeyValueArrayDescr::GetValue(int index, int instance) const {
  if (IsForward()) return u.target->GetValue(index, instance);
  const long long e = ElementNumber(index, instance);
  // Elements of size 0 can exist over a null base; they read as null, with no arithmetic done on
  // that pointer.
  if (e < 0 || !base) return nullptr;
  return base + static_cast<size_t>(e) * static_cast<size_t>(u.shape.size);
}

bool TConstSizeInFileKeyValueArrayDescr::SetValue(int index, int instance,
                                                  const unsigned char* data) {
  // No forwarding test is needed here: WriteThroughCopy makes the copy on the first write and goes
  // straight to the target on later ones.
  return WriteThroughCopy(index, instance, data);
}

// --- TNotConstSizeInFileKeyValueArrayDescr --------------------------------

TNotConstSizeInFileKeyValueArrayDescr* TNotConstSizeInFileKeyValueArrayDescr::Create(
    TSettingKeyScheme* owner, const CVelStringT& name, unsigned type, int size, int dim,
    int instances) {
  return new TNotConstSizeInFileKeyValueArrayDescr(owner, name, type, size, dim, instances);
}

TNotConstSizeInFileKeyValueArrayDescr::TNotConstSizeInFileKeyValueArrayDescr(
    TSettingKeyScheme* owner, const CVelStringT& name, unsigned type, int size, int dim,
    int instances)
    : TKeyValueArrayDescriptor(owner, name, type, size, dim, instances) {
  // The slots start null and get their image pointers later, through SetElement or ReadFrom.
  if (!MakeElementTable(ElementCount(), &elements, &flags, kInlineStorage)) MarkInvalid();
}

TNotConstSizeInFileKeyValueArrayDescr::~TNotConstSizeInFileKeyValueArrayDescr() {
  // Only the table is released, since the texts it points to belong to the image. The table stays
  // allocated after copy-on-write and goes with this descriptor.
  if (!(flags & kInlineStorage)) std::free(elements.table);
}

const unsigned char** TNotConstSizeInFileKeyValueArrayDescr::Slots() {
  return elements.Get(flags & kInlineStorage);
}

const unsigned char* const* TNotConstSizeInFileKeyValueArrayDescr::Slots() const {
  return elements.Get(flags & kInlineStorage);
}

const unsigned char* TNotConstSizeInFileKeyValueArrayDescr::GetValue(int index,
                                                                     int instance) const {
  if (IsForward()) return u.target->GetValue(index, instance);
  const long long e = ElementNumber(index, instance);
  return e < 0 ? nullptr : Slots()[e];
}

bool TNotConstSizeInFileKeyValueArrayDescr::SetValue(int index, int instance,
                                                     const unsigned char* data) {
  return WriteThroughCopy(index, instance, data);
}

bool TNotConstSizeInFileKeyValueArrayDescr::SetElement(long long element,
                                                       const unsigned char* text) {
  // The forwarding test must precede ElementCount(), which would otherwise multiply parts of a
  // pointer. The cast is sound because negative numbers have been ruled out by then.
  if (IsForward() || element < 0 || static_cast<unsigned long long>(element) >= ElementCount())
    return false;
  // The pointer is stored as it is, without a copy or a report, and the one it replaces is not
  // freed because the image owns both.
  Slots()[element] = text;
  return true;
}
