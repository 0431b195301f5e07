// Certificate name reading: the issuer and subject parts of certificates a
// device may present, given as DER, or built from names whose entries,
// string types and lengths the input chooses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include "core/tls/COpenSslBinding.h"
#include "runtime/mox.h"

using namespace gafren;

namespace {

const int kNids[] = {
    NID_countryName, NID_stateOrProvinceName, NID_localityName, NID_organizationName, NID_organizationalUnitName,
    NID_commonName,  NID_pkcs9_emailAddress,  NID_serialNumber};
const int kTypes[] = {V_ASN1_UTF8STRING, V_ASN1_PRINTABLESTRING, V_ASN1_IA5STRING,   V_ASN1_BMPSTRING,
                      V_ASN1_T61STRING,  V_ASN1_UNIVERSALSTRING, V_ASN1_OCTET_STRING};

// A name of entries [nid][type][length][bytes]... read off the input.
X509_NAME* BuildName(const uint8_t*& p, const uint8_t* end) {
    X509_NAME* pName = X509_NAME_new();
    while (pName != nullptr && end - p >= 3) {
        const int nid = kNids[p[0] % (sizeof(kNids) / sizeof(kNids[0]))];
        const int type = kTypes[p[1] % (sizeof(kTypes) / sizeof(kTypes[0]))];
        size_t n = p[2];
        p += 3;
        if (n > static_cast<size_t>(end - p)) n = static_cast<size_t>(end - p);
        if (n == 0 && p == end) break;
        // Entries OpenSSL refuses to make are simply left out.
        X509_NAME_add_entry_by_NID(pName, nid, type, p, static_cast<int>(n), -1, 0);
        p += n;
        if (n == 0) break;  // an empty entry ends this name
    }
    return pName;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MOX_Init();
    if (!COpenSslBinding::LoadOpenSslLibs(OPENSSL_LIBSSL_NAME, OPENSSL_LIBCRYPTO_NAME, nullptr)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    X509* pCert = nullptr;
    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    if ((data[0] & 1) != 0) {
        pCert = d2i_X509(nullptr, &p, static_cast<long>(end - p));
    } else {
        pCert = X509_new();
        X509_NAME* pIssuer = BuildName(p, end);
        X509_NAME* pSubject = BuildName(p, end);
        if (pCert != nullptr && pIssuer != nullptr && pSubject != nullptr) {
            X509_set_issuer_name(pCert, pIssuer);
            X509_set_subject_name(pCert, pSubject);
        }
        X509_NAME_free(pIssuer);
        X509_NAME_free(pSubject);
    }
    if (pCert == nullptr) return 0;
    X509NameInfo info;
    GetX509IssuerInfo(reinterpret_cast<x509_st*>(pCert), &info);
    for (const char* s : {info.m_szCountry, info.m_szState, info.m_szLocality, info.m_szOrganisation, info.m_szUnit,
                          info.m_szCommonName, info.m_szEmail}) {
        volatile size_t n = strnlen(s, X509_NAME_FIELD_SIZE);
        if (n >= X509_NAME_FIELD_SIZE) std::abort();  // every part is terminated within its field
    }
    if (strnlen(info.m_szCountry, X509_NAME_COUNTRY_SIZE) >= X509_NAME_COUNTRY_SIZE) std::abort();
    X509CertInfo both;
    GetX509CertInfo(&both, reinterpret_cast<x509_st*>(pCert));  // frees the certificate
    return 0;
}
