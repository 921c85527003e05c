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
//   auto crash = ScopedFault::Kill(Call::kRename, 1, ScopedFault::kAfterCall);
//
// The calls. Call names an entry of the table by its role; the entries of
// each system are listed in rovodaro/posix/fault_calls.h and
// rovodaro/win32/fault_calls.h. Where both systems have a call of one role
// it has one name (kWrite is write(2) on POSIX systems and WriteFile on
// Windows; kFsync fsync(2) and FlushFileBuffers; kRename rename(2) and the
// Windows rename), so a test of behaviour is written once.
//
// Counting starts when the fault is made: call 1 is the next call of the
// entry. A failing call does not reach the system; it returns what the
// system's call returns on failure (-1, MAP_FAILED, null, FALSE,
// INVALID_HANDLE_VALUE) with the error set: errno on POSIX systems; on
// Windows the Win32 error that the platform layer maps back onto the given
// errno value, so that expectations are errno values on both. A short
// transfer passes a read or write on to the system with its count cut to
// the given number of bytes. A kill ends the process at once (SIGKILL;
// Windows TerminateProcess, seen by tests/support/child_process.h as a
// SIGKILL too), before the call reaches the system or right after it
// returned; use it in a child process.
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

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "rovodaro/system_calls.h"
#include "support/child_process.h"

namespace rovodaro_test {

enum class Call : int;  // the entries: rovodaro/<system>/fault_calls.h

class ScopedFault;

namespace fault_detail {

enum class KillPoint { kNone, kBefore, kAfter };

struct Outcome {
  bool fail = false;
  int error = 0;
  size_t limit = SIZE_MAX;  // bytes a read or write may move
  KillPoint kill = KillPoint::kNone;
};

inline Outcome Decide(Call call);
// The entries as they were before the first fault on `call`.
inline const rovodaro::SystemCalls& Real(Call call);
// Sets the system's error for `error`, an errno value.
inline void SetError(int error);

// Runs one call of `call`: fails it with `failure`, or passes it on to
// `real` (given the byte limit of a short transfer), with a kill before or
// after as the faults decide.
template <class R, class F>
R Run(Call call, R failure, F&& real) {
  const Outcome o = Decide(call);
  if (o.kill == KillPoint::kBefore) KillThisProcess();
  if (o.fail) {
    SetError(o.error);
    return failure;
  }
  R result = real(o.limit);
  if (o.kill == KillPoint::kAfter) KillThisProcess();
  return result;
}

template <class T>
T Limited(T count, size_t limit) {
  return static_cast<size_t>(count) < limit ? count : static_cast<T>(limit);
}

}  // namespace fault_detail
}  // namespace rovodaro_test

#if defined(_WIN32)
#  include "rovodaro/win32/fault_calls.h"
#else
#  include "rovodaro/posix/fault_calls.h"
#endif

namespace rovodaro_test {
namespace fault_detail {

struct Slot {
  ScopedFault* top = nullptr;       // most recent fault on the entry
  rovodaro::SystemCalls base = {};  // the entry as it was before the faults
};

inline Slot g_slots[kCallCount];

inline Slot& SlotOf(Call call) { return g_slots[static_cast<int>(call)]; }

inline const rovodaro::SystemCalls& Real(Call call) { return SlotOf(call).base; }

}  // namespace fault_detail

class ScopedFault {
 public:
  enum Repeat {
    kOnce,     // only call `nth` fails
    kFromNth,  // call `nth` and every later one fail
  };
  enum When {
    kBeforeCall,  // the call does not reach the system
    kAfterCall,   // the call was made and returned
  };

  // Call `nth` (1: the next) of `call` fails with `error` (an errno value).
  // nth 0 fails nothing: the calls are only counted.
  ScopedFault(Call call, unsigned nth, int error, Repeat repeat = kOnce)
      : ScopedFault(call, nth, error, SIZE_MAX, fault_detail::KillPoint::kNone, repeat) {}

  // Call `nth` of a read or write (kRead, kWrite and their positioned
  // forms) moves at most `maxBytes` bytes; the system call is made with
  // the smaller count.
  static ScopedFault ShortTransfer(Call call, unsigned nth, size_t maxBytes,
                                   Repeat repeat = kOnce) {
    return ScopedFault(call, nth, 0, maxBytes, fault_detail::KillPoint::kNone, repeat);
  }

  // Call `nth` of `call` kills the process, `when` says at which moment.
  static ScopedFault Kill(Call call, unsigned nth, When when) {
    return ScopedFault(call, nth, 0, SIZE_MAX,
                       when == kBeforeCall ? fault_detail::KillPoint::kBefore
                                           : fault_detail::KillPoint::kAfter,
                       kOnce);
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

  // The factories return prvalues, whose copy elision is guaranteed: the
  // fault is installed once, at the address where it lives.
  ScopedFault(Call call, unsigned nth, int error, size_t limit, fault_detail::KillPoint kill,
              Repeat repeat)
      : m_call(call), m_nth(nth), m_error(error), m_limit(limit), m_kill(kill), m_repeat(repeat) {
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
    if (!due || outcome.fail || outcome.limit != SIZE_MAX ||
        outcome.kill != fault_detail::KillPoint::kNone)
      return;
    ++m_failures;
    if (m_kill != fault_detail::KillPoint::kNone) {
      outcome.kill = m_kill;
    } else if (m_limit != SIZE_MAX) {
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
  fault_detail::KillPoint m_kill;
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
