// registry/scheme/detail/node_store.h (internal, not installed)
//
// TNodeStore: the memory that the nodes of one load share: the private image
// of the file (when the source made one) and an arena in which the reader
// puts what cannot stay in the image (value records converted from other
// forms of key files, the slot and child arrays of every key).
//
//   TNodeStore* store = TNodeStore::Create();       // count 1
//   void* p = store->Allocate(64);                   // lives as long as the store
//   node->AttachStore(store);                        // the node counts it too
//   store->Release();
//
// Every node whose entries or values point into a store holds one counted
// reference to it, so the store lives as long as the last such node, also
// after the key source that made it is gone. Counts are plain integers.
// A first load also puts its nodes themselves into a store of their own,
// which holds no image (TInKeyImp's allocation functions; each node counts
// that store too).
//
// Allocate throws std::bad_alloc when memory is exhausted; memory handed
// out is never returned before the store dies.
//
// Thread-safety: with the tree, one thread at a time.
#pragma once

#include <cstddef>


class TNodeStore {
 public:
  typedef void (*TImageRelease)(unsigned char* data, size_t size);

  // A new, empty store with one reference (the caller's).
  static TNodeStore* Create();

  void AddRef() { ++m_refs; }
  // At 0 the image is released and the arena freed.
  void Release();

  // Keeps `data` (`size` bytes) until the store dies, then hands it to
  // `release`. At most one image per store.
  void AdoptImage(unsigned char* data, size_t size, TImageRelease release);

  // Keeps `other` alive as long as this store (for values that could not
  // leave it when a node moved to this store). Throws std::bad_alloc.
  void Retain(TNodeStore* other);

  // `bytes` of arena memory aligned to 8. Throws std::bad_alloc.
  void* Allocate(size_t bytes);
  // Arena bytes handed out so far.
  size_t ArenaBytes() const { return m_arenaBytes; }

  TNodeStore(const TNodeStore&) = delete;
  TNodeStore& operator=(const TNodeStore&) = delete;

 private:
  struct TChunk;
  // A chunk of at least `size` bytes after its header; from kLargestChunk
  // on of whole large pages where the system gives them. Throws
  // std::bad_alloc.
  static TChunk* NewChunk(size_t size);

  TNodeStore() = default;
  ~TNodeStore();

  // The bytes after the header of a chunk of one large page.
  static const size_t kLargestChunk;

  unsigned m_refs = 1;
  unsigned char* m_image = nullptr;
  size_t m_imageSize = 0;
  TImageRelease m_release = nullptr;
  TChunk* m_chunks = nullptr;   // newest first
  unsigned char* m_free = nullptr;  // in the newest chunk
  size_t m_left = 0;
  size_t m_arenaBytes = 0;
  TNodeStore** m_retained = nullptr;  // counted
  size_t m_retainedCount = 0;
};
