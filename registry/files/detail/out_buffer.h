// registry/files/detail/out_buffer.h (internal, not installed)
//
// TGenRegOutBuffer: a growable block of memory that a TGenRegOutFile fills
// instead of a file (its memory constructors), so that a key source can read
// what was written before any byte reaches the disk.
//
//   TGenRegOutBuffer bytes;
//   {
//     TGenRegOutFile out(bytes, comment, false, 0x200);
//     out.DeepCopy(TGenericRegistryKey(root, 0), false);
//     if (!out.Close()) ...
//   }
//   check(bytes.Data(), bytes.Size());
//
// The writer encodes straight into the block's free tail, so nothing is
// staged. The block comes from rovodaro::vel_malloc (so that a test can make
// it fail) and doubles with realloc when it is full (large blocks are moved
// by the system without a copy); it may move then, so Data() is valid until
// the next write into the buffer.
//
// Thread-safety: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "rovodaro/vel_alloc.h"

class TGenRegOutBuffer {
 public:
  TGenRegOutBuffer() = default;
  ~TGenRegOutBuffer() { std::free(m_data); }
  TGenRegOutBuffer(const TGenRegOutBuffer&) = delete;
  TGenRegOutBuffer& operator=(const TGenRegOutBuffer&) = delete;

  const unsigned char* Data() const { return m_data; }
  size_t Size() const { return m_size; }

  // The free tail after Size(), at least `bytes` long; null when memory
  // cannot be had (nothing changes then).
  unsigned char* Reserve(size_t bytes) {
    if (m_capacity - m_size < bytes) {
      if (bytes > static_cast<size_t>(-1) / 4 - m_size) return nullptr;
      size_t capacity = m_capacity < 4096 ? 4096 : m_capacity;
      while (capacity - m_size < bytes) capacity *= 2;
      void* grown = m_data ? std::realloc(m_data, capacity) : rovodaro::vel_malloc(capacity);
      if (!grown) return nullptr;
      m_data = static_cast<unsigned char*>(grown);
      m_capacity = capacity;
    }
    return m_data + m_size;
  }
  // For the writer: the first `bytes` of the free tail now belong to the
  // contents. REQUIRES: a Reserve of at least that many before.
  void Commit(size_t bytes) { m_size += bytes; }
  size_t Capacity() const { return m_capacity; }

 private:
  unsigned char* m_data = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
};
