// The loader of the binding: libcrypto and libssl as two library units,
// their entry tables, and the library-start initialisation.
#include "core/tls/OpenSslApi.h"

#include "core/state/DebugLog.h"
#include "core/tls/SslBio.h"
#include "gafren.h"
#include "runtime/mox.h"
#include "runtime/mox_dsoname.h"

namespace gafren {

const char* const OPENSSL_LIBSSL_NAME = MOX_DSO_LIBSSL_FILE;
const char* const OPENSSL_LIBCRYPTO_NAME = MOX_DSO_LIBCRYPTO_FILE;

namespace {

// A unit that looks in the library folder first (its dependencies then
// resolve against the folder) and then asks the system loader by bare name.
template <typename API>
class COpenSslUnit final : public CTableLibUnit<API> {
public:
    COpenSslUnit(const LIB_UNIT_TEXTS& texts, const LIB_CALL_TEXTS& callTexts, uint32_t uMissingError,
                 typename CTableLibUnit<API>::PFN_RESOLVE pfnResolve, const char* pszBareName)
        : CTableLibUnit<API>(texts, callTexts, LIB_NO_LOAD_ERROR, uMissingError, 0, pfnResolve),
          m_pszBareName(pszBareName) {}

protected:
    MOX_HANDLE OpenModule(const char* pszPath) override {
        MOX_HANDLE h = pszPath && pszPath[0] != '\0' ? MOX_LoadDSo(pszPath) : nullptr;
        return h ? h : MOX_LoadDSo(m_pszBareName);
    }

private:
    const char* const m_pszBareName;
};

const LIB_UNIT_TEXTS kSslTexts = {
    "LibSSL1-1 Already Load, m_iInitCount = %d",
    "LibSSL1-1 Load Succ, m_iInitCount = %d",
    "LibSSL1-1 Not Load, m_iInitCount = %d",
    "LibSSL1-1 Unload, m_iInitCount = %d",
    "libsslDll is null",
};
const LIB_CALL_TEXTS kSslCallTexts = {
    "CHttpClient::%s:Libssl1-1 dll(libssl1-1.dll) Not Load\n",
    "CHttpClient::%s could not load\n",
    true,
};

const LIB_UNIT_TEXTS kCryptoTexts = {
    "LibCrypto1-1 Already Load, m_iInitCount = %d",
    "LibCrypto1-1 Load Succ, m_iInitCount = %d",
    "LibCrypto1-1 Not Load, m_iInitCount = %d",
    "LibCrypto1-1 Unload, m_iInitCount = %d",
    "Libcrypto is null",
};
const LIB_CALL_TEXTS kCryptoCallTexts = {nullptr, "CHttpClient::%s could not load\n", true};

COpenSslUnit<LIBSSL_API>& MutableSslUnit() {
    static COpenSslUnit<LIBSSL_API> s_unit(kSslTexts, kSslCallTexts, GF_ERROR_LIBSSL_ERROR,
                                           LIB_UNIT_RESOLVER(LIBSSL_API, LIBSSL_API_LIST), OPENSSL_LIBSSL_NAME);
    return s_unit;
}

COpenSslUnit<LIBCRYPTO_API>& MutableCryptoUnit() {
    static COpenSslUnit<LIBCRYPTO_API> s_unit(kCryptoTexts, kCryptoCallTexts, GF_ERROR_LIBCRYPTO_ERROR,
                                              LIB_UNIT_RESOLVER(LIBCRYPTO_API, LIBCRYPTO_API_LIST),
                                              OPENSSL_LIBCRYPTO_NAME);
    return s_unit;
}

}  // namespace

const CTableLibUnit<LIBSSL_API>& SslUnit() { return MutableSslUnit(); }
const CTableLibUnit<LIBCRYPTO_API>& CryptoUnit() { return MutableCryptoUnit(); }

bool COpenSslBinding::LoadOpenSslLibs(const char* szSslPath, const char* szCryptoPath, const char* szLibraryDir) {
    if (IsSslLoaded() && IsCryptoLoaded()) return true;
    SetTrustFolder(szLibraryDir);
    // libcrypto first: libssl's own dependency then resolves to the same file.
    if (!IsCryptoLoaded()) {
        WriteDebugLog("LibCrypto1-1:%s\n", szCryptoPath == nullptr ? "" : szCryptoPath);
        if (!MutableCryptoUnit().Load(szCryptoPath)) return false;
    }
    if (!IsSslLoaded()) {
        WriteDebugLog("LibSSL1-1:%s\n", szSslPath == nullptr ? "" : szSslPath);
        if (!MutableSslUnit().Load(szSslPath)) return false;
    }
    return true;
}

void COpenSslBinding::FreeOpenSslLibs() {
    // What the binding made with the libraries goes while they are there.
    ReleaseClientContext();
    ssl_bio::ReleaseSocketMethod();
    // Neither unit is loaded more than once, so each unload frees its library.
    if (IsSslLoaded()) MutableSslUnit().Unload();
    if (IsCryptoLoaded()) MutableCryptoUnit().Unload();
}

bool COpenSslBinding::IsSslLoaded() { return SslUnit().IsLoaded(); }

bool COpenSslBinding::IsCryptoLoaded() { return CryptoUnit().IsLoaded(); }

void COpenSslBinding::SSLInit() {
    SslUnit().Call(&LIBSSL_API::pOPENSSL_init_ssl, "SSLInit", ResultAsIs<int>(0), 0, nullptr);
}

void COpenSslBinding::SSLErr() { SslUnit().Call(&LIBSSL_API::pERR_load_SSL_strings, "SSLErr", ResultAsIs<int>(0)); }

}  // namespace gafren
