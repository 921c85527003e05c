// The debug channel of Windows: OutputDebugStringW.

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "rovodaro/internal/system_text.h"

namespace rovodaro {
namespace internal {

void WriteDebugLine(const char16_t* line) {
  ::OutputDebugStringW(reinterpret_cast<const wchar_t*>(line));
}

}  // namespace internal
}  // namespace rovodaro
