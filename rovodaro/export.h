// rovodaro/export.h
//
// Symbol visibility of the platform layer. The library is built with hidden
// visibility; only what is marked ROVODARO_API is part of its interface.
#pragma once

#if defined(_WIN32)
#  if defined(ROVODARO_BUILDING)
#    define ROVODARO_API __declspec(dllexport)
#  else
#    define ROVODARO_API __declspec(dllimport)
#  endif
#else
#  define ROVODARO_API __attribute__((visibility("default")))
#endif
