// USB device exports against the USB and card-key stand-ins.
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "services/usb/UsbAccountSettings.h"
#include "tests/usb/UsbTestSupport.h"
#include "runtime/mox_dsoname.h"

using namespace gafren;

using namespace usbtest;

namespace {
uint32_t U32At(const uint8_t* p) {
    uint32_t n;
    memcpy(&n, p, sizeof(n));
    return n;
}
// Gives the first login logged since the last Clear, or an empty text when there was none, in
// which case the searches for expected fields fail.
std::string LoginLine(const libstest::CCallLog& calls) {
    for (const std::string& s : calls.Lines())
        if (s.rfind("ZRUSBSDK USB_Login(", 0) == 0) return s;
    return "";
}
}  // namespace

TEST_F(UsbTest, DefaultLoginFillsTheRecordFromTheFirstDeviceWithTheDefaultAccount) {
    gftest::CDebugCapture debug;
    // The argument is in seconds and reaches the library in milliseconds: 5 becomes timeout=5000.
    const int32_t iId = GF_USB_LoginDefaultDevice(5);
    ASSERT_GE(iId, 0);
    EXPECT_EQ(GF_GetLastError(), 0);
    const std::string strLine = LoginLine(m_calls);
    std::ostringstream expect;
    expect << "size=372,timeout=5000,dev=1000/2000/3000,data=USBDEV-00,user=admin,pwlen=5,pwhash=" << std::hex
           << std::uppercase << TextHash("70681") << ",default=1";
    EXPECT_NE(strLine.find(expect.str()), std::string::npos) << strLine;
    EXPECT_TRUE(m_calls.Has("ZRUSBSDK USB_GetDeviceCountEx(probe=1,0)"));
    // The password must not turn up in the debug output either.
    EXPECT_FALSE(debug.Contains("70681"));
    // The USB library keeps its own log in the host's working folder.
    std::ifstream log(m_work.File("USBSDKLog/USBSDK.log"));
    std::string strLog((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(strLog.find("login admin"), std::string::npos);
    EXPECT_TRUE(m_calls.Has("ZRUSBSDK USB_SetLogToFile(3,./USBSDKLog,1)"));

    // A second default login replaces the first session.
    const int32_t iSecond = GF_USB_LoginDefaultDevice(1);
    ASSERT_GE(iSecond, 0);
    EXPECT_EQ(GF_USB_LogoutDevice(iSecond), 1);
    // If the second login reused the first slot, both ids are equal and already logged out, so 63,
    // an id without a session, is tried instead.
    EXPECT_EQ(GF_USB_LogoutDevice(iId == iSecond ? 63 : iId), 0);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_ORDER_ERROR);
}

// Each error is 10000 plus the injected code, such as 12 giving 10012. Having no devices is a
// failure without a library code, so it gives 10000 alone.
TEST_F(UsbTest, DefaultLoginFailures) {
    struct Case {
        const char* pszFail;
        const char* pszOption;
        uint32_t uError;
    } cases[] = {
        {"USB_Login:12", "", 10012},
        {"USB_GetDeviceCountEx:4", "", 10004},
        {"", "USB_DEVICES:0", 10000},
        {"USB_EnumDevices:9", "", 10009},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszFail) + c.pszOption);
        libstest::CInject fail(c.pszFail);
        COptions options(c.pszOption);
        EXPECT_EQ(GF_USB_LoginDefaultDevice(1), -1);
        EXPECT_EQ(static_cast<uint32_t>(GF_GetLastError()), c.uError);
    }
    // Nothing stays behind: the next login starts afresh in the first slot.
    EXPECT_EQ(GF_USB_LoginDefaultDevice(1), 0);
}

// The flag in the record decides: cleared, the caller's own name and password go to the library;
// set, the default account replaces them even though the record carries others.
TEST_F(UsbTest, DeviceLoginKeepsOrReplacesTheAccount) {
    GF_USB_LOGIN_INFO own = LoginRecord(false, "operator", "s3cret");
    own.dwSize = 0;  // the session sets the size itself
    uint8_t byOut = 0;
    uint32_t uOut = 0;
    const int32_t iId = GF_USB_LoginUSBDevice(&own, 0, &byOut, &uOut);
    ASSERT_GE(iId, 0);
    std::ostringstream ownHash;
    ownHash << "size=372,timeout=3000,";
    EXPECT_NE(LoginLine(m_calls).find(ownHash.str()), std::string::npos);
    EXPECT_NE(LoginLine(m_calls).find("user=operator,pwlen=6"), std::string::npos);
    EXPECT_EQ(byOut, 7);
    EXPECT_EQ(uOut, 0xABCDu);
    EXPECT_EQ(GF_USB_LogoutDevice(iId), 1);

    // LoginLine returns the first match, so the earlier login has to be cleared away before the
    // next one is checked.
    m_calls.Clear();
    GF_USB_LOGIN_INFO asks = LoginRecord(true, "operator", "s3cret");
    ASSERT_GE(GF_USB_LoginUSBDevice(&asks, 0, nullptr, nullptr), 0);
    std::ostringstream def;
    def << "user=admin,pwlen=5,pwhash=" << std::hex << std::uppercase << TextHash("70681");
    EXPECT_NE(LoginLine(m_calls).find(def.str()), std::string::npos) << LoginLine(m_calls);

    EXPECT_EQ(GF_USB_LoginUSBDevice(nullptr, 0, nullptr, nullptr), -1);
}

// A library handle of 0 is not taken for a failure, but the outputs are left alone: both keep the
// 0x55 they were filled with.
TEST_F(UsbTest, HandleZeroIsASuccessWithoutOutputs) {
    COptions options("USB_LOGIN_HANDLE:0");
    GF_USB_LOGIN_INFO login = LoginRecord(true);
    uint8_t byOut = 0x55;
    uint32_t uOut = 0x55;
    EXPECT_GE(GF_USB_LoginUSBDevice(&login, 0, &byOut, &uOut), 0);
    EXPECT_EQ(byOut, 0x55);
    EXPECT_EQ(uOut, 0x55u);
}

// The session is given up even if the library refuses the logout: the first call reports 1, and
// the second finds nothing under that id and fails with the order error.
TEST_F(UsbTest, RefusedLogoutStillEndsTheSession) {
    GF_USB_LOGIN_INFO login = LoginRecord(true);
    const int32_t iId = GF_USB_LoginUSBDevice(&login, 0, nullptr, nullptr);
    ASSERT_GE(iId, 0);
    libstest::CInject fail("USB_Logout:3");
    EXPECT_EQ(GF_USB_LogoutDevice(iId), 1);
    EXPECT_EQ(GF_USB_LogoutDevice(iId), 0);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_ORDER_ERROR);
    // Ids below and above the valid range are answered with 0, like an id without a session.
    for (int32_t iBad : {-1, 64, 1000})
        EXPECT_EQ(GF_USB_LogoutDevice(iBad), 0);
}

TEST_F(UsbTest, EnumerationReportsTheCountAndFillsAtMost64Entries) {
    COptions options("USB_DEVICES:70");
    // One record more than the maximum, all filled with 0xCC, so that a write past the 64th record
    // or into bytes that should stay untouched can be seen.
    std::vector<uint8_t> list(static_cast<size_t>(GF_USB_MAX_DEVICES + 1) * GF_USB_DEVICE_RECORD_SIZE, 0xCC);
    int32_t iCount = 0;
    ASSERT_EQ(GF_USB_EnumUSBDevices(&iCount, list.data()), 0);
    // The count tells how many devices exist, not how many records were filled: 70 here against 64
    // in the list.
    EXPECT_EQ(iCount, 70);
    // The first and the last filled record; for index 63 the fields are 0x103F and 0x303F and the
    // serial ends in 63.
    for (uint32_t i : {0u, 63u}) {
        const uint8_t* pRec = list.data() + static_cast<size_t>(i) * GF_USB_DEVICE_RECORD_SIZE;
        EXPECT_EQ(pRec[0], 0xCC);  // bytes 0..3 are not copied
        EXPECT_EQ(U32At(pRec + 4), 0x1000 + i);
        EXPECT_EQ(U32At(pRec + 12), 0x3000 + i);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(pRec + 80)),
                  "USBDEV-" + std::to_string(i / 10) + std::to_string(i % 10));
        EXPECT_EQ(pRec[128], 0xCC);  // nor anything past 127
    }
    // Looks into the 65th record, at the offset where a copied one would hold its first field.
    EXPECT_EQ(list[static_cast<size_t>(64) * GF_USB_DEVICE_RECORD_SIZE + 4], 0xCC);
    EXPECT_TRUE(m_calls.Has("ZRUSBSDK USB_EnumDevices(count=64)"));

    // The same enumeration session serves the next call.
    ASSERT_EQ(GF_USB_EnumUSBDevices(&iCount, list.data()), 0);
    // Two enumerations, one library start: the first call's session is kept and used again.
    EXPECT_EQ(m_calls.CountPrefix("ZRUSBSDK USB_Init("), 1u);

    libstest::CInject fail("USB_GetDeviceCountEx:21");
    EXPECT_EQ(GF_USB_EnumUSBDevices(&iCount, list.data()), -1);
    EXPECT_EQ(GF_GetLastError(), 10021);
}

TEST_F(UsbTest, CardSerialIsUpperCaseHex) {
    GF_USB_LOGIN_INFO login = LoginRecord(true);
    const int32_t iId = GF_USB_LoginUSBDevice(&login, 0, nullptr, nullptr);
    ASSERT_GE(iId, 0);
    char szSerial[GF_USB_SERIAL_TEXT_SIZE];
    // Filled with a visible letter so that a missing terminator would make the comparison fail.
    memset(szSerial, 'x', sizeof(szSerial));
    ASSERT_EQ(GF_USB_GetDeviceSerial(iId, 0, szSerial), 0);
    // Three serial bytes give six digits, with the leading zero of 0A kept.
    EXPECT_STREQ(szSerial, "0A1B2C");

    {
        // A length byte larger than the answer holds is bounded; the text never overruns.
        COptions options("USB_SERIAL_LEN:200");
        // Refilled so that the text left by the first call cannot satisfy the check below.
        memset(szSerial, 'x', sizeof(szSerial));
        ASSERT_EQ(GF_USB_GetDeviceSerial(iId, 0, szSerial), 0);
        EXPECT_EQ(std::string(szSerial, 4), "0A1B");
    }
    libstest::CInject fail("USB_GetDeviceConfig:5");
    EXPECT_EQ(GF_USB_GetDeviceSerial(iId, 0, szSerial), -1);
    EXPECT_EQ(GF_GetLastError(), 10005);
    // No login here has given id 40, so the call fails with the order error before any library
    // code matters.
    EXPECT_EQ(GF_USB_GetDeviceSerial(40, 0, szSerial), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_ORDER_ERROR);
}

// Both records are plain bytes with a pointer and a length inside: offsets 16 and 24 of the input
// record for writing, 0 and 8 of the output record for reading. They are set with memcpy because a
// byte array need not be aligned for a pointer.
TEST_F(UsbTest, ConfigurationWriteThenRead) {
    GF_USB_LOGIN_INFO login = LoginRecord(true);
    const int32_t iId = GF_USB_LoginUSBDevice(&login, 0, nullptr, nullptr);
    ASSERT_GE(iId, 0);
    const uint32_t uCommand = 2001;
    uint8_t written[24];
    for (uint32_t i = 0; i < sizeof(written); ++i)
        written[i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t inRec[GF_USB_CONFIG_IN_SIZE] = {};
    uint8_t outRec[GF_USB_CONFIG_OUT_SIZE] = {};
    void* pWritten = written;
    memcpy(inRec + 16, &pWritten, sizeof(pWritten));
    const uint32_t uLen = sizeof(written);
    memcpy(inRec + 24, &uLen, sizeof(uLen));
    ASSERT_EQ(GF_USB_SetSeviceConfig(iId, uCommand, inRec, outRec), 0);

    uint8_t readBack[64] = {};
    void* pRead = readBack;
    memcpy(outRec, &pRead, sizeof(pRead));
    // The length field works both ways: it goes in as the room available, 64, and comes back as
    // the bytes delivered, 24.
    const uint32_t uRoom = sizeof(readBack);
    memcpy(outRec + 8, &uRoom, sizeof(uRoom));
    ASSERT_EQ(GF_USB_GetDeviceConfig(iId, uCommand, inRec, outRec), 0);
    EXPECT_EQ(U32At(outRec + 8), sizeof(written));
    EXPECT_EQ(memcmp(readBack, written, sizeof(written)), 0);

    // A library claiming more than the page's buffer holds is an error.
    {
        COptions options("USB_CONFIG_LEN:100000");
        // The successful read left 24 in this field, so the room of 64 is written again. The
        // failing call must not change it, which the last check of this block confirms.
        memcpy(outRec + 8, &uRoom, sizeof(uRoom));
        EXPECT_EQ(GF_USB_GetDeviceConfig(iId, uCommand, inRec, outRec), -1);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_BUFFER_SMALL_ERROR);
        EXPECT_EQ(U32At(outRec + 8), uRoom);
    }
    libstest::CInject fail("USB_SetDeviceConfig:30");
    EXPECT_EQ(GF_USB_SetSeviceConfig(iId, uCommand, inRec, outRec), -1);
    EXPECT_EQ(GF_GetLastError(), 10030);
}

// The library provides the buffer and the host owns it on success, giving it back with
// GF_Data_Free. On failure no buffer is handed out and the pointer stays null.
TEST_F(UsbTest, TransferHandsTheHostItsBuffer) {
    GF_USB_LOGIN_INFO login = LoginRecord(true);
    const int32_t iId = GF_USB_LoginUSBDevice(&login, 0, nullptr, nullptr);
    ASSERT_GE(iId, 0);
    std::vector<uint8_t> record(GF_USB_TRANS_CONFIG_SIZE, 0);
    record[64] = 0x5A;
    uint32_t uLength = 0;
    uint8_t* pBuffer = nullptr;
    ASSERT_EQ(GF_USB_TransConfig(&uLength, &pBuffer, iId, record.data()), 0);
    ASSERT_NE(pBuffer, nullptr);
    EXPECT_EQ(uLength, 1000u);
    EXPECT_EQ(pBuffer[0], 0x5A);
    EXPECT_EQ(pBuffer[999], static_cast<uint8_t>(999 ^ 0x5A));
    EXPECT_EQ(GF_Data_Free(pBuffer), 0);

    // Reset after the free, so that the null checks below speak of the failing calls and not of
    // the old buffer.
    pBuffer = nullptr;
    {
        // An answer too large for the library's limit is refused as a whole, not cut short.
        COptions options("USB_TRANS_LEN:600000");
        EXPECT_EQ(GF_USB_TransConfig(&uLength, &pBuffer, iId, record.data()), -1);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_BUFFER_SMALL_ERROR);
        EXPECT_EQ(pBuffer, nullptr);
    }
    libstest::CInject fail("USB_TransConfig:8");
    EXPECT_EQ(GF_USB_TransConfig(&uLength, &pBuffer, iId, record.data()), -1);
    EXPECT_EQ(GF_GetLastError(), 10008);
    EXPECT_EQ(pBuffer, nullptr);
}

// Eight hex digits are read as four serial bytes, in either case, and the six key bytes come back
// as twelve upper-case digits.
TEST_F(UsbTest, CardKeyFromSerialText) {
    char szKey[GF_USB_AUTH_KEY_TEXT_SIZE + 1] = {};
    ASSERT_EQ(GF_USB_GetAuthKey("0a1b2c3d", 3, szKey), 0);
    EXPECT_TRUE(m_calls.Has("n7_secure n7_auth_key(serial=0A1B2C3D,sector=3)"));
    const uint8_t serial[4] = {0x0A, 0x1B, 0x2C, 0x3D};
    char szExpect[13] = {};
    // Key byte i is the serial byte at i % 4 XORed with 3 + 0x11 * i: index 0 gives 0A ^ 03 = 09,
    // index 4 wraps to 0A ^ 47 = 4D, and the whole key is 090F090B4D43. Each terminator is
    // overwritten by the next pair.
    for (int i = 0; i < 6; ++i)
        snprintf(szExpect + 2 * i, 3, "%02X", static_cast<uint8_t>(serial[i % 4] ^ (3 + 0x11 * i)));
    EXPECT_STREQ(szKey, szExpect);

    EXPECT_EQ(GF_USB_GetAuthKey("0a1b2c", 3, szKey), -1);  // too short
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    // The length is right, but g is not a hex digit.
    EXPECT_EQ(GF_USB_GetAuthKey("0a1b2g3d", 3, szKey), -1);
    // A refused key follows the USB error rule: 10000 + the USB library's code.
    libstest::CInject fail("n7_auth_key:4");
    EXPECT_EQ(GF_USB_GetAuthKey("0A1B2C3D", 3, szKey), -1);
    // The injected 4 belongs to the card-key library; the USB library has no error of its own, so
    // nothing is added to the base.
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_USBSDK_BASE);
}

// The fixture has already started the library from the full folder, so it is finished and started
// again from one without the USB library. That start still succeeds; only the calls that need the
// missing library fail.
TEST_F(UsbTest, MissingUsbLibraryFailsEveryCallWith700) {
    GF_FiniLib();
    libstest::CLibFolder folder({MOX_DSO_FILE("ZRUSBSDK")});
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    int32_t iCount = 0;
    std::vector<uint8_t> list(static_cast<size_t>(GF_USB_MAX_DEVICES) * GF_USB_DEVICE_RECORD_SIZE);
    EXPECT_EQ(GF_USB_EnumUSBDevices(&iCount, list.data()), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLUGINSDK_ERROR);
    EXPECT_EQ(GF_USB_LoginDefaultDevice(1), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLUGINSDK_ERROR);
}

// This USB library has no entry to ask for its last error, so the injected 12 cannot be read and
// 9999 stands in for 10012.
TEST_F(UsbTest, MissingLastErrorEntryGives9999) {
    GF_FiniLib();
    libstest::CLibFolder folder(
        {}, {{MOX_DSO_FILE("ZRUSBSDK"), gftest::StandinVariantDir("nousberror") + "/" MOX_DSO_FILE("ZRUSBSDK")}});
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    libstest::CInject fail("USB_Login:12");
    EXPECT_EQ(GF_USB_LoginDefaultDevice(1), -1);
    EXPECT_EQ(GF_GetLastError(), 9999);
}

TEST_F(UsbTest, DefaultAccountIsASetting) {
    CUsbAccountSettings& settings = CUsbAccountSettings::GetInstance();
    ASSERT_TRUE(settings.Set("service", "n3wPass"));
    // A refused account changes nothing: the login below still uses the pair set before it.
    EXPECT_FALSE(settings.Set("service", "a-password-of-20-chr"));  // does not fit its field
    gftest::CDebugCapture debug;
    const int32_t iId = GF_USB_LoginDefaultDevice(2);
    // The settings object is shared by the whole process, so it is reset before the assertion,
    // which could leave the test early.
    settings.Reset();
    ASSERT_GE(iId, 0);
    std::ostringstream expect;
    expect << "user=service,pwlen=7,pwhash=" << std::hex << std::uppercase << TextHash("n3wPass");
    EXPECT_NE(LoginLine(m_calls).find(expect.str()), std::string::npos) << LoginLine(m_calls);
    EXPECT_FALSE(debug.Contains("n3wPass"));
}
