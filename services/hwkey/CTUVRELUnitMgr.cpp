/*
 * Forwards each operation of the hardware-key library to its entry in a function table held by
 * m_unit. A method names the table member, the operation's name for the log, a KeyCode that
 * handles the result, and the arguments, some of them fixed constants. GetTUVRELMgr hands out one
 * of two process-wide units by key type. A caller loads the library first, then initialises it,
 * creates a handle and passes that handle to the calls that work on the key.
 */
#include "services/hwkey/CTUVRELUnitMgr.h"

#include "core/libs/ResultPolicies.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"

namespace gafren {

namespace {

// Filled by position. Each text is a format with a single %d, so a changed text must keep exactly
// that one.
const LIB_UNIT_TEXTS kTexts = {
    "CTUVRELUnitMgr::LoadTUVRELLib dll(TUVREL.dll) Already Load, m_iInitCount = %d\n",
    "CTUVRELUnitMgr::TUVREL Load Succ, m_iInitCount = %d\n",
    "CTUVRELUnitMgr::UnloadTUVRELLib Not Load, m_iInitCount = %d\n",
    "CTUVRELUnitMgr::UnloadTUVRELLib, m_iInitCount = %d\n",
    "Load TUVREL.DLL failed[syserr: %d]\n",
};
const LIB_CALL_TEXTS kCallTexts = {nullptr, "CTUVRELUnitMgr::%s GF_ERROR_LOADPLAYERSDKPROC_ERROR\n", true};

// The key library's code as it is, with its line; a code that must be
// reported is stored as the last error too.
struct KeyCode {
    // Only the pointer to the name is kept, so it has to outlive the call. The methods below pass
    // literals.
    KeyCode(const char* pszOp, bool bStore) : pszOperation(pszOp), bStoreCode(bStore) {}
    // The result when the library lacks the entry, and there is no code of its own to pass on.
    int32_t Missing() const { return LIB_RESULT_FAILED; }
    int32_t operator()(int32_t iCode) const {
        if (iCode == TUVREL_OK) {
            WriteDebugLog("%s Succ", pszOperation);
        } else {
            WriteDebugLog("%s Fail: %d", pszOperation, iCode);
            // Stored as unsigned: a library code of -1 reads back from the last error as
            // 4294967295.
            if (bStoreCode) SetSDKLastError(static_cast<uint32_t>(iCode));
        }
        // The code is returned unchanged in both cases, so callers compare it with TUVREL_OK
        // themselves.
        return iCode;
    }
    const char* pszOperation;
    bool bStoreCode;
};

}  // namespace

// Both units get the same texts, so their load lines look alike. Only the path logged by
// LoadTUVRELLib tells the red key's library from the blue one's.
CTUVRELUnitMgr::CTUVRELUnitMgr()
    : m_unit(kTexts, kCallTexts, GF_ERROR_LOADPLAYERSDK_ERROR, GF_ERROR_LOADPLAYERSDKPROC_ERROR, 0,
             LIB_UNIT_RESOLVER(TUVREL_API, TUVREL_API_LIST)) {}

// Both units are built on the first call, whichever key it asks for, and live until the process
// ends. The pointer is never null and stays owned here: callers must not delete it.
CTUVRELUnitMgr* GetTUVRELMgr(int32_t iKeyType) {
    static CTUVRELUnitMgr s_red;
    static CTUVRELUnitMgr s_blue;
    return iKeyType == TUVREL_KEY_RED ? &s_red : &s_blue;
}

bool CTUVRELUnitMgr::LoadTUVRELLib(const char* pszPath) {
    // Null is replaced for the log line only, as %s needs a string. Load gets the pointer as it
    // came.
    WriteDebugLog("CTUVRELUnitMgr::LoadTUVRELLib dll(TUVREL.dll) path = %s\n", pszPath ? pszPath : "");
    return m_unit.Load(pszPath);
}
bool CTUVRELUnitMgr::UnloadTUVRELLib() { return m_unit.Unload(); }

// A failure is logged but not stored as the last error. Only CreateHandle, OpenSession and
// ExportCertificate pass true and store theirs.
int32_t CTUVRELUnitMgr::Initialize() {
    return m_unit.Call(&TUVREL_API::pTUVREL_Initialize, "Initialize", KeyCode("Initialize", false));
}
int32_t CTUVRELUnitMgr::Finalize() {
    return m_unit.Call(&TUVREL_API::pTUVREL_Finalize, "Finalize", KeyCode("Finalize", false));
}
int32_t CTUVRELUnitMgr::CreateHandle(void** phHandle, const char* pszPluginPath) {
    return m_unit.Call(&TUVREL_API::pTUVREL_CreateHandle, "CreateHandle", KeyCode("CreateHandle", true), phHandle,
                       static_cast<int32_t>(TUVREL_HANDLE_KIND), pszPluginPath);
}
// The table entry and the log lines carry the spelling DestoryHandle, so search the log for that
// form. EnumeCryptoMoudles below is the same case.
int32_t CTUVRELUnitMgr::DestroyHandle(void* hHandle) {
    return m_unit.Call(&TUVREL_API::pTUVREL_DestoryHandle, "DestoryHandle", KeyCode("DestoryHandle", false), hHandle);
}
int32_t CTUVRELUnitMgr::EnumCryptoModules(void* hHandle, char* pszList, uint32_t* pnLength) {
    return m_unit.Call(&TUVREL_API::pTUVREL_EnumeCryptoMoudles, "EnumeCryptoMoudles",
                       KeyCode("EnumeCryptoMoudles", false), hHandle, pszList, pnLength);
}
// KeyCode logs only the operation name and the code, so the PIN does not appear in its lines.
int32_t CTUVRELUnitMgr::OpenSession(void* hHandle, const char* pszModule, const char* pszPin, uint32_t nPinLength) {
    return m_unit.Call(&TUVREL_API::pTUVREL_OpenSession, "OpenSession", KeyCode("OpenSession", true), hHandle,
                       pszModule, pszPin, nPinLength);
}
int32_t CTUVRELUnitMgr::CloseSession(void* hHandle) {
    return m_unit.Call(&TUVREL_API::pTUVREL_CloseSession, "CloseSession", KeyCode("CloseSession", false), hHandle);
}
// TUVREL_CERT_SIGN also goes into ExportPublicKey, InternalSign and ImportCertificate. Change it
// in all four or in none, so that certificate, public key and signature stay of one kind.
int32_t CTUVRELUnitMgr::ExportCertificate(void* hHandle, uint8_t* pCert, uint32_t* pnLength) {
    return m_unit.Call(&TUVREL_API::pTUVREL_ExportCertificate, "ExportCertificate", KeyCode("ExportCertificate", true),
                       hHandle, static_cast<int32_t>(TUVREL_CERT_SIGN), pCert, pnLength);
}
int32_t CTUVRELUnitMgr::GenRandom(void* hHandle, uint32_t nLength, uint8_t* pRandom) {
    return m_unit.Call(&TUVREL_API::pTUVREL_GenRandom, "GenRandom", KeyCode("GenRandom", false), hHandle, nLength,
                       pRandom);
}
// Takes no length, so the caller must bring a buffer of the full key size. CKeyLogin::Sign uses
// TUVREL_PUBLIC_KEY_SIZE.
int32_t CTUVRELUnitMgr::ExportPublicKey(void* hHandle, uint8_t* pKey) {
    return m_unit.Call(&TUVREL_API::pTUVREL_ExportPublicKey, "ExportPublicKey", KeyCode("ExportPublicKey", false),
                       hHandle, static_cast<int32_t>(TUVREL_ALG_SM2), static_cast<int32_t>(TUVREL_CERT_SIGN), pKey);
}
// Starts a digest that HashUpdate feeds and HashFinal ends. The three calls share nothing but the
// handle, so they must use the same one, in this order.
int32_t CTUVRELUnitMgr::HashInit(void* hHandle, const uint8_t* pKey, const char* pszUserId, uint32_t nUserIdLength) {
    return m_unit.Call(&TUVREL_API::pTUVREL_HashInit, "HashInit", KeyCode("HashInit", false), hHandle,
                       static_cast<int32_t>(TUVREL_ALG_SM2), pKey, pszUserId, nUserIdLength);
}
int32_t CTUVRELUnitMgr::HashUpdate(void* hHandle, const uint8_t* pData, uint32_t nLength) {
    return m_unit.Call(&TUVREL_API::pTUVREL_HashUpdate, "HashUpdate", KeyCode("HashUpdate", false), hHandle, pData,
                       nLength);
}
int32_t CTUVRELUnitMgr::HashFinal(void* hHandle, uint8_t* pHash, uint32_t* pnLength) {
    return m_unit.Call(&TUVREL_API::pTUVREL_HashFinal, "HashFinal", KeyCode("HashFinal", false), hHandle, pHash,
                       pnLength);
}
// Signs a finished digest, not the message: pHash and nHashLength are what HashFinal gave. The
// signature buffer is passed without a size, so it must hold the library's whole signature
// structure.
int32_t CTUVRELUnitMgr::InternalSign(void* hHandle, const uint8_t* pHash, uint32_t nHashLength, uint8_t* pSignature) {
    return m_unit.Call(&TUVREL_API::pTUVREL_InternalSign, "InternalSign", KeyCode("InternalSign", false), hHandle,
                       static_cast<int32_t>(TUVREL_ALG_SM2), static_cast<int32_t>(TUVREL_SIGN_KEY_INDEX),
                       static_cast<int32_t>(TUVREL_CERT_SIGN), static_cast<int32_t>(TUVREL_SIGN_FLAGS), pHash,
                       nHashLength, pSignature);
}
int32_t CTUVRELUnitMgr::AddPlugin(const char* pszPluginPath) {
    return m_unit.Call(&TUVREL_API::pTUVREL_AddPlugin, "AddPlugin", KeyCode("AddPlugin", false), pszPluginPath);
}
int32_t CTUVRELUnitMgr::GetModuleList(char* pszList, uint32_t* pnLength) {
    return m_unit.Call(&TUVREL_API::pTUVREL_GetModuleList, "GetModuleList", KeyCode("GetModuleList", false), pszList,
                       pnLength);
}
int32_t CTUVRELUnitMgr::ImportCertificate(void* hHandle, const uint8_t* pCert, uint32_t nLength) {
    return m_unit.Call(&TUVREL_API::pTUVREL_ImportCertificate, "ImportCertificate", KeyCode("ImportCertificate", false),
                       hHandle, static_cast<int32_t>(TUVREL_CERT_SIGN), pCert, nLength);
}
// iCode is the code to be explained. The returned value tells whether this lookup itself worked.
int32_t CTUVRELUnitMgr::GetErrorString(int32_t iCode, char* pszText, uint32_t nSize) {
    return m_unit.Call(&TUVREL_API::pTUVREL_GetErrorString, "GetErrorString", KeyCode("GetErrorString", false), iCode,
                       pszText, nSize);
}

}  // namespace gafren
