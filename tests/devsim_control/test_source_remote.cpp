// The stream-source server as a test process on another platform reaches
// it: run by the devsim program in control mode, driven through its remote
// form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/mox.h"
#include "tests/common/Wait.h"
#include "tests/devsim_control/DevSimControlTest.h"
#include "tools/devsim/control_wire.h"
#include "tools/devsim/source_stream_server.h"

using controltest::CLoopbackClient;
using controltest::DevSimControlTest;

namespace {

// No server runs here: a script becomes words, the words a line, the line words again and those a
// script. Reading starts at index 1 because index 0 holds the command word.
TEST(ControlWire, SourceScriptsAndRecordsRoundTrip) {
    devsim::SourceStreamScript s;
    s.iRefuse = -7;
    s.uFrames = 0;
    s.uSideBlocks = 3;
    s.uFrameGapMs = 0;
    s.bCloseAtEnd = true;
    s.bDropAfterFrames = true;
    // The space and the percent sign must come through the joined line without splitting the word
    // or changing it.
    s.strPassword = "two words%";
    s.uHeaderLength = 64;
    s.vLead = {{'H', {0, '\n', 0xFF}}, {'X', {}}};
    std::vector<std::string> words{"SRC_SCRIPT"};
    devsim::control::AppendSourceScriptWords(s, &words);
    std::vector<std::string> line;
    ASSERT_TRUE(devsim::control::SplitWords(devsim::control::JoinWords(words), &line));
    size_t at = 1;
    devsim::SourceStreamScript b;
    ASSERT_TRUE(devsim::control::SourceScriptFromWords(line, &at, &b));
    EXPECT_EQ(line.size(), at);
    EXPECT_EQ(-7, b.iRefuse);
    EXPECT_EQ(0u, b.uFrames);
    EXPECT_EQ(3u, b.uSideBlocks);
    EXPECT_EQ(0u, b.uFrameGapMs);
    EXPECT_TRUE(b.bCloseAtEnd && b.bDropAfterFrames);
    EXPECT_EQ(s.strPassword, b.strPassword);
    EXPECT_EQ(64u, b.uHeaderLength);
    EXPECT_EQ(s.vLead, b.vLead);
    // The last lead block, 'X' without bytes, fills the last two words, so this index is its kind;
    // 256 is one more than a byte can hold.
    line[line.size() - 2] = "256";  // no such block kind
    at = 1;
    EXPECT_FALSE(devsim::control::SourceScriptFromWords(line, &at, &b));
    // The cut also takes away the 256, so this failure can come from the absent block alone.
    line.resize(line.size() - 2);  // a lead block missing
    at = 1;
    EXPECT_FALSE(devsim::control::SourceScriptFromWords(line, &at, &b));

    devsim::SourceStreamConnection c;
    c.strRequest = "DUNMARC LIVE /cam/1 admin pass\r";
    c.uFramesSent = 12;
    c.bEnded = true;
    std::vector<std::string> rec;
    devsim::control::AppendSourceConnectionWords(c, &rec);
    at = 0;
    devsim::SourceStreamConnection cb;
    ASSERT_TRUE(devsim::control::SourceConnectionFromWords(rec, &at, &cb));
    EXPECT_EQ(c.strRequest, cb.strRequest);
    EXPECT_EQ(12u, cb.uFramesSent);
    EXPECT_TRUE(cb.bEnded);
    EXPECT_FALSE(devsim::control::SourceConnectionFromWords(rec, &at, &cb));  // nothing left
}

// Three clients connect in turn, and their order gives the index used in the waits and in the
// records: 0 has the wrong password, 1 gets the stream, 2 meets the changed script.
TEST_F(DevSimControlTest, RemoteSourceStreamServerServesTheSameInterface) {
    devsim::CSourceStreamServer server;
    devsim::SourceStreamScript script;  // set before the start: it must reach the server
    script.strPassword = "Secret1";
    script.vLead = {{'X', {'l', 'e', 'a', 'd'}}};
    script.uFrames = 5;
    server.SetScript(script);
    ASSERT_TRUE(server.Start());
    ASSERT_NE(0, server.Port());
    // Nobody has connected yet, so the wait has to run out and say so.
    EXPECT_FALSE(server.WaitForConnections(1, 50));

    CLoopbackClient refused;
    ASSERT_TRUE(refused.Connect(server.Port()));
    ASSERT_TRUE(refused.Send("DUNMARC LIVE /cam/1 admin wrong\n"));
    EXPECT_EQ("ERR -10\n", refused.Until("\n"));
    EXPECT_TRUE(server.WaitForEnded(0, 5000));

    CLoopbackClient c;
    ASSERT_TRUE(c.Connect(server.Port()));
    ASSERT_TRUE(c.Send("DUNMARC LIVE /cam/1 admin Secret1\n"));
    // The 12 bytes are "OK\n" (3), the kind (1), a four-byte big-endian length of 4, and "lead"
    // (4). The count is given because the literal holds zero bytes; rfind from 0 tests for a
    // prefix.
    EXPECT_EQ(0u, c.Until("lead").rfind(std::string("OK\nX\0\0\0\x04lead", 12), 0));
    EXPECT_TRUE(server.WaitForFramesSent(1, 5, 5000));
    EXPECT_FALSE(server.WaitForEnded(1, 50)) << "a held stream waits for the client";
    c.Close();
    EXPECT_TRUE(server.WaitForEnded(1, 5000));

    // Changing the local script does nothing until SetScript passes it on.
    script.iRefuse = -3;  // from the next connection on
    server.SetScript(script);
    CLoopbackClient later;
    ASSERT_TRUE(later.Connect(server.Port()));
    ASSERT_TRUE(later.Send("TVR OPEN /cam/2\n"));
    EXPECT_EQ("ERR -3\n", later.Until("\n"));

    const std::vector<devsim::SourceStreamConnection> conns = server.Connections();
    ASSERT_EQ(3u, conns.size());
    // The record drops the newline that ended the request.
    EXPECT_EQ("DUNMARC LIVE /cam/1 admin wrong", conns[0].strRequest);
    EXPECT_EQ(0u, conns[0].uFramesSent);
    EXPECT_EQ(5u, conns[1].uFramesSent);
    EXPECT_TRUE(conns[1].bEnded);
    EXPECT_EQ("TVR OPEN /cam/2", conns[2].strRequest);
    // Read before the stop, since the probe below needs the number afterwards.
    const uint16_t port = server.Port();
    server.Stop();
    EXPECT_TRUE(gftest::WaitUntil([&] { return Refuses(port); }));
    EXPECT_EQ(3u, server.Connections().size());  // the records outlive the stop, as here
}

}  // namespace
