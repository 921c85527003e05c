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
// A watcher (Watch) learns of the contents as they grow, in slices of
// about kSlice bytes, and of every move of the block: so that another
// thread may read what the contents hold already (a file written while the
// rest is still being made).
//
// Thread-safety: one thread at a time; a watcher that lets another thread
// read the contents keeps it off the block while the block moves.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "rovodaro/vel_alloc.h"

class TGenRegOutBuffer {
 public:
  // Told of the buffer's changes, on the thread that makes them.
  class TWatcher {
   public:
    // The block is about to move (or to fail to): nobody may read it
    // until Moved.
    virtual void Moving() = 0;
    // After Moving: the block is at `data` now (where it was, when it could
    // not grow).
    virtual void Moved(const unsigned char* data) = 0;
    // The contents are `size` bytes now (never fewer than before).
    virtual void Committed(size_t size) = 0;

   protected:
    ~TWatcher() = default;
  };
  // The free tail a watched buffer gives at a time: the contents reach the
  // watcher about this often.
  static constexpr size_t kSlice = 1024 * 1024;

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
      if (m_watcher) m_watcher->Moving();
      void* grown = m_data ? std::realloc(m_data, capacity) : rovodaro::vel_malloc(capacity);
      if (m_watcher) m_watcher->Moved(grown ? static_cast<unsigned char*>(grown) : m_data);
      if (!grown) return nullptr;
      m_data = static_cast<unsigned char*>(grown);
      m_capacity = capacity;
    }
    m_limit = m_size + (bytes > kSlice ? bytes : kSlice);
    return m_data + m_size;
  }
  // For a writer that knows about how large the contents will grow: an
  // empty buffer takes a block of `bytes` now, advised to take large pages
  // when it is large (the page faults of fresh memory are a good part of
  // making a whole file in memory; a block that grows by moving is not
  // advised, as moving large pages costs more). False when memory cannot
  // be had (nothing changes). A buffer that holds a block already, or a
  // small size, is left as it is (true).
  bool Presize(size_t bytes) {
    if (m_data || bytes < rovodaro::kLargeBlockBytes) return true;
    void* block = rovodaro::vel_malloc(bytes);
    if (!block) return false;
    rovodaro::AdviseLargeBlock(block, bytes);
    m_data = static_cast<unsigned char*>(block);
    m_capacity = bytes;
    return true;
  }
  // The free tail the last Reserve gave: all of it, or for a watched
  // buffer at most the larger of the bytes asked for and kSlice.
  size_t Free() const {
    if (!m_watcher || m_limit > m_capacity) return m_capacity - m_size;
    return m_limit - m_size;
  }
  // For the writer: the first `bytes` of the free tail now belong to the
  // contents. REQUIRES: a Reserve of at least that many before.
  void Commit(size_t bytes) {
    m_size += bytes;
    if (m_watcher && bytes) m_watcher->Committed(m_size);
  }
  size_t Capacity() const { return m_capacity; }
  // From now on `watcher` (null: none) is told of the changes; it must
  // outlive the buffer or be taken away first.
  void Watch(TWatcher* watcher) { m_watcher = watcher; }
  // Hands the block (vel_malloc'd, to be freed with std::free) to the
  // caller and leaves the buffer empty; null when nothing was written.
  unsigned char* Release() {
    unsigned char* data = m_data;
    m_data = nullptr;
    m_size = m_capacity = 0;
    return data;
  }

 private:
  unsigned char* m_data = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
  size_t m_limit = 0;  // where the free tail of a watched buffer ends
  TWatcher* m_watcher = nullptr;
};
