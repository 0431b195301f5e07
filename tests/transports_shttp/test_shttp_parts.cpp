// The private stream protocol's pure parts: URL to stream kind and command
// fields, time texts, the playback frame reader and the packet-mode-4
// re-framer, fed the way a socket splits them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gafren.h"
#include "play/transports/SHttpCommand.h"
#include "play/transports/CSHttpFrameReader.h"
#include "play/transports/CSHttpReframer.h"
#include "play/transports/SHttpResponse.h"
#include "play/transports/SHttpUrl.h"
#include "tools/devsim/private_stream_server.h"

using namespace gafren;
using devsim::PsFrame;
using devsim::PsInterleavedRecord;
using devsim::PsPlayHeadFrame;
using devsim::PsU32;

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

TEST(SHttpUrl, KindsFieldsAndRequestUrls) {
    struct Case {
        const char* url;
        uint32_t kind;
        uint32_t openCode;
        const char* requestUrl;
        uint32_t channel;
        uint32_t stream;  // live stream or playback stream digit
        uint8_t flags[3];
    };
    const Case cases[] = {
        {"http://10.0.0.1:80/SDK/play/101/001",
         SHTTP_KIND_LIVE,
         SHTTP_CMD_LIVE_OPEN,
         "http://10.0.0.1:80/SDK/play",
         1,
         1,
         {0, 0, 1}},
        {"http://10.0.0.1/sdk/play/1203/120",
         SHTTP_KIND_LIVE,
         SHTTP_CMD_LIVE_OPEN,
         "http://10.0.0.1/sdk/play",
         12,
         3,
         {1, 2, 0}},
        {"http://10.0.0.1/sdk/play/101/0x1?zerostreaming",
         SHTTP_KIND_ZERO_CHANNEL,
         SHTTP_CMD_ZERO_CHANNEL_OPEN,
         "http://10.0.0.1/sdk/play",
         1,
         1,
         {0, 0, 1}},
        {"http://10.0.0.1/Sdk/PlayBack/101?userName=admin",
         SHTTP_KIND_PLAYBACK,
         SHTTP_CMD_PLAYBACK_OPEN,
         "http://10.0.0.1/Sdk/PlayBack?userName=admin",
         1,
         1,
         {0, 0, 0}},
        {"http://10.0.0.1/sdk/playback/1502/reverseplay",
         SHTTP_KIND_REVERSE,
         SHTTP_CMD_REVERSE_OPEN,
         "http://10.0.0.1/sdk/playback",
         15,
         2,
         {0, 0, 0}},
        {"http://10.0.0.1/sdk/playback/7",
         SHTTP_KIND_PLAYBACK,
         SHTTP_CMD_PLAYBACK_OPEN,
         "http://10.0.0.1/sdk/playback",
         7,
         0,
         {0, 0, 0}},
        // a query before the cut is part of the URL kept up to the cut, and not added again
        {"http://10.0.0.1/?userName=a/SDK/play/101/004",
         SHTTP_KIND_LIVE,
         SHTTP_CMD_LIVE_OPEN,
         "http://10.0.0.1/?userName=a/SDK/play",
         1,
         1,
         {0, 0, 4}},
        {"http://10.0.0.1/?x=1/SDK/play/101/001?userName=a",
         SHTTP_KIND_LIVE,
         SHTTP_CMD_LIVE_OPEN,
         "http://10.0.0.1/?x=1/SDK/play?userName=a",
         1,
         1,
         {0, 0, 1}},
        // a "play" in the user part does not move the cut point
        {"http://display@10.0.0.1/sdk/play/101/001",
         SHTTP_KIND_LIVE,
         SHTTP_CMD_LIVE_OPEN,
         "http://display@10.0.0.1/sdk/play",
         1,
         1,
         {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SHttpStreamTarget t;
        ASSERT_EQ(0u, ParseSHttpStreamUrl(c.url, &t)) << c.url;
        EXPECT_EQ(c.kind, t.uKind) << c.url;
        EXPECT_EQ(c.openCode, t.uOpenCode) << c.url;
        EXPECT_EQ(c.requestUrl, t.strRequestUrl) << c.url;
        if (IsSHttpPlaybackKind(t.uKind)) {
            EXPECT_EQ(c.channel, t.uPlaybackChannel) << c.url;
            EXPECT_EQ(c.stream, t.byStreamDigit) << c.url;
            EXPECT_EQ(static_cast<uint32_t>(SHTTP_CMD_PLAYBACK_HEARTBEAT), t.uHeartbeatCode);
        } else {
            EXPECT_EQ(c.channel, t.struLive.uChannel) << c.url;
            EXPECT_EQ(c.stream, t.struLive.uStream) << c.url;
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(c.flags[i], t.struLive.abyFlag[i]) << c.url << " flag " << i;
            EXPECT_EQ(static_cast<uint32_t>(SHTTP_CMD_LIVE_HEARTBEAT), t.uHeartbeatCode);
        }
    }
}

TEST(SHttpUrl, UnusableUrlsAreRefused) {
    struct Case {
        const char* url;
        uint32_t error;
    };
    const Case cases[] = {
        {"http://10.0.0.1/sdk/play/10/001", GF_ERROR_PARAMETER_ERROR},       // 2-character track
        {"http://10.0.0.1/sdk/play/1234567/001", GF_ERROR_PARAMETER_ERROR},  // 7-character track
        {"http://10.0.0.1/sdk/play/101/0", GF_ERROR_PARAMETER_ERROR},        // flags cut short
        {"http://10.0.0.1/sdk/play/1a1/001", GF_ERROR_PARAMETER_ERROR},
        {"http://10.0.0.1/sdk/play", GF_ERROR_PARAMETER_ERROR},
        {"http://10.0.0.1/sdk/playback/", GF_ERROR_PARAMETER_ERROR},
        {"http://10.0.0.1/sdk/playback/?userName=a", GF_ERROR_PARAMETER_ERROR},
        {"http://10.0.0.1/api/live/101/001", GF_ERROR_URL_ERROR},
    };
    for (const Case& c : cases) {
        SHttpStreamTarget t;
        EXPECT_EQ(c.error, ParseSHttpStreamUrl(c.url, &t)) << c.url;
    }
}

TEST(SHttpUrl, HostReResolution) {
    std::string out;
    int32_t v6 = -1;
    ASSERT_EQ(0, ResolveSHttpHost("http://127.0.0.1:8080/sdk/play/101/001", &out, &v6));
    EXPECT_EQ("http://127.0.0.1:8080/sdk/play/101/001", out);
    EXPECT_EQ(0, v6);
    ASSERT_EQ(0, ResolveSHttpHost("HTTPS://user:pw@127.0.0.1/sdk/play/101/001?x=a@b", &out, &v6));
    EXPECT_EQ("HTTPS://user:pw@127.0.0.1/sdk/play/101/001?x=a@b", out);
    ASSERT_EQ(0, ResolveSHttpHost("http://[fe80::1]:80/sdk/play/101/001", &out, &v6));
    EXPECT_EQ("http://[fe80::1]:80/sdk/play/101/001", out);
    EXPECT_EQ(1, v6);
    // A relay URL names the device a second time; both become the address.
    ASSERT_EQ(0, ResolveSHttpHost("http://localhost:80/sdk/play/101/001?dvrhp=localhost:8000", &out, &v6));
    EXPECT_EQ("http://127.0.0.1:80/sdk/play/101/001?dvrhp=127.0.0.1:8000", out);
    ASSERT_EQ(0, ResolveSHttpHost("http://[fe80::1]:80/qorvantis://[fe80::1]:81/sdk/play/101/001", &out, &v6));
    EXPECT_EQ("http://[fe80::1]:80/qorvantis://[fe80::1]:81/sdk/play/101/001", out);
    for (const char* bad : {"rtsp://127.0.0.1/sdk/play/101/001", "http://[fe80::1/sdk", "http://127.0.0.1",
                            "http://no-such-host.invalid/sdk/play/101/001", "http://[127.0.0.1]:80/sdk/play/101/001",
                            "http://", "http://@"}) {
        EXPECT_EQ(-1, ResolveSHttpHost(bad, &out, &v6)) << bad;
    }
    const std::string longUrl = "http://127.0.0.1/sdk/play/101/001?" + std::string(1000, 'a');
    EXPECT_EQ(-1, ResolveSHttpHost(longUrl, &out, &v6));
}

TEST(SHttpCommand, TimeTexts) {
    SHttpTime t;
    ASSERT_TRUE(ParseSHttpTimeText("20240102T030405Z", &t));
    const int32_t want[6] = {2024, 1, 2, 3, 4, 5};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(want[i], t.aiField[i]);
    ASSERT_TRUE(ParseSHttpTimeText("202401", &t));
    const int32_t partial[6] = {2024, 1, 0, 0, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(partial[i], t.aiField[i]);
    EXPECT_FALSE(ParseSHttpTimeText(nullptr, &t));
}

TEST(SHttpCommand, TranscodingRecordWordsGoOutBigEndian) {
    uint8_t rec[SHTTP_TRANSCODE_PARAM_LEN];
    for (uint32_t i = 0; i < sizeof(rec); ++i)
        rec[i] = static_cast<uint8_t>(i + 1);
    const std::vector<uint8_t> cmd = BuildSHttpTranscoding(rec);
    ASSERT_EQ(static_cast<size_t>(SHTTP_TRANSCODING_LEN), cmd.size());
    const uint8_t* body = cmd.data() + SHTTP_CMD_HEAD_LEN;
    const uint8_t want[SHTTP_TRANSCODE_PARAM_LEN] = {1,  2,  3,  4,  8,  7,  6,  5,  12, 11, 10, 9,  13, 14,
                                                     15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
    EXPECT_EQ(0, memcmp(want, body, sizeof(want)));
}

TEST(SHttpResponse, StatusMapping) {
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_DEVICE_FORBIDDEN), SHttpStatusError(4, false));
    EXPECT_EQ(3u, SHttpStatusError(3, false));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_STREAM_STATUS3_ERROR), SHttpStatusError(3, true));
    const std::string ext1 = PsU32(0) + PsU32(7) + PsU32(0);
    EXPECT_EQ(7u, SHttpV60Error(Bytes(ext1)));
    const std::string ext2 = PsU32(0) + PsU32(7) + PsU32(7044);
    EXPECT_EQ(7044u, SHttpV60Error(Bytes(ext2)));
}

TEST(SHttpResponse, LiveBodyLengthsAreBounded) {
    const std::string head(40, 'h');
    struct Case {
        std::string body;
        bool ok;
    };
    const Case cases[] = {
        {PsU32(40) + head + "\x04", true},
        {PsU32(40) + head + "\x04" + "trailing", true},
        {PsU32(41) + head + "\x04", false},  // head runs into the packet mode byte
        {PsU32(0) + "\x04", false},
        {PsU32(0xFFFFFFFFu) + head + "\x04", false},
        {PsU32(1), false},
    };
    for (const Case& c : cases) {
        uint32_t off = 0, len = 0;
        uint8_t mode = 0;
        EXPECT_EQ(c.ok, ParseSHttpLiveBody(Bytes(c.body), static_cast<uint32_t>(c.body.size()), &off, &len, &mode));
        if (c.ok) {
            EXPECT_EQ(40u, len);
            EXPECT_EQ(4u, mode);
        }
    }
    EXPECT_FALSE(SHttpLiveTotalValid(20));
    EXPECT_TRUE(SHttpLiveTotalValid(21));
    EXPECT_FALSE(SHttpLiveTotalValid(SHTTP_LIVE_TOTAL_MAX + 1));
}

namespace {

struct FrameLog {
    std::string data;
    std::vector<std::string> heads;
    SHttpFrameEventCode last = SHTTP_FRAME_EV_NONE;
};

// Feeds the stream in the given piece sizes (cycled), asking only for what
// the reader wants, as the receive loop does.
FrameLog RunReader(const std::string& stream, const std::vector<uint32_t>& pieces) {
    CSHttpFrameReader reader;
    FrameLog log;
    size_t off = 0;
    size_t k = 0;
    while (off < stream.size() && !reader.Finished()) {
        uint32_t n = std::min<uint32_t>(reader.Want(), pieces[k++ % pieces.size()]);
        n = std::min<uint32_t>(n, static_cast<uint32_t>(stream.size() - off));
        SHttpFrameEvent ev = reader.Feed(Bytes(stream) + off, n);
        EXPECT_EQ(n, ev.uConsumed);
        off += ev.uConsumed;
        if (ev.eCode == SHTTP_FRAME_EV_STREAM_DATA) log.data.append(reinterpret_cast<const char*>(ev.pData), ev.uLen);
        if (ev.eCode == SHTTP_FRAME_EV_PLAY_HEAD)
            log.heads.emplace_back(reinterpret_cast<const char*>(ev.pData), ev.uLen);
        if (ev.eCode != SHTTP_FRAME_EV_NONE && ev.eCode != SHTTP_FRAME_EV_STREAM_DATA) log.last = ev.eCode;
    }
    return log;
}

}  // namespace

TEST(SHttpFrameReader, FramesSplitAnywhere) {
    const std::string stream = PsFrame(20, "hello") + PsFrame(22, "time!") + PsPlayHeadFrame("HEAD") + PsFrame(20, "") +
                               PsFrame(20, "world") + PsFrame(21, "") + PsFrame(20, "after end");
    for (const std::vector<uint32_t>& pieces : {std::vector<uint32_t>{1}, {3, 5}, {7}, {2, 9, 4}, {1000}}) {
        FrameLog log = RunReader(stream, pieces);
        EXPECT_EQ("helloworld", log.data);
        ASSERT_EQ(1u, log.heads.size());
        EXPECT_EQ("HEAD", log.heads[0]);
        EXPECT_EQ(SHTTP_FRAME_EV_END, log.last);
    }
}

TEST(SHttpFrameReader, EightByteBodiesAreHandedOnWhole) {
    const std::string end("$zol\x04\x03\x02\x01", 8);
    const std::string stream = PsFrame(20, "abcdefghi") + PsFrame(20, end) + PsFrame(20, "tail");
    CSHttpFrameReader reader;
    std::vector<std::string> pieces;
    for (size_t off = 0; off < stream.size();) {
        const uint32_t n = std::min<uint32_t>({reader.Want(), 3u, static_cast<uint32_t>(stream.size() - off)});
        SHttpFrameEvent ev = reader.Feed(Bytes(stream) + off, n);
        off += ev.uConsumed;
        if (ev.eCode == SHTTP_FRAME_EV_STREAM_DATA)
            pieces.emplace_back(reinterpret_cast<const char*>(ev.pData), ev.uLen);
    }
    // 9 bytes go on as they come (3+3+3), the 8-byte body whole, then 3+1.
    ASSERT_EQ(6u, pieces.size());
    EXPECT_EQ(end, pieces[3]);
    EXPECT_EQ("tai", pieces[4]);
}

TEST(SHttpFrameReader, BadLengthsEndTheStream) {
    struct Case {
        std::string stream;
        SHttpFrameEventCode end;
    };
    const Case cases[] = {
        {PsU32(4) + PsU32(20), SHTTP_FRAME_EV_BAD_LENGTH},                // under the head size
        {PsU32(10) + PsU32(19) + "ab", SHTTP_FRAME_EV_BAD_LENGTH},        // play head body under 4
        {PsU32(8 + 4 + 0x40001) + PsU32(19), SHTTP_FRAME_EV_BAD_LENGTH},  // beyond the head store
        {PsFrame(19, PsU32(9) + "short"), SHTTP_FRAME_EV_BAD_LENGTH},     // L beyond its body
        {PsFrame(19, PsU32(0)), SHTTP_FRAME_EV_EMPTY_HEAD},
        {PsU32(8) + PsU32(14), SHTTP_FRAME_EV_DEVICE_ERROR},
        {PsU32(0) + PsU32(21), SHTTP_FRAME_EV_END},  // end frames carry no body
    };
    for (const Case& c : cases) {
        FrameLog log = RunReader(c.stream, {3});
        EXPECT_EQ(c.end, log.last);
    }
}

namespace {

void Collect(void* ctx, const uint8_t* p, uint32_t n) {
    static_cast<std::vector<std::string>*>(ctx)->emplace_back(reinterpret_cast<const char*>(p), n);
}

}  // namespace

TEST(SHttpReframer, RecordsAcrossSplitsAndGarbage) {
    const std::string r1 = PsInterleavedRecord('$', 0, "first");
    const std::string r2 = PsInterleavedRecord(0x03, 2, std::string(3000, 'x'), false);
    const std::string r3 = PsInterleavedRecord(0x03, 4, "");  // length 16: 12 bytes delivered
    const std::string garbage = "\x01\x02garbage$\x07";
    const std::string stream = r1 + garbage + r2 + r3 + std::string(20, '\xEE') + r1;
    for (uint32_t piece : {1u, 5u, 17u, 4096u}) {
        CSHttpReframer rf;
        ASSERT_TRUE(rf.Allocate());
        std::vector<std::string> out;
        for (size_t off = 0; off < stream.size(); off += piece) {
            const std::string part = stream.substr(off, piece);
            rf.Feed(Bytes(part), static_cast<uint32_t>(part.size()), Collect, &out);
        }
        ASSERT_EQ(4u, out.size()) << "piece " << piece;
        EXPECT_EQ(r1.substr(4), out[0]);
        EXPECT_EQ(r2.substr(4), out[1]);
        EXPECT_EQ(12u, out[2].size());
        EXPECT_EQ(r1.substr(4), out[3]);
    }
}

TEST(SHttpReframer, InvalidHeadsAndOverflow) {
    CSHttpReframer rf;
    std::vector<std::string> out;
    const std::string r = PsInterleavedRecord('$', 0, "abc");
    rf.Feed(Bytes(r), static_cast<uint32_t>(r.size()), Collect, &out);  // no buffer: lost
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(rf.Allocate());
    std::string badChannel = r;
    badChannel[1] = 1;
    std::string shortLen = r;
    shortLen[2] = 15;
    shortLen[3] = 0;
    for (const std::string& bad : {badChannel, shortLen}) {
        rf.Feed(Bytes(bad), static_cast<uint32_t>(bad.size()), Collect, &out);
        EXPECT_TRUE(out.empty());
        EXPECT_LT(rf.Fill(), static_cast<uint32_t>(SHTTP_RECORD_MIN));
    }
    const std::string huge(SHTTP_REFRAME_BUFFER_SIZE, '\0');
    rf.Feed(Bytes(huge), static_cast<uint32_t>(huge.size()), Collect, &out);
    rf.Feed(Bytes(r), static_cast<uint32_t>(r.size()), Collect, &out);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(r.substr(4), out[0]);
}
