// HTTP voice talk and saved audio through the exports, against the
// simulator's talk endpoints and the intercom stand-in.
#include <algorithm>
#include <cstring>
#include <memory>

#include "audio/CAudioTalkSession.h"
#include "core/codec/Base64.h"
#include "tests/voice/VoiceTestSupport.h"
#include "tools/devsim/voice_talk_server.h"

using namespace gafren;

namespace voicetest {
namespace {

const char kPrefix[] = "/ZEDRA/TwoWayAudio/channels/1";

// Byte k of block i is (i * 31 + k) mod 256, so block 0 starts with 0, block 1 with 31 and block 9
// with 279 - 256 = 23. Neighbouring blocks differ, which makes a lost, repeated or swapped block
// show in the comparison.
std::vector<std::vector<uint8_t>> DownlinkBlocks(size_t uCount, size_t uSize) {
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t i = 0; i < uCount; ++i) {
        std::vector<uint8_t> b(uSize);
        for (size_t k = 0; k < uSize; ++k)
            b[k] = static_cast<uint8_t>((i * 31 + k) & 0xFF);
        blocks.push_back(b);
    }
    return blocks;
}

std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& blocks) {
    std::vector<uint8_t> all;
    for (const auto& b : blocks)
        all.insert(all.end(), b.begin(), b.end());
    return all;
}

// The payloads of a stream of 4-byte big-endian length frames; false when
// the stream is not whole frames.
bool Unframe(const std::vector<uint8_t>& wire, std::vector<uint8_t>* pOut, size_t* pFrames) {
    size_t at = 0;
    *pFrames = 0;
    // Runs while a whole length field is left. An empty stream passes with zero frames, so callers
    // also check the frame count or the payload.
    while (at + 4 <= wire.size()) {
        // The top byte is widened before its shift, since a value of 128 or more shifted by 24
        // does not fit a 32-bit int.
        const size_t n =
            (static_cast<size_t>(wire[at]) << 24) | (wire[at + 1] << 16) | (wire[at + 2] << 8) | wire[at + 3];
        // A zero length is refused like a cut frame. The payloads read so far stay in pOut.
        if (n == 0 || at + 4 + n > wire.size()) return false;
        pOut->insert(pOut->end(), wire.begin() + at + 4, wire.begin() + at + 4 + n);
        // For 00 00 00 03 and three payload bytes the position moves from 0 to 7, the start of the
        // next length.
        at += 4 + n;
        ++*pFrames;
    }
    // One to three bytes left over are a cut length field and make the result false.
    return at == wire.size();
}

bool StartsWith(const std::vector<uint8_t>& whole, const std::vector<uint8_t>& part) {
    // The size test comes first, since std::equal would otherwise read past the end of the shorter
    // vector. An empty part also passes, so callers wait for a minimum number of bytes beforehand.
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

class HttpTalkTest : public VoiceTest {
protected:
    void Serve(devsim::VoiceTalkServerOptions options = devsim::VoiceTalkServerOptions()) {
        m_pServer.reset(new devsim::CVoiceTalkServer(options));
        ASSERT_TRUE(m_pServer->Start());
    }
    std::string Url(const char* pszLeaf) const { return m_pServer->Url(std::string(kPrefix) + pszLeaf); }
    // The defaults of -1 leave bit rate and sample rate to the session. Note the order: bit rate
    // comes before sample rate, as in the export.
    int32_t Start(int32_t iMode, int32_t iIndex = 0, int32_t iBitRate = -1, int32_t iRate = -1,
                  const char* pszCred = kBasicCredential) {
        return GF_StartVoiceTalk(Url("/open").c_str(), Url("/close").c_str(), Url("/audioData").c_str(), pszCred,
                                 iIndex, iBitRate, iRate, -1, -1, iMode);
    }
    // Counts requests the server accepted as authorized; a first request answered with 401 is left
    // out. The path has to begin with the prefix and leaf, so anything after them, such as a
    // query, still matches.
    size_t Count(const char* pszMethod, const char* pszLeaf) const {
        size_t n = 0;
        for (const devsim::TalkRequest& r : m_pServer->Requests())
            n += r.strMethod == pszMethod && r.bAuthorized && r.strPath.find(std::string(kPrefix) + pszLeaf) == 0 ? 1
                                                                                                                  : 0;
        return n;
    }
    // Keeps its request list for the life of the server, so counts add up over several talks in
    // one test.
    std::unique_ptr<devsim::CVoiceTalkServer> m_pServer;
};

// Both directions on one intercom handle: every captured frame goes up as
// it is, the device's audio comes down into the play handle across any
// split of its writes, and the talk is opened and closed.
TEST_F(HttpTalkTest, TwoWayTalkCarriesBothDirectionsUnframed) {
    devsim::VoiceTalkServerOptions options;
    options.downlink = DownlinkBlocks(20, 160);
    // 7 does not divide the block size of 160, so writes do not line up with blocks and the
    // receive side has to cope with odd pieces.
    options.uPieceBytes = 7;
    Serve(options);
    const int32_t iId = Start(VOICE_TALK_BOTH);
    ASSERT_GE(iId, 0) << GF_GetLastError();
    EXPECT_EQ(1u, Count("PUT", "/open"));
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_pServer->DownlinkDone() && m_pServer->Uplink().size() >= 3200; }));
    // 20 blocks of 160 bytes are 3200 bytes. The server being done sending does not mean the play
    // handle has them yet, hence a second wait.
    ASSERT_TRUE(gftest::WaitUntil([&] { return DumpSize("play-", ".in") == Joined(options.downlink).size(); }));
    EXPECT_EQ(0, GF_StopVoiceTalk(iId));
    EXPECT_EQ(-1, GF_StopVoiceTalk(iId));
    EXPECT_EQ(Joined(options.downlink), OnlyDump("play-", ".in"));
    // Read after the stop, when both dumps are final. The uplink may be shorter than the capture,
    // because frames captured just before the stop need not have been sent; that is why a prefix
    // is compared and not equality.
    const std::vector<uint8_t> captured = OnlyDump("capture-", ".out");
    const std::vector<uint8_t> uplink = m_pServer->Uplink();
    // whatever went up is what was captured, in order, nothing cut
    EXPECT_TRUE(StartsWith(captured, uplink)) << uplink.size() << " of " << captured.size();
    EXPECT_EQ(0u, uplink.size() % 2) << "16-bit PCM frames are sent whole";
    EXPECT_EQ(1u, Count("PUT", "/audioData"));
    EXPECT_EQ(1u, Count("GET", "/audioData"));
    EXPECT_EQ(1u, Count("PUT", "/close"));
    EXPECT_EQ(0u, m_messages.Count(iId, VOICE_EXCEPTION));
    ExpectHandlesReleased();
}

// Encode index 5 frames each block with its 4-byte big-endian length, both
// on the uplink and in what the receive side passes on.
TEST_F(HttpTalkTest, FramedTalkPrefixesEveryBlockWithItsLength) {
    devsim::VoiceTalkServerOptions options;
    options.downlink = DownlinkBlocks(12, 333);
    options.bFramedDownlink = true;
    // A framed block is 4 + 333 = 337 bytes, which 5 does not divide, so a length or a payload can
    // arrive in parts.
    options.uPieceBytes = 5;
    Serve(options);
    const int32_t iId = Start(VOICE_TALK_BOTH, 5);
    ASSERT_GE(iId, 0) << GF_GetLastError();
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_pServer->Uplink().size() >= 4000; }));
    // The expected size is 12 x 333 = 3996 bytes: the play handle gets the payloads without their
    // length fields.
    ASSERT_TRUE(gftest::WaitUntil([&] { return DumpSize("play-", ".in") == Joined(options.downlink).size(); }));
    EXPECT_EQ(0, GF_StopVoiceTalk(iId));
    EXPECT_EQ(Joined(options.downlink), OnlyDump("play-", ".in"));
    std::vector<uint8_t> payload;
    size_t uFrames = 0;
    // Holds after the stop as well, so stopping does not leave a cut frame at the end of the
    // uplink.
    EXPECT_TRUE(Unframe(m_pServer->Uplink(), &payload, &uFrames));
    // More than one frame shows that blocks are framed one by one, not the whole stream once.
    EXPECT_GT(uFrames, 1u);
    EXPECT_TRUE(StartsWith(OnlyDump("capture-", ".out"), payload));
}

// Mode 0 opens only the send channel; its receive side ends at once and the
// page hears nothing of it. Mode 1 opens only the receive channel.
TEST_F(HttpTalkTest, OneWayModesOpenOnlyTheirChannel) {
    devsim::VoiceTalkServerOptions options;
    options.downlink = DownlinkBlocks(5, 100);
    Serve(options);
    const int32_t iSend = Start(VOICE_TALK_SEND);
    ASSERT_GE(iSend, 0) << GF_GetLastError();
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_pServer->Uplink().size() >= 640; }));
    // Checked while the send talk still runs, so a receive channel opened late would be seen up to
    // this point.
    EXPECT_EQ(0u, Count("GET", "/audioData"));
    EXPECT_EQ(0u, m_messages.Count(iSend, VOICE_EXCEPTION));
    EXPECT_EQ(0, GF_StopVoiceTalk(iSend));
    EXPECT_TRUE(StartsWith(OnlyDump("capture-", ".out"), m_pServer->Uplink()));

    const int32_t iRecv = Start(VOICE_TALK_RECV);
    ASSERT_GE(iRecv, 0) << GF_GetLastError();
    // Five blocks of 100 bytes.
    ASSERT_TRUE(gftest::WaitUntil([&] { return DumpSize("play-", ".in") == 500; }));
    // Still the one PUT of the first talk: the receive talk added none. The GET below is its own.
    EXPECT_EQ(1u, Count("PUT", "/audioData"));
    EXPECT_EQ(1u, Count("GET", "/audioData"));
    EXPECT_EQ(0, GF_StopVoiceTalk(iRecv));
    EXPECT_EQ(Joined(options.downlink), OnlyDump("play-", ".in"));
    // One close for each of the two talks.
    EXPECT_EQ(2u, Count("PUT", "/close"));
    ExpectHandlesReleased();
}

// Digest on the data channel: the 401 is answered before the body streams.
TEST_F(HttpTalkTest, DigestLoginOnTheDataChannels) {
    devsim::VoiceTalkServerOptions options;
    options.eAuth = devsim::TalkAuth::Digest;
    options.downlink = DownlinkBlocks(4, 64);
    Serve(options);
    const int32_t iId = Start(VOICE_TALK_BOTH, 0, -1, -1, kDigestCredential);
    ASSERT_GE(iId, 0) << GF_GetLastError();
    // 256 is four blocks of 64 bytes, so both channels got through the login.
    ASSERT_TRUE(
        gftest::WaitUntil([&] { return m_pServer->Uplink().size() >= 640 && DumpSize("play-", ".in") == 256; }));
    EXPECT_EQ(0, GF_StopVoiceTalk(iId));
    // The refused attempt is not counted, as Count takes authorized requests.
    EXPECT_EQ(1u, Count("PUT", "/audioData"));
    EXPECT_TRUE(StartsWith(OnlyDump("capture-", ".out"), m_pServer->Uplink()));
}

// A receive channel the device drops reaches the page once, as message 3;
// the page may stop the talk from its handler, on the receive thread.
TEST_F(HttpTalkTest, LostReceiveChannelIsReportedOnceAndMayBeStoppedFromTheHandler) {
    devsim::VoiceTalkServerOptions options;
    options.downlink = DownlinkBlocks(3, 50);
    options.bDropAfterDownlink = true;
    Serve(options);
    // 1 stands for not stopped yet; the stop is expected to return 0, or -1 on failure, so any
    // change from 1 shows that the handler ran.
    std::atomic<int32_t> iStopResult{1};
    std::atomic<int32_t> iStoppedIndex{-1};
    // The only talk of the test: the drop may come before the start returns.
    m_messages.SetHook([&](int32_t iIndex, int32_t iCode) {
        // Other codes are ignored, and once a stop has returned, a repeated exception does not
        // trigger another one.
        if (iCode != VOICE_EXCEPTION || iStopResult.load() != 1) return;
        // Stored before the result, because the test thread waits on the result and then reads the
        // index. The handler uses its own argument, as iId may not be assigned yet.
        iStoppedIndex = iIndex;
        // Runs inside the message handler, so the stop must not wait for the thread it is called
        // on, or it would never return.
        iStopResult = GF_StopVoiceTalk(iIndex);
    });
    const int32_t iId = Start(VOICE_TALK_BOTH);
    ASSERT_GE(iId, 0) << GF_GetLastError();
    ASSERT_TRUE(gftest::WaitUntil([&] { return iStopResult.load() != 1; }));
    EXPECT_EQ(0, iStopResult.load());
    EXPECT_EQ(iId, iStoppedIndex.load());
    EXPECT_EQ(1u, m_messages.Count(iId, VOICE_EXCEPTION));
    EXPECT_EQ(-1, GF_StopVoiceTalk(iId));
    // Waited for and not simply checked, since the close request may reach the server later than
    // the stop result reaches the test.
    ASSERT_TRUE(gftest::WaitUntil([&] { return Count("PUT", "/close") == 1; }));
}

struct StartFailureCase {
    const char* pszName;
    int iOpenStatus;
    int iDataStatus;
    const char* pszFail;  // stand-in entry told to fail
};

class HttpTalkStartFailure : public HttpTalkTest, public ::testing::WithParamInterface<StartFailureCase> {};

// Every failed start returns -1, frees its slot and releases its handles.
TEST_P(HttpTalkStartFailure, ReleasesEverything) {
    devsim::VoiceTalkServerOptions options;
    options.iOpenStatus = GetParam().iOpenStatus;
    options.iDataStatus = GetParam().iDataStatus;
    Serve(options);
    StandinFail(GetParam().pszFail);
    EXPECT_EQ(-1, Start(VOICE_TALK_BOTH));
    // Cleared before the second start, which would otherwise fail in the same way.
    StandinFail("");
    ExpectHandlesReleased();
    // the slot is free again: a good start takes id 0
    m_pServer.reset();
    // A new server with default options, so the refusing statuses are gone as well.
    Serve();
    const int32_t iId = Start(VOICE_TALK_BOTH);
    EXPECT_EQ(0, iId);
    EXPECT_EQ(0, GF_StopVoiceTalk(iId));
}

INSTANTIATE_TEST_SUITE_P(Voice, HttpTalkStartFailure,
                         ::testing::Values(StartFailureCase{"OpenRefused", 403, 200, ""},
                                           StartFailureCase{"DataRefused", 200, 500, ""},
                                           StartFailureCase{"CaptureFails", 200, 200, "SONMR_StartCapture"},
                                           StartFailureCase{"PlayFails", 200, 200, "SONMR_StartPlay"},
                                           StartFailureCase{"StreamOpenFails", 200, 200, "SONMR_OpenStreamEx"}),
                         [](const ::testing::TestParamInfo<StartFailureCase>& info) { return info.param.pszName; });

TEST_F(HttpTalkTest, BadArgumentsAreRefused) {
    Serve();
    EXPECT_EQ(-1, GF_StartVoiceTalk(nullptr, "", Url("/audioData").c_str(), kBasicCredential, 0, -1, -1, -1, -1, -1));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR), GF_GetLastError());
    // The server is running and the address is real, so the error must come from the overlong path
    // segment and not from the network.
    const std::string strLong = m_pServer->Url("/" + std::string(90, 'a') + "/audioData");
    EXPECT_EQ(-1, GF_StartVoiceTalk("", "", strLong.c_str(), kBasicCredential, 0, -1, -1, -1, -1, -1));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_URL_ERROR), GF_GetLastError());
    EXPECT_EQ(-1, GF_StopVoiceTalk(32));
    EXPECT_EQ(-1, GF_StopVoiceTalk(-1));
    ExpectHandlesReleased();
}

// Saved audio: the Base64 text decodes to exactly the frames captured, it
// is terminated, and reading empties the buffer.
TEST_F(HttpTalkTest, SavedAudioDecodesToTheCapturedFrames) {
    const int32_t iId = GF_StartSaveAudio(1, 0, 0, -1);  // 8000 Hz, 64000 bit/s, mu-law
    ASSERT_GE(iId, 0) << GF_GetLastError();
    // At 64000 bit/s, 800 bytes are a tenth of a second of mu-law sound.
    ASSERT_TRUE(gftest::WaitUntil([&] { return DumpSize("capture-", ".out") >= 800; }));
    EXPECT_EQ(0, GF_StopSaveAudio(iId));
    EXPECT_EQ(-1, GF_StopSaveAudio(iId));
    const std::vector<uint8_t> captured = OnlyDump("capture-", ".out");
    // Base64 turns each started group of 3 bytes into 4 characters: 800 bytes give 802 / 3 = 267
    // groups, or 1068 characters. One more is for the terminator and 16 are spare; the X filling
    // means that a zero byte has to come from the call.
    std::vector<char> text((captured.size() + 2) / 3 * 4 + 1 + 16, 'X');
    ASSERT_EQ(0, GF_GetSaveAudio(text.data()));
    const size_t uLen = std::strlen(text.data());
    EXPECT_EQ((captured.size() + 2) / 3 * 4, uLen);
    std::vector<uint8_t> decoded(Base64DecodedMaxSize(uLen));
    const int iBytes = Base64Decode(decoded.data(), decoded.size(), text.data(), uLen);
    // A decoding error becomes an empty vector, which then fails the comparison with the captured
    // bytes.
    decoded.resize(iBytes > 0 ? static_cast<size_t>(iBytes) : 0);
    EXPECT_EQ(captured, decoded);
    EXPECT_EQ(-1, GF_GetSaveAudio(text.data())) << "read once";
    EXPECT_EQ(-1, GF_GetSaveAudio(nullptr));
    EXPECT_EQ(1u, Calls("SONMR_RegisterOutputDataCallBackEx("));
    ExpectHandlesReleased();
}

TEST_F(HttpTalkTest, FramedSavedAudioKeepsTheLengthOfEachFrame) {
    const int32_t iId = GF_StartSaveAudio(5, 0, 0, 1);
    ASSERT_GE(iId, 0) << GF_GetLastError();
    ASSERT_TRUE(gftest::WaitUntil([&] { return DumpSize("capture-", ".out") >= 4000; }));
    EXPECT_EQ(0, GF_StopSaveAudio(iId));
    // Allocated generously, since the length fields make the text longer than the captured size
    // alone would suggest.
    std::vector<char> text(1 << 20);
    ASSERT_EQ(0, GF_GetSaveAudio(text.data()));
    const size_t uLen = std::strlen(text.data());
    std::vector<uint8_t> decoded(Base64DecodedMaxSize(uLen));
    // The decoding runs before the vector shrinks, as the argument is evaluated first. A negative
    // result is raised to 0 so that it does not turn into a huge size.
    decoded.resize(static_cast<size_t>(std::max(0, Base64Decode(decoded.data(), decoded.size(), text.data(), uLen))));
    std::vector<uint8_t> payload;
    size_t uFrames = 0;
    EXPECT_TRUE(Unframe(decoded, &payload, &uFrames));
    // Equality, unlike the talk tests: the saved buffer has to hold the complete capture, with no
    // network in between to lag behind.
    EXPECT_EQ(OnlyDump("capture-", ".out"), payload);
}

// The first group is the input, the second the expected choice. With bOld set, the index alone
// goes in and iRate and iBitRate are not used.
struct ParamCase {
    const char* pszName;
    bool bOld;
    int32_t iIndex, iRate, iBitRate;
    uint32_t uRate, uBitRate, uCodec;
    bool bFramed;
};

class AudioParamTable : public ::testing::TestWithParam<ParamCase> {};

TEST_P(AudioParamTable, ChoosesRateBitRateCodecAndFraming) {
    const ParamCase& c = GetParam();
    const AudioChoice choice = c.bOld ? CAudioTalkSession::GetOldAudioParam(c.iIndex)
                                      : CAudioTalkSession::GetNewAudioParam(c.iIndex, c.iRate, c.iBitRate);
    EXPECT_EQ(c.uRate, choice.param.nSampleRate);
    EXPECT_EQ(c.uBitRate, choice.param.nBitRate);
    EXPECT_EQ(c.uCodec, choice.param.nCodec);
    EXPECT_EQ(c.bFramed, choice.bFramed);
}

// The rows show when a given rate counts. New12 ignores 44100 and 8000 and stays at 16000 for
// both, while New7 takes 48000 and 128000 as given. A bit rate of -1 falls back to the default.
// New4 yields the same rate, bit rate and codec in both rows, but is framed just when a sample
// rate is given. Old6 differs from Old5 by its rate of 16000 instead of 32000.
INSTANTIATE_TEST_SUITE_P(
    Voice, AudioParamTable,
    ::testing::Values(ParamCase{"Old5Framed", true, 5, 0, 0, 32000, 32000, 6, true},
                      ParamCase{"Old6KeepsRate", true, 6, 0, 0, 16000, 32000, 6, true},
                      ParamCase{"Old12Default", true, 12, 0, 0, 16000, 16000, 3, false},
                      ParamCase{"New12Default", false, 12, 44100, 8000, 16000, 16000, 3, false},
                      ParamCase{"New1Zeros", false, 1, 0, 0, 8000, 64000, 2, false},
                      ParamCase{"NewMinusOneIsNotGiven", false, 0, 8000, -1, 8000, 16000, 3, false},
                      ParamCase{"New4FramedWithRate", false, 4, 16000, 0, 16000, 64000, 5, true},
                      ParamCase{"New4UnframedWithoutRate", false, 4, 0, 0, 16000, 64000, 5, false},
                      ParamCase{"New6KeepsBitRate", false, 6, 0, 0, 16000, 0, 0, false},
                      ParamCase{"New7GivenRates", false, 7, 48000, 128000, 48000, 128000, 10, true}),
    [](const ::testing::TestParamInfo<ParamCase>& info) { return info.param.pszName; });

}  // namespace
}  // namespace voicetest
