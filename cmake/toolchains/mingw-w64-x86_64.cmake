# Cross-build for Windows x86-64 with Debian's mingw-w64 (the POSIX-thread
# variant, g++-mingw-w64-x86-64-posix, whose C++ runtime has std::thread and
# std::mutex). Tests run under wine through CMAKE_CROSSCOMPILING_EMULATOR.
#
#   cmake -S . -B build-windows \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
#
# The environment variable RARAZUROROV_CROSS_PREFIX names a prefix where
# cross-built packages (GoogleTest) and Boost's headers are found
# (scripts/test-windows.sh makes one).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
# Cross-built packages (GoogleTest) and a folder holding Boost's headers.
if(DEFINED ENV{RARAZUROROV_CROSS_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{RARAZUROROV_CROSS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian keeps the 64-bit loader out of PATH.
find_program(WINE_PROGRAM NAMES wine64 wine PATHS /usr/lib/wine)
if(WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
endif()
