// USB device library stand-in: a host with a number of attached devices,
// logins with accounts, per-command configuration storage, configuration
// transfer into the caller's buffers and its own log folder.
//
// Options (GAFREN_STANDIN_OPTION):
//   USB_DEVICES:<n>      devices attached (default 1; 0 = none)
//   USB_SERIAL_LEN:<n>   card serial length in the activate-card answer (default 3)
//   USB_CONFIG_LEN:<n>   length the configuration read reports (default: what it wrote)
//   USB_TRANS_LEN:<n>    length the transfer reports (default 1000)
//   USB_LOGIN_HANDLE:<n> the handle a login hands out (default: counting up from 1)
// A failing entry (GAFREN_STANDIN_FAIL=<entry>:<code>) stores the code as the
// library's last error. The call log shows the password only as length and hash.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "siblings/abi/UsbSdkApi.h"
#include "siblings/common/StandinFrame.h"

namespace {

// Answers the USB_ calls from process memory, filling the caller's records with byte patterns a
// test can work out beforehand. A call normally logs its arguments, asks whether it is told to
// fail, and then checks its input and the shared state, so a refused call still shows in the log.
// USB_Init has to succeed before devices are counted or a login is accepted. The handle from a
// login then opens configuration reads, writes and transfers, until its logout or the last cleanup
// removes it.
const char kLib[] = "ZRUSBSDK";
const char kLogFile[] = "USBSDK.log";
enum : int32_t {
    DEFAULT_DEVICES = 1,
    DEFAULT_SERIAL_LEN = 3,
    DEFAULT_TRANS_LEN = 1000,
    DEFAULT_FAIL_CODE = 1,
    CONFIG_FILL = 16,  // bytes a read hands out for a command never written
    INFO_BYTE = 7,
    INFO_VALUE = 0xABCD,
};

// Each USB_ export holds this lock for its whole run and guards all the state below with it. The
// helpers Fails and WriteOwnLog rely on the caller holding it. The mutex is not recursive, so an
// export that called another export would block itself.
std::mutex g_lock;
standin::CStartCount g_start;
// Set on failures and not reset by a later success, so a caller should read it only after a call
// has reported failure.
int32_t g_nLastError = 0;
int32_t g_nNextHandle = 1;
std::map<int32_t, std::string> g_logins;  // handle -> user
// Keyed by command alone, not by login: a value written through one handle is read back through
// any other, and it outlives logout and cleanup.
std::map<uint32_t, std::vector<uint8_t>> g_config;
std::string g_strLogFolder;

// The copy avoids a cast that would need an aligned address; the number is taken in the host's
// byte order.
uint32_t U32(const uint8_t* p) {
    uint32_t n;
    std::memcpy(&n, p, sizeof(n));
    return n;
}
void PutU32(uint8_t* p, uint32_t n) { std::memcpy(p, &n, sizeof(n)); }
// Reads a pointer stored inside a caller's record, again by copy because the field may sit at any
// offset.
uint8_t* Ptr(const uint8_t* p) {
    uint8_t* pv;
    std::memcpy(&pv, p, sizeof(pv));
    return pv;
}

// FNV-1a, so a test can check which password arrived without it being logged.
uint32_t TextHash(const char* psz, size_t nMax) {
    // Stops at the terminator or after nMax bytes, so a password filling its whole field is hashed
    // without reading past it. An empty text leaves the start value, logged as 811C9DC5.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < nMax && psz[i]; ++i)
        h = (h ^ static_cast<uint8_t>(psz[i])) * 16777619u;
    return h;
}

int32_t Option(const char* pszName, int32_t nDefault) {
    int32_t n = nDefault;
    return standin::OptionSet(pszName, nDefault, &n) ? n : nDefault;
}

// Logs the call, then tells whether it is told to fail (storing the code).
bool Fails(const char* pszEntry, const char* pszArgs) {
    int32_t nCode = 0;
    if (standin::CallFails(kLib, pszEntry, DEFAULT_FAIL_CODE, &nCode, "%s", pszArgs)) {
        g_nLastError = nCode;
        return true;
    }
    return false;
}

void WriteOwnLog(const std::string& strLine) {
    // An empty folder means logging is off. A file that cannot be opened is skipped silently, so
    // logging cannot make a call fail.
    if (g_strLogFolder.empty()) return;
    FILE* pFile = std::fopen((g_strLogFolder + "/" + kLogFile).c_str(), "a");
    if (!pFile) return;
    std::fprintf(pFile, "%s\n", strLine.c_str());
    std::fclose(pFile);
}

}  // namespace

STANDIN_EXPORT int32_t USB_Init(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = 0;
    if (!g_start.Start(kLib, "USB_Init", DEFAULT_FAIL_CODE, &nCode)) {
        g_nLastError = nCode;
        return 0;
    }
    return 1;
}

STANDIN_EXPORT int32_t USB_Cleanup(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    bool bLast = false;
    if (!g_start.Stop(kLib, "USB_Cleanup", &bLast)) return 0;
    // Handles end with the last cleanup. The handle counter, stored configurations, last error and
    // log folder stay as they are, so a later start does not hand out old counted handles again.
    if (bLast) g_logins.clear();
    return 1;
}

STANDIN_EXPORT int32_t USB_GetLastError(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    standin::LogCall(kLib, "USB_GetLastError", "%d", g_nLastError);
    return g_nLastError;
}

STANDIN_EXPORT int32_t USB_GetDeviceCountEx(void* pProbe) {
    std::lock_guard<std::mutex> guard(g_lock);
    const uint8_t* p = static_cast<const uint8_t*>(pProbe);
    char szArgs[32];
    // The first two probe bytes are logged so that a test can see what the caller passed; a null
    // probe is logged as 0,0.
    std::snprintf(szArgs, sizeof(szArgs), "probe=%u,%u", p ? p[0] : 0u, p ? p[1] : 0u);
    if (Fails("USB_GetDeviceCountEx", szArgs) || !g_start.IsStarted()) return 0;
    return Option("USB_DEVICES", DEFAULT_DEVICES);
}

STANDIN_EXPORT int32_t USB_EnumDevices(uint32_t nCount, void* pDevices) {
    std::lock_guard<std::mutex> guard(g_lock);
    char szArgs[32];
    std::snprintf(szArgs, sizeof(szArgs), "count=%u", nCount);
    // Fails comes first in the condition because it also writes the call log; a null buffer is
    // then refused after being logged.
    if (Fails("USB_EnumDevices", szArgs) || !pDevices) return 0;
    const uint32_t nAttached = static_cast<uint32_t>(Option("USB_DEVICES", DEFAULT_DEVICES));
    uint8_t* pOut = static_cast<uint8_t*>(pDevices);
    // The smallest of the three limits wins: a count of 4 with 2 attached devices fills two
    // records, leaves the other two untouched and still returns 1. A negative USB_DEVICES value
    // becomes a huge unsigned number here, and USB_MAX_DEVICES still bounds the loop.
    for (uint32_t i = 0; i < nCount && i < nAttached && i < USB_MAX_DEVICES; ++i) {
        uint8_t* pRec = pOut + static_cast<size_t>(i) * USB_DEVICE_RECORD_SIZE;
        PutU32(pRec, USB_DEVICE_RECORD_SIZE);
        PutU32(pRec + 4, 0x1000 + i);
        PutU32(pRec + 8, 0x2000 + i);
        PutU32(pRec + 12, 0x3000 + i);
        std::snprintf(reinterpret_cast<char*>(pRec + USB_DEVICE_DATA_OFFSET), USB_DEVICE_DATA_SIZE, "USBDEV-%02u", i);
        std::memset(pRec + USB_DEVICE_COPY_END, 0xEE, 16);  // beyond what a caller copies
    }
    return 1;
}

STANDIN_EXPORT int32_t USB_Login(void* pLogin, void* pDeviceInfo) {
    std::lock_guard<std::mutex> guard(g_lock);
    const uint8_t* p = static_cast<const uint8_t*>(pLogin);
    // Null is handled before Fails because the log text is built from the record itself. Such a
    // call is therefore logged as "null" and does not reach the forced failure.
    if (!p || !pDeviceInfo) {
        standin::LogCall(kLib, "USB_Login", "null");
        g_nLastError = DEFAULT_FAIL_CODE;
        return -1;
    }
    // One byte longer than the field and zeroed, so a user name that fills the field is still
    // terminated.
    char szUser[USB_LOGIN_USER_SIZE + 1] = {};
    std::memcpy(szUser, p + USB_LOGIN_USER_OFFSET, USB_LOGIN_USER_SIZE);
    const char* pszPassword = reinterpret_cast<const char*>(p + USB_LOGIN_PASSWORD_OFFSET);
    const size_t nPwLen = strnlen(pszPassword, USB_LOGIN_PASSWORD_SIZE);
    char szArgs[256];
    std::snprintf(szArgs, sizeof(szArgs),
                  "size=%u,timeout=%u,dev=%X/%X/%X,data=%.48s,user=%s,pwlen=%zu,pwhash=%08X,default=%u", U32(p),
                  U32(p + 4), U32(p + 8), U32(p + 12), U32(p + 16),
                  reinterpret_cast<const char*>(p + USB_LOGIN_DATA_OFFSET), szUser, nPwLen,
                  TextHash(pszPassword, USB_LOGIN_PASSWORD_SIZE), p[USB_LOGIN_DEFAULT_FLAG_OFFSET]);
    if (Fails("USB_Login", szArgs)) return -1;
    uint8_t* pInfo = static_cast<uint8_t*>(pDeviceInfo);
    // Both records must carry their exact size in the first four bytes, which catches a caller
    // built with another layout. An empty user or password is refused too, and nothing has been
    // written to the device info by then.
    if (U32(p) != USB_LOGIN_RECORD_SIZE || U32(pInfo) != USB_DEVICE_INFO_SIZE || !g_start.IsStarted() ||
        szUser[0] == '\0' || nPwLen == 0) {
        g_nLastError = DEFAULT_FAIL_CODE;
        return -1;
    }
    // The counter advances even when the option fixes the handle. With a fixed handle a second
    // login replaces the first one's entry, and a single logout ends both.
    const int32_t nHandle = Option("USB_LOGIN_HANDLE", g_nNextHandle++);
    g_logins[nHandle] = szUser;
    pInfo[USB_DEVICE_INFO_BYTE_OFFSET] = INFO_BYTE;
    PutU32(pInfo + USB_DEVICE_INFO_VALUE_OFFSET, INFO_VALUE);
    WriteOwnLog("login " + std::string(szUser));
    return nHandle;
}

STANDIN_EXPORT int32_t USB_Logout(int32_t iHandle) {
    std::lock_guard<std::mutex> guard(g_lock);
    char szArgs[32];
    std::snprintf(szArgs, sizeof(szArgs), "%d", iHandle);
    if (Fails("USB_Logout", szArgs)) return 0;
    // A forced failure has returned before this point and leaves the login in place. A handle that
    // is unknown or already logged out erases nothing and is an error.
    if (!g_logins.erase(iHandle)) {
        g_nLastError = DEFAULT_FAIL_CODE;
        return 0;
    }
    return 1;
}

STANDIN_EXPORT int32_t USB_Active(int32_t iHandle, void*) {
    std::lock_guard<std::mutex> guard(g_lock);
    char szArgs[32];
    std::snprintf(szArgs, sizeof(szArgs), "%d", iHandle);
    // The handle is logged but not looked up, so only a forced failure gives 0.
    return Fails("USB_Active", szArgs) ? 0 : 1;
}

STANDIN_EXPORT int32_t USB_GetDeviceConfig(int32_t iHandle, uint32_t nCommand, void* pIn, void* pOut) {
    std::lock_guard<std::mutex> guard(g_lock);
    char szArgs[64];
    std::snprintf(szArgs, sizeof(szArgs), "%d,%u", iHandle, nCommand);
    if (Fails("USB_GetDeviceConfig", szArgs)) return 0;
    if (!pIn || !pOut || !g_logins.count(iHandle)) {
        g_nLastError = DEFAULT_FAIL_CODE;
        return 0;
    }
    uint8_t* pOutRec = static_cast<uint8_t*>(pOut);
    uint8_t* pBuf = Ptr(pOutRec + USB_CONFIG_OUT_BUFFER_OFFSET);
    // The length field works both ways: on entry it holds the room in the caller's buffer, on
    // return the reported length.
    const uint32_t nRoom = U32(pOutRec + USB_CONFIG_OUT_LENGTH_OFFSET);
    if (!pBuf) {
        g_nLastError = DEFAULT_FAIL_CODE;
        return 0;
    }
    uint32_t nLen = 0;
    if (nCommand == USB_GET_ACTIVATE_CARD) {
        const uint8_t* pInBuf = Ptr(static_cast<uint8_t*>(pIn) + USB_CONFIG_IN_BUFFER_OFFSET);
        const uint32_t nSerial = static_cast<uint32_t>(Option("USB_SERIAL_LEN", DEFAULT_SERIAL_LEN));
        // The answer has a fixed size, so a smaller buffer is refused before a byte is written,
        // not filled in part.
        if (nRoom < USB_CARD_BUFFER_SIZE || !pInBuf) {
            g_nLastError = DEFAULT_FAIL_CODE;
            return 0;
        }
        pBuf[USB_CARD_SERIAL_LENGTH_OFFSET] = static_cast<uint8_t>(nSerial);
        // The length byte above takes the low 8 bits of the option, while this loop stops at the
        // end of the card buffer, so the length told may exceed the bytes present. With the
        // default length of 3 and a parameter byte of 1 the serial is 0B 1C 2D.
        for (uint32_t i = 0; i < nSerial && USB_CARD_SERIAL_OFFSET + i < USB_CARD_BUFFER_SIZE; ++i)
            pBuf[USB_CARD_SERIAL_OFFSET + i] = static_cast<uint8_t>(0x0A + 0x11 * i + pInBuf[USB_CARD_PARAM_OFFSET]);
        nLen = USB_CARD_BUFFER_SIZE;
    } else {
        auto it = g_config.find(nCommand);
        if (it != g_config.end()) {
            // A stored value longer than the room is cut to fit, and the shorter length is
            // reported as success.
            nLen = std::min<uint32_t>(nRoom, static_cast<uint32_t>(it->second.size()));
            std::memcpy(pBuf, it->second.data(), nLen);
        } else {
            // A command not written before still succeeds with up to 16 bytes counting up from the
            // command's low byte: command 5 gives 05, 06, 07 and so on.
            nLen = std::min<uint32_t>(nRoom, CONFIG_FILL);
            for (uint32_t i = 0; i < nLen; ++i)
                pBuf[i] = static_cast<uint8_t>(nCommand + i);
        }
    }
    // USB_CONFIG_LEN changes only the number reported, not the bytes copied, so it can claim more
    // than the buffer holds.
    PutU32(pOutRec + USB_CONFIG_OUT_LENGTH_OFFSET,
           static_cast<uint32_t>(Option("USB_CONFIG_LEN", static_cast<int32_t>(nLen))));
    return 1;
}

STANDIN_EXPORT int32_t USB_SetDeviceConfig(int32_t iHandle, uint32_t nCommand, void* pIn, void* pOut) {
    std::lock_guard<std::mutex> guard(g_lock);
    char szArgs[64];
    std::snprintf(szArgs, sizeof(szArgs), "%d,%u", iHandle, nCommand);
    if (Fails("USB_SetDeviceConfig", szArgs)) return 0;
    if (!pIn || !pOut || !g_logins.count(iHandle)) {
        g_nLastError = DEFAULT_FAIL_CODE;
        return 0;
    }
    const uint8_t* pInRec = static_cast<const uint8_t*>(pIn);
    const uint8_t* pBuf = Ptr(pInRec + USB_CONFIG_IN_BUFFER_OFFSET);
    const uint32_t nLen = U32(pInRec + USB_CONFIG_IN_LENGTH_OFFSET);
    // Null with length 0 is accepted and stores an empty value. A later read then finds that entry
    // and reports length 0 instead of the fill pattern.
    if (!pBuf && nLen) {
        g_nLastError = DEFAULT_FAIL_CODE;
        return 0;
    }
    g_config[nCommand].assign(pBuf, pBuf + nLen);
    return 1;
}

STANDIN_EXPORT int32_t USB_SetLogToFile(uint32_t nLevel, const char* pszFolder, int32_t bAutoDelete) {
    std::lock_guard<std::mutex> guard(g_lock);
    standin::LogCall(kLib, "USB_SetLogToFile", "%u,%s,%d", nLevel, pszFolder ? pszFolder : "(null)", bAutoDelete);
    if (nLevel == 0 || !pszFolder) {
        // Written before the folder is cleared, since WriteOwnLog does nothing once it is empty.
        WriteOwnLog("log off");
        g_strLogFolder.clear();
        return 1;
    }
    std::error_code ec;
    // The error_code form does not throw for a folder that cannot be made. The call still returns
    // 1, and the log lines are then dropped when the file fails to open.
    std::filesystem::create_directories(pszFolder, ec);
    g_strLogFolder = pszFolder;
    WriteOwnLog("log level " + std::to_string(nLevel));
    return 1;
}

STANDIN_EXPORT int32_t USB_TransConfig(int32_t iHandle, void* pRecord) {
    std::lock_guard<std::mutex> guard(g_lock);
    char szArgs[32];
    std::snprintf(szArgs, sizeof(szArgs), "%d", iHandle);
    if (Fails("USB_TransConfig", szArgs)) return 0;
    uint8_t* pRec = static_cast<uint8_t*>(pRecord);
    if (!pRec || !g_logins.count(iHandle)) {
        g_nLastError = DEFAULT_FAIL_CODE;
        return 0;
    }
    uint8_t* pOut = Ptr(pRec + USB_TRANS_OUT_BUFFER_OFFSET);
    const uint32_t nRoom = U32(pRec + USB_TRANS_OUT_SIZE_OFFSET);
    // Both work buffers must be present with exactly the expected size, although nothing is
    // written to them.
    if (!pOut || !Ptr(pRec + USB_TRANS_WORK1_BUFFER_OFFSET) || !Ptr(pRec + USB_TRANS_WORK2_BUFFER_OFFSET) ||
        U32(pRec + USB_TRANS_WORK1_SIZE_OFFSET) != USB_TRANS_WORK_BUFFER_SIZE ||
        U32(pRec + USB_TRANS_WORK2_SIZE_OFFSET) != USB_TRANS_WORK_BUFFER_SIZE) {
        g_nLastError = DEFAULT_FAIL_CODE;
        return 0;
    }
    const uint32_t nLen = static_cast<uint32_t>(Option("USB_TRANS_LEN", DEFAULT_TRANS_LEN));
    // Writing stops at the caller's room while the full length is reported below: with room for
    // 512 and the default length, 512 bytes are written and 1000 reported. If the record's byte 64
    // is 5, the output starts 05 04 07 06.
    for (uint32_t i = 0; i < nLen && i < nRoom; ++i)
        pOut[i] = static_cast<uint8_t>(i ^ pRec[64]);
    PutU32(pRec + USB_TRANS_OUT_SIZE_OFFSET, nLen);
    return 1;
}

STANDIN_LIBRARY("ZRUSBSDK")
