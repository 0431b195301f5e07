// The simulator's RTSP server speaking to a plain socket: what it answers
// for a method it does not serve.
#include <gtest/gtest.h>

#include <string>

#include "runtime/mox.h"
#include "tests/common/Wait.h"
#include "tools/devsim/rtsp_server.h"

namespace {

// Sends one request and reads one reply head (the server sends no body here).
std::string Exchange(MOX_SOCKET s, const std::string& request) {
    if (MOX_Sendn(s, request.data(), static_cast<int32_t>(request.size()), 3000) !=
        static_cast<int32_t>(request.size()))
        return std::string();
    std::string head;
    char buf[512];
    const uint64_t deadline = MOX_GetTickMs() + 5000;
    while (head.find("\r\n\r\n") == std::string::npos && MOX_GetTickMs() < deadline) {
        const int32_t n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), 200);
        if (n > 0)
            head.append(buf, static_cast<size_t>(n));
        else if (MOX_GetLastSocketError() != MOX_WSAETIMEDOUT)
            break;
    }
    return head;
}

// A connected client socket, or the invalid one.
MOX_SOCKET ConnectTo(const devsim::CRtspServer& server) {
    MOX_ADDR_T addr;
    if (MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", server.Port(), &addr) != MOX_OK) return MOX_INVALID_SOCKET;
    MOX_SOCKET s = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    if (s != MOX_INVALID_SOCKET && MOX_ConnectWithTimeOut(s, &addr, 3000) != MOX_OK) {
        MOX_SocketClose(s);
        return MOX_INVALID_SOCKET;
    }
    return s;
}

TEST(RtspServer, UnservedMethodIsRefusedWithTheMethodsItServes) {
    ASSERT_EQ(MOX_Init(), MOX_OK);
    {
        devsim::CRtspServer server(devsim::RtspServerOptions{});
        ASSERT_TRUE(server.Start());
        MOX_SOCKET s = ConnectTo(server);
        ASSERT_NE(s, MOX_INVALID_SOCKET);
        const std::string url = server.Url("/live/1");
        const std::string options = Exchange(s, "OPTIONS " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
        EXPECT_EQ(options.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << options;
        const std::string methods = "OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN\r\n";
        EXPECT_NE(options.find("Public: " + methods), std::string::npos) << options;
        const std::string refused = Exchange(s, "GET_PARAMETER " + url + " RTSP/1.0\r\nCSeq: 2\r\n\r\n");
        EXPECT_EQ(refused.rfind("RTSP/1.0 405 Method Not Allowed\r\n", 0), 0u) << refused;
        EXPECT_NE(refused.find("CSeq: 2\r\n"), std::string::npos) << refused;
        EXPECT_NE(refused.find("Allow: " + methods), std::string::npos) << refused;
        MOX_SocketClose(s);
        server.Stop();
    }
    MOX_Fini();
}

// A client that stops reading a full-speed stream, sends TEARDOWN and closes
// with the stream unread: the server, stuck in a frame's send until the
// close, still records the TEARDOWN that came before it.
TEST(RtspServer, LastRequestOfAClientThatStoppedReadingIsRecorded) {
    ASSERT_EQ(MOX_Init(), MOX_OK);
    {
        devsim::RtspServerOptions options;
        options.uFrameIntervalMs = 0;
        devsim::CRtspServer server(options);
        ASSERT_TRUE(server.Start());
        MOX_SOCKET s = ConnectTo(server);
        ASSERT_NE(s, MOX_INVALID_SOCKET);
        const std::string url = server.Url("/live/1");
        const std::string setup = Exchange(s, "SETUP " + url + "/trackID=0 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
        ASSERT_EQ(setup.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << setup;
        const std::string play = "PLAY " + url + " RTSP/1.0\r\nCSeq: 2\r\n\r\n";
        ASSERT_EQ(MOX_Sendn(s, play.data(), static_cast<int32_t>(play.size()), 3000),
                  static_cast<int32_t>(play.size()));
        // Nothing is read: the frames fill both ends' buffers and the server's send waits.
        uint32_t uLast = 0;
        ASSERT_TRUE(gftest::WaitUntil([&] {
            const uint32_t uNow = server.FramesSent();
            const bool bStuck = uNow > 0 && uNow == uLast;
            uLast = uNow;
            return bStuck;
        }));
        const std::string teardown = "TEARDOWN " + url + " RTSP/1.0\r\nCSeq: 3\r\n\r\n";
        ASSERT_EQ(MOX_Sendn(s, teardown.data(), static_cast<int32_t>(teardown.size()), 3000),
                  static_cast<int32_t>(teardown.size()));
        MOX_SocketClose(s);
        EXPECT_TRUE(gftest::WaitUntil([&] {
            for (const devsim::RtspRecord& r : server.Records())
                if (r.strMethod == "TEARDOWN") return true;
            return false;
        }));
        server.Stop();
    }
    MOX_Fini();
}

}  // namespace
