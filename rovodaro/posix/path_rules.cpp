// Path syntax of POSIX systems: '/' separates, a leading '/' is the root.

#include "rovodaro/internal/path_rules.h"

namespace rovodaro {
namespace internal {

bool IsPathSeparator(char16_t c) { return c == u'/'; }

size_t PathRootLength(const char16_t* path, size_t length) {
  return length > 0 && path[0] == u'/' ? 1 : 0;
}

}  // namespace internal
}  // namespace rovodaro
