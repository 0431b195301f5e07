// The private stream protocol over TLS: a real TLS server (nginx's stream
// proxy with a test CA) in front of the simulated device, so that commands
// and heartbeats go up while the stream comes down one TLS session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/tls/COpenSslBinding.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/transports/CSHttpStreamTrans.h"
#include "runtime/mox.h"
#include "tests/common/testpeers.h"
#include "tests/common/testpeers_tls.h"
#include "tools/devsim/private_stream_server.h"

using namespace gafren;
using devsim::CPrivateStreamServer;
using devsim::PrivateStreamScript;
using devsim::PsCommandHead;
using devsim::PsFrame;
using devsim::PsStep;
using devsim::PsU32;

namespace {

// Runs a playback session through the transport client over TLS and checks both directions of it.
// The client connects to an nginx front, which decrypts and forwards to a scripted simulator; the
// simulator's stream comes back the same way and reaches a callback that collects it under a lock.
// The test thread waits on that collector, sends pause and resume to release the second half of
// the script, then compares the received bytes and the commands the simulator recorded.
const char kNginxStreamModule[] = "/usr/lib/nginx/modules/ngx_stream_module.so";

// nginx terminating TLS and passing the bytes on to one plain port.
class CTlsFront {
public:
    // Returns false with a reason both when nginx or its module is missing and when the server
    // does not come up, so the caller can treat either as an unavailable peer. Port() is 0 until
    // this has picked one.
    bool Start(const std::string& cert, const std::string& key, uint16_t backend, std::string* pReason) {
        const std::string nginx = testpeers::FindProgram("nginx");
        if (nginx.empty()) {
            *pReason = "nginx not installed";
            return false;
        }
        if (testpeers::ReadFile(kNginxStreamModule).empty()) {
            *pReason = "nginx stream module not installed";
            return false;
        }
        m_uPort = testpeers::FreeLoopbackPort();
        // With daemon and master_process off, nginx stays one foreground process, so the process
        // started through m_proc is the server itself and not a parent that forks and exits.
        const std::string conf = std::string("daemon off;\nmaster_process off;\nworker_processes 1;\n") +
                                 "load_module " + kNginxStreamModule + ";\n" + "pid " + m_dir.File("nginx.pid") +
                                 ";\n" + "error_log " + m_dir.File("error.log") + " info;\n" +
                                 "events { worker_connections 64; }\n" + "stream {\n  server {\n" +
                                 "    listen 127.0.0.1:" + std::to_string(m_uPort) + " ssl;\n" +
                                 "    ssl_certificate " + cert + ";\n    ssl_certificate_key " + key + ";\n" +
                                 "    proxy_pass 127.0.0.1:" + std::to_string(backend) + ";\n  }\n}\n";
        testpeers::WriteFile(m_dir.File("nginx.conf"), conf);
        // The -e option sends errors raised before the configuration is read to the same
        // error.log, which is the text quoted in the failure reason.
        if (!m_proc.Start({nginx, "-p", m_dir.Path(), "-e", m_dir.File("error.log"), "-c", m_dir.File("nginx.conf")},
                          m_dir.File("stdout.log")) ||
            !testpeers::WaitForPort("127.0.0.1", m_uPort, 10000)) {
            *pReason = "nginx did not start: " + testpeers::ReadFile(m_dir.File("error.log"));
            return false;
        }
        return true;
    }
    uint16_t Port() const { return m_uPort; }

private:
    // Declared before m_proc and so destroyed after it: the directory holding the configuration
    // and logs outlives the process object that uses them.
    testpeers::CTempDir m_dir;
    testpeers::CServerProcess m_proc;
    uint16_t m_uPort = 0;
};

// What the owner's receiver saw; one per test run, so that a repeated run
// starts empty.
struct Collected {
    std::mutex lock;
    std::condition_variable cv;
    std::string stream;
    std::vector<int> ends;
};

// Stream data is appended and any message other than TRANS_MSG_DATA is recorded as an end code;
// data of another type changes nothing. The user pointer is dereferenced unchecked, so it must be
// a live Collected.
int CollectCallBack(int msg, int dataType, const uint8_t* buf, uint32_t len, void* user) {
    Collected* c = static_cast<Collected*>(user);
    std::lock_guard<std::mutex> lock(c->lock);
    if (msg == TRANS_MSG_DATA && dataType == TRANS_DATA_STREAM) {
        c->stream.append(reinterpret_cast<const char*>(buf), len);
    } else if (msg != TRANS_MSG_DATA) {
        c->ends.push_back(msg);
    }
    c->cv.notify_all();
    return 0;
}

}  // namespace

TEST(SHttpTls, PlaybackWithCommandsOverOneTlsSession) {
    if (!GAFREN_TEST_HAVE_OPENSSL) {
        GTEST_SKIP() << "no OpenSSL libraries are built for this platform";
    }
    MOX_Init();
    std::string reason;
    testpeers::CTestCa ca;
    testpeers::CTempDir libDir;
    if (!ca.Make(&reason) || !ca.InstallInto(libDir.Path())) {
        TESTPEER_UNAVAILABLE(reason);
    }
    CPrivateStreamServer sim;
    ASSERT_TRUE(sim.Start());
    CTlsFront front;
    if (!front.Start(ca.Cert(testpeers::CTestCa::GOOD), ca.Key(testpeers::CTestCa::GOOD), sim.Port(), &reason)) {
        TESTPEER_UNAVAILABLE(reason);
    }
    // The libraries are loaded by path from libDir, so InstallInto must have filled it first, and
    // loading has to come before the https Open below.
    ASSERT_TRUE(COpenSslBinding::LoadOpenSslLibs((libDir.Path() + "/" + OPENSSL_LIBSSL_NAME).c_str(),
                                                 (libDir.Path() + "/" + OPENSSL_LIBCRYPTO_NAME).c_str(),
                                                 libDir.Path().c_str()));
    std::string payload;
    // Bytes wrap modulo 256, so i = 36 gives 252 and i = 37 gives 3. The second half starts at
    // offset 10000 with 112 while the first starts with 0, so swapped or shifted halves would not
    // compare equal.
    for (int i = 0; i < 20000; ++i)
        payload += static_cast<char>(i * 7);
    PsStep first;
    first.strBytes = PsFrame(20, payload.substr(0, 10000));
    first.uPiece = 333;
    PsStep wait;
    // Holds back the second half until the resume command arrives, so a complete stream also
    // proves that Resume got through to the simulator.
    wait.eKind = PsStep::WaitCommand;
    wait.uCode = devsim::PS_CMD_RESUME;
    PsStep second;
    second.strBytes = PsFrame(20, payload.substr(10000)) + PsFrame(21, "");
    second.uPiece = 333;
    PrivateStreamScript s;
    s.uAuth = 1;
    s.steps = {first, wait, second};
    sim.SetScript(s);
    {
        Collected got;  // outlives the transport that calls into it
        CSHttpStreamTrans trans;
        trans.SetDataCallBack(CollectCallBack, nullptr);
        SHttpTimings t;
        // A short interval lets the wait for three heartbeats finish quickly.
        t.uHeartbeatMs = 50;
        trans.SetTimings(t);
        uint8_t head[256];
        // Carries the buffer's capacity into Open and the length of the returned head out of it.
        uint32_t len = sizeof(head);
        const std::string url = "https://127.0.0.1:" + std::to_string(front.Port()) + "/sdk/playback/101";
        // The collector is handed over here, whereas SetDataCallBack was given a null user
        // pointer.
        ASSERT_EQ(0, trans.Open(url.c_str(), "YWRtaW46U2VjcmV0MTI=", head, &len, &got, nullptr, nullptr,
                                "?modelErrorCode=true"))
            << GetSDKLastError();
        EXPECT_EQ(CPrivateStreamServer::DefaultPlayHead(), std::string(reinterpret_cast<char*>(head), len));
        ASSERT_EQ(0, trans.StartRecv());
        {
            std::unique_lock<std::mutex> lock(got.lock);
            // Exactly the first frame's 10000 bytes can arrive before Resume, so waiting for more
            // here would time out.
            ASSERT_TRUE(got.cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.stream.size() >= 10000; }));
        }
        // Heartbeats and controls go up while the receive thread reads.
        ASSERT_TRUE(sim.WaitForCommands(devsim::PS_CMD_PLAYBACK_HEARTBEAT, 3, 10000));
        ASSERT_EQ(0, trans.Pause());
        ASSERT_EQ(0, trans.Resume());
        {
            std::unique_lock<std::mutex> lock(got.lock);
            ASSERT_TRUE(got.cv.wait_for(lock, std::chrono::seconds(10), [&] { return !got.ends.empty(); }))
                << got.stream.size();
            EXPECT_EQ(TRANS_MSG_CLOSED, got.ends.empty() ? -1 : got.ends[0]);
            // compared as a whole only when it differs: a 20 KB dump says nothing
            EXPECT_TRUE(payload == got.stream) << "got " << got.stream.size() << " of " << payload.size() << " bytes";
        }
        const std::vector<devsim::PsConnection> conns = sim.Connections();
        // The nginx stream proxy opens one backend connection per client connection, so a single
        // connection here means that stream, heartbeats and controls shared one TLS session.
        ASSERT_EQ(1u, conns.size());
        // How many heartbeats were sent and where they fall among the controls depends on timing,
        // so commands are picked by code and not by position.
        for (const auto& c : conns[0].commands) {
            if (c.uCode == devsim::PS_CMD_PLAYBACK_HEARTBEAT) {
                EXPECT_EQ(PsCommandHead(36, 0x30109) + PsU32(0), c.strBytes);
            }
            if (c.uCode == devsim::PS_CMD_PAUSE) {
                EXPECT_EQ(PsCommandHead(36, 0x30107) + PsU32(0), c.strBytes);
            }
        }
        EXPECT_EQ(0, trans.Close());
    }
    // Follows the inner block so that the transport is closed and destroyed before the libraries
    // it uses are released.
    COpenSslBinding::FreeOpenSslLibs();
    sim.Stop();
}
