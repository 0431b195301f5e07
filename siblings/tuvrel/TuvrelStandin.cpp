// Hardware-key library stand-in: one plugged-in key holding an SM2 key pair
// (made when the library loads) and a certificate for it. The hash step is
// the SM2 signature preparation over SM3 (Z of the user identifier and the
// public key, then the message), the signature a real SM2 signature of that
// digest, so the answer verifies with any SM2 implementation. Where the
// stand-ins are built without OpenSSL, the key has a fixed certificate and
// its digest and signature entries refuse (TuvrelKey.h).
//
// The key's PIN is "123456"; a wrong one gives TUVREL_ERR_PIN.
// Options: TUVREL_NO_KEY:1 (no key plugged in), TUVREL_EMPTY_CERT:1 (the key
// holds no certificate). The call log never shows the PIN, only its length.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "siblings/abi/TuvrelApi.h"
#include "siblings/common/StandinFrame.h"
#include "siblings/common/StandinPlatform.h"
#include "siblings/tuvrel/TuvrelKey.h"

namespace {

// Serves the TUVREL_ entry points over a single key shared by the whole process. A caller
// initialises the library, creates a handle with a matching plug-in and opens a session with the
// PIN; it can then export the certificate and public key, draw random bytes, hash and sign. The
// handle carries the open flag and the running digest, while g_lock covers the shared key. A
// digest is built by TUVREL_HashInit, TUVREL_HashUpdate and TUVREL_HashFinal in that order, and
// its result is what TUVREL_InternalSign takes.
const char kLib[] = "tuvrel";
const char kPin[] = "123456";
enum : int32_t {
    TUVREL_ERR_FAIL = 0x0A000001,
    TUVREL_ERR_UNSUPPORTED = 0x0A000003,  // the key has no digest or signature here
    TUVREL_ERR_PIN = 0x0A000024,
    TUVREL_ERR_BUFFER = 0x0A000020,
    TUVREL_ERR_PLUGIN = 0x0A000010,
    TUVREL_ERR_NOT_OPEN = 0x0A000031,
};
// The user identifier's length goes into Z as a 16-bit count of bits: 8191 bytes make 65528, which
// fits, while 8192 would make 65536 and wrap to 0.
enum : uint32_t { KEY_BITS = 256, USER_ID_MAX = 8191 };
using tuvrelkey::DIGEST_BYTES;
using tuvrelkey::FIELD_BYTES;

// The curve's a, b and base point (GM/T 0003.5), for Z.
const char* const kCurveHex[] = {
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
    "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
    "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
    "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0",
};

// The handle owns its plug-in library until it is destroyed. bOpen follows the session, and pHash
// is set by TUVREL_HashInit and emptied by TUVREL_HashFinal, so null means that no digest is
// running.
struct HANDLE {
    void* hPlugin = nullptr;
    bool bOpen = false;
    std::unique_ptr<tuvrelkey::CDigest> pHash;
};

// Held while the shared key is made, exported, used to sign or asked for random bytes.
std::mutex g_lock;

// Turns 64 hex digits into 32 bytes, two digits at a time: "28E9..." gives 0x28, then 0xE9. The
// text must hold all 64 digits, as its length is not tested.
void Hex(const char* psz, uint8_t* pOut) {
    for (uint32_t i = 0; i < FIELD_BYTES; ++i) {
        unsigned v = 0;
        std::sscanf(psz + 2 * i, "%2x", &v);
        pOut[i] = static_cast<uint8_t>(v);
    }
}

HANDLE* H(void* h) { return static_cast<HANDLE*>(h); }

// An option that is not set counts as 0, so callers can use the result as a plain flag.
int32_t Option(const char* pszName) {
    int32_t n = 0;
    return standin::OptionSet(pszName, 1, &n) ? n : 0;
}

}  // namespace

STANDIN_EXPORT int32_t TUVREL_Initialize(void) {
    int32_t nCode = 0;
    if (standin::CallFails(kLib, "TUVREL_Initialize", TUVREL_ERR_FAIL, &nCode, "%s", TUVREL_COLOUR)) return nCode;
    std::lock_guard<std::mutex> guard(g_lock);
    return tuvrelkey::Make() ? int32_t(TUVREL_OK) : int32_t(TUVREL_ERR_FAIL);
}

// Nothing is torn down: the key pair stays, and a later TUVREL_Initialize goes on with the same
// one.
STANDIN_EXPORT int32_t TUVREL_Finalize(void) {
    standin::LogCall(kLib, "TUVREL_Finalize", "%s", "");
    return TUVREL_OK;
}

STANDIN_EXPORT int32_t TUVREL_AddPlugin(const char* pszPluginPath) {
    standin::LogCall(kLib, "TUVREL_AddPlugin", "%s", pszPluginPath ? pszPluginPath : "(null)");
    return TUVREL_OK;
}

STANDIN_EXPORT int32_t TUVREL_GetModuleList(char* pszList, uint32_t* pnLength) {
    standin::LogCall(kLib, "TUVREL_GetModuleList", "%s", "");
    // The list is always empty here and is written as two zero bytes, hence the least room of 2.
    if (!pszList || !pnLength || *pnLength < 2) return TUVREL_ERR_BUFFER;
    pszList[0] = pszList[1] = '\0';
    return TUVREL_OK;
}

STANDIN_EXPORT int32_t TUVREL_CreateHandle(void** phHandle, int32_t iKind, const char* pszPluginPath) {
    int32_t nCode = 0;
    if (standin::CallFails(kLib, "TUVREL_CreateHandle", TUVREL_ERR_FAIL, &nCode, "kind=%d,plugin=%s", iKind,
                           pszPluginPath ? pszPluginPath : "(null)"))
        return nCode;
    if (!phHandle || !pszPluginPath) return TUVREL_ERR_FAIL;
    // The plug-in must be the one for this library's kind of key.
    void* hPlugin = standin::OpenLibrary(pszPluginPath);
    auto pfnColour =
        hPlugin ? reinterpret_cast<const char* (*)()>(standin::LibrarySymbol(hPlugin, "TUVREL_SKF_Colour")) : nullptr;
    // A library that does not load, one without the colour entry and one for another kind of key
    // all end in the same plug-in error.
    if (!pfnColour || std::strcmp(pfnColour(), TUVREL_COLOUR) != 0) {
        // No handle has taken the library over yet, so it has to be closed here.
        if (hPlugin) standin::CloseLibrary(hPlugin);
        return TUVREL_ERR_PLUGIN;
    }
    HANDLE* p = new HANDLE;
    p->hPlugin = hPlugin;
    *phHandle = p;
    return TUVREL_OK;
}

STANDIN_EXPORT int32_t TUVREL_DestoryHandle(void* hHandle) {
    standin::LogCall(kLib, "TUVREL_DestoryHandle", "%s", hHandle ? "handle" : "null");
    HANDLE* p = H(hHandle);
    if (!p) return TUVREL_ERR_FAIL;
    standin::CloseLibrary(p->hPlugin);
    // Deleting the handle also frees a digest that was begun but not finished.
    delete p;
    return TUVREL_OK;
}

STANDIN_EXPORT int32_t TUVREL_EnumeCryptoMoudles(void* hHandle, char* pszList, uint32_t* pnLength) {
    int32_t nCode = 0;
    if (standin::CallFails(kLib, "TUVREL_EnumeCryptoMoudles", TUVREL_ERR_FAIL, &nCode, "room=%u",
                           pnLength ? *pnLength : 0))
        return nCode;
    const std::string strName = std::string("TUVREL-KEY-") + TUVREL_COLOUR;
    // Room is needed for the name, its terminator and the closing empty name: a colour of 4
    // letters gives 11 + 4 = 15 characters and so 17 bytes. This is tested before the no-key
    // option, so an empty list asks for the same room.
    if (!hHandle || !pszList || !pnLength || *pnLength < strName.size() + 2) return TUVREL_ERR_BUFFER;
    if (Option("TUVREL_NO_KEY")) {
        pszList[0] = pszList[1] = '\0';
        *pnLength = 2;
        return TUVREL_OK;
    }
    std::memcpy(pszList, strName.c_str(), strName.size() + 1);
    pszList[strName.size() + 1] = '\0';  // the list ends with an empty name
    *pnLength = static_cast<uint32_t>(strName.size() + 2);
    return TUVREL_OK;
}

// Opens the session on the handle itself. The module name is only logged and does not choose a
// key.
STANDIN_EXPORT int32_t TUVREL_OpenSession(void* hHandle, const char* pszModule, const char* pszPin,
                                          uint32_t nPinLength) {
    int32_t nCode = 0;
    if (standin::CallFails(kLib, "TUVREL_OpenSession", TUVREL_ERR_FAIL, &nCode, "module=%s,pinlen=%u",
                           pszModule ? pszModule : "(null)", nPinLength))
        return nCode;
    HANDLE* p = H(hHandle);
    if (!p || !pszPin) return TUVREL_ERR_FAIL;
    // The length is compared first, so memcmp reads no more than the PIN's six bytes and the
    // caller's text needs no terminator. A length of 7 that counts the terminator is refused as a
    // wrong PIN.
    if (nPinLength != std::strlen(kPin) || std::memcmp(pszPin, kPin, nPinLength) != 0) return TUVREL_ERR_PIN;
    p->bOpen = true;
    return TUVREL_OK;
}

STANDIN_EXPORT int32_t TUVREL_CloseSession(void* hHandle) {
    standin::LogCall(kLib, "TUVREL_CloseSession", "%s", "");
    if (!H(hHandle)) return TUVREL_ERR_FAIL;
    H(hHandle)->bOpen = false;
    return TUVREL_OK;
}

// Copies the whole certificate or nothing: with too little room the call fails and leaves
// *pnLength as it was. The kind is only logged, so each kind gets the same certificate.
STANDIN_EXPORT int32_t TUVREL_ExportCertificate(void* hHandle, int32_t iKind, uint8_t* pCert, uint32_t* pnLength) {
    int32_t nCode = 0;
    if (standin::CallFails(kLib, "TUVREL_ExportCertificate", TUVREL_ERR_FAIL, &nCode, "kind=%d,room=%u", iKind,
                           pnLength ? *pnLength : 0))
        return nCode;
    if (!H(hHandle) || !H(hHandle)->bOpen) return TUVREL_ERR_NOT_OPEN;
    if (!pCert || !pnLength) return TUVREL_ERR_FAIL;
    std::lock_guard<std::mutex> guard(g_lock);
    // An empty certificate is reported as success with length 0, so callers must look at the
    // length as well as the code.
    if (Option("TUVREL_EMPTY_CERT")) {
        *pnLength = 0;
        return TUVREL_OK;
    }
    const std::vector<uint8_t>& cert = tuvrelkey::Certificate();
    if (*pnLength < cert.size()) return TUVREL_ERR_BUFFER;
    std::memcpy(pCert, cert.data(), cert.size());
    *pnLength = static_cast<uint32_t>(cert.size());
    return TUVREL_OK;
}

STANDIN_EXPORT int32_t TUVREL_ImportCertificate(void*, int32_t iKind, const uint8_t*, uint32_t nLength) {
    standin::LogCall(kLib, "TUVREL_ImportCertificate", "kind=%d,len=%u", iKind, nLength);
    return TUVREL_ERR_FAIL;  // the key's certificate is fixed
}

STANDIN_EXPORT int32_t TUVREL_GetErrorString(int32_t iCode, char* pszText, uint32_t nSize) {
    if (!pszText || nSize == 0) return TUVREL_ERR_BUFFER;
    // The full text has 23 characters, as in "tuvrel error 0x0A000024", so 24 bytes hold it;
    // snprintf cuts it to fit a smaller buffer and still terminates it.
    std::snprintf(pszText, nSize, "tuvrel error 0x%08X", static_cast<uint32_t>(iCode));
    return TUVREL_OK;
}

STANDIN_EXPORT int32_t TUVREL_GenRandom(void* hHandle, uint32_t nLength, uint8_t* pRandom) {
    int32_t nCode = 0;
    if (standin::CallFails(kLib, "TUVREL_GenRandom", TUVREL_ERR_FAIL, &nCode, "%u", nLength)) return nCode;
    // A null output pointer gets the same code as a session that is not open.
    if (!H(hHandle) || !H(hHandle)->bOpen || !pRandom) return TUVREL_ERR_NOT_OPEN;
    std::lock_guard<std::mutex> guard(g_lock);
    return tuvrelkey::Random(pRandom, nLength) ? int32_t(TUVREL_OK) : int32_t(TUVREL_ERR_FAIL);
}

STANDIN_EXPORT int32_t TUVREL_ExportPublicKey(void* hHandle, int32_t iAlgorithm, int32_t iUsage, uint8_t* pKey) {
    int32_t nCode = 0;
    if (standin::CallFails(kLib, "TUVREL_ExportPublicKey", TUVREL_ERR_FAIL, &nCode, "alg=%d,usage=%d", iAlgorithm,
                           iUsage))
        return nCode;
    if (!H(hHandle) || !H(hHandle)->bOpen || !pKey) return TUVREL_ERR_NOT_OPEN;
    // {u32 bits, X right-aligned in 64 bytes, Y the same}
    std::memset(pKey, 0, 4 + 2 * TUVREL_COORD_BYTES);
    const uint32_t nBits = KEY_BITS;
    std::memcpy(pKey, &nBits, sizeof(nBits));
    std::lock_guard<std::mutex> guard(g_lock);
    // With 64-byte coordinate fields, X lands at 4 + 64 - 32 = 36 and Y at 4 + 128 - 32 = 100; the
    // bytes before each stay zero from the memset.
    std::memcpy(pKey + 4 + TUVREL_COORD_BYTES - FIELD_BYTES, tuvrelkey::PublicX(), FIELD_BYTES);
    std::memcpy(pKey + 4 + 2 * TUVREL_COORD_BYTES - FIELD_BYTES, tuvrelkey::PublicY(), FIELD_BYTES);
    return TUVREL_OK;
}

// Starts a digest that already contains Z, so the caller adds only the message. The public key in
// Z is the one passed in, laid out as TUVREL_ExportPublicKey writes it, and a signature verifies
// only if that is the signing key's own. The algorithm number is only logged.
STANDIN_EXPORT int32_t TUVREL_HashInit(void* hHandle, int32_t iAlgorithm, const uint8_t* pKey, const char* pszUserId,
                                       uint32_t nUserIdLength) {
    int32_t nCode = 0;
    // The identifier is given by its length and may lack a terminator, so the log format bounds it
    // with a precision.
    if (standin::CallFails(kLib, "TUVREL_HashInit", TUVREL_ERR_FAIL, &nCode, "alg=%d,id=%.*s", iAlgorithm,
                           static_cast<int>(pszUserId ? nUserIdLength : 0), pszUserId ? pszUserId : ""))
        return nCode;
    HANDLE* p = H(hHandle);
    if (!p || !p->bOpen || !pKey || !pszUserId || nUserIdLength > USER_ID_MAX) return TUVREL_ERR_FAIL;
    // Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA)
    std::unique_ptr<tuvrelkey::CDigest> pZ = tuvrelkey::NewDigest();
    std::unique_ptr<tuvrelkey::CDigest> pHash = tuvrelkey::NewDigest();
    if (!pZ || !pHash) return TUVREL_ERR_UNSUPPORTED;
    // ENTL counts bits and goes in high byte first: an identifier of 16 bytes gives 128, hence the
    // bytes 00 80.
    const uint16_t nBits = static_cast<uint16_t>(nUserIdLength * 8);
    const uint8_t entl[2] = {static_cast<uint8_t>(nBits >> 8), static_cast<uint8_t>(nBits & 0xFF)};
    pZ->Update(entl, sizeof(entl));
    pZ->Update(pszUserId, nUserIdLength);
    for (const char* pszHex : kCurveHex) {
        uint8_t field[FIELD_BYTES];
        Hex(pszHex, field);
        pZ->Update(field, sizeof(field));
    }
    pZ->Update(pKey + 4 + TUVREL_COORD_BYTES - FIELD_BYTES, FIELD_BYTES);
    pZ->Update(pKey + 4 + 2 * TUVREL_COORD_BYTES - FIELD_BYTES, FIELD_BYTES);
    uint8_t z[DIGEST_BYTES];
    if (!pZ->Final(z)) return TUVREL_ERR_FAIL;
    pHash->Update(z, sizeof(z));
    // Stored only once Z is complete, so a failed call leaves an earlier digest running, while a
    // successful one replaces it.
    p->pHash = std::move(pHash);
    return TUVREL_OK;
}

STANDIN_EXPORT int32_t TUVREL_HashUpdate(void* hHandle, const uint8_t* pData, uint32_t nLength) {
    int32_t nCode = 0;
    if (standin::CallFails(kLib, "TUVREL_HashUpdate", TUVREL_ERR_FAIL, &nCode, "len=%u", nLength)) return nCode;
    HANDLE* p = H(hHandle);
    // A null pointer is accepted when the length is 0, which adds nothing to the digest.
    if (!p || !p->pHash || (!pData && nLength)) return TUVREL_ERR_FAIL;
    p->pHash->Update(pData, nLength);
    return TUVREL_OK;
}

STANDIN_EXPORT int32_t TUVREL_HashFinal(void* hHandle, uint8_t* pHash, uint32_t* pnLength) {
    int32_t nCode = 0;
    if (standin::CallFails(kLib, "TUVREL_HashFinal", TUVREL_ERR_FAIL, &nCode, "room=%u", pnLength ? *pnLength : 0))
        return nCode;
    HANDLE* p = H(hHandle);
    // Too little room is refused before the digest is touched, so the caller can try again with a
    // larger buffer.
    if (!p || !p->pHash || !pHash || !pnLength || *pnLength < DIGEST_BYTES) return TUVREL_ERR_FAIL;
    const bool bOk = p->pHash->Final(pHash);
    // The digest is dropped even if finishing it failed, as it cannot take more data;
    // TUVREL_HashInit has to run before the next update.
    p->pHash.reset();
    if (!bOk) return TUVREL_ERR_FAIL;
    *pnLength = DIGEST_BYTES;
    return TUVREL_OK;
}

// Signs a finished 32-byte digest, normally the one from TUVREL_HashFinal. The algorithm, key
// index, usage and flags are only logged, since there is just one key to sign with.
STANDIN_EXPORT int32_t TUVREL_InternalSign(void* hHandle, int32_t iAlgorithm, int32_t iKeyIndex, int32_t iUsage,
                                           int32_t iFlags, const uint8_t* pHash, uint32_t nHashLength,
                                           uint8_t* pSignature) {
    int32_t nCode = 0;
    if (standin::CallFails(kLib, "TUVREL_InternalSign", TUVREL_ERR_FAIL, &nCode,
                           "alg=%d,key=%d,usage=%d,flags=%d,len=%u", iAlgorithm, iKeyIndex, iUsage, iFlags,
                           nHashLength))
        return nCode;
    if (!H(hHandle) || !H(hHandle)->bOpen || !pHash || nHashLength != DIGEST_BYTES || !pSignature)
        return TUVREL_ERR_FAIL;
    std::lock_guard<std::mutex> guard(g_lock);
    // The digest is signed as it is (it already holds Z).
    uint8_t r[FIELD_BYTES], sig[FIELD_BYTES];
    if (!tuvrelkey::Sign(pHash, r, sig)) return TUVREL_ERR_UNSUPPORTED;
    std::memset(pSignature, 0, TUVREL_SIGNATURE_OFFSET + TUVREL_SIGNATURE_BYTES);
    const uint32_t nBytes = TUVREL_SIGNATURE_BYTES;
    std::memcpy(pSignature, &nBytes, sizeof(nBytes));
    // Like the public key, r and s sit right-aligned in 64-byte fields: r starts 32 bytes after
    // TUVREL_SIGNATURE_OFFSET and s 96 bytes after it.
    std::memcpy(pSignature + TUVREL_SIGNATURE_OFFSET + TUVREL_COORD_BYTES - FIELD_BYTES, r, FIELD_BYTES);
    std::memcpy(pSignature + TUVREL_SIGNATURE_OFFSET + 2 * TUVREL_COORD_BYTES - FIELD_BYTES, sig, FIELD_BYTES);
    return TUVREL_OK;
}

STANDIN_LIBRARY("tuvrel")
