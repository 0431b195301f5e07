// The talk servers as a test process on another platform reaches them: run
// by the devsim program in control mode, driven through their remote forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/mox.h"
#include "tests/common/Wait.h"
#include "tests/devsim_control/DevSimControlTest.h"
#include "tools/devsim/control_wire.h"
#include "tools/devsim/rtsp_talk_server.h"
#include "tools/devsim/voice_talk_server.h"

using controltest::CLoopbackClient;
using controltest::DevSimControlTest;

namespace {

// Building from iterators keeps zero bytes, so payloads can be compared with strings of a given
// length.
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each of the three parts sends a filled struct through its words and back, then spoils the words
// and expects a refusal. The RTSP options also pass through a joined line; the voice options and
// the packet are read straight from the word list.
TEST(ControlWire, TalkOptionsAndRecordsRoundTrip) {
    devsim::RtspTalkServerOptions r;
    r.strUser = "ops user";
    // An empty value must still hold its place in the line, or each value after it would be read
    // one word too early.
    r.strRealm = "";
    r.strNonce = "100%";
    r.bDigest = false;
    r.bRefuseDigest = true;
    r.strSession = "9;timeout=5";
    r.downlink = {{0, '\n', 0xFF}, {}};
    r.uDownlinkPayloadType = 0xFF;
    r.uPieceBytes = 3;
    r.uIntervalMs = 0;
    r.bSplitReplies = true;
    r.bNoisyDownlink = true;
    r.bDropAfterDownlink = true;
    r.strBindHost = "::1";
    std::vector<std::string> words{"TALK_RTSP"};
    devsim::control::AppendRtspTalkOptionsWords(r, &words);
    std::vector<std::string> line;
    ASSERT_TRUE(devsim::control::SplitWords(devsim::control::JoinWords(words), &line));
    size_t at = 1;
    devsim::RtspTalkServerOptions rb;
    ASSERT_TRUE(devsim::control::RtspTalkOptionsFromWords(line, &at, &rb));
    // The cursor ends exactly at the end, so the reader took as many words as the writer made.
    EXPECT_EQ(line.size(), at);
    EXPECT_EQ(r.strUser, rb.strUser);
    EXPECT_EQ(r.strRealm, rb.strRealm);
    EXPECT_EQ(r.strNonce, rb.strNonce);
    EXPECT_FALSE(rb.bDigest);
    EXPECT_TRUE(rb.bRefuseDigest);
    EXPECT_EQ(r.strSession, rb.strSession);
    EXPECT_EQ(r.downlink, rb.downlink);
    EXPECT_EQ(0xFF, rb.uDownlinkPayloadType);
    EXPECT_EQ(3u, rb.uPieceBytes);
    EXPECT_EQ(0u, rb.uIntervalMs);
    EXPECT_TRUE(rb.bSplitReplies && rb.bNoisyDownlink && rb.bDropAfterDownlink);
    EXPECT_EQ(r.strBindHost, rb.strBindHost);
    // Even an empty block takes a word of its own, so losing the last word must fail and not read
    // back as one block fewer.
    line.pop_back();  // a block missing
    at = 1;
    EXPECT_FALSE(devsim::control::RtspTalkOptionsFromWords(line, &at, &rb));

    devsim::VoiceTalkServerOptions v;
    v.eAuth = devsim::TalkAuth::Digest;
    v.iOpenStatus = -1;
    v.iCloseStatus = 204;
    v.iDataStatus = 503;
    v.bFramedDownlink = true;
    v.uPieceBytes = 7;
    v.bDropAfterDownlink = true;
    v.downlink = {{1, 2}, {3}};
    words = {"TALK_VOICE"};
    devsim::control::AppendVoiceTalkOptionsWords(v, &words);
    at = 1;
    devsim::VoiceTalkServerOptions vb;
    ASSERT_TRUE(devsim::control::VoiceTalkOptionsFromWords(words, &at, &vb));
    EXPECT_EQ(words.size(), at);
    EXPECT_EQ(devsim::TalkAuth::Digest, vb.eAuth);
    EXPECT_EQ(-1, vb.iOpenStatus);
    EXPECT_EQ(204, vb.iCloseStatus);
    EXPECT_EQ(503, vb.iDataStatus);
    EXPECT_TRUE(vb.bFramedDownlink && vb.bDropAfterDownlink);
    EXPECT_EQ(7u, vb.uPieceBytes);
    EXPECT_EQ(v.downlink, vb.downlink);
    // Index 0 is the command, so index 4 is the fourth option word, where the login kind stands. A
    // field put before it on the wire would move it and this index with it.
    words[4] = "3";  // no such login
    at = 1;
    EXPECT_FALSE(devsim::control::VoiceTalkOptionsFromWords(words, &at, &vb));

    devsim::RtpPacketSeen p;
    p.uChannel = 1;
    p.uMarkerType = 0x88;
    // The sequence number and the stamp are at the top of their 16 and 32 bits, which shows any
    // narrowing or sign error on the way.
    p.uSeq = 65535;
    p.uStamp = 0xFFFFFFFFu;
    p.payload = {0, ' ', '%'};
    p.iArrivalUs = -5;  // the pattern survives whatever the clock's epoch
    std::vector<std::string> rec;
    devsim::control::AppendRtpPacketWords(p, &rec);
    at = 0;
    devsim::RtpPacketSeen pb;
    ASSERT_TRUE(devsim::control::RtpPacketFromWords(rec, &at, &pb));
    EXPECT_EQ(rec.size(), at);
    EXPECT_EQ(1, pb.uChannel);
    EXPECT_EQ(0x88, pb.uMarkerType);
    EXPECT_EQ(65535, pb.uSeq);
    EXPECT_EQ(0xFFFFFFFFu, pb.uStamp);
    EXPECT_EQ(p.payload, pb.payload);
    EXPECT_EQ(-5, pb.iArrivalUs);
    // Cast to 16 bits, 65536 would quietly become 0, so the reader has to check the range first.
    // Packet words carry no command, hence the cursor at 0.
    rec[3] = "65536";  // past a sequence number
    at = 0;
    EXPECT_FALSE(devsim::control::RtpPacketFromWords(rec, &at, &pb));
}

// One connection carries the whole talk: a DESCRIBE without login, one with it, a PLAY that starts
// the downlink, then an uplink packet between the RTSP messages.
TEST_F(DevSimControlTest, RemoteRtspTalkServerServesTheSameInterface) {
    devsim::RtspTalkServerOptions o;
    o.strRealm = "remote realm";
    o.strNonce = "n0nce";
    o.strControl = "trackID=9";
    o.downlink = {{'a', 'b', 'c'}, {'d', '\0', 'e'}};
    o.uDownlinkPayloadType = 0;
    devsim::CRtspTalkServer server(o);
    ASSERT_TRUE(server.Start());
    ASSERT_NE(0, server.Port());
    const std::string url = server.Url("/talk/1");
    EXPECT_EQ("rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/talk/1", url);
    EXPECT_EQ(o.strRealm, server.Options().strRealm);
    EXPECT_EQ(0u, server.Connections());
    EXPECT_FALSE(server.DownlinkDone());

    CLoopbackClient c;
    ASSERT_TRUE(c.Connect(server.Port()));
    const std::string bare = "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    ASSERT_TRUE(c.Send(bare));
    std::string reply;
    ASSERT_TRUE(c.Received("\r\n\r\n", &reply));
    EXPECT_EQ(0u, reply.rfind("RTSP/1.0 401", 0)) << reply;
    EXPECT_NE(std::string::npos, reply.find("realm=\"remote realm\", nonce=\"n0nce\"")) << reply;
    // The digest covers the method and the URI, so each request needs its own response and that of
    // DESCRIBE would not do for PLAY. The user name and password are not set in the options above,
    // so they have to match the option defaults.
    auto request = [&](const std::string& strMethod, const std::string& strUri, int iSeq) {
        const std::string digest =
            devsim::CRtspTalkServer::DigestResponse("admin", o.strRealm, "Secret12", o.strNonce, strMethod, strUri);
        // An MD5 digest is 16 bytes, written as 32 hex digits.
        EXPECT_EQ(32u, digest.size());
        return strMethod + " " + strUri + " RTSP/1.0\r\nCSeq: " + std::to_string(iSeq) +
               "\r\nAuthorization: Digest username=\"admin\", realm=\"" + o.strRealm + "\", nonce=\"" + o.strNonce +
               "\", uri=\"" + strUri + "\", response=\"" + digest + "\"\r\n\r\n";
    };
    ASSERT_TRUE(c.Send(request("DESCRIBE", url, 2)));
    ASSERT_TRUE(c.Received("a=control:trackID=9\r\n", &reply));  // the answer checked out
    EXPECT_EQ(0u, reply.rfind("RTSP/1.0 200", 0)) << reply;
    ASSERT_TRUE(c.Send(request("PLAY", url, 3)));
    ASSERT_TRUE(c.Received(std::string("d\0e", 3)));  // the second downlink payload
    // The client can hold the last bytes before the server's state shows it, so this is polled.
    EXPECT_TRUE(gftest::WaitUntil([&] { return server.DownlinkDone(); }));
    EXPECT_EQ(2u, server.DownlinkTimes().size());

    // The frame is '$', channel 0 and the length 0x000F, that is 15: a 12-byte RTP header and the
    // 3 bytes "xyz". With the 4 bytes in front that makes 19. In the header, 0x88 is the marker
    // bit with payload type 8, followed by sequence 0x0102, stamp 0x50 and the SSRC.
    const std::string rtp = std::string("$\0\0\x0F\x80\x88\x01\x02\0\0\0\x50\x55\x66\x77\x88xyz", 19);
    ASSERT_TRUE(c.Send(rtp));
    ASSERT_TRUE(gftest::WaitUntil([&] { return !server.Uplink().empty(); }));
    const std::vector<devsim::RtpPacketSeen> up = server.Uplink();
    ASSERT_EQ(1u, up.size());
    EXPECT_EQ(0, up[0].uChannel);
    EXPECT_EQ(0x88, up[0].uMarkerType);
    EXPECT_EQ(0x0102, up[0].uSeq);
    EXPECT_EQ(0x50u, up[0].uStamp);
    EXPECT_EQ(0x55667788u, up[0].uSsrc);
    EXPECT_EQ("xyz", Text(up[0].payload));

    const std::vector<devsim::RtspTalkRequest> reqs = server.Requests();
    // The RTP frame shared the connection but does not count as a request; the refused DESCRIBE
    // does, with its text unchanged.
    ASSERT_EQ(3u, reqs.size());
    EXPECT_EQ(bare, reqs[0].strText);
    EXPECT_FALSE(reqs[0].bAuthorized);
    EXPECT_EQ("PLAY", reqs[2].strMethod);
    EXPECT_EQ(url, reqs[2].strUri);
    EXPECT_TRUE(reqs[2].bAuthorized);
    EXPECT_EQ(1u, server.Connections());
    EXPECT_EQ(1u, server.OpenConnections());
    c.Close();
    EXPECT_TRUE(gftest::WaitUntil([&] { return server.OpenConnections() == 0; }));
    const uint16_t port = server.Port();
    server.Stop();
    EXPECT_TRUE(gftest::WaitUntil([&] { return Refuses(port); }));
    EXPECT_EQ(3u, server.Requests().size());  // the records outlive the stop, as here
}

// Two connections are used: c opens the talk and sends the uplink, down receives the downlink. The
// records at the end cover both, in the order the requests were made.
TEST_F(DevSimControlTest, RemoteVoiceTalkServerServesTheSameInterface) {
    devsim::VoiceTalkServerOptions o;
    o.strUser = "talker";
    o.iOpenStatus = 202;
    o.downlink = {{'o', 'n', 'e'}, {'t', 'w', 'o'}};
    o.bFramedDownlink = true;
    // Two is less than either three-byte block, yet the client must still receive the frames whole
    // and in order.
    o.uPieceBytes = 2;
    devsim::CVoiceTalkServer server(o);
    ASSERT_TRUE(server.Start());
    const std::string cred = "Authorization: Basic " + testpeers::Base64Of("talker:Secret12") + "\r\n";

    CLoopbackClient c;
    ASSERT_TRUE(c.Connect(server.Port()));
    // The password is the same as in cred and the user differs, so the 401 is due to the name.
    ASSERT_TRUE(c.Send("PUT /t/open HTTP/1.1\r\nAuthorization: Basic " + testpeers::Base64Of("admin:Secret12") +
                       "\r\nContent-Length: 0\r\n\r\n"));
    std::string reply;
    ASSERT_TRUE(c.Received("\r\n\r\n", &reply));
    EXPECT_EQ(0u, reply.rfind("HTTP/1.1 401", 0)) << "only the user of the options logs in: " << reply;
    // The body of the refusal is read to its end, so that the next reply begins at its status
    // line.
    ASSERT_TRUE(c.Received("</ResponseStatus>\r\n"));
    ASSERT_TRUE(c.Send("PUT /t/open HTTP/1.1\r\n" + cred + "Content-Length: 0\r\n\r\n"));
    ASSERT_TRUE(c.Received("\r\n\r\n", &reply));
    EXPECT_EQ(0u, reply.rfind("HTTP/1.1 202", 0)) << reply;

    CLoopbackClient down;
    ASSERT_TRUE(down.Connect(server.Port()));
    ASSERT_TRUE(down.Send("GET /t/audioData HTTP/1.1\r\n" + cred + "\r\n"));
    ASSERT_TRUE(down.Received("\r\n\r\n"));
    // Each block follows its four-byte big-endian length: 2 x (4 + 3) = 14 bytes. DownlinkSent
    // counts the lengths too.
    ASSERT_TRUE(down.Received(std::string("\0\0\0\x03one\0\0\0\x03two", 14)));
    EXPECT_TRUE(gftest::WaitUntil([&] { return server.DownlinkDone(); }));
    EXPECT_EQ(14u, server.DownlinkSent());

    // The head has no Content-Length, and the audio follows in the same send. Its five bytes
    // include a zero and a line end, which must arrive as plain data.
    ASSERT_TRUE(c.Send("PUT /t/audioData HTTP/1.1\r\n" + cred + "\r\n" + std::string("\0up\r\n", 5)));
    ASSERT_TRUE(c.Received("\r\n\r\n"));
    // The wait is for exactly five bytes, so a stray byte of the head in the uplink would make it
    // fail.
    ASSERT_TRUE(gftest::WaitUntil([&] { return server.Uplink().size() == 5; }));
    EXPECT_EQ(std::string("\0up\r\n", 5), Text(server.Uplink()));

    const std::vector<devsim::TalkRequest> reqs = server.Requests();
    ASSERT_EQ(4u, reqs.size());
    EXPECT_FALSE(reqs[0].bAuthorized);
    EXPECT_EQ("PUT", reqs[1].strMethod);
    EXPECT_EQ("/t/open", reqs[1].strPath);
    EXPECT_TRUE(reqs[1].bAuthorized);
    EXPECT_EQ("GET /t/audioData HTTP/1.1\r\n" + cred + "\r\n", reqs[2].strHead);
    EXPECT_EQ(2u, server.Connections());
    const uint16_t port = server.Port();
    server.Stop();
    EXPECT_TRUE(gftest::WaitUntil([&] { return Refuses(port); }));
    // Neither client has closed its end, so it is the stop that brings this to zero.
    EXPECT_EQ(0u, server.OpenConnections());
    EXPECT_EQ(4u, server.Requests().size());
}

}  // namespace
