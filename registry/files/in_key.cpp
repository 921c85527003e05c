// registry/files/in_key.cpp
//
// TInKey: the common base of the key sources: the empty tree, the header
// check and the load of an image into the root. TInImageKey: a source on an
// image the caller holds. TStringLookup: the host's string table.

#include "registry/files/in_key.h"

#include <climits>
#include <new>
#include <utility>
#include <vector>

#include "registry/files/detail/key_file_reader.h"
#include "registry/files/in_key_imp.h"
#include "registry/files/key_file_format.h"
#include "registry/files/detail/tree_sync.h"
#include "registry/scheme/detail/node_store.h"
#include "registry/scheme/detail/scheme_internals.h"

TStringLookup::~TStringLookup() {}

TInKey::TInKey(const CVelStringT& name, TStringLookup* strings)
    : m_error(esNoData),
      m_root(),
      m_strings(strings),
      m_name(name),
      m_comment(),
      m_version(0),
      m_text(false),
      m_unicode(true),
      m_errorOffset(0),
      m_endsWithTerminator(false),
      m_copyBudgetCharged(0),
      m_arenaBytes(0) {}

TInKey::~TInKey() {}

TInKeyImp* TInKey::CreateKeyImp(const CVelStringT& name, int dim, int parentDim,
                                TGenericRegistryKeyImp* parent, const TInKey& owner, bool text,
                                bool unicode) const {
  TInKeyImp* made = new TInKeyImp(name, dim, parentDim, parent, owner, text, unicode);
  made->SetSchemeReads();
  return made;
}

void TInKey::CreateKey(const CVelStringT& comment) {
  m_error = esOk;
  m_errorOffset = 0;
  m_endsWithTerminator = false;
  m_copyBudgetCharged = 0;
  m_arenaBytes = 0;
  m_comment = comment;
  if (!m_root) {
    m_root = NewRoot(false);
    m_root->SetDirty(grcAllChanges);
  }
}

TGenericRegistryKeyPtr TInKey::NewRoot(bool text) const {
  TInKeyImp* root = CreateKeyImp(key_file::kRootName, 1, 1, nullptr, *this, text, m_unicode);
  TSchemeInternals::AttachStore(*root, m_loadStore);
  TSchemeInternals::SetTracked(*root, m_tracked);
  return TGenericRegistryKeyPtr(root);
}

void TInKey::CreateKey(const unsigned char* image, int size, const CVelStringT& expectedComment) {
  m_errorOffset = 0;
  m_endsWithTerminator = false;
  m_copyBudgetCharged = 0;
  m_arenaBytes = 0;
  if (!image || size <= 0) {
    m_error = esNoData;
    return;
  }
  try {
    TInKeyReader::THeader header;
    const unsigned char* cursor = image;
    const TErrorState headerError =
        TInKeyReader::ReadHeader(image, static_cast<size_t>(size), m_strings, header, cursor);
    m_unicode = header.unicode;
    if (header.hasSyntax) m_text = header.text;
    if (header.hasVersion) m_version = header.version;
    if (header.hasComment) m_comment = header.comment;
    m_errorOffset = static_cast<size_t>(cursor - image);
    if (headerError) {
      m_error = headerError;
      return;
    }
    if (!expectedComment.IsEmpty() && expectedComment.Compare(m_comment) != 0) {
      m_error = esCommentMismatch;
      return;
    }
    // The image is read into a fresh root. A root that exists already
    // stays: it takes what the fresh one holds, keeping its nodes and values
    // (see tree_sync.h).
    const TGenericRegistryKeyPtr fresh = NewRoot(m_text);
    // The root is always made by CreateKeyImp, so it is an in-file node.
    TInKeyImp* root = static_cast<TInKeyImp*>(static_cast<TGenericRegistryKeyImp*>(fresh));
    root->m_text = m_text;
    root->m_unicode = m_unicode;
    // The nodes share one store: the source's, or one of this load.
    TNodeStore* own = m_loadStore ? nullptr : TNodeStore::Create();
    struct TRelease {
      TNodeStore* store;
      ~TRelease() {
        if (store) store->Release();
      }
    } release{own};
    // A first load puts its nodes together in memory of their own. The
    // nodes of a reload's fresh tree come from the heap: most of them go
    // again once merged, and node memory goes back only with its last node.
    struct TLoadNodes {
      TNodeStore*& nodes;
      ~TLoadNodes() {
        if (nodes) nodes->Release();
        nodes = nullptr;
      }
    } loadNodes{m_loadNodes};
    if (!m_root) m_loadNodes = TNodeStore::Create();
    TNodeStore* store = m_loadStore ? m_loadStore : own;
    const size_t arena = store->ArenaBytes();
    // The reader makes its nodes clean and writes no value: what it read
    // carries neither dirty bits nor change marks.
    const TInKeyReader::TResult result =
        TInKeyReader::ReadTree(*root, cursor, image, static_cast<size_t>(size), store);
    m_error = result.error;
    m_errorOffset = result.offset;
    m_endsWithTerminator = result.endsWithTerminator;
    m_copyBudgetCharged = result.copyBudgetCharged;
    m_arenaBytes = store->ArenaBytes() - arena;
    if (!m_root) {
      m_root = fresh;
    } else {
      // What comes from the file marks nothing; the unsaved changes of the
      // tree keep their marks. Only a file that reads whole, up to its final
      // terminator at its very end, tells that what it lacks was deleted: one
      // that a fault, a cut or an outside program left shorter (or followed
      // by other bytes, such as the zeros of a file grown before it was
      // written) may lack what nobody deleted.
      TInKeyImp* live = static_cast<TInKeyImp*>(static_cast<TGenericRegistryKeyImp*>(m_root));
      SyncTree(*live, *root, m_error == esOk && m_endsWithTerminator);
    }
  } catch (const std::bad_alloc&) {
    // A reading cut short leaves the tree as it was, a sync cut short with
    // what it took over so far; the load is reported as one without data.
    m_error = esNoData;
    m_endsWithTerminator = false;
  }
}

TInKey::TLoadFacts TInKey::Validate(const unsigned char* image, size_t size,
                                    const CVelStringT& expectedComment, TStringLookup* strings) {
  return TInKeyReader::Validate(image, size, expectedComment, strings);
}

TInKey::TLoadFacts TInKey::ValidateContinuation(const unsigned char* fragment, size_t fragmentSize,
                                                size_t logicalFileSize, size_t chargedSoFar,
                                                bool text, bool unicode, TStringLookup* strings) {
  return TInKeyReader::ValidateContinuation(fragment, fragmentSize, logicalFileSize, chargedSoFar,
                                            text, unicode, strings);
}

void TInKey::SetFileForm(bool text, bool unicode, unsigned long version) {
  m_version = version;
  if (m_text == text && m_unicode == unicode) return;
  m_text = text;
  m_unicode = unicode;
  if (!m_root) return;
  std::vector<TGenericRegistryKeyImp*> pending(1, m_root);
  while (!pending.empty()) {
    TGenericRegistryKeyImp* node = pending.back();
    pending.pop_back();
    if (TInKeyImp* in = dynamic_cast<TInKeyImp*>(node)) {
      in->m_text = text;
      in->m_unicode = unicode;
      TSchemeInternals::Children(std::as_const(*in)).ForEach(
          [&](const rarazurorov_detail::TChildEntry& e) { pending.push_back(e.node); });
    }
  }
}

const char* TInKey::DescribeError(unsigned errorState) {
  switch (errorState) {
    case esOk: return "read completely";
    case esNoData: return "no data";
    case esBadHeader: return "bad header";
    case esTruncated: return "data ends inside a record";
    case esBadTag: return "unrecognised tag or token";
    case esBadDimension: return "value dimension 0 or larger than the file";
    case esBadSize: return "element size larger than the file";
    case esBadVersion: return "version neither 0x100 nor 0x200";
    case esCommentMismatch: return "comment differs from the expected one";
    case esTooDeep: return "keys nested deeper than 512 levels";
  }
  return "unknown error";
}

TInImageKey::TInImageKey(const unsigned char* image, size_t size,
                         const CVelStringT& expectedComment, TStringLookup* strings)
    : TInKey(CVelStringT(), strings) {
  // Offsets and sizes of an image are 32-bit signed numbers.
  if (size > static_cast<size_t>(INT_MAX)) return;  // error state stays 16
  CreateKey(image, static_cast<int>(size), expectedComment);
}

TInImageKey::~TInImageKey() {}
