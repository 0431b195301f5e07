// The TLS client half of the binding: the connection wrappers, the shared
// verifying context and the peer checks.
#include <cstring>
#include <mutex>
#include <string>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/tls/OpenSslApi.h"
#include "gafren.h"
#include "runtime/mox.h"

namespace gafren {

namespace {

// The shared verifying client context and the folder its extra trust comes from.
std::mutex g_ContextLock;
// Null until GetClientContext has built a context. It is read and written only under
// g_ContextLock, and ReleaseClientContext drops the reference held here.
ssl_ctx_st* g_pClientContext = nullptr;
// Read only while a context is being built, so a new value has no effect on a context that already
// exists.
std::string g_strLibraryDir;

// Adds every regular file of <library folder>/certs to the context's trust.
void LoadFolderCertificates(ssl_ctx_st* pCtx) {
    // Calling back() on an empty string is undefined, so this test has to come before the slash
    // check below.
    if (g_strLibraryDir.empty()) {
        return;
    }
    std::string strCerts = g_strLibraryDir;
    // Both "/opt/sdk" and "/opt/sdk/" end up as "/opt/sdk/certs".
    if (strCerts.back() != '/') {
        strCerts.push_back('/');
    }
    strCerts += "certs";
    // A folder that cannot be opened is no error; the context then keeps just the trust it already
    // has.
    MOX_DIR_T* pDir = MOX_OpenDir(strCerts.c_str());
    if (pDir == nullptr) {
        return;
    }
    MOX_DIRENT_T entry;
    while (MOX_ReadDir(pDir, &entry) == MOX_OK) {
        if ((entry.stat.kind & MOX_KIND_ENTRY_FILE) == 0) {
            continue;
        }
        const std::string strFile = strCerts + "/" + entry.name;
        // size() leaves out the terminating null, so the longest path accepted has MOX_PATH_MAX -
        // 1 characters.
        if (strFile.size() >= MOX_PATH_MAX) {
            continue;
        }
        // The file goes in as a CA file and the null stands for "no CA directory". Loading adds to
        // the trust already there, and one bad file is logged without stopping the loop.
        if (SslUnit().Call(&LIBSSL_API::pSSL_CTX_load_verify_locations, "SSLCTXLoadVerifyLocations", ResultAsIs<int>(0),
                           pCtx, strFile.c_str(), nullptr) != OSSL_OK) {
            WriteDebugLog("TLS trust: %s holds no usable certificate", strFile.c_str());
        }
    }
    MOX_CloseDir(pDir);
}

// A libssl wrapper: the unit's report when the entry cannot be reached,
// the fallback for a null object, otherwise the entry's result.
template <typename T, typename PFN, typename... Args>
T SslCall(PFN LIBSSL_API::*pEntry, const char* pszWrapper, T fallback, bool bArgsGiven, Args... args) {
    // Reach is evaluated first, so an unreachable entry is reported even when the object is null
    // as well.
    if (!SslUnit().Reach(pEntry, pszWrapper) || !bArgsGiven) return fallback;
    return SslUnit().Call(pEntry, pszWrapper, ResultAsIs<T>(fallback), args...);
}

// The counterpart of SslCall for entries without a result: a null object is ignored, which lets
// callers free a handle that was never created.
template <typename PFN, typename... Args>
void SslCallNoResult(PFN LIBSSL_API::*pEntry, const char* pszWrapper, bool bArgsGiven, Args... args) {
    if (SslUnit().Reach(pEntry, pszWrapper) && bArgsGiven) SslUnit().Call(pEntry, pszWrapper, NoResult(), args...);
}

}  // namespace

// Call this before the first GetClientContext, since the folder is read during that build. Null is
// stored as an empty string, which means no extra folder.
void SetTrustFolder(const char* szLibraryDir) {
    std::lock_guard<std::mutex> lock(g_ContextLock);
    g_strLibraryDir = szLibraryDir == nullptr ? "" : szLibraryDir;
}

// Connections made from the context hold their own reference and survive this, but a raw pointer
// obtained from GetClientContext must not be used afterwards. The folder is forgotten too, so
// SetTrustFolder has to run again before the next build.
void ReleaseClientContext() {
    std::lock_guard<std::mutex> lock(g_ContextLock);
    if (g_pClientContext != nullptr) {
        SslUnit().Call(&LIBSSL_API::pSSL_CTX_free, LIB_CALL("SSLCTXFree", LIB_REPORT_SILENT), NoResult(),
                       g_pClientContext);
        // Makes a second release a no-op and lets the next GetClientContext build afresh.
        g_pClientContext = nullptr;
    }
    g_strLibraryDir.clear();
}

// The method table is static data inside libssl and is not freed. A null result makes SSLCTXNew
// return null in turn.
const ssl_method_st* COpenSslBinding::SSLMethod() {
    return SslUnit().Call(&LIBSSL_API::pTLS_client_method, "SSLMethod", ResultAsIs<const ssl_method_st*>(nullptr));
}

ssl_ctx_st* COpenSslBinding::SSLCTXNew(const ssl_method_st* pMethod) {
    return SslCall<ssl_ctx_st*>(&LIBSSL_API::pSSL_CTX_new, "SSLCTXNew", nullptr, pMethod != nullptr, pMethod);
}

// Drops one reference. Never pass the shared context here: g_pClientContext would keep pointing at
// it and ReleaseClientContext would free it again.
void COpenSslBinding::SSLCTXFree(ssl_ctx_st* pCtx) {
    SslCallNoResult(&LIBSSL_API::pSSL_CTX_free, "SSLCTXFree", pCtx != nullptr, pCtx);
}

// The connection inherits the context's settings, including peer verification, and takes its own
// reference to the context. Release it with SSLFree.
ssl_st* COpenSslBinding::SSLNew(ssl_ctx_st* pCtx) {
    return SslCall<ssl_st*>(&LIBSSL_API::pSSL_new, "SSLNew", nullptr, pCtx != nullptr, pCtx);
}

void COpenSslBinding::SSLFree(ssl_st* pSsl) {
    SslCallNoResult(&LIBSSL_API::pSSL_free, "SSLFree", pSsl != nullptr, pSsl);
}

// The socket stays the caller's to close; SSLFree does not close it.
int32_t COpenSslBinding::SSLSetFd(ssl_st* pSsl, int32_t iFd) {
    return SslCall<int>(&LIBSSL_API::pSSL_set_fd, "SSLSetFd", 0, pSsl != nullptr, pSsl, iFd);
}

// Only 1 means the handshake completed. SetExpectedPeer must come before this call, because the
// name is checked during the handshake.
int32_t COpenSslBinding::SSLConnect(ssl_st* pSsl) {
    return SslCall<int>(&LIBSSL_API::pSSL_connect, "SSLConnect", 0, pSsl != nullptr, pSsl);
}

// The success code X509_V_OK is 0, so the 0 used as fallback elsewhere would read as verified
// here; hence -1. OpenSSL also gives 0 when the peer sent no certificate, so pair this with
// SSLGetPeerCertificate.
int64_t COpenSslBinding::SSLGetVerifyResult(const ssl_st* pSsl) {
    // No way to ask means nothing was verified: never report success.
    return SslCall<long>(&LIBSSL_API::pSSL_get_verify_result, "SSLGetVerifyResult", -1L, pSsl != nullptr, pSsl);
}

int32_t COpenSslBinding::SSLShutdown(ssl_st* pSsl) {
    return SslCall<int>(&LIBSSL_API::pSSL_shutdown, "SSLShutdown", 0, pSsl != nullptr, pSsl);
}

// iRet is the value the failed call returned. Ask on the same thread, before any other OpenSSL
// call, because the answer also depends on that thread's error queue.
int32_t COpenSslBinding::SSLGetError(const ssl_st* pSsl, int32_t iRet) {
    return SslCall<int>(&LIBSSL_API::pSSL_get_error, "SSLGetError", 0, pSsl != nullptr, pSsl, iRet);
}

// A positive result is the number of bytes written; anything else goes to SSLGetError. Only pSsl
// is checked for null, not pBuf.
int32_t COpenSslBinding::SSLWrite(ssl_st* pSsl, const void* pBuf, int32_t iNum) {
    return SslCall<int>(&LIBSSL_API::pSSL_write, "SSLWrite", 0, pSsl != nullptr, pSsl, pBuf, iNum);
}

int32_t COpenSslBinding::SSLRead(ssl_st* pSsl, void* pBuf, int32_t iNum) {
    return SslCall<int>(&LIBSSL_API::pSSL_read, "SSLRead", 0, pSsl != nullptr, pSsl, pBuf, iNum);
}

// Counts bytes already decrypted but not yet read. Reading 400 bytes of a 1000-byte record leaves
// 600 here, which waiting on the socket would not reveal.
int32_t COpenSslBinding::SSLPending(const ssl_st* pSsl) {
    return SslCall<int>(&LIBSSL_API::pSSL_pending, "SSLPending", 0, pSsl != nullptr, pSsl);
}

// Built on first use with the lock held throughout, so concurrent first callers share one context.
// The pointer is borrowed, not owned by the caller. A failed build stores nothing, so the next
// call tries again.
ssl_ctx_st* COpenSslBinding::GetClientContext() {
    std::lock_guard<std::mutex> lock(g_ContextLock);
    if (g_pClientContext != nullptr) {
        return g_pClientContext;
    }
    const CTableLibUnit<LIBSSL_API>& ssl = SslUnit();
    // Every entry the set-up needs is there, or no context is made at all.
    const bool bAll =
        AllReached({ssl.Reach(&LIBSSL_API::pSSL_CTX_set_verify, "SSLCTXSetVerify"),
                    ssl.Reach(&LIBSSL_API::pSSL_CTX_set_default_verify_paths, "SSLCTXSetDefaultVerifyPaths"),
                    ssl.Reach(&LIBSSL_API::pSSL_CTX_load_verify_locations, "SSLCTXLoadVerifyLocations"),
                    ssl.Reach(&LIBSSL_API::pSSL_CTX_free, "SSLCTXFree")});
    // The braced list evaluates each Reach before this test, so one missing entry does not hide
    // another.
    if (!bAll) {
        return nullptr;
    }
    ssl_ctx_st* pCtx = SSLCTXNew(SSLMethod());
    if (pCtx == nullptr) {
        return nullptr;
    }
    // A client context verifies nothing by default and would finish the handshake despite a bad
    // chain. With this mode the handshake fails instead; the null callback leaves the library's
    // own verdict unchanged.
    ssl.Call(&LIBSSL_API::pSSL_CTX_set_verify, "SSLCTXSetVerify", NoResult(), pCtx, OSSL_SSL_VERIFY_PEER, nullptr);
    // Failure is only logged, as the folder certificates may still supply trust. With no trust
    // from either source, peers are rejected rather than accepted.
    if (ssl.Call(&LIBSSL_API::pSSL_CTX_set_default_verify_paths, "SSLCTXSetDefaultVerifyPaths", ResultAsIs<int>(0),
                 pCtx) != OSSL_OK) {
        WriteDebugLog("TLS trust: the system default store is not available");
    }
    // Reads g_strLibraryDir without locking, so it relies on the lock taken above; std::mutex
    // cannot be locked twice by one thread.
    LoadFolderCertificates(pCtx);
    g_pClientContext = pCtx;
    return pCtx;
}

// Returns 0 when each listed entry is present. Otherwise it logs the first gap, stores its code as
// the last error and returns that code.
int32_t COpenSslBinding::CheckClientEntries() {
    // The same libssl code is returned whichever of the two libraries is not loaded.
    if (!IsSslLoaded() || !IsCryptoLoaded()) {
        WriteDebugLog("CHttpClient::%s:Libssl1-1 dll(libssl1-1.dll) Not Load\n", "OpenSSLConnection");
        SetSDKLastError(GF_ERROR_LIBSSL_ERROR);
        return GF_ERROR_LIBSSL_ERROR;
    }
    const CTableLibUnit<LIBSSL_API>& ssl = SslUnit();
    const CTableLibUnit<LIBCRYPTO_API>& crypto = CryptoUnit();
    // One row: whether the entry was found, the name to log and the error to return.
    struct Need {
        bool m_bPresent;
        const char* m_szWrapper;
        int32_t m_iError;
    };
    // Lookups all run while the table is built. The libssl rows come first, so with gaps in both
    // libraries the libssl error wins. An entry the client newly depends on needs a row here.
    const Need kNeeds[] = {
        {ssl.Has(&LIBSSL_API::pTLS_client_method), "SSLMethod", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_CTX_new), "SSLCTXNew", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_CTX_free), "SSLCTXFree", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_new), "SSLNew", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_free), "SSLFree", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_connect), "SSLConnect", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_get_verify_result), "SSLGetVerifyResult", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_shutdown), "SSLShutdown", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_get_error), "SSLGetError", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_write), "SSLWrite", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_read), "SSLRead", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_pending), "SSLPending", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_CTX_set_verify), "SSLCTXSetVerify", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_CTX_set_default_verify_paths), "SSLCTXSetDefaultVerifyPaths", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_CTX_load_verify_locations), "SSLCTXLoadVerifyLocations", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_ctrl), "SSLCtrl", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_get0_param), "SSLGet0Param", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_get1_peer_certificate), "SSLGetPeerCertificate", GF_ERROR_LIBSSL_ERROR},
        {ssl.Has(&LIBSSL_API::pSSL_set_bio), "SSLSetBio", GF_ERROR_LIBSSL_ERROR},
        {crypto.Has(&LIBCRYPTO_API::pX509_free), "X509Free", GF_ERROR_LIBCRYPTO_ERROR},
        {crypto.Has(&LIBCRYPTO_API::pERR_clear_error), "ERRClearError", GF_ERROR_LIBCRYPTO_ERROR},
        {crypto.Has(&LIBCRYPTO_API::pX509_VERIFY_PARAM_set1_host), "X509VERIFYPARAMSet1Host", GF_ERROR_LIBCRYPTO_ERROR},
        {crypto.Has(&LIBCRYPTO_API::pX509_VERIFY_PARAM_set1_ip_asc), "X509VERIFYPARAMSet1IpAsc",
         GF_ERROR_LIBCRYPTO_ERROR},
        {crypto.Has(&LIBCRYPTO_API::pBIO_get_new_index), "BIOGetNewIndex", GF_ERROR_LIBCRYPTO_ERROR},
        {crypto.Has(&LIBCRYPTO_API::pBIO_meth_new), "BIOMethNew", GF_ERROR_LIBCRYPTO_ERROR},
        {crypto.Has(&LIBCRYPTO_API::pBIO_meth_free), "BIOMethFree", GF_ERROR_LIBCRYPTO_ERROR},
        {crypto.Has(&LIBCRYPTO_API::pBIO_meth_set_write), "BIOMethSetWrite", GF_ERROR_LIBCRYPTO_ERROR},
        {crypto.Has(&LIBCRYPTO_API::pBIO_meth_set_read), "BIOMethSetRead", GF_ERROR_LIBCRYPTO_ERROR},
        {crypto.Has(&LIBCRYPTO_API::pBIO_meth_set_ctrl), "BIOMethSetCtrl", GF_ERROR_LIBCRYPTO_ERROR},
        {crypto.Has(&LIBCRYPTO_API::pBIO_new), "BIONew", GF_ERROR_LIBCRYPTO_ERROR},
        {crypto.Has(&LIBCRYPTO_API::pBIO_free), "BIOFree", GF_ERROR_LIBCRYPTO_ERROR},
        {crypto.Has(&LIBCRYPTO_API::pBIO_set_data), "BIOSetData", GF_ERROR_LIBCRYPTO_ERROR},
        {crypto.Has(&LIBCRYPTO_API::pBIO_get_data), "BIOGetData", GF_ERROR_LIBCRYPTO_ERROR},
        {crypto.Has(&LIBCRYPTO_API::pBIO_set_init), "BIOSetInit", GF_ERROR_LIBCRYPTO_ERROR},
        {crypto.Has(&LIBCRYPTO_API::pBIO_set_flags), "BIOSetFlags", GF_ERROR_LIBCRYPTO_ERROR},
        {crypto.Has(&LIBCRYPTO_API::pBIO_clear_flags), "BIOClearFlags", GF_ERROR_LIBCRYPTO_ERROR},
    };
    for (const Need& need : kNeeds) {
        if (!need.m_bPresent) {
            WriteDebugLog("CHttpClient::%s could not load\n", need.m_szWrapper);
            SetSDKLastError(static_cast<uint32_t>(need.m_iError));
            return need.m_iError;
        }
    }
    return 0;
}

// Ties one connection to the host it must reach; a trusted chain alone would accept a valid
// certificate issued for some other host. On false the caller must not go on to connect.
bool COpenSslBinding::SetExpectedPeer(ssl_st* pSsl, const char* szHost) {
    const CTableLibUnit<LIBSSL_API>& ssl = SslUnit();
    const CTableLibUnit<LIBCRYPTO_API>& crypto = CryptoUnit();
    const bool bAll = AllReached(
        {ssl.Reach(&LIBSSL_API::pSSL_get0_param, "SSLGet0Param"), ssl.Reach(&LIBSSL_API::pSSL_ctrl, "SSLCtrl"),
         crypto.Reach(&LIBCRYPTO_API::pX509_VERIFY_PARAM_set1_host, "X509VERIFYPARAMSet1Host"),
         crypto.Reach(&LIBCRYPTO_API::pX509_VERIFY_PARAM_set1_ip_asc, "X509VERIFYPARAMSet1IpAsc")});
    // OpenSSL treats an empty host name as "do not check names", so an empty host has to be
    // refused here.
    if (!bAll || pSsl == nullptr || szHost == nullptr || szHost[0] == '\0') {
        return false;
    }
    // A get0 result still belongs to the connection and must not be freed.
    x509_verify_param_st* pParam =
        ssl.Call(&LIBSSL_API::pSSL_get0_param, "SSLGet0Param", ResultAsIs<x509_verify_param_st*>(nullptr), pSsl);
    if (pParam == nullptr) {
        return false;
    }
    // Sixteen bytes hold an IPv6 address. The parsed bytes only decide which branch applies; the
    // library gets the original text.
    uint8_t abAddr[16];
    int32_t iFamily = 0;
    if (MOX_IpAddrByString(szHost, abAddr, &iFamily) == MOX_OK) {
        // An address literal is checked against the certificate's IP entries; SNI carries names only.
        return crypto.Call(&LIBCRYPTO_API::pX509_VERIFY_PARAM_set1_ip_asc, "X509VERIFYPARAMSet1IpAsc",
                           ResultAsIs<int>(0), pParam, szHost) == OSSL_OK;
    }
    // The length 0 tells the library to measure the string itself.
    if (crypto.Call(&LIBCRYPTO_API::pX509_VERIFY_PARAM_set1_host, "X509VERIFYPARAMSet1Host", ResultAsIs<int>(0), pParam,
                    szHost, static_cast<size_t>(0)) != OSSL_OK) {
        return false;
    }
    // SSL_set_tlsext_host_name is a macro over SSL_ctrl, not an exported function, so its control
    // code is passed directly. The cast only satisfies the void* parameter.
    return ssl.Call(&LIBSSL_API::pSSL_ctrl, "SSLCtrl", ResultAsIs<long>(0), pSsl, OSSL_SSL_CTRL_SET_TLSEXT_HOSTNAME,
                    static_cast<long>(OSSL_TLSEXT_NAMETYPE_HOST_NAME), const_cast<char*>(szHost)) == OSSL_OK;
}

// A get1 result carries its own reference, which the caller must release with X509Free. Null also
// means that the peer presented no certificate.
x509_st* COpenSslBinding::SSLGetPeerCertificate(const ssl_st* pSsl) {
    return SslCall<x509_st*>(&LIBSSL_API::pSSL_get1_peer_certificate, "SSLGetPeerCertificate", nullptr, pSsl != nullptr,
                             pSsl);
}

void COpenSslBinding::X509Free(x509_st* pCert) {
    if (!CryptoUnit().Reach(&LIBCRYPTO_API::pX509_free, "X509Free") || pCert == nullptr) return;
    CryptoUnit().Call(&LIBCRYPTO_API::pX509_free, "X509Free", NoResult(), pCert);
}

// The text belongs to the library and must not be freed. The result is never null, so it can go
// straight into a format string's %s.
const char* COpenSslBinding::VerifyResultText(int64_t iResult) {
    const char* szText = CryptoUnit().Call(&LIBCRYPTO_API::pX509_verify_cert_error_string,
                                           LIB_CALL("X509VerifyCertErrorString", LIB_REPORT_SILENT),
                                           ResultAsIs<const char*>(nullptr), static_cast<long>(iResult));
    return szText == nullptr ? "" : szText;
}

// Call this before a connect, read or write: an old error left in the thread's queue can make
// SSLGetError report a failure where the call merely needs a retry.
void COpenSslBinding::ClearErrors() {
    CryptoUnit().Call(&LIBCRYPTO_API::pERR_clear_error, LIB_CALL("ERRClearError", LIB_REPORT_SILENT), NoResult());
}

}  // namespace gafren
