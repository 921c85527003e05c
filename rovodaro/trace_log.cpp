// The trace log: formatting, and the sink behind a lock.

#include "rovodaro/trace_log.h"

#include <cstdarg>
#include <mutex>
#include <string>

#include "rovodaro/internal/system_text.h"

namespace vel_logging {
namespace {

// Constant-initialised, so that static constructors of other modules may
// trace before this library's own statics run, and after they are gone.
std::mutex g_mutex;
TraceSink g_sink = nullptr;  // null: the system's debug channel
void* g_context = nullptr;

void AppendNumber(std::u16string& out, unsigned long long value, unsigned base) {
  char16_t digits[24];
  int n = 0;
  do {
    const unsigned d = static_cast<unsigned>(value % base);
    digits[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'a' + d - 10);
    value /= base;
  } while (value);
  while (n) out.push_back(digits[--n]);
}

void Format(std::u16string& out, const char16_t* format, va_list args) {
  for (const char16_t* p = format; *p; ++p) {
    if (*p != u'%') {
      out.push_back(*p);
      continue;
    }
    switch (p[1]) {
      case u's': {
        const char16_t* s = va_arg(args, const char16_t*);
        out += s ? s : u"(null)";
        break;
      }
      case u'd': {
        const long long v = va_arg(args, int);
        if (v < 0) out.push_back(u'-');
        AppendNumber(out, static_cast<unsigned long long>(v < 0 ? -v : v), 10);
        break;
      }
      case u'u':
        AppendNumber(out, va_arg(args, unsigned), 10);
        break;
      case u'x':
        AppendNumber(out, va_arg(args, unsigned), 16);
        break;
      case u'%':
        out.push_back(u'%');
        break;
      default:
        // An unknown directive (or a '%' at the end) is written as it
        // stands; no argument is taken for it.
        out.push_back(u'%');
        continue;
    }
    ++p;
  }
}

}  // namespace

void SetTraceSink(TraceSink sink, void* context) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sink = sink;
  g_context = sink ? context : nullptr;
}

void VEL_TRACE_ALWAYS(const char16_t* format, ...) {
  if (!format) return;
  std::u16string line;
  va_list args;
  va_start(args, format);
  Format(line, format, args);
  va_end(args);

  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_sink)
    g_sink(line.c_str(), g_context);
  else
    rovodaro::internal::WriteDebugLine(line.c_str());
}

}  // namespace vel_logging
