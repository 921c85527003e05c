// TNodeStore: a counted arena plus an adopted image.
//
// Chunks grow geometrically up to a large page (2 MiB): a load makes about
// one allocation per 2 MiB it keeps, the waste at the end of each chunk
// stays a small share of what was handed out, and the last chunk leaves at
// most 2 MiB unused. The largest chunks are whole large pages from the
// system where it gives them: what a lookup reads in a large tree is spread
// at random over its arrays, and in small pages most of a lookup's wait is
// on misses of the address cache, not of the data cache.

#include "registry/scheme/detail/node_store.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "registry/foundation/detail/sanitizer.h"
#include "rovodaro/vel_alloc.h"

namespace {

constexpr size_t kFirstChunk = size_t(16) << 10;

}  // namespace

struct TNodeStore::TChunk {
  TChunk* next;
  size_t size;         // bytes after the header
  size_t largeBlocks;  // 0: from the heap
};

const size_t TNodeStore::kLargestChunk = rovodaro::kLargeBlockBytes - sizeof(TChunk);

TNodeStore* TNodeStore::Create() {
  void* block = std::malloc(sizeof(TNodeStore));
  if (!block) throw std::bad_alloc();
  return new (block) TNodeStore();
}

TNodeStore::~TNodeStore() {
  while (m_chunks) {
    TChunk* next = m_chunks->next;
    RARAZUROROV_UNPOISON(m_chunks + 1, m_chunks->size);
    if (m_chunks->largeBlocks)
      rovodaro::FreeLargeBlocks(m_chunks, m_chunks->largeBlocks);
    else
      std::free(m_chunks);
    m_chunks = next;
  }
  if (m_image && m_release) m_release(m_image, m_imageSize);
  for (size_t i = 0; i < m_retainedCount; ++i) m_retained[i]->Release();
  std::free(m_retained);
}

void TNodeStore::Retain(TNodeStore* other) {
  if (!other || other == this) return;
  for (size_t i = 0; i < m_retainedCount; ++i)
    if (m_retained[i] == other) return;
  void* block = std::realloc(m_retained, (m_retainedCount + 1) * sizeof(TNodeStore*));
  if (!block) throw std::bad_alloc();
  m_retained = static_cast<TNodeStore**>(block);
  m_retained[m_retainedCount++] = other;
  other->AddRef();
}

void TNodeStore::Release() {
  if (--m_refs != 0) return;
  this->~TNodeStore();
  std::free(this);
}

void TNodeStore::AdoptImage(unsigned char* data, size_t size, TImageRelease release) {
  m_image = data;
  m_imageSize = size;
  m_release = release;
}

TNodeStore::TChunk* TNodeStore::NewChunk(size_t size) {
  // The header keeps the chunk's data 8-aligned.
  static_assert(sizeof(TChunk) % 8 == 0, "chunk header keeps alignment");
  if (size > SIZE_MAX - sizeof(TChunk) - rovodaro::kLargeBlockBytes) throw std::bad_alloc();
  if (size >= kLargestChunk) {
    const size_t blocks =
        (sizeof(TChunk) + size + rovodaro::kLargeBlockBytes - 1) / rovodaro::kLargeBlockBytes;
    if (void* block = rovodaro::AllocateLargeBlocks(blocks)) {
      TChunk* chunk = static_cast<TChunk*>(block);
      chunk->size = blocks * rovodaro::kLargeBlockBytes - sizeof(TChunk);
      chunk->largeBlocks = blocks;
      return chunk;
    }
  }
  TChunk* chunk = static_cast<TChunk*>(std::malloc(sizeof(TChunk) + size));
  if (!chunk) throw std::bad_alloc();
  chunk->size = size;
  chunk->largeBlocks = 0;
  return chunk;
}

void* TNodeStore::Allocate(size_t bytes) {
  bytes = (bytes + 7) & ~size_t(7);
  if (bytes > m_left) {
    size_t size = m_chunks ? m_chunks->size * 2 : kFirstChunk;
    if (size > kLargestChunk) size = kLargestChunk;
    if (size < bytes) size = bytes;
    TChunk* chunk = NewChunk(size);
    chunk->next = m_chunks;
    m_chunks = chunk;
    m_free = reinterpret_cast<unsigned char*>(chunk + 1);
    m_left = chunk->size;
  }
  void* p = m_free;
  m_free += bytes;
  m_left -= bytes;
  m_arenaBytes += bytes;
  return p;
}
