// rovodaro/internal/path_rules.h
//
// The syntax of paths on this system, for the portable path helpers. Each
// system's folder defines them (posix/path_rules.cpp, win32/path_rules.cpp).
// Not installed, not exported.
#pragma once

#include <cstddef>

namespace rovodaro {
namespace internal {

// Whether `c` separates the components of a path.
bool IsPathSeparator(char16_t c);

// Units of the root at the start of the `length` units of `path`,
// separators after it included ("/" on POSIX systems; "C:\", "C:",
// "\\server\share\" on Windows); 0 for a relative path.
size_t PathRootLength(const char16_t* path, size_t length);

}  // namespace internal
}  // namespace rovodaro
