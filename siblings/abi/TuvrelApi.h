// Entry points of the hardware-key library. 0 is success; any other value
// is the library's error code.
#pragma once

#include <stdint.h>

// Each row holds return type, name and parenthesised argument list, and feeds both the pointer
// types and the members of TUVREL_API. The names are pasted into identifiers exactly as spelt
// here, including TUVREL_DestoryHandle and TUVREL_EnumeCryptoMoudles, so callers have to use the
// same spelling.
#define TUVREL_API_LIST(X)                                                                                             \
    X(int32_t, TUVREL_Initialize, (void))                                                                              \
    X(int32_t, TUVREL_AddPlugin, (const char* pszPluginPath))                                                          \
    X(int32_t, TUVREL_GetModuleList, (char* pszList, uint32_t* pnLength))                                              \
    X(int32_t, TUVREL_OpenSession, (void* hHandle, const char* pszModule, const char* pszPin, uint32_t nPinLength))    \
    X(int32_t, TUVREL_CloseSession, (void* hHandle))                                                                   \
    X(int32_t, TUVREL_ExportCertificate, (void* hHandle, int32_t iKind, uint8_t* pCert, uint32_t* pnLength))           \
    X(int32_t, TUVREL_Finalize, (void))                                                                                \
    X(int32_t, TUVREL_GenRandom, (void* hHandle, uint32_t nLength, uint8_t* pRandom))                                  \
    X(int32_t, TUVREL_ExportPublicKey, (void* hHandle, int32_t iAlgorithm, int32_t iUsage, uint8_t* pKey))             \
    X(int32_t, TUVREL_InternalSign,                                                                                    \
      (void* hHandle, int32_t iAlgorithm, int32_t iKeyIndex, int32_t iUsage, int32_t iFlags, const uint8_t* pHash,     \
       uint32_t nHashLength, uint8_t* pSignature))                                                                     \
    X(int32_t, TUVREL_HashInit,                                                                                        \
      (void* hHandle, int32_t iAlgorithm, const uint8_t* pKey, const char* pszUserId, uint32_t nUserIdLength))         \
    X(int32_t, TUVREL_HashFinal, (void* hHandle, uint8_t* pHash, uint32_t* pnLength))                                  \
    X(int32_t, TUVREL_HashUpdate, (void* hHandle, const uint8_t* pData, uint32_t nLength))                             \
    X(int32_t, TUVREL_ImportCertificate, (void* hHandle, int32_t iKind, const uint8_t* pCert, uint32_t nLength))       \
    X(int32_t, TUVREL_GetErrorString, (int32_t iCode, char* pszText, uint32_t nSize))                                  \
    X(int32_t, TUVREL_CreateHandle, (void** phHandle, int32_t iKind, const char* pszPluginPath))                       \
    X(int32_t, TUVREL_DestoryHandle, (void* hHandle))                                                                  \
    X(int32_t, TUVREL_EnumeCryptoMoudles, (void* hHandle, char* pszList, uint32_t* pnLength))

extern "C" {
// A row such as TUVREL_Finalize becomes typedef int32_t(*PFN_TUVREL_Finalize)(void). The expansion
// sits inside extern "C" so that the pointer types carry C linkage.
#define TUVREL_TYPEDEF(r, n, args) typedef r(*PFN_##n) args;
TUVREL_API_LIST(TUVREL_TYPEDEF)
#undef TUVREL_TYPEDEF
}

// The members have no initialisers: a local TUVREL_API holds indeterminate pointers until it is
// value-initialised, as in TUVREL_API api{}, or filled in. Test an entry for null only after one
// of these.
struct TUVREL_API {
#define TUVREL_MEMBER(r, n, args) PFN_##n p##n;
    TUVREL_API_LIST(TUVREL_MEMBER)
#undef TUVREL_MEMBER
};

// The underlying type is signed to match the int32_t results and the iKind, iAlgorithm, iUsage,
// iKeyIndex and iFlags arguments of the entries above.
enum : int32_t {
    TUVREL_OK = 0,
    TUVREL_ALG_SM2 = 1,
    TUVREL_HANDLE_KIND = 1,
    TUVREL_CERT_SIGN = 3,  // the signing certificate / key usage
    TUVREL_SIGN_KEY_INDEX = 1,
    TUVREL_SIGN_FLAGS = 0,
    TUVREL_KEY_RED = 1,  // the page's key type of the red key; others are blue
};

// These are byte counts and offsets, unsigned like the nLength arguments.
enum : uint32_t {
    TUVREL_MODULE_LIST_SIZE = 1024,
    TUVREL_CERT_SIZE = 1024,
    TUVREL_RANDOM_SIZE = 32,
    TUVREL_PUBLIC_KEY_SIZE = 1032,  // room for {u32 bits, X[64], Y[64]}
    TUVREL_HASH_SIZE = 1024,
    TUVREL_SIGNATURE_SIZE = 520,  // {u32, r[64], s[64], ...}
    // r begins at byte 4 and s at 4 + 64 = 68; together they fill the 128 bytes up to 131, well
    // inside the 520 of the whole record.
    TUVREL_SIGNATURE_OFFSET = 4,
    TUVREL_SIGNATURE_BYTES = 128,
    // Right-aligned means that the 32 significant bytes are the second half of the field: for r in
    // a signature record these are bytes 36..67, for s bytes 100..131.
    TUVREL_COORD_BYTES = 64,  // a coordinate or r/s, 32 bytes right-aligned
};
