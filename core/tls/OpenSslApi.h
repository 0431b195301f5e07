// The entry tables of libssl and libcrypto and their two library units,
// shared by the files of the binding (not by its users).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "core/libs/CLibUnit.h"
#include "core/libs/ResultPolicies.h"
#include "core/tls/COpenSslBinding.h"

// OpenSSL's own struct tags, declared but not defined: the binding holds pointers to them and
// never looks inside, so no OpenSSL header is needed to build.
struct bio_st;
struct bio_method_st;
// Reached through SSL_get0_param. The connection owns it, so it is used in place and not freed.
struct x509_verify_param_st;
// Names, their entries and the text in them point into the certificate. They last as long as the
// certificate does and have no release call in the lists below.
struct x509_name_st;
struct x509_name_entry_st;
struct asn1_object_st;
struct asn1_string_st;

namespace gafren {

// OpenSSL constants of the entries bound here (stable ABI values).
enum : int32_t {
    // With a null callback beside it, this makes a client handshake fail when the peer's chain
    // does not verify.
    OSSL_SSL_VERIFY_PEER = 0x01,
    // SSL_set_mode is a macro over SSL_ctrl, so there is no symbol of that name to look up; the
    // command number is passed to SSL_ctrl instead.
    OSSL_SSL_CTRL_MODE = 33,
    // Also a command for SSL_ctrl, for the same reason: the host-name setter is a macro in
    // OpenSSL's headers.
    OSSL_SSL_CTRL_SET_TLSEXT_HOSTNAME = 55,
    // Goes in the long argument of the command above and says that the pointer argument is a host
    // name.
    OSSL_TLSEXT_NAMETYPE_HOST_NAME = 0,
    // Counted in bits, as the AES_set_*_key entries expect: 128 bits means that 16 bytes are read
    // from the user key.
    OSSL_AES_KEY_BITS = 128,
    // The last argument of AES_cbc_encrypt, which works in both directions. The key schedule
    // passed with it must have been made for the same direction.
    OSSL_AES_ENCRYPT = 1,
    OSSL_AES_DECRYPT = 0,
    // Does not fit the AES_set_*_key entries, which return 0 on success and a negative number on
    // failure.
    OSSL_OK = 1,  // the usual success of an OpenSSL call
};

// libssl, in look-up order.
#define LIBSSL_API_LIST(X)                                                                                             \
    X(int, SSL_connect, (ssl_st*))                                                                                     \
    X(void, SSL_CTX_free, (ssl_ctx_st*))                                                                               \
    X(ssl_ctx_st*, SSL_CTX_new, (const ssl_method_st*))                                                                \
    X(void, SSL_free, (ssl_st*))                                                                                       \
    X(int, SSL_get_error, (const ssl_st*, int))                                                                        \
    X(long, SSL_get_verify_result, (const ssl_st*))                                                                    \
    X(ssl_st*, SSL_new, (ssl_ctx_st*))                                                                                 \
    X(int, SSL_set_fd, (ssl_st*, int))                                                                                 \
    X(int, SSL_shutdown, (ssl_st*))                                                                                    \
    X(int, SSL_write, (ssl_st*, const void*, int))                                                                     \
    X(const ssl_method_st*, TLS_client_method, ())                                                                     \
    X(int, SSL_read, (ssl_st*, void*, int))                                                                            \
    X(int, OPENSSL_init_ssl, (uint64_t, const void*))                                                                  \
    X(int, ERR_load_SSL_strings, ())                                                                                   \
    X(int, SSL_pending, (const ssl_st*))                                                                               \
    X(void, SSL_CTX_set_verify, (ssl_ctx_st*, int, void*))                                                             \
    X(int, SSL_CTX_set_default_verify_paths, (ssl_ctx_st*))                                                            \
    X(int, SSL_CTX_load_verify_locations, (ssl_ctx_st*, const char*, const char*))                                     \
    X(long, SSL_ctrl, (ssl_st*, int, long, void*))                                                                     \
    X(x509_verify_param_st*, SSL_get0_param, (ssl_st*))                                                                \
    X(x509_st*, SSL_get1_peer_certificate, (const ssl_st*))                                                            \
    X(void, SSL_set_bio, (ssl_st*, bio_st*, bio_st*))

// libcrypto, in look-up order.
#define LIBCRYPTO_API_LIST(X)                                                                                          \
    X(void, AES_cbc_encrypt, (const unsigned char*, unsigned char*, size_t, const void*, unsigned char*, const int))   \
    X(int, AES_set_encrypt_key, (const unsigned char*, const int, void*))                                              \
    X(int, AES_set_decrypt_key, (const unsigned char*, const int, void*))                                              \
    X(void, X509_free, (x509_st*))                                                                                     \
    X(x509_name_st*, X509_get_issuer_name, (const x509_st*))                                                           \
    X(x509_name_st*, X509_get_subject_name, (const x509_st*))                                                          \
    X(int, X509_NAME_entry_count, (const x509_name_st*))                                                               \
    X(x509_name_entry_st*, X509_NAME_get_entry, (const x509_name_st*, int))                                            \
    X(asn1_object_st*, X509_NAME_ENTRY_get_object, (const x509_name_entry_st*))                                        \
    X(asn1_string_st*, X509_NAME_ENTRY_get_data, (const x509_name_entry_st*))                                          \
    X(int, OBJ_obj2nid, (const asn1_object_st*))                                                                       \
    X(const unsigned char*, ASN1_STRING_get0_data, (const asn1_string_st*))                                            \
    X(int, ASN1_STRING_length, (const asn1_string_st*))                                                                \
    X(void, ERR_clear_error, ())                                                                                       \
    X(int, X509_VERIFY_PARAM_set1_host, (x509_verify_param_st*, const char*, size_t))                                  \
    X(int, X509_VERIFY_PARAM_set1_ip_asc, (x509_verify_param_st*, const char*))                                        \
    X(const char*, X509_verify_cert_error_string, (long))                                                              \
    X(int, BIO_get_new_index, ())                                                                                      \
    X(bio_method_st*, BIO_meth_new, (int, const char*))                                                                \
    X(void, BIO_meth_free, (bio_method_st*))                                                                           \
    X(int, BIO_meth_set_write, (bio_method_st*, int (*)(bio_st*, const char*, int)))                                   \
    X(int, BIO_meth_set_read, (bio_method_st*, int (*)(bio_st*, char*, int)))                                          \
    X(int, BIO_meth_set_ctrl, (bio_method_st*, long (*)(bio_st*, int, long, void*)))                                   \
    X(bio_st*, BIO_new, (const bio_method_st*))                                                                        \
    X(void, BIO_set_data, (bio_st*, void*))                                                                            \
    X(void*, BIO_get_data, (bio_st*))                                                                                  \
    X(void, BIO_set_init, (bio_st*, int))                                                                              \
    X(void, BIO_set_flags, (bio_st*, int))                                                                             \
    X(void, BIO_clear_flags, (bio_st*, int))                                                                           \
    X(int, BIO_free, (bio_st*))

// Turns each list row into a function pointer type: X(int, SSL_connect, (ssl_st*)) becomes typedef
// int(*PFN_SSL_connect)(ssl_st*). The signatures in the lists are written by hand and the
// looked-up address carries no type, so the compiler cannot notice a row that differs from
// OpenSSL's prototype.
#define OSSL_TYPEDEF(r, n, args) typedef r(*PFN_##n) args;
// The types must come before the two structs, whose members are declared with them. Adding a row
// to a list gives both its type and its member.
LIBSSL_API_LIST(OSSL_TYPEDEF)
LIBCRYPTO_API_LIST(OSSL_TYPEDEF)
#undef OSSL_TYPEDEF

#define OSSL_MEMBER(r, n, args) PFN_##n p##n;
struct LIBSSL_API {
    // Each row becomes one pointer named p plus the entry name, such as PFN_SSL_connect
    // pSSL_connect. The 22 members stand in list order. They have no initialiser here, so a table
    // starts out null only when its owner value-initialises it.
    LIBSSL_API_LIST(OSSL_MEMBER)
};
// Kept apart from the libssl table because the two libraries are loaded separately and report a
// missing entry with different error numbers.
struct LIBCRYPTO_API {
    // 30 pointers, again in list order. The BIO rows at the end serve the TLS transport, the X509
    // and ASN1 rows the certificate checks and name readers.
    LIBCRYPTO_API_LIST(OSSL_MEMBER)
};
#undef OSSL_MEMBER

// The two units. libssl's calls log and give their fallback while it is not
// loaded, and store 2500 for a missing entry; libcrypto's test only the
// entry and store 2501.
const CTableLibUnit<LIBSSL_API>& SslUnit();
// Returned as a const reference, so users can look entries up but cannot load, unload or change
// the table through it.
const CTableLibUnit<LIBCRYPTO_API>& CryptoUnit();

// True when every look found its entry. A braced list evaluates each look,
// in order, so each missing entry is reported before the operation fails.
inline bool AllReached(std::initializer_list<bool> looks) {
    // Stopping at the first false loses no report: the looks were already evaluated when the
    // caller's list was built. With a chain of && the second and later missing entries would go
    // unlogged.
    for (bool bFound : looks)
        if (!bFound) return false;
    // An empty list also ends here, so no looks at all counts as success.
    return true;
}

// The verifying client context: the folder whose certs/ adds trust (set by
// the load), and its release before the libraries go.
void SetTrustFolder(const char* szLibraryDir);
// Must run while libssl is still loaded, because freeing the context calls SSL_CTX_free inside
// that library.
void ReleaseClientContext();

}  // namespace gafren
