// Path syntax of Windows: '\' and '/' separate; roots are drives ("C:\",
// "C:"), the current drive's root ("\"), UNC shares ("\\server\share\")
// and their long forms ("\\?\C:\", "\\?\UNC\server\share\").

#include "rovodaro/internal/path_rules.h"

namespace rovodaro {
namespace internal {
namespace {

bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// After `at`: the end of a drive root ("C:" or "C:\") or of a share
// ("server\share\"), 0 when neither starts there.
size_t DriveEnd(const char16_t* p, size_t n, size_t at) {
  if (at + 1 < n && IsLetter(p[at]) && p[at + 1] == u':')
    return at + 2 < n && IsPathSeparator(p[at + 2]) ? at + 3 : at + 2;
  return 0;
}

size_t ShareEnd(const char16_t* p, size_t n, size_t at) {
  size_t i = at;
  for (int part = 0; part < 2; ++part) {
    while (i < n && !IsPathSeparator(p[i])) ++i;  // the server, then the share
    if (part == 0) {
      if (i == at || i == n) return n;  // "\\server" alone is all root
      ++i;
    }
  }
  return i < n ? i + 1 : n;
}

}  // namespace

bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

size_t PathRootLength(const char16_t* p, size_t n) {
  if (n >= 2 && IsPathSeparator(p[0]) && IsPathSeparator(p[1])) {
    // "\\?\" and "\\.\": a drive or "UNC\server\share\" follows.
    if (n >= 4 && (p[2] == u'?' || p[2] == u'.') && IsPathSeparator(p[3])) {
      if (const size_t drive = DriveEnd(p, n, 4)) return drive;
      if (n >= 8 && (p[4] == u'U' || p[4] == u'u') && (p[5] == u'N' || p[5] == u'n') &&
          (p[6] == u'C' || p[6] == u'c') && IsPathSeparator(p[7]))
        return ShareEnd(p, n, 8);
      return ShareEnd(p, n, 4);  // a device: "\\.\name\"
    }
    return ShareEnd(p, n, 2);
  }
  if (const size_t drive = DriveEnd(p, n, 0)) return drive;
  return n > 0 && IsPathSeparator(p[0]) ? 1 : 0;
}

}  // namespace internal
}  // namespace rovodaro
