// TNodeStore: a counted arena plus an adopted image.
//
// Chunks grow geometrically up to 1 MiB: a load makes about one allocation
// per MiB it keeps, the waste at the end of each chunk stays a small share
// of what was handed out, and the last chunk leaves at most 1 MiB unused.

#include "registry/scheme/detail/node_store.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr size_t kFirstChunk = size_t(16) << 10;
constexpr size_t kLargestChunk = size_t(1) << 20;

}  // namespace

struct TNodeStore::TChunk {
  TChunk* next;
  size_t size;  // bytes after the header
};

TNodeStore* TNodeStore::Create() {
  void* block = std::malloc(sizeof(TNodeStore));
  if (!block) throw std::bad_alloc();
  return new (block) TNodeStore();
}

TNodeStore::~TNodeStore() {
  while (m_chunks) {
    TChunk* next = m_chunks->next;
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

void* TNodeStore::Allocate(size_t bytes) {
  bytes = (bytes + 7) & ~size_t(7);
  if (bytes > m_left) {
    size_t size = m_chunks ? m_chunks->size * 2 : kFirstChunk;
    if (size > kLargestChunk) size = kLargestChunk;
    if (size < bytes) size = bytes;
    // The header keeps the chunk's data 8-aligned.
    static_assert(sizeof(TChunk) % 8 == 0, "chunk header keeps alignment");
    TChunk* chunk = static_cast<TChunk*>(std::malloc(sizeof(TChunk) + size));
    if (!chunk) throw std::bad_alloc();
    chunk->next = m_chunks;
    chunk->size = size;
    m_chunks = chunk;
    m_free = reinterpret_cast<unsigned char*>(chunk + 1);
    m_left = size;
  }
  void* p = m_free;
  m_free += bytes;
  m_left -= bytes;
  m_arenaBytes += bytes;
  return p;
}
