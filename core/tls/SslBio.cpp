// The BIO entries of the binding: the one socket BIO method of the process
// over which the TLS transport runs.
#include "core/tls/SslBio.h"

#include <mutex>

#include "core/tls/OpenSslApi.h"

namespace gafren {

namespace {
// Guards g_pSocketMethod, so that two connections starting at once cannot each create a method.
std::mutex g_SocketMethodLock;
// Null means not made yet. A failed MethNew leaves it null too, so the next SocketMethod call
// tries again.
bio_method_st* g_pSocketMethod = nullptr;
}  // namespace

namespace ssl_bio {

// The routines are used only by the call that creates the method; later calls get the existing one
// and their arguments are ignored. The returned pointer is used outside the lock, so it must not
// be used after ReleaseSocketMethod.
bio_method_st* SocketMethod(int (*pfnWrite)(bio_st*, const char*, int), int (*pfnRead)(bio_st*, char*, int),
                            long (*pfnCtrl)(bio_st*, int, long, void*)) {
    std::lock_guard<std::mutex> lock(g_SocketMethodLock);
    if (g_pSocketMethod == nullptr) {
        // The flag marks a BIO that ends a chain, with none below it. It is OR-ed onto the index:
        // 0x85 becomes 0x485.
        bio_method_st* p = MethNew(GetNewIndex() | BIO_TYPE_SOURCE_SINK_FLAG, "gafren-socket");
        if (p != nullptr) {
            MethSet(p, pfnWrite, pfnRead, pfnCtrl);
        }
        g_pSocketMethod = p;
    }
    return g_pSocketMethod;
}

// Has to run while libcrypto is still loaded, as MethFree calls into it; FreeOpenSslLibs keeps
// that order. Resetting the pointer makes a second call do nothing and lets a later load create a
// new method.
void ReleaseSocketMethod() {
    std::lock_guard<std::mutex> lock(g_SocketMethodLock);
    if (g_pSocketMethod != nullptr) {
        MethFree(g_pSocketMethod);
        g_pSocketMethod = nullptr;
    }
}

int GetNewIndex() {
    return CryptoUnit().Call(&LIBCRYPTO_API::pBIO_get_new_index, "BIOGetNewIndex", ResultAsIs<int>(-1));
}
bio_method_st* MethNew(int iType, const char* szName) {
    return CryptoUnit().Call(&LIBCRYPTO_API::pBIO_meth_new, "BIOMethNew", ResultAsIs<bio_method_st*>(nullptr), iType,
                             szName);
}
void MethFree(bio_method_st* p) {
    if (p != nullptr)
        CryptoUnit().Call(&LIBCRYPTO_API::pBIO_meth_free, LIB_CALL("BIOMethFree", LIB_REPORT_SILENT), NoResult(), p);
}
void MethSet(bio_method_st* p, int (*pfnWrite)(bio_st*, const char*, int), int (*pfnRead)(bio_st*, char*, int),
             long (*pfnCtrl)(bio_st*, int, long, void*)) {
    CryptoUnit().Call(&LIBCRYPTO_API::pBIO_meth_set_write, "BIOMethSetWrite", ResultAsIs<int>(0), p, pfnWrite);
    CryptoUnit().Call(&LIBCRYPTO_API::pBIO_meth_set_read, "BIOMethSetRead", ResultAsIs<int>(0), p, pfnRead);
    CryptoUnit().Call(&LIBCRYPTO_API::pBIO_meth_set_ctrl, "BIOMethSetCtrl", ResultAsIs<int>(0), p, pfnCtrl);
}
bio_st* New(const bio_method_st* p) {
    return CryptoUnit().Call(&LIBCRYPTO_API::pBIO_new, "BIONew", ResultAsIs<bio_st*>(nullptr), p);
}
void Free(bio_st* p) { CryptoUnit().Call(&LIBCRYPTO_API::pBIO_free, "BIOFree", ResultAsIs<int>(0), p); }
void SetData(bio_st* p, void* pData) {
    CryptoUnit().Call(&LIBCRYPTO_API::pBIO_set_data, "BIOSetData", NoResult(), p, pData);
}
// Called by OpenSSL itself on the transport's reads and writes: silent.
void* GetData(bio_st* p) {
    return CryptoUnit().Call(&LIBCRYPTO_API::pBIO_get_data, LIB_CALL("BIOGetData", LIB_REPORT_SILENT),
                             ResultAsIs<void*>(nullptr), p);
}
// OpenSSL turns away reads and writes on a BIO while its init value is 0.
void SetInit(bio_st* p, int iInit) {
    CryptoUnit().Call(&LIBCRYPTO_API::pBIO_set_init, "BIOSetInit", NoResult(), p, iInit);
}
// Adds bits to those already set, so an old retry flag stays until ClearFlags removes it.
void SetFlags(bio_st* p, int iFlags) {
    CryptoUnit().Call(&LIBCRYPTO_API::pBIO_set_flags, LIB_CALL("BIOSetFlags", LIB_REPORT_SILENT), NoResult(), p,
                      iFlags);
}
void ClearFlags(bio_st* p, int iFlags) {
    CryptoUnit().Call(&LIBCRYPTO_API::pBIO_clear_flags, LIB_CALL("BIOClearFlags", LIB_REPORT_SILENT), NoResult(), p,
                      iFlags);
}
// Given the same BIO for both directions, OpenSSL takes over a single reference. The BIO then goes
// with the connection, and a separate Free by the caller would release it twice.
void SetBio(ssl_st* pSsl, bio_st* pBio) {
    SslUnit().Call(&LIBSSL_API::pSSL_set_bio, "SSLSetBio", NoResult(), pSsl, pBio, pBio);
}
// SSL_set_mode is a macro over SSL_ctrl, hence the control code. Bits are added to the current
// mode: 0x1 followed by 0x2 gives 0x3.
long SetMode(ssl_st* pSsl, long lMode) {
    return SslUnit().Call(&LIBSSL_API::pSSL_ctrl, LIB_CALL("SSLCtrl", LIB_REPORT_SILENT), ResultAsIs<long>(0), pSsl,
                          static_cast<int>(OSSL_SSL_CTRL_MODE), lMode, nullptr);
}

}  // namespace ssl_bio

}  // namespace gafren
