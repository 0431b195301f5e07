// One USB device session: enumeration, login with the default or the page's
// account, card serial, device configuration, card key, and for a
// fingerprint module the enrolment.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/engine/CEngineSession.h"
#include "runtime/mox.h"

namespace gafren {

enum : int32_t {
    USB_LOGIN_NONE = -1,
    USB_FINGER_HANDLE = 0,  // the fingerprint session's login handle
    USB_TYPE_FINGER = 1,
};

class CUSBDeviceSession : public CEngineSession {
public:
    explicit CUSBDeviceSession(int32_t iIndex);
    ~CUSBDeviceSession() override;

    int32_t LoginDefaultDevice(int32_t iTimeoutSec);
    int32_t LoginUSBDevice(const void* pLogin, int32_t iType, uint8_t* pOutByte, uint32_t* pOutValue);
    bool LogoutDevice();
    int32_t EnumUSBDevices(int32_t* pCount, void* pList);
    // pText: at least 52 characters; terminated when the serial leaves room.
    int32_t GetDeviceSerial(int32_t iParam, char* pText);
    int32_t GetDeviceConfig(uint32_t nCommand, void* pIn, void* pOut);
    int32_t SetDeviceConfig(uint32_t nCommand, void* pIn, void* pOut);
    // *ppBuffer: released by the host with GF_Data_Free.
    int32_t TransConfig(uint32_t* pLength, void** ppBuffer, void* pRecord);
    // pKey: at least 12 characters.
    int32_t GetAuthKey(const char* pszSerial, int32_t iSector, char* pKey);

    int32_t StartEnrollFinger(uint32_t nTimeout, uint32_t nTimes);
    int32_t StopEnrollFinger();
    int32_t CloseFingerDevice();

    int32_t GetLoginHandle() const { return m_iLoginHandle; }

    int32_t StopSession() override;
    bool OnSessionThread() const override;

private:
    static uint32_t EnrollThread(void* pArg);
    void RunEnrollment();
    // Waits for the enrolment thread, unless called on it.
    void JoinEnrollThread();
    // Count and enumeration shared by the default login and the enumeration.
    int32_t CountDevices();

    int32_t m_iLoginHandle = USB_LOGIN_NONE;
    MOX_HANDLE m_hEnrollThread = nullptr;
    std::atomic<uint32_t> m_uEnrollThreadId{0};
    bool m_bLoaded = false;  // this session's load succeeded: its unload is due
};

}  // namespace gafren
