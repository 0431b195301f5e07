// The player stand-in's stream model, driven through the main player backend.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/common/TestDirs.h"
#include "PlayerStandinSupport.h"
#include "tests/common/TestEnv.h"

using namespace playertest;

namespace {

// The stand-ins' call log for one test.
class CKinevoLog {
public:
    // The variable is set for the lifetime of this object, so a test creates it before the calls
    // it wants to find in the log.
    CKinevoLog() : m_path(m_dir.File("calls.log")) { testenv::SetEnv("GAFREN_STANDIN_LOG", m_path.string().c_str()); }
    ~CKinevoLog() { testenv::UnsetEnv("GAFREN_STANDIN_LOG"); }
    bool Has(const std::string& strLine) const {
        // Opened anew for each question, so lines written since the last one are seen. A missing
        // file simply gives false. The whole line has to match.
        std::ifstream in(m_path);
        std::string strRead;
        while (std::getline(in, strRead))
            if (strRead == strLine) return true;
        return false;
    }

private:
    // Must stay declared before m_path: members are initialised in this order, and the path is
    // made from the directory.
    gftest::CTempDir m_dir{"player-standin"};
    std::filesystem::path m_path;
};

TEST_F(PlayerStandin, PortsAreNumberedAndReusedLowestFirst) {
    EXPECT_EQ(NewPort(), 0);
    EXPECT_EQ(NewPort(), 1);
    EXPECT_EQ(NewPort(), 2);
    // Freed in the order 1, 0 but handed out again as 0, 1, so the number decides and not the time
    // of freeing. With 0 to 2 taken, the next new port is 3.
    FreePort(1);
    FreePort(0);
    EXPECT_EQ(NewPort(), 0);
    EXPECT_EQ(NewPort(), 1);
    EXPECT_EQ(NewPort(), 3);
    // m_ports counts the ports now held, four at this point. The ASSERT also ends the loop: a
    // failed NewPort adds nothing, so the count would never reach 512.
    while (m_ports.size() < 512)
        ASSERT_GE(NewPort(), 0);
    int32_t nPort = -1;
    // Asks the player directly, because NewPort would report this expected refusal as a test
    // failure.
    EXPECT_EQ(m_pPlayer->GetPort(&nPort), -1);  // all 512 taken
    EXPECT_EQ(GF_GetLastError(), PLAYER_BUF_OVER);
}

TEST_F(PlayerStandin, OpenChecksTheMediaHeader) {
    const std::vector<uint8_t> good = synthstream::MakeMediaHeader();
    std::vector<uint8_t> badMagic = good;
    badMagic[3] = 'Q';
    struct Case {
        const char* pszName;
        std::vector<uint8_t> header;
        uint32_t uLen;
        int32_t nError;  // 0: opens
    } cases[] = {
        {"good", good, 40, 0},
        {"wrong magic", badMagic, 40, PLAYER_HEADER_ERROR},
        {"short", good, 39, PLAYER_HEADER_ERROR},
        {"empty", {}, 0, PLAYER_HEADER_ERROR},
    };
    for (const Case& c : cases) {
        const int32_t nPort = NewPort();
        const int32_t nResult =
            m_pPlayer->OpenStream(nPort, c.header.empty() ? nullptr : c.header.data(), c.uLen, 4096);
        EXPECT_EQ(nResult, c.nError ? -1 : 0) << c.pszName;
        if (c.nError) {
            EXPECT_EQ(GF_GetLastError(), c.nError) << c.pszName;
        }
        // A refused header leaves the port idle and not half open.
        EXPECT_EQ(Stats(nPort).iState, c.nError ? KINEVO_STANDIN_IDLE : KINEVO_STANDIN_OPEN) << c.pszName;
    }
    // A second open of an open stream is out of order.
    const int32_t nPort = OpenPort();
    // The header is a good one, so the error can only come from the order of the calls.
    EXPECT_EQ(m_pPlayer->OpenStream(nPort, good.data(), 40, 4096), -1);
    EXPECT_EQ(GF_GetLastError(), PLAYER_ORDER_ERROR);

    // The advanced record carries a longer play head; its magic is checked too.
    struct Record {
        // Declared here by hand to match what OpenStreamAdvanced reads for each record: kind,
        // length and a pointer. The vector behind the pointer must outlive the call.
        uint32_t uKind;
        uint32_t uLen;
        const uint8_t* pHeader;
    };
    std::vector<uint8_t> longHead = good;
    // Appends 24 filler bytes to the 40 of the plain header. The open succeeds, so the filler does
    // not disturb the check of the front part.
    longHead.resize(64, 0x11);
    Record record{1, static_cast<uint32_t>(longHead.size()), longHead.data()};
    const int32_t nAdvanced = NewPort();
    EXPECT_EQ(m_pPlayer->OpenStreamAdvanced(nAdvanced, 1, &record, 4096), 0);
    std::vector<uint8_t> badLong = badMagic;
    badLong.resize(64, 0);
    Record badRecord{1, static_cast<uint32_t>(badLong.size()), badLong.data()};
    EXPECT_EQ(m_pPlayer->OpenStreamAdvanced(NewPort(), 1, &badRecord, 4096), -1);
    EXPECT_EQ(GF_GetLastError(), PLAYER_HEADER_ERROR);
}

TEST_F(PlayerStandin, SourceBufferIsBoundedAndRefusesInputWhenFull) {
    const auto frames = Frames(0, 3, 10);
    const uint32_t uTwo = static_cast<uint32_t>(frames[0].size() + frames[1].size());
    // Exactly full after two frames: there is no room for even one byte of the third, which must
    // be refused whole.
    const int32_t nPort = OpenPort(uTwo);
    FeedAll(nPort, {frames[0], frames[1]});
    EXPECT_EQ(m_pPlayer->GetSourceBufferRemain(nPort), static_cast<int32_t>(uTwo));
    GF_SetSecretKey(0, nullptr);  // marks the last error: refused input leaves it alone
    const int32_t nMarked = GF_GetLastError();
    EXPECT_FALSE(Feed(nPort, frames[2]));
    EXPECT_EQ(GF_GetLastError(), nMarked);
    // The refusal is visible in the player's own error, without the base, while the library's last
    // error keeps its mark.
    EXPECT_EQ(m_pPlayer->GetLastError(nPort), PLAYER_BUF_OVER - GF_ERROR_PLAYER_BASE);
    KINEVO_STANDIN_STATS stats = Stats(nPort);
    EXPECT_EQ(stats.uRefused, 1u);
    EXPECT_EQ(stats.uBufferUsed, uTwo);
    EXPECT_EQ(stats.uBufferSize, uTwo);

    // Playing frees the buffer; the refused frame is then taken.
    ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
    // Tried again until enough room is free. Every failed try adds to uRefused, which is why that
    // counter is not compared again afterwards.
    ASSERT_TRUE(WaitFor([&] { return Feed(nPort, frames[2]); }));
    ASSERT_TRUE(WaitShown(nPort, 3));
    stats = Stats(nPort);
    // A refused frame that is fed again later is no loss: the numbers still arrive as 0, 1, 2.
    EXPECT_EQ(stats.uLost + stats.uDuplicated + stats.uCorrupted, 0u);
    EXPECT_EQ(stats.uLastNumber, 2u);
}

TEST_F(PlayerStandin, PlaysAtThePaceOfTheTimeStamps) {
    const int32_t nPort = OpenPort();
    const auto frames = Frames(0, 30, 20);  // 580 ms of stream
    FeedAll(nPort, frames);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
    ASSERT_TRUE(WaitShown(nPort, 30));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Half of the stream's 580 ms, which leaves wide room for timing yet fails if the frames are
    // shown without waiting for their stamps.
    EXPECT_GE(elapsed, std::chrono::milliseconds(290));  // not dumped at once
    // The stamp of the last frame: number 29 times 20 ms. The same time in whole seconds is 0.
    EXPECT_EQ(m_pPlayer->GetPlayedTimeEx(nPort), 580);
    EXPECT_EQ(m_pPlayer->GetPlayedTime(nPort), 0);  // whole seconds
    const KINEVO_STANDIN_STATS stats = Stats(nPort);
    EXPECT_EQ(stats.uFramesIn, 30u);
    EXPECT_EQ(stats.uLost + stats.uDuplicated + stats.uCorrupted + stats.uSkippedBytes, 0u);
}

// Each case damages one stream of 12 frames the way a faulty path would.
TEST_F(PlayerStandin, FrameCheckShowsLostDuplicatedAndCorruptedData) {
    struct Case {
        const char* pszName;
        // Changes the frames in place and returns the bytes to feed. Each case gets a fresh list,
        // so the damage does not add up.
        std::function<std::vector<uint8_t>(std::vector<std::vector<uint8_t>>&)> damage;
        uint32_t uLost, uDuplicated, uCorrupted;
        bool bSkipped;
    };
    auto join = [](const std::vector<std::vector<uint8_t>>& frames) {
        std::vector<uint8_t> all;
        for (const auto& f : frames)
            all.insert(all.end(), f.begin(), f.end());
        return all;
    };
    const Case cases[] = {
        {"intact", [&](auto& f) { return join(f); }, 0, 0, 0, false},
        {"dropped",
         [&](auto& f) {
             // The numbers go from 4 straight to 6, and the gap of one counts as one lost frame.
             f.erase(f.begin() + 5);
             return join(f);
         },
         1, 0, 0, false},
        {"two dropped",
         [&](auto& f) {
             f.erase(f.begin() + 3, f.begin() + 5);
             return join(f);
         },
         2, 0, 0, false},
        {"duplicated",
         [&](auto& f) {
             // Frame 5 arrives twice in a row. The number repeats instead of jumping, so this is a
             // duplicate and nothing is lost.
             f.insert(f.begin() + 6, f[5]);
             return join(f);
         },
         0, 1, 0, false},
        {"payload bit",
         [&](auto& f) {
             // The length stays right, so the check still finds the next frame; the damaged one
             // counts as corrupted and not as lost too.
             f[4][30] ^= 0x01;
             return join(f);
         },
         0, 0, 1, false},
        {"garbage",
         [&](auto& f) {
             // Thirteen bytes that belong to no frame stand before frame 7. They are skipped, and
             // the frame behind them is still found intact.
             f[7].insert(f[7].begin(), 13, 0x55);
             return join(f);
         },
         0, 0, 0, true},
        {"cut frame",
         [&](auto& f) {
             // Nine bytes missing at the end of frame 8 show in three counters: one frame
             // corrupted, one lost, and some bytes skipped.
             f[8].resize(f[8].size() - 9);
             return join(f);
         },
         1, 0, 1, true},
        {"in RTP",
         [&](auto& f) {
             std::vector<uint8_t> all;
             for (size_t i = 0; i < f.size(); ++i) {
                 // One packet for each frame, numbered like the frame. The packet headers must not
                 // count as skipped bytes, so the expected result is that of the intact stream.
                 const auto p = synthstream::MakeRtpPacket(f[i], static_cast<uint16_t>(i), 0);
                 all.insert(all.end(), p.begin(), p.end());
             }
             return all;
         },
         0, 0, 0, false},
    };
    for (const Case& c : cases) {
        auto frames = Frames(0, 12, 1);
        const std::vector<uint8_t> data = c.damage(frames);
        const int32_t nPort = OpenPort();
        // Blocks of 333 bytes split frames anywhere.
        for (size_t at = 0; at < data.size(); at += 333) {
            // The last block is shorter when the length is no multiple of 333: 1000 bytes go in as
            // three full blocks and one byte.
            const size_t n = std::min<size_t>(333, data.size() - at);
            ASSERT_EQ(m_pPlayer->InputData(nPort, data.data() + at, static_cast<uint32_t>(n)), 0);
        }
        // Without the end block an empty buffer reports 0 and not a negative value, and the wait
        // below relies on the negative one to know that all was checked.
        ASSERT_EQ(m_pPlayer->InputData(nPort, kEndBlock, sizeof(kEndBlock)), 0);
        ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
        ASSERT_TRUE(WaitFor([&] { return m_pPlayer->GetSourceBufferRemain(nPort) < 0; })) << c.pszName;
        const KINEVO_STANDIN_STATS stats = Stats(nPort);
        EXPECT_EQ(stats.uLost, c.uLost) << c.pszName;
        EXPECT_EQ(stats.uDuplicated, c.uDuplicated) << c.pszName;
        EXPECT_EQ(stats.uCorrupted, c.uCorrupted) << c.pszName;
        EXPECT_EQ(stats.uSkippedBytes > 0, c.bSkipped) << c.pszName;
        // No case touches the last frame, so ending at 11 shows that the check found its way back
        // after the damage.
        EXPECT_EQ(stats.uLastNumber, 11u) << c.pszName;
        FreePort(nPort);
    }
}

TEST_F(PlayerStandin, PauseHoldsTheStreamAndResumeContinues) {
    const int32_t nPort = OpenPort();
    FeedAll(nPort, Frames(0, 40, 10));
    ASSERT_EQ(m_pPlayer->Pause(nPort, 1), -1);  // not playing yet
    EXPECT_EQ(GF_GetLastError(), PLAYER_ORDER_ERROR);
    ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
    ASSERT_TRUE(WaitShown(nPort, 3));
    ASSERT_EQ(m_pPlayer->Pause(nPort, 1), 0);
    // Read only after the pause has returned, so that frames shown before it are part of the base.
    const uint32_t uHeld = Stats(nPort).uFramesShown;
    EXPECT_EQ(Stats(nPort).iState, KINEVO_STANDIN_PAUSED);
    // 300 ms is time for thirty frames at 10 ms steps, so a stream that went on would be noticed.
    EXPECT_FALSE(WaitShown(nPort, uHeld + 1, 300));
    ASSERT_EQ(m_pPlayer->Pause(nPort, 0), 0);
    ASSERT_TRUE(WaitShown(nPort, 40));
    EXPECT_EQ(Stats(nPort).uLost, 0u);
}

TEST_F(PlayerStandin, FastAndSlowChangeThePaceWithinTheirRange) {
    const int32_t nPort = OpenPort(8u << 20);
    FeedAll(nPort, Frames(0, 100, 40));  // 4 s of stream at normal speed
    ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
    // Each step doubles the speed: 2, 4, 8, 16. The 3960 ms between the first and last stamp then
    // take about 250 ms.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(m_pPlayer->Fast(nPort), 0);
    EXPECT_EQ(m_pPlayer->Fast(nPort), -1);  // 16x is the top
    EXPECT_EQ(GF_GetLastError(), PLAYER_PARA_OVER);
    EXPECT_EQ(Stats(nPort).iSpeedLevel, 4);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitShown(nPort, 100));
    // Less than the four seconds of normal speed, with ample room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));

    // Play returns to normal speed; slow goes down to 1/16.
    ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
    EXPECT_EQ(Stats(nPort).iSpeedLevel, 0);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(m_pPlayer->Slow(nPort), 0);
    EXPECT_EQ(m_pPlayer->Slow(nPort), -1);
    EXPECT_EQ(Stats(nPort).iSpeedLevel, -4);
    // At 1/16 a 40 ms step takes 640 ms.
    FeedAll(nPort, Frames(100, 3, 40));
    EXPECT_FALSE(WaitShown(nPort, 101, 300));
}

TEST_F(PlayerStandin, SingleFrameShowsOneFramePerStep) {
    const int32_t nPort = OpenPort();
    FeedAll(nPort, Frames(0, 20, 10));
    ASSERT_EQ(m_pPlayer->OneByOne(nPort), -1);  // needs play first
    ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
    // Holds the stream before the base is read; a stream still running would add frames that no
    // step asked for.
    ASSERT_EQ(m_pPlayer->Pause(nPort, 1), 0);
    const uint32_t uBase = Stats(nPort).uFramesShown;
    for (uint32_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(m_pPlayer->OneByOne(nPort), 0);
        // Waits for each frame before asking for the next, so every step is checked on its own.
        ASSERT_TRUE(WaitShown(nPort, uBase + i));
    }
    EXPECT_EQ(Stats(nPort).iState, KINEVO_STANDIN_STEPPING);
    // 200 ms is time for twenty frames at 10 ms steps, so this shows that the port stays in single
    // frame between steps.
    EXPECT_FALSE(WaitShown(nPort, uBase + 4, 200));
    // Play leaves single frame and runs on to the end.
    ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
    ASSERT_TRUE(WaitShown(nPort, 20));
    EXPECT_EQ(Stats(nPort).uLost, 0u);
}

TEST_F(PlayerStandin, ReversePlayExpectsTheNumberingToRunDown) {
    const int32_t nPort = OpenPort();
    // Numbers and stamps both run down, the stamps from 300 ms to 0.
    FeedAll(nPort, Frames(30, 31, 10, true));  // 30 down to 0
    ASSERT_EQ(m_pPlayer->ReversePlay(nPort), 0);
    ASSERT_TRUE(WaitShown(nPort, 31));
    KINEVO_STANDIN_STATS stats = Stats(nPort);
    EXPECT_EQ(stats.bReverse, 1);
    EXPECT_EQ(stats.uLost + stats.uDuplicated, 0u);
    EXPECT_EQ(stats.uLastNumber, 0u);
    // A frame that goes forward again is out of order.
    FeedAll(nPort, {synthstream::MakeFrame(5, 50, 100)});
    ASSERT_TRUE(WaitFor([&] { return Stats(nPort).uDuplicated == 1; }));
}

TEST_F(PlayerStandin, DrainsAfterTheInputEnded) {
    const int32_t nPort = OpenPort();
    FeedAll(nPort, Frames(0, 10, 30));
    ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
    ASSERT_TRUE(WaitShown(nPort, 10));
    // Without an end the empty buffer is only empty, until the input idles.
    FeedAll(nPort, Frames(10, 1, 30));
    ASSERT_TRUE(WaitShown(nPort, 11));
    // Zero means empty with the input still open, below zero means empty and ended. A caller
    // waiting for the end must not take the first for the second.
    EXPECT_EQ(m_pPlayer->GetSourceBufferRemain(nPort), 0);
    FeedAll(nPort, Frames(11, 9, 30));
    ASSERT_EQ(m_pPlayer->InputData(nPort, kEndBlock, sizeof(kEndBlock)), 0);
    // The nine frames take about 270 ms to play, so the end mark arrives while some still wait: an
    // ended input does not discard them.
    EXPECT_GT(m_pPlayer->GetSourceBufferRemain(nPort), 0);
    ASSERT_TRUE(WaitFor([&] {
        // The source buffer is empty before the last picture has been shown, so the decoded
        // buffers must be empty too before the stream counts as played out.
        return m_pPlayer->GetSourceBufferRemain(nPort) < 0 &&
               m_pPlayer->GetBufferValue(nPort, BUF_VIDEO_DECODED) <= 0 &&
               m_pPlayer->GetBufferValue(nPort, BUF_AUDIO_DECODED) <= 0;
    }));
    const KINEVO_STANDIN_STATS stats = Stats(nPort);
    EXPECT_EQ(stats.uFramesShown, 20u);
    EXPECT_EQ(stats.bInputEnded, 1);
    // New input after the end is a stream again.
    FeedAll(nPort, Frames(20, 1, 30));
    // The end is not final: the value is no longer negative once a frame follows the end block.
    EXPECT_GE(m_pPlayer->GetSourceBufferRemain(nPort), 0);
}

TEST_F(PlayerStandin, PositionChangeDropsTheBufferAndRestartsTheCheck) {
    const int32_t nPort = OpenPort();
    FeedAll(nPort, Frames(0, 5, 10));
    ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
    ASSERT_TRUE(WaitShown(nPort, 5));
    // Paused so that the ten frames fed next stay in the buffer and the reset has something to
    // drop.
    ASSERT_EQ(m_pPlayer->Pause(nPort, 1), 0);
    FeedAll(nPort, Frames(5, 10, 10));
    ASSERT_EQ(m_pPlayer->ResetSourceBuffer(nPort), 0);
    EXPECT_EQ(m_pPlayer->GetSourceBufferRemain(nPort), 0);
    // The stream goes on from another place: no loss, a later played time.
    FeedAll(nPort, Frames(500, 5, 10));
    ASSERT_EQ(m_pPlayer->Pause(nPort, 0), 0);
    // Five frames before the jump and five after it; the ten dropped ones, 5 to 14, are never
    // shown.
    ASSERT_TRUE(WaitShown(nPort, 10));
    const KINEVO_STANDIN_STATS stats = Stats(nPort);
    // From 4 to 500 would be a gap of 495 frames if the reset had not also restarted the numbering
    // check.
    EXPECT_EQ(stats.uLost + stats.uDuplicated, 0u);
    EXPECT_EQ(stats.uLastNumber, 504u);
    EXPECT_EQ(m_pPlayer->GetPlayedTimeEx(nPort), 5040);
    EXPECT_EQ(m_pPlayer->GetPlayedTime(nPort), 5);
}

TEST_F(PlayerStandin, OnScreenAndSystemTimeComeFromTheTimeStamps) {
    const int32_t nPort = OpenPort();
    EXPECT_EQ(m_pPlayer->GetSpecialData(nPort), 0);  // nothing shown yet
    // 2 days, 3:04:05.678 after the stream's time origin, 2000-01-01 00:00.
    const uint32_t uStamp = ((2u * 24 + 3) * 3600 + 4 * 60 + 5) * 1000 + 678;
    FeedAll(nPort, {synthstream::MakeFrame(0, uStamp, 200)});
    ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
    ASSERT_TRUE(WaitShown(nPort, 1));
    // The time is packed into 32 bits: 6 for the years since 2000, 4 for the month, 5 each for day
    // and hour, 6 each for minute and second. Unsigned, so that shifting the year down brings in
    // no sign bits.
    const uint32_t v = static_cast<uint32_t>(m_pPlayer->GetSpecialData(nPort));
    EXPECT_EQ((v >> 26) + 2000, 2000u);
    EXPECT_EQ((v >> 22) & 15, 1u);
    // The origin is day 1 and not day 0, so two days later is the 3rd.
    EXPECT_EQ((v >> 17) & 31, 3u);
    EXPECT_EQ((v >> 12) & 31, 3u);
    EXPECT_EQ((v >> 6) & 63, 4u);
    EXPECT_EQ(v & 63, 5u);
    uint32_t auTime[7] = {};
    // Success is 1 here, not 0. The seven values run from year to milliseconds, the last of which
    // the packed form cannot hold.
    EXPECT_EQ(m_pPlayer->GetSystemTime(nPort, auTime), 1);
    const uint32_t auWant[7] = {2000, 1, 3, 3, 4, 5, 678};
    EXPECT_EQ(std::memcmp(auTime, auWant, sizeof(auWant)), 0);
}

// Play ports free their player ports when they stop, so the frame check of
// every stream also survives the stream: in the sums and in the call log.
TEST_F(PlayerStandin, FrameCheckOutlivesTheStream) {
    CKinevoLog log;
    KINEVO_STANDIN_STATS before{};
    before.uStructSize = sizeof(before);
    // The sums cover every stream of the process so far, other tests included, so the test
    // compares the growth and not the totals.
    ASSERT_EQ(m_pfnQuery(KINEVO_STANDIN_ALL_PORTS, &before), 1);
    auto frames = Frames(0, 6, 1);
    // Leaves the numbers 0, 1, 3, 4, 5: five frames in, five shown, one lost.
    frames.erase(frames.begin() + 2);
    const int32_t nClean = OpenPort();
    const int32_t nLossy = OpenPort();
    FeedAll(nClean, Frames(0, 6, 1));
    FeedAll(nLossy, frames);
    for (int32_t nPort : {nClean, nLossy})
        ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
    ASSERT_TRUE(WaitShown(nClean, 6));
    ASSERT_TRUE(WaitShown(nLossy, 5));
    // One stream is closed and the other ends through its port being freed. Both ways have to add
    // to the sums and write the log line.
    ASSERT_EQ(m_pPlayer->CloseStream(nClean), 0);
    FreePort(nLossy);  // freed with its stream still open
    KINEVO_STANDIN_STATS after{};
    after.uStructSize = sizeof(after);
    ASSERT_EQ(m_pfnQuery(KINEVO_STANDIN_ALL_PORTS, &after), 1);
    EXPECT_EQ(after.uStreams - before.uStreams, 2u);
    // Six frames of the whole stream and five of the one with the gap.
    EXPECT_EQ(after.uFramesShown - before.uFramesShown, 11u);
    EXPECT_EQ(after.uLost - before.uLost, 1u);
    const std::string strClean = "Kinemod stream(port=" + std::to_string(nClean) +
                                 ",frames=6,shown=6,lost=0,duplicated=0,corrupted=0,skipped=0,refused=0)";
    const std::string strLossy = "Kinemod stream(port=" + std::to_string(nLossy) +
                                 ",frames=5,shown=5,lost=1,duplicated=0,corrupted=0,skipped=0,refused=0)";
    EXPECT_TRUE(log.Has(strClean));
    EXPECT_TRUE(log.Has(strLossy));
}

}  // namespace
