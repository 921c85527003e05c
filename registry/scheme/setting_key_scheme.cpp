// TSettingKeyScheme: construction, destruction, the child keys, Flush, the
// roots and the key iterator. The values are in setting_key_scheme_values.cpp,
// the registrations and the Notify* members in setting_key_scheme_notify.cpp.

#include "registry/scheme/setting_key_scheme.h"

#include <new>
#include <vector>

#include "registry/core/detail/node_keep_alive.h"
#include "registry/core/detail/vel_block.h"
#include "registry/scheme/detail/scheme_internals.h"
#include "registry/scheme/detail/node_store.h"
#include "registry/scheme/detail/path_index.h"
#include "registry/scheme/notify_target_list.h"

using rarazurorov_detail::DeleteVelBlock;
using rarazurorov_detail::NewVelBlock;
using rarazurorov_detail::TChildEntry;
using rarazurorov_detail::TNodeKeepAlive;

// ---- the key iterator ---------------------------------------------------------

// Walks the live child index. Insertions and removals move entries, so the
// iterator remembers the name of the entry it stands on and finds its place
// again by that name whenever the node's Version changed.
class TSchemeKeyIterator : public zu_std::generic_iterator<TGenericRegistryKeyImp*> {
 public:
  explicit TSchemeKeyIterator(const TSettingKeyScheme& node) : m_node(node) { Reset(); }
  TSchemeKeyIterator(const TSchemeKeyIterator&) = default;

  explicit operator bool() const override {
    Sync();
    return !m_node.Keys.IsEnd(m_pos);
  }
  TGenericRegistryKeyImp* Current() const override {
    Sync();
    return m_node.Keys.IsEnd(m_pos) ? nullptr : m_node.Keys.At(m_pos)->node;
  }
  TGenericRegistryKeyImp* operator++(int) override {
    TGenericRegistryKeyImp* current = Current();
    if (current) Advance();
    return current;
  }
  TGenericRegistryKeyImp* operator++() override {
    if (Current()) Advance();
    return Current();
  }
  void Reset() override {
    m_version = m_node.Version;
    m_pos = m_node.Keys.Begin();
    Remember();
  }
  ~TSchemeKeyIterator() override {}
  zu_std::generic_iterator<TGenericRegistryKeyImp*>* Clone() const override {
    return new (std::nothrow) TSchemeKeyIterator(*this);
  }

 private:
  void Advance() {
    m_pos = m_node.Keys.Next(m_pos);
    Remember();
  }
  void Remember() {
    if (!m_node.Keys.IsEnd(m_pos)) m_name = m_node.Keys.At(m_pos)->node->Name();
  }
  // After a change of the index: the first entry not before the remembered
  // name (the same one, or the one after it when it went).
  void Sync() const {
    if (m_version == m_node.Version) return;
    m_version = m_node.Version;
    if (m_node.Keys.IsEnd(m_pos)) {
      m_pos = m_node.Keys.PosOf(m_node.Keys.Size());  // stays at the end
      return;
    }
    const TSettingKeyScheme::TChildKey key = m_node.ChildKey(m_name);
    m_pos = m_node.Keys.LowerBound(
        [&](const TChildEntry& e) { return TSettingKeyScheme::Order(e, key); });
  }

  const TSettingKeyScheme& m_node;
  mutable TSettingKeyScheme::TChildIndex::Pos m_pos;
  mutable uint32_t m_version;
  CVelStringT m_name;  // of the entry at m_pos
};

// ---- construction -------------------------------------------------------------

TSettingKeyScheme::TSettingKeyScheme(const CVelStringT& name, int dim, int parentDim,
                                     TGenericRegistryKeyImp* parent)
    : TGenericRegistryKeyImp(name),
      NotifyList(nullptr),
      Parent(parent),
      Store(nullptr),
      Journal(nullptr),
      KeyDim(dim),
      ParentDim(parentDim),
      Version(0),
      SchemeFlags(0) {}

TSettingKeyScheme::~TSettingKeyScheme() {
  delete Paths;  // first: it unmarks the keys about to go
  DeleteKeys();
  DeleteValues();
  DeleteVelBlock(NotifyList);
  TSchemeInternals::DropJournal(*this);
  // Last: the entries and records released above may lie in the store.
  if (Store) Store->Release();
}

TGenericRegistryKeyPtr TSettingKeyScheme::Root() {
  // Function-local statics: made once, safely even when several threads
  // make the first call; destroyed at unload in reverse order (the root
  // pointer first, then the name).
  static const CVelStringT name("root", vel_text::cpAnsi);
  static const TGenericRegistryKeyPtr root(MakePlain(name, 1, 1, nullptr));
  return root;
}

TGenericRegistryKeyPtr TSettingKeyScheme::CreateRoot(const CVelStringT& name) {
  return TGenericRegistryKeyPtr(MakePlain(name, 1, 1, nullptr));
}

TSettingKeyScheme* TSettingKeyScheme::MakePlain(const CVelStringT& name, int dim, int parentDim,
                                                TGenericRegistryKeyImp* parent) {
  TSettingKeyScheme* made = new TSettingKeyScheme(name, dim, parentDim, parent);
  made->SetSchemeReads();
  return made;
}

void TSettingKeyScheme::AttachStore(TNodeStore* store) {
  if (store == Store) return;
  Span = TImageSpan();  // its bytes were the former store's
  if (store) store->AddRef();
  if (Store) Store->Release();
  Store = store;
}

bool TSettingKeyScheme::IsWritable() const { return true; }
bool TSettingKeyScheme::DoesNotify() const { return true; }
bool TSettingKeyScheme::IsMultiDimensional() const { return true; }
TGenericRegistryKeyImp* TSettingKeyScheme::GetParent() const { return Parent; }
int TSettingKeyScheme::GetKeyDim() const { return KeyDim; }
int TSettingKeyScheme::GetKeysCount() const { return static_cast<int>(Keys.Size()); }

void TSettingKeyScheme::FitChildSkip(const unsigned char* units, size_t count) {
  if (Keys.Empty()) {
    KeySkip = static_cast<uint16_t>(count < 0xFFFF ? count : 0xFFFF);
  } else {
    size_t own = 0;
    const unsigned char* first = NameUnits(Keys.At(Keys.Begin())->node, &own);
    const size_t shared = rarazurorov_detail::CommonUnits(first, own, units, count, KeySkip);
    if (shared == KeySkip) return;
    KeySkip = static_cast<uint16_t>(shared);
  }
  PrefixChildren();
}

void TSettingKeyScheme::PrefixChildren(bool prefixes) {
  Keys.ForEach([this, prefixes](TChildEntry& e) {
    if (prefixes) {
      size_t n = 0;
      const unsigned char* u = NameUnits(e.node, &n);
      e.prefix = rarazurorov_detail::Prefix64At(u, n, KeySkip);
    }
    SetHints(e);
  });
}

void TSettingKeyScheme::SetHints(TChildEntry& e) {
  // A node filed by AddKey(node, report) may be of any kind: only nodes
  // known to be plain scheme nodes get hints. A lookup through the child
  // searches its children, or its values when it has none; a key read from
  // a file has its value records side by side, the one of its first slot
  // among the first of them.
  e.hint = nullptr;
  e.records = nullptr;
  TSettingKeyScheme* const c = PlainOf(e.node);
  if (!c) return;
  e.hint = c->Keys.Empty() ? c->Values.Memory() : c->Keys.Memory();
  e.records = c->FirstRecord();
}

const void* TSettingKeyScheme::FirstRecord() const {
  if (Values.Empty()) return nullptr;
  const rarazurorov_detail::TValueSlot* s = Values.At(Values.Begin());
  return s->IsRecord() ? s->Record() : nullptr;
}

void TSettingKeyScheme::IndexChildren(bool prefixedAtZero) {
  KeySkip = 0;
  if (!Keys.Empty()) {
    size_t firstCount = 0, lastCount = 0;
    const unsigned char* first = NameUnits(Keys.At(Keys.Begin())->node, &firstCount);
    const unsigned char* last = NameUnits(Keys.At(Keys.PosOf(Keys.Size() - 1))->node, &lastCount);
    // Sorted: what the first and the last share, all share.
    KeySkip = static_cast<uint16_t>(
        rarazurorov_detail::CommonUnits(first, firstCount, last, lastCount, 0xFFFF));
  }
  PrefixChildren(KeySkip != 0 || !prefixedAtZero);
}

TGenericRegistryKeyImp* TSettingKeyScheme::GetKey(const CVelStringT& name) const {
  return FindChild(name.c_str(), name.GetLength());
}

int TSettingKeyScheme::GetChildKeyDim(const CVelStringT& name) const {
  const TGenericRegistryKeyImp* child = GetKey(name);
  return child ? child->GetKeyDim() : 0;
}

zu_std::generic_iterator<TGenericRegistryKeyImp*>* TSettingKeyScheme::CreateKeyIterator() const {
  return new TSchemeKeyIterator(*this);
}

bool TSettingKeyScheme::AcceptsChildDim(int dim) const {
  return dim >= 0 && MultiplyDimensions(GetInstanceCount(), dim) != kDimensionOverflow;
}

bool TSettingKeyScheme::FileKey(const CVelStringT& name, TGenericRegistryKeyImp* node) {
  if (name.GetLength() == 0) return false;
  if (GetKey(name)) return false;  // no replacing here
  FitChildSkip(rarazurorov_detail::UnitBytes(name.c_str()), static_cast<size_t>(name.GetLength()));
  const TChildKey key = ChildKey(name);
  const TChildIndex::Pos at = Keys.LowerBound([&](const TChildEntry& e) { return Order(e, key); });
  TChildEntry entry{key.prefix, node};
  SetHints(entry);
  Keys.Insert(at, entry);
  node->AddRef();
  ++Version;
  return true;
}

bool TSettingKeyScheme::UnfileKey(const CVelStringT& name, TGenericRegistryKeyImp* node) {
  const TChildKey key = ChildKey(name);
  auto order = [&](const TChildEntry& e) { return Order(e, key); };
  const TChildIndex::Pos at = Keys.LowerBound(order);
  if (Keys.IsEnd(at) || Keys.At(at)->node != node || order(*Keys.At(at)) != 0) return false;
  PathsChanging();
  Keys.Erase(at);
  ++Version;
  node->Release();  // REQUIRES: the caller holds its own reference
  return true;
}

bool TSettingKeyScheme::AddKey(const CVelStringT& name, int dim) {
  if (name.GetLength() == 0 || !AcceptsChildDim(dim) || GetKey(name)) return false;
  TNodeKeepAlive alive(this);
  // The local pointer holds the child until the index does; a child that
  // is not filed dies with it, unreported.
  TSettingKeyScheme* made = MakePlain(name, dim, GetInstanceCount(), this);
  made->SchemeFlags = SchemeFlags & kTracked;
  TGenericRegistryKeyPtr child(made);
  if (!FileKey(child->Name(), child)) return false;
  NotifyAddKey(child);
  return true;
}

bool TSettingKeyScheme::AddKey(TGenericRegistryKeyImp* node, bool report) {
  if (!node || !AcceptsChildDim(node->GetKeyDim())) return false;
  TNodeKeepAlive alive(this);
  if (!FileKey(node->Name(), node)) return false;
  if (report) NotifyAddKey(node);
  return true;
}

void TSettingKeyScheme::ReleaseParentLink(TGenericRegistryKeyImp* child) {
  // Children are scheme nodes (both AddKey forms file only those); the
  // cast keeps a foreign node kind, should one be filed, untouched.
  TSettingKeyScheme* scheme = SchemeOf(child);
  if (scheme && scheme->Parent == this) scheme->DetachFromParent();
}

namespace {

// Nesting of DeleteKey calls on this thread. Beyond kDeepDeletion the
// subtree is emptied on an explicit stack instead, so that a tree of any
// depth can be deleted (and destroyed) without running out of stack.
thread_local int t_deletionDepth = 0;
constexpr int kDeepDeletion = 256;

struct TDeletionDepth {
  TDeletionDepth() { ++t_deletionDepth; }
  ~TDeletionDepth() { --t_deletionDepth; }
};

}  // namespace

void TSettingKeyScheme::EmptyDeepSubtree(TSettingKeyScheme& top) {
  // The order of the nested calls: a node's values, then each child in
  // name order, emptied before it is removed and reported on its parent.
  // Children of other node kinds are deleted through their own DeleteKey.
  struct TFrame {
    TGenericRegistryKeyPtr hold;
    TSettingKeyScheme* node;
    bool valuesDone;
  };
  std::vector<TFrame> stack;
  stack.push_back(TFrame{TGenericRegistryKeyPtr(&top), &top, false});
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    TSettingKeyScheme* node = frame.node;
    if (!frame.valuesDone) {
      frame.valuesDone = true;
      node->FlushValues();
      continue;
    }
    if (!node->Keys.Empty()) {
      TGenericRegistryKeyImp* child = node->Keys.At(node->Keys.Begin())->node;
      if (TSettingKeyScheme* scheme = SchemeOf(child)) {
        stack.push_back(TFrame{TGenericRegistryKeyPtr(scheme), scheme, false});
      } else {
        const CVelStringT name = child->Name();
        if (!node->DeleteKey(name)) return;  // a child that cannot go would loop for ever
      }
      continue;
    }
    const TGenericRegistryKeyPtr done = frame.hold;
    stack.pop_back();
    if (stack.empty()) break;  // the top: its caller removes it
    // False when a callback moved it away: nothing more to do for it then.
    stack.back().node->RemoveFlushedChild(done->Name(), done);
  }
}

bool TSettingKeyScheme::DeleteKey(const CVelStringT& name) {
  TNodeKeepAlive alive(this);
  const TGenericRegistryKeyPtr child(GetKey(name));
  if (!child) return false;
  TGenericRegistryKeyImp* const node = child;
  TSettingKeyScheme* scheme = SchemeOf(node);
  if (scheme && t_deletionDepth >= kDeepDeletion) {
    EmptyDeepSubtree(*scheme);
  } else {
    TDeletionDepth depth;
    node->Flush();
  }
  // The emptying ran host code: the name may since hold another node, or
  // none.
  return RemoveFlushedChild(name, node);
}

bool TSettingKeyScheme::RemoveFlushedChild(const CVelStringT& name, TGenericRegistryKeyImp* node) {
  TNodeKeepAlive alive(this);
  const TGenericRegistryKeyPtr child(node);
  if (!UnfileKey(name, node)) return false;
  RememberDeletion(name, true);
  NotifyDeleteKey(node);
  // The removed subtree is no longer below this node: what this node's
  // grcSubtree registrations spread there goes, and the uncounted Parent
  // link goes before it could outlive this node. `child` may keep the
  // node alive past this call (as may anybody else's pointer).
  WithdrawSubtreeTargets(node);
  ReleaseParentLink(node);
  return true;
}

bool TSettingKeyScheme::RenameKey(const CVelStringT& oldName, const CVelStringT& newName) {
  if (GetKey(newName) || newName.IsEmpty()) return false;
  TNodeKeepAlive alive(this);
  const TGenericRegistryKeyPtr child(GetKey(oldName));
  if (!child) return false;
  TGenericRegistryKeyImp* const node = child;
  if (!UnfileKey(oldName, node)) return false;
  RememberDeletion(oldName, true);
  NotifyDeleteKey(node);  // still under its old name
  SetKeyName(node, newName);
  // Filing fails only when a callback took the new name meanwhile: the
  // child, already reported deleted, then leaves the tree for good.
  if (!FileKey(node->Name(), node)) {
    ReleaseParentLink(node);
    return false;
  }
  NotifyAddKey(node);
  return true;
}

bool TSettingKeyScheme::Flush() {
  TNodeKeepAlive alive(this);
  FlushValues();
  FlushKeys();
  return true;
}

void TSettingKeyScheme::FlushKeys() {
  // One child at a time through the virtual slot, so that a derived
  // deletion and every report apply; the first name is looked up afresh
  // each time because the deletion (and its callbacks) change the index.
  while (!Keys.Empty()) {
    const CVelStringT name = Keys.At(Keys.Begin())->node->Name();
    if (!DeleteKey(name)) break;  // a child that cannot go would loop forever
  }
}

void TSettingKeyScheme::DeleteKeys() {
  // Children that someone else still holds outlive this node: their links
  // to it must not dangle. The entries are taken out first, so that a
  // child's destruction never sees a half-released index. A child that
  // dies with this node gives its own children to the same list before it
  // goes, so that destroying a tree of any depth needs no deep recursion.
  // No key here is in a path index: a root dropped its index first, and any
  // other node was taken out of its parent (which drops it) before it dies.
  TChildIndex keys;
  keys.Swap(Keys);
  ++Version;
  if (keys.Empty()) return;
  std::vector<TGenericRegistryKeyImp*> dying;
  try {
    dying.reserve(keys.Size());
  } catch (const std::bad_alloc&) {
    // Without memory for the list: one level at a time, recursively.
    keys.ForEach([this](TChildEntry& e) { ReleaseParentLink(e.node); });
    keys.ForEach([](TChildEntry& e) { e.node->Release(); });
    keys.Clear();
    return;
  }
  keys.ForEach([&](TChildEntry& e) {
    ReleaseParentLink(e.node);
    dying.push_back(e.node);
  });
  keys.Clear();
  while (!dying.empty()) {
    TGenericRegistryKeyImp* node = dying.back();
    dying.pop_back();
    TSettingKeyScheme* scheme = SchemeOf(node);
    if (scheme && node->GetRefsCount() == 1 && !scheme->Keys.Empty()) {
      TChildIndex grandchildren;
      grandchildren.Swap(scheme->Keys);
      ++scheme->Version;
      bool listed = true;
      try {
        dying.reserve(dying.size() + grandchildren.Size());
      } catch (const std::bad_alloc&) {
        listed = false;
      }
      if (listed) {
        grandchildren.ForEach([&](TChildEntry& e) {
          scheme->ReleaseParentLink(e.node);
          dying.push_back(e.node);
        });
        grandchildren.Clear();
      } else {
        grandchildren.Swap(scheme->Keys);  // its own destructor takes them
      }
    }
    node->Release();
  }
}
