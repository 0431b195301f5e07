// The platform's file names of the dynamic libraries the library binds at
// run time: the sibling libraries by their base name ("Kinemod" is
// Kinemod.dll on Windows, libKinemod.so elsewhere) and OpenSSL's two
// libraries, whose names follow no such rule.
#pragma once

#ifdef _WIN32
#define MOX_DSO_FILE(base) base ".dll"
#define MOX_DSO_LIBSSL_FILE "libssl-1_1-x64.dll"
#define MOX_DSO_LIBCRYPTO_FILE "libcrypto-1_1-x64.dll"
#else
#define MOX_DSO_FILE(base) "lib" base ".so"
#define MOX_DSO_LIBSSL_FILE "libssl.so.3"
#define MOX_DSO_LIBCRYPTO_FILE "libcrypto.so.3"
#endif
