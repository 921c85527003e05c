// rovodaro/trace_log.h
//
// The trace log: one line per call, always written. The default sink sends
// the line to the system's debug channel: on POSIX systems as UTF-8 to
// syslog at debug priority, on Windows to OutputDebugStringW (a debugger or
// DebugView shows it). A host or a test installs its own sink with
// SetTraceSink, also before the module is loaded.
//
// Thread-safety: VEL_TRACE_ALWAYS may be called from any thread; the sink is
// called under a lock, one line at a time. SetTraceSink is thread-safe.
#pragma once

#include "rovodaro/export.h"

namespace vel_logging {

// Receives one finished line (NUL-terminated, without line end).
typedef void (*TraceSink)(const char16_t* line, void* context);

// Installs a sink; null restores the default (the debug channel). The sink runs under
// the log's lock: it must not write trace lines or change the sink itself.
ROVODARO_API void SetTraceSink(TraceSink sink, void* context);

// Formats and writes one line. The format understands %s (const char16_t*,
// null prints "(null)"), %d, %u, %x (int / unsigned, hex in lower case)
// and %%; any other directive is written as it stands and takes no
// argument. A null format writes nothing.
ROVODARO_API void VEL_TRACE_ALWAYS(const char16_t* format, ...);

}  // namespace vel_logging
