// The devsim program in control mode for the control-mode suites: started on
// a port of its choice and named to the remote client through the environment.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/http/CHttpClient.h"
#include "runtime/mox.h"
#include "tests/common/TestDirs.h"
#include "tests/common/TestEnv.h"
#include "tests/common/Wait.h"
#include "tests/common/testpeers.h"
#include "tools/devsim/control_wire.h"

namespace controltest {

// Starts a helper program that writes its loopback port to a file and waits
// for that port; false (with the program's log in the failure) when it never
// comes.
inline ::testing::AssertionResult StartWithPortFile(testpeers::CServerProcess& proc, std::vector<std::string> args,
                                                    const gftest::CTempDir& dir, const std::string& strLog,
                                                    uint16_t* pPort) {
    const std::string portFile = dir.File("port");
    args.insert(args.end(), {"--port-file", portFile});
    if (!proc.Start(args, dir.File(strLog))) return ::testing::AssertionFailure() << "cannot start " << args[0];
    uint64_t port = 0;
    if (!gftest::WaitUntil([&] {
            std::string text = testpeers::ReadFile(portFile);
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            return devsim::control::ParseNumber(text, UINT16_MAX, &port);
        }))
        return ::testing::AssertionFailure() << testpeers::ReadFile(dir.File(strLog));
    *pPort = static_cast<uint16_t>(port);
    return ::testing::AssertionSuccess();
}

// A loopback client of a remote server: connects, sends, collects what
// comes.
class CLoopbackClient {
public:
    CLoopbackClient() = default;
    CLoopbackClient(const CLoopbackClient&) = delete;
    CLoopbackClient& operator=(const CLoopbackClient&) = delete;
    ~CLoopbackClient() { Close(); }
    bool Connect(uint16_t uPort) {
        MOX_ADDR_T addr;
        if (MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", uPort, &addr) != MOX_OK) return false;
        m_s = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
        return m_s != MOX_INVALID_SOCKET && MOX_ConnectWithTimeOut(m_s, &addr, SEND_MS) == MOX_OK;
    }
    bool Send(const std::string& strBytes) {
        return MOX_Sendn(m_s, strBytes.data(), static_cast<int32_t>(strBytes.size()), SEND_MS) ==
               static_cast<int32_t>(strBytes.size());
    }
    // What came until the text is in it (or the connection ended).
    std::string Until(const std::string& strWant) {
        gftest::WaitUntil([&] {
            char buf[1024];
            const int32_t n = MOX_RecvWithTimeOut(m_s, buf, sizeof(buf), LOOK_MS);
            if (n > 0) m_strGot.append(buf, static_cast<size_t>(n));
            return m_strGot.find(strWant) != std::string::npos ||
                   (n <= 0 && MOX_GetLastSocketError() != MOX_WSAETIMEDOUT);
        });
        return m_strGot;
    }
    // Waits until what came holds the text; what came up to its end is
    // handed out and dropped, so the next wait looks at what follows.
    bool Received(const std::string& strWant, std::string* pGot = nullptr) {
        const std::string::size_type at = Until(strWant).find(strWant);
        if (at == std::string::npos) return false;
        if (pGot != nullptr) *pGot = m_strGot.substr(0, at + strWant.size());
        m_strGot.erase(0, at + strWant.size());
        return true;
    }
    void Close() {
        if (m_s != MOX_INVALID_SOCKET) MOX_SocketClose(m_s);
        m_s = MOX_INVALID_SOCKET;
    }

private:
    enum : uint32_t { SEND_MS = 3000, LOOK_MS = 50 };
    MOX_SOCKET m_s = MOX_INVALID_SOCKET;
    std::string m_strGot;
};

class DevSimControlTest : public ::testing::Test {
public:
    static bool Refuses(uint16_t uPort);
    // One request; the status, or -1.
    static int Send(const std::string& strUrl, const std::string& strCred, const std::string& strBody = "");

protected:
    void SetUp() override {
        MOX_Init();
        uint16_t port = 0;
        ASSERT_TRUE(StartWithPortFile(m_proc, {gftest::BuildDir() + "/tools/devsim/devsim", "--control"}, m_dir,
                                      "devsim.log", &port));
        m_strWhere = "127.0.0.1:" + std::to_string(port);
        ASSERT_TRUE(testenv::SetEnv(devsim::control::kControlEnv, m_strWhere.c_str()));
    }
    void TearDown() override {
        testenv::UnsetEnv(devsim::control::kControlEnv);
        m_proc.Stop();
        MOX_Fini();
    }
    gftest::CTempDir m_dir{"devsimctl"};
    testpeers::CServerProcess m_proc;
    std::string m_strWhere;
};

inline bool DevSimControlTest::Refuses(uint16_t uPort) {
    gafren::CHttpClient c;
    return c.Open(gafren::HTTP_METHOD_GET, ("http://127.0.0.1:" + std::to_string(uPort) + "/").c_str(), nullptr,
                  1000) != 0;
}
inline int DevSimControlTest::Send(const std::string& strUrl, const std::string& strCred, const std::string& strBody) {
    gafren::CHttpClient c;
    const int32_t method = strBody.empty() ? gafren::HTTP_METHOD_GET : gafren::HTTP_METHOD_POST;
    if (c.Open(method, strUrl.c_str(), strCred.c_str(), 3000) != 0 ||
        c.SendRequest(nullptr, strBody.empty() ? nullptr : strBody.data(), static_cast<uint32_t>(strBody.size()),
                      3000) != 0 ||
        c.RecvHead_Ex(5000) != 0) {
        return -1;
    }
    return c.GetResponse().iStatusCode;
}

}  // namespace controltest
