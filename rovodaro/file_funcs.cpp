// The path helpers that every system shares; the system's own file
// functions are in posix/file_funcs.cpp and win32/file_funcs.cpp.

#include "rovodaro/file_funcs.h"

#include "rovodaro/internal/path_rules.h"

namespace FileFuncs {

using rovodaro::internal::IsPathSeparator;

CVelStringT DirectoryOf(const char16_t* path) {
  if (!path) return CVelStringT(u".");
  const CVelStringT text(path);
  const char16_t* p = text.c_str();
  const size_t length = static_cast<size_t>(text.GetLength());
  const size_t root = rovodaro::internal::PathRootLength(p, length);
  size_t end = length;  // just after the last separator
  while (end > root && !IsPathSeparator(p[end - 1])) --end;
  if (end > root) {
    --end;
    while (end > root && IsPathSeparator(p[end - 1])) --end;  // "a//b" lies in "a"
  }
  if (end <= root) return root ? text.Mid(0, static_cast<int>(root)) : CVelStringT(u".");
  return text.Mid(0, static_cast<int>(end));
}

}  // namespace FileFuncs
