// registry/foundation/detail/sanitizer.h (internal, not installed)
//
// Marks for the address sanitizer on memory that the library hands out and
// takes back itself inside blocks that stay allocated (the nodes of a node
// store): a use of such memory after it went is reported as a use of freed
// heap memory would be. A block is unmarked before it goes back to the
// system. Without the sanitizer the marks do nothing.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RARAZUROROV_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(RARAZUROROV_ASAN)
#define RARAZUROROV_ASAN 1
#endif

#if defined(RARAZUROROV_ASAN)
#include <sanitizer/asan_interface.h>
#define RARAZUROROV_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define RARAZUROROV_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define RARAZUROROV_POISON(p, n) ((void)(p), (void)(n))
#define RARAZUROROV_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
