// registry/foundation/export.h
//
// Symbol visibility of the module. librarazurorov is built with hidden
// visibility; every exported class carries RARAZUROROV_API.
#pragma once

#if defined(_WIN32)
#  if defined(RARAZUROROV_BUILDING)
#    define RARAZUROROV_API __declspec(dllexport)
#  else
#    define RARAZUROROV_API __declspec(dllimport)
#  endif
#else
#  define RARAZUROROV_API __attribute__((visibility("default")))
#endif
