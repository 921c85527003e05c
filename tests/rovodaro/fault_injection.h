// tests/rovodaro/fault_injection.h
//
// Fault injection for tests, over the platform layer's system call table
// (rovodaro::Sys()). A ScopedFault replaces one entry of the table while it
// lives and restores it when destroyed:
//
//   #include "rovodaro/fault_injection.h"
//   using rovodaro_test::Call;
//   using rovodaro_test::ScopedFault;
//
//   {
//     ScopedFault fault(Call::kWrite, 3, ENOSPC);   // the 3rd write fails
//     EXPECT_FALSE(writer.Save());
//     EXPECT_EQ(1u, fault.Failures());
//   }
//   ScopedFault broken(Call::kFsync, 1, EIO, ScopedFault::kFromNth);  // every fsync
//   auto trickle = ScopedFault::ShortTransfer(Call::kWrite, 1, 3,
//                                             ScopedFault::kFromNth);  // <= 3 bytes each
//   auto counter = ScopedFault::Counter(Call::kRename);   // only counts
//   ... counter.Calls() ...
//
// Counting starts when the fault is made: call 1 is the next call of the
// entry. A failing call does not reach the system; it returns what the
// POSIX call returns on failure (-1, MAP_FAILED, or null for malloc) with
// errno set to the given error. A short transfer passes a read or write on
// to the system with its count cut to the given number of bytes.
//
// A common pattern tests every failure point of an operation in turn:
//
//   unsigned writes;
//   { auto counter = ScopedFault::Counter(Call::kWrite); Save(); writes = counter.Calls(); }
//   for (unsigned n = 1; n <= writes; ++n) {
//     ScopedFault fault(Call::kWrite, n, EIO);
//     EXPECT_FALSE(Save()) << "write " << n;
//   }
//
// Several faults may be active at once, on one entry or on several; every
// fault on an entry counts each call, and the most recently made one that
// fires decides the call. Faults may be destroyed in any order; the entry
// returns to what it was before the first of them when the last one goes.
// An entry that a test replaced by hand before making a fault is kept as
// the "real" call underneath.
//
// Thread-compatibility: the faults keep plain counters. Make and destroy
// them while no other thread uses the platform layer; calls from other
// threads while a fault is active are counted without synchronisation, so
// use faults in single-threaded tests.
#pragma once

#include <sys/mman.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "rovodaro/system_calls.h"

namespace rovodaro_test {

// The entries of rovodaro::SystemCalls.
enum class Call {
  kOpen,
  kClose,
  kRead,
  kWrite,
  kLseek,
  kFtruncate,
  kFsync,
  kFstat,
  kMmap,
  kMunmap,
  kUnlink,
  kRename,
  kMkstemp,
  kMalloc,
  kStat,
  kChmod,
};

class ScopedFault;

namespace fault_detail {

constexpr int kCallCount = static_cast<int>(Call::kChmod) + 1;

struct Outcome {
  bool fail = false;
  int error = 0;
  size_t limit = SIZE_MAX;  // bytes a read or write may move
};

struct Slot {
  ScopedFault* top = nullptr;      // most recent fault on the entry
  rovodaro::SystemCalls base = {};  // the entry as it was before the faults
};

inline Slot g_slots[kCallCount];

inline Slot& SlotOf(Call call) { return g_slots[static_cast<int>(call)]; }

inline Outcome Decide(Call call);

inline int Open(const char* path, int flags, mode_t mode) {
  const Outcome o = Decide(Call::kOpen);
  if (o.fail) return errno = o.error, -1;
  return SlotOf(Call::kOpen).base.open(path, flags, mode);
}
inline int Close(int fd) {
  const Outcome o = Decide(Call::kClose);
  if (o.fail) return errno = o.error, -1;
  return SlotOf(Call::kClose).base.close(fd);
}
inline ssize_t Read(int fd, void* buffer, size_t count) {
  const Outcome o = Decide(Call::kRead);
  if (o.fail) return errno = o.error, -1;
  return SlotOf(Call::kRead).base.read(fd, buffer, count < o.limit ? count : o.limit);
}
inline ssize_t Write(int fd, const void* buffer, size_t count) {
  const Outcome o = Decide(Call::kWrite);
  if (o.fail) return errno = o.error, -1;
  return SlotOf(Call::kWrite).base.write(fd, buffer, count < o.limit ? count : o.limit);
}
inline off_t Lseek(int fd, off_t offset, int whence) {
  const Outcome o = Decide(Call::kLseek);
  if (o.fail) return errno = o.error, -1;
  return SlotOf(Call::kLseek).base.lseek(fd, offset, whence);
}
inline int Ftruncate(int fd, off_t length) {
  const Outcome o = Decide(Call::kFtruncate);
  if (o.fail) return errno = o.error, -1;
  return SlotOf(Call::kFtruncate).base.ftruncate(fd, length);
}
inline int Fsync(int fd) {
  const Outcome o = Decide(Call::kFsync);
  if (o.fail) return errno = o.error, -1;
  return SlotOf(Call::kFsync).base.fsync(fd);
}
inline int Fstat(int fd, struct stat* info) {
  const Outcome o = Decide(Call::kFstat);
  if (o.fail) return errno = o.error, -1;
  return SlotOf(Call::kFstat).base.fstat(fd, info);
}
inline void* Mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  const Outcome o = Decide(Call::kMmap);
  if (o.fail) return errno = o.error, MAP_FAILED;
  return SlotOf(Call::kMmap).base.mmap(address, length, protection, flags, fd, offset);
}
inline int Munmap(void* address, size_t length) {
  const Outcome o = Decide(Call::kMunmap);
  if (o.fail) return errno = o.error, -1;
  return SlotOf(Call::kMunmap).base.munmap(address, length);
}
inline int Unlink(const char* path) {
  const Outcome o = Decide(Call::kUnlink);
  if (o.fail) return errno = o.error, -1;
  return SlotOf(Call::kUnlink).base.unlink(path);
}
inline int Rename(const char* from, const char* to) {
  const Outcome o = Decide(Call::kRename);
  if (o.fail) return errno = o.error, -1;
  return SlotOf(Call::kRename).base.rename(from, to);
}
inline int Mkstemp(char* pattern) {
  const Outcome o = Decide(Call::kMkstemp);
  if (o.fail) return errno = o.error, -1;
  return SlotOf(Call::kMkstemp).base.mkstemp(pattern);
}
inline void* Malloc(size_t size) {
  const Outcome o = Decide(Call::kMalloc);
  if (o.fail) return errno = o.error, nullptr;
  return SlotOf(Call::kMalloc).base.malloc(size);
}
inline int Stat(const char* path, struct stat* info) {
  const Outcome o = Decide(Call::kStat);
  if (o.fail) return errno = o.error, -1;
  return SlotOf(Call::kStat).base.stat(path, info);
}
inline int Chmod(const char* path, mode_t mode) {
  const Outcome o = Decide(Call::kChmod);
  if (o.fail) return errno = o.error, -1;
  return SlotOf(Call::kChmod).base.chmod(path, mode);
}

// Copies entry `call` of `from` into `to`.
inline void CopyEntry(rovodaro::SystemCalls& to, const rovodaro::SystemCalls& from, Call call) {
  switch (call) {
    case Call::kOpen: to.open = from.open; break;
    case Call::kClose: to.close = from.close; break;
    case Call::kRead: to.read = from.read; break;
    case Call::kWrite: to.write = from.write; break;
    case Call::kLseek: to.lseek = from.lseek; break;
    case Call::kFtruncate: to.ftruncate = from.ftruncate; break;
    case Call::kFsync: to.fsync = from.fsync; break;
    case Call::kFstat: to.fstat = from.fstat; break;
    case Call::kMmap: to.mmap = from.mmap; break;
    case Call::kMunmap: to.munmap = from.munmap; break;
    case Call::kUnlink: to.unlink = from.unlink; break;
    case Call::kRename: to.rename = from.rename; break;
    case Call::kMkstemp: to.mkstemp = from.mkstemp; break;
    case Call::kMalloc: to.malloc = from.malloc; break;
    case Call::kStat: to.stat = from.stat; break;
    case Call::kChmod: to.chmod = from.chmod; break;
  }
}

// The table whose every entry is the faulty form.
inline const rovodaro::SystemCalls& FaultyCalls() {
  static const rovodaro::SystemCalls calls = {Open,  Close,  Read,   Write,  Lseek,
                                              Ftruncate, Fsync, Fstat, Mmap, Munmap,
                                              Unlink, Rename, Mkstemp, Malloc,
                                              Stat,   Chmod};
  return calls;
}

}  // namespace fault_detail

class ScopedFault {
 public:
  enum Repeat {
    kOnce,     // only call `nth` fails
    kFromNth,  // call `nth` and every later one fail
  };

  // Call `nth` (1: the next) of `call` fails with `error`. nth 0 fails
  // nothing: the calls are only counted.
  ScopedFault(Call call, unsigned nth, int error, Repeat repeat = kOnce)
      : m_call(call), m_nth(nth), m_error(error), m_limit(SIZE_MAX), m_repeat(repeat) {
    Install();
  }

  // Call `nth` of read or write (kRead, kWrite) moves at most `maxBytes`
  // bytes; the system call is made with the smaller count.
  static ScopedFault ShortTransfer(Call call, unsigned nth, size_t maxBytes,
                                   Repeat repeat = kOnce) {
    return ScopedFault(call, nth, 0, maxBytes, repeat);
  }

  // Counts the calls of `call` and changes none.
  static ScopedFault Counter(Call call) { return ScopedFault(call, 0, 0, kOnce); }

  ~ScopedFault() { Remove(); }

  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

  // Calls of the entry since this fault was made.
  unsigned Calls() const { return m_calls; }
  // Calls this fault made fail (or cut short).
  unsigned Failures() const { return m_failures; }

 private:
  friend fault_detail::Outcome fault_detail::Decide(Call call);

  ScopedFault(Call call, unsigned nth, int error, size_t limit, Repeat repeat)
      : m_call(call), m_nth(nth), m_error(error), m_limit(limit), m_repeat(repeat) {
    Install();
  }

  void Install() {
    fault_detail::Slot& slot = fault_detail::SlotOf(m_call);
    if (!slot.top) {
      fault_detail::CopyEntry(slot.base, rovodaro::Sys(), m_call);
      fault_detail::CopyEntry(rovodaro::Sys(), fault_detail::FaultyCalls(), m_call);
    }
    m_below = slot.top;
    slot.top = this;
  }

  void Remove() {
    fault_detail::Slot& slot = fault_detail::SlotOf(m_call);
    for (ScopedFault** link = &slot.top; *link; link = &(*link)->m_below) {
      if (*link == this) {
        *link = m_below;
        break;
      }
    }
    if (!slot.top) fault_detail::CopyEntry(rovodaro::Sys(), slot.base, m_call);
  }

  // Counts one call; fires into `outcome` unless a more recent fault did.
  void Observe(fault_detail::Outcome& outcome) {
    ++m_calls;
    const bool due = m_nth != 0 && (m_calls == m_nth || (m_repeat == kFromNth && m_calls > m_nth));
    if (!due || outcome.fail || outcome.limit != SIZE_MAX) return;
    ++m_failures;
    if (m_limit != SIZE_MAX) {
      outcome.limit = m_limit;
    } else {
      outcome.fail = true;
      outcome.error = m_error;
    }
  }

  Call m_call;
  unsigned m_nth;
  int m_error;
  size_t m_limit;  // SIZE_MAX: the call fails; else the bytes it may move
  Repeat m_repeat;
  unsigned m_calls = 0;
  unsigned m_failures = 0;
  ScopedFault* m_below = nullptr;  // the next older fault on the entry
};

namespace fault_detail {

inline Outcome Decide(Call call) {
  Outcome outcome;
  for (ScopedFault* fault = SlotOf(call).top; fault; fault = fault->m_below)
    fault->Observe(outcome);
  return outcome;
}

}  // namespace fault_detail
}  // namespace rovodaro_test
