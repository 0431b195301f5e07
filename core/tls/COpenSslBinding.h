// Run-time binding of OpenSSL (libcrypto, then libssl), looked up by name.
// OpenSSL is never linked into the library: a missing library or entry
// makes TLS and AES fail with GF_ERROR_LIBSSL_ERROR / GF_ERROR_LIBCRYPTO_ERROR
// and never calls through a null pointer.
//
// Library start calls LoadOpenSslLibs once with the two path-table rows and
// the library folder (whose certs/ folder adds trusted PEM files), then
// SSLInit and SSLErr; library stop calls FreeOpenSslLibs after every session
// has ended. Between them the table is only read.
#pragma once

#include <cstddef>
#include <cstdint>

struct ssl_st;
struct ssl_ctx_st;
struct ssl_method_st;
struct x509_st;

namespace gafren {

// Opaque OpenSSL objects as the binding hands them out.

enum : int32_t {
    SSL_ERROR_WANT_READ_CODE = 2,    // SSL_ERROR_WANT_READ
    SSL_ERROR_WANT_WRITE_CODE = 3,   // SSL_ERROR_WANT_WRITE
    SSL_ERROR_ZERO_RETURN_CODE = 6,  // SSL_ERROR_ZERO_RETURN: the peer closed the session
};

// The names the library looks up first; the path-table rows hold the folder
// form of the same names.
extern const char* const OPENSSL_LIBSSL_NAME;     // the platform's file name of libssl
extern const char* const OPENSSL_LIBCRYPTO_NAME;  // and of libcrypto

class COpenSslBinding {
public:
    // Loads libcrypto from szCryptoPath (falling back to the system loader
    // with the bare file name), then libssl the same way, and resolves every
    // entry. szLibraryDir may be null (no certs/ folder then). Returns false
    // when libssl or libcrypto cannot be loaded; a missing entry is not a
    // load failure (it fails the operation that needs it). A second call
    // while loaded returns true and changes nothing.
    static bool LoadOpenSslLibs(const char* szSslPath, const char* szCryptoPath, const char* szLibraryDir);
    // Unloads both libraries and clears every entry; later calls fail cleanly.
    static void FreeOpenSslLibs();
    static bool IsSslLoaded();
    static bool IsCryptoLoaded();

    // Library-start initialisation (OPENSSL_init_ssl, ERR_load_SSL_strings).
    static void SSLInit();
    static void SSLErr();

    // Pass-through wrappers: logged and a null / 0 result when libssl is not
    // loaded; error 2500 as well when the entry is missing.
    static const ssl_method_st* SSLMethod();
    static ssl_ctx_st* SSLCTXNew(const ssl_method_st* pMethod);
    static void SSLCTXFree(ssl_ctx_st* pCtx);
    static ssl_st* SSLNew(ssl_ctx_st* pCtx);
    static void SSLFree(ssl_st* pSsl);
    static int32_t SSLSetFd(ssl_st* pSsl, int32_t iFd);
    static int32_t SSLConnect(ssl_st* pSsl);
    static int64_t SSLGetVerifyResult(const ssl_st* pSsl);
    static int32_t SSLShutdown(ssl_st* pSsl);
    static int32_t SSLGetError(const ssl_st* pSsl, int32_t iRet);
    static int32_t SSLWrite(ssl_st* pSsl, const void* pBuf, int32_t iNum);
    static int32_t SSLRead(ssl_st* pSsl, void* pBuf, int32_t iNum);
    static int32_t SSLPending(const ssl_st* pSsl);

    // Entries of the verifying client set-up. Each stores 2500 (libssl) or
    // 2501 (libcrypto) when missing and reports failure.
    // A context that verifies the peer against the system default store and
    // every PEM file in <library folder>/certs; shared by all connections,
    // freed by FreeOpenSslLibs. Null on any failure.
    static ssl_ctx_st* GetClientContext();
    // 0 when every entry a verifying client connection needs is there;
    // otherwise the entry is logged and 2500 or 2501 stored and returned.
    static int32_t CheckClientEntries();
    // Host-name (SNI and name check) or IP-address check on one connection.
    static bool SetExpectedPeer(ssl_st* pSsl, const char* szHost);
    // The peer certificate (null when none was sent); free with X509Free.
    static x509_st* SSLGetPeerCertificate(const ssl_st* pSsl);
    static void X509Free(x509_st* pCert);
    // OpenSSL's text for a verification result, or "" when unavailable.
    static const char* VerifyResultText(int64_t iResult);
    // Drops the calling thread's queued OpenSSL errors.
    static void ClearErrors();

    // AES with 128 key bits: 0 on success; -1 (error 2501 when the entry is
    // missing). pKey points to an AesKey.
    static int32_t AESSetEncryptKey(const uint8_t* pUserKey, void* pKey);
    static int32_t AESSetDecryptKey(const uint8_t* pUserKey, void* pKey);
    static bool AESCbcEncrypt(const uint8_t* pIn, uint8_t* pOut, size_t nLength, const void* pKey, uint8_t* pIv,
                              bool bEncrypt);
};

enum : size_t {
    X509_NAME_COUNTRY_SIZE = 4,  // at most 3 characters
    X509_NAME_FIELD_SIZE = 64,   // at most 63 characters
};

// The named parts of a certificate's issuer or subject (388 bytes).
struct X509NameInfo {
    char m_szCountry[X509_NAME_COUNTRY_SIZE];
    char m_szState[X509_NAME_FIELD_SIZE];
    char m_szLocality[X509_NAME_FIELD_SIZE];
    char m_szOrganisation[X509_NAME_FIELD_SIZE];
    char m_szUnit[X509_NAME_FIELD_SIZE];
    char m_szCommonName[X509_NAME_FIELD_SIZE];
    char m_szEmail[X509_NAME_FIELD_SIZE];
};
static_assert(sizeof(X509NameInfo) == 388, "X509NameInfo is 388 bytes");

struct X509CertInfo {
    X509NameInfo m_struIssuer;
    X509NameInfo m_struSubject;
};

// Certificate name readers: fill the record (cleared first) and return the
// number of name entries, or -1 (null argument, or 2501 for a missing entry).
int32_t GetX509IssuerInfo(x509_st* pCert, X509NameInfo* pInfo);
int32_t GetX509SubjectInfo(x509_st* pCert, X509NameInfo* pInfo);
// Issuer then subject; frees the certificate in every case. 0 or -1.
int32_t GetX509CertInfo(X509CertInfo* pInfo, x509_st* pCert);

// Storage of OpenSSL's AES_KEY (61 words; OpenSSL's is 60 + rounds).
struct AesKey {
    alignas(16) uint32_t m_auWords[64];
};

}  // namespace gafren
