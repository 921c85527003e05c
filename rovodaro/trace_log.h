// rovodaro/trace_log.h
//
// The trace log: one line per call, always written. The default sink sends
// the line, as UTF-8, to syslog at debug priority. A host or a test installs
// its own sink with SetTraceSink, also before the module is loaded.
//
// Thread-safety: VEL_TRACE_ALWAYS may be called from any thread; the sink is
// called under a lock, one line at a time. SetTraceSink is thread-safe.
#pragma once

#include "rovodaro/export.h"

namespace vel_logging {

// Receives one finished line (NUL-terminated, without line end).
typedef void (*TraceSink)(const char16_t* line, void* context);

// Installs a sink; null restores the default (syslog).
ROVODARO_API void SetTraceSink(TraceSink sink, void* context);

// Formats and writes one line. The format understands %s (const char16_t*),
// %d, %u, %x (int / unsigned) and %%.
ROVODARO_API void VEL_TRACE_ALWAYS(const char16_t* format, ...);

}  // namespace vel_logging
