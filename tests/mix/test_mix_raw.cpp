// What the exports cannot show: the raw frame files read back record by
// record and cut short at every byte, lengths out of bounds, the global-time
// distance across calendar boundaries, and the status of a session stopped
// during its parse.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gafren.h"
#include "play/convert/CStreamConvert.h"
#include "services/mix/CSycAudioVideoFile.h"
#include "services/mix/RawFrameFile.h"
#include "tests/common/TestDirs.h"
#include "tests/common/Wait.h"
#include "tests/common/testpeers.h"
#include "tests/mix/MixTestSupport.h"

using namespace gafren;

namespace {

// Copies the seven values into the raw field array in the order year to millisecond, with no range
// check. That lets the distance test build times that do not exist, such as month 13.
MIX_GLOBAL_TIME At(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s, uint32_t ms) {
    MIX_GLOBAL_TIME t;
    const uint32_t fields[RAW_GLOBAL_FIELDS] = {y, mo, d, h, mi, s, ms};
    std::memcpy(t.au, fields, sizeof(fields));
    return t;
}

// The result borrows the frame's bytes through pData, so the vector must outlive it; the callers
// pass the fixture's m_frames. The stamp also becomes the millisecond field of the global time, so
// it has to stay below 1000 for that time to be valid.
VELQ_DETAIL_INFO Detail(const std::vector<uint8_t>& frame, uint32_t uNumber, uint32_t uStamp) {
    VELQ_DETAIL_INFO d = {};
    d.pData = frame.data();
    d.nDataLen = static_cast<uint32_t>(frame.size());
    d.nFrameNum = uNumber;
    d.nTimeStamp = uStamp;
    const MIX_GLOBAL_TIME t = At(2026, 3, 1, 10, 0, 0, uStamp);
    std::memcpy(d.anGlobalTime, t.au, sizeof(t.au));
    d.nWidth = 704;
    d.nHeight = 576;
    d.nFrameRate = 25;
    return d;
}

class RawFiles : public ::testing::Test {
protected:
    // Two records of the kind written to a file; its bytes.
    std::string WriteTwo(ERawType eType) {
        const std::string strPath = m_dir.File(eType == RAW_VIDEO ? "v.raw" : "a.raw");
        MOX_HANDLE hFile = MOX_OpenFile(strPath.c_str(), MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, 0);
        EXPECT_NE(hFile, MOX_INVALID_FILE);
        // Used for the audio records alone; the channel count of 2 is what the first test looks
        // for in the record's info bytes.
        QOR_MEDIAINFO audio = {};
        audio.audio_channels = 2;
        audio.audio_samplesrate = 8000;
        std::vector<uint8_t> scratch;
        for (uint32_t i = 0; i < 2; ++i) {
            // Gives number 7 with stamp 0, then number 8 with stamp 40. Numbers that start at 7
            // differ from the loop index, so a reader that mixed the two up would show.
            const VELQ_DETAIL_INFO d = Detail(m_frames[i], 7 + i, 40 * i);
            EXPECT_TRUE(eType == RAW_VIDEO ? WriteVideoRecord(hFile, d, &scratch)
                                           : WriteAudioRecord(hFile, d, audio, i, &scratch));
        }
        // Closed before the file is read back by its path, so that the returned bytes are the
        // whole file.
        MOX_CloseFile(hFile);
        return testpeers::ReadFile(strPath);
    }
    // Reads the bytes as a raw file; the results in order.
    std::vector<ERawRead> ReadAll(const std::string& strBytes, ERawType eType, std::vector<RAW_RECORD>* pRecords) {
        const std::string strPath = m_dir.File("cut.raw");
        {
            // The inner scope closes the stream, and so flushes it, before the same path is opened
            // for reading.
            std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
            out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
        }
        MOX_HANDLE hFile = MOX_OpenFile(strPath.c_str(), MOX_FILE_READ, 0);
        CRawFrameReader reader(hFile, eType);
        std::vector<ERawRead> results;
        // Ends at the first result other than OK. The list therefore has exactly one such result,
        // its last, and pRecords receives one entry for each OK before it.
        for (;;) {
            RAW_RECORD rec;
            const ERawRead e = reader.Read(&rec, m_bStop);
            results.push_back(e);
            if (e != RAW_READ_OK) break;
            if (pRecords) pRecords->push_back(rec);
        }
        MOX_CloseFile(hFile);
        return results;
    }

    gftest::CTempDir m_dir;
    // Handed to each Read by ReadAll; a test sets it to make the reader see a stop.
    std::atomic<bool> m_bStop{false};
    // Different lengths and fill bytes, so that swapped records or a wrong frame length cannot
    // compare equal.
    const std::vector<uint8_t> m_frames[2] = {std::vector<uint8_t>(100, 0xA5), std::vector<uint8_t>(33, 0x5A)};
};

}  // namespace

TEST_F(RawFiles, RecordsComeBackWithTheirFields) {
    for (ERawType eType : {RAW_VIDEO, RAW_AUDIO}) {
        SCOPED_TRACE(eType == RAW_VIDEO ? "video" : "audio");
        std::vector<RAW_RECORD> recs;
        const std::vector<ERawRead> results = ReadAll(WriteTwo(eType), eType, &recs);
        ASSERT_EQ(results, (std::vector<ERawRead>{RAW_READ_OK, RAW_READ_OK, RAW_READ_END}));
        for (uint32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(recs[i].eType, eType);
            EXPECT_EQ(recs[i].frame, m_frames[i]);
            EXPECT_EQ(recs[i].Stamp(), 40 * i);
            // Detail put the stamp into the milliseconds, so the distance from the same second
            // with 0 ms is the stamp again: 0, then 40.
            EXPECT_EQ(GetGlobalTimeDistance(At(2026, 3, 1, 10, 0, 0, 0), recs[i].global), static_cast<int32_t>(40 * i));
            if (eType == RAW_AUDIO) {
                EXPECT_EQ(recs[i].uSeq, i);
                EXPECT_EQ(recs[i].uUnfixedStamp, 40 * i);
                uint32_t uChannels = 0;
                // Copied out rather than read through a cast pointer, which would rely on the
                // field's alignment.
                std::memcpy(&uChannels, recs[i].abInfo + RAW_AUDIO_CHANNELS_AT, 4);
                EXPECT_EQ(uChannels, 2u);
            } else {
                uint32_t uNumber = 0;
                std::memcpy(&uNumber, recs[i].abInfo + RAW_VIDEO_NUMBER_AT, 4);
                EXPECT_EQ(uNumber, 7 + i);
            }
        }
    }
}

TEST_F(RawFiles, AFileCutShortAnywhereFailsAndNeverReadsPastItsEnd) {
    for (ERawType eType : {RAW_VIDEO, RAW_AUDIO}) {
        const std::string strWhole = WriteTwo(eType);
        // Size of the first record: length prefix, head and its 100 frame bytes. It is the one cut
        // inside the file that falls between two records, so it alone reads as a proper end.
        const size_t nFirst = RAW_LENGTH_SIZE + (eType == RAW_VIDEO ? RAW_VIDEO_HEAD : RAW_AUDIO_HEAD) + 100;
        for (size_t nCut = 1; nCut < strWhole.size(); ++nCut) {
            SCOPED_TRACE(std::to_string(nCut));
            std::vector<RAW_RECORD> recs;
            const std::vector<ERawRead> results = ReadAll(strWhole.substr(0, nCut), eType, &recs);
            if (nCut == nFirst) {
                EXPECT_EQ(results, (std::vector<ERawRead>{RAW_READ_OK, RAW_READ_END}));
            } else {
                EXPECT_EQ(results.back(), RAW_READ_FAILED);
                // One byte past nFirst already starts the second record: the first comes back
                // whole and the next read fails. Any cut before nFirst yields no record.
                EXPECT_EQ(recs.size(), nCut > nFirst ? 1u : 0u);
            }
        }
    }
}

TEST_F(RawFiles, LengthsOutOfBoundsAndAStopFail) {
    struct Case {
        const char* pszWhat;
        // The length covers head and frame together, so a value equal to the head leaves a frame
        // of zero bytes, and head plus maximum plus one is the smallest that is too large.
        uint32_t uLength;
    } const cases[] = {
        {"no frame", RAW_VIDEO_HEAD},
        {"shorter than its head", 3},
        {"frame above the buffer", RAW_VIDEO_HEAD + RAW_FRAME_MAX + 1},
        {"all ones", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        // Sixteen bytes follow the head, so for the two small lengths the file holds more than
        // they claim: the refusal comes from the length, not from a file that ends early.
        std::string strBytes(RAW_LENGTH_SIZE + RAW_VIDEO_HEAD + 16, '\0');
        std::memcpy(&strBytes[0], &c.uLength, 4);
        EXPECT_EQ(ReadAll(strBytes, RAW_VIDEO, nullptr), (std::vector<ERawRead>{RAW_READ_FAILED})) << c.pszWhat;
    }
    // The file read next is whole, so its failure can come from the flag alone. No reset is
    // needed, since each test gets a fixture of its own.
    m_bStop.store(true);
    EXPECT_EQ(ReadAll(WriteTwo(RAW_VIDEO), RAW_VIDEO, nullptr), (std::vector<ERawRead>{RAW_READ_FAILED}));
}

TEST(MixDistance, CalendarBoundariesAndTimesThatAreNone) {
    struct Case {
        const char* pszWhat;
        MIX_GLOBAL_TIME a, b;
        // Milliseconds from a to b, negative when b is earlier. The leap day case is 1 ms to
        // midnight plus the 86400000 ms of 29 February. A span of 36 years exceeds the 32-bit
        // range and is held at INT32_MAX, while an impossible field on either side gives the
        // invalid value.
        int32_t iDistance;
    } const cases[] = {
        {"same", At(2026, 3, 1, 10, 0, 0, 0), At(2026, 3, 1, 10, 0, 0, 0), 0},
        {"40 ms", At(2026, 3, 1, 10, 0, 0, 0), At(2026, 3, 1, 10, 0, 0, 40), 40},
        {"back", At(2026, 3, 1, 10, 0, 1, 0), At(2026, 3, 1, 10, 0, 0, 980), -20},
        {"month end", At(2026, 1, 31, 23, 59, 59, 990), At(2026, 2, 1, 0, 0, 0, 10), 20},
        {"leap day", At(2028, 2, 28, 23, 59, 59, 999), At(2028, 3, 1, 0, 0, 0, 0), 86400001},
        {"year end", At(2026, 12, 31, 23, 59, 59, 500), At(2027, 1, 1, 0, 0, 0, 500), 1000},
        {"far apart", At(1990, 1, 1, 0, 0, 0, 0), At(2026, 1, 1, 0, 0, 0, 0), INT32_MAX},
        {"month 13", At(2026, 13, 1, 0, 0, 0, 0), At(2026, 3, 1, 0, 0, 0, 0), MIX_DISTANCE_INVALID},
        {"month 0", At(2026, 3, 1, 0, 0, 0, 0), At(2026, 0, 1, 0, 0, 0, 0), MIX_DISTANCE_INVALID},
        {"millisecond 1000", At(2026, 3, 1, 0, 0, 0, 0), At(2026, 3, 1, 0, 0, 0, 1000), MIX_DISTANCE_INVALID},
        {"all ones", At(2026, 3, 1, 0, 0, 0, 0), At(~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u), MIX_DISTANCE_INVALID},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetGlobalTimeDistance(c.a, c.b), c.iDistance) << c.pszWhat;
}

TEST(MixPlacement, OutputBesideTheVideoUnlessItNamesAFolder) {
    struct Case {
        const char* pszVideo;
        const char* pszOutput;
        // A bare output name takes the video's path up to its last separator, slash or backslash.
        // An output with a folder is left alone, and an empty one stays empty instead of turning
        // into the folder.
        const char* pszPlaced;
    } const cases[] = {
        {"/data/cam/v.rec", "out.mix", "/data/cam/out.mix"},
        {"C:\\cam\\v.rec", "out.mix", "C:\\cam\\out.mix"},
        {"v.rec", "out.mix", "out.mix"},
        {"/data/cam/v.rec", "D:\\x\\out.mix", "D:\\x\\out.mix"},
        {"/data/cam/v.rec", "/tmp/out.mix", "/tmp/out.mix"},
        {"/data/cam/v.rec", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSycAudioVideoFile::PlaceOutput(c.pszVideo, c.pszOutput), c.pszPlaced) << c.pszOutput;
}

TEST(MixSession, AStopDuringTheParseFailsAndRemovesTheRawFiles) {
    ASSERT_EQ(GF_InitLib(gftest::StandinDir().c_str()), 0);
    gftest::CTempDir dir;
    const std::string strVideo = dir.File("v.src"), strAudio = dir.File("a.src");
    // Far more video than audio, so that the parse is still busy with the video when the stop
    // comes.
    mixtest::WriteSource(strVideo, mixtest::SourceHeader(true, mixtest::BASE_MS), mixtest::Stamps(60000, 40));
    mixtest::WriteSource(strAudio, mixtest::SourceHeader(false, mixtest::BASE_MS), mixtest::Stamps(10, 40));
    {
        // The inner scope destroys the session before the last count check and before the library
        // is finished.
        CSycAudioVideoFile session(0);
        const char* audio[] = {strAudio.c_str()};
        ASSERT_TRUE(session.ProcessMix(strVideo.c_str(), audio, 1, dir.File("out.mix").c_str()));
        ASSERT_TRUE(gftest::WaitUntil([&] {
            const std::vector<std::string> folders = mixtest::MixFoldersIn(dir.Path());
            // Bytes in video.raw show that the parse has begun to write. The size test comes first
            // because folders[0] must not be touched while the list is empty.
            return folders.size() == 1 && testpeers::ReadFile(dir.File(folders[0] + "/video.raw")).size() > 0;
        }));
        EXPECT_TRUE(session.StopMix());
        EXPECT_EQ(session.GetStatus(), 1u);
        EXPECT_EQ(session.GetProgress(), 0u);
        EXPECT_TRUE(mixtest::MixFoldersIn(dir.Path()).empty());
        // Checked while the session still exists, so the release is the work of StopMix and not of
        // the destructor.
        EXPECT_EQ(CStreamConvert::GetInitCount(), 0);
        EXPECT_TRUE(session.StopMix()) << "a second stop releases nothing twice";
    }
    // Checked again after the destructor, which must not release a second time what the stop
    // already gave back.
    EXPECT_EQ(CStreamConvert::GetInitCount(), 0);
    GF_FiniLib();
}
