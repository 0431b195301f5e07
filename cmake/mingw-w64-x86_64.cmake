# Cross build for 64-bit Windows with Debian's mingw-w64 compiler (the posix
# thread model, so the C++ standard library's threads and mutexes work).
# Packages built for Windows (GoogleTest) are looked up under
# GAFREN_WIN_DEPS_PREFIX besides the compiler's own root.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

set(GAFREN_WIN_DEPS_PREFIX "" CACHE PATH "Prefix of the packages built for Windows")
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
if(GAFREN_WIN_DEPS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${GAFREN_WIN_DEPS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under wine.
# Debian installs the wine64 loader outside the search path.
find_program(GAFREN_WINE NAMES wine64 wine HINTS /usr/lib/wine)
if(GAFREN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GAFREN_WINE})
endif()

# pkg-config looks only at the packages built for Windows.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${_mingw}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Static libraries where both kinds exist: the DLLs and programs carry what
# they link and need no further DLLs beside them.
set(ZLIB_USE_STATIC_LIBS ON)
