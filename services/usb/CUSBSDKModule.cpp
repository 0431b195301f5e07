/*
 * Puts three separately loaded libraries behind one counted load and gives each entry a thin typed
 * wrapper. The load takes the lock, brings in what is not yet loaded and raises the count only
 * when the whole set is present; the unload walks the count back. Each wrapper hands its entry and
 * a result rule to its unit's Call, and the rule turns the library's own result into the caller's
 * value and stores the last error on failure. The wrappers do not take the lock, so a caller must
 * keep its own successful load for as long as it uses them.
 */
#include "services/usb/CUSBSDKModule.h"

#include "core/libs/LibraryPathTable.h"
#include "core/libs/ResultPolicies.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"

namespace gafren {

namespace {

// USB_LIB_NO_CODE is chosen by arithmetic too: added to the base of 10000 it gives 9999, which
// cannot be mistaken for 10000 plus a code of zero or above.
enum : int32_t {
    USB_LOG_LEVEL = 3,
    USB_LOG_AUTO_DELETE = 1,
    USB_LOG_OFF = 0,
    USB_LIB_NO_CODE = -1,  // USB_GetLastError could not be asked
};
// A relative path, so the folder depends on the working directory of the host process.
const char kUsbLogFolder[] = "./USBSDKLog";

// The three libraries' own lines; each load is made once per cycle, so the
// count a line shows is that library's.
const LIB_UNIT_TEXTS kUsbTexts = {
    "CUSBSDKModule::LoadUSBSDKMdLib dll(ZRUSBSDK.dll) Already Load, m_iInitCount = %d",
    "CUSBSDKModule::LoadUSBSDKMdLib Load Succ, m_iInitCount = %d",
    " CUSBSDKModule::UnloadUSBSDKMdLib Not Load, m_iInitCount = %d",
    "CUSBSDKModule::UnloadUSBSDKMdLib dll(ZRUSBSDK.dll) freed, m_iInitCount = %d",
    "CUSBSDKModule::LoadUSBSDKMdLib failed[syserr: %d]",
};
// Load, unload and failure lines of this unit all carry the path getter's name, so search the log
// for that name when a card-key load fails.
const LIB_UNIT_TEXTS kAuthKeyTexts = {
    "CUSBSDKModule::GetUSBAuthKeyLibPath Already Load, m_iInitCount = %d",
    "CUSBSDKModule::GetUSBAuthKeyLibPath Load Succ, m_iInitCount = %d",
    "CUSBSDKModule::GetUSBAuthKeyLibPath Not Load, m_iInitCount = %d",
    "CUSBSDKModule::GetUSBAuthKeyLibPath freed, m_iInitCount = %d",
    "CUSBSDKModule::GetUSBAuthKeyLibPath failed[syserr: %d]",
};
const LIB_UNIT_TEXTS kFingerTexts = {
    "CUSBSDKModule::GetUSBFdModuleLibPath Already Load, m_iInitCount = %d",
    "CUSBSDKModule::GetUSBFdModuleLibPath Load Succ, m_iInitCount = %d",
    "CUSBSDKModule::GetUSBFdModuleLibPath Not Load, m_iInitCount = %d",
    "CUSBSDKModule::GetUSBFdModuleLibPath freed, m_iInitCount = %d",
    "CUSBSDKModule::GetUSBFdModuleLibPath failed[syserr: %d]",
};
// A call that cannot reach its entry (library absent or entry missing)
// stores 700.
const LIB_CALL_TEXTS kCallTexts = {nullptr, "CUSBSDKModule::%s entry missing", true};

// A device count: at least one device, else the USB error rule and 0.
struct UsbCountRule {
    // The same 0 as for no device; only the last error tells a missing entry from an empty bus.
    int32_t Missing() const { return 0; }
    // The test runs on the 64-bit value before it is narrowed. A result of 3 returns 3; 0 and -1
    // both store the USB error and return 0.
    int32_t operator()(int64_t nResult) const {
        if (nResult >= 1) return static_cast<int32_t>(nResult);
        UsbLibraryError()(nResult);
        return 0;
    }
};

// The enrolment's result passes through; anything but OK stores 10000.
struct FingerEnrollRule {
    int32_t Missing() const { return FINGREL_ENROLL_FAILED; }
    // The stored error is the same for every failure, so the returned code is the only place where
    // the caller can see which one it was.
    int32_t operator()(int64_t nResult) const {
        if (nResult != FINGREL_ENROLL_OK) FingerLibraryError()(nResult);
        return static_cast<int32_t>(nResult);
    }
};

// 1 / 0 for the USB calls whose non-zero result is success.
int32_t UsbOneOrZero(int32_t iRule) { return iRule == LIB_RESULT_SUCCESS ? 1 : 0; }

}  // namespace

// The argument is ignored: the base is stored with no library code added, unlike the USB rule.
void FingerLibraryError::operator()(int64_t) const { SetSDKLastError(GF_ERROR_USBSDK_BASE); }

// Built on first use, which the language makes thread-safe. UsbLibraryError comes back through
// here in the middle of a call.
CUSBSDKModule& CUSBSDKModule::GetInstance() {
    static CUSBSDKModule s_module;
    return s_module;
}

// Only sets up the units with their log texts, error codes and entry tables; library paths are
// first asked for in LoadUSBSDKMdLib.
CUSBSDKModule::CUSBSDKModule()
    : m_usb(kUsbTexts, kCallTexts, GF_ERROR_LOADSDK_ERROR, GF_ERROR_PLUGINSDK_ERROR, 0,
            LIB_UNIT_RESOLVER(USBSDK_API, USBSDK_API_LIST)),
      m_authKey(kAuthKeyTexts, kCallTexts, GF_ERROR_LOADSDK_ERROR, GF_ERROR_PLUGINSDK_ERROR, 0,
                LIB_UNIT_RESOLVER(N7SECURE_API, N7SECURE_API_LIST)),
      m_finger(kFingerTexts, kCallTexts, GF_ERROR_LOADSDK_ERROR, GF_ERROR_PLUGINSDK_ERROR, 0,
               LIB_UNIT_RESOLVER(FINGREL_API, FINGREL_API_LIST)) {}

int32_t CUSBSDKModule::GetInitCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_iInitCount;
}

// The lock is held through the whole load, so a second caller waits and then takes the count
// branch instead of loading again.
int32_t CUSBSDKModule::LoadUSBSDKMdLib() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_iInitCount >= 1) {
        ++m_iInitCount;
        WriteDebugLog("CUSBSDKModule::LoadUSBSDKMdLib dll(ZRUSBSDK.dll) Already Load, m_iInitCount = %d", m_iInitCount);
        return 1;
    }
    // Each library loaded here stays loaded when a later one fails; the next
    // load skips it.
    if (!m_usb.IsLoaded() && !m_usb.Load(GetLibraryPathLogged(LIB_ROW_USBSDK))) return 0;
    // Usually skipped from the second cycle on: the last unload frees only the USB library, so the
    // next load finds this one and the fingerprint library still present.
    if (!m_authKey.IsLoaded() && !m_authKey.Load(GetLibraryPathLogged(LIB_ROW_USBAUTHKEY))) return 0;
    if (!m_finger.IsLoaded() && !m_finger.Load(GetLibraryPathLogged(LIB_ROW_USBFINGREL))) return 0;
    // Reached only with the whole set loaded, so a failed load owes no unload.
    ++m_iInitCount;
    return 1;
}

int32_t CUSBSDKModule::UnloadUSBSDKMdLib() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Keeps the count from going below zero when nothing is held.
    if (m_iInitCount == 0) {
        WriteDebugLog(" CUSBSDKModule::UnloadUSBSDKMdLib Not Load, m_iInitCount = %d", m_iInitCount);
        return 1;
    }
    // Tested before the decrement, so 1 means the last user. With two users, the first unload goes
    // from 2 to 1 and keeps the library, the second from 1 to 0 and frees it.
    if (m_iInitCount <= 1 && m_usb.IsLoaded()) m_usb.Unload();  // the card-key and fingerprint libraries stay
    --m_iInitCount;
    WriteDebugLog(" CUSBSDKModule::UnloadUSBSDKMdLib, m_iInitCount = %d", m_iInitCount);
    return 1;
}

int32_t CUSBSDKModule::GetLastErrorCode() const {
    return m_usb.Call(&USBSDK_API::pUSB_GetLastError, "USB_GetLastError", ResultAsIs<int32_t>(USB_LIB_NO_CODE));
}

// Must run directly after the failing call, before another USB call can change the library's code.
// A code of 5 is stored as 10005. With the entry missing, the 700 set by the inner call is then
// replaced by 9999.
void CUSBSDKModule::StoreUSBError() const {
    const int32_t iCode = GetLastErrorCode();
    SetSDKLastError(static_cast<uint32_t>(GF_ERROR_USBSDK_BASE + iCode));
}

int32_t CUSBSDKModule::USBInit() {
    if (m_usb.Call(&USBSDK_API::pUSB_Init, "USB_Init", NonZeroIsSuccess<UsbLibraryError>()) != LIB_RESULT_SUCCESS)
        return 0;
    // Logging is optional: a library without this entry still initialises, and the result of the
    // call is not looked at.
    if (m_usb.Has(&USBSDK_API::pUSB_SetLogToFile)) {
        m_usb.Call(&USBSDK_API::pUSB_SetLogToFile, LIB_CALL("USB_SetLogToFile", LIB_REPORT_SILENT),
                   ResultAsIs<int32_t>(0), USB_LOG_LEVEL, kUsbLogFolder, USB_LOG_AUTO_DELETE);
    }
    return 1;
}

int32_t CUSBSDKModule::USBCleanup() {
    // The log is switched off before the cleanup, while the library is still initialised.
    if (m_usb.Has(&USBSDK_API::pUSB_SetLogToFile)) {
        m_usb.Call(&USBSDK_API::pUSB_SetLogToFile, LIB_CALL("USB_SetLogToFile", LIB_REPORT_SILENT),
                   ResultAsIs<int32_t>(0), USB_LOG_OFF, nullptr, USB_LOG_OFF);
    }
    return m_usb.Call(&USBSDK_API::pUSB_Cleanup, "USB_Cleanup", NonZeroIsSuccess<UsbLibraryError>()) ==
                   LIB_RESULT_SUCCESS
               ? 1
               : 0;
}

// Both arguments pass through unchecked, so pDevices must have room for nCount records.
int32_t CUSBSDKModule::EnumDevices(uint32_t nCount, void* pDevices) const {
    return m_usb.Call(&USBSDK_API::pUSB_EnumDevices, "USB_EnumDevices", NonZeroIsSuccess<UsbLibraryError>(), nCount,
                      pDevices) == LIB_RESULT_SUCCESS
               ? 1
               : 0;
}

int32_t CUSBSDKModule::RemoveMessageHandler() const {
    return m_finger.Call(&FINGREL_API::pFingrel_InstallMessageHandler, "Fingrel_InstallMessageHandler",
                         ZeroIsSuccess<FingerLibraryError>(), nullptr);
}

int32_t CUSBSDKModule::GetDeviceCount(void* pProbe) const {
    return m_usb.Call(&USBSDK_API::pUSB_GetDeviceCountEx, "USB_GetDeviceCountEx", UsbCountRule(), pProbe);
}

// Tested for negative and not for zero, because 0 is a valid handle.
int32_t CUSBSDKModule::Login(void* pLogin, void* pDeviceInfo) const {
    return m_usb.Call(&USBSDK_API::pUSB_Login, "USB_Login", NonNegativeIsHandle<UsbLibraryError>(), pLogin,
                      pDeviceInfo);
}

int32_t CUSBSDKModule::Logout(int32_t iHandle) const {
    return UsbOneOrZero(
        m_usb.Call(&USBSDK_API::pUSB_Logout, "USB_Logout", NonZeroIsSuccess<UsbLibraryError>(), iHandle));
}

int32_t CUSBSDKModule::Activate(int32_t iHandle, void* pRecord) const {
    return UsbOneOrZero(
        m_usb.Call(&USBSDK_API::pUSB_Active, "USB_Active", NonZeroIsSuccess<UsbLibraryError>(), iHandle, pRecord));
}

int32_t CUSBSDKModule::GetDeviceConfig(int32_t iHandle, uint32_t nCommand, void* pIn, void* pOut) const {
    return UsbOneOrZero(m_usb.Call(&USBSDK_API::pUSB_GetDeviceConfig, "USB_GetDeviceConfig",
                                   NonZeroIsSuccess<UsbLibraryError>(), iHandle, nCommand, pIn, pOut));
}

int32_t CUSBSDKModule::SetDeviceConfig(int32_t iHandle, uint32_t nCommand, void* pIn, void* pOut) const {
    return UsbOneOrZero(m_usb.Call(&USBSDK_API::pUSB_SetDeviceConfig, "USB_SetDeviceConfig",
                                   NonZeroIsSuccess<UsbLibraryError>(), iHandle, nCommand, pIn, pOut));
}

int32_t CUSBSDKModule::TransConfig(int32_t iHandle, void* pRecord) const {
    return UsbOneOrZero(m_usb.Call(&USBSDK_API::pUSB_TransConfig, "USB_TransConfig",
                                   NonZeroIsSuccess<UsbLibraryError>(), iHandle, pRecord));
}

// The fingerprint wrappers return 0 for success, while the USB wrappers above return 1; a caller
// must not test both the same way.
int32_t CUSBSDKModule::OpenFingerDevice() const {
    return m_finger.Call(&FINGREL_API::pFingrel_OpenDevice, "Fingrel_OpenDevice", ZeroIsSuccess<FingerLibraryError>());
}

int32_t CUSBSDKModule::CloseFingerDevice() const {
    return m_finger.Call(&FINGREL_API::pFingrel_CloseDevice, "Fingrel_CloseDevice",
                         ZeroIsSuccess<FingerLibraryError>());
}

int32_t CUSBSDKModule::SetFingerTimeout(uint32_t nTimeout) const {
    return m_finger.Call(&FINGREL_API::pFingrel_SetTimeout, "Fingrel_SetTimeout", ZeroIsSuccess<FingerLibraryError>(),
                         nTimeout);
}

int32_t CUSBSDKModule::SetFingerCollectTimes(uint32_t nTimes) const {
    return m_finger.Call(&FINGREL_API::pFingrel_SetCollectTimes, "Fingrel_SetCollectTimes",
                         ZeroIsSuccess<FingerLibraryError>(), nTimes);
}

// The handler must stay callable until RemoveMessageHandler, which passes null to this same entry.
int32_t CUSBSDKModule::InstallMessageHandler(FingrelMessageHandler pfnHandler) const {
    return m_finger.Call(&FINGREL_API::pFingrel_InstallMessageHandler, "Fingrel_InstallMessageHandler",
                         ZeroIsSuccess<FingerLibraryError>(), pfnHandler);
}

// No buffer size is passed, so pTemplate must already be large enough for whatever the library
// writes.
int32_t CUSBSDKModule::FpEnroll(uint8_t* pTemplate) const {
    return m_finger.Call(&FINGREL_API::pFingrel_FpEnroll, "Fingrel_FpEnroll", FingerEnrollRule(), pTemplate);
}

}  // namespace gafren
