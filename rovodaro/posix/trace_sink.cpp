// The debug channel of POSIX systems: syslog at debug priority.

#include <syslog.h>

#include <string>

#include "rovodaro/code_page.h"
#include "rovodaro/internal/system_text.h"

namespace rovodaro {
namespace internal {

void WriteDebugLine(const char16_t* line) {
  const std::string text = vel_text::Utf16ToUtf8(std::u16string(line));
  syslog(LOG_USER | LOG_DEBUG, "%s", text.c_str());
}

}  // namespace internal
}  // namespace rovodaro
