// rovodaro/system_calls.h
//
// The one place through which the platform layer reaches the operating
// system. Each system has its own table (rovodaro/posix/system_calls.h,
// rovodaro/win32/system_calls.h): one entry per call the layer makes, with
// the signature and the error convention of that system's call of the same
// name. Tests replace single entries to inject faults (fail the Nth write,
// a short write, a failed rename or sync, a failed allocation, a kill) and
// restore the table afterwards:
//
//   rovodaro::SystemCalls saved = rovodaro::Sys();
//   rovodaro::Sys().rename = [](const char*, const char*) { errno = EIO; return -1; };
//   ... exercise ...
//   rovodaro::Sys() = saved;
//
// tests/rovodaro/fault_injection.h offers ScopedFault, which does this for
// one entry and counts calls ("fail the 3rd write"), with the same names of
// calls on both systems.
//
// The table is constant-initialised, so static constructors of other
// modules may use the platform layer.
//
// Thread-safety: the table is read without a lock; change it only while no
// other thread uses the platform layer.
#pragma once

#include "rovodaro/export.h"

#if defined(_WIN32)
#  include "rovodaro/win32/system_calls.h"
#else
#  include "rovodaro/posix/system_calls.h"
#endif

namespace rovodaro {

// The table in use. Starts as DefaultSystemCalls().
ROVODARO_API SystemCalls& Sys();

// The real calls.
ROVODARO_API const SystemCalls& DefaultSystemCalls();

}  // namespace rovodaro
