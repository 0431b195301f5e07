// The upgrade device as a test process on another platform reaches it: run
// by the devsim program in control mode, driven through its remote form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/mox.h"
#include "tests/common/Wait.h"
#include "tests/devsim_control/DevSimControlTest.h"
#include "tools/devsim/control_wire.h"
#include "tools/devsim/devsim_upgrade.h"

using controltest::DevSimControlTest;

namespace {

// One request on a connection of its own, as the upgrade client sends
// them; the whole answer, up to the device's close.
std::string Exchange(uint16_t uPort, const std::string& strRequest) {
    // A failure on the way returns what has come so far, at first an empty string, which then
    // fails the callers' check of the status line.
    MOX_ADDR_T addr;
    std::string got;
    if (MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", uPort, &addr) != MOX_OK) return got;
    MOX_SOCKET s = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    if (s == MOX_INVALID_SOCKET) return got;
    // A short send counts as a failure, and no answer is read after it.
    if (MOX_ConnectWithTimeOut(s, &addr, 3000) == MOX_OK &&
        MOX_Sendn(s, strRequest.data(), static_cast<int32_t>(strRequest.size()), 3000) ==
            static_cast<int32_t>(strRequest.size())) {
        gftest::WaitUntil([&] {
            char buf[4096];
            const int32_t n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), 50);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
            // True ends the loop: 0 means the device closed, and an error other than a timeout
            // means nothing more will come. A timeout only leads to another try, until WaitUntil
            // gives up.
            return n == 0 || (n < 0 && MOX_GetLastSocketError() != MOX_WSAETIMEDOUT);
        });
    }
    MOX_SocketClose(s);
    return got;
}

// The body is bounded by its byte count, so it may hold zero bytes and blank lines.
std::string Put(const std::string& strPath, const std::string& strBody) {
    return "PUT " + strPath + " HTTP/1.1\r\nContent-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
}

// Two answers share one word list and one cursor, so reading the first must leave the cursor
// exactly at the start of the second.
TEST(ControlWire, UpgradeAnswersRoundTrip) {
    // The ten bytes are "<a>" (3), a zero, a line end (2) and "</a>" (4).
    const devsim::UpgradeAnswer a{-3, std::string("<a>\0\r\n</a>", 10), true, 2500};
    std::vector<std::string> words;
    devsim::control::AppendUpgradeAnswerWords(a, &words);
    devsim::control::AppendUpgradeAnswerWords(devsim::UpgradeAnswer(), &words);
    size_t at = 0;
    devsim::UpgradeAnswer b, c;
    ASSERT_TRUE(devsim::control::UpgradeAnswerFromWords(words, &at, &b));
    ASSERT_TRUE(devsim::control::UpgradeAnswerFromWords(words, &at, &c));
    EXPECT_EQ(words.size(), at);
    EXPECT_EQ(-3, b.iStatus);
    EXPECT_EQ(a.strBody, b.strBody);
    EXPECT_TRUE(b.bEarly);
    EXPECT_EQ(2500u, b.uDelayMs);
    EXPECT_EQ(200, c.iStatus);
    EXPECT_FALSE(c.bEarly);
    EXPECT_FALSE(devsim::control::UpgradeAnswerFromWords(words, &at, &c));  // nothing left
}

// The two uploads take the two prepared answers in order, first the early 403, then the 201. The
// two status requests between and after the changes take theirs from SetStatus.
TEST_F(DevSimControlTest, RemoteUpgradeDeviceServesTheSameInterface) {
    const std::string refusal = devsim::UpgradeResponseStatus(6, "bad Version", 7008);
    EXPECT_NE(std::string::npos, refusal.find("<subStatusCode>bad Version</subStatusCode>")) << refusal;
    EXPECT_NE(std::string::npos, refusal.find("<MErrCode>7008</MErrCode>")) << refusal;

    devsim::CUpgradeDevice device;
    // set before the start: they must reach the device
    device.SetAnswers({{403, refusal, true, 0}, {201, "", false, 0}});
    device.SetStatus(true, 40);
    ASSERT_TRUE(device.Start());
    ASSERT_NE(0, device.Port());
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(device.Port()) + "/up", device.Url("/up"));
    EXPECT_EQ(0u, device.UploadsStarted());

    std::string answer = Exchange(device.Port(), Put("/up/1", "early"));
    EXPECT_EQ(0u, answer.rfind("HTTP/1.1 403", 0)) << answer;
    EXPECT_NE(std::string::npos, answer.find(refusal));
    // 13 bytes: a zero, "firmware" (8) and a blank line (4). That blank line must not be taken for
    // the end of a head.
    const std::string body("\0firmware\r\n\r\n", 13);
    answer = Exchange(device.Port(), Put("/up/2", body));
    EXPECT_EQ(0u, answer.rfind("HTTP/1.1 201", 0)) << answer;
    answer = Exchange(device.Port(), "GET /st HTTP/1.1\r\n\r\n");
    EXPECT_NE(std::string::npos, answer.find("<upgrading>true</upgrading>\n<percent>40</percent>")) << answer;

    // The third argument is the HTTP status of the answer, as the next request shows.
    device.SetStatus(false, 100, 500);  // a change while it runs
    answer = Exchange(device.Port(), "GET /st HTTP/1.1\r\n\r\n");
    EXPECT_EQ(0u, answer.rfind("HTTP/1.1 500", 0)) << answer;
    // The poll answered with 500 counts as well.
    EXPECT_EQ(2u, device.StatusPolls());
    // Both uploads count as started, also the one refused early, while the lists below hold just
    // the second; its body and its path are therefore both at index 0.
    EXPECT_EQ(2u, device.UploadsStarted());
    ASSERT_EQ(1u, device.Uploads().size());  // the early refusal keeps no body
    EXPECT_EQ(body, device.Uploads()[0]);
    ASSERT_EQ(1u, device.UploadPaths().size());
    EXPECT_EQ("/up/2", device.UploadPaths()[0]);

    // Kept for the probe after the stop.
    const uint16_t port = device.Port();
    device.Stop();
    EXPECT_TRUE(gftest::WaitUntil([&] { return Refuses(port); }));
    EXPECT_EQ(1u, device.Uploads().size());  // what it received outlives the stop, as here
}

}  // namespace
