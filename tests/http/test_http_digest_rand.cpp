// A Digest login when the kernel's random source fails: the request fails
// with its error number, no guessable answer goes out, and the host lives.
#include <gtest/gtest.h>

#include <string>

#include "core/http/CHttpClient.h"
#include "core/state/LastError.h"
#include "runtime/mox.h"
#include "runtime/mox_testhook.h"
#include "tests/common/testpeers.h"
#include "tools/devsim/DevSim.h"

using namespace gafren;

namespace {

class DigestRandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MOX_OK, MOX_Init());
        ASSERT_TRUE(m_sim.Start());
    }
    void TearDown() override {
        MOX_TestSetRandFailure(0);
        m_sim.Stop();
        MOX_Fini();
    }
    devsim::CDevSim m_sim;
};

TEST_F(DigestRandTest, NoRandomSourceFailsTheRequestCleanly) {
    const std::string cred = testpeers::Base64Of("admin:Secret12:digest");
    const std::string url = m_sim.BaseUrl() + "/ZEDRA/System/deviceInfo";
    CHttpClient c;
    // A first request brings the challenge while the source still works.
    ASSERT_EQ(0, c.Open(HTTP_METHOD_GET, url.c_str(), cred.c_str(), 3000));
    ASSERT_EQ(0, c.SendRequest(nullptr, nullptr, 0, 3000));
    ASSERT_EQ(0, c.RecvHead_Ex(5000));
    ASSERT_EQ(200, c.GetResponse().iStatusCode);
    c.Close();
    const size_t before = m_sim.Requests().size();

    MOX_TestSetRandFailure(1);
    SetSDKLastError(0);
    ASSERT_EQ(0, c.Open(HTTP_METHOD_GET, url.c_str(), cred.c_str(), 3000));
    EXPECT_EQ(-1, c.SendRequest(nullptr, nullptr, 0, 3000));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_NETWORK_SEND_ERROR), GetSDKLastError());
    c.Close();
    EXPECT_EQ(before, m_sim.Requests().size()) << "nothing was sent without a client nonce";

    // The source back: the same client logs in again.
    MOX_TestSetRandFailure(0);
    ASSERT_EQ(0, c.Open(HTTP_METHOD_GET, url.c_str(), cred.c_str(), 3000));
    ASSERT_EQ(0, c.SendRequest(nullptr, nullptr, 0, 3000));
    ASSERT_EQ(0, c.RecvHead_Ex(5000));
    EXPECT_EQ(200, c.GetResponse().iStatusCode);
    c.Close();
}

}  // namespace
