// The USB unit's one-per-entry wrappers: their results and the last error
// each leaves, against the USB and fingerprint stand-ins.
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "core/libs/ResultPolicies.h"
#include "core/state/LastError.h"
#include "services/usb/CUSBSDKModule.h"
#include "tests/usb/UsbTestSupport.h"
#include "runtime/mox_dsoname.h"

using namespace gafren;

using namespace usbtest;

namespace {

// The module is one object shared by every case in the process, so whatever a case loads or
// initialises it must undo before it ends.
CUSBSDKModule& Module() { return CUSBSDKModule::GetInstance(); }

// Which USB library the unit loads for a case.
enum class UsbLib { Standin, NoLastError, Absent };

// ERROR_UNTOUCHED is put in place just before the call under test and expected back when the
// wrapper stores nothing. UNKNOWN_HANDLE is passed to Logout without a login having given it.
// ENROLL_OTHER has to equal the number in the "FINGREL_RESULT:7" option.
enum : int32_t { ERROR_UNTOUCHED = 0, UNKNOWN_HANDLE = 4242, ENROLL_OTHER = 7 };

// A login record and device information record the stand-in accepts.
struct LoginRecords {
    // Each record begins with its own size, written before use. The text goes in without a
    // terminator, 5 bytes for "admin" and 2 for "pw"; the zeros around it come from the members'
    // initialisers, which run before this body.
    LoginRecords() {
        WriteU32(login, USB_LOGIN_RECORD_SIZE);
        std::memcpy(login + USB_LOGIN_USER_OFFSET, "admin", 5);
        std::memcpy(login + USB_LOGIN_PASSWORD_OFFSET, "pw", 2);
        WriteU32(info, USB_DEVICE_INFO_SIZE);
    }
    // Copied bytewise because a position in a byte array need not be aligned for a uint32_t.
    static void WriteU32(uint8_t* p, uint32_t n) { std::memcpy(p, &n, sizeof(n)); }
    uint8_t login[USB_LOGIN_RECORD_SIZE] = {};
    uint8_t info[USB_DEVICE_INFO_SIZE] = {};
};

// A negative login result is returned as it is and next never runs, so a login failure shows up as
// the case's own result. Handle 0 counts as a success: with USB_LOGIN_HANDLE:0, next(0) is called.
// There is no logout here; a case that wants one does it in next.
int32_t LoginThen(const std::function<int32_t(int32_t)>& next) {
    LoginRecords records;
    const int32_t iHandle = Module().Login(records.login, records.info);
    return iHandle < 0 ? iHandle : next(iHandle);
}

// Configuration records with a buffer of their own for the stand-in to fill.
int32_t ConfigCall(bool bGet, int32_t iHandle) {
    // Both records point at this one local buffer, so the request has to be made before the
    // function returns.
    uint8_t buffer[64] = {1, 2, 3};
    uint8_t in[USB_CONFIG_IN_SIZE] = {};
    uint8_t out[USB_CONFIG_OUT_SIZE] = {};
    void* pBuffer = buffer;
    const uint32_t nLength = sizeof(buffer);
    // The pointer's own value is stored in the record, not the bytes it points to; the length
    // beside it is the full 64.
    std::memcpy(in + USB_CONFIG_IN_BUFFER_OFFSET, &pBuffer, sizeof(pBuffer));
    std::memcpy(in + USB_CONFIG_IN_LENGTH_OFFSET, &nLength, sizeof(nLength));
    std::memcpy(out + USB_CONFIG_OUT_BUFFER_OFFSET, &pBuffer, sizeof(pBuffer));
    std::memcpy(out + USB_CONFIG_OUT_LENGTH_OFFSET, &nLength, sizeof(nLength));
    const uint32_t nCommand = 2000;
    return bGet ? Module().GetDeviceConfig(iHandle, nCommand, in, out)
                : Module().SetDeviceConfig(iHandle, nCommand, in, out);
}

// Fills a record with three pointer and size pairs, one output buffer and two work buffers. The
// vectors are locals that live until TransConfig returns.
int32_t TransCall(int32_t iHandle) {
    std::vector<uint8_t> record(USB_TRANS_RECORD_SIZE, 0);
    std::vector<uint8_t> outBuf(USB_TRANS_OUT_BUFFER_SIZE), work1(USB_TRANS_WORK_BUFFER_SIZE),
        work2(USB_TRANS_WORK_BUFFER_SIZE);
    // Takes the vector by reference, since a copy would leave the record pointing at memory freed
    // when the lambda ends. For the same reason no vector may be resized once it has been put.
    auto put = [&](uint32_t nPtrAt, uint32_t nSizeAt, std::vector<uint8_t>& buf) {
        void* p = buf.data();
        const uint32_t n = static_cast<uint32_t>(buf.size());
        std::memcpy(record.data() + nPtrAt, &p, sizeof(p));
        std::memcpy(record.data() + nSizeAt, &n, sizeof(n));
    };
    put(USB_TRANS_OUT_BUFFER_OFFSET, USB_TRANS_OUT_SIZE_OFFSET, outBuf);
    put(USB_TRANS_WORK1_BUFFER_OFFSET, USB_TRANS_WORK1_SIZE_OFFSET, work1);
    put(USB_TRANS_WORK2_BUFFER_OFFSET, USB_TRANS_WORK2_SIZE_OFFSET, work2);
    return Module().TransConfig(iHandle, record.data());
}

// One row of the table: the setup, the call, and the two things checked after it. The call runs
// when loading and USBInit have already been tried, so it needs to do neither itself.
struct WrapperCase {
    const char* pszName;
    UsbLib lib;
    const char* pszFail;    // GAFREN_STANDIN_FAIL while the call runs, or ""
    const char* pszOption;  // GAFREN_STANDIN_OPTION while the call runs, or ""
    std::function<int32_t()> call;
    int32_t iResult;
    uint32_t uError;  // ERROR_UNTOUCHED: the call leaves the last error alone
};

// GoogleTest finds this by argument lookup and prints the name in failure messages instead of the
// struct's bytes.
void PrintTo(const WrapperCase& c, std::ostream* pOut) { *pOut << c.pszName; }

// GoogleTest accepts only letters, digits and underscores here, and each name must be unique
// within the suite.
std::string CaseName(const ::testing::TestParamInfo<WrapperCase>& info) { return info.param.pszName; }

void IgnoreMessage(int32_t, char*) {}

// The handler is taken out again: the stand-in keeps it for the process.
int32_t InstallThenRemove() {
    // The install result is saved before the removal, but the test reads the last error after
    // both. With the injected failure both calls fail and leave the same base code; without it
    // neither touches the error.
    const int32_t iResult = Module().InstallMessageHandler(IgnoreMessage);
    Module().RemoveMessageHandler();
    return iResult;
}

// Enrolment needs the module open.
int32_t EnrollOnOpenDevice() {
    uint8_t tmpl[FINGREL_TEMPLATE_SIZE] = {};
    // A failed open returns early, so enrolment is not tried on a closed device.
    if (Module().OpenFingerDevice() != 0) return LIB_RESULT_FAILED;
    // Kept before the close, whose result is dropped. A successful close leaves the last error
    // alone, so the code stored by FpEnroll is still there for the test.
    const int32_t iResult = Module().FpEnroll(tmpl);
    Module().CloseFingerDevice();
    return iResult;
}

// A failure is given as entry and code. The USB_ wrappers are expected to add that code to 10000,
// so "USB_Init:12" gives 10012, and a count of zero devices gives plain 10000. With the library
// variant lacking the last error entry, 9999 is expected. The finger wrappers store
// GF_ERROR_USBSDK_BASE with nothing added, so the 6 of "Fingrel_OpenDevice:6" does not appear. The
// failure result differs too: 0 for init, count, logout, activation and configuration, -1 for
// login and most finger calls.
const WrapperCase kCases[] = {
    {"UsbInitFailureAddsTheLibraryCode", UsbLib::Standin, "USB_Init:12", "", [] { return Module().USBInit(); }, 0,
     10012},
    {"CountReportsTheDevices", UsbLib::Standin, "", "USB_DEVICES:3", [] { return Module().GetDeviceCount(nullptr); }, 3,
     ERROR_UNTOUCHED},
    {"CountOfNoneIsAFailure", UsbLib::Standin, "", "USB_DEVICES:0", [] { return Module().GetDeviceCount(nullptr); }, 0,
     10000},
    {"CountFailure", UsbLib::Standin, "USB_GetDeviceCountEx:5", "", [] { return Module().GetDeviceCount(nullptr); }, 0,
     10005},
    {"CountWithoutLastErrorEntry", UsbLib::NoLastError, "USB_GetDeviceCountEx:5", "",
     [] { return Module().GetDeviceCount(nullptr); }, 0, 9999},
    {"CountLibraryAbsent", UsbLib::Absent, "", "", [] { return Module().GetDeviceCount(nullptr); }, 0,
     GF_ERROR_PLUGINSDK_ERROR},
    {"LastErrorLibraryAbsent", UsbLib::Absent, "", "", [] { return Module().GetLastErrorCode(); }, -1,
     GF_ERROR_PLUGINSDK_ERROR},
    {"LoginGivesTheHandle", UsbLib::Standin, "", "USB_LOGIN_HANDLE:9",
     [] { return LoginThen([](int32_t h) { return h; }); }, 9, ERROR_UNTOUCHED},
    {"LoginHandleZeroIsASuccess", UsbLib::Standin, "", "USB_LOGIN_HANDLE:0",
     [] { return LoginThen([](int32_t h) { return h; }); }, 0, ERROR_UNTOUCHED},
    {"LoginFailure", UsbLib::Standin, "USB_Login:21", "", [] { return LoginThen([](int32_t h) { return h; }); }, -1,
     10021},
    {"LoginWithoutLastErrorEntry", UsbLib::NoLastError, "USB_Login:21", "",
     [] { return LoginThen([](int32_t h) { return h; }); }, -1, 9999},
    {"LoginLibraryAbsent", UsbLib::Absent, "", "", [] { return LoginThen([](int32_t h) { return h; }); }, -1,
     GF_ERROR_PLUGINSDK_ERROR},
    {"LogoutAfterLogin", UsbLib::Standin, "", "",
     [] { return LoginThen([](int32_t h) { return Module().Logout(h); }); }, 1, ERROR_UNTOUCHED},
    {"LogoutOfAnUnknownHandle", UsbLib::Standin, "", "", [] { return Module().Logout(UNKNOWN_HANDLE); }, 0, 10001},
    {"LogoutLibraryAbsent", UsbLib::Absent, "", "", [] { return Module().Logout(1); }, 0, GF_ERROR_PLUGINSDK_ERROR},
    {"Activate", UsbLib::Standin, "", "", [] { return Module().Activate(1, nullptr); }, 1, ERROR_UNTOUCHED},
    {"ActivateFailure", UsbLib::Standin, "USB_Active:33", "", [] { return Module().Activate(1, nullptr); }, 0, 10033},
    {"ActivateLibraryAbsent", UsbLib::Absent, "", "", [] { return Module().Activate(1, nullptr); }, 0,
     GF_ERROR_PLUGINSDK_ERROR},
    {"GetConfig", UsbLib::Standin, "", "", [] { return LoginThen([](int32_t h) { return ConfigCall(true, h); }); }, 1,
     ERROR_UNTOUCHED},
    {"GetConfigFailure", UsbLib::Standin, "USB_GetDeviceConfig:40", "",
     [] { return LoginThen([](int32_t h) { return ConfigCall(true, h); }); }, 0, 10040},
    {"GetConfigLibraryAbsent", UsbLib::Absent, "", "", [] { return ConfigCall(true, 1); }, 0, GF_ERROR_PLUGINSDK_ERROR},
    {"SetConfig", UsbLib::Standin, "", "", [] { return LoginThen([](int32_t h) { return ConfigCall(false, h); }); }, 1,
     ERROR_UNTOUCHED},
    {"SetConfigFailure", UsbLib::Standin, "USB_SetDeviceConfig:41", "",
     [] { return LoginThen([](int32_t h) { return ConfigCall(false, h); }); }, 0, 10041},
    {"SetConfigWithoutLastErrorEntry", UsbLib::NoLastError, "USB_SetDeviceConfig:41", "",
     [] { return LoginThen([](int32_t h) { return ConfigCall(false, h); }); }, 0, 9999},
    {"TransConfig", UsbLib::Standin, "", "", [] { return LoginThen(TransCall); }, 1, ERROR_UNTOUCHED},
    {"TransConfigFailure", UsbLib::Standin, "USB_TransConfig:42", "", [] { return LoginThen(TransCall); }, 0, 10042},
    {"TransConfigLibraryAbsent", UsbLib::Absent, "", "", [] { return TransCall(1); }, 0, GF_ERROR_PLUGINSDK_ERROR},
    {"FingerOpen", UsbLib::Standin, "", "", [] { return Module().OpenFingerDevice(); }, 0, ERROR_UNTOUCHED},
    {"FingerOpenFailureStoresTheBaseAlone", UsbLib::Standin, "Fingrel_OpenDevice:6", "",
     [] { return Module().OpenFingerDevice(); }, -1, GF_ERROR_USBSDK_BASE},
    {"FingerClose", UsbLib::Standin, "", "", [] { return Module().CloseFingerDevice(); }, 0, ERROR_UNTOUCHED},
    {"FingerCloseFailure", UsbLib::Standin, "Fingrel_CloseDevice:6", "", [] { return Module().CloseFingerDevice(); },
     -1, GF_ERROR_USBSDK_BASE},
    {"FingerTimeout", UsbLib::Standin, "", "", [] { return Module().SetFingerTimeout(10); }, 0, ERROR_UNTOUCHED},
    {"FingerTimeoutFailure", UsbLib::Standin, "Fingrel_SetTimeout:8", "", [] { return Module().SetFingerTimeout(10); },
     -1, GF_ERROR_USBSDK_BASE},
    {"FingerCollectTimes", UsbLib::Standin, "", "", [] { return Module().SetFingerCollectTimes(3); }, 0,
     ERROR_UNTOUCHED},
    {"FingerCollectTimesFailure", UsbLib::Standin, "Fingrel_SetCollectTimes:8", "",
     [] { return Module().SetFingerCollectTimes(3); }, -1, GF_ERROR_USBSDK_BASE},
    {"FingerInstallHandler", UsbLib::Standin, "", "", InstallThenRemove, 0, ERROR_UNTOUCHED},
    {"FingerInstallHandlerFailure", UsbLib::Standin, "Fingrel_InstallMessageHandler:9", "", InstallThenRemove, -1,
     GF_ERROR_USBSDK_BASE},
    {"FingerRemoveHandlerFailure", UsbLib::Standin, "Fingrel_InstallMessageHandler:9", "",
     [] { return Module().RemoveMessageHandler(); }, -1, GF_ERROR_USBSDK_BASE},
    {"FingerEnrollFailure", UsbLib::Standin, "Fingrel_FpEnroll:3", "", EnrollOnOpenDevice, FINGREL_ENROLL_RESULT3,
     GF_ERROR_USBSDK_BASE},
    {"FingerEnroll", UsbLib::Standin, "", "", EnrollOnOpenDevice, FINGREL_ENROLL_OK, ERROR_UNTOUCHED},
    {"FingerEnrollOtherResultPassesThrough", UsbLib::Standin, "", "FINGREL_RESULT:7", EnrollOnOpenDevice, ENROLL_OTHER,
     GF_ERROR_USBSDK_BASE},
};

// UsbTest already brings the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring a second one.
class UsbWrapperTest : public UsbTest, public ::testing::WithParamInterface<WrapperCase> {};

TEST_P(UsbWrapperTest, ResultAndLastError) {
    const WrapperCase& c = GetParam();
    // Declared outside the branches so that the folder object lasts until the test body ends,
    // after the library has been unloaded.
    std::unique_ptr<libstest::CLibFolder> pFolder;
    // Absent leaves the USB library out of the folder. NoLastError leaves nothing out but puts the
    // "nousberror" variant in its place.
    if (c.lib == UsbLib::Absent)
        pFolder = std::make_unique<libstest::CLibFolder>(std::set<std::string>{MOX_DSO_FILE("ZRUSBSDK")});
    else if (c.lib == UsbLib::NoLastError)
        pFolder = std::make_unique<libstest::CLibFolder>(
            std::set<std::string>{},
            std::vector<std::pair<std::string, std::string>>{
                {MOX_DSO_FILE("ZRUSBSDK"), gftest::StandinVariantDir("nousberror") + "/" MOX_DSO_FILE("ZRUSBSDK")}});
    if (pFolder) {
        // The library path is given at initialisation, so the library is stopped and started again
        // on the folder.
        GF_FiniLib();
        ASSERT_EQ(GF_InitLib(pFolder->Path().c_str()), 0);
    }
    const bool bLoaded = Module().LoadUSBSDKMdLib() == 1;
    // Also proves the setup: an Absent case in which the library still loaded would stop here.
    ASSERT_EQ(bLoaded, c.lib != UsbLib::Absent);
    // Done before any failure is injected, so "USB_Init:12" strikes only the case's own USBInit
    // call.
    const bool bStarted = Module().USBInit() == 1;
    {
        // The inner block limits the injected failure and options to the call, so the cleanup
        // below runs without them.
        libstest::CInject fail(c.pszFail);
        COptions options(c.pszOption);
        // Set after loading and initialising, which may leave errors of their own, for example
        // when the library is absent.
        SetSDKLastError(ERROR_UNTOUCHED);
        EXPECT_EQ(c.call(), c.iResult);
        EXPECT_EQ(GetSDKLastError(), c.uError);
    }
    // Undoes only what succeeded, in reverse order: cleanup needs the library still loaded.
    if (bStarted) Module().USBCleanup();
    if (bLoaded) Module().UnloadUSBSDKMdLib();
    // A failed init must not count. In the USB_Init:12 case one init succeeded and one failed, so
    // the single cleanup has to bring the count back to 0.
    EXPECT_EQ(Module().GetInitCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Entries, UsbWrapperTest, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
