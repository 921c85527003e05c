// registry/files/in_key_imp.cpp
//
// TInKeyImp: the node of a tree read from a key file. The parsing itself
// lives in key_file_reader.cpp (TInKeyReader); this file holds the node.

#include "registry/files/in_key_imp.h"

#include <new>

#include "registry/foundation/detail/sanitizer.h"
#include "registry/scheme/detail/node_store.h"
#include "registry/scheme/detail/scheme_internals.h"

namespace {

// Every node is preceded by where its memory came from: the node store, or
// null for the heap. Heap nodes keep the heap's alignment.
constexpr size_t kHeapPrefix = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
static_assert(kHeapPrefix >= sizeof(TNodeStore*), "the prefix holds the store");

TNodeStore*& HomeOf(void* node) { return static_cast<TNodeStore**>(node)[-1]; }

}  // namespace

void* TInKeyImp::operator new(size_t size) {
  unsigned char* block = static_cast<unsigned char*>(::operator new(kHeapPrefix + size));
  unsigned char* node = block + kHeapPrefix;
  HomeOf(node) = nullptr;
  return node;
}

void* TInKeyImp::operator new(size_t size, TNodeStore* home) {
  static_assert(alignof(TInKeyImp) <= 8, "a node store gives 8-aligned memory");
  void* node = static_cast<TNodeStore**>(home->Allocate(sizeof(TNodeStore*) + size)) + 1;
  home->AddRef();
  HomeOf(node) = home;
  return node;
}

void TInKeyImp::operator delete(void* node, size_t size) noexcept {
  TNodeStore* home = HomeOf(node);
  if (!home) {
    ::operator delete(static_cast<unsigned char*>(node) - kHeapPrefix);
    return;
  }
  // The memory stays until the store goes; the sanitizer still sees a use
  // of it after the node went.
  RARAZUROROV_POISON(node, size);
  home->Release();
}

void TInKeyImp::operator delete(void* node, TNodeStore* home) noexcept {
  (void)home;
  operator delete(node, sizeof(TInKeyImp));
}

TInKeyImp::TInKeyImp(const CVelStringT& name, int dim, int parentDim,
                     TGenericRegistryKeyImp* parent, const TInKey& owner, bool text, bool unicode)
    : TSettingKeyScheme(name, dim, parentDim, parent),
      m_text(text),
      m_unicode(unicode),
      m_error(TInKey::esOk),
      m_owner(&owner),
      m_errorOffset(0) {}

TInKeyImp::~TInKeyImp() {}

TInKeyImp* TInKeyImp::CreateKey(const CVelStringT& name, int dim, int parentDim,
                                TGenericRegistryKeyImp* parent, const TInKey& owner, bool text,
                                bool unicode) {
  TNodeStore* home = owner.m_loadNodes;
  TInKeyImp* made = home ? new (home) TInKeyImp(name, dim, parentDim, parent, owner, text, unicode)
                         : new TInKeyImp(name, dim, parentDim, parent, owner, text, unicode);
  made->SetSchemeReads();
  return made;
}

bool TInKeyImp::AddKey(const CVelStringT& name, int dim) {
  // The same refusals as the scheme's own AddKey: no storage may ever be
  // sized from a negative or overflowing instance count.
  if (!AcceptsChildDim(dim)) return false;
  TInKeyImp* made = CreateKey(name, dim, GetInstanceCount(), this, *m_owner, m_text, m_unicode);
  TGenericRegistryKeyPtr child(made);
  // A child of a tree bound to a file is tracked as its parent is.
  if (made) TSchemeInternals::SetTracked(*made, TSchemeInternals::IsTracked(*this));
  return TSettingKeyScheme::AddKey(child, true);
}
