// Entry points of the USB device library, the card-key library and the
// fingerprint module library, and the record layouts the callers fill.
//
// USB library: non-zero is success (USB_Login: a handle, negative on
// failure; USB_GetDeviceCountEx: the count); the reason of a failure is
// read with USB_GetLastError. Card key and fingerprint module: 0 is success.
#pragma once

#include <stdint.h>

extern "C" {
// Called by the fingerprint library on its own thread while it enrols.
typedef void (*FingrelMessageHandler)(int32_t iCode, char* pData);
}

#define USBSDK_API_LIST(X)                                                                                             \
    X(int32_t, USB_Init, (void))                                                                                       \
    X(int32_t, USB_Cleanup, (void))                                                                                    \
    X(int32_t, USB_GetDeviceCountEx, (void* pProbe))                                                                   \
    X(int32_t, USB_EnumDevices, (uint32_t nCount, void* pDevices))                                                     \
    X(int32_t, USB_GetLastError, (void))                                                                               \
    X(int32_t, USB_Login, (void* pLogin, void* pDeviceInfo))                                                           \
    X(int32_t, USB_Logout, (int32_t iHandle))                                                                          \
    X(int32_t, USB_Active, (int32_t iHandle, void* pRecord))                                                           \
    X(int32_t, USB_GetDeviceConfig, (int32_t iHandle, uint32_t nCommand, void* pIn, void* pOut))                       \
    X(int32_t, USB_SetDeviceConfig, (int32_t iHandle, uint32_t nCommand, void* pIn, void* pOut))                       \
    X(int32_t, USB_SetLogToFile, (uint32_t nLevel, const char* pszFolder, int32_t bAutoDelete))                        \
    X(int32_t, USB_TransConfig, (int32_t iHandle, void* pRecord))

#define N7SECURE_API_LIST(X) X(int32_t, n7_auth_key, (const uint8_t* pSerial, int32_t iSector, uint8_t* pKey))

#define FINGREL_API_LIST(X)                                                                                            \
    X(int32_t, Fingrel_OpenDevice, (void))                                                                             \
    X(int32_t, Fingrel_CloseDevice, (void))                                                                            \
    X(int32_t, Fingrel_FpEnroll, (uint8_t * pTemplate))                                                                \
    X(int32_t, Fingrel_SetTimeout, (uint32_t nTimeout))                                                                \
    X(int32_t, Fingrel_SetCollectTimes, (uint32_t nTimes))                                                             \
    X(int32_t, Fingrel_InstallMessageHandler, (FingrelMessageHandler pfnHandler))

extern "C" {
#define USBSDK_TYPEDEF(r, n, args) typedef r(*PFN_##n) args;
USBSDK_API_LIST(USBSDK_TYPEDEF)
N7SECURE_API_LIST(USBSDK_TYPEDEF)
FINGREL_API_LIST(USBSDK_TYPEDEF)
#undef USBSDK_TYPEDEF
}

#define USBSDK_MEMBER(r, n, args) PFN_##n p##n;
struct USBSDK_API {
    USBSDK_API_LIST(USBSDK_MEMBER)
};
struct N7SECURE_API {
    N7SECURE_API_LIST(USBSDK_MEMBER)
};
struct FINGREL_API {
    FINGREL_API_LIST(USBSDK_MEMBER)
};
#undef USBSDK_MEMBER

// Record sizes and the offsets both sides rely on.
enum : uint32_t {
    USB_DEVICE_RECORD_SIZE = 648,
    USB_MAX_DEVICES = 64,
    USB_DEVICE_VALUE_OFFSET = 4,  // three u32 values at 4, 8, 12
    USB_DEVICE_DATA_OFFSET = 80,  // 48 bytes, 80..127
    USB_DEVICE_DATA_SIZE = 48,
    USB_DEVICE_COPY_END = 128,  // the enumeration hands out bytes 4..127

    USB_LOGIN_RECORD_SIZE = 372,
    USB_LOGIN_TIMEOUT_OFFSET = 4,
    USB_LOGIN_DEVICE_VALUES_OFFSET = 8,  // the device record's three values
    USB_DEVICE_VALUES_SIZE = 12,
    USB_LOGIN_USER_OFFSET = 20,
    USB_LOGIN_USER_SIZE = 32,
    USB_LOGIN_PASSWORD_OFFSET = 52,
    USB_LOGIN_PASSWORD_SIZE = 16,
    USB_LOGIN_DATA_OFFSET = 68,
    USB_LOGIN_DEFAULT_FLAG_OFFSET = 116,

    USB_DEVICE_INFO_SIZE = 356,
    USB_DEVICE_INFO_BYTE_OFFSET = 92,
    USB_DEVICE_INFO_VALUE_OFFSET = 96,

    USB_CONFIG_IN_SIZE = 80,
    USB_CONFIG_IN_BUFFER_OFFSET = 16,
    USB_CONFIG_IN_LENGTH_OFFSET = 24,
    USB_CONFIG_OUT_SIZE = 72,
    USB_CONFIG_OUT_BUFFER_OFFSET = 0,
    USB_CONFIG_OUT_LENGTH_OFFSET = 8,

    USB_TRANS_RECORD_SIZE = 2368,
    USB_TRANS_OUT_BUFFER_OFFSET = 40,
    USB_TRANS_OUT_SIZE_OFFSET = 48,
    USB_TRANS_WORK1_BUFFER_OFFSET = 320,
    USB_TRANS_WORK1_SIZE_OFFSET = 328,
    USB_TRANS_WORK2_BUFFER_OFFSET = 600,
    USB_TRANS_WORK2_SIZE_OFFSET = 608,
    USB_TRANS_OUT_BUFFER_SIZE = 524288,
    USB_TRANS_WORK_BUFFER_SIZE = 204800,

    // USB_GET_ACTIVATE_CARD: 32-byte buffers; the answer's byte 5 is the
    // serial length, the serial follows from byte 6.
    USB_GET_ACTIVATE_CARD = 1004,
    USB_CARD_BUFFER_SIZE = 32,
    USB_CARD_PARAM_OFFSET = 4,
    USB_CARD_SERIAL_LENGTH_OFFSET = 5,
    USB_CARD_SERIAL_OFFSET = 6,
    USB_CARD_SERIAL_MAX = 26,

    N7_SERIAL_BYTES = 4,
    N7_KEY_BYTES = 6,

    FINGREL_TEMPLATE_SIZE = 512,
};

// Results of Fingrel_FpEnroll.
enum : int32_t {
    FINGREL_ENROLL_OK = 0,
    FINGREL_ENROLL_FAILED = 1,
    FINGREL_ENROLL_RESULT2 = 2,
    FINGREL_ENROLL_RESULT3 = 3,
};
