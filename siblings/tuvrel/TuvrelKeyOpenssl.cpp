// The key's cryptography through OpenSSL: a fresh SM2 pair when the library
// loads, a self-signed certificate for it (SM2 with SM3, the default
// identifier) and real SM2 signatures.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <string>

#include "siblings/tuvrel/TuvrelKey.h"

namespace tuvrelkey {

namespace {

// Keeps one process-wide key in g_key, which Make fills with the pair, the DER certificate and the
// raw public point. Certificate, PublicX, PublicY and Sign read that state without testing it, so
// Make has to succeed first. Digests do not touch the key: NewDigest hands each caller an OpenSSL
// context of its own.
enum : uint32_t { POINT_BYTES = 65, CERT_SERIAL = 0x1357, CERT_DAYS = 365, SIGNATURE_DER_MAX = 128 };
enum : long { SECONDS_PER_DAY = 86400L };

// Make sets pKey last, so a non-null pKey means that cert and abPublic are filled as well.
struct KEY {
    EVP_PKEY* pKey = nullptr;
    std::vector<uint8_t> cert;
    uint8_t abPublic[POINT_BYTES] = {};  // 04 || X || Y
};
KEY g_key;

class COpensslDigest : public CDigest {
public:
    COpensslDigest() : m_pCtx(EVP_MD_CTX_new()) {
        // A failed init drops the context, leaving null as the one sign of failure that Ready has
        // to test. The destructor copes with it, since EVP_MD_CTX_free accepts null.
        if (m_pCtx && EVP_DigestInit_ex(m_pCtx, EVP_sm3(), nullptr) != 1) {
            EVP_MD_CTX_free(m_pCtx);
            m_pCtx = nullptr;
        }
    }
    ~COpensslDigest() override { EVP_MD_CTX_free(m_pCtx); }
    bool Ready() const { return m_pCtx != nullptr; }
    void Update(const void* pData, size_t nLength) override { EVP_DigestUpdate(m_pCtx, pData, nLength); }
    bool Final(uint8_t* pOut) override {
        unsigned int n = 0;
        return EVP_DigestFinal_ex(m_pCtx, pOut, &n) == 1 && n == DIGEST_BYTES;
    }

private:
    EVP_MD_CTX* m_pCtx;
};

}  // namespace

bool Make() {
    // A repeated call keeps the first pair, so a certificate or public key already handed out
    // still matches later signatures.
    if (g_key.pKey) return true;
    EVP_PKEY* pKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    if (!pKey) return false;
    size_t nLen = 0;
    // The uncompressed point takes 1 + 32 + 32 = 65 bytes. Another length is refused because
    // PublicX and PublicY rely on the fixed offsets 1 and 33.
    if (!EVP_PKEY_get_octet_string_param(pKey, OSSL_PKEY_PARAM_PUB_KEY, g_key.abPublic, sizeof(g_key.abPublic),
                                         &nLen) ||
        nLen != POINT_BYTES) {
        EVP_PKEY_free(pKey);
        return false;
    }
    X509* pCert = X509_new();
    // The version field counts from zero, so 2 stands for X.509 v3.
    X509_set_version(pCert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(pCert), CERT_SERIAL);
    X509_gmtime_adj(X509_getm_notBefore(pCert), 0);
    X509_gmtime_adj(X509_getm_notAfter(pCert), SECONDS_PER_DAY * CERT_DAYS);
    X509_set_pubkey(pCert, pKey);
    X509_NAME* pName = X509_get_subject_name(pCert);
    const std::string strCn = std::string("Hardware key ") + TUVREL_COLOUR;
    X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(strCn.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(pCert, pName);
    EVP_MD_CTX* pCtx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pPctx = EVP_PKEY_CTX_new(pKey, nullptr);
    // The identifier goes into the SM2 digest ahead of the certificate data, so it must be set,
    // and the context attached, before EVP_DigestSignInit.
    EVP_PKEY_CTX_set1_id(pPctx, "1234567812345678", 16);
    EVP_MD_CTX_set_pkey_ctx(pCtx, pPctx);
    bool bOk = EVP_DigestSignInit(pCtx, nullptr, EVP_sm3(), nullptr, pKey) == 1 && X509_sign_ctx(pCert, pCtx) > 0;
    EVP_MD_CTX_free(pCtx);
    // EVP_MD_CTX_set_pkey_ctx leaves pPctx with the caller, so freeing pCtx does not free it.
    EVP_PKEY_CTX_free(pPctx);
    unsigned char* pDer = nullptr;
    const int nDer = bOk ? i2d_X509(pCert, &pDer) : -1;
    X509_free(pCert);
    if (nDer <= 0) {
        EVP_PKEY_free(pKey);
        return false;
    }
    g_key.cert.assign(pDer, pDer + nDer);
    OPENSSL_free(pDer);
    g_key.pKey = pKey;
    return true;
}

const std::vector<uint8_t>& Certificate() { return g_key.cert; }
const uint8_t* PublicX() { return g_key.abPublic + 1; }
const uint8_t* PublicY() { return g_key.abPublic + 1 + FIELD_BYTES; }

bool Random(uint8_t* pOut, uint32_t nLength) { return RAND_bytes(pOut, static_cast<int>(nLength)) == 1; }

std::unique_ptr<CDigest> NewDigest() {
    std::unique_ptr<COpensslDigest> p(new COpensslDigest());
    if (!p->Ready()) return nullptr;
    return p;
}

bool Sign(const uint8_t* pDigest, uint8_t* pR, uint8_t* pS) {
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new(g_key.pKey, nullptr);
    // Two 32-byte integers need at most 72 bytes in DER: 2 for the sequence, then 2 + 33 for each
    // integer with a leading zero byte.
    unsigned char der[SIGNATURE_DER_MAX];
    size_t nDer = sizeof(der);
    const bool bOk =
        pCtx && EVP_PKEY_sign_init(pCtx) == 1 && EVP_PKEY_sign(pCtx, der, &nDer, pDigest, DIGEST_BYTES) == 1;
    EVP_PKEY_CTX_free(pCtx);
    if (!bOk) return false;
    const unsigned char* pIn = der;
    ECDSA_SIG* pSig = d2i_ECDSA_SIG(nullptr, &pIn, static_cast<long>(nDer));
    if (!pSig) return false;
    // DER drops leading zeros, so the numbers are padded back to full width: a 31-byte r comes out
    // as one zero byte followed by its 31 bytes.
    const bool bOut = BN_bn2binpad(ECDSA_SIG_get0_r(pSig), pR, FIELD_BYTES) == static_cast<int>(FIELD_BYTES) &&
                      BN_bn2binpad(ECDSA_SIG_get0_s(pSig), pS, FIELD_BYTES) == static_cast<int>(FIELD_BYTES);
    ECDSA_SIG_free(pSig);
    return bOut;
}

}  // namespace tuvrelkey
