/*
 * Wraps the Pexalink streaming library behind one shared, lazily built unit that holds its entry
 * table and load state. Creating a session loads the library if its entry is missing, and the
 * later calls name that session id. Calls run through the unit with a policy that turns the raw
 * result into this code's return value and, on failure, asks the library for its own error and
 * maps it to the SDK's last error. Starting a stream first rewrites the Base64 credential into the
 * form the library gets, or moves it into the URL as a token.
 */
#include "play/transports/CTransUnitMgr.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/Base64.h"
#include "core/libs/CLibUnit.h"
#include "core/libs/ResultPolicies.h"
#include "core/libs/LibraryPathTable.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"

namespace gafren {

const char* const TRANS_PLAYER_NAME = "VorlaPlayer-1.00.00.081112";

namespace {

enum : uint32_t { TRANS_UNLOAD_PAUSE_MS = 100 };
enum : int32_t { PEXALINK_OK = 0, PEXALINK_FAILED = -1, PEXALINK_SSL_ACCEPTED = 0, PEXALINK_NO_SESSION = -1 };

// Credential forms: ":::<mode><any>" then the payload.
enum : size_t { CRED_MODE_PREFIX = 5 };
enum : char { CRED_MODE_BASIC = '1', CRED_MODE_DIGEST = '2', CRED_MODE_TOKEN = '4' };

// Filled by position, so the order of the texts must stay as the unit expects it.
const LIB_UNIT_TEXTS kTransTexts = {
    "CTransUnitMgr::LoadTransUnitLib dll(Pexalink.dll) Already Load, m_iInitCount = %d",
    "CTransUnitMgr::LoadTransUnitLib Load Succ, m_iInitCount = %d",
    "CTransUnitMgr::UnloadTransUnitLib Not Load, m_iInitCount = %d",
    "CTransUnitMgr::UnloadTransUnitLib, m_iInitCount = %d",
    "Load Pexalink failed[syserr: %d]",
};

// The wrappers test only the entry: a call while not loaded reports 26.
const LIB_CALL_TEXTS kTransCallTexts = {nullptr, nullptr, false};

// Declared ahead because the error action and the init hook below use the unit, while its
// definition in turn names that hook.
CTableLibUnit<PEXALINK_API>& Unit();

// The failure action of the library's calls: its own code for the session,
// mapped (26 when the library cannot say).
struct TransUnitError {
    explicit TransUnitError(int32_t nSessionIn) : nSession(nSessionIn) {}
    void operator()(int64_t) const {
        // Uses the plain result policy and not Rule: Rule takes a non-zero code as a failure and
        // would run this action again for the very query that reads the code. With no answer,
        // nothing is mapped here.
        const std::optional<int32_t> nCode =
            Unit().Call(&PEXALINK_API::pPexalink_GetLastError, "GetLastError", ResultIfReached<int32_t>(), nSession);
        if (nCode) CTransUnitMgr::MapTransUnitError(*nCode);
    }
    int32_t nSession;
};

// The wrapper rule: 0 is success; otherwise the mapped library error.
ZeroIsSuccess<TransUnitError> Rule(int32_t nSession) { return ZeroIsSuccess<TransUnitError>(TransUnitError(nSession)); }

void SetSSLParam(int32_t nType, ELibPathRow eRow) {
    const char* pszPath = GetLibraryPath(eRow);
    WriteDebugLog(" CTransUnitMgr::SetSSLParam =%d %s", nType, pszPath);
    PEXALINK_SSL_PARAM param = {};
    param.pszPath = pszPath;
    // The length leaves out the terminator. The path must not be null, since strlen reads it at
    // once.
    param.nPathLen = static_cast<uint32_t>(std::strlen(pszPath));
    const std::optional<int32_t> nResult =
        Unit().Call(&PEXALINK_API::pPexalink_SetSSLParam, "SetSSLParam", ResultIfReached<int32_t>(), nType, &param);
    if (nResult && *nResult == PEXALINK_SSL_ACCEPTED) WriteDebugLog(" CTransUnitMgr::SetSSLParam error");
}

// Hook run by the unit's load. It gives false only when InitLib can't be reached; a bad answer
// from InitLib merely sets the last error, and both SSL paths are still handed over.
bool InitPexalink() {
    const std::optional<int32_t> nResult =
        Unit().Call(&PEXALINK_API::pPexalink_InitLib, "InitLib", ResultIfReached<int32_t>());
    if (!nResult) return false;
    if (*nResult != PEXALINK_OK) SetSDKLastError(GF_ERROR_TRANSSDK_INIT_ERROR);  // reported, the load goes on
    SetSSLParam(PEXALINK_SSL_CRYPTO, LIB_ROW_LIBCRYPTO);
    SetSSLParam(PEXALINK_SSL_SSL, LIB_ROW_LIBSSL);
    return true;
}

CTableLibUnit<PEXALINK_API>& Unit() {
    // A function-local static is built once, on first use, even with several threads arriving
    // together. All wrappers therefore share one table and one load count.
    static CTableLibUnit<PEXALINK_API> s_unit(
        kTransTexts, kTransCallTexts, GF_ERROR_LOADSDK_ERROR, GF_ERROR_LOADTRANSSDKPROC_ERROR, TRANS_UNLOAD_PAUSE_MS,
        LIB_UNIT_RESOLVER(PEXALINK_API, PEXALINK_API_LIST), InitPexalink, [] { CTransUnitMgr::FiniLib(); });
    return s_unit;
}

// An empty input and a failed encoding both give an empty string, so a caller can't tell them
// apart. The encoder's buffer is released with free once its text has been copied.
std::string EncodeBase64(const uint8_t* pData, size_t nLength) {
    if (nLength == 0) return std::string();
    char* pszText = Base64Encode(static_cast<unsigned int>(nLength), pData);
    if (!pszText) return std::string();
    std::string strText(pszText);
    std::free(pszText);
    return strText;
}

}  // namespace

CTransUnitMgr* GetTransUnitMgr() {
    static CTransUnitMgr s_mgr;
    return &s_mgr;
}

bool CTransUnitMgr::LoadTransUnitLib(const char* pszPath) { return Unit().Load(pszPath); }
bool CTransUnitMgr::UnloadTransUnitLib() { return Unit().Unload(); }
bool CTransUnitMgr::IsLoaded() { return Unit().IsLoaded(); }
int32_t CTransUnitMgr::GetInitCount() { return Unit().GetInitCount(); }

// Tests whether the call got an answer, not what it was: a library result of -1 still returns 0
// here. Only an unloaded library or an unreachable entry gives -1.
int32_t CTransUnitMgr::FiniLib() {
    if (!Unit().IsLoaded()) {
        WriteDebugLog("CTransUnitMgr::FiniLib dll(Pexalink.dll) Not Load");
        return -1;
    }
    // The library's answer is not looked at: it is finished either way.
    return Unit().Call(&PEXALINK_API::pPexalink_FiniLib, "FiniLib", ResultIfReached<int32_t>()) ? 0 : -1;
}

int32_t CTransUnitMgr::CreateSessionEx(PexalinkMsgCB pfnMsg, PexalinkDataCB pfnData) {
    if (!Unit().Has(&PEXALINK_API::pPexalink_CreateSessionEx)) {
        // Only a started library may load the transport again: after the
        // stop its path table is stale and nobody would unload it.
        if (!LibraryPathsCurrent()) {
            WriteDebugLog("CTransUnitMgr::CreateSessionEx library not started");
            SetSDKLastError(GF_ERROR_ORDER_ERROR);
            return -1;
        }
        if (!LoadTransUnitLib(GetLibraryPathLogged(LIB_ROW_PEXALINK))) return -1;
        // A successful load doesn't prove that this entry was found, so it's looked up again
        // before the call.
        if (!Unit().Has(&PEXALINK_API::pPexalink_CreateSessionEx)) {
            SetSDKLastError(GF_ERROR_LOADTRANSSDKPROC_ERROR);
            WriteDebugLog("CTransUnitMgr::CreateSessionEx ERROR code:%d", GF_ERROR_LOADTRANSSDKPROC_ERROR);
            return -1;
        }
    }
    // Here -1 means failure, unlike the calls where 0 is success. No session exists yet, so the
    // error is asked for with the no-session id.
    return Unit().Call(&PEXALINK_API::pPexalink_CreateSessionEx, "CreateSessionEx",
                       MinusOneIsFailurePassOthers<TransUnitError>(TransUnitError(PEXALINK_NO_SESSION)), pfnMsg,
                       pfnData, nullptr);
}

// May change szUrl in place, so it must be a writable, terminated buffer of TRANS_URL_BUFFER_SIZE
// bytes. With a token credential, starting again on the same buffer adds the token a second time.
int32_t CTransUnitMgr::StartEx(int32_t nSession, char* szUrl, const char* pszCredential, int32_t nMode) {
    if (!Unit().Reach(&PEXALINK_API::pPexalink_StartEx, "StartEx") || !szUrl) return -1;
    // Lives at function level because pszPass may point into it until the final call.
    std::string strCredential;
    const char* pszPass = pszCredential;  // what the library gets
    if (pszCredential && *pszCredential) {
        const size_t nTextLength = std::strlen(pszCredential);
        std::vector<uint8_t> decoded(Base64DecodedMaxSize(nTextLength) + 1, 0);
        int nDecoded = Base64Decode(decoded.data(), decoded.size(), pszCredential, nTextLength);
        // A null, empty or undecodable credential skips all rewriting and reaches the library as
        // it came.
        if (nDecoded > 0) {
            const uint8_t* p = decoded.data();
            const size_t n = static_cast<size_t>(nDecoded);
            // This form is tested before the single-colon one, which it would also match. It needs
            // five bytes; the fifth is skipped unchecked. The four bytes ":::1" are too short, so
            // they fall to the single-colon branch and become "::1".
            const bool bModed =
                n >= CRED_MODE_PREFIX && p[0] == ':' && p[1] == ':' && p[2] == ':' && p[3] >= '0' && p[3] <= '9';
            if (bModed) {
                const char cMode = static_cast<char>(p[3]);
                // Decoded ":::1:bob:pw" loses five bytes and is passed on as the Base64 of
                // "bob:pw". Digits other than 1, 2 and 4 leave the original credential text
                // unchanged.
                if (cMode == CRED_MODE_BASIC || cMode == CRED_MODE_DIGEST) {
                    strCredential = EncodeBase64(p + CRED_MODE_PREFIX, n - CRED_MODE_PREFIX);
                    pszPass = strCredential.c_str();
                } else if (cMode == CRED_MODE_TOKEN) {
                    std::string strToken(reinterpret_cast<const char*>(p + CRED_MODE_PREFIX), n - CRED_MODE_PREFIX);
                    // Cuts the token at its first zero byte; otherwise the bytes behind it would
                    // count towards the URL's length and be copied after an embedded terminator.
                    strToken.resize(std::strlen(strToken.c_str()));
                    std::string strUrl(szUrl, strnlen(szUrl, TRANS_URL_BUFFER_SIZE));
                    // With token abc, a URL holding "?x=1" gains "&token=abc", and one without a
                    // question mark gains "?token=abc".
                    strUrl += std::strchr(strUrl.c_str(), '?') ? "&token=" : "?token=";
                    strUrl += strToken;
                    // The URL is never cut: a token that does not fit is refused.
                    if (strUrl.size() >= TRANS_URL_BUFFER_SIZE) {
                        SetSDKLastError(GF_ERROR_URL_ERROR);
                        return -1;
                    }
                    // The check above keeps the length below the buffer size, so the terminator
                    // fits too. The credential is then null, as the URL now carries the token.
                    std::memcpy(szUrl, strUrl.c_str(), strUrl.size() + 1);
                    pszPass = nullptr;
                }
            } else if (p[0] == ':') {
                // Drops the leading colon: ":bob:pw" is sent as the Base64 of "bob:pw". A lone
                // colon leaves an empty string, not null.
                strCredential = EncodeBase64(p + 1, n - 1);
                pszPass = strCredential.c_str();
            } else {
                strCredential = EncodeBase64(p, n);
                pszPass = strCredential.c_str();
            }
        }
    }
    return Unit().Call(&PEXALINK_API::pPexalink_StartEx, "StartEx", Rule(nSession), nSession,
                       static_cast<const char*>(szUrl), TRANS_PLAYER_NAME, nMode, pszPass);
}

int32_t CTransUnitMgr::DestroySession(int32_t nSession) {
    return Unit().Call(&PEXALINK_API::pPexalink_DestroySession, "DestroySession", Rule(nSession), nSession);
}

int32_t CTransUnitMgr::Stop(int32_t nSession) {
    return Unit().Call(&PEXALINK_API::pPexalink_Stop, "Stop", Rule(nSession), nSession);
}

int32_t CTransUnitMgr::SetParams(int32_t nSession, const PEXALINK_PARAMS* pParams) {
    return Unit().Call(&PEXALINK_API::pPexalink_SetParams, "SetParams", Rule(nSession), nSession, pParams);
}

int32_t CTransUnitMgr::PauseEx(int32_t nSession) {
    return Unit().Call(&PEXALINK_API::pPexalink_PauseEx, "PauseEx", Rule(nSession), nSession);
}

int32_t CTransUnitMgr::ResumeEx(int32_t nSession) {
    return Unit().Call(&PEXALINK_API::pPexalink_ResumeEx, "ResumeEx", Rule(nSession), nSession);
}

int32_t CTransUnitMgr::PlayEx(int32_t nSession, const char* pszStart, const char* pszEnd, float fRate) {
    return Unit().Call(&PEXALINK_API::pPexalink_PlayEx, "PlayEx", Rule(nSession), nSession, pszStart, pszEnd, fRate, 1);
}

int32_t CTransUnitMgr::RandomPlayEx(int32_t nSession, const char* pszStart, const char* pszEnd) {
    return Unit().Call(&PEXALINK_API::pPexalink_RandomPlayEx, "RandomPlayEx", Rule(nSession), nSession, pszStart,
                       pszEnd);
}

int32_t CTransUnitMgr::ChangeRateEx(int32_t nSession, float fRate) {
    return Unit().Call(&PEXALINK_API::pPexalink_ChangeRateEx, "ChangeRateEx", Rule(nSession), nSession, fRate);
}

// Sets the last error from a library code. Code 0 stores GF_ERROR_NONE, which replaces an earlier
// error.
void CTransUnitMgr::MapTransUnitError(int32_t nCode) {
    struct CODE_MAP {
        int32_t nLibrary;
        uint32_t uOurs;
    };
    // Codes 5 to 12 become 52 to 59, but 13 becomes 51, so a fixed offset can't replace the table.
    static const CODE_MAP kMap[] = {
        {0, GF_ERROR_NONE}, {5, 52}, {6, 53}, {7, 54}, {8, 55}, {9, 56}, {10, 57}, {11, 58}, {12, 59}, {13, 51},
    };
    for (const CODE_MAP& entry : kMap) {
        if (entry.nLibrary == nCode) {
            SetSDKLastError(entry.uOurs);
            return;
        }
    }
    // Codes without an entry, such as 1 to 4 or 14, are stored unchanged; a negative one wraps, so
    // -1 becomes 4294967295.
    SetSDKLastError(static_cast<uint32_t>(nCode));
}

}  // namespace gafren
