// Fingerprint enrolment through the exports, against the fingerprint stand-in.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/codec/Base64.h"
#include "tests/common/Wait.h"
#include "tests/usb/UsbTestSupport.h"

using namespace gafren;

using namespace usbtest;

namespace {

// Runs fingerprint enrolments through the exports and checks what reaches the host's callback.
// OnFinger appends each message to a global list under g_lock and wakes the waiters; the tests
// wait for a result code, then work on a copy of the list. The list outlives a single test, so the
// fixture empties it after the library has started. A test logs in, sets the callback, starts the
// enrolment and waits, in that order.
struct FINGER_MESSAGE {
    int32_t iCode;
    std::string strData;
    int32_t iLength;
};

// Guards g_messages, which the callback fills while the test reads it; g_cv is waited on with this
// same lock.
std::mutex g_lock;
std::condition_variable g_cv;
std::vector<FINGER_MESSAGE> g_messages;

// The text is copied into the list, so nothing depends on pData after the return. A null pointer
// is stored as "(null)", since a std::string cannot be built from null, and the tests can then
// tell it from empty text.
void OnFinger(int32_t iCode, char* pData, int32_t iLength) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_messages.push_back({iCode, pData ? pData : "(null)", iLength});
    g_cv.notify_all();
}

// Returns a copy, so a test can index it without the lock even if further messages arrive
// meanwhile.
std::vector<FINGER_MESSAGE> Messages() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_messages;
}

// Waits for the enrolment's own result (99 to 102).
bool WaitForResult() {
    std::unique_lock<std::mutex> lock(g_lock);
    // The whole list is searched, so a result that arrived before the wait began still counts.
    // Capture messages carry code 1, below the result codes, and do not end the wait.
    return gftest::WaitUntil(g_cv, lock, [] {
        for (const FINGER_MESSAGE& m : g_messages)
            if (m.iCode >= GF_FINGER_TEMPLATE) return true;
        return false;
    });
}

class FingerTest : public UsbTest {
protected:
    void SetUp() override {
        UsbTest::SetUp();
        std::lock_guard<std::mutex> guard(g_lock);
        g_messages.clear();
    }
    void TearDown() override {
        GF_FiniLib();  // joins any enrolment before the messages go
        UsbTest::TearDown();
    }
    // Type 1 selects the fingerprint module. Returns the session id, or -1 when the module cannot
    // be opened.
    int32_t OpenFinger() {
        GF_USB_LOGIN_INFO login = LoginRecord(false);
        return GF_USB_LoginUSBDevice(&login, 1, nullptr, nullptr);
    }
};

}  // namespace

TEST_F(FingerTest, EnrolmentDeliversCaptureMessagesAndTheTemplate) {
    const int32_t iId = OpenFinger();
    ASSERT_GE(iId, 0);
    ASSERT_EQ(GF_USB_SetFingerMessageCallback(OnFinger), 0);
    EXPECT_EQ(GF_USB_StartEnrollFinger(nullptr, 20, 3), iId);
    ASSERT_TRUE(WaitForResult());
    const std::vector<FINGER_MESSAGE> messages = Messages();
    // Three captures asked for give three capture messages and one result.
    ASSERT_EQ(messages.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(messages[i].iCode, 1);
        EXPECT_EQ(messages[i].strData, "capture " + std::to_string(i + 1) + "/3");
        EXPECT_EQ(messages[i].iLength, 0);
    }
    const FINGER_MESSAGE& result = messages[3];
    EXPECT_EQ(result.iCode, GF_FINGER_TEMPLATE);
    // Base64 turns each 3 bytes, or part of them, into 4 characters: 512 bytes make 171 groups,
    // and 171 * 4 = 684.
    EXPECT_EQ(result.iLength, 684);
    ASSERT_EQ(result.strData.size(), 684u);
    unsigned char tmpl[600] = {};
    ASSERT_EQ(Base64Decode(tmpl, sizeof(tmpl), result.strData.c_str()), 512);
    // The expected byte wraps at 256: index 0 gives 3, index 40 gives 283 - 256 = 27.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(tmpl[i], static_cast<unsigned char>(i * 7 + 3)) << i;
    EXPECT_TRUE(m_calls.Has("Fingrel_SDK Fingrel_SetTimeout(20)"));
    EXPECT_TRUE(m_calls.Has("Fingrel_SDK Fingrel_SetCollectTimes(3)"));

    // Another start after the result is allowed.
    EXPECT_EQ(GF_USB_StartEnrollFinger(nullptr, 20, 1), iId);
    EXPECT_EQ(GF_USB_StopEnrollFinger(), 0);
    EXPECT_EQ(GF_USB_LogoutDevice(iId), 1);
    EXPECT_TRUE(m_calls.Has("Fingrel_SDK Fingrel_CloseDevice()"));
}

// A result code and a failing enrol call go through the same mapping: result 2 and an
// Fingrel_FpEnroll error of 2 both give GF_FINGER_MSG_101. Result 7 falls back to the code that
// result 1 gets.
TEST_F(FingerTest, EnrolmentResultsBecomeCodes) {
    struct Case {
        const char* pszOption;
        const char* pszFail;
        int32_t iCode;
    } cases[] = {
        {"FINGREL_RESULT:1", "", GF_FINGER_MSG_100},   {"FINGREL_RESULT:2", "", GF_FINGER_MSG_101},
        {"FINGREL_RESULT:3", "", GF_FINGER_MSG_102},   {"FINGREL_RESULT:7", "", GF_FINGER_MSG_100},
        {"", "Fingrel_FpEnroll:2", GF_FINGER_MSG_101},
    };
    const int32_t iId = OpenFinger();
    ASSERT_GE(iId, 0);
    ASSERT_EQ(GF_USB_SetFingerMessageCallback(OnFinger), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszOption) + c.pszFail);
        {
            // Without this, WaitForResult would find the previous case's result and return at
            // once.
            std::lock_guard<std::mutex> guard(g_lock);
            g_messages.clear();
        }
        COptions options(c.pszOption);
        libstest::CInject fail(c.pszFail);
        ASSERT_EQ(GF_USB_StartEnrollFinger(nullptr, 20, 0), iId);
        ASSERT_TRUE(WaitForResult());
        // Capture messages may come before the result, so the last entry is the one to check.
        const FINGER_MESSAGE result = Messages().back();
        EXPECT_EQ(result.iCode, c.iCode);
        EXPECT_EQ(result.strData, "(null)");
        EXPECT_EQ(result.iLength, 0);
        // Stopped inside the loop, while this case's option and injected failure are still in
        // force.
        EXPECT_EQ(GF_USB_StopEnrollFinger(), 0);
    }
}

// When either setting is refused, the start stops before the message handler is installed. The
// injected codes 1 and 5 do not show in the error, which is the bare base value.
TEST_F(FingerTest, StartFailuresInstallNoHandler) {
    const int32_t iId = OpenFinger();
    ASSERT_GE(iId, 0);
    for (const char* pszFail : {"Fingrel_SetTimeout:1", "Fingrel_SetCollectTimes:5"}) {
        SCOPED_TRACE(pszFail);
        m_calls.Clear();
        libstest::CInject fail(pszFail);
        EXPECT_EQ(GF_USB_StartEnrollFinger(nullptr, 20, 3), -1);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_USBSDK_BASE);
        EXPECT_EQ(m_calls.CountPrefix("Fingrel_SDK Fingrel_InstallMessageHandler"), 0u);
    }
}

// A null callback is accepted and the start still returns the session id, but the enrol call is
// never made.
TEST_F(FingerTest, StartWithoutCallbackReportsNothing) {
    const int32_t iId = OpenFinger();
    ASSERT_GE(iId, 0);
    ASSERT_EQ(GF_USB_SetFingerMessageCallback(nullptr), 0);
    ASSERT_EQ(GF_USB_StartEnrollFinger(nullptr, 20, 3), iId);
    EXPECT_EQ(GF_USB_LogoutDevice(iId), 1);  // joins the enrolment thread
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(m_calls.CountPrefix("Fingrel_SDK Fingrel_FpEnroll"), 0u);
}

TEST_F(FingerTest, CloseWaitsForTheRunningEnrolmentAndNothingComesAfter) {
    const int32_t iId = OpenFinger();
    ASSERT_GE(iId, 0);
    ASSERT_EQ(GF_USB_SetFingerMessageCallback(OnFinger), 0);
    COptions options("FINGREL_CAPTURE_MS:100");
    ASSERT_EQ(GF_USB_StartEnrollFinger(nullptr, 20, 3), iId);
    // Waiting for the first message makes sure the logout meets an enrolment that has already
    // begun.
    ASSERT_TRUE(gftest::WaitUntil([] { return !Messages().empty(); }));
    EXPECT_EQ(GF_USB_LogoutDevice(iId), 1);
    // The count is taken right after the logout returns; the list must then stay at that size for
    // the 300 ms watched below.
    const size_t nAtClose = Messages().size();
    EXPECT_GE(nAtClose, 1u);
    // The enrolment call returned before the close did: its result is in.
    EXPECT_GE(Messages().back().iCode, GF_FINGER_TEMPLATE);
    EXPECT_TRUE(gftest::StaysFalse([&] { return Messages().size() != nAtClose; }, 300));
}

// Stopping with nothing open is a plain success that leaves no error, while starting or setting a
// callback needs a session and fails with the order error. A login whose device cannot be opened
// gives -1.
TEST_F(FingerTest, ExportsWithoutAFingerprintSession) {
    EXPECT_EQ(GF_USB_StopEnrollFinger(), 0);
    EXPECT_EQ(GF_GetLastError(), 0);
    EXPECT_EQ(GF_USB_StartEnrollFinger(nullptr, 20, 3), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_ORDER_ERROR);
    EXPECT_EQ(GF_USB_SetFingerMessageCallback(OnFinger), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_ORDER_ERROR);

    libstest::CInject fail("Fingrel_OpenDevice:3");
    EXPECT_EQ(OpenFinger(), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_USBSDK_BASE);
}

TEST_F(FingerTest, ANewFingerprintLoginClosesTheOldModule) {
    const int32_t iFirst = OpenFinger();
    ASSERT_GE(iFirst, 0);
    // Cleared so that the close found below can only come from the second login.
    m_calls.Clear();
    const int32_t iSecond = OpenFinger();
    ASSERT_GE(iSecond, 0);
    EXPECT_NE(iSecond, iFirst);
    EXPECT_TRUE(m_calls.Has("Fingrel_SDK Fingrel_CloseDevice()"));
    ASSERT_EQ(GF_USB_SetFingerMessageCallback(OnFinger), 0);
    // The start takes no session id; it answers with the id of the newer login, which shows whose
    // module it used.
    EXPECT_EQ(GF_USB_StartEnrollFinger(nullptr, 20, 1), iSecond);
    ASSERT_TRUE(WaitForResult());
}
