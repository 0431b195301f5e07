// The simulator as a test process on another platform reaches it: the
// devsim program in control mode, driven through the remote client.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

#include "core/http/CHttpClient.h"
#include "runtime/mox.h"
#include "tests/common/TestDirs.h"
#include "tests/common/TestEnv.h"
#include "tests/common/Wait.h"
#include "tests/common/testpeers.h"
#include "tests/devsim_control/DevSimControlTest.h"
#include "tools/devsim/DevSim.h"
#include "tools/devsim/channel_server.h"
#include "tools/devsim/control_wire.h"
#include "tools/devsim/picture_batch_server.h"
#include "tools/devsim/private_stream_server.h"
#include "tools/devsim/rtsp_server.h"
#include "tools/devsim/transfer_server.h"

using namespace gafren;
using devsim::control::CLineChannel;

namespace {

// Escaping has to hold for every kind of word a command may carry: an empty one, spaces, line
// ends, an embedded NUL, bytes outside ASCII and text that already looks like an escape. The empty
// word travels as a lone percent sign, as the fixed lines further down show, so a real "%" must go
// out in some other form to stay distinct from it. Likewise "%41" has to come back as three
// characters and not as "A".
TEST(ControlWire, WordsSurviveTheLine) {
    const std::vector<std::string> words = {"",         "plain",    "two words", "line\r\nend",
                                            "100%",     "%41",      "%",         std::string("nul\0byte", 8),
                                            "\xFF\x80", "tab\there"};
    const std::string line = devsim::control::JoinWords(words);
    // Commands and answers are read one line at a time, so a raw newline left inside a word would
    // end the line early and the rest would be taken for the next command.
    EXPECT_EQ(std::string::npos, line.find('\n'));
    std::vector<std::string> back;
    ASSERT_TRUE(devsim::control::SplitWords(line, &back));
    EXPECT_EQ(words, back);
    // Each of these breaks an escape in its own way: one digit short, nothing after the sign,
    // digits that are not hex, and a second sign where a digit belongs. A lone "%" is left out on
    // purpose, because it is the valid form of the empty word.
    for (const char* bad : {"%4", "abc%", "%zz", "%%"}) {
        std::string out;
        EXPECT_FALSE(devsim::control::UnescapeWord(bad, &out)) << bad;
    }
}

// A number on the line is taken only when it fits its limit, small limits
// included.
TEST(ControlWire, NumbersAboveTheirLimitAreRefused) {
    // The pairs sit on both sides of a limit. Small limits matter because unsigned arithmetic such
    // as max - digit wraps around when the digit is the larger: 4 - 5 becomes a huge number and
    // would let 5 through. At the top end, 18446744073709551616 is one more than 64 bits hold and
    // would wrap to 0 if the overflow went unnoticed.
    const struct {
        const char* pszText;
        uint64_t uMax;
        bool bTaken;
    } cases[] = {
        {"5", 4, false},
        {"4", 4, true},
        {"0", 0, true},
        {"1", 0, false},
        {"65535", UINT16_MAX, true},
        {"65536", UINT16_MAX, false},
        {"18446744073709551615", UINT64_MAX, true},
        {"18446744073709551616", UINT64_MAX, false},
        {"", 9, false},
        {"1x", 99, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszText) + " max " + std::to_string(c.uMax));
        uint64_t v = 0;
        EXPECT_EQ(devsim::control::ParseNumber(c.pszText, c.uMax, &v), c.bTaken);
        if (c.bTaken) {
            // Turning the value back into text works as a check because none of the accepted texts
            // has leading zeros.
            EXPECT_EQ(std::to_string(v), c.pszText);
        }
    }
}

// Builds the record as an answer carries it, with OK as word 0 and the request from word 1 on,
// then reads it back from index 1. The body holds a blank line and "%41", which must stay plain
// data and neither end the record nor be decoded.
TEST(ControlWire, RequestRecordsRoundTrip) {
    devsim::RecordedRequest r;
    r.strMethod = "POST";
    r.strPath = "/ZEDRA/x?a=1 b";
    r.strBody = "body\r\n\r\nwith %41";
    r.headers = {{"Host", "127.0.0.1"}, {"X-Twice", "1"}, {"X-Twice", "2"}};
    r.bAuthenticated = true;
    r.strLoginMode = "digest-md5";
    std::vector<std::string> words = {"OK"};
    const std::vector<std::string> w = devsim::control::RequestWords(r);
    words.insert(words.end(), w.begin(), w.end());
    devsim::RecordedRequest back;
    // These words skip JoinWords and SplitWords, so a failure here points at the record's own
    // layout and not at the escaping.
    ASSERT_TRUE(devsim::control::RequestFromWords(words, 1, &back));
    EXPECT_EQ(r.strMethod, back.strMethod);
    EXPECT_EQ(r.strPath, back.strPath);
    EXPECT_EQ(r.strBody, back.strBody);
    EXPECT_EQ(r.headers, back.headers);
    EXPECT_TRUE(back.bAuthenticated);
    EXPECT_EQ(r.strLoginMode, back.strLoginMode);
    words.pop_back();  // a header without its value
    EXPECT_FALSE(devsim::control::RequestFromWords(words, 1, &back));
}

// Sends one script through the whole path of words, line and words again, with fields set to
// values that are easily lost: a negative status, a full 32-bit error code, flags in both states
// and bytes with NULs and line ends. The second half does the same for connection records, two of
// them in a row.
TEST(ControlWire, PrivateStreamScriptsAndRecordsRoundTrip) {
    devsim::PrivateStreamScript s;
    s.uAuth = 2;
    s.strUser = "ops user";
    s.eStart = devsim::PrivateStreamScript::Garbage;
    s.iHttpStatus = 403;
    s.strHttpErrorBody = "<a>100%\r\n</a>";
    // The explicit length of 17 is needed because the constructor that takes only a pointer stops
    // at the first NUL, here after 14 bytes. The other literals with an embedded NUL carry their
    // length for the same reason.
    s.strHttpHead = std::string("HTTP/1.1 200\r\n\0\r\n", 17);
    s.iStatus = -7;
    s.uErrCode = 0xFFFFFFFFu;
    s.bResponseHeads = false;
    s.byPacketMode = 4;
    s.strPlayHead = std::string("\0\xFF head", 7);
    s.bCloseAtEnd = true;
    devsim::PsStep wait;
    wait.eKind = devsim::PsStep::WaitCommand;
    wait.uCode = devsim::PS_CMD_PAUSE;
    wait.uCount = 3;
    devsim::PsStep send;
    send.strBytes = devsim::PsFrame(devsim::PS_FRAME_STREAM, std::string("\0\n\r ", 4));
    send.uPiece = 5;
    // The two steps use different fields, one sending bytes in pieces of 5 and the other waiting
    // for 3 commands, so steps mixed up or merged on the way would show in the checks on
    // back.steps.
    s.steps = {send, wait};
    std::vector<std::string> words = {"PS_SCRIPT"};
    const std::vector<std::string> w = devsim::control::PsScriptWords(s);
    words.insert(words.end(), w.begin(), w.end());
    std::vector<std::string> line;
    ASSERT_TRUE(devsim::control::SplitWords(devsim::control::JoinWords(words), &line));
    devsim::PrivateStreamScript back;
    ASSERT_TRUE(devsim::control::PsScriptFromWords(line, 1, &back));
    EXPECT_EQ(s.uAuth, back.uAuth);
    EXPECT_EQ(s.strUser, back.strUser);
    EXPECT_EQ(s.eStart, back.eStart);
    EXPECT_EQ(s.iHttpStatus, back.iHttpStatus);
    EXPECT_EQ(s.strHttpErrorBody, back.strHttpErrorBody);
    EXPECT_EQ(s.strHttpHead, back.strHttpHead);
    EXPECT_EQ(s.iStatus, back.iStatus);
    EXPECT_EQ(s.uErrCode, back.uErrCode);
    EXPECT_FALSE(back.bResponseHeads);
    EXPECT_EQ(s.byPacketMode, back.byPacketMode);
    EXPECT_EQ(s.strPlayHead, back.strPlayHead);
    EXPECT_TRUE(back.bCloseAtEnd);
    ASSERT_EQ(2u, back.steps.size());
    EXPECT_EQ(send.strBytes, back.steps[0].strBytes);
    EXPECT_EQ(5u, back.steps[0].uPiece);
    EXPECT_EQ(devsim::PsStep::WaitCommand, back.steps[1].eKind);
    EXPECT_EQ(3u, back.steps[1].uCount);
    line.pop_back();  // a step cut short
    EXPECT_FALSE(devsim::control::PsScriptFromWords(line, 1, &back));
    // Puts a word back so that the count is whole again. Without it the next refusal would come
    // from the missing word and say nothing about the start kind. The index 4 counts the command
    // name as word 0, so a field added ahead of the start kind means changing it.
    line.push_back("0");
    line[4] = "9";  // no such start
    EXPECT_FALSE(devsim::control::PsScriptFromWords(line, 1, &back));

    devsim::PsConnection c;
    c.strRequestHead = "GET /x HTTP/1.1\r\n";
    c.strBody = std::string("\0\x03", 2);
    c.bClientGone = true;
    c.commands = {{devsim::PS_CMD_RESUME, std::string(32, '\0')}};
    // Two equal records follow one leading word, to show that a reader stops exactly where the
    // next record begins. With one command a connection takes 8 words, so the position goes from 1
    // to 9 and then to 17, the size of the list.
    std::vector<std::string> rec{"1"};
    devsim::control::AppendPsConnectionWords(c, &rec);
    devsim::control::AppendPsConnectionWords(c, &rec);
    size_t at = 1;
    devsim::PsConnection got;
    ASSERT_TRUE(devsim::control::PsConnectionFromWords(rec, &at, &got));
    ASSERT_TRUE(devsim::control::PsConnectionFromWords(rec, &at, &got));
    EXPECT_EQ(rec.size(), at);
    EXPECT_EQ(c.strRequestHead, got.strRequestHead);
    EXPECT_EQ(c.strBody, got.strBody);
    EXPECT_TRUE(got.bClientGone);
    // The same object was filled twice, so a single command here means that reading replaces the
    // list of commands and does not add to it.
    ASSERT_EQ(1u, got.commands.size());
    EXPECT_EQ(c.commands[0].strBytes, got.commands[0].strBytes);
    EXPECT_FALSE(devsim::control::PsConnectionFromWords(rec, &at, &got));  // nothing left
}

// Puts three different kinds of record on one line behind a command name and a path, and reads
// them with one shared position. The transfer reply takes 4 words, the picture reply 2 and the
// received picture 11, so the position moves from 2 to 6, 8 and 19. A reader taking a word too
// many or too few would upset the ones after it.
TEST(ControlWire, TransferAndPictureRecordsRoundTrip) {
    const std::string bytes("HTTP/1.1 200 OK\r\n\r\n\0\xFF 100%", 27);
    const devsim::TransferReply reply{bytes, 7, true, true};
    std::vector<std::string> words = {"TR_REPLY", "/x"};
    devsim::control::AppendTransferReplyWords(reply, &words);
    devsim::PictureReply hold{devsim::PictureAnswer::Hold, bytes};
    devsim::control::AppendPictureReplyWords(hold, &words);
    devsim::ReceivedPicture pic;
    pic.uTotal = 3;
    pic.uIndex = 2;
    // The length is just a number in the record and need not match strData, so the largest 32-bit
    // value can be used to see that it is not cut on the line.
    pic.uLength = 0xFFFFFFFFu;
    pic.uOption1 = 1;
    pic.uOption2 = 0;
    pic.uReserved = 9;
    pic.strName = "a b.jpg";
    pic.bNamePadded = false;
    pic.strData = bytes;
    pic.bWhole = true;
    pic.uConnection = 4;
    devsim::control::AppendReceivedPictureWords(pic, &words);
    std::vector<std::string> line;
    ASSERT_TRUE(devsim::control::SplitWords(devsim::control::JoinWords(words), &line));

    size_t at = 2;
    devsim::TransferReply r;
    ASSERT_TRUE(devsim::control::TransferReplyFromWords(line, &at, &r));
    EXPECT_EQ(bytes, r.strBytes);
    EXPECT_EQ(7u, r.uPieceSize);
    EXPECT_TRUE(r.bHoldOpen);
    EXPECT_TRUE(r.bAnswerAtHead);
    devsim::PictureReply p;
    ASSERT_TRUE(devsim::control::PictureReplyFromWords(line, &at, &p));
    EXPECT_EQ(devsim::PictureAnswer::Hold, p.eAnswer);
    EXPECT_EQ(bytes, p.strBytes);
    devsim::ReceivedPicture got;
    ASSERT_TRUE(devsim::control::ReceivedPictureFromWords(line, &at, &got));
    EXPECT_EQ(line.size(), at);
    EXPECT_EQ(std::make_tuple(3u, 2u, 0xFFFFFFFFu, 1u, 0u, 9u, std::string("a b.jpg"), false, bytes, true, size_t{4}),
              std::make_tuple(got.uTotal, got.uIndex, got.uLength, got.uOption1, got.uOption2, got.uReserved,
                              got.strName, got.bNamePadded, got.strData, got.bWhole, got.uConnection));

    // Malformed records are refused and leave the position where it was.
    const struct {
        std::vector<std::string> words;
        const char* what;
    } bad[] = {
        {{"41", "0", "0"}, "a transfer reply cut short"},
        {{"4", "0", "2", "0"}, "a flag that is no flag"},
        {{"zz", "0", "0", "0"}, "bytes that are no hex"},
        {{"5", ""}, "an answer past the last kind"},
    };
    for (const auto& c : bad) {
        size_t from = 0;
        // The number of words alone picks the reader: a pair is tried as a picture reply and
        // anything else as a transfer reply. A new case for another kind of record needs more than
        // this test to reach its own reader.
        if (c.words.size() == 2) {
            EXPECT_FALSE(devsim::control::PictureReplyFromWords(c.words, &from, &p)) << c.what;
        } else {
            EXPECT_FALSE(devsim::control::TransferReplyFromWords(c.words, &from, &r)) << c.what;
        }
        // An untouched position lets a caller treat a failed read as if it had not happened, with
        // no half-read record to step over.
        EXPECT_EQ(0u, from) << c.what;
    }
    at = 0;
    EXPECT_FALSE(devsim::control::ReceivedPictureFromWords({"1", "2", "3"}, &at, &got));
}

// Every record kind goes onto a line as fixed words (the other end of the
// control connection may be an older build), reads back into the same words,
// and a record cut short anywhere is refused without moving the position.
struct WireCase {
    const char* what;
    std::vector<std::string> words;  // the record as sent
    // Reads one record at the position and appends its words again to the list. Working on words
    // only hides the record's type, which lets cases for unrelated types stand in one array.
    std::function<bool(const std::vector<std::string>&, size_t*, std::vector<std::string>*)> fnReadAgain;
    std::string strLine;  // the words as they stand on the line
};

// Makes a case from a record and its pair of append and read functions. The words are taken right
// away, and the two functions are copied into the closure, so the case does not depend on the
// record afterwards.
template <class Record, class Append, class Read>
WireCase Case(const char* what, const Record& rec, Append fnAppend, Read fnRead, const char* line) {
    std::vector<std::string> words;
    fnAppend(rec, &words);
    return {what, words,
            [fnAppend, fnRead](const std::vector<std::string>& w, size_t* pAt, std::vector<std::string>* pOut) {
                // The record starts from its defaults on each call. A field the reader forgets
                // therefore shows up only where the record under test holds something else than
                // the default, which is why the records below are filled with unusual values.
                Record back;
                if (!fnRead(w, pAt, &back)) return false;
                fnAppend(back, pOut);
                return true;
            },
            line};
}

// Compares each record with a line written out by hand. A round trip alone would still pass if the
// order or form of the words changed in the writer and the reader together, but a build from
// before that change could no longer be understood. A new field makes the matching line here fail.
TEST(ControlWire, EveryRecordKindKeepsItsWords) {
    namespace ctl = devsim::control;
    // These five bytes appear in the lines below as 6100FF2025: byte fields go as pairs of hex
    // digits, while text fields use percent escapes, so a space is 20 in the one and %20 in the
    // other.
    const std::string bytes("a\0\xFF %", 5);
    devsim::ChannelScript channel;
    channel.eStart = devsim::ChannelScript::Stall;
    // Signed 32-bit numbers travel as their unsigned value, so -2 stands on the line as
    // 4294967294, which is 2^32 - 2. The reader has to turn it back into a negative number for the
    // words to match again.
    channel.iStatus = -2;
    channel.strReason = "Not Found";
    channel.strContentType = "text/xml";
    channel.strExtraHeaders = "X-A: 1\r\n";
    channel.strBody = bytes;
    channel.bContentLength = false;
    channel.uPiece = 3;
    channel.bHoldAtEnd = true;
    // The second step is left at its defaults and still takes all its words on the line, "0 % 0
    // 0", where the lone percent sign stands for its empty bytes. Lists are led by their count,
    // here 2, so the reader knows how many steps to expect.
    channel.steps = {{devsim::ChannelStep::Pause, bytes, 4, 0xFFFFFFFFu}, {}};
    devsim::EventServerScript event;
    event.bDropAtLogin = true;
    event.steps = {{devsim::ChannelStep::Pause, "", 1, 2}};
    const devsim::ChannelRequest request{"POST", "/a b", "Host: x\r\n", bytes, UINT64_MAX};
    devsim::RtspTalkServerOptions rtspTalk;
    rtspTalk.bRefuseDigest = true;
    rtspTalk.downlink = {{0, 0xFF}, {}};
    rtspTalk.uDownlinkPayloadType = 255;
    rtspTalk.uPieceBytes = 7;
    rtspTalk.bNoisyDownlink = true;
    const devsim::RtspTalkRequest rtspRequest{"SETUP", "rtsp://h/a", bytes, true};
    devsim::RtpPacketSeen packet;
    packet.uChannel = 1;
    packet.uFirst = 0x80;
    packet.uMarkerType = 0xFF;
    packet.uSeq = 65535;
    packet.uStamp = 0xFFFFFFFFu;
    packet.uSsrc = 9;
    packet.payload = {1, 2, 0};
    // A time of -1 goes out as a 64-bit unsigned value, 18446744073709551615, unlike the 32-bit
    // status fields, which would give 4294967295.
    packet.iArrivalUs = -1;
    const devsim::DownlinkSent sent{0xABCDEFu, INT64_MAX};
    devsim::VoiceTalkServerOptions voice;
    voice.eAuth = devsim::TalkAuth::Digest;
    voice.iOpenStatus = -401;
    voice.bFramedDownlink = true;
    voice.downlink = {{5}};
    const devsim::TalkRequest talkRequest{"PUT", "/talk", bytes, false};
    devsim::SourceStreamScript source;
    source.iRefuse = -7;
    source.strPassword = "p w";
    source.uHeaderLength = 64;
    source.vLead = {{255, {1, 2}}, {0, {}}};
    const devsim::SourceStreamConnection sourceConn{bytes, 12, true};
    devsim::UpgradeAnswer upgrade;
    upgrade.iStatus = -500;
    upgrade.strBody = bytes;
    upgrade.bEarly = true;
    upgrade.uDelayMs = 250;
    devsim::PsConnection psConn;
    psConn.strRequestHead = "GET / HTTP/1.1";
    psConn.strPath = "/";
    psConn.strBody = bytes;
    psConn.bAuthorized = true;
    psConn.commands = {{3, bytes}};
    const devsim::TransferReply transfer{bytes, 0, false, true};
    const devsim::PictureReply picture{devsim::PictureAnswer::Hold, bytes};
    devsim::ReceivedPicture pic;
    pic.uTotal = 1;
    pic.uLength = 0xFFFFFFFFu;
    pic.strName = "n.jpg";
    pic.bNamePadded = true;
    pic.strData = bytes;
    pic.uConnection = 2;

    // Fields not set above appear on the lines with their default values, the login of the talk
    // servers among them. Changing such a default in an options struct therefore breaks a line
    // here too, although the format stayed the same.
    const WireCase cases[] = {
        Case("channel script", channel, ctl::AppendChannelScriptWords, ctl::ChannelScriptFromWords,
             "2 4294967294 Not%20Found text/xml X-A:%201%0D%0A 6100FF2025 0 3 1 2 3 6100FF2025 4 4294967295 0 % 0 0"),
        Case("event script", event, ctl::AppendEventScriptWords, ctl::EventScriptFromWords, "1 1 1 3 % 1 2"),
        Case("channel request", request, ctl::AppendChannelRequestWords, ctl::ChannelRequestFromWords,
             "POST /a%20b Host:%20x%0D%0A 6100FF2025 18446744073709551615"),
        Case("RTSP talk options", rtspTalk, ctl::AppendRtspTalkOptionsWords, ctl::RtspTalkOptionsFromWords,
             "admin Secret12 ZEDRA-talk 5f2a7c09e1d34b8a 1 1 trackID=2 12345678;timeout=60 255 7 2 0 1 0 127.0.0.1 2 "
             "00FF %"),
        Case("RTSP talk request", rtspRequest, ctl::AppendRtspTalkRequestWords, ctl::RtspTalkRequestFromWords,
             "SETUP rtsp://h/a 6100FF2025 1"),
        Case("RTP packet", packet, ctl::AppendRtpPacketWords, ctl::RtpPacketFromWords,
             "1 128 255 65535 4294967295 9 010200 18446744073709551615"),
        Case("downlink time", sent, ctl::AppendDownlinkSentWords, ctl::DownlinkSentFromWords,
             "11259375 9223372036854775807"),
        Case("voice talk options", voice, ctl::AppendVoiceTalkOptionsWords, ctl::VoiceTalkOptionsFromWords,
             "admin Secret12 ZEDRA-talk 2 127.0.0.1 4294966895 200 200 1 0 2 0 1 05"),
        Case("voice talk request", talkRequest, ctl::AppendTalkRequestWords, ctl::TalkRequestFromWords,
             "PUT /talk 6100FF2025 0"),
        Case("source script", source, ctl::AppendSourceScriptWords, ctl::SourceScriptFromWords,
             "4294967289 50 0 2 0 0 p%20w 64 2 255 0102 0 %"),
        Case("source connection", sourceConn, ctl::AppendSourceConnectionWords, ctl::SourceConnectionFromWords,
             "6100FF2025 12 1"),
        Case("upgrade answer", upgrade, ctl::AppendUpgradeAnswerWords, ctl::UpgradeAnswerFromWords,
             "4294966796 6100FF2025 1 250"),
        Case("private stream connection", psConn, ctl::AppendPsConnectionWords, ctl::PsConnectionFromWords,
             "GET%20/%20HTTP/1.1 / 6100FF2025 1 0 1 3 6100FF2025"),
        Case("transfer reply", transfer, ctl::AppendTransferReplyWords, ctl::TransferReplyFromWords,
             "6100FF2025 0 0 1"),
        Case("picture reply", picture, ctl::AppendPictureReplyWords, ctl::PictureReplyFromWords, "4 6100FF2025"),
        Case("received picture", pic, ctl::AppendReceivedPictureWords, ctl::ReceivedPictureFromWords,
             "1 0 4294967295 0 0 0 n.jpg 1 6100FF2025 0 2"),
    };
    for (const WireCase& c : cases) {
        EXPECT_EQ(c.strLine, ctl::JoinWords(c.words)) << c.what;
        // after a word of something else, as the commands send them
        std::vector<std::string> line{"CMD"};
        ASSERT_TRUE(ctl::SplitWords("CMD " + c.strLine, &line)) << c.what;
        size_t at = 1;
        std::vector<std::string> again;
        ASSERT_TRUE(c.fnReadAgain(line, &at, &again)) << c.what;
        EXPECT_EQ(line.size(), at) << c.what;
        EXPECT_EQ(c.words, again) << c.what;
        // Tries every shorter length, from the command word alone up to one word short of the
        // whole. A picture reply makes a line of 3 words and is cut to 1 and 2. For records with
        // lists the cuts also fall inside a list, where the count promises more than is there.
        for (size_t cut = 1; cut < line.size(); ++cut) {
            const std::vector<std::string> shorter(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(cut));
            size_t from = 1;
            again.clear();
            EXPECT_FALSE(c.fnReadAgain(shorter, &from, &again)) << c.what << " cut to " << cut << " words";
            EXPECT_EQ(1u, from) << c.what;
        }
    }
}

using controltest::CLoopbackClient;
using controltest::DevSimControlTest;

// Takes the simulator object through a whole life over the control connection that the fixture has
// put into the environment: options, logins, recorded requests, misbehaviour, raw replies and
// stop. Each setting is checked by its effect on real HTTP requests to the ports the simulator
// reports.
TEST_F(DevSimControlTest, RemoteSimulatorServesTheSameInterface) {
    devsim::DevSimOptions o;
    o.strUser = "ops user";
    // The space and the literal "%20" would change if the word were escaped too little or decoded
    // twice on its way, and the Basic login below would then get 401 instead of 200.
    o.strPassword = "pass word%20";
    o.uAuthModes = devsim::DEVSIM_AUTH_BASIC | devsim::DEVSIM_AUTH_SESSION;
    devsim::CDevSim sim(o);
    ASSERT_TRUE(sim.Start());
    ASSERT_NE(0, sim.HttpPort());
    ASSERT_NE(0, sim.RawPort());
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(sim.HttpPort()), sim.BaseUrl());

    // The options reached the simulator: only this login, and only Basic or the session.
    const std::string url = sim.BaseUrl() + "/ZEDRA/System/deviceInfo";
    EXPECT_EQ(200, Send(url, testpeers::Base64Of(o.strUser + ":" + o.strPassword)));
    EXPECT_EQ(401, Send(url, testpeers::Base64Of("admin:Secret12")));
    const devsim::CDevSim::Session s = sim.CreateSession();
    ASSERT_FALSE(s.strCookie.empty());
    // With the two colons in front, the credential carries the session's cookie in place of a user
    // and password. A 200 shows that the session handed out over the control connection is one the
    // HTTP side knows.
    EXPECT_EQ(200, Send(url, testpeers::Base64Of("::" + s.strCookie)));

    const std::string body = "<a>two words\r\n100%</a>";
    // The three device requests above were recorded as well. Dropping them first makes the
    // expected count of one stand for the echo request alone.
    sim.ClearRequests();
    Send(sim.BaseUrl() + "/ZEDRA/Test/echo?x=a%20b", testpeers::Base64Of(o.strUser + ":" + o.strPassword), body);
    const std::vector<devsim::RecordedRequest> reqs = sim.Requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ("POST", reqs[0].strMethod);
    // The path is recorded as it was sent, query included, with "%20" still encoded. The control
    // line adds and removes its own escapes around it.
    EXPECT_EQ("/ZEDRA/Test/echo?x=a%20b", reqs[0].strPath);
    EXPECT_EQ(body, reqs[0].strBody);
    EXPECT_TRUE(reqs[0].bAuthenticated);
    EXPECT_EQ("basic", reqs[0].strLoginMode);
    EXPECT_NE(reqs[0].headers.end(), reqs[0].headers.find("Authorization"));

    sim.SetMisbehaviour(devsim::Misbehaviour::Status403);
    // The login is the one that got 200 before, so the 403 can only come from the misbehaviour.
    EXPECT_EQ(403, Send(url, testpeers::Base64Of(o.strUser + ":" + o.strPassword)));
    sim.SetMisbehaviour(devsim::Misbehaviour::None);

    sim.SetRawAction(devsim::RawAction::Reply, "HTTP/1.1 418 Teapot\r\nContent-Length: 0\r\n\r\n");
    // The raw port plays back the given bytes, and 418 is a status the normal service has no
    // reason to send, so getting it shows that the reply text arrived whole with its line ends.
    EXPECT_EQ(418, Send("http://127.0.0.1:" + std::to_string(sim.RawPort()) + "/x", ""));
    EXPECT_EQ(1u, sim.RawConnections());

    // The port has to be noted before the stop, since the object reports 0 afterwards and there
    // would be nothing left to probe.
    const uint16_t http = sim.HttpPort();
    sim.Stop();
    EXPECT_EQ(0, sim.HttpPort());
    EXPECT_TRUE(gftest::WaitUntil([&] { return Refuses(http); }));
    // The simulator gives no requests once it is stopped, whereas the private stream, transfer and
    // picture servers below still hand out their records after Stop.
    EXPECT_TRUE(sim.Requests().empty());
}

// Talks to the RTSP server over a plain socket with a hand-written DESCRIBE, so that the raw
// status line can be compared with what the server recorded about the same request.
TEST_F(DevSimControlTest, RemoteRtspServerServesTheSameInterface) {
    devsim::RtspServerOptions o;
    o.eAuth = devsim::RtspAuth::Basic;
    o.header = {1, 2, 3, 4};
    devsim::CRtspServer server(o);
    ASSERT_TRUE(server.Start());
    ASSERT_NE(0, server.Port());
    EXPECT_EQ(o.header, server.Header());
    EXPECT_EQ("rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/live/1", server.Url("/live/1"));
    EXPECT_EQ(0u, server.Connections());

    MOX_ADDR_T addr;
    ASSERT_EQ(MOX_OK, MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", server.Port(), &addr));
    MOX_SOCKET s = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    ASSERT_EQ(MOX_OK, MOX_ConnectWithTimeOut(s, &addr, 3000));
    const std::string req = "DESCRIBE " + server.Url("/live/1") + " RTSP/1.0\r\nCSeq: 7\r\nX-Word: two words\r\n\r\n";
    ASSERT_EQ(static_cast<int32_t>(req.size()), MOX_Sendn(s, req.data(), static_cast<int32_t>(req.size()), 3000));
    std::string head;
    char buf[512];
    // One receive may bring only part of the head, so the pieces are gathered in slices of 50 ms
    // until the blank line that ends it has come.
    EXPECT_TRUE(gftest::WaitUntil([&] {
        const int32_t n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), 50);
        if (n > 0) head.append(buf, static_cast<size_t>(n));
        return head.find("\r\n\r\n") != std::string::npos;
    }));
    EXPECT_EQ(0u, head.rfind("RTSP/1.0 401", 0)) << head;  // the option reached the remote server
    const std::vector<devsim::RtspRecord> recs = server.Records();
    // A request turned away for lack of a login is recorded all the same, marked as not
    // authorized. Its header is looked up as "x-word" although it was sent as "X-Word".
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ("DESCRIBE", recs[0].strMethod);
    EXPECT_FALSE(recs[0].bAuthorized);
    ASSERT_EQ(1u, recs[0].headers.count("x-word"));
    EXPECT_EQ("two words", recs[0].headers.at("x-word"));
    EXPECT_EQ(1u, server.Connections());
    EXPECT_EQ(1u, server.OpenConnections());
    MOX_SocketClose(s);
    // The server learns of the close in its own time, so the count is polled instead of being read
    // once.
    EXPECT_TRUE(gftest::WaitUntil([&] { return server.OpenConnections() == 0; }));
    const uint16_t port = server.Port();
    server.Stop();
    EXPECT_TRUE(gftest::WaitUntil([&] { return Refuses(port); }));
}

// Scripts a stream that sends nothing until a pause command arrives, and then plays the client by
// hand: open, pause, resume, close. Each move is confirmed through the remote server's waits
// before the next one is made, so the order of the recorded commands is fixed.
TEST_F(DevSimControlTest, RemotePrivateStreamServerServesTheSameInterface) {
    devsim::CPrivateStreamServer server;
    devsim::PrivateStreamScript script;  // set before the start: it must reach the server
    devsim::PsStep wait;
    wait.eKind = devsim::PsStep::WaitCommand;
    wait.uCode = devsim::PS_CMD_PAUSE;
    devsim::PsStep send;
    send.strBytes = devsim::PsFrame(devsim::PS_FRAME_STREAM, std::string("\0frame\n", 7));
    script.steps = {wait, send};
    server.SetScript(script);
    ASSERT_TRUE(server.Start());
    ASSERT_NE(0, server.Port());
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(server.Port()), server.BaseUrl());
    // Nobody has connected yet, so the wait has to run out and say false. This shows that a
    // timeout comes back as a result over the control connection and not as an error.
    EXPECT_FALSE(server.WaitForConnections(1, 50));

    MOX_ADDR_T addr;
    ASSERT_EQ(MOX_OK, MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", server.Port(), &addr));
    MOX_SOCKET s = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    ASSERT_EQ(MOX_OK, MOX_ConnectWithTimeOut(s, &addr, 3000));
    const std::string open = devsim::PsCommandHead(32, devsim::PS_CMD_LIVE_OPEN);
    const std::string req =
        "GET /stream HTTP/1.1\r\nContent-Length: " + std::to_string(open.size()) + "\r\n\r\n" + open;
    ASSERT_EQ(static_cast<int32_t>(req.size()), MOX_Sendn(s, req.data(), static_cast<int32_t>(req.size()), 3000));
    EXPECT_TRUE(server.WaitForConnections(1, 5000));
    std::string got;
    char buf[512];
    // Collects into got and drops nothing, so a later wait also finds what an earlier one read,
    // and the start of the answer can still be checked at the end.
    auto receivedHas = [&](const std::string& strWant) {
        return gftest::WaitUntil([&] {
            const int32_t n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), 50);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
            return got.find(strWant) != std::string::npos;
        });
    };
    ASSERT_TRUE(receivedHas("\r\n\r\n"));  // the open was read whole: commands come next
    const std::string pause = devsim::PsCommandHead(32, devsim::PS_CMD_PAUSE);
    ASSERT_EQ(32, MOX_Sendn(s, pause.data(), 32, 3000));
    EXPECT_TRUE(server.WaitForCommands(devsim::PS_CMD_PAUSE, 1, 5000));
    EXPECT_EQ(1u, server.CommandCount(devsim::PS_CMD_PAUSE));
    const std::string resume = devsim::PsCommandHead(32, devsim::PS_CMD_RESUME);
    ASSERT_EQ(32, MOX_Sendn(s, resume.data(), 32, 3000));  // the paused stream goes on
    EXPECT_TRUE(receivedHas(send.strBytes));
    EXPECT_EQ(0u, got.rfind("HTTP/1.1 200", 0));
    MOX_SocketClose(s);
    EXPECT_TRUE(server.WaitForClientGone(0, 5000));
    EXPECT_EQ(1u, server.ConnectionCount());
    const std::vector<devsim::PsConnection> conns = server.Connections();
    ASSERT_EQ(1u, conns.size());
    EXPECT_EQ("/stream", conns[0].strPath);
    EXPECT_EQ(open, conns[0].strBody);
    EXPECT_TRUE(conns[0].bClientGone);
    // Only the pause and the resume count as commands. The open travelled as the request's body
    // and is found in strBody instead.
    ASSERT_EQ(2u, conns[0].commands.size());
    EXPECT_EQ(pause, conns[0].commands[0].strBytes);

    const uint16_t port = server.Port();
    server.Stop();
    EXPECT_TRUE(gftest::WaitUntil([&] { return Refuses(port); }));
    EXPECT_EQ(1u, server.Connections().size());  // the records outlive the stop, as here
}

// The scripts are used up in order, one for each connection: the first client gets the 503 with
// its body, the second gets the stream that stalls before its bytes. After that the event server
// is taken through login, message and a drop from its own side.
TEST_F(DevSimControlTest, RemoteChannelAndEventServersServeTheSameInterface) {
    devsim::CChannelServer channel;
    devsim::ChannelScript refuse;  // the queue is set before the start: it must reach the server
    refuse.iStatus = 503;
    refuse.strBody = std::string("busy\0\r\n", 7);
    devsim::ChannelScript stream;
    devsim::ChannelStep stall;
    stall.eKind = devsim::ChannelStep::Stall;
    devsim::ChannelStep send;
    send.strBytes = std::string("\0after stall\n", 13);
    stream.steps = {stall, send};
    channel.SetScripts({refuse, stream});
    ASSERT_TRUE(channel.Start());
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(channel.Port()), channel.BaseUrl());
    {
        // The client lives only in this block, so its destructor closes the socket before the wait
        // for the first closed connection begins.
        CLoopbackClient c;
        ASSERT_TRUE(c.Connect(channel.Port()));
        ASSERT_TRUE(c.Send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_TRUE(c.Received(refuse.strBody));
    }
    EXPECT_TRUE(channel.WaitForClosed(1, 5000));
    CLoopbackClient c;
    ASSERT_TRUE(c.Connect(channel.Port()));
    ASSERT_TRUE(c.Send("PUT /second HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody"));
    // The release goes out only after the server has both requests, so that the second connection
    // is already there when its stall is let go.
    EXPECT_TRUE(channel.WaitForRequests(2, 5000));
    channel.ReleaseStall();
    EXPECT_TRUE(c.Received(send.strBytes));
    const std::vector<devsim::ChannelRequest> reqs = channel.Requests();
    ASSERT_EQ(2u, reqs.size());
    EXPECT_EQ(2u, channel.RequestCount());
    EXPECT_EQ("/first", reqs[0].strPath);
    EXPECT_EQ("PUT", reqs[1].strMethod);
    EXPECT_EQ("body", reqs[1].strBody);
    // Two requests may fall into the same millisecond, so equal ticks are allowed and only a step
    // backwards is an error.
    EXPECT_LE(reqs[0].uTickMs, reqs[1].uTickMs);
    c.Close();
    EXPECT_TRUE(channel.WaitForClosed(2, 5000));
    EXPECT_EQ(2u, channel.ClosedCount());
    const uint16_t port = channel.Port();
    channel.Stop();
    EXPECT_TRUE(gftest::WaitUntil([&] { return Refuses(port); }));

    devsim::CEventServer events;
    devsim::EventServerScript hello;
    devsim::ChannelStep message;
    message.strBytes = std::string("\x01\0\0\0hello", 9);
    hello.steps = {message};
    events.SetScript(hello);
    ASSERT_TRUE(events.Start());
    CLoopbackClient e;
    ASSERT_TRUE(e.Connect(events.Port()));
    const std::string login(144, '\x5A');
    ASSERT_TRUE(e.Send(login));
    EXPECT_TRUE(events.WaitForLogins(1, 5000));
    EXPECT_TRUE(e.Received(message.strBytes));
    ASSERT_EQ(1u, events.Logins().size());
    EXPECT_EQ(login, events.Logins()[0]);
    events.DropConnections();
    // The client has not closed its socket here, so the closed connection that is counted is the
    // one the server dropped when told to.
    EXPECT_TRUE(events.WaitForClosed(1, 5000));
    EXPECT_EQ(1u, events.ClosedCount());
}

namespace {
// The 288-byte head of a picture in a batch and the picture's bytes.
std::string BatchPicture(uint32_t uTotal, uint32_t uIndex, const std::string& strName, const std::string& strData) {
    // Fills a head of zeros at fixed offsets: marks at 0 and 284, numbers from 4 to 23, and the
    // name from 28 on. Bytes 24 to 27 stay zero. The name has 256 bytes of room up to the closing
    // mark; a longer one would be overwritten by that mark or would make the head grow.
    std::string head(288, '\0');
    // Writes a number with its lowest byte first. The data length 70000 is 0x00011170 and becomes
    // the bytes 70 11 01 00.
    const auto put = [&](size_t uAt, uint32_t v) {
        for (size_t i = 0; i < 4; ++i)
            head[uAt + i] = static_cast<char>(v >> (8 * i));
    };
    head.replace(0, 4, "TQUZ");
    put(4, uTotal);
    put(8, uIndex);
    put(12, static_cast<uint32_t>(strData.size()));
    put(16, 1);
    put(20, 2);
    // Replacing as many bytes as the name has keeps the head at 288. The zeros left behind the
    // name are the padding that the picture test later expects to see reported.
    head.replace(28, strName.size(), strName);
    head.replace(284, 4, "ZUQT");
    return head + strData;
}
}  // namespace

// Covers a reply that is held open, uploads too big for one shared answer, and a path without a
// reply. Each request is answered or seen as held before the next one starts, which makes the
// order of the records predictable.
TEST_F(DevSimControlTest, RemoteTransferServerServesTheSameInterface) {
    devsim::CTransferServer server;
    // Set before the start: it must reach the server; held open after its bytes.
    const std::string held = devsim::HttpAnswer(std::string("part\0one\r\n", 10));
    server.SetReply("/held", {held, 3, true, false});
    ASSERT_TRUE(server.Start());
    ASSERT_NE(0, server.Port());
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(server.Port()) + "/held", server.Url("/held"));
    CLoopbackClient a;
    ASSERT_TRUE(a.Connect(server.Port()));
    // The reply was set for "/held", and the query does not keep it from being found, while the
    // recorded path below still has "?x=1". The answer comes in pieces of 3 bytes, which the
    // client joins before it compares.
    ASSERT_TRUE(a.Send("GET /held?x=1 HTTP/1.1\r\nX-Word: two words\r\n\r\n"));
    EXPECT_TRUE(a.Received(held));
    EXPECT_TRUE(gftest::WaitUntil([&] { return server.HeldCount() == 1; }));

    // Records that together would never fit on one control line.
    enum : size_t { BIG_BODY = 5u << 20, BIG_UPLOADS = 3 };
    server.SetReply("/up", {devsim::HttpAnswer("stored"), 0, false, false});
    std::string body(BIG_BODY, '\0');
    // The first term repeats every 256 bytes; the second adds one more for each block of 2048, so
    // byte 0 is 0 and byte 2048 is 1. Blocks lost or swapped in transit therefore make a visible
    // difference, which a plain repeating pattern would hide.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 131 + (i >> 11));
    for (size_t i = 0; i < BIG_UPLOADS; ++i) {
        CLoopbackClient c;
        ASSERT_TRUE(c.Connect(server.Port()));
        // The first byte numbers the upload, so that records swapped with one another or handed
        // out twice are noticed. The comparison below sets the same byte again before each check.
        body[0] = static_cast<char>(i);
        ASSERT_TRUE(c.Send("PUT /up HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
        EXPECT_TRUE(c.Received("stored"));
    }
    CLoopbackClient missing;
    ASSERT_TRUE(missing.Connect(server.Port()));
    ASSERT_TRUE(missing.Send("GET /nowhere HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(missing.Received("404 Not Found"));

    const std::vector<devsim::RecordedRequest> reqs = server.Requests();
    // One held request, three uploads and the unknown path make five. The request answered with
    // 404 is recorded too.
    ASSERT_EQ(2u + BIG_UPLOADS, reqs.size());
    EXPECT_EQ("/held?x=1", reqs[0].strPath);
    ASSERT_EQ(1u, reqs[0].headers.count("X-Word"));
    EXPECT_EQ("two words", reqs[0].headers.find("X-Word")->second);
    for (size_t i = 0; i < BIG_UPLOADS; ++i) {
        body[0] = static_cast<char>(i);
        EXPECT_EQ("PUT", reqs[1 + i].strMethod);
        // Comparing inside EXPECT_TRUE keeps a failure from printing two bodies of 5 MiB, as
        // EXPECT_EQ would.
        EXPECT_TRUE(reqs[1 + i].strBody == body) << "upload " << i;
    }
    EXPECT_EQ("/nowhere", reqs.back().strPath);

    const uint16_t port = server.Port();
    server.Stop();
    EXPECT_TRUE(gftest::WaitUntil([&] { return Refuses(port); }));
    EXPECT_EQ(0u, server.HeldCount()) << "the stop ends the held connection";
    EXPECT_EQ(2u + BIG_UPLOADS, server.Requests().size()) << "the records outlive the stop, as here";
}

// Sends a batch of three pictures on one connection, each meeting another kind of answer: an
// immediate one, one held until released, and a dropped connection. A second connection then sends
// a head that is no picture head.
TEST_F(DevSimControlTest, RemotePictureBatchServerServesTheSameInterface) {
    devsim::CPictureBatchServer server;
    // Set before the start: they must reach the server.
    server.SetRequestAnswer("HTTP/1.1 100 Continue\r\n\r\n");
    server.SetDefaultReply({devsim::PictureAnswer::Answer, devsim::HttpAnswer("fine.")});
    server.SetReply(1, {devsim::PictureAnswer::Hold, devsim::HttpAnswer("late.")});
    ASSERT_TRUE(server.Start());
    // This one is set after the start, so that a reply changed on a running server is covered
    // besides those that were handed over before it.
    server.SetReply(2, {devsim::PictureAnswer::Drop, std::string()});
    const std::string strData(70000, '\xD8');
    CLoopbackClient c;
    ASSERT_TRUE(c.Connect(server.Port()));
    ASSERT_TRUE(c.Send("POST /pictures HTTP/1.1\r\nX-Batch: 1\r\n\r\n"));
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(server.Port()) + "/pictures", server.Url("/pictures"));
    EXPECT_TRUE(c.Received("100 Continue"));
    ASSERT_TRUE(c.Send(BatchPicture(3, 0, "a.jpg", strData)));
    EXPECT_TRUE(c.Received("fine."));
    ASSERT_TRUE(c.Send(BatchPicture(3, 1, "b b.jpg", "xy")));
    // Release must not be called before the second picture is held, or there would be nothing to
    // let go. The count is the only sign, as the client receives nothing yet.
    EXPECT_TRUE(gftest::WaitUntil([&] { return server.HeldCount() == 1; }));
    server.Release();
    EXPECT_TRUE(c.Received("late."));
    ASSERT_TRUE(c.Send(BatchPicture(3, 2, "c.jpg", "z")));
    // The third picture gets no answer, so its arrival is watched on the server's side.
    EXPECT_TRUE(gftest::WaitUntil([&] { return server.Pictures().size() == 3; }));

    CLoopbackClient bad;
    ASSERT_TRUE(bad.Connect(server.Port()));
    // The bytes are as many as a head needs but lack its marks, so the refusal is about the
    // content and not about a head that is still incomplete.
    ASSERT_TRUE(bad.Send("POST /pictures HTTP/1.1\r\n\r\n" + std::string(288, 'Q')));
    EXPECT_TRUE(bad.Received("400 Bad Request"));
    EXPECT_EQ(1u, server.BadHeads());
    EXPECT_EQ(2u, server.Connections());
    EXPECT_EQ(0u, server.HeldCount());

    const std::vector<devsim::ReceivedPicture> pics = server.Pictures();
    ASSERT_EQ(3u, pics.size());
    EXPECT_EQ(strData, pics[0].strData);
    EXPECT_EQ("b b.jpg", pics[1].strName);
    // The expected values follow from BatchPicture: 3 in all, index 1, length 2 for "xy", the
    // options 1 and 2, and nothing in the reserved field. The last value is the connection's
    // number, which counts from 0.
    EXPECT_EQ(std::make_tuple(3u, 1u, 2u, 1u, 2u, 0u, true, true, size_t{0}),
              std::make_tuple(pics[1].uTotal, pics[1].uIndex, pics[1].uLength, pics[1].uOption1, pics[1].uOption2,
                              pics[1].uReserved, pics[1].bNamePadded, pics[1].bWhole, pics[1].uConnection));
    const std::vector<devsim::RecordedRequest> reqs = server.Requests();
    ASSERT_EQ(2u, reqs.size());
    EXPECT_EQ("/pictures", reqs[0].strPath);
    EXPECT_EQ(1u, reqs[0].headers.count("X-Batch"));
    const uint16_t port = server.Port();
    server.Stop();
    EXPECT_TRUE(gftest::WaitUntil([&] { return Refuses(port); }));
    EXPECT_EQ(3u, server.Pictures().size());
}

// Speaks the control protocol by hand, because the remote client would not send malformed commands
// or vanish in the middle of a session.
TEST_F(DevSimControlTest, ClosedControlConnectionStopsItsSimulator) {
    std::unique_ptr<CLineChannel> ch = CLineChannel::Connect(m_strWhere, 3000);
    ASSERT_TRUE(ch);
    std::string line;
    std::vector<std::string> words;
    struct Case {
        const char* command;
        const char* answer;
    } refused[] = {
        {"MISBEHAVE none", "ERR"},  // before START
        {"START x 0", "ERR"},      {"SET modes -1", "ERR"}, {"SET colour red", "ERR"},
        {"BOGUS", "ERR"},          {"SET user %zz", "ERR"},
    };
    // A refused command leaves the connection usable, since all of these and the START after them
    // go over the same channel. Only the beginning of the answer is compared, as a reason may
    // follow the word ERR.
    for (const Case& c : refused) {
        ASSERT_TRUE(ch->WriteLine(c.command, 3000));
        ASSERT_TRUE(ch->ReadLine(&line, 3000)) << c.command;
        EXPECT_EQ(0u, line.find(c.answer)) << c.command << ": " << line;
    }
    // The zeros leave the choice of ports to the simulator, so the HTTP port has to be taken from
    // the answer: OK and then two ports.
    ASSERT_TRUE(ch->WriteLine("START 0 0", 3000));
    ASSERT_TRUE(ch->ReadLine(&line, 3000));
    ASSERT_TRUE(devsim::control::SplitWords(line, &words));
    ASSERT_EQ(3u, words.size()) << line;
    ASSERT_EQ("OK", words[0]);
    uint64_t http = 0;
    ASSERT_TRUE(devsim::control::ParseNumber(words[1], UINT16_MAX, &http));
    EXPECT_FALSE(Refuses(static_cast<uint16_t>(http)));
    ch.reset();  // the test process went away without a STOP
    EXPECT_TRUE(gftest::WaitUntil([&] { return Refuses(static_cast<uint16_t>(http)); }));

    // The server goes on serving the next test process.
    devsim::CDevSim next;
    EXPECT_TRUE(next.Start());
}

// Runs without the fixture, so no control server is started. It covers both ways to miss one: no
// address in the environment, and an address on a free port where nothing listens. Start has to
// return false in both.
TEST(DevSimRemote, StartFailsClearlyWithoutAControlServer) {
    ASSERT_TRUE(testenv::UnsetEnv(devsim::control::kControlEnv));
    devsim::CDevSim sim;
    EXPECT_FALSE(sim.Start());
    ASSERT_TRUE(testenv::SetEnv(devsim::control::kControlEnv,
                                ("127.0.0.1:" + std::to_string(testpeers::FreeLoopbackPort())).c_str()));
    EXPECT_FALSE(sim.Start());
    EXPECT_EQ(0, sim.HttpPort());
    // The variable belongs to the whole process, so it is taken back to keep a later test from
    // trying the dead address.
    testenv::UnsetEnv(devsim::control::kControlEnv);
}

}  // namespace

namespace {

// gafren-peerhost: the web servers started on this side for the Windows suites.
class PeerHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        MOX_Init();
        uint16_t port = 0;
        ASSERT_TRUE(controltest::StartWithPortFile(
            m_proc, {gftest::BuildDir() + "/tests/common/peerhost/gafren-peerhost"}, m_dir, "peerhost.log", &port));
        // This one connection carries all commands of a test, and the peer that a command starts
        // lives only as long as it stays open.
        m_pLink = CLineChannel::Connect("127.0.0.1:" + std::to_string(port), 3000);
        ASSERT_TRUE(m_pLink);
    }
    void TearDown() override {
        // Closing the link first ends a running peer in the usual way, before the host process
        // itself is stopped.
        m_pLink.reset();
        m_proc.Stop();
        MOX_Fini();
    }
    // Sends one command and returns the words of its one answer. The long wait for the answer
    // leaves time for a web server to start. EXPECT is used because the fatal ASSERT forms work
    // only in functions that return void.
    std::vector<std::string> Ask(const std::vector<std::string>& words) {
        std::string line;
        std::vector<std::string> answer;
        EXPECT_TRUE(m_pLink->WriteLine(devsim::control::JoinWords(words), 3000));
        EXPECT_TRUE(m_pLink->ReadLine(&line, 30000));
        EXPECT_TRUE(devsim::control::SplitWords(line, &answer));
        return answer;
    }
    gftest::CTempDir m_dir{"peerhost"};
    testpeers::CServerProcess m_proc;
    std::unique_ptr<CLineChannel> m_pLink;
};

TEST_F(PeerHostTest, RefusesWordsThatWouldReachOutsideThePeer) {
    const char kPath[] = "a file name with a path in it";
    const char kControl[] = "a control character or quote in a word";
    // The NGINX words are a certificate, a key and then pairs of file name and content: only names
    // are held to a bare file name, and the second case passes its first pair with a newline and
    // quotes in the content. The login words of the other servers may hold neither, because either
    // could end a setting in a configuration file and begin another.
    const struct {
        std::vector<std::string> words;
        const char* why;
    } refused[] = {
        {{"NGINX", "/c.pem", "/c.key", "../escape.txt", "x"}, kPath},
        {{"NGINX", "/c.pem", "/c.key", "ok.txt", "any\n\"content\"", "sub/dir.txt", "x"}, kPath},
        {{"NGINX", "/c.pem", "/c.key", "..", "x"}, kPath},
        {{"LIGHTTPD", "admin\nserver.port = 1", "pw"}, kControl},
        {{"APACHE", "admin", "pw\"\nInclude /etc"}, kControl},
        {{"LIGHTTPDDAV", "admin", "pw\"\nserver.port = 1"}, kControl},
        {{"FETCH", "/etc/passwd"}, "unknown command"},
    };
    for (const auto& c : refused) {
        const std::vector<std::string> answer = Ask(c.words);
        ASSERT_EQ(2u, answer.size());
        EXPECT_EQ("ERR", answer[0]) << c.words[0] << " " << c.words[1];
        // Comparing the reason as well keeps a case from passing because of some other refusal,
        // such as a wrong number of words.
        EXPECT_EQ(c.why, answer[1]) << c.words[0] << " " << c.words[1];
    }
}

TEST_F(PeerHostTest, PeerLivesAsLongAsItsConnection) {
    if (testpeers::FindProgram("lighttpd").empty()) TESTPEER_UNAVAILABLE("lighttpd not installed");
    const std::vector<std::string> answer = Ask({"LIGHTTPD", "admin", "Secret12"});
    ASSERT_EQ(2u, answer.size()) << (answer.size() > 1 ? answer[1] : "");
    ASSERT_EQ("OK", answer[0]);
    uint64_t port = 0;
    ASSERT_TRUE(devsim::control::ParseNumber(answer[1], UINT16_MAX, &port));
    // The request has no login and still gets 200, which shows that the peer is up and serves this
    // path openly before the connection is closed.
    EXPECT_EQ(200, DevSimControlTest::Send("http://127.0.0.1:" + answer[1] + "/open/status.xml", ""));
    EXPECT_EQ("ERR", Ask({"APACHE", "admin", "Secret12"})[0]) << "one peer per connection";
    m_pLink.reset();
    EXPECT_TRUE(gftest::WaitUntil([&] { return DevSimControlTest::Refuses(static_cast<uint16_t>(port)); }));
}

// Asks for the peer's folder over the link and then uses it as a local path, which works because
// the peer host runs on the same machine as the test.
TEST_F(PeerHostTest, TransferPeersServeTheFolderTheyName) {
    if (testpeers::FindProgram("nginx").empty()) TESTPEER_UNAVAILABLE("nginx not installed");
    EXPECT_EQ("ERR", Ask({"DIR"})[0]) << "no folder before a peer";
    const std::vector<std::string> answer = Ask({"NGINXFILES"});
    ASSERT_EQ(2u, answer.size()) << (answer.size() > 1 ? answer[1] : "");
    ASSERT_EQ("OK", answer[0]);
    const std::vector<std::string> dir = Ask({"DIR"});
    ASSERT_EQ(2u, dir.size());
    ASSERT_EQ("OK", dir[0]);
    const std::string url = "http://127.0.0.1:" + answer[1] + "/served.txt";
    // The 404 before the file is written is what gives the later 200 its meaning: the file appears
    // under "www" in the named folder, and the running server finds it there.
    EXPECT_EQ(404, DevSimControlTest::Send(url, ""));
    testpeers::WriteFile(dir[1] + "/www/served.txt", "from the folder");
    EXPECT_EQ(200, DevSimControlTest::Send(url, ""));
    EXPECT_EQ("ERR", Ask({"FORMCGI"})[0]) << "one peer per connection";
}

TEST_F(PeerHostTest, PicturesAreReadOnThisSide) {
    std::string why;
    testpeers::PictureReading probe;
    // The file does not exist, so the reading fails in any case. Only a reason that speaks of
    // something being installed means that the reading tool is absent and the test has to be
    // skipped.
    if (!testpeers::ReadPicture(m_dir.File("none"), &probe, &why) && why.find("installed") != std::string::npos) {
        TESTPEER_UNAVAILABLE(why);
    }
    // A 2x1 picture of 24 bits: the file head, the information head, one row padded to 8 bytes.
    const auto le = [](uint32_t v, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += static_cast<char>(v >> (8 * i));
        return s;
    };
    // The total size is 14 + 40 + 8 = 62 and the pixels begin at 14 + 40 = 54. Two pixels of 3
    // bytes make 6, and rows are filled up to a multiple of 4, hence 8. Pixels are stored as blue,
    // green, red, so the row is one blue and one green pixel and two bytes of padding.
    const std::string bmp = "BM" + le(14 + 40 + 8, 4) + le(0, 4) + le(14 + 40, 4) + le(40, 4) + le(2, 4) + le(1, 4) +
                            le(1, 2) + le(24, 2) + le(0, 4) + le(8, 4) + le(2835, 4) + le(2835, 4) + le(0, 4) +
                            le(0, 4) + std::string("\xFF\0\0\0\xFF\0\0\0", 8);
    const std::vector<std::string> answer = Ask({"PICTURE", devsim::control::HexOfText(bmp)});
    ASSERT_EQ(3u, answer.size()) << (answer.size() > 1 ? answer[1] : "");
    EXPECT_EQ("OK", answer[0]);
    EXPECT_EQ("bmp,2,1", answer[1]);
    EXPECT_NE(std::string::npos, answer[2].find("PC bitmap")) << answer[2];
    // "4Z" is not hex, so it is refused before there is a picture to read. The extra parentheses
    // keep the comma inside the braces from being taken as one between macro arguments.
    EXPECT_EQ((std::vector<std::string>{"ERR", "bad bytes"}), Ask({"PICTURE", "4Z"}));
}

}  // namespace
