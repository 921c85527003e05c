// The abstract key node: base answers, reference count, dirty flags and the
// dimension product.

#include "registry/core/generic_registry_key_imp.h"

// Gives derived nodes their default answers and the bookkeeping that needs only GetParent and
// CreateKeyIterator. Dirty bits climb from a node towards the root, clearing descends through
// child iterators, and dimensions multiply on the way down from the root. Negative factors are
// refused before multiplying because -1 times -1 would give 1 and lose the overflow mark; 65536
// times 65536 does not fit and gives -1.
int MultiplyDimensions(int a, int b) {
  if (a < 0 || b < 0) return kDimensionOverflow;
  int product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return kDimensionOverflow;
  return product;
}

TGenericRegistryKeyImp::TGenericRegistryKeyImp(const CVelStringT& name)
    : m_name(name), m_dirty(0), m_refs(0), m_schemeReads(false) {}

TGenericRegistryKeyImp::~TGenericRegistryKeyImp() {}

bool TGenericRegistryKeyImp::IsWritable() const { return false; }
bool TGenericRegistryKeyImp::DoesNotify() const { return false; }
bool TGenericRegistryKeyImp::IsMultiDimensional() const { return false; }
int TGenericRegistryKeyImp::GetKeyDim() const { return 1; }
int TGenericRegistryKeyImp::GetChildKeyDim(const CVelStringT&) const { return 1; }
bool TGenericRegistryKeyImp::AddKey(const CVelStringT&, int) { return false; }
bool TGenericRegistryKeyImp::DeleteKey(const CVelStringT&) { return false; }
bool TGenericRegistryKeyImp::RenameKey(const CVelStringT&, const CVelStringT&) { return false; }
bool TGenericRegistryKeyImp::Flush() { return false; }
bool TGenericRegistryKeyImp::SetValue(u64&, int, int, const unsigned char*) { return false; }
u64 TGenericRegistryKeyImp::AddValue(const CVelStringT&, const zu_com::bin_value&, int) {
  return 0;
}
bool TGenericRegistryKeyImp::DeleteValue(u64&) { return false; }
bool TGenericRegistryKeyImp::RenameValue(u64&, const CVelStringT&) { return false; }
bool TGenericRegistryKeyImp::RegisterNotify(TGenRegKeyNotifyTarget&, unsigned int) {
  return false;
}
bool TGenericRegistryKeyImp::UnRegisterNotify(TGenRegKeyNotifyTarget&, unsigned int) {
  return false;
}

void TGenericRegistryKeyImp::Release() {
  // The node must come from new, and nothing may touch it after this line, since the last release
  // destroys it.
  if (--m_refs == 0) delete this;
}

void TGenericRegistryKeyImp::SetDirty(unsigned int bits) {
  // All requested bits must be present to stop here: with 0x04 set, a request for 0x24 still goes
  // on.
  if ((m_dirty & bits) == bits) return;
  DoSetDirty(bits);
}

void TGenericRegistryKeyImp::DoSetDirty(unsigned int bits) {
  m_dirty |= bits;
  for (TGenericRegistryKeyImp* node = GetParent(); node && (node->m_dirty & bits) != bits;
       node = node->GetParent())
    node->m_dirty |= bits;
}

void TGenericRegistryKeyImp::SetKeyName(TGenericRegistryKeyImp* node, const CVelStringT& name) {
  node->m_name = name;
  // A rename is marked once; a node that already carries the mark has
  // marked its ancestors then.
  if (!(node->m_dirty & grcDeleteKey)) node->DoSetDirty(grcDeleteKey);
}

void TGenericRegistryKeyImp::ClearDirty(bool recursive) {
  m_dirty = 0;
  if (!recursive) return;
  // The iterator belongs to this call, hence the delete after the walk.
  zu_std::generic_iterator<TGenericRegistryKeyImp*>* it = CreateKeyIterator();
  if (!it) return;
  while (*it) {
    // The cursor moves on before the child is entered.
    TGenericRegistryKeyImp* child = (*it)++;
    child->ClearDirty(true);
  }
  delete it;
}

// Recurses up to the root and multiplies on the way back: below a root, a key of dimension 2 with
// a child of dimension 3 gives the child 1 * 2 * 3 = 6.
int TGenericRegistryKeyImp::GetTotalKeyDim() const {
  const TGenericRegistryKeyImp* parent = GetParent();
  if (!parent) return 1;  // a root's own dimension is never counted
  return MultiplyDimensions(parent->GetTotalKeyDim(), GetKeyDim());
}
