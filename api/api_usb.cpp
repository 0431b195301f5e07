// Exports of USB devices and fingerprint enrolment, the hardware-key login
// and the key-service plug-in runner.
#include <cstring>
#include <memory>
#include <mutex>

#include "api/ExportBarrier.h"
#include "api/ExportCall.h"
#include "core/engine/EngineManagers.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/MessageHandler.h"
#include "gafren.h"
#include "services/hwkey/HardKeyLogin.h"
#include "services/plugin/CPOKAVSDKSession.h"
#include "services/usb/CUSBDeviceSession.h"

using namespace gafren;

namespace {

// A session the exports keep by role: its id and the object, so that a
// role whose slot was freed and reused is never mistaken for the new one.
struct USB_ROLE {
    // -1 marks an empty role, so assigning USB_ROLE() clears one.
    int32_t iId = -1;
    // Weak, so that a role does not keep a freed session alive. Once the object is gone, lock()
    // gives null and the role counts as dead.
    std::weak_ptr<CEngineSession> pSession;
};

// Not recursive. EnumerationSession and FingerprintSession lock it themselves and must not be
// called with it held, while RoleSession, SetRole and ForgetRolesOf expect the caller to hold it.
std::mutex g_roleLock;  // the three roles; taken before the manager's lock
USB_ROLE g_defaultDevice;
USB_ROLE g_enumeration;
USB_ROLE g_fingerprint;

// Sets no error itself; PageSession adds the order error for ids that come from the page.
std::shared_ptr<CUSBDeviceSession> SessionOf(int32_t iId) {
    return g_USBDeviceMgr.GetSessionAs<CUSBDeviceSession>(iId);
}

// The live session of a role, or null (the role is then forgotten).
std::shared_ptr<CUSBDeviceSession> RoleSession(USB_ROLE& role) {
    if (role.iId < 0) return nullptr;
    std::shared_ptr<CEngineSession> pKept = role.pSession.lock();
    std::shared_ptr<CUSBDeviceSession> pLive = SessionOf(role.iId);
    // Both tests are needed. If slot 3 was freed and reused, id 3 finds a live session, but a
    // different object from the one the role kept, so the role is cleared instead of passing to
    // the newcomer.
    if (!pKept || pLive.get() != pKept.get()) {
        role = USB_ROLE();
        return nullptr;
    }
    return pLive;
}

// Keeps the id and the object together, as RoleSession compares the two. Call it while the session
// is still in the manager.
void SetRole(USB_ROLE& role, int32_t iId) {
    role.iId = iId;
    role.pSession = g_USBDeviceMgr.GetSession(iId);
}

// Goes by id alone, so it must run while the id still belongs to the session being ended; after a
// reuse it would clear the new session's role.
void ForgetRolesOf(int32_t iId) {
    for (USB_ROLE* pRole : {&g_defaultDevice, &g_enumeration, &g_fingerprint}) {
        if (pRole->iId == iId) *pRole = USB_ROLE();
    }
}

// A new session: its id, or -1 with error 7.
int32_t AllocUsbSession() {
    int32_t iId = -1;
    if (g_USBDeviceMgr.AllocSession<CUSBDeviceSession>(&iId) != 0) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    return iId;
}

// The enumeration session, made on first use; null with error 7.
std::shared_ptr<CUSBDeviceSession> EnumerationSession() {
    // Held from the lookup to SetRole, so two first calls at the same time cannot each create an
    // enumeration session.
    std::lock_guard<std::mutex> guard(g_roleLock);
    std::shared_ptr<CUSBDeviceSession> pSession = RoleSession(g_enumeration);
    if (pSession) return pSession;
    const int32_t iId = AllocUsbSession();
    if (iId < 0) return nullptr;
    SetRole(g_enumeration, iId);
    return SessionOf(iId);
}

// The fingerprint session (null when its slot is gone) and the id the role
// held (-1 when there was none).
std::shared_ptr<CUSBDeviceSession> FingerprintSession(int32_t* pId) {
    std::lock_guard<std::mutex> guard(g_roleLock);
    *pId = g_fingerprint.iId;
    // Runs after the id is copied because it clears a dead role: the caller then gets null
    // together with the old id, say 4, and can tell this from no role at all.
    return RoleSession(g_fingerprint);
}

// The session of a page's id, or null with error 6.
std::shared_ptr<CUSBDeviceSession> PageSession(int32_t iId) {
    std::shared_ptr<CUSBDeviceSession> pSession = SessionOf(iId);
    if (!pSession) SetSDKLastError(GF_ERROR_ORDER_ERROR);
    return pSession;
}

}  // namespace

extern "C" {

GF_API int32_t GF_USB_LoginDefaultDevice(int32_t iTimeoutSec) try {
    SetSDKLastError(GF_ERROR_NONE);
    std::lock_guard<std::mutex> guard(g_roleLock);
    // The previous default login ends before a new slot is requested, so repeated logins do not
    // pile up sessions. If the new login fails, no default device is left.
    if (std::shared_ptr<CUSBDeviceSession> pOld = RoleSession(g_defaultDevice)) {
        // Copied first, because clearing the role resets its id to -1.
        const int32_t iOld = g_defaultDevice.iId;
        g_defaultDevice = USB_ROLE();
        ForgetRolesOf(iOld);
        g_USBDeviceMgr.FreeSession(iOld, pOld.get());
    }
    const int32_t iId = AllocUsbSession();
    if (iId < 0) return -1;
    std::shared_ptr<CUSBDeviceSession> pSession = SessionOf(iId);
    // Results of 0 and above are success. g_roleLock stays held through the login, so other
    // threads that need a role wait for it.
    if (!pSession || pSession->LoginDefaultDevice(iTimeoutSec) < 0) {
        pSession.reset();
        g_USBDeviceMgr.FreeSession(iId);
        return -1;
    }
    SetRole(g_defaultDevice, iId);
    return iId;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_USB_LoginUSBDevice(const GF_USB_LOGIN_INFO* pLogin, int32_t iType, uint8_t* pOutByte,
                                     uint32_t* pOutValue) try {
    SetSDKLastError(GF_ERROR_NONE);
    // The slot is taken before the old fingerprint session is closed, so a failed allocation
    // leaves a working reader alone.
    const int32_t iId = AllocUsbSession();
    if (iId < 0) return -1;
    if (iType == USB_TYPE_FINGER) {
        std::shared_ptr<CUSBDeviceSession> pOld;
        {
            std::lock_guard<std::mutex> guard(g_roleLock);
            pOld = RoleSession(g_fingerprint);
            // Cleared under the lock, so no other call can pick the old session up through the
            // role while it closes.
            g_fingerprint = USB_ROLE();
        }
        // Outside the lock: the close waits for an enrolment whose callback
        // may call the exports.
        if (pOld) pOld->CloseFingerDevice();
    }
    std::shared_ptr<CUSBDeviceSession> pSession = SessionOf(iId);
    // When a fingerprint login fails here the role stays empty, since the earlier session has
    // already been closed.
    if (!pSession || pSession->LoginUSBDevice(pLogin, iType, pOutByte, pOutValue) < 0) {
        pSession.reset();
        g_USBDeviceMgr.FreeSession(iId);
        return -1;
    }
    // The role is set only after the login has succeeded, under a fresh lock because the login
    // itself ran without one.
    if (iType == USB_TYPE_FINGER) {
        std::lock_guard<std::mutex> guard(g_roleLock);
        SetRole(g_fingerprint, iId);
    }
    return iId;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_USB_LogoutDevice(int32_t iSessionId) try {
    SetSDKLastError(GF_ERROR_NONE);
    auto claim = g_USBDeviceMgr.ClaimSession(iSessionId);
    std::shared_ptr<CUSBDeviceSession> pSession = claim ? claim.As<CUSBDeviceSession>() : nullptr;
    // This export reports failure as 0 and success as 1, unlike the others here that use -1.
    if (!pSession) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return 0;
    }
    bool bFinger = false;
    {
        std::lock_guard<std::mutex> guard(g_roleLock);
        // Compares the object as well as the id, and must come before ForgetRolesOf, which empties
        // the role and would make this false.
        bFinger = g_fingerprint.iId == iSessionId && g_fingerprint.pSession.lock() == pSession;
        ForgetRolesOf(iSessionId);  // a freed slot is no role's any more
    }
    // Done outside the lock for the reason given in GF_USB_LoginUSBDevice: closing may wait for a
    // callback that calls the exports.
    if (bFinger)
        pSession->CloseFingerDevice();
    else
        pSession->LogoutDevice();  // a refused logout still ends the session
    // Gives up the local reference before the claim is released, so this method does not prolong
    // the session's life.
    pSession.reset();
    claim.Release();
    return 1;
}
GF_EXPORT_CATCH(0)

GF_API int32_t GF_USB_EnumUSBDevices(int32_t* pCount, void* pList) try {
    SetSDKLastError(GF_ERROR_NONE);
    // Needs no login: the first call creates the session, and later calls and GF_USB_GetAuthKey
    // share it.
    std::shared_ptr<CUSBDeviceSession> pSession = EnumerationSession();
    if (!pSession) return -1;
    return pSession->EnumUSBDevices(pCount, pList);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_USB_GetDeviceSerial(int32_t iSessionId, int32_t iParam, char* pSerial) try {
    SetSDKLastError(GF_ERROR_NONE);
    // PageSession may give null and has then set the order error; -1 is passed as the result for
    // that case.
    return CallOn(PageSession(iSessionId), -1, &CUSBDeviceSession::GetDeviceSerial, iParam, pSerial);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_USB_GetDeviceConfig(int32_t iSessionId, uint32_t uCommand, void* pInput, void* pOutput) try {
    SetSDKLastError(GF_ERROR_NONE);
    return CallOn(PageSession(iSessionId), -1, &CUSBDeviceSession::GetDeviceConfig, uCommand, pInput, pOutput);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_USB_SetSeviceConfig(int32_t iSessionId, uint32_t uCommand, void* pInput, void* pOutput) try {
    SetSDKLastError(GF_ERROR_NONE);
    return CallOn(PageSession(iSessionId), -1, &CUSBDeviceSession::SetDeviceConfig, uCommand, pInput, pOutput);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_USB_TransConfig(uint32_t* pLength, void* pBuffer, int32_t iSessionId, void* pRecord) try {
    SetSDKLastError(GF_ERROR_NONE);
    std::shared_ptr<CUSBDeviceSession> pSession = PageSession(iSessionId);
    // pBuffer is the address of the page's buffer pointer.
    return pSession ? pSession->TransConfig(pLength, static_cast<void**>(pBuffer), pRecord) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_USB_GetAuthKey(const char* szSerial, int32_t iSector, char* pKey) try {
    SetSDKLastError(GF_ERROR_NONE);
    std::shared_ptr<CUSBDeviceSession> pSession = EnumerationSession();
    if (!pSession) return -1;
    // Folds the session's other results into -1, so details have to come from the last error.
    return pSession->GetAuthKey(szSerial, iSector, pKey) == 0 ? 0 : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_USB_StartEnrollFinger(void* /*pReserved*/, uint32_t uTimeout, uint32_t uTimes) try {
    SetSDKLastError(GF_ERROR_NONE);
    int32_t iId = -1;
    std::shared_ptr<CUSBDeviceSession> pSession = FingerprintSession(&iId);
    if (!pSession) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    // Success is the id of the fingerprint session, which may be 0, so callers must test for a
    // negative result.
    return pSession->StartEnrollFinger(uTimeout, uTimes) == 0 ? iId : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_USB_StopEnrollFinger(void) try {
    SetSDKLastError(GF_ERROR_NONE);
    int32_t iId = -1;
    std::shared_ptr<CUSBDeviceSession> pSession = FingerprintSession(&iId);
    // An id of -1 means there was no fingerprint role, so nothing needs stopping and 0 is
    // returned. An id of 4 with a null session means its slot is gone, which is an order error; as
    // the dead role was cleared, the next call returns 0.
    if (iId < 0) return 0;
    if (!pSession) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    return pSession->StopEnrollFinger();
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_USB_SetFingerMessageCallback(GF_FingerMessageCallBack pfnCallBack) try {
    // Held over the test and the store, so the role cannot be cleared between them.
    std::lock_guard<std::mutex> guard(g_roleLock);
    if (!RoleSession(g_fingerprint)) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    // The callback is one shared value, not part of the session, so it is not tied to the reader
    // that was checked.
    g_FingerMessageCallBack.store(pfnCallBack);
    return 0;
}
GF_EXPORT_CATCH(-1)

}  // extern "C"

// ---- the key-service plug-in runner ----

extern "C" {

GF_API int32_t GF_POKAVPluginRun(const void* pDesc, const void* pOutputPaths) try {
    int32_t iId = -1;
    if (g_POKAVSDKMgr.AllocSession<CPOKAVSDKSession>(&iId) != 0) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    std::shared_ptr<CPOKAVSDKSession> pSession = g_POKAVSDKMgr.GetSessionAs<CPOKAVSDKSession>(iId);
    // A run that does not start gives its slot back, so only a started session has an id for
    // GF_GetPokavProgress and GF_POKAVRelease.
    if (!pSession || pSession->PluginRun(pDesc, pOutputPaths) != 0) {
        pSession.reset();
        g_POKAVSDKMgr.FreeSession(iId);
        return -1;
    }
    return iId;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetPokavProgress(int32_t iSessionId, char* pOutputPath1, char* pOutputPath2) try {
    std::shared_ptr<CPOKAVSDKSession> pSession = g_POKAVSDKMgr.GetSessionAs<CPOKAVSDKSession>(iSessionId);
    return pSession ? pSession->GetProgress(pOutputPath1, pOutputPath2) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_POKAVRelease(int32_t iSessionId) try {
    // Uses STOP_FAILURE_FREES_SLOT, in contrast to the download and upload stops: the id is given
    // up even when -1 is returned.
    return g_POKAVSDKMgr.StopAndFreeSession(iSessionId, STOP_FAILURE_FREES_SLOT) == SESSION_STOPPED ? 0 : -1;
}
GF_EXPORT_CATCH(-1)

}  // extern "C"

// ---- login with a hardware key ----

extern "C" {

GF_API int32_t GF_GetLoginAuth(char* pOutXml, const char* szPin, const char* szChallenge, int32_t iKeyType) try {
    // A null challenge is read as an empty one: the certificate-only answer.
    if (szChallenge && szChallenge[0] != '\0') {
        // GF_LOGIN_AUTH_XML_SIZE is the limit on both paths, so the caller's buffer must be that
        // large whichever is taken.
        const int32_t iRet = get_cert_info_from_ukey(pOutXml, GF_LOGIN_AUTH_XML_SIZE, szPin, szChallenge, iKeyType);
        // Logs the result code only; the PIN and the challenge stay out of the log.
        WriteDebugLog("GF_GetLoginAuth->get_cert_info_from_ukey,iRet = %d", iRet);
        return iRet;
    }
    const int32_t iRet = get_dn_info_from_ukey(pOutXml, GF_LOGIN_AUTH_XML_SIZE, szPin, iKeyType);
    WriteDebugLog("GF_GetLoginAuth->get_dn_info_from_ukey,iRet = %d", iRet);
    return iRet;
}
GF_EXPORT_CATCH(-1)

}  // extern "C"
