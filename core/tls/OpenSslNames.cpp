// The certificate name readers of the binding: the issuer's and subject's
// named parts of a certificate.
#include <algorithm>
#include <cstring>

#include "core/tls/OpenSslApi.h"

namespace gafren {

namespace {

// These must equal libcrypto's own NID numbers, since ReadName compares them with what OBJ_obj2nid
// returns; they cannot be renumbered freely.
enum : int32_t {
    NID_COMMON_NAME = 13,
    NID_COUNTRY = 14,
    NID_LOCALITY = 15,
    NID_STATE = 16,
    NID_ORGANISATION = 17,
    NID_UNIT = 18,
    NID_EMAIL = 48,
};

// Fills one fixed-size field with at most nFieldSize - 1 bytes and a terminator, so nFieldSize
// must be at least 1. A 100-byte text in a 64-byte field keeps its first 63 bytes. The cut counts
// bytes, not characters, and no character set conversion takes place.
void CopyNamePart(char* pField, size_t nFieldSize, const unsigned char* pData, int32_t iLength) {
    // The sign is tested before the cast: a length of -1 would turn into a huge size_t and select
    // the full field size.
    const size_t nCopy = iLength <= 0 ? 0 : std::min(static_cast<size_t>(iLength), nFieldSize - 1);
    // Clearing the whole field supplies the terminator and removes the tail of a longer value
    // written by an earlier entry of the same kind.
    std::memset(pField, 0, nFieldSize);
    if (pData != nullptr && nCopy != 0) {
        std::memcpy(pField, pData, nCopy);
    }
}

// pGetName picks the table entry to call, which is the only difference between reading the issuer
// and the subject. Returns the number of entries in the name, including those that match no field,
// or -1 on failure; 0 is therefore a valid answer for an empty name.
int32_t ReadName(x509_st* pCert, X509NameInfo* pInfo, PFN_X509_get_issuer_name LIBCRYPTO_API::*pGetName,
                 const char* szWrapper) {
    if (pCert == nullptr || pInfo == nullptr) {
        return -1;
    }
    // Cleared before the library is consulted, so a later failure leaves empty fields rather than
    // the values of an earlier certificate.
    std::memset(pInfo, 0, sizeof(*pInfo));
    const CTableLibUnit<LIBCRYPTO_API>& crypto = CryptoUnit();
    // Every entry is looked at (and a missing one reported) before any is called.
    const bool bAll = AllReached({crypto.Reach(pGetName, szWrapper),
                                  crypto.Reach(&LIBCRYPTO_API::pX509_NAME_entry_count, "X509NAMEEntryCount"),
                                  crypto.Reach(&LIBCRYPTO_API::pX509_NAME_get_entry, "X509NAMEGetEntry"),
                                  crypto.Reach(&LIBCRYPTO_API::pX509_NAME_ENTRY_get_object, "X509NAMEENTRYGetObject"),
                                  crypto.Reach(&LIBCRYPTO_API::pX509_NAME_ENTRY_get_data, "X509NAMEENTRYGetData"),
                                  crypto.Reach(&LIBCRYPTO_API::pOBJ_obj2nid, "OBJObj2nid"),
                                  crypto.Reach(&LIBCRYPTO_API::pASN1_STRING_get0_data, "ASN1STRINGGet0Data"),
                                  crypto.Reach(&LIBCRYPTO_API::pASN1_STRING_length, "ASN1STRINGLength")});
    if (!bAll) {
        return -1;
    }
    // The name is an internal pointer into the certificate: it is not freed here and is usable
    // only while pCert lives.
    const x509_name_st* pName = crypto.Call(pGetName, szWrapper, ResultAsIs<x509_name_st*>(nullptr), pCert);
    if (pName == nullptr) {
        return -1;
    }
    // If the call cannot be made, the -1 fallback skips the loop and becomes the result, so the
    // caller sees a failure.
    const int32_t iCount =
        crypto.Call(&LIBCRYPTO_API::pX509_NAME_entry_count, "X509NAMEEntryCount", ResultAsIs<int>(-1), pName);
    for (int32_t i = 0; i < iCount; ++i) {
        const x509_name_entry_st* pEntry = crypto.Call(&LIBCRYPTO_API::pX509_NAME_get_entry, "X509NAMEGetEntry",
                                                       ResultAsIs<x509_name_entry_st*>(nullptr), pName, i);
        // A skipped entry still counts in the returned number.
        if (pEntry == nullptr) {
            continue;
        }
        const asn1_string_st* pText = crypto.Call(&LIBCRYPTO_API::pX509_NAME_ENTRY_get_data, "X509NAMEENTRYGetData",
                                                  ResultAsIs<asn1_string_st*>(nullptr), pEntry);
        // An entry without a text gives null bytes and length 0, which makes CopyNamePart leave
        // the matching field empty.
        const unsigned char* pBytes = pText == nullptr
                                          ? nullptr
                                          : crypto.Call(&LIBCRYPTO_API::pASN1_STRING_get0_data, "ASN1STRINGGet0Data",
                                                        ResultAsIs<const unsigned char*>(nullptr), pText);
        const int32_t iLength = pText == nullptr ? 0
                                                 : crypto.Call(&LIBCRYPTO_API::pASN1_STRING_length, "ASN1STRINGLength",
                                                               ResultAsIs<int>(0), pText);
        const asn1_object_st* pObject =
            crypto.Call(&LIBCRYPTO_API::pX509_NAME_ENTRY_get_object, "X509NAMEENTRYGetObject",
                        ResultAsIs<asn1_object_st*>(nullptr), pEntry);
        // Entries are handled in name order and each copy overwrites the field, so with two unit
        // entries the second one remains. The fallback 0 matches no case and lands in default.
        switch (crypto.Call(&LIBCRYPTO_API::pOBJ_obj2nid, "OBJObj2nid", ResultAsIs<int>(0), pObject)) {
        case NID_COMMON_NAME:
            CopyNamePart(pInfo->m_szCommonName, sizeof(pInfo->m_szCommonName), pBytes, iLength);
            break;
        case NID_COUNTRY: CopyNamePart(pInfo->m_szCountry, sizeof(pInfo->m_szCountry), pBytes, iLength); break;
        case NID_LOCALITY: CopyNamePart(pInfo->m_szLocality, sizeof(pInfo->m_szLocality), pBytes, iLength); break;
        case NID_STATE: CopyNamePart(pInfo->m_szState, sizeof(pInfo->m_szState), pBytes, iLength); break;
        case NID_ORGANISATION:
            CopyNamePart(pInfo->m_szOrganisation, sizeof(pInfo->m_szOrganisation), pBytes, iLength);
            break;
        case NID_UNIT: CopyNamePart(pInfo->m_szUnit, sizeof(pInfo->m_szUnit), pBytes, iLength); break;
        case NID_EMAIL: CopyNamePart(pInfo->m_szEmail, sizeof(pInfo->m_szEmail), pBytes, iLength); break;
        default: break;
        }
    }
    return iCount;
}

}  // namespace

int32_t GetX509IssuerInfo(x509_st* pCert, X509NameInfo* pInfo) {
    return ReadName(pCert, pInfo, &LIBCRYPTO_API::pX509_get_issuer_name, "X509GetIssuerName");
}

int32_t GetX509SubjectInfo(x509_st* pCert, X509NameInfo* pInfo) {
    return ReadName(pCert, pInfo, &LIBCRYPTO_API::pX509_get_subject_name, "X509GetSubjectName");
}

// Takes over pCert: it goes to X509Free on success and on failure, even when pInfo is null, so the
// caller must not use it afterwards. The entry counts are reduced to 0 for success or -1.
int32_t GetX509CertInfo(X509CertInfo* pInfo, x509_st* pCert) {
    int32_t iResult = -1;
    if (pInfo != nullptr && pCert != nullptr) {
        // If the issuer fails, the subject is not read and m_struSubject keeps whatever it held
        // before.
        iResult =
            GetX509IssuerInfo(pCert, &pInfo->m_struIssuer) >= 0 && GetX509SubjectInfo(pCert, &pInfo->m_struSubject) >= 0
                ? 0
                : -1;
    }
    // Must follow both reads, because the names they walk belong to the certificate.
    COpenSslBinding::X509Free(pCert);
    return iResult;
}

}  // namespace gafren
