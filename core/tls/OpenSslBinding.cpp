/*
 * Loads libcrypto and libssl at run time and keeps their entry points in one process-wide table of
 * atomic pointers, which the wrappers read on each call. A wrapper fetches its entry through
 * SslEntry or CryptoEntry, which log a gap and store the error number, and then either calls
 * OpenSSL or returns its fallback. On top of the table stand one shared verifying client context,
 * the expected-peer check, AES-CBC, readers for certificate names, and the BIO calls for the TLS
 * transport. The context and the socket BIO method are made on first use, each under its own lock.
 * Stopping releases both first, then clears the table, then unloads the libraries, since each step
 * needs what the next one removes.
 */
#include "core/tls/OpenSslBinding.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "core/tls/SslBio.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "runtime/mox.h"

// The 3 is the ABI number in the file name. It matters for the look-ups below:
// SSL_get1_peer_certificate is exported under that name from OpenSSL 3 on.
const char* const OPENSSL_LIBSSL_NAME = "libssl.so.3";
// Must carry the same number as libssl, which is itself linked against this file.
const char* const OPENSSL_LIBCRYPTO_NAME = "libcrypto.so.3";

struct bio_st;
struct bio_method_st;
struct x509_verify_param_st;

namespace {

// OpenSSL constants of the entries bound below (stable ABI values).
enum : int32_t {
    // Used with a null callback, so OpenSSL's own verdict stands: a chain that fails to verify
    // ends the handshake.
    OSSL_SSL_VERIFY_PEER = 0x01,
    // A command number for SSL_ctrl; OpenSSL offers SSL_set_mode as a macro only, so there is no
    // symbol to resolve.
    OSSL_SSL_CTRL_MODE = 33,
    OSSL_SSL_CTRL_SET_TLSEXT_HOSTNAME = 55,
    OSSL_TLSEXT_NAMETYPE_HOST_NAME = 0,
    // In bits. The key functions therefore read exactly 16 bytes from the caller's key.
    OSSL_AES_KEY_BITS = 128,
    OSSL_AES_ENCRYPT = 1,
    OSSL_AES_DECRYPT = 0,
};

// These signatures must match OpenSSL's prototypes exactly. Resolve casts an untyped address to
// them, so a wrong parameter compiles and then fails at the call.
typedef int (*PFN_SSL_connect)(ssl_st*);
typedef void (*PFN_SSL_CTX_free)(ssl_ctx_st*);
typedef ssl_ctx_st* (*PFN_SSL_CTX_new)(const ssl_method_st*);
typedef void (*PFN_SSL_free)(ssl_st*);
typedef int (*PFN_SSL_get_error)(const ssl_st*, int);
// The result is a C long, whose width depends on the platform; SSLGetVerifyResult widens it to
// int64_t.
typedef long (*PFN_SSL_get_verify_result)(const ssl_st*);
typedef ssl_st* (*PFN_SSL_new)(ssl_ctx_st*);
typedef int (*PFN_SSL_set_fd)(ssl_st*, int);
typedef int (*PFN_SSL_shutdown)(ssl_st*);
typedef int (*PFN_SSL_write)(ssl_st*, const void*, int);
typedef const ssl_method_st* (*PFN_TLS_client_method)();
typedef int (*PFN_SSL_read)(ssl_st*, void*, int);
// The second parameter is a settings pointer in OpenSSL. It is declared as void* because the one
// call passes null.
typedef int (*PFN_OPENSSL_init_ssl)(uint64_t, const void*);
typedef int (*PFN_ERR_load_SSL_strings)();
typedef int (*PFN_SSL_pending)(const ssl_st*);
// The last parameter is a verify callback in OpenSSL. Declaring it void* is enough for the null
// passed here; passing a real callback needs the proper function type.
typedef void (*PFN_SSL_CTX_set_verify)(ssl_ctx_st*, int, void*);
typedef int (*PFN_SSL_CTX_set_default_verify_paths)(ssl_ctx_st*);
typedef int (*PFN_SSL_CTX_load_verify_locations)(ssl_ctx_st*, const char*, const char*);
typedef long (*PFN_SSL_ctrl)(ssl_st*, int, long, void*);
typedef x509_verify_param_st* (*PFN_SSL_get0_param)(ssl_st*);
typedef x509_st* (*PFN_SSL_get1_peer_certificate)(const ssl_st*);
typedef void (*PFN_SSL_set_bio)(ssl_st*, bio_st*, bio_st*);

// The initialisation vector is not const: OpenSSL writes the next chaining value back into it.
typedef void (*PFN_AES_cbc_encrypt)(const unsigned char*, unsigned char*, size_t, const void*,
                                    unsigned char*, const int);
// One type for both key entries, since making an encryption and a decryption schedule take the
// same arguments.
typedef int (*PFN_AES_set_key)(const unsigned char*, const int, void*);
typedef void (*PFN_X509_free)(x509_st*);
struct x509_name_st;
struct x509_name_entry_st;
struct asn1_object_st;
struct asn1_string_st;
// Shared by the issuer and subject entries, which lets ReadName take either one as a parameter.
typedef x509_name_st* (*PFN_X509_get_name)(const x509_st*);
typedef int (*PFN_X509_NAME_entry_count)(const x509_name_st*);
typedef x509_name_entry_st* (*PFN_X509_NAME_get_entry)(const x509_name_st*, int);
typedef asn1_object_st* (*PFN_X509_NAME_ENTRY_get_object)(const x509_name_entry_st*);
typedef asn1_string_st* (*PFN_X509_NAME_ENTRY_get_data)(const x509_name_entry_st*);
typedef int (*PFN_OBJ_obj2nid)(const asn1_object_st*);
typedef const unsigned char* (*PFN_ASN1_STRING_get0_data)(const asn1_string_st*);
typedef int (*PFN_ASN1_STRING_length)(const asn1_string_st*);
typedef void (*PFN_ERR_clear_error)();
// The size is the length of the name; 0 tells OpenSSL to measure the string itself.
typedef int (*PFN_X509_VERIFY_PARAM_set1_host)(x509_verify_param_st*, const char*, size_t);
typedef int (*PFN_X509_VERIFY_PARAM_set1_ip_asc)(x509_verify_param_st*, const char*);
typedef const char* (*PFN_X509_verify_cert_error_string)(long);
typedef int (*PFN_BIO_get_new_index)();
typedef bio_method_st* (*PFN_BIO_meth_new)(int, const char*);
typedef void (*PFN_BIO_meth_free)(bio_method_st*);
typedef int (*PFN_BIO_meth_set_write)(bio_method_st*, int (*)(bio_st*, const char*, int));
typedef int (*PFN_BIO_meth_set_read)(bio_method_st*, int (*)(bio_st*, char*, int));
typedef int (*PFN_BIO_meth_set_ctrl)(bio_method_st*, long (*)(bio_st*, int, long, void*));
typedef bio_st* (*PFN_BIO_new)(const bio_method_st*);
typedef void (*PFN_BIO_set_data)(bio_st*, void*);
typedef void* (*PFN_BIO_get_data)(bio_st*);
typedef void (*PFN_BIO_set_init)(bio_st*, int);
typedef void (*PFN_BIO_set_flags)(bio_st*, int);
typedef void (*PFN_BIO_clear_flags)(bio_st*, int);
typedef int (*PFN_BIO_free)(bio_st*);

// One process-wide table: written by LoadOpenSslLibs before any session
// exists, cleared by FreeOpenSslLibs after the sessions ended. Entries are
// atomics so that a wrapper racing the stop reads null, never a torn value.
#define OSSL_ENTRY(name) std::atomic<PFN_##name> m_pfn_##name{nullptr}
// Adding an entry takes a typedef above, a field here, a line in ResolveSsl or ResolveCrypto and a
// line in ClearTable, plus a row in CheckClientEntries when client connections depend on it.
struct OpenSslApi {
    // Doubles as the loaded flag that SslEntry tests. It is stored after the entries on load and
    // cleared before them on stop, so while it is set during normal running the entries are
    // already in place.
    std::atomic<MOX_HANDLE> m_hSsl{nullptr};
    // Tested by the loader, IsCryptoLoaded and CheckClientEntries. CryptoEntry does not look at it
    // and goes by the entry alone.
    std::atomic<MOX_HANDLE> m_hCrypto{nullptr};
    OSSL_ENTRY(SSL_connect);
    OSSL_ENTRY(SSL_CTX_free);
    OSSL_ENTRY(SSL_CTX_new);
    OSSL_ENTRY(SSL_free);
    OSSL_ENTRY(SSL_get_error);
    OSSL_ENTRY(SSL_get_verify_result);
    OSSL_ENTRY(SSL_new);
    OSSL_ENTRY(SSL_set_fd);
    OSSL_ENTRY(SSL_shutdown);
    OSSL_ENTRY(SSL_write);
    OSSL_ENTRY(TLS_client_method);
    OSSL_ENTRY(SSL_read);
    OSSL_ENTRY(OPENSSL_init_ssl);
    OSSL_ENTRY(ERR_load_SSL_strings);
    OSSL_ENTRY(SSL_pending);
    OSSL_ENTRY(SSL_CTX_set_verify);
    OSSL_ENTRY(SSL_CTX_set_default_verify_paths);
    OSSL_ENTRY(SSL_CTX_load_verify_locations);
    OSSL_ENTRY(SSL_ctrl);
    OSSL_ENTRY(SSL_get0_param);
    OSSL_ENTRY(SSL_get1_peer_certificate);
    OSSL_ENTRY(SSL_set_bio);

    OSSL_ENTRY(AES_cbc_encrypt);
    // Written out because OSSL_ENTRY would ask for a type named after the entry, and the two key
    // entries share PFN_AES_set_key.
    std::atomic<PFN_AES_set_key> m_pfn_AES_set_encrypt_key{nullptr};
    std::atomic<PFN_AES_set_key> m_pfn_AES_set_decrypt_key{nullptr};
    OSSL_ENTRY(X509_free);
    // Written out for the same reason: issuer and subject share PFN_X509_get_name.
    std::atomic<PFN_X509_get_name> m_pfn_X509_get_issuer_name{nullptr};
    std::atomic<PFN_X509_get_name> m_pfn_X509_get_subject_name{nullptr};
    OSSL_ENTRY(X509_NAME_entry_count);
    OSSL_ENTRY(X509_NAME_get_entry);
    OSSL_ENTRY(X509_NAME_ENTRY_get_object);
    OSSL_ENTRY(X509_NAME_ENTRY_get_data);
    OSSL_ENTRY(OBJ_obj2nid);
    OSSL_ENTRY(ASN1_STRING_get0_data);
    OSSL_ENTRY(ASN1_STRING_length);
    OSSL_ENTRY(ERR_clear_error);
    OSSL_ENTRY(X509_VERIFY_PARAM_set1_host);
    OSSL_ENTRY(X509_VERIFY_PARAM_set1_ip_asc);
    OSSL_ENTRY(X509_verify_cert_error_string);
    OSSL_ENTRY(BIO_get_new_index);
    OSSL_ENTRY(BIO_meth_new);
    OSSL_ENTRY(BIO_meth_free);
    OSSL_ENTRY(BIO_meth_set_write);
    OSSL_ENTRY(BIO_meth_set_read);
    OSSL_ENTRY(BIO_meth_set_ctrl);
    OSSL_ENTRY(BIO_new);
    OSSL_ENTRY(BIO_set_data);
    OSSL_ENTRY(BIO_get_data);
    OSSL_ENTRY(BIO_set_init);
    OSSL_ENTRY(BIO_set_flags);
    OSSL_ENTRY(BIO_clear_flags);
    OSSL_ENTRY(BIO_free);
};
#undef OSSL_ENTRY

// Every member starts from a constant, so the table is null from program start, before any static
// constructor could call a wrapper.
OpenSslApi g_OpenSslApi;

// The shared verifying client context and the folder its extra trust comes from.
std::mutex g_ContextLock;
// Guarded by g_ContextLock and owned here. Callers of GetClientContext borrow it and must not free
// it; a connection made from it holds its own reference inside OpenSSL.
ssl_ctx_st* g_pClientContext = nullptr;
// Guarded by the same lock. Set on load, read when the context is built, and cleared on stop.
std::string g_strLibraryDir;

// T is deduced from the field, so the cast always fits the field it fills. Only the name string
// has to be matched by hand.
template <typename T>
void Resolve(MOX_HANDLE hLib, const char* szName, std::atomic<T>& entry) {
    // A null look-up result is stored as it is. One absent entry therefore does not stop the load;
    // it shows up when SslEntry or CryptoEntry reads it.
    entry.store(reinterpret_cast<T>(MOX_GetDSoSymbol(hLib, szName)));
}

// Folder file first (its dependencies resolve against the folder), then
// the system loader by the bare name.
MOX_HANDLE LoadFromFolderOrSystem(const char* szPath, const char* szBareName) {
    // Null stands for both "no path given" and "the folder file did not load", so both lead to the
    // same fallback.
    MOX_HANDLE h = nullptr;
    if (szPath != nullptr && szPath[0] != '\0') {
        h = MOX_LoadDSo(szPath);
    }
    if (h == nullptr) {
        // The bare name has no folder part, which leaves the search to the system loader.
        h = MOX_LoadDSo(szBareName);
    }
    // Still null when both attempts failed; LoadOpenSslLibs then logs and returns false.
    return h;
}

// Logs without storing an error number, so the last error stays what it was. CheckClientEntries
// stores 2500 itself after calling this.
void LogNotLoaded(const char* szWrapper) {
    WriteDebugLog("CHttpClient::%s:Libssl1-1 dll(libssl1-1.dll) Not Load\n", szWrapper);
}

// The callers store the error number, because it depends on which library the entry belongs to.
void LogMissing(const char* szWrapper) {
    WriteDebugLog("CHttpClient::%s could not load\n", szWrapper);
}

// Fetches a libssl entry: null with the log line (and 2500 when only the
// entry is missing) otherwise.
template <typename T>
T SslEntry(const std::atomic<T>& entry, const char* szWrapper) {
    // Tested before the entry: with libssl absent every entry is null too, and the log would
    // otherwise blame a single function.
    if (g_OpenSslApi.m_hSsl.load() == nullptr) {
        LogNotLoaded(szWrapper);
        return nullptr;
    }
    // Read once into a local. The caller tests and calls this same copy, so a table cleared in
    // between cannot turn the call into one through null.
    T pfn = entry.load();
    if (pfn == nullptr) {
        LogMissing(szWrapper);
        SetSDKLastError(GF_ERROR_LIBSSL_ERROR);
    }
    return pfn;
}

// Unlike SslEntry there is no library test. With libcrypto not loaded, every entry is null and is
// reported as missing with 2501.
template <typename T>
T CryptoEntry(const std::atomic<T>& entry, const char* szWrapper) {
    T pfn = entry.load();
    if (pfn == nullptr) {
        LogMissing(szWrapper);
        SetSDKLastError(GF_ERROR_LIBCRYPTO_ERROR);
    }
    return pfn;
}

// Each string must name the same function as the field beside it. Where two fields have the same
// type, a swapped pair would compile and call the wrong function.
void ResolveSsl(MOX_HANDLE h) {
    OpenSslApi& a = g_OpenSslApi;
    Resolve(h, "SSL_connect", a.m_pfn_SSL_connect);
    Resolve(h, "SSL_CTX_free", a.m_pfn_SSL_CTX_free);
    Resolve(h, "SSL_CTX_new", a.m_pfn_SSL_CTX_new);
    Resolve(h, "SSL_free", a.m_pfn_SSL_free);
    Resolve(h, "SSL_get_error", a.m_pfn_SSL_get_error);
    Resolve(h, "SSL_get_verify_result", a.m_pfn_SSL_get_verify_result);
    Resolve(h, "SSL_new", a.m_pfn_SSL_new);
    Resolve(h, "SSL_set_fd", a.m_pfn_SSL_set_fd);
    Resolve(h, "SSL_shutdown", a.m_pfn_SSL_shutdown);
    Resolve(h, "SSL_write", a.m_pfn_SSL_write);
    Resolve(h, "TLS_client_method", a.m_pfn_TLS_client_method);
    Resolve(h, "SSL_read", a.m_pfn_SSL_read);
    Resolve(h, "OPENSSL_init_ssl", a.m_pfn_OPENSSL_init_ssl);
    Resolve(h, "ERR_load_SSL_strings", a.m_pfn_ERR_load_SSL_strings);
    Resolve(h, "SSL_pending", a.m_pfn_SSL_pending);
    Resolve(h, "SSL_CTX_set_verify", a.m_pfn_SSL_CTX_set_verify);
    Resolve(h, "SSL_CTX_set_default_verify_paths", a.m_pfn_SSL_CTX_set_default_verify_paths);
    Resolve(h, "SSL_CTX_load_verify_locations", a.m_pfn_SSL_CTX_load_verify_locations);
    Resolve(h, "SSL_ctrl", a.m_pfn_SSL_ctrl);
    Resolve(h, "SSL_get0_param", a.m_pfn_SSL_get0_param);
    Resolve(h, "SSL_get1_peer_certificate", a.m_pfn_SSL_get1_peer_certificate);
    Resolve(h, "SSL_set_bio", a.m_pfn_SSL_set_bio);
}

// Runs before libssl is loaded, so these entries stay usable even when libssl then fails to load.
void ResolveCrypto(MOX_HANDLE h) {
    OpenSslApi& a = g_OpenSslApi;
    Resolve(h, "AES_cbc_encrypt", a.m_pfn_AES_cbc_encrypt);
    Resolve(h, "AES_set_encrypt_key", a.m_pfn_AES_set_encrypt_key);
    Resolve(h, "AES_set_decrypt_key", a.m_pfn_AES_set_decrypt_key);
    Resolve(h, "X509_free", a.m_pfn_X509_free);
    Resolve(h, "X509_get_issuer_name", a.m_pfn_X509_get_issuer_name);
    Resolve(h, "X509_get_subject_name", a.m_pfn_X509_get_subject_name);
    Resolve(h, "X509_NAME_entry_count", a.m_pfn_X509_NAME_entry_count);
    Resolve(h, "X509_NAME_get_entry", a.m_pfn_X509_NAME_get_entry);
    Resolve(h, "X509_NAME_ENTRY_get_object", a.m_pfn_X509_NAME_ENTRY_get_object);
    Resolve(h, "X509_NAME_ENTRY_get_data", a.m_pfn_X509_NAME_ENTRY_get_data);
    Resolve(h, "OBJ_obj2nid", a.m_pfn_OBJ_obj2nid);
    Resolve(h, "ASN1_STRING_get0_data", a.m_pfn_ASN1_STRING_get0_data);
    Resolve(h, "ASN1_STRING_length", a.m_pfn_ASN1_STRING_length);
    Resolve(h, "ERR_clear_error", a.m_pfn_ERR_clear_error);
    Resolve(h, "X509_VERIFY_PARAM_set1_host", a.m_pfn_X509_VERIFY_PARAM_set1_host);
    Resolve(h, "X509_VERIFY_PARAM_set1_ip_asc", a.m_pfn_X509_VERIFY_PARAM_set1_ip_asc);
    Resolve(h, "X509_verify_cert_error_string", a.m_pfn_X509_verify_cert_error_string);
    Resolve(h, "BIO_get_new_index", a.m_pfn_BIO_get_new_index);
    Resolve(h, "BIO_meth_new", a.m_pfn_BIO_meth_new);
    Resolve(h, "BIO_meth_free", a.m_pfn_BIO_meth_free);
    Resolve(h, "BIO_meth_set_write", a.m_pfn_BIO_meth_set_write);
    Resolve(h, "BIO_meth_set_read", a.m_pfn_BIO_meth_set_read);
    Resolve(h, "BIO_meth_set_ctrl", a.m_pfn_BIO_meth_set_ctrl);
    Resolve(h, "BIO_new", a.m_pfn_BIO_new);
    Resolve(h, "BIO_set_data", a.m_pfn_BIO_set_data);
    Resolve(h, "BIO_get_data", a.m_pfn_BIO_get_data);
    Resolve(h, "BIO_set_init", a.m_pfn_BIO_set_init);
    Resolve(h, "BIO_set_flags", a.m_pfn_BIO_set_flags);
    Resolve(h, "BIO_clear_flags", a.m_pfn_BIO_clear_flags);
    Resolve(h, "BIO_free", a.m_pfn_BIO_free);
}

// A template because every field has its own function pointer type.
template <typename T>
void ClearEntry(std::atomic<T>& entry) {
    entry.store(nullptr);
}

// Covers both libraries but not the two handles, which FreeOpenSslLibs takes out first. A field
// left off this list would keep pointing into an unloaded library after the stop.
void ClearTable() {
    OpenSslApi& a = g_OpenSslApi;
    ClearEntry(a.m_pfn_SSL_connect);
    ClearEntry(a.m_pfn_SSL_CTX_free);
    ClearEntry(a.m_pfn_SSL_CTX_new);
    ClearEntry(a.m_pfn_SSL_free);
    ClearEntry(a.m_pfn_SSL_get_error);
    ClearEntry(a.m_pfn_SSL_get_verify_result);
    ClearEntry(a.m_pfn_SSL_new);
    ClearEntry(a.m_pfn_SSL_set_fd);
    ClearEntry(a.m_pfn_SSL_shutdown);
    ClearEntry(a.m_pfn_SSL_write);
    ClearEntry(a.m_pfn_TLS_client_method);
    ClearEntry(a.m_pfn_SSL_read);
    ClearEntry(a.m_pfn_OPENSSL_init_ssl);
    ClearEntry(a.m_pfn_ERR_load_SSL_strings);
    ClearEntry(a.m_pfn_SSL_pending);
    ClearEntry(a.m_pfn_SSL_CTX_set_verify);
    ClearEntry(a.m_pfn_SSL_CTX_set_default_verify_paths);
    ClearEntry(a.m_pfn_SSL_CTX_load_verify_locations);
    ClearEntry(a.m_pfn_SSL_ctrl);
    ClearEntry(a.m_pfn_SSL_get0_param);
    ClearEntry(a.m_pfn_SSL_get1_peer_certificate);
    ClearEntry(a.m_pfn_SSL_set_bio);
    ClearEntry(a.m_pfn_AES_cbc_encrypt);
    ClearEntry(a.m_pfn_AES_set_encrypt_key);
    ClearEntry(a.m_pfn_AES_set_decrypt_key);
    ClearEntry(a.m_pfn_X509_free);
    ClearEntry(a.m_pfn_X509_get_issuer_name);
    ClearEntry(a.m_pfn_X509_get_subject_name);
    ClearEntry(a.m_pfn_X509_NAME_entry_count);
    ClearEntry(a.m_pfn_X509_NAME_get_entry);
    ClearEntry(a.m_pfn_X509_NAME_ENTRY_get_object);
    ClearEntry(a.m_pfn_X509_NAME_ENTRY_get_data);
    ClearEntry(a.m_pfn_OBJ_obj2nid);
    ClearEntry(a.m_pfn_ASN1_STRING_get0_data);
    ClearEntry(a.m_pfn_ASN1_STRING_length);
    ClearEntry(a.m_pfn_ERR_clear_error);
    ClearEntry(a.m_pfn_X509_VERIFY_PARAM_set1_host);
    ClearEntry(a.m_pfn_X509_VERIFY_PARAM_set1_ip_asc);
    ClearEntry(a.m_pfn_X509_verify_cert_error_string);
    ClearEntry(a.m_pfn_BIO_get_new_index);
    ClearEntry(a.m_pfn_BIO_meth_new);
    ClearEntry(a.m_pfn_BIO_meth_free);
    ClearEntry(a.m_pfn_BIO_meth_set_write);
    ClearEntry(a.m_pfn_BIO_meth_set_read);
    ClearEntry(a.m_pfn_BIO_meth_set_ctrl);
    ClearEntry(a.m_pfn_BIO_new);
    ClearEntry(a.m_pfn_BIO_set_data);
    ClearEntry(a.m_pfn_BIO_get_data);
    ClearEntry(a.m_pfn_BIO_set_init);
    ClearEntry(a.m_pfn_BIO_set_flags);
    ClearEntry(a.m_pfn_BIO_clear_flags);
    ClearEntry(a.m_pfn_BIO_free);
}

// Adds every regular file of <library folder>/certs to the context's trust.
void LoadFolderCertificates(ssl_ctx_st* pCtx, PFN_SSL_CTX_load_verify_locations pfnLoad) {
    // Called by GetClientContext with g_ContextLock held, which is what protects this string. No
    // library folder means no extra certificates, and that is not an error.
    if (g_strLibraryDir.empty()) {
        return;
    }
    std::string strCerts = g_strLibraryDir;
    // Both spellings give one path: "lib" and "lib/" each become "lib/certs".
    if (strCerts.back() != '/') {
        strCerts.push_back('/');
    }
    strCerts += "certs";
    MOX_DIR_T* pDir = MOX_OpenDir(strCerts.c_str());
    // A missing certs folder is normal; the context then relies on the system store alone.
    if (pDir == nullptr) {
        return;
    }
    MOX_DIRENT_T entry;
    while (MOX_ReadDir(pDir, &entry) == MOX_OK) {
        // Sub-folders and other entries that are not regular files are passed over, so the search
        // goes one level deep.
        if ((entry.stat.kind & MOX_KIND_ENTRY_FILE) == 0) {
            continue;
        }
        const std::string strFile = strCerts + "/" + entry.name;
        // size() leaves out the closing zero, so the longest path accepted is MOX_PATH_MAX - 1
        // characters. A longer one is skipped without a log line.
        if (strFile.size() >= MOX_PATH_MAX) {
            continue;
        }
        // The file goes in the second argument and null in the third, which would name a hashed
        // folder. Anything but 1 is logged and the loop goes on, so one unreadable file does not
        // cost the others.
        if (pfnLoad(pCtx, strFile.c_str(), nullptr) != 1) {
            WriteDebugLog("TLS trust: %s holds no usable certificate", strFile.c_str());
        }
    }
    // One close is enough: the early returns come before the folder is open, and the loop leaves
    // files with continue only.
    MOX_CloseDir(pDir);
}

}  // namespace

// Works per library, so a call after a partial failure loads just the one still absent. Meant for
// library start, before other threads use the table: the load itself is not under a lock.
bool COpenSslBinding::LoadOpenSslLibs(const char* szSslPath, const char* szCryptoPath,
                                      const char* szLibraryDir) {
    OpenSslApi& a = g_OpenSslApi;
    // Both handles must be set. With one of them set the call goes on, and the tests below skip
    // that library.
    if (a.m_hSsl.load() != nullptr && a.m_hCrypto.load() != nullptr) {
        return true;
    }
    {
        // GetClientContext reads the folder under this lock. The scope ends before the libraries
        // load, so the lock is not held during file access.
        std::lock_guard<std::mutex> lock(g_ContextLock);
        g_strLibraryDir = szLibraryDir == nullptr ? "" : szLibraryDir;
    }
    // libcrypto first: libssl's own dependency then resolves to the same file.
    if (a.m_hCrypto.load() == nullptr) {
        WriteDebugLog("LibCrypto1-1:%s\n", szCryptoPath == nullptr ? "" : szCryptoPath);
        MOX_HANDLE h = LoadFromFolderOrSystem(szCryptoPath, OPENSSL_LIBCRYPTO_NAME);
        if (h == nullptr) {
            WriteDebugLog("Libcrypto is null");
            return false;
        }
        // Entries first, handle second: whoever sees the handle set also finds the entries filled.
        ResolveCrypto(h);
        a.m_hCrypto.store(h);
    }
    if (a.m_hSsl.load() == nullptr) {
        WriteDebugLog("LibSSL1-1:%s\n", szSslPath == nullptr ? "" : szSslPath);
        MOX_HANDLE h = LoadFromFolderOrSystem(szSslPath, OPENSSL_LIBSSL_NAME);
        if (h == nullptr) {
            WriteDebugLog("libsslDll is null");
            // libcrypto stays loaded here. AES keeps working, and a later call tries libssl alone.
            return false;
        }
        ResolveSsl(h);
        // From this point SslEntry stops answering "not loaded", so it has to follow ResolveSsl.
        a.m_hSsl.store(h);
    }
    return true;
}

// The order is the point: objects made by OpenSSL are released while their free functions can
// still be reached, then the table is emptied, then the code is unmapped. Sessions must have
// ended, since their connections run code in these libraries.
void COpenSslBinding::FreeOpenSslLibs() {
    OpenSslApi& a = g_OpenSslApi;
    {
        std::lock_guard<std::mutex> lock(g_ContextLock);
        if (g_pClientContext != nullptr) {
            // Read straight from the table, without SslEntry, so stopping a library that never
            // loaded neither logs nor changes the last error.
            PFN_SSL_CTX_free pfnFree = a.m_pfn_SSL_CTX_free.load();
            if (pfnFree != nullptr) {
                pfnFree(g_pClientContext);
            }
            // Cleared even when the free entry was missing; otherwise the next GetClientContext
            // would hand out a context of an unloaded library.
            g_pClientContext = nullptr;
        }
        g_strLibraryDir.clear();
    }
    // Needs BIO_meth_free, so it must come before ClearTable. It takes its own lock after
    // g_ContextLock is released, so the two are not nested.
    ssl_bio::ReleaseSocketMethod();
    // exchange makes a second stop harmless: it gets null and unloads nothing. It also turns
    // SslEntry away before the entries are wiped.
    MOX_HANDLE hSsl = a.m_hSsl.exchange(nullptr);
    MOX_HANDLE hCrypto = a.m_hCrypto.exchange(nullptr);
    ClearTable();
    // The reverse of the load order: libssl uses libcrypto, so it goes first.
    if (hSsl != nullptr) {
        MOX_UnloadDSo(hSsl);
    }
    if (hCrypto != nullptr) {
        MOX_UnloadDSo(hCrypto);
    }
}

bool COpenSslBinding::IsSslLoaded() { return g_OpenSslApi.m_hSsl.load() != nullptr; }

bool COpenSslBinding::IsCryptoLoaded() { return g_OpenSslApi.m_hCrypto.load() != nullptr; }

void COpenSslBinding::SSLInit() {
    PFN_OPENSSL_init_ssl pfn = SslEntry(g_OpenSslApi.m_pfn_OPENSSL_init_ssl, "SSLInit");
    if (pfn != nullptr) {
        // 0 and null ask for OpenSSL's default initialisation, with no extra options or settings.
        pfn(0, nullptr);
    }
}

void COpenSslBinding::SSLErr() {
    PFN_ERR_load_SSL_strings pfn = SslEntry(g_OpenSslApi.m_pfn_ERR_load_SSL_strings, "SSLErr");
    if (pfn != nullptr) {
        pfn();
    }
}

const ssl_method_st* COpenSslBinding::SSLMethod() {
    PFN_TLS_client_method pfn = SslEntry(g_OpenSslApi.m_pfn_TLS_client_method, "SSLMethod");
    // Points to a constant table inside libssl, so there is nothing to free. It is the client
    // method that negotiates the protocol version with the peer.
    return pfn == nullptr ? nullptr : pfn();
}

ssl_ctx_st* COpenSslBinding::SSLCTXNew(const ssl_method_st* pMethod) {
    PFN_SSL_CTX_new pfn = SslEntry(g_OpenSslApi.m_pfn_SSL_CTX_new, "SSLCTXNew");
    // A null method is turned away here, so SSLCTXNew(SSLMethod()) gives null when either step
    // fails and needs one test.
    return pfn == nullptr || pMethod == nullptr ? nullptr : pfn(pMethod);
}

void COpenSslBinding::SSLCTXFree(ssl_ctx_st* pCtx) {
    PFN_SSL_CTX_free pfn = SslEntry(g_OpenSslApi.m_pfn_SSL_CTX_free, "SSLCTXFree");
    // A null context is ignored, but the entry is fetched first, so a missing libssl is logged
    // even then.
    if (pfn != nullptr && pCtx != nullptr) {
        pfn(pCtx);
    }
}

ssl_st* COpenSslBinding::SSLNew(ssl_ctx_st* pCtx) {
    PFN_SSL_new pfn = SslEntry(g_OpenSslApi.m_pfn_SSL_new, "SSLNew");
    // The new connection copies its verification settings from the context; SetExpectedPeer then
    // narrows them for that one connection.
    return pfn == nullptr || pCtx == nullptr ? nullptr : pfn(pCtx);
}

void COpenSslBinding::SSLFree(ssl_st* pSsl) {
    PFN_SSL_free pfn = SslEntry(g_OpenSslApi.m_pfn_SSL_free, "SSLFree");
    if (pfn != nullptr && pSsl != nullptr) {
        // Also frees the BIO attached with SetBio and drops the connection's reference to its
        // context.
        pfn(pSsl);
    }
}

int32_t COpenSslBinding::SSLSetFd(ssl_st* pSsl, int32_t iFd) {
    PFN_SSL_set_fd pfn = SslEntry(g_OpenSslApi.m_pfn_SSL_set_fd, "SSLSetFd");
    // 0 is the failure value of SSL_set_fd itself, so callers need not tell the two cases apart.
    return pfn == nullptr || pSsl == nullptr ? 0 : pfn(pSsl, iFd);
}

int32_t COpenSslBinding::SSLConnect(ssl_st* pSsl) {
    PFN_SSL_connect pfn = SslEntry(g_OpenSslApi.m_pfn_SSL_connect, "SSLConnect");
    // 1 means that the handshake is complete. For anything else SSLGetError tells a wait for the
    // socket from a real failure.
    return pfn == nullptr || pSsl == nullptr ? 0 : pfn(pSsl);
}

// Its fallback differs from the neighbouring wrappers on purpose: OpenSSL's X509_V_OK is 0, so
// returning 0 here would read as a verified peer.
int64_t COpenSslBinding::SSLGetVerifyResult(const ssl_st* pSsl) {
    PFN_SSL_get_verify_result pfn =
        SslEntry(g_OpenSslApi.m_pfn_SSL_get_verify_result, "SSLGetVerifyResult");
    // No way to ask means nothing was verified: never report success.
    return pfn == nullptr || pSsl == nullptr ? -1 : pfn(pSsl);
}

int32_t COpenSslBinding::SSLShutdown(ssl_st* pSsl) {
    PFN_SSL_shutdown pfn = SslEntry(g_OpenSslApi.m_pfn_SSL_shutdown, "SSLShutdown");
    return pfn == nullptr || pSsl == nullptr ? 0 : pfn(pSsl);
}

// iRet must be the result of the call just made on this connection by the same thread, because
// OpenSSL also looks at that thread's error queue.
int32_t COpenSslBinding::SSLGetError(const ssl_st* pSsl, int32_t iRet) {
    PFN_SSL_get_error pfn = SslEntry(g_OpenSslApi.m_pfn_SSL_get_error, "SSLGetError");
    return pfn == nullptr || pSsl == nullptr ? 0 : pfn(pSsl, iRet);
}

// After a want-read or want-write result, OpenSSL expects the retry to pass the same data and
// length again.
int32_t COpenSslBinding::SSLWrite(ssl_st* pSsl, const void* pBuf, int32_t iNum) {
    PFN_SSL_write pfn = SslEntry(g_OpenSslApi.m_pfn_SSL_write, "SSLWrite");
    return pfn == nullptr || pSsl == nullptr ? 0 : pfn(pSsl, pBuf, iNum);
}

// A result of 0 or less is no byte count; ask SSLGetError whether to wait, whether the peer
// closed, or whether the connection failed.
int32_t COpenSslBinding::SSLRead(ssl_st* pSsl, void* pBuf, int32_t iNum) {
    PFN_SSL_read pfn = SslEntry(g_OpenSslApi.m_pfn_SSL_read, "SSLRead");
    return pfn == nullptr || pSsl == nullptr ? 0 : pfn(pSsl, pBuf, iNum);
}

// Counts bytes already decrypted and held in the connection. Waiting on the socket does not show
// them, so a reader checks here before it waits.
int32_t COpenSslBinding::SSLPending(const ssl_st* pSsl) {
    PFN_SSL_pending pfn = SslEntry(g_OpenSslApi.m_pfn_SSL_pending, "SSLPending");
    return pfn == nullptr || pSsl == nullptr ? 0 : pfn(pSsl);
}

ssl_ctx_st* COpenSslBinding::GetClientContext() {
    // Held until the context is complete, so two first connections at once cannot build two
    // contexts or see one without its certificates.
    std::lock_guard<std::mutex> lock(g_ContextLock);
    // The certs folder is read just once per load: a PEM file added later counts after the
    // libraries have been freed and loaded again.
    if (g_pClientContext != nullptr) {
        return g_pClientContext;
    }
    OpenSslApi& a = g_OpenSslApi;
    // All four entries are fetched before the test, so each missing one gets its own log line.
    PFN_SSL_CTX_set_verify pfnVerify = SslEntry(a.m_pfn_SSL_CTX_set_verify, "SSLCTXSetVerify");
    PFN_SSL_CTX_set_default_verify_paths pfnDefault =
        SslEntry(a.m_pfn_SSL_CTX_set_default_verify_paths, "SSLCTXSetDefaultVerifyPaths");
    PFN_SSL_CTX_load_verify_locations pfnLoad =
        SslEntry(a.m_pfn_SSL_CTX_load_verify_locations, "SSLCTXLoadVerifyLocations");
    // Not called in this function. Requiring it here means that no context is made which
    // FreeOpenSslLibs could not release.
    PFN_SSL_CTX_free pfnFree = SslEntry(a.m_pfn_SSL_CTX_free, "SSLCTXFree");
    if (pfnVerify == nullptr || pfnDefault == nullptr || pfnLoad == nullptr || pfnFree == nullptr) {
        return nullptr;
    }
    ssl_ctx_st* pCtx = SSLCTXNew(SSLMethod());
    if (pCtx == nullptr) {
        return nullptr;
    }
    // Set on the context so that every connection made from it inherits the check.
    pfnVerify(pCtx, OSSL_SSL_VERIFY_PEER, nullptr);
    // Logged but not fatal, because the certs folder may supply what is needed. If neither does,
    // the peer check stays on and handshakes fail.
    if (pfnDefault(pCtx) != 1) {
        WriteDebugLog("TLS trust: the system default store is not available");
    }
    LoadFolderCertificates(pCtx, pfnLoad);
    // Stored last. A failed attempt leaves the pointer null, so the next call tries again from the
    // start.
    g_pClientContext = pCtx;
    return pCtx;
}

// Run before a client connection is set up. The ssl_bio functions that call their entry without a
// null test depend on a 0 from here.
int32_t COpenSslBinding::CheckClientEntries() {
    const OpenSslApi& a = g_OpenSslApi;
    // Either library missing ends here with 2500, so 2501 from this function means that both are
    // loaded and a libcrypto entry is absent.
    if (a.m_hSsl.load() == nullptr || a.m_hCrypto.load() == nullptr) {
        LogNotLoaded("OpenSSLConnection");
        SetSDKLastError(GF_ERROR_LIBSSL_ERROR);
        return GF_ERROR_LIBSSL_ERROR;
    }
    // The wrapper name is for the log line; the error number tells which library the entry belongs
    // to.
    struct Need {
        bool m_bPresent;
        const char* m_szWrapper;
        int32_t m_iError;
    };
    // Rebuilt from the live table on each call. Order decides what is reported: with SSL_write and
    // BIO_new both missing, SSL_write comes first, so the result is 2500. Entries with a fallback
    // or outside this path, such as the verify text, AES and the name readers, are left out.
    const Need kNeeds[] = {
        {a.m_pfn_TLS_client_method.load() != nullptr, "SSLMethod", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_CTX_new.load() != nullptr, "SSLCTXNew", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_CTX_free.load() != nullptr, "SSLCTXFree", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_new.load() != nullptr, "SSLNew", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_free.load() != nullptr, "SSLFree", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_connect.load() != nullptr, "SSLConnect", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_get_verify_result.load() != nullptr, "SSLGetVerifyResult", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_shutdown.load() != nullptr, "SSLShutdown", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_get_error.load() != nullptr, "SSLGetError", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_write.load() != nullptr, "SSLWrite", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_read.load() != nullptr, "SSLRead", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_pending.load() != nullptr, "SSLPending", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_CTX_set_verify.load() != nullptr, "SSLCTXSetVerify", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_CTX_set_default_verify_paths.load() != nullptr, "SSLCTXSetDefaultVerifyPaths", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_CTX_load_verify_locations.load() != nullptr, "SSLCTXLoadVerifyLocations", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_ctrl.load() != nullptr, "SSLCtrl", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_get0_param.load() != nullptr, "SSLGet0Param", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_get1_peer_certificate.load() != nullptr, "SSLGetPeerCertificate", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_SSL_set_bio.load() != nullptr, "SSLSetBio", GF_ERROR_LIBSSL_ERROR},
        {a.m_pfn_X509_free.load() != nullptr, "X509Free", GF_ERROR_LIBCRYPTO_ERROR},
        {a.m_pfn_ERR_clear_error.load() != nullptr, "ERRClearError", GF_ERROR_LIBCRYPTO_ERROR},
        {a.m_pfn_X509_VERIFY_PARAM_set1_host.load() != nullptr, "X509VERIFYPARAMSet1Host", GF_ERROR_LIBCRYPTO_ERROR},
        {a.m_pfn_X509_VERIFY_PARAM_set1_ip_asc.load() != nullptr, "X509VERIFYPARAMSet1IpAsc", GF_ERROR_LIBCRYPTO_ERROR},
        {a.m_pfn_BIO_get_new_index.load() != nullptr, "BIOGetNewIndex", GF_ERROR_LIBCRYPTO_ERROR},
        {a.m_pfn_BIO_meth_new.load() != nullptr, "BIOMethNew", GF_ERROR_LIBCRYPTO_ERROR},
        {a.m_pfn_BIO_meth_free.load() != nullptr, "BIOMethFree", GF_ERROR_LIBCRYPTO_ERROR},
        {a.m_pfn_BIO_meth_set_write.load() != nullptr, "BIOMethSetWrite", GF_ERROR_LIBCRYPTO_ERROR},
        {a.m_pfn_BIO_meth_set_read.load() != nullptr, "BIOMethSetRead", GF_ERROR_LIBCRYPTO_ERROR},
        {a.m_pfn_BIO_meth_set_ctrl.load() != nullptr, "BIOMethSetCtrl", GF_ERROR_LIBCRYPTO_ERROR},
        {a.m_pfn_BIO_new.load() != nullptr, "BIONew", GF_ERROR_LIBCRYPTO_ERROR},
        {a.m_pfn_BIO_free.load() != nullptr, "BIOFree", GF_ERROR_LIBCRYPTO_ERROR},
        {a.m_pfn_BIO_set_data.load() != nullptr, "BIOSetData", GF_ERROR_LIBCRYPTO_ERROR},
        {a.m_pfn_BIO_get_data.load() != nullptr, "BIOGetData", GF_ERROR_LIBCRYPTO_ERROR},
        {a.m_pfn_BIO_set_init.load() != nullptr, "BIOSetInit", GF_ERROR_LIBCRYPTO_ERROR},
        {a.m_pfn_BIO_set_flags.load() != nullptr, "BIOSetFlags", GF_ERROR_LIBCRYPTO_ERROR},
        {a.m_pfn_BIO_clear_flags.load() != nullptr, "BIOClearFlags", GF_ERROR_LIBCRYPTO_ERROR},
    };
    for (const Need& need : kNeeds) {
        if (!need.m_bPresent) {
            LogMissing(need.m_szWrapper);
            SetSDKLastError(static_cast<uint32_t>(need.m_iError));
            // Stops at the first gap, so one call logs one entry; another may appear once that one
            // is there.
            return need.m_iError;
        }
    }
    return 0;
}

// Call it before SSLConnect: the server name travels in the first handshake message, and the name
// or address check is applied while the chain is verified. On false the connection must not be
// used, as the check may be only partly set.
bool COpenSslBinding::SetExpectedPeer(ssl_st* pSsl, const char* szHost) {
    OpenSslApi& a = g_OpenSslApi;
    PFN_SSL_get0_param pfnParam = SslEntry(a.m_pfn_SSL_get0_param, "SSLGet0Param");
    PFN_SSL_ctrl pfnCtrl = SslEntry(a.m_pfn_SSL_ctrl, "SSLCtrl");
    PFN_X509_VERIFY_PARAM_set1_host pfnHost =
        CryptoEntry(a.m_pfn_X509_VERIFY_PARAM_set1_host, "X509VERIFYPARAMSet1Host");
    PFN_X509_VERIFY_PARAM_set1_ip_asc pfnIp =
        CryptoEntry(a.m_pfn_X509_VERIFY_PARAM_set1_ip_asc, "X509VERIFYPARAMSet1IpAsc");
    // All four entries are required whichever kind of host is given, so names and addresses fail
    // alike on an incomplete library.
    if (pfnParam == nullptr || pfnCtrl == nullptr || pfnHost == nullptr || pfnIp == nullptr ||
        pSsl == nullptr || szHost == nullptr || szHost[0] == '\0') {
        return false;
    }
    x509_verify_param_st* pParam = pfnParam(pSsl);
    if (pParam == nullptr) {
        return false;
    }
    // 16 bytes is room for an IPv6 address. The bytes and the family are not used afterwards; the
    // conversion just tells an address literal from a name.
    uint8_t abAddr[16];
    int32_t iFamily = 0;
    if (MOX_IpAddrByString(szHost, abAddr, &iFamily) == MOX_OK) {
        // An address literal is checked against the certificate's IP entries; SNI carries names only.
        return pfnIp(pParam, szHost) == 1;
    }
    // Length 0 lets OpenSSL measure the string. The set1 form copies the name, so szHost need not
    // outlive the call.
    if (pfnHost(pParam, szHost, 0) != 1) {
        return false;
    }
    // The cast is needed because SSL_ctrl takes a plain void*; for this command OpenSSL copies the
    // string and does not write to it.
    return pfnCtrl(pSsl, OSSL_SSL_CTRL_SET_TLSEXT_HOSTNAME, OSSL_TLSEXT_NAMETYPE_HOST_NAME,
                   const_cast<char*>(szHost)) == 1;
}

x509_st* COpenSslBinding::SSLGetPeerCertificate(const ssl_st* pSsl) {
    PFN_SSL_get1_peer_certificate pfn =
        SslEntry(g_OpenSslApi.m_pfn_SSL_get1_peer_certificate, "SSLGetPeerCertificate");
    // The get1 form adds a reference, which is why the caller has to release the certificate even
    // while the connection is still open.
    return pfn == nullptr || pSsl == nullptr ? nullptr : pfn(pSsl);
}

void COpenSslBinding::X509Free(x509_st* pCert) {
    PFN_X509_free pfn = CryptoEntry(g_OpenSslApi.m_pfn_X509_free, "X509Free");
    if (pfn != nullptr && pCert != nullptr) {
        pfn(pCert);
    }
}

// Reads the entry directly, so asking for the text neither logs nor replaces the error being
// reported. The text is OpenSSL's own and must not be freed.
const char* COpenSslBinding::VerifyResultText(int64_t iResult) {
    PFN_X509_verify_cert_error_string pfn = g_OpenSslApi.m_pfn_X509_verify_cert_error_string.load();
    const char* szText = pfn == nullptr ? nullptr : pfn(static_cast<long>(iResult));
    return szText == nullptr ? "" : szText;
}

// SSL_get_error consults this queue, so an error left by an earlier call could be taken for a
// failure of the next one. Clear it before a TLS call whose result will be examined. Without the
// entry it does nothing.
void COpenSslBinding::ClearErrors() {
    PFN_ERR_clear_error pfn = g_OpenSslApi.m_pfn_ERR_clear_error.load();
    if (pfn != nullptr) {
        pfn();
    }
}

// Expands 16 key bytes into 11 round keys of 4 words, 44 words in all, which fit in AesKey's 64.
// OpenSSL returns a negative number for a bad argument; this folds it to -1.
int32_t COpenSslBinding::AESSetEncryptKey(const uint8_t* pUserKey, void* pKey) {
    PFN_AES_set_key pfn = CryptoEntry(g_OpenSslApi.m_pfn_AES_set_encrypt_key, "AESSetEncryptKey");
    if (pfn == nullptr || pUserKey == nullptr || pKey == nullptr) {
        return -1;
    }
    return pfn(pUserKey, OSSL_AES_KEY_BITS, pKey) == 0 ? 0 : -1;
}

// Makes the schedule for decryption. It is not interchangeable with the one from AESSetEncryptKey,
// although both use the same storage type.
int32_t COpenSslBinding::AESSetDecryptKey(const uint8_t* pUserKey, void* pKey) {
    PFN_AES_set_key pfn = CryptoEntry(g_OpenSslApi.m_pfn_AES_set_decrypt_key, "AESSetDecryptKey");
    if (pfn == nullptr || pUserKey == nullptr || pKey == nullptr) {
        return -1;
    }
    return pfn(pUserKey, OSSL_AES_KEY_BITS, pKey) == 0 ? 0 : -1;
}

bool COpenSslBinding::AESCbcEncrypt(const uint8_t* pIn, uint8_t* pOut, size_t nLength,
                                    const void* pKey, uint8_t* pIv, bool bEncrypt) {
    PFN_AES_cbc_encrypt pfn = CryptoEntry(g_OpenSslApi.m_pfn_AES_cbc_encrypt, "AESCbcEncrypt");
    // Null buffers are accepted for a length of 0, as nothing is read or written then. The key and
    // the vector are required in every case.
    if (pfn == nullptr || pKey == nullptr || pIv == nullptr || (nLength != 0 && (pIn == nullptr || pOut == nullptr))) {
        return false;
    }
    // pIv is left holding the next chaining value, so a second call with the same array continues
    // the stream; a new message needs a fresh copy. Lengths should be multiples of 16: encrypting
    // 20 bytes writes 32, the last block being filled up with zeros.
    pfn(pIn, pOut, nLength, pKey, pIv, bEncrypt ? OSSL_AES_ENCRYPT : OSSL_AES_DECRYPT);
    // AES_cbc_encrypt reports nothing, so true means that the arguments were complete and the call
    // was made.
    return true;
}

// ---- certificate names ----

namespace {

// OpenSSL's numbers for the name parts, as OBJ_obj2nid returns them. They are fixed by the library
// and must not be renumbered.
enum : int32_t {
    NID_COMMON_NAME = 13,
    NID_COUNTRY = 14,
    NID_LOCALITY = 15,
    NID_STATE = 16,
    NID_ORGANISATION = 17,
    NID_UNIT = 18,
    NID_EMAIL = 48,
};

// Copies the bytes as they stand in the certificate, without converting the character set, and
// keeps the field zero-terminated.
void CopyNamePart(char* pField, size_t nFieldSize, const unsigned char* pData, int32_t iLength) {
    // The sign is tested before the cast, since a negative length would become a huge size_t. One
    // byte is kept for the end: in the 4-byte country field "DE" copies min(2, 3) = 2 bytes, and a
    // 70-byte common name is cut to 63.
    const size_t nCopy = iLength <= 0 ? 0 : std::min(static_cast<size_t>(iLength), nFieldSize - 1);
    // Clearing the whole field supplies the closing zero and wipes a longer value from an earlier
    // entry of the same kind.
    std::memset(pField, 0, nFieldSize);
    if (pData != nullptr && nCopy != 0) {
        std::memcpy(pField, pData, nCopy);
    }
}

// Shared by issuer and subject, which differ only in the entry that fetches the name. It walks the
// name's entries and sorts each known kind into its field.
int32_t ReadName(x509_st* pCert, X509NameInfo* pInfo, const std::atomic<PFN_X509_get_name>& getName,
                 const char* szWrapper) {
    if (pCert == nullptr || pInfo == nullptr) {
        return -1;
    }
    // Done before the entries are checked, so a failure for a missing entry leaves an empty record
    // and no old names.
    std::memset(pInfo, 0, sizeof(*pInfo));
    OpenSslApi& a = g_OpenSslApi;
    // The eight entries are fetched up front, so each missing one is logged and no half-filled
    // record results from a gap found midway.
    PFN_X509_get_name pfnName = CryptoEntry(getName, szWrapper);
    PFN_X509_NAME_entry_count pfnCount = CryptoEntry(a.m_pfn_X509_NAME_entry_count, "X509NAMEEntryCount");
    PFN_X509_NAME_get_entry pfnEntry = CryptoEntry(a.m_pfn_X509_NAME_get_entry, "X509NAMEGetEntry");
    PFN_X509_NAME_ENTRY_get_object pfnObject =
        CryptoEntry(a.m_pfn_X509_NAME_ENTRY_get_object, "X509NAMEENTRYGetObject");
    PFN_X509_NAME_ENTRY_get_data pfnData = CryptoEntry(a.m_pfn_X509_NAME_ENTRY_get_data, "X509NAMEENTRYGetData");
    PFN_OBJ_obj2nid pfnNid = CryptoEntry(a.m_pfn_OBJ_obj2nid, "OBJObj2nid");
    PFN_ASN1_STRING_get0_data pfnBytes = CryptoEntry(a.m_pfn_ASN1_STRING_get0_data, "ASN1STRINGGet0Data");
    PFN_ASN1_STRING_length pfnLength = CryptoEntry(a.m_pfn_ASN1_STRING_length, "ASN1STRINGLength");
    if (pfnName == nullptr || pfnCount == nullptr || pfnEntry == nullptr || pfnObject == nullptr ||
        pfnData == nullptr || pfnNid == nullptr || pfnBytes == nullptr || pfnLength == nullptr) {
        return -1;
    }
    // Points into the certificate and must not be freed; the certificate has to stay alive until
    // the loop ends.
    const x509_name_st* pName = pfnName(pCert);
    if (pName == nullptr) {
        return -1;
    }
    // Counts all entries, including kinds without a field here. A name with 5 entries of which 3
    // are known returns 5.
    const int32_t iCount = pfnCount(pName);
    for (int32_t i = 0; i < iCount; ++i) {
        const x509_name_entry_st* pEntry = pfnEntry(pName, i);
        if (pEntry == nullptr) {
            continue;
        }
        // An entry without text gives null and length 0, which CopyNamePart turns into an empty
        // field.
        const asn1_string_st* pText = pfnData(pEntry);
        const unsigned char* pBytes = pText == nullptr ? nullptr : pfnBytes(pText);
        const int32_t iLength = pText == nullptr ? 0 : pfnLength(pText);
        // When a kind occurs twice the last one wins, because each copy clears the field first:
        // units "A" then "B" leave "B".
        switch (pfnNid(pfnObject(pEntry))) {
        case NID_COMMON_NAME:
            CopyNamePart(pInfo->m_szCommonName, sizeof(pInfo->m_szCommonName), pBytes, iLength);
            break;
        case NID_COUNTRY:
            CopyNamePart(pInfo->m_szCountry, sizeof(pInfo->m_szCountry), pBytes, iLength);
            break;
        case NID_LOCALITY:
            CopyNamePart(pInfo->m_szLocality, sizeof(pInfo->m_szLocality), pBytes, iLength);
            break;
        case NID_STATE:
            CopyNamePart(pInfo->m_szState, sizeof(pInfo->m_szState), pBytes, iLength);
            break;
        case NID_ORGANISATION:
            CopyNamePart(pInfo->m_szOrganisation, sizeof(pInfo->m_szOrganisation), pBytes, iLength);
            break;
        case NID_UNIT:
            CopyNamePart(pInfo->m_szUnit, sizeof(pInfo->m_szUnit), pBytes, iLength);
            break;
        case NID_EMAIL:
            CopyNamePart(pInfo->m_szEmail, sizeof(pInfo->m_szEmail), pBytes, iLength);
            break;
        // Other kinds are passed over but remain in the returned count.
        default:
            break;
        }
    }
    return iCount;
}

}  // namespace

int32_t GetX509IssuerInfo(x509_st* pCert, X509NameInfo* pInfo) {
    // The entry is passed as the atomic itself and read inside ReadName, after the arguments are
    // checked.
    return ReadName(pCert, pInfo, g_OpenSslApi.m_pfn_X509_get_issuer_name, "X509GetIssuerName");
}

int32_t GetX509SubjectInfo(x509_st* pCert, X509NameInfo* pInfo) {
    return ReadName(pCert, pInfo, g_OpenSslApi.m_pfn_X509_get_subject_name, "X509GetSubjectName");
}

// Takes over the certificate: the caller must not use or free pCert afterwards, whatever the
// result.
int32_t GetX509CertInfo(X509CertInfo* pInfo, x509_st* pCert) {
    int32_t iResult = -1;
    if (pInfo != nullptr && pCert != nullptr) {
        // Tested with >= 0 because a name with no entries returns 0 and is still a success. When
        // the issuer fails, the subject is not read and its part of the record stays as it was.
        iResult = GetX509IssuerInfo(pCert, &pInfo->m_struIssuer) >= 0 &&
                          GetX509SubjectInfo(pCert, &pInfo->m_struSubject) >= 0
                      ? 0
                      : -1;
    }
    // Placed outside the test so that a null pInfo still releases the certificate; X509Free
    // ignores a null one.
    COpenSslBinding::X509Free(pCert);
    return iResult;
}

// ---- BIO entries used by the TLS transport ----

namespace {
// Separate from g_ContextLock; FreeOpenSslLibs takes the two one after the other.
std::mutex g_SocketMethodLock;
bio_method_st* g_pSocketMethod = nullptr;
}  // namespace

namespace ssl_bio {

// Gives every connection the same BIO method. The callbacks of the first successful call stay in
// force until ReleaseSocketMethod; later calls get the existing method and their arguments are not
// looked at.
bio_method_st* SocketMethod(int (*pfnWrite)(bio_st*, const char*, int), int (*pfnRead)(bio_st*, char*, int),
                            long (*pfnCtrl)(bio_st*, int, long, void*)) {
    std::lock_guard<std::mutex> lock(g_SocketMethodLock);
    if (g_pSocketMethod == nullptr) {
        // The index is a number OpenSSL has not given to another BIO type; the flag added to it
        // marks the BIO as an end point, with no further BIO behind it.
        bio_method_st* p = MethNew(GetNewIndex() | BIO_TYPE_SOURCE_SINK_FLAG, "gafren-socket");
        if (p != nullptr) {
            // The callbacks go in before the pointer is shared, so no thread gets a method without
            // them.
            MethSet(p, pfnWrite, pfnRead, pfnCtrl);
        }
        // A failed creation stores null, so the next call tries again.
        g_pSocketMethod = p;
    }
    return g_pSocketMethod;
}

// Each BIO refers to its method, so the BIOs made from it must be gone before this runs. It must
// also run before the table is cleared, or MethFree finds no entry and does nothing.
void ReleaseSocketMethod() {
    std::lock_guard<std::mutex> lock(g_SocketMethodLock);
    if (g_pSocketMethod != nullptr) {
        MethFree(g_pSocketMethod);
        g_pSocketMethod = nullptr;
    }
}

// Like the others here without a null test, this requires that CheckClientEntries has returned 0,
// which covers the entry.
int GetNewIndex() { return g_OpenSslApi.m_pfn_BIO_get_new_index.load()(); }
bio_method_st* MethNew(int iType, const char* szName) {
    return g_OpenSslApi.m_pfn_BIO_meth_new.load()(iType, szName);
}
void MethFree(bio_method_st* p) {
    PFN_BIO_meth_free pfn = g_OpenSslApi.m_pfn_BIO_meth_free.load();
    // Tolerates a missing entry, so the stop path can call it whatever the state of the table.
    if (pfn != nullptr && p != nullptr) {
        pfn(p);
    }
}
void MethSet(bio_method_st* p, int (*pfnWrite)(bio_st*, const char*, int),
             int (*pfnRead)(bio_st*, char*, int), long (*pfnCtrl)(bio_st*, int, long, void*)) {
    // The three setters' results are not examined. Their order does not matter, as the method is
    // not yet in use.
    g_OpenSslApi.m_pfn_BIO_meth_set_write.load()(p, pfnWrite);
    g_OpenSslApi.m_pfn_BIO_meth_set_read.load()(p, pfnRead);
    g_OpenSslApi.m_pfn_BIO_meth_set_ctrl.load()(p, pfnCtrl);
}
// The caller owns the new BIO until SetBio hands it to a connection.
bio_st* New(const bio_method_st* p) { return g_OpenSslApi.m_pfn_BIO_new.load()(p); }
// For a BIO that never reached SetBio; after that the connection frees it, and calling this as
// well would release it twice.
void Free(bio_st* p) { g_OpenSslApi.m_pfn_BIO_free.load()(p); }
void SetData(bio_st* p, void* pData) { g_OpenSslApi.m_pfn_BIO_set_data.load()(p, pData); }
// Returns the pointer stored by SetData, or null without the entry, so a callback has to be ready
// for null. The BIO just carries the pointer; what it points to belongs to whoever set it.
void* GetData(bio_st* p) {
    PFN_BIO_get_data pfn = g_OpenSslApi.m_pfn_BIO_get_data.load();
    return pfn == nullptr ? nullptr : pfn(p);
}
// OpenSSL refuses to read or write through a BIO whose init value is 0, so it has to be set before
// the handshake.
void SetInit(bio_st* p, int iInit) { g_OpenSslApi.m_pfn_BIO_set_init.load()(p, iInit); }
// The transport marks a "try again" result with these flags. SSL_get_error derives want-read and
// want-write from them, so without them a socket that is merely not ready looks like a failure.
void SetFlags(bio_st* p, int iFlags) {
    PFN_BIO_set_flags pfn = g_OpenSslApi.m_pfn_BIO_set_flags.load();
    if (pfn != nullptr) {
        pfn(p, iFlags);
    }
}
// The counterpart of SetFlags: retry flags left from an earlier transfer would make a later real
// error look like a wait.
void ClearFlags(bio_st* p, int iFlags) {
    PFN_BIO_clear_flags pfn = g_OpenSslApi.m_pfn_BIO_clear_flags.load();
    if (pfn != nullptr) {
        pfn(p, iFlags);
    }
}
// One BIO serves both directions. OpenSSL takes a single reference when the two arguments are the
// same, and from then on the connection owns it.
void SetBio(ssl_st* pSsl, bio_st* pBio) { g_OpenSslApi.m_pfn_SSL_set_bio.load()(pSsl, pBio, pBio); }
// Adds the given bits to the modes already set and returns the resulting set; bits are not removed
// this way. 0 comes back when the entry is missing.
long SetMode(ssl_st* pSsl, long lMode) {
    PFN_SSL_ctrl pfn = g_OpenSslApi.m_pfn_SSL_ctrl.load();
    return pfn == nullptr ? 0 : pfn(pSsl, OSSL_SSL_CTRL_MODE, lMode, nullptr);
}

}  // namespace ssl_bio
