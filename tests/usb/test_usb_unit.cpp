// The USB unit's load and unload rules, where the exports cannot show them.
#include "services/usb/CUSBDeviceSession.h"
#include "services/usb/CUSBSDKModule.h"
#include "tests/usb/UsbTestSupport.h"
#include "runtime/mox_dsoname.h"

using namespace gafren;

using namespace usbtest;

namespace {
// Checks how the shared USB module counts its users and which libraries it keeps, through direct
// calls and through sessions. A session takes a reference when it is made and returns it when
// destroyed, but only if its load succeeded. The module outlives a test, so the cases that need
// the fingerprint library absent skip themselves once it has been loaded.
CUSBSDKModule& Module() { return CUSBSDKModule::GetInstance(); }
}  // namespace

TEST_F(UsbTest, UnitLoadWithoutTheFingerprintLibraryKeepsTheOthersAndTheCount) {
    if (Module().IsFingerLoaded())
        GTEST_SKIP() << "the fingerprint library stays loaded once loaded; run this case in its own process";
    GF_FiniLib();
    libstest::CLibFolder folder({MOX_DSO_FILE("Fingrel_SDK")});
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    // One missing library makes the load report 0 and leaves the count alone, yet the libraries
    // that did load stay in place.
    EXPECT_EQ(Module().LoadUSBSDKMdLib(), 0);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_LOADSDK_ERROR);
    EXPECT_EQ(Module().GetInitCount(), 0);
    EXPECT_TRUE(Module().IsUSBLoaded());
    EXPECT_TRUE(Module().IsAuthKeyLoaded());
    EXPECT_FALSE(Module().IsFingerLoaded());

    // A session made now still exists; its calls to the missing library fail with 700.
    {
        CUSBDeviceSession session(0);
        GF_USB_LOGIN_INFO login = LoginRecord(false);
        EXPECT_EQ(session.LoginUSBDevice(&login, USB_TYPE_FINGER, nullptr, nullptr), -1);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLUGINSDK_ERROR);
    }
    // The session's destructor has run by now; had it returned a reference it never took, the
    // count would not be 0.
    EXPECT_EQ(Module().GetInitCount(), 0);

    GF_FiniLib();
    ASSERT_EQ(GF_InitLib(m_strFolder.c_str()), 0);
    m_calls.Clear();
    // A repeated load fills the gap and now counts as a user.
    EXPECT_EQ(Module().LoadUSBSDKMdLib(), 1);
    EXPECT_EQ(Module().GetInitCount(), 1);
    EXPECT_EQ(m_calls.CountPrefix("ZRUSBSDK load("), 0u);  // only the missing one is loaded
    EXPECT_EQ(m_calls.CountPrefix("Fingrel_SDK load("), 1u);

    // The last unload frees the USB library alone.
    EXPECT_EQ(Module().UnloadUSBSDKMdLib(), 1);
    EXPECT_FALSE(Module().IsUSBLoaded());
    EXPECT_TRUE(Module().IsAuthKeyLoaded());
    EXPECT_TRUE(Module().IsFingerLoaded());
    EXPECT_EQ(Module().GetInitCount(), 0);
}

TEST_F(UsbTest, ASessionWhoseLoadFailedLeavesTheOthersLoaded) {
    if (Module().IsFingerLoaded())
        GTEST_SKIP() << "the fingerprint library stays loaded once loaded; run this case in its own process";
    GF_FiniLib();
    libstest::CLibFolder folder({MOX_DSO_FILE("Fingrel_SDK")});
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    // Held by pointer so that it can be destroyed while the later session is still alive.
    auto pFailed = std::make_unique<CUSBDeviceSession>(0);
    GF_FiniLib();
    ASSERT_EQ(GF_InitLib(m_strFolder.c_str()), 0);
    CUSBDeviceSession good(1);
    EXPECT_EQ(Module().GetInitCount(), 1);
    // One reference too many returned here would bring the count from 1 to 0 and unload the USB
    // library under the good session.
    pFailed.reset();  // must not take the good session's reference
    EXPECT_EQ(Module().GetInitCount(), 1);
    EXPECT_TRUE(Module().IsUSBLoaded());
    int32_t iCount = 0;
    std::vector<uint8_t> list(static_cast<size_t>(GF_USB_MAX_DEVICES) * GF_USB_DEVICE_RECORD_SIZE);
    EXPECT_EQ(good.EnumUSBDevices(&iCount, list.data()), 0);
}

// The constructor records the library's error as 10012 and still takes its reference, but does not
// go on to set up the log.
TEST_F(UsbTest, UsbInitFailureIsOnlyRecorded) {
    libstest::CInject fail("USB_Init:12");
    CUSBDeviceSession session(0);
    EXPECT_EQ(GF_GetLastError(), 10012);
    EXPECT_EQ(Module().GetInitCount(), 1);
    EXPECT_EQ(m_calls.CountPrefix("ZRUSBSDK USB_SetLogToFile(3"), 0u);
}

// Each session starts and cleans up the USB library once for itself, so two sessions give two of
// each. The inner block ends both before the checks: the count is then back at 0 and the library
// unloaded.
TEST_F(UsbTest, NestedSessionsNestTheLibraryStarts) {
    {
        CUSBDeviceSession first(0);
        CUSBDeviceSession second(1);
        EXPECT_EQ(Module().GetInitCount(), 2);
        EXPECT_EQ(m_calls.CountPrefix("ZRUSBSDK USB_Init("), 2u);
    }
    EXPECT_EQ(m_calls.CountPrefix("ZRUSBSDK USB_Cleanup("), 2u);
    EXPECT_EQ(Module().GetInitCount(), 0);
    EXPECT_FALSE(Module().IsUSBLoaded());
    EXPECT_TRUE(m_calls.Has("ZRUSBSDK USB_SetLogToFile(0,(null),0)"));
}
