// TGenericRegistryKey::DeepCopy: merges a key instance with its subtree into
// another instance, possibly of another tree or node kind, through the node
// contract alone.
//
// Order: every child completely (all its instances, depth first), then the
// values of the key itself. What exists only in the destination stays.
//
// Names are used as they are (a key or value named "a\b" or "x[2]" is
// copied under that name), so the copy works on node operations rather
// than on paths. A copy equals its source: each value is made with the
// source's type code and element size, and an element without bytes is
// written as none (never with the bytes of another element; over stored
// bytes it leaves an empty element). A value that the destination lacks is
// made from element 0 of the source instance, which fills every element of
// every destination instance (as AddValue does); the copied instance is
// then written element by element.
//
// The copy runs host code (the destination reports its changes), which may
// change either tree: the children of a key are taken as counted pointers
// before any is copied, both nodes of a step are held while it runs, and
// values are looked up by name again for each element.

#include <climits>
#include <vector>

#include "registry/core/detail/node_keep_alive.h"
#include "registry/core/generic_registry_key.h"
#include "registry/core/registry_iterators.h"
#include "registry/foundation/bin_value.h"

using rarazurorov_detail::TNodeKeepAlive;

namespace {

// Total index of local instance `local` of a key of dimension `dim` under
// parent instance `parent`; -1 when it does not fit.
int ChildIndex(int parent, int dim, int local) {
  const long long index = static_cast<long long>(parent) * dim + local;
  return index >= 0 && index <= INT_MAX ? static_cast<int>(index) : -1;
}

// Whether `node` lies strictly below `ancestor`.
bool IsBelow(const TGenericRegistryKeyImp* node, const TGenericRegistryKeyImp* ancestor) {
  for (const TGenericRegistryKeyImp* p = node->GetParent(); p; p = p->GetParent())
    if (p == ancestor) return true;
  return false;
}

void CopyInstance(TGenericRegistryKeyImp* dst, int dstIndex, TGenericRegistryKeyImp* src,
                  int srcIndex);

void CopyKeys(TGenericRegistryKeyImp* dst, int dstIndex, TGenericRegistryKeyImp* src,
              int srcIndex) {
  if (src->GetKeysCount() <= 0) return;
  std::vector<TGenericRegistryKeyPtr> children;
  children.reserve(static_cast<size_t>(src->GetKeysCount()));
  for (TGenRegKeyIterator it(src); it;) children.emplace_back(it++);

  for (const TGenericRegistryKeyPtr& child : children) {
    const CVelStringT name = child->GetName();
    const int dim = child->GetKeyDim();
    // A destination child of another dimension goes, with all its content,
    // and is made anew; one of the same dimension stays as it is.
    if (dst->GetChildKeyDim(name) != dim) dst->DeleteKey(name);
    dst->AddKey(name, dim);
    for (int i = 0; i < child->GetKeyDim(); ++i) {
      TGenericRegistryKeyImp* const target = dst->GetKey(name);
      if (!target || i >= target->GetKeyDim()) break;  // the destination refused the key
      const int from = ChildIndex(srcIndex, child->GetKeyDim(), i);
      const int to = ChildIndex(dstIndex, target->GetKeyDim(), i);
      if (from < 0 || to < 0) break;
      CopyInstance(target, to, child, from);
    }
  }
}

void CopyValue(TGenericRegistryKeyImp* dst, int dstIndex, TGenericRegistryKeyImp* src,
               int srcIndex, const CVelStringT& name) {
  u64 from = src->HasValue(name);
  if (!from) return;
  const unsigned type = src->GetValueType(from);
  const int size = src->GetValueSize(from);
  const int dim = src->GetValueDim(from);

  u64 to = dst->HasValue(name);
  if (to && (dst->GetValueDim(to) != dim || dst->GetValueType(to) != type ||
             dst->GetValueSize(to) != size)) {
    dst->DeleteValue(to);
    to = 0;
  }
  if (!to) {
    // Made from element 0 of the source instance, so that every element of
    // every destination instance starts as a copy of it (the fill reported
    // before the addition), with the source's type code and element size
    // even when that element has no bytes. A private copy: the reports may
    // run code that changes the source.
    TSimpleBinValue first;
    first.SetValue({type, static_cast<unsigned>(size), 1}, src->GetValue(from, 0, srcIndex), true);
    if (!dst->AddValue(name, first, dim)) return;
    // The addition was reported: look both values up again.
    to = dst->HasValue(name);
    from = src->HasValue(name);
  }
  for (int i = 0; i < dim; ++i) {
    if (i > 0) {  // the last write was reported
      to = dst->HasValue(name);
      from = src->HasValue(name);
    }
    if (!to || !from || i >= dst->GetValueDim(to) || i >= src->GetValueDim(from)) break;
    const unsigned char* bytes = src->GetValue(from, i, srcIndex);
    // No bytes over no bytes: nothing to write. Over an existing element,
    // a write of no bytes leaves the storage's empty element.
    if (!bytes && !dst->GetValue(to, i, dstIndex)) continue;
    dst->SetValue(to, i, dstIndex, bytes);
  }
}

void CopyValues(TGenericRegistryKeyImp* dst, int dstIndex, TGenericRegistryKeyImp* src,
                int srcIndex) {
  if (src->GetValuesCount() <= 0) return;
  std::vector<CVelStringT> names;
  names.reserve(static_cast<size_t>(src->GetValuesCount()));
  for (TGenRegValueIterator it(src); it;) {
    u64 handle = it++;
    names.push_back(src->GetValueName(handle));
  }
  for (const CVelStringT& name : names) CopyValue(dst, dstIndex, src, srcIndex, name);
}

void CopyInstance(TGenericRegistryKeyImp* dst, int dstIndex, TGenericRegistryKeyImp* src,
                  int srcIndex) {
  const TNodeKeepAlive keepDst(dst);
  const TNodeKeepAlive keepSrc(src);
  CopyKeys(dst, dstIndex, src, srcIndex);
  CopyValues(dst, dstIndex, src, srcIndex);
}

}  // namespace

void TGenericRegistryKey::DeepCopy(const TGenericRegistryKey& source) {
  TGenericRegistryKeyImp* const dst = m_node;
  TGenericRegistryKeyImp* const src = source.m_node;
  // Into its own subtree the copy would meet the keys it makes without end.
  if (!dst || !src || IsBelow(dst, src)) return;
  CopyInstance(dst, m_index, src, source.m_index);
}
