#include <gtest/gtest.h>

#include <string>

#include "runtime/mox.h"
#include "tests/devsim/RawClient.h"
#include "tools/devsim/channel_server.h"

namespace {

using devsimtest::CClient;

// A release sent as soon as the request is seen reaches the stall even when
// the connection is still writing what comes before it.
TEST(ChannelServer, AReleaseAfterTheRequestReachesALaterStall) {
    devsim::ChannelScript script;
    devsim::ChannelStep lead;
    lead.strBytes = std::string(2000, 'x');
    lead.uPiece = 20;  // a hundred separate writes before the stall
    devsim::ChannelStep stall;
    stall.eKind = devsim::ChannelStep::Stall;
    devsim::ChannelStep after;
    after.strBytes = "after the stall";
    script.steps = {lead, stall, after};
    devsim::CChannelServer server;
    server.SetScript(script);
    ASSERT_TRUE(server.Start());
    CClient client(server.Port());
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(server.WaitForRequests(1, gftest::WAIT_DEFAULT_MS));
    server.ReleaseStall();
    EXPECT_TRUE(client.Receives("after the stall"));
    EXPECT_EQ(client.Received().find("after"), 2000u + client.Received().find("\r\n\r\n") + 4);
    server.Stop();
    EXPECT_TRUE(client.Ended());
}

}  // namespace
