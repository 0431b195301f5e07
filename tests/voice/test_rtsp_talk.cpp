// RTSP voice talk through the exports against the simulator's RTSP talk
// server: the byte-exact dialogue with Digest, RTP both ways, the bounds.
#include <algorithm>
#include <memory>

#include "audio/CAudioTalkInstance.h"
#include "tests/voice/VoiceTestSupport.h"
#include "tools/devsim/rtsp_talk_server.h"

using namespace gafren;

namespace voicetest {
namespace {

// The colon in front of the user name belongs to the expected form: the refused starts below
// include a case without it.
const char kTalkCredential[] = "OmFjsUwmEbRsO4UhbCPt";  // Base64 of ":admin:Secret12"
const char kUserAgent[] = "VorlaPlayer-1.00.00.081112";

// Byte k of packet i is (i * 7 + k * 3) & 0xFF, so packet 0 begins 0, 3, 6 and packet 1 begins 7,
// 10, 13. Neighbouring packets differ from their first byte on, which makes a lost, doubled or
// swapped packet show up when the joined bytes are compared.
std::vector<std::vector<uint8_t>> Payloads(size_t uCount, size_t uSize) {
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < uCount; ++i) {
        std::vector<uint8_t> p(uSize);
        for (size_t k = 0; k < uSize; ++k)
            p[k] = static_cast<uint8_t>((i * 7 + k * 3) & 0xFF);
        out.push_back(p);
    }
    return out;
}

// An empty part counts as not contained. std::search would find it at the very start, and a test
// that had gathered no data at all would then pass.
bool Contains(const std::vector<uint8_t>& whole, const std::vector<uint8_t>& part) {
    return !part.empty() && std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

class RtspTalkTest : public VoiceTest {
protected:
    // Must run before Url(), Auth() or any look at m_pServer, which is null until then. It returns
    // void because ASSERT_TRUE can be used only in such functions.
    void Serve(devsim::RtspTalkServerOptions options = devsim::RtspTalkServerOptions()) {
        m_pServer.reset(new devsim::CRtspTalkServer(options));
        ASSERT_TRUE(m_pServer->Start());
    }
    std::string Url() const { return m_pServer->Url("/ZEDRA/talk/channels/1"); }
    // Builds the header line the client has to send from the server's own realm and nonce, so the
    // expected text follows the options. The method goes into the digest, hence one line per
    // request. The uri is the plain talk URL for SETUP as well, although that request line carries
    // "/trackID=2".
    std::string Auth(const char* pszMethod) const {
        const devsim::RtspTalkServerOptions& o = m_pServer->Options();
        return "Authorization: Digest username=\"admin\", realm=\"" + o.strRealm + "\", nonce=\"" + o.strNonce +
               "\", uri=\"" + Url() + "\", response=\"" +
               devsim::CRtspTalkServer::DigestResponse("admin", o.strRealm, "Secret12", o.strNonce, pszMethod, Url()) +
               "\"\r\n";
    }
    std::unique_ptr<devsim::CRtspTalkServer> m_pServer;
};

TEST_F(RtspTalkTest, DigestDialogueIsByteExactAndTeardownEndsIt) {
    Serve();
    const int32_t iId = GF_StartRtspVoiceTalk(Url().c_str(), kTalkCredential, 1);
    ASSERT_GE(iId, 0) << GF_GetLastError();
    // The first stop ends the talk and gives up the id, so the second one with the same id has
    // nothing to stop. Both come before the requests are read, since the TEARDOWN is sent by the
    // stop.
    EXPECT_EQ(0, GF_StopRtspVoiceTalk(iId));
    EXPECT_EQ(-1, GF_StopRtspVoiceTalk(iId));
    // Ends with the blank line that closes a request, so it has to be the last piece of every
    // expected text.
    const std::string strUa = std::string("User-Agent:") + kUserAgent + "\r\n\r\n";
    // The first DESCRIBE goes out without credentials and is repeated with the Digest answer once
    // the challenge is known. CSeq simply counts on from 0 over that repetition. The session value
    // returns in PLAY and TEARDOWN with its ";timeout=60" still attached.
    const std::vector<std::string> expected = {
        "DESCRIBE " + Url() + " RTSP/1.0\r\nCSeq:0\r\nAccept:application/sdp\r\n" + strUa,
        "DESCRIBE " + Url() + " RTSP/1.0\r\nCSeq:1\r\nAccept:application/sdp\r\n" + Auth("DESCRIBE") + strUa,
        "SETUP " + Url() + "/trackID=2 RTSP/1.0\r\nCSeq:2\r\n" + Auth("SETUP") +
            "Transport:RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=0\r\n" + strUa,
        "PLAY " + Url() + " RTSP/1.0\r\nCSeq:3\r\n" + Auth("PLAY") +
            "Session:12345678;timeout=60\r\nRange:npt=0.000000-0.000000\r\n" + strUa,
        "TEARDOWN " + Url() + " RTSP/1.0\r\nCSeq:4\r\n" + Auth("TEARDOWN") + "Session:12345678;timeout=60\r\n" + strUa,
    };
    const std::vector<devsim::RtspTalkRequest> requests = m_pServer->Requests();
    // Fatal on a mismatch, because the loops below index both lists by the same i.
    ASSERT_EQ(expected.size(), requests.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i], requests[i].strText) << "request " << i;
    // Request 0 is the one that fetches the challenge; from request 1 on the server must have
    // accepted the digest.
    EXPECT_FALSE(requests[0].bAuthorized);
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_TRUE(requests[i].bAuthorized) << requests[i].strMethod;
    ExpectHandlesReleased();
}

struct UplinkCase {
    const char* pszName;
    int32_t iMode;
    uint8_t uPayloadType;
    // RTP clock ticks in one millisecond: 8 stands for an 8000 Hz clock, 16 for 16000 Hz.
    uint32_t uClockPerMs;
    // A frame of 10 ms covers 80 ticks at 8 per millisecond and fills 80 bytes, one per tick. At
    // 16 per millisecond it covers 160 ticks and fills 320 bytes, two per tick.
    size_t uFrameBytes;  // 10 ms frames of the stand-in
};

class RtspTalkUplink : public RtspTalkTest, public ::testing::WithParamInterface<UplinkCase> {};

// Captured frames go up as RTP on channel 0: version 2 with the marker,
// the mode's payload type, sequence from 1, time stamps on the mode's clock.
TEST_P(RtspTalkUplink, FramesGoUpAsRtpWithSequenceAndTimeStamps) {
    const UplinkCase& c = GetParam();
    Serve();
    const int32_t iId = GF_StartRtspVoiceTalk(Url().c_str(), kTalkCredential, c.iMode);
    ASSERT_GE(iId, 0) << GF_GetLastError();
    // Thirty packets are about 300 ms of sound, enough for sequence numbers and time stamps to
    // show a pattern.
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_pServer->Uplink().size() >= 30; }));
    EXPECT_EQ(0, GF_StopRtspVoiceTalk(iId));
    // Taken after the stop, so the list no longer grows while it is compared with the capture
    // dump.
    const std::vector<devsim::RtpPacketSeen> packets = m_pServer->Uplink();
    const std::vector<uint8_t> captured = OnlyDump("capture-", ".out");
    // The payloads joined in packet order. They are looked for inside the capture rather than
    // compared with the whole of it, since frames may be captured before the first packet leaves
    // or after the last one.
    std::vector<uint8_t> sent;
    for (size_t i = 0; i < packets.size(); ++i) {
        const devsim::RtpPacketSeen& p = packets[i];
        EXPECT_EQ(0, p.uChannel);
        // 0x80 is version 2 in the top two bits, with no padding, no extension and no contributing
        // sources.
        EXPECT_EQ(0x80, p.uFirst);
        // The marker is the top bit of this byte: payload type 8 gives 0x88, type 0 gives 0x80 and
        // type 98 gives 0xE2.
        EXPECT_EQ(0x80 | c.uPayloadType, p.uMarkerType);
        EXPECT_EQ(i + 1, p.uSeq);
        EXPECT_EQ(0x55667788u, p.uSsrc);
        EXPECT_EQ(c.uFrameBytes, p.payload.size());
        // Stamps move in whole milliseconds: on the 16-tick clock 160 passes and 168 would not.
        EXPECT_EQ(0u, p.uStamp % c.uClockPerMs);
        // Equal stamps are accepted, going back is not. The first packet has no predecessor to
        // compare with.
        if (i > 0) {
            EXPECT_GE(p.uStamp, packets[i - 1].uStamp);
        }
        sent.insert(sent.end(), p.payload.begin(), p.payload.end());
    }
    // what went up is one unbroken stretch of what was captured
    EXPECT_TRUE(Contains(captured, sent));
    ExpectHandlesReleased();
}

// 8 and 0 are the fixed RTP payload types of A-law and mu-law; 98 lies in the range for
// dynamically assigned types. The lambda turns pszName into the test's name, so the names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Voice, RtspTalkUplink,
                         ::testing::Values(UplinkCase{"Alaw", 1, 8, 8, 80}, UplinkCase{"Ulaw", 2, 0, 8, 80},
                                           UplinkCase{"Other", 0, 98, 16, 320}),
                         [](const ::testing::TestParamInfo<UplinkCase>& info) { return info.param.pszName; });

// The device's packets reach the play handle whole and in order, written in
// three-byte pieces and mixed with records that are no audio or too long.
TEST_F(RtspTalkTest, DownlinkReachesThePlayHandleAcrossSplitWrites) {
    devsim::RtspTalkServerOptions options;
    // 25 packets of 160 bytes make 4000 bytes that have to arrive in the play dump.
    options.downlink = Payloads(25, 160);
    // Three bytes are fewer than the four of an interleaved record header ("$", channel, two
    // length bytes), so even a header never arrives in one write.
    options.uPieceBytes = 3;
    options.uIntervalMs = 0;
    options.bNoisyDownlink = true;
    options.bSplitReplies = true;
    Serve(options);
    const int32_t iId = GF_StartRtspVoiceTalk(Url().c_str(), kTalkCredential, 1);
    ASSERT_GE(iId, 0) << GF_GetLastError();
    // Only the audio payloads are joined here. The extra records of the noisy downlink must leave
    // no byte behind in the dump.
    std::vector<uint8_t> expected;
    for (const auto& p : options.downlink)
        expected.insert(expected.end(), p.begin(), p.end());
    // Some ten thousand three-byte writes: a loaded machine takes its time.
    const uint32_t uSplitWaitMs = 4 * gftest::WAIT_DEFAULT_MS;
    // Both conditions are needed: the server being done says that everything was sent, the dump
    // size that it was also played. With >= a surplus byte ends the wait too and then fails the
    // exact comparison below.
    ASSERT_TRUE(gftest::WaitUntil(
        [&] { return m_pServer->DownlinkDone() && DumpSize("play-", ".in") >= expected.size(); }, uSplitWaitMs));
    EXPECT_EQ(0, GF_StopRtspVoiceTalk(iId));
    EXPECT_EQ(expected, OnlyDump("play-", ".in"));
    // After all the split and foreign records the session must still close in the regular way,
    // with TEARDOWN as the last request.
    EXPECT_EQ("TEARDOWN", m_pServer->Requests().back().strMethod);
}

TEST_F(RtspTalkTest, LostConnectionIsReportedOnce) {
    devsim::RtspTalkServerOptions options;
    options.downlink = Payloads(3, 80);
    options.bDropAfterDownlink = true;
    Serve(options);
    const int32_t iId = GF_StartRtspVoiceTalk(Url().c_str(), kTalkCredential, 1);
    ASSERT_GE(iId, 0) << GF_GetLastError();
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_messages.Count(iId, VOICE_EXCEPTION) == 1; }));
    // The loss does not give up the id: the caller still has to stop the talk, and that stop
    // succeeds.
    EXPECT_EQ(0, GF_StopRtspVoiceTalk(iId));
    // Counted again after the stop, because a second report could have followed the one that ended
    // the wait.
    EXPECT_EQ(1u, m_messages.Count(iId, VOICE_EXCEPTION));
    ExpectHandlesReleased();
}

TEST_F(RtspTalkTest, SecondRefusalStores53AndFailsAtOnce) {
    devsim::RtspTalkServerOptions options;
    options.bRefuseDigest = true;
    Serve(options);
    gftest::CStopwatch watch;
    EXPECT_EQ(-1, GF_StartRtspVoiceTalk(Url().c_str(), kTalkCredential, 1));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_TRANSSDK_DESCRIBE_ERROR), GF_GetLastError());
    EXPECT_LT(watch.ElapsedMs(), 5000u) << "the start does not sit out its 15 s";
    // One DESCRIBE without and one with the digest. A third would mean that the client keeps
    // trying after its answer was refused.
    EXPECT_EQ(2u, m_pServer->Requests().size());
    ExpectHandlesReleased();
}

struct RefusedStart {
    const char* pszName;
    const char* pszUrlTail;  // after "rtsp://127.0.0.1"; "<port>" is the server's
    const char* pszCredential;
    int32_t iMode;
    uint32_t uError;
};

class RtspTalkRefused : public RtspTalkTest, public ::testing::WithParamInterface<RefusedStart> {};

// Refused before any connection, with the handles released.
TEST_P(RtspTalkRefused, BeforeConnecting) {
    // The server listens although no connection is expected. A count of 0 then shows that the
    // client never tried, not that there was nobody to reach.
    Serve();
    std::string strUrl = std::string("rtsp://127.0.0.1") + GetParam().pszUrlTail;
    const std::string::size_type uAt = strUrl.find("<port>");
    // "<port>" is six characters long. The NoPort case has no placeholder and keeps its URL as it
    // stands.
    if (uAt != std::string::npos) strUrl.replace(uAt, 6, std::to_string(m_pServer->Port()));
    EXPECT_EQ(-1, GF_StartRtspVoiceTalk(strUrl.c_str(), GetParam().pszCredential, GetParam().iMode));
    EXPECT_EQ(GetParam().uError, GF_GetLastError());
    EXPECT_EQ(0u, m_pServer->Connections());
    ExpectHandlesReleased();
}

// Each case spoils one argument and leaves the others usable, so the refusal can be put down to
// that one.
INSTANTIATE_TEST_SUITE_P(Voice, RtspTalkRefused,
                         ::testing::Values(RefusedStart{"NoLeadingColon", ":<port>/talk", "YWRtaW46U2VjcmV0MTI=", 1, 5},
                                           RefusedStart{"NoPassword", ":<port>/talk", "OmFkbWluOg==", 1, 5},
                                           RefusedStart{"NoPort", "/talk", kTalkCredential, 1, 5},
                                           RefusedStart{"ModeMinusOne", ":<port>/talk", kTalkCredential, -1, 5}),
                         [](const ::testing::TestParamInfo<RefusedStart>& info) { return info.param.pszName; });

TEST_F(RtspTalkTest, NullArgumentsAreRefused) {
    EXPECT_EQ(-1, GF_StartRtspVoiceTalk(nullptr, kTalkCredential, 1));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR), GF_GetLastError());
    EXPECT_EQ(-1, GF_StartRtspVoiceTalk("rtsp://127.0.0.1:1/x", nullptr, 1));
    // No talk was started here, so 32 is not the id of a running one.
    EXPECT_EQ(-1, GF_StopRtspVoiceTalk(32));
}

TEST(RtspTalkParts, DigestNeedsRealmAndNonceWithinTheirBounds) {
    std::string strAnswer;
    EXPECT_TRUE(CAudioTalkInstance::BuildDigest("Digest realm=\"r\", nonce=\"n\"", "PLAY", "rtsp://h:1/a", "u", "p",
                                                &strAnswer));
    // Position 0 means that the answer begins with exactly this text. The hash after it is left
    // open here; the dialogue test compares whole requests and covers it.
    EXPECT_EQ(0u, strAnswer.find("Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"rtsp://h:1/a\", response=\""));
    // Without a nonce no answer can be computed. A realm of 80 characters and a nonce of 64 are
    // refused as too long, although the challenge is otherwise complete.
    EXPECT_FALSE(CAudioTalkInstance::BuildDigest("Digest realm=\"r\"", "PLAY", "u", "u", "p", &strAnswer));
    EXPECT_FALSE(CAudioTalkInstance::BuildDigest("Digest realm=\"" + std::string(80, 'r') + "\", nonce=\"n\"", "PLAY",
                                                 "u", "u", "p", &strAnswer));
    EXPECT_FALSE(CAudioTalkInstance::BuildDigest("Digest realm=\"r\", nonce=\"" + std::string(64, 'n') + "\"", "PLAY",
                                                 "u", "u", "p", &strAnswer));
}

TEST(RtspTalkParts, AudioControlUrlIsResolved) {
    const std::string strBase = "rtsp://h:554/talk";
    // The video section stands first and has a control line of its own, so taking the first
    // control line found would give "v". The "%s" is a plain placeholder that the lambda replaces.
    const std::string strSdp = "m=video 0 RTP/AVP 96\r\na=control:v\r\nm=audio 0 RTP/AVP 8\r\na=control:%s\r\n";
    auto sdp = [&](const std::string& c) {
        std::string s = strSdp;
        s.replace(s.find("%s"), 2, c);
        return s;
    };
    // A relative control value is joined to the base with a slash, an absolute one is used as it
    // is. In the last two texts the audio section is missing or has no control line, and the one
    // of the video section must not be taken instead.
    EXPECT_EQ("rtsp://h:554/talk/trackID=2", CAudioTalkInstance::AudioControlUrl(sdp("trackID=2"), strBase));
    EXPECT_EQ("rtsp://other:1/a", CAudioTalkInstance::AudioControlUrl(sdp("rtsp://other:1/a"), strBase));
    EXPECT_EQ("", CAudioTalkInstance::AudioControlUrl("m=video 0 RTP/AVP 96\r\na=control:v\r\n", strBase));
    EXPECT_EQ("", CAudioTalkInstance::AudioControlUrl("m=audio 0 RTP/AVP 8\r\nm=video 0\r\na=control:v\r\n", strBase));
}

TEST(RtspTalkParts, ReplyHeadersByNameWhateverTheCase) {
    // The session value has two blanks before it and one behind; both ends are trimmed while the
    // part after the semicolon stays.
    const std::string strReply = "RTSP/1.0 200 OK\r\nsession:  abc;timeout=60 \r\nCONTENT-LENGTH: 12\r\n\r\n";
    EXPECT_EQ("abc;timeout=60", CAudioTalkInstance::ReplyHeader(strReply, "Session"));
    EXPECT_EQ("12", CAudioTalkInstance::ReplyHeader(strReply, "Content-Length"));
    EXPECT_EQ("", CAudioTalkInstance::ReplyHeader(strReply, "Server"));
}

// The parser keeps whole replies only, assembled across reads, and skips a
// reply too long for its working buffer without copying it.
TEST(RtspTalkParts, ParserAssemblesRepliesAndSkipsOversizeOnes) {
    // The parser needs no connection: ParseTcpData is fed by hand and TakeReply returns what it
    // has completed.
    CAudioTalkInstance talk(0);
    const std::string strBig = "RTSP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x');
    const std::string strGood = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 4\r\n\r\nbody";
    const std::string strAll = strBig + strGood;
    // The big reply has 41 + 5000 = 5041 bytes and the good one 51, together 5092. Seven pieces of
    // 700 reach byte 4900; the eighth holds the last 141 bytes of the big body and the whole good
    // reply. The parser must therefore count the skipped body exactly to find where the next reply
    // begins.
    for (size_t at = 0; at < strAll.size(); at += 700) {
        const size_t n = std::min<size_t>(700, strAll.size() - at);
        talk.ParseTcpData(reinterpret_cast<const uint8_t*>(strAll.data() + at), static_cast<uint32_t>(n));
    }
    EXPECT_EQ(strGood, talk.TakeReply());
    // Taking a reply removes it, and the skipped one has left nothing behind.
    EXPECT_EQ("", talk.TakeReply());
}

}  // namespace
}  // namespace voicetest
