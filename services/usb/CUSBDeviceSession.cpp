/*
 * Runs one session with a USB device or a fingerprint reader: it builds fixed-size byte records,
 * calls the device libraries through the shared CUSBSDKModule and copies checked results back to
 * the caller. A login comes first and leaves its handle in m_iLoginHandle, which the configuration
 * calls pass on and which StopSession uses to choose how to close. Fingerprint enrolment runs on a
 * thread of its own; the stored thread handle and id let the closing code wait for that thread
 * without a thread ever waiting for itself.
 */
#include "services/usb/CUSBDeviceSession.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/codec/Base64.h"
#include "core/libs/ResultPolicies.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/MessageHandler.h"
#include "gafren.h"
#include "services/usb/CUSBSDKModule.h"
#include "services/usb/UsbAccountSettings.h"

namespace gafren {

namespace {

enum : uint32_t {
    USB_PROBE_SIZE = 2,
    USB_MS_PER_SECOND = 1000,
    ENROLL_THREAD_STACK = 2 * 1024 * 1024,
    HEX_PER_BYTE = 2,
    HEX_DIGIT_BITS = 4,
    HEX_DIGIT_MASK = 0x0F,
    HEX_LETTER_BASE = 10,
};
enum : uint8_t { USB_PROBE_FIRST = 1, USB_USE_DEFAULT_ACCOUNT = 1 };

CUSBSDKModule& Module() { return CUSBSDKModule::GetInstance(); }
const CTableLibUnit<USBSDK_API>& Usb() { return Module().Usb(); }
const CTableLibUnit<FINGREL_API>& Finger() { return Module().Finger(); }

// The records are plain byte arrays, so a field may lie at an unaligned offset. Copying with
// memcpy avoids the undefined behaviour of a cast pointer; the value keeps the byte order of the
// host.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t n;
    std::memcpy(&n, p, sizeof(n));
    return n;
}
void WriteU32(uint8_t* p, uint32_t n) { std::memcpy(p, &n, sizeof(n)); }
void* ReadPtr(const uint8_t* p) {
    void* pv;
    std::memcpy(&pv, p, sizeof(pv));
    return pv;
}
void WritePtr(uint8_t* p, const void* pv) { std::memcpy(p, &pv, sizeof(pv)); }

// Text of nSize bytes or fewer into a fixed field, zero-padded; the field's
// last byte stays zero.
void PutField(uint8_t* pField, size_t nSize, const std::string& str) {
    // Clearing the whole field first removes what a longer earlier text left behind. nSize must be
    // at least 1, since nSize - 1 would wrap at 0. A field of 32 bytes takes at most 31
    // characters; a longer text is cut without an error.
    std::memset(pField, 0, nSize);
    std::memcpy(pField, str.data(), std::min(str.size(), nSize - 1));
}

// Both login paths use this, so the stored account lands at the same offsets whether the record
// was built here or came from the caller.
void PutDefaultAccount(uint8_t* pLogin) {
    CUsbAccountSettings& settings = CUsbAccountSettings::GetInstance();
    PutField(pLogin + USB_LOGIN_USER_OFFSET, USB_LOGIN_USER_SIZE, settings.User());
    PutField(pLogin + USB_LOGIN_PASSWORD_OFFSET, USB_LOGIN_PASSWORD_SIZE, settings.Password());
}

const char kHexDigits[] = "0123456789ABCDEF";

// Upper-case hexadecimal of the bytes; a terminator follows when the page's
// buffer of nRoom characters has space for it.
void PutHex(char* pOut, size_t nRoom, const uint8_t* pBytes, size_t nBytes) {
    size_t n = 0;
    // Only whole bytes are written: the loop ends when fewer than two characters of room remain.
    // With nRoom 5 and three bytes, two bytes give four characters and the terminator takes the
    // fifth. Byte 0x3F gives '3' from its high half and 'F' (15) from its low half.
    for (size_t i = 0; i < nBytes && n + HEX_PER_BYTE <= nRoom; ++i) {
        pOut[n++] = kHexDigits[pBytes[i] >> HEX_DIGIT_BITS];
        pOut[n++] = kHexDigits[pBytes[i] & HEX_DIGIT_MASK];
    }
    if (n < nRoom) pOut[n] = '\0';
}

// Value of one hexadecimal digit in either case, or -1 for anything else, the string terminator
// included. 'b' gives 1 + 10 = 11. GetAuthKey relies on the -1 to detect a text that ends early.
int32_t HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + HEX_LETTER_BASE;
    if (c >= 'a' && c <= 'f') return c - 'a' + HEX_LETTER_BASE;
    return -1;
}

// The fingerprint library's messages, passed on to the page.
void FingerMessageHandler(int32_t iCode, char* pData) { NotifyFingerMessage(iCode, pData, 0); }

}  // namespace

// m_bLoaded records whether this session's load returned 1, so that the destructor unloads only
// what was loaded here. USBInit is called whatever the load gave, and USBCleanup matches it in the
// destructor.
CUSBDeviceSession::CUSBDeviceSession(int32_t iIndex) : CEngineSession(iIndex) {
    m_bLoaded = Module().LoadUSBSDKMdLib() == 1;
    Module().USBInit();
}

// The order matters: the enrolment thread works on this object and calls into the fingerprint
// library, so it must have ended before the cleanup and the unloading.
CUSBDeviceSession::~CUSBDeviceSession() {
    JoinEnrollThread();
    Module().USBCleanup();
    if (m_bLoaded) Module().UnloadUSBSDKMdLib();
}

// The finger reader has no USB login; its marker value in m_iLoginHandle selects the close path.
// The result is 0 even when the library refuses to close or log out.
int32_t CUSBDeviceSession::StopSession() {
    if (m_iLoginHandle == USB_FINGER_HANDLE)
        CloseFingerDevice();
    else
        LogoutDevice();
    return 0;
}

// True only on the enrolment thread itself. Id 0 stands for no running enrolment, so it is ruled
// out before the comparison. The id is atomic because RunEnrollment writes it on the other thread.
bool CUSBDeviceSession::OnSessionThread() const {
    const uint32_t uId = m_uEnrollThreadId.load();
    return uId != 0 && uId == MOX_Thread_GetSelfId();
}

// Number of attached devices, at least 1 on success. No device at all counts as a failure too, so
// callers never go on to list zero records.
int32_t CUSBDeviceSession::CountDevices() {
    uint8_t probe[USB_PROBE_SIZE] = {USB_PROBE_FIRST, 0};
    const int32_t iCount = Usb().Call(&USBSDK_API::pUSB_GetDeviceCountEx, "USB_GetDeviceCountEx",
                                      ResultAsIs<int32_t>(LIB_RESULT_FAILED), probe);
    if (iCount < 1) {
        // The library's own error is fetched only when the function exists; without it no library
        // call has been made that could have set one.
        if (Usb().Has(&USBSDK_API::pUSB_GetDeviceCountEx)) Module().StoreUSBError();
        return LIB_RESULT_FAILED;
    }
    return iCount;
}

// Logs in to the first device of the list with the stored account. The previous login is ended
// first, because its handle is overwritten below. Returns the new handle, 0 included, or
// LIB_RESULT_FAILED.
int32_t CUSBDeviceSession::LoginDefaultDevice(int32_t iTimeoutSec) {
    LogoutDevice();
    const int32_t iCount = CountDevices();
    if (iCount < 1) return LIB_RESULT_FAILED;
    std::vector<uint8_t> devices(static_cast<size_t>(USB_MAX_DEVICES) * USB_DEVICE_RECORD_SIZE, 0);
    // The list has room for USB_MAX_DEVICES records, so the number asked for is held to that even
    // when the library counts more devices.
    const uint32_t nAsk = std::min<uint32_t>(static_cast<uint32_t>(iCount), USB_MAX_DEVICES);
    if (!Module().EnumDevices(nAsk, devices.data())) return LIB_RESULT_FAILED;

    uint8_t login[USB_LOGIN_RECORD_SIZE] = {};
    // The record starts with its own size, which the library is given along with the data. The
    // timeout is passed in milliseconds, so 5 seconds become 5000.
    WriteU32(login, USB_LOGIN_RECORD_SIZE);
    WriteU32(login + USB_LOGIN_TIMEOUT_OFFSET, static_cast<uint32_t>(iTimeoutSec) * USB_MS_PER_SECOND);
    // Both copies read from the start of the list without a record index, which is what picks the
    // first device.
    std::memcpy(login + USB_LOGIN_DEVICE_VALUES_OFFSET, devices.data() + USB_DEVICE_VALUE_OFFSET,
                USB_DEVICE_VALUES_SIZE);
    std::memcpy(login + USB_LOGIN_DATA_OFFSET, devices.data() + USB_DEVICE_DATA_OFFSET, USB_DEVICE_DATA_SIZE);
    PutDefaultAccount(login);
    login[USB_LOGIN_DEFAULT_FLAG_OFFSET] = USB_USE_DEFAULT_ACCOUNT;

    uint8_t info[USB_DEVICE_INFO_SIZE] = {};
    WriteU32(info, USB_DEVICE_INFO_SIZE);
    const int32_t iHandle =
        Usb().Call(&USBSDK_API::pUSB_Login, "USB_Login", NonNegativeIsHandle<UsbLibraryError>(), login, info);
    std::memset(login + USB_LOGIN_PASSWORD_OFFSET, 0, USB_LOGIN_PASSWORD_SIZE);
    // Every negative result is stored as USB_LOGIN_NONE, so that no failed handle reaches a later
    // call.
    m_iLoginHandle = iHandle < 0 ? USB_LOGIN_NONE : iHandle;
    return iHandle < 0 ? LIB_RESULT_FAILED : iHandle;
}

// Logs in with the caller's record, or opens the fingerprint reader when iType asks for it. The
// reader needs no account, yet pLogin must be non-null there too. For a USB login pLogin must
// point to at least USB_LOGIN_RECORD_SIZE readable bytes.
int32_t CUSBDeviceSession::LoginUSBDevice(const void* pLogin, int32_t iType, uint8_t* pOutByte, uint32_t* pOutValue) {
    if (!pLogin) return LIB_RESULT_FAILED;
    if (iType == USB_TYPE_FINGER) {
        if (Finger().Call(&FINGREL_API::pFingrel_OpenDevice, "Fingrel_OpenDevice",
                          ZeroIsSuccess<FingerLibraryError>()) != LIB_RESULT_SUCCESS)
            return LIB_RESULT_FAILED;
        m_iLoginHandle = USB_FINGER_HANDLE;
        return USB_FINGER_HANDLE;
    }
    uint8_t login[USB_LOGIN_RECORD_SIZE];
    // Working on a copy leaves the caller's record as it was: the size field and, where the flag
    // asks for it, the default account are written only here.
    std::memcpy(login, pLogin, sizeof(login));
    WriteU32(login, USB_LOGIN_RECORD_SIZE);
    if (login[USB_LOGIN_DEFAULT_FLAG_OFFSET] == USB_USE_DEFAULT_ACCOUNT) PutDefaultAccount(login);
    uint8_t info[USB_DEVICE_INFO_SIZE] = {};
    WriteU32(info, USB_DEVICE_INFO_SIZE);
    const int32_t iHandle =
        Usb().Call(&USBSDK_API::pUSB_Login, "USB_Login", NonNegativeIsHandle<UsbLibraryError>(), login, info);
    std::memset(login + USB_LOGIN_PASSWORD_OFFSET, 0, USB_LOGIN_PASSWORD_SIZE);
    if (iHandle < 0) {
        m_iLoginHandle = USB_LOGIN_NONE;
        return LIB_RESULT_FAILED;
    }
    m_iLoginHandle = iHandle;
    // The two outputs are optional and are filled only for a handle above 0. A handle of 0 is
    // still returned as a login, with the outputs untouched.
    if (iHandle > 0) {
        if (pOutByte) *pOutByte = info[USB_DEVICE_INFO_BYTE_OFFSET];
        if (pOutValue) *pOutValue = ReadU32(info + USB_DEVICE_INFO_VALUE_OFFSET);
    }
    return iHandle;
}

// A negative handle means there is nothing to log out and counts as success, which lets
// LoginDefaultDevice call this without checking first.
bool CUSBDeviceSession::LogoutDevice() {
    if (m_iLoginHandle < 0) return true;
    return Usb().Call(&USBSDK_API::pUSB_Logout, "USB_Logout", NonZeroIsSuccess<UsbLibraryError>(), m_iLoginHandle) ==
           LIB_RESULT_SUCCESS;
}

// Lists the devices into the caller's array, which must have room for USB_MAX_DEVICES records of
// USB_DEVICE_RECORD_SIZE bytes to hold any result. Nothing is written to it unless both the count
// and the listing succeed.
int32_t CUSBDeviceSession::EnumUSBDevices(int32_t* pCount, void* pList) {
    if (!pCount || !pList) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return LIB_RESULT_FAILED;
    }
    const int32_t iCount = CountDevices();
    if (iCount < 1) return LIB_RESULT_FAILED;
    std::vector<uint8_t> devices(static_cast<size_t>(USB_MAX_DEVICES) * USB_DEVICE_RECORD_SIZE, 0);
    const uint32_t nAsk = std::min<uint32_t>(static_cast<uint32_t>(iCount), USB_MAX_DEVICES);
    if (!Module().EnumDevices(nAsk, devices.data())) return LIB_RESULT_FAILED;
    *pCount = iCount;
    uint8_t* pOut = static_cast<uint8_t*>(pList);
    // Only the bytes from USB_DEVICE_VALUE_OFFSET up to USB_DEVICE_COPY_END of each record are
    // copied. What lies before and after them in the caller's records keeps its old content.
    for (uint32_t i = 0; i < nAsk; ++i) {
        const size_t nAt = static_cast<size_t>(i) * USB_DEVICE_RECORD_SIZE;
        std::memcpy(pOut + nAt + USB_DEVICE_VALUE_OFFSET, devices.data() + nAt + USB_DEVICE_VALUE_OFFSET,
                    USB_DEVICE_COPY_END - USB_DEVICE_VALUE_OFFSET);
    }
    return LIB_RESULT_SUCCESS;
}

// Activates the card and writes its serial number to pText as hexadecimal text; pText needs room
// for GF_USB_SERIAL_TEXT_SIZE characters. The request has two levels: inBuf and outBuf hold the
// data, while inRec and outRec only carry a pointer and a length for each.
int32_t CUSBDeviceSession::GetDeviceSerial(int32_t iParam, char* pText) {
    if (!pText) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return LIB_RESULT_FAILED;
    }
    uint8_t inBuf[USB_CARD_BUFFER_SIZE] = {};
    uint8_t outBuf[USB_CARD_BUFFER_SIZE] = {};
    WriteU32(inBuf, USB_CARD_BUFFER_SIZE);
    // Only the low byte of the parameter is sent: 300 would go out as 44.
    inBuf[USB_CARD_PARAM_OFFSET] = static_cast<uint8_t>(iParam);
    WriteU32(outBuf, USB_CARD_BUFFER_SIZE);
    uint8_t inRec[USB_CONFIG_IN_SIZE] = {};
    uint8_t outRec[USB_CONFIG_OUT_SIZE] = {};
    WritePtr(inRec + USB_CONFIG_IN_BUFFER_OFFSET, inBuf);
    WriteU32(inRec + USB_CONFIG_IN_LENGTH_OFFSET, USB_CARD_BUFFER_SIZE);
    WritePtr(outRec + USB_CONFIG_OUT_BUFFER_OFFSET, outBuf);
    WriteU32(outRec + USB_CONFIG_OUT_LENGTH_OFFSET, USB_CARD_BUFFER_SIZE);
    if (Usb().Call(&USBSDK_API::pUSB_GetDeviceConfig, "USB_GetDeviceConfig", NonZeroIsSuccess<UsbLibraryError>(),
                   m_iLoginHandle, static_cast<uint32_t>(USB_GET_ACTIVATE_CARD), inRec, outRec) != LIB_RESULT_SUCCESS)
        return LIB_RESULT_FAILED;
    WriteDebugLog("SUCCESS USB_GetDeviceConfig()  Command = USB_GET_ACTIVATE_CARD");
    // The length byte comes from the device, so it is capped before it decides how much of outBuf
    // is read.
    const size_t nLen = std::min<size_t>(outBuf[USB_CARD_SERIAL_LENGTH_OFFSET], USB_CARD_SERIAL_MAX);
    PutHex(pText, GF_USB_SERIAL_TEXT_SIZE, outBuf + USB_CARD_SERIAL_OFFSET, nLen);
    return LIB_RESULT_SUCCESS;
}

// Reads a configuration into the buffer that pOut describes. The library works on copies of both
// records, and the caller's record receives only the new length, and only on success.
int32_t CUSBDeviceSession::GetDeviceConfig(uint32_t nCommand, void* pIn, void* pOut) {
    if (!pIn || !pOut) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return LIB_RESULT_FAILED;
    }
    uint8_t inRec[USB_CONFIG_IN_SIZE];
    uint8_t outRec[USB_CONFIG_OUT_SIZE];
    std::memcpy(inRec, pIn, sizeof(inRec));
    std::memcpy(outRec, pOut, sizeof(outRec));
    uint8_t* pCaller = static_cast<uint8_t*>(pOut);
    // The room and the buffer address must be read before the call, since the library may
    // overwrite both fields in outRec.
    const uint32_t nRoom = ReadU32(outRec + USB_CONFIG_OUT_LENGTH_OFFSET);
    void* pCallerBuf = ReadPtr(outRec + USB_CONFIG_OUT_BUFFER_OFFSET);
    if (Usb().Call(&USBSDK_API::pUSB_GetDeviceConfig, "USB_GetDeviceConfig", NonZeroIsSuccess<UsbLibraryError>(),
                   m_iLoginHandle, nCommand, inRec, outRec) != LIB_RESULT_SUCCESS)
        return LIB_RESULT_FAILED;
    // The library's length is bounded by the room the page gave.
    const uint32_t nGot = ReadU32(outRec + USB_CONFIG_OUT_LENGTH_OFFSET);
    // With room for 64 bytes and a reported length of 80 the call fails here, and neither the
    // caller's length field nor the copy below is touched.
    if (nGot > nRoom) {
        WriteDebugLog("CUSBDeviceSession::GetDeviceConfig length %u exceeds buffer %u", nGot, nRoom);
        SetSDKLastError(GF_ERROR_BUFFER_SMALL_ERROR);
        return LIB_RESULT_FAILED;
    }
    WriteU32(pCaller + USB_CONFIG_OUT_LENGTH_OFFSET, nGot);
    const void* pLibBuf = ReadPtr(outRec + USB_CONFIG_OUT_BUFFER_OFFSET);
    // The library may have filled the caller's buffer directly, and then the addresses are equal
    // and no copy is needed. A copy is made only when it left a different buffer in the record.
    if (nGot > 0 && pCallerBuf && pLibBuf && pLibBuf != pCallerBuf) std::memcpy(pCallerBuf, pLibBuf, nGot);
    return LIB_RESULT_SUCCESS;
}

int32_t CUSBDeviceSession::SetDeviceConfig(uint32_t nCommand, void* pIn, void* pOut) {
    if (!pIn || !pOut) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return LIB_RESULT_FAILED;
    }
    // The library gets copies, so any change it makes to the two records themselves does not reach
    // the caller.
    uint8_t inRec[USB_CONFIG_IN_SIZE];
    uint8_t outRec[USB_CONFIG_OUT_SIZE];
    std::memcpy(inRec, pIn, sizeof(inRec));
    std::memcpy(outRec, pOut, sizeof(outRec));
    return Usb().Call(&USBSDK_API::pUSB_SetDeviceConfig, "USB_SetDeviceConfig", NonZeroIsSuccess<UsbLibraryError>(),
                      m_iLoginHandle, nCommand, inRec, outRec);
}

// Passes the caller's record to the library with three buffers allocated here, and hands the
// output buffer over on success. On failure *pLength and *ppBuffer stay unset.
int32_t CUSBDeviceSession::TransConfig(uint32_t* pLength, void** ppBuffer, void* pRecord) {
    if (!pLength || !ppBuffer || !pRecord) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return LIB_RESULT_FAILED;
    }
    uint8_t record[USB_TRANS_RECORD_SIZE];
    std::memcpy(record, pRecord, sizeof(record));
    // The output goes to the host, which frees it with GF_Data_Free.
    std::unique_ptr<uint8_t, decltype(&std::free)> pOutBuf(
        static_cast<uint8_t*>(std::calloc(USB_TRANS_OUT_BUFFER_SIZE, 1)), &std::free);
    // The two work buffers serve only this call. All three buffers have owning pointers, so each
    // return below frees whatever was allocated.
    std::unique_ptr<uint8_t, decltype(&std::free)> pWork1(
        static_cast<uint8_t*>(std::calloc(USB_TRANS_WORK_BUFFER_SIZE, 1)), &std::free);
    std::unique_ptr<uint8_t, decltype(&std::free)> pWork2(
        static_cast<uint8_t*>(std::calloc(USB_TRANS_WORK_BUFFER_SIZE, 1)), &std::free);
    if (!pOutBuf || !pWork1 || !pWork2) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return LIB_RESULT_FAILED;
    }
    // The addresses go into the local copy only, so the caller's record never holds pointers to
    // the work buffers freed on return.
    WritePtr(record + USB_TRANS_OUT_BUFFER_OFFSET, pOutBuf.get());
    WriteU32(record + USB_TRANS_OUT_SIZE_OFFSET, USB_TRANS_OUT_BUFFER_SIZE);
    WritePtr(record + USB_TRANS_WORK1_BUFFER_OFFSET, pWork1.get());
    WriteU32(record + USB_TRANS_WORK1_SIZE_OFFSET, USB_TRANS_WORK_BUFFER_SIZE);
    WritePtr(record + USB_TRANS_WORK2_BUFFER_OFFSET, pWork2.get());
    WriteU32(record + USB_TRANS_WORK2_SIZE_OFFSET, USB_TRANS_WORK_BUFFER_SIZE);
    if (Usb().Call(&USBSDK_API::pUSB_TransConfig, "USB_TransConfig", NonZeroIsSuccess<UsbLibraryError>(),
                   m_iLoginHandle, record) != LIB_RESULT_SUCCESS)
        return LIB_RESULT_FAILED;
    // The size field was set to the capacity before the call and is read back as the number of
    // bytes produced. It is checked because the host will trust it as the length of the buffer.
    const uint32_t nGot = ReadU32(record + USB_TRANS_OUT_SIZE_OFFSET);
    if (nGot > USB_TRANS_OUT_BUFFER_SIZE) {
        WriteDebugLog("CUSBDeviceSession::TransConfig length %u exceeds buffer %u", nGot,
                      static_cast<uint32_t>(USB_TRANS_OUT_BUFFER_SIZE));
        SetSDKLastError(GF_ERROR_BUFFER_SMALL_ERROR);
        return LIB_RESULT_FAILED;
    }
    *pLength = nGot;
    *ppBuffer = pOutBuf.release();
    return LIB_RESULT_SUCCESS;
}

// Derives the key of one sector from a card serial given as hexadecimal text, and writes it to
// pKey as hexadecimal text. pKey needs room for GF_USB_AUTH_KEY_TEXT_SIZE characters. The
// function's availability is checked before the arguments.
int32_t CUSBDeviceSession::GetAuthKey(const char* pszSerial, int32_t iSector, char* pKey) {
    const CTableLibUnit<N7SECURE_API>& authKey = Module().AuthKey();
    if (!authKey.Reach(&N7SECURE_API::pn7_auth_key, "n7_auth_key")) return LIB_RESULT_FAILED;
    if (!pszSerial || !pKey) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return LIB_RESULT_FAILED;
    }
    uint8_t serial[N7_SERIAL_BYTES] = {};
    for (uint32_t i = 0; i < N7_SERIAL_BYTES; ++i) {
        const int32_t iHigh = HexValue(pszSerial[HEX_PER_BYTE * i]);
        // The second digit is read only when the first is valid. If the text ends at the first
        // digit, its terminator gives -1 and nothing beyond it is read.
        const int32_t iLow = iHigh < 0 ? -1 : HexValue(pszSerial[HEX_PER_BYTE * i + 1]);
        if (iHigh < 0 || iLow < 0) {
            SetSDKLastError(GF_ERROR_PARAMETER_ERROR);  // short or not hexadecimal
            return LIB_RESULT_FAILED;
        }
        // The shift binds tighter than the OR: "4A" gives 4 << 4 | 10 = 74, which is 0x4A. Digits
        // after the first N7_SERIAL_BYTES pairs are ignored.
        serial[i] = static_cast<uint8_t>(iHigh << HEX_DIGIT_BITS | iLow);
    }
    uint8_t key[N7_KEY_BYTES] = {};
    if (authKey.Call(&N7SECURE_API::pn7_auth_key, "n7_auth_key", ZeroIsSuccess<UsbLibraryError>(), serial, iSector,
                     key) != LIB_RESULT_SUCCESS)
        return LIB_RESULT_FAILED;
    PutHex(pKey, GF_USB_AUTH_KEY_TEXT_SIZE, key, sizeof(key));
    std::memset(key, 0, sizeof(key));
    return LIB_RESULT_SUCCESS;
}

// ---- fingerprint enrolment ----

int32_t CUSBDeviceSession::StartEnrollFinger(uint32_t nTimeout, uint32_t nTimes) {
    const ZeroIsSuccess<FingerLibraryError> rule;
    if (Finger().Call(&FINGREL_API::pFingrel_SetTimeout, "Fingrel_SetTimeout", rule, nTimeout) != LIB_RESULT_SUCCESS)
        return LIB_RESULT_FAILED;
    if (Finger().Call(&FINGREL_API::pFingrel_SetCollectTimes, "Fingrel_SetCollectTimes", rule, nTimes) !=
        LIB_RESULT_SUCCESS)
        return LIB_RESULT_FAILED;
    // The handler is installed before the thread starts, so that messages from the beginning of
    // the enrolment are passed on as well.
    if (Finger().Call(&FINGREL_API::pFingrel_InstallMessageHandler, "Fingrel_InstallMessageHandler", rule,
                      &FingerMessageHandler) != LIB_RESULT_SUCCESS)
        return LIB_RESULT_FAILED;
    // An earlier enrolment has to end first, because the new thread's handle goes into the same
    // member.
    JoinEnrollThread();
    if (MOX_Thread_Create(&m_hEnrollThread, &CUSBDeviceSession::EnrollThread, this, ENROLL_THREAD_STACK, 0) != 0 ||
        !m_hEnrollThread) {
        m_hEnrollThread = nullptr;
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        // Without a thread no enrolment will run, so the handler installed above is taken out
        // again.
        Module().RemoveMessageHandler();
        return LIB_RESULT_FAILED;
    }
    return LIB_RESULT_SUCCESS;
}

// Stops the messages but does not wait for the thread. The thread is joined by the next start, by
// CloseFingerDevice or by the destructor.
int32_t CUSBDeviceSession::StopEnrollFinger() {
    Module().RemoveMessageHandler();
    return LIB_RESULT_SUCCESS;
}

// The device is closed and the handler removed before the wait, which lasts until RunEnrollment
// returns. Success is returned even if the library could not close the device.
int32_t CUSBDeviceSession::CloseFingerDevice() {
    Finger().Call(&FINGREL_API::pFingrel_CloseDevice, "Fingrel_CloseDevice", ZeroIsSuccess<FingerLibraryError>());
    Module().RemoveMessageHandler();
    JoinEnrollThread();
    return LIB_RESULT_SUCCESS;
}

void CUSBDeviceSession::JoinEnrollThread() {
    // A message callback can run on the enrolment thread and close the session from there. Waiting
    // would then block the thread on itself, so it returns and keeps the handle for a later join
    // from another thread.
    if (!m_hEnrollThread || OnSessionThread()) return;
    MOX_Thread_Wait(m_hEnrollThread);
    m_hEnrollThread = nullptr;
    m_uEnrollThreadId.store(0);
}

// Thread entry point. The session is passed as a raw pointer, which stays valid because the
// destructor joins the thread first.
uint32_t CUSBDeviceSession::EnrollThread(void* pArg) {
    if (pArg) static_cast<CUSBDeviceSession*>(pArg)->RunEnrollment();
    return 0;
}

void CUSBDeviceSession::RunEnrollment() {
    // The id is published before anything that can call back to the host, so that OnSessionThread
    // already recognises this thread inside a callback.
    m_uEnrollThreadId.store(MOX_Thread_GetSelfId());
    // With no callback registered nobody could receive the template, so the finger is not read at
    // all.
    if (!g_FingerMessageCallBack.load()) return;
    uint8_t tmpl[FINGREL_TEMPLATE_SIZE] = {};
    const int32_t iResult = Finger().Call(&FINGREL_API::pFingrel_FpEnroll, "Fingrel_FpEnroll",
                                          ResultAsIs<int32_t>(FINGREL_ENROLL_FAILED), tmpl);
    switch (iResult) {
    case FINGREL_ENROLL_OK: {
        // The binary template is sent as Base64 text. The encoded text belongs to this block and
        // is freed after the notification, so a receiver has to copy it if it wants to keep it. If
        // the encoding gives null, the general failure message is sent instead.
        std::unique_ptr<char, decltype(&std::free)> pText(Base64Encode(sizeof(tmpl), tmpl), &std::free);
        if (pText)
            NotifyFingerMessage(GF_FINGER_TEMPLATE, pText.get(), static_cast<int32_t>(std::strlen(pText.get())));
        else
            NotifyFingerMessage(GF_FINGER_MSG_100, nullptr, 0);
        break;
    }
    case FINGREL_ENROLL_RESULT2: NotifyFingerMessage(GF_FINGER_MSG_101, nullptr, 0); break;
    case FINGREL_ENROLL_RESULT3: NotifyFingerMessage(GF_FINGER_MSG_102, nullptr, 0); break;
    default:  // 1, and every result the library does not list
        NotifyFingerMessage(GF_FINGER_MSG_100, nullptr, 0);
        break;
    }
}

}  // namespace gafren
