// The one unit over the USB device library, the card-key library and the
// fingerprint module library: one lock, one count, three libraries.
//
// The USB library is freed by the last user; the card-key and fingerprint
// libraries, once loaded, stay loaded until the process ends. A load that
// fails leaves the libraries loaded so far in place and the count as it was.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/libs/CLibUnit.h"
#include "siblings/abi/UsbSdkApi.h"

namespace gafren {

class CUSBSDKModule {
public:
    static CUSBSDKModule& GetInstance();

    // 1 when all three libraries are there (the count goes up), else 0 with
    // error 1.
    int32_t LoadUSBSDKMdLib();
    // Always 1. Only a user whose load succeeded may call it.
    int32_t UnloadUSBSDKMdLib();
    int32_t GetInitCount();
    bool IsUSBLoaded() const { return m_usb.IsLoaded(); }
    bool IsAuthKeyLoaded() const { return m_authKey.IsLoaded(); }
    bool IsFingerLoaded() const { return m_finger.IsLoaded(); }

    int32_t USBInit();
    int32_t USBCleanup();

    // The USB error rule: 10000 + USB_GetLastError() (9999 after 700 when
    // that entry is missing).
    void StoreUSBError() const;
    // USB_GetLastError, or -1 (with 700) when it is missing.
    int32_t GetLastErrorCode() const;
    // 1 when USB_EnumDevices succeeded, else 0 (USB error rule).
    int32_t EnumDevices(uint32_t nCount, void* pDevices) const;
    // Fingrel_InstallMessageHandler(null): 0, or -1 with 10000 (700 missing).
    int32_t RemoveMessageHandler() const;

    // One wrapper per remaining entry. The USB ones follow the USB error
    // rule; a missing entry stores 700.
    // The number of attached devices, or 0 (none counts as a failure).
    int32_t GetDeviceCount(void* pProbe) const;
    // The login handle (0 and above), or -1.
    int32_t Login(void* pLogin, void* pDeviceInfo) const;
    // 1 when the library's call succeeded, else 0.
    int32_t Logout(int32_t iHandle) const;
    int32_t Activate(int32_t iHandle, void* pRecord) const;
    int32_t GetDeviceConfig(int32_t iHandle, uint32_t nCommand, void* pIn, void* pOut) const;
    int32_t SetDeviceConfig(int32_t iHandle, uint32_t nCommand, void* pIn, void* pOut) const;
    int32_t TransConfig(int32_t iHandle, void* pRecord) const;

    // The fingerprint calls: 0, or -1 with 10000 (700 missing).
    int32_t OpenFingerDevice() const;
    int32_t CloseFingerDevice() const;
    int32_t SetFingerTimeout(uint32_t nTimeout) const;
    int32_t SetFingerCollectTimes(uint32_t nTimes) const;
    int32_t InstallMessageHandler(FingrelMessageHandler pfnHandler) const;
    // The enrolment's own result code (FINGREL_ENROLL_OK or another); a
    // result other than OK stores 10000, a missing entry gives
    // FINGREL_ENROLL_FAILED with 700.
    int32_t FpEnroll(uint8_t* pTemplate) const;

    const CTableLibUnit<USBSDK_API>& Usb() const { return m_usb; }
    const CTableLibUnit<N7SECURE_API>& AuthKey() const { return m_authKey; }
    const CTableLibUnit<FINGREL_API>& Finger() const { return m_finger; }

private:
    CUSBSDKModule();

    std::mutex m_lock;
    int32_t m_iInitCount = 0;
    CTableLibUnit<USBSDK_API> m_usb;
    CTableLibUnit<N7SECURE_API> m_authKey;
    CTableLibUnit<FINGREL_API> m_finger;
};

// Failure actions of the USB calls.
struct UsbLibraryError {
    void operator()(int64_t) const { CUSBSDKModule::GetInstance().StoreUSBError(); }
};
struct FingerLibraryError {
    void operator()(int64_t) const;
};

}  // namespace gafren
