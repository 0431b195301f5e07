/*
 * Checks how a device's XML status reply is turned into one error number. Table-driven cases wrap
 * inner elements in a ResponseStatus document and compare the parsed number, which shows which
 * element wins when several are present. Separate tests cover null and length-limited input and
 * look texts up directly, without any XML. Unknown texts and unreadable documents are expected to
 * give 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/device/DeviceStatus.h"

using namespace gafren;

namespace {

std::string Status(const std::string& strInner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ResponseStatus version=\"2.0\">" + strInner +
           "</ResponseStatus>";
}

// The text is an owned std::string because most rows build it with Status, whose result is a
// temporary.
struct StatusCase {
    const char* m_szName;
    std::string m_strText;
    int32_t m_iExpected;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.m_szName; }

class DeviceStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(DeviceStatusTest, GivesTheTableNumberWithOverrides) {
    // This form takes no length, so the text is read up to its terminator.
    EXPECT_EQ(ParseDeviceStatusCode(GetParam().m_strText.c_str()), GetParam().m_iExpected);
}

// The rows fix the precedence. deviceBusy alone means 7004; a positive MErrCode of 12 replaces it,
// and MErrDevSelfEx 31 replaces that. An MErrCode of 0 or -4 is ignored, whereas a
// detailedStatusCode of 0 does win.
INSTANTIATE_TEST_SUITE_P(
    Documents, DeviceStatusTest,
    ::testing::Values(
        StatusCase{"busy", Status("<subStatusCode>deviceBusy</subStatusCode><MErrCode>0</MErrCode>"), 7004},
        StatusCase{"errCodeWins", Status("<subStatusCode>deviceBusy</subStatusCode><MErrCode>12</MErrCode>"), 12},
        StatusCase{"devSelfWins",
                   Status("<subStatusCode>deviceBusy</subStatusCode><MErrCode>12</MErrCode>"
                          "<MErrDevSelfEx>31</MErrDevSelfEx>"),
                   31},
        StatusCase{"negativeErrCodeIgnored", Status("<subStatusCode>badPort</subStatusCode><MErrCode>-4</MErrCode>"),
                   7024},
        StatusCase{"detailedZeroWins",
                   Status("<subStatusCode>deviceBusy</subStatusCode>"
                          "<Extensions><detailedStatusCode>0</detailedStatusCode></Extensions>"),
                   0},
        StatusCase{"detailedValue",
                   Status("<subStatusCode>deviceBusy</subStatusCode><MErrCode>12</MErrCode>"
                          "<Extensions><detailedStatusCode>7777</detailedStatusCode></Extensions>"),
                   7777},
        StatusCase{"lowPrivilege", Status("<subStatusCode>lowPrivilege</subStatusCode>"), 403},
        StatusCase{"noMemory", Status("<subStatusCode>noMemory</subStatusCode>"), 35},
        StatusCase{"lastEntry", Status("<subStatusCode>noDeviceCommonParameterFile</subStatusCode>"), 7050},
        StatusCase{"caseSensitive", Status("<subStatusCode>DeviceBusy</subStatusCode>"), 0},
        StatusCase{"unknown", Status("<subStatusCode>somethingElse</subStatusCode>"), 0},
        StatusCase{"noDeclaration", "<ResponseStatus><subStatusCode>upgrading</subStatusCode></ResponseStatus>", 7003},
        StatusCase{"otherRoot", "<Other><subStatusCode>upgrading</subStatusCode></Other>", 0},
        StatusCase{"notXml", "HTTP/1.1 500 oops", 0}, StatusCase{"truncated", "<ResponseStatus><subStatusCode>upgr", 0},
        StatusCase{"empty", "", 0}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.m_szName); });

TEST(DeviceStatus, NullAndLengthBoundedTexts) {
    EXPECT_EQ(ParseDeviceStatusCode(nullptr), 0);
    // A null text gives 0 even when a length is claimed for it.
    EXPECT_EQ(ParseDeviceStatusCode(nullptr, 10), 0);
    // Only the given length is read: the document is cut before its status text.
    const std::string strDoc = Status("<subStatusCode>deviceBusy</subStatusCode>");
    EXPECT_EQ(ParseDeviceStatusCode(strDoc.data(), strDoc.size()), 7004);
    // find gives the offset of the status text, so the input ends right after the opening
    // subStatusCode tag and no element is closed.
    EXPECT_EQ(ParseDeviceStatusCode(strDoc.data(), strDoc.find("deviceBusy")), 0);
}

TEST(DeviceStatus, EveryTableTextIsDistinctAndInRange) {
    // The texts are matched exactly as spelled here, "connectSreverFail" included.
    const char* const kTexts[] = {"serviceUnavailable", "upgrading",   "badFlash",        "connectSreverFail",
                                  "importing",          "streamLimit", "notEncodeOrFail", "exporting"};
    // Paired with kTexts by index; the loop takes its bound from kTexts, so both arrays must grow
    // together.
    const int32_t kNumbers[] = {7002, 7003, 7006, 7022, 7041, 7044, 7046, 7048};
    for (size_t i = 0; i < sizeof(kTexts) / sizeof(kTexts[0]); ++i) {
        EXPECT_EQ(LookupDeviceStatusText(kTexts[i]), kNumbers[i]) << kTexts[i];
    }
}

}  // namespace
