// Local recording through the exports: the media header and then every
// block the device sent, read back from the converter's files record by
// record, across a file switch, with and without the format converter.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/state/LastError.h"
#include "play/convert/CFormatConvert.h"
#include "play/convert/CStreamConvert.h"
#include "siblings/abi/VelquistApi.h"
#include "siblings/synthstream/SyntheticStream.h"
#include "tests/play/PlayTestSupport.h"

using namespace gafren;

using namespace playtest;

namespace {

// Records simulated RTSP playbacks through the GF_ exports and parses the written files to prove
// that no frame was lost, doubled or reordered. The fixture serves 300 numbered frames,
// RecordAcrossSwitch plays them into two files, and ReadRecording turns each file into a header
// and a list of frame numbers for Consecutive to check. The derived fixture serves another header,
// for which a start loads the format converter too. The other tests cover calls in the wrong
// order, converter steps told to fail and absent converter libraries, with the init counts showing
// that no library reference stays behind.
enum : uint32_t { TARGET_TYPE = 3, PLAYBACK_FRAMES = 300, SWITCH_AFTER_BYTES = 20000 };

// ReadRecording fills this in as it goes, so a damaged file still shows its size and the frames
// found before the damage.
struct SRecording {
    std::vector<uint8_t> header;
    std::vector<uint32_t> frames;  // numbers of the intact frames, in file order
    size_t uOther = 0;             // records that are no frame (the end block)
    size_t uSize = 0;
    bool bWellFormed = false;
};

// Reads a target file: the 40-byte header, then u32 type, u32 length, bytes.
SRecording ReadRecording(const std::string& strPath, uint32_t uType) {
    SRecording rec;
    const std::string strData = testpeers::ReadFile(strPath);
    rec.uSize = strData.size();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(strData.data());
    // Too short for a header: the header stays empty and bWellFormed false, while uSize still
    // tells the real length.
    if (strData.size() < VELQ_HEADER_LEN) return rec;
    rec.header.assign(p, p + VELQ_HEADER_LEN);
    size_t uAt = VELQ_HEADER_LEN;
    while (uAt + VELQ_RECORD_HEAD <= strData.size()) {
        uint32_t uTag = 0, uLen = 0;
        // Copied out because records have any length, so a head may sit at an unaligned address.
        std::memcpy(&uTag, p + uAt, 4);
        std::memcpy(&uLen, p + uAt + 4, 4);
        // The length is held against the file size before the frame checks touch the bytes; a
        // foreign type or a cut record ends the reading with bWellFormed still false.
        if (uTag != uType || uAt + VELQ_RECORD_HEAD + uLen > strData.size()) return rec;
        synthstream::FrameInfo info;
        // A block counts as a frame in either its plain or its RTP form, and both checks put the
        // frame's number into info.
        if (synthstream::CheckFrame(p + uAt + VELQ_RECORD_HEAD, uLen, &info) ||
            synthstream::CheckRtpFrame(p + uAt + VELQ_RECORD_HEAD, uLen, &info))
            rec.frames.push_back(info.uNumber);
        else
            ++rec.uOther;
        uAt += VELQ_RECORD_HEAD + uLen;
    }
    // Only a file whose last record ends exactly at its end passes: a 40-byte header and one
    // 500-byte record give 40 + 8 + 500 = 548. A few stray bytes behind that end the loop but fail
    // here.
    rec.bWellFormed = uAt == strData.size();
    return rec;
}

// An empty list passes as well, so callers must check for frames first. {4, 5, 6} passes, {4, 6}
// and {4, 4} do not.
bool Consecutive(const std::vector<uint32_t>& frames) {
    for (size_t i = 1; i < frames.size(); ++i)
        if (frames[i] != frames[i - 1] + 1) return false;
    return true;
}

class Record : public PlayTest {
protected:
    void SetUp() override {
        PlayTest::SetUp();
        devsim::RtspServerOptions options;
        options.uPlaybackFrames = PLAYBACK_FRAMES;
        // 300 frames 5 ms apart make a playback of about 1.5 s, long enough to switch files while
        // it runs.
        options.uFrameIntervalMs = 5;
        // A virtual call, so a derived fixture changes both what the device sends and what the
        // files are compared with.
        options.header = Header();
        ASSERT_TRUE(Serve(options));
    }
    virtual std::vector<uint8_t> Header() const { return synthstream::MakeMediaHeader(); }
    std::string Path(const char* pszName) const { return m_dir.Path() + "/" + pszName; }
    bool Ended(int32_t iIndex) { return m_messages.Count(iIndex, GF_PLAYBACK_END) >= 1; }

    // Records a playback into two files, switching after some frames.
    void RecordAcrossSwitch() {
        // Index 0 is expected even when the test has already played once, which relies on GF_Stop
        // giving the port back.
        const int32_t iIndex = Play(RtspUrl("/playback/tracks/1"));
        ASSERT_EQ(iIndex, 0) << GF_GetLastError();
        const std::string strFirst = Path("first.rec"), strSecond = Path("second.rec");
        ASSERT_EQ(GF_StartSave(iIndex, strFirst.c_str(), TARGET_TYPE, 0), 0) << GF_GetLastError();
        // Without this wait the first file could hold no frame at the switch and the check for its
        // frames would fail.
        ASSERT_TRUE(WaitUntil([&] { return GF_GetRecordFileSize(iIndex) >= SWITCH_AFTER_BYTES; }));
        ASSERT_EQ(GF_SwitchFile(iIndex, strSecond.c_str()), 0) << GF_GetLastError();
        // Stopping before the end message could leave the last frames out of the second file.
        ASSERT_TRUE(WaitUntil([&] { return Ended(iIndex); }));
        // Every block the converter wrote is counted: the size is the file's.
        EXPECT_TRUE(WaitUntil([&] { return GF_GetRecordFileSize(iIndex) == testpeers::ReadFile(strSecond).size(); }))
            << GF_GetRecordFileSize(iIndex) << " " << testpeers::ReadFile(strSecond).size();
        ASSERT_EQ(GF_StopSave(iIndex), 0);
        // The size falls to 0 with the stop, so it has to be compared with the file while the
        // recording still runs.
        EXPECT_EQ(GF_GetRecordFileSize(iIndex), 0u);
        EXPECT_EQ(GF_Stop(iIndex), 0);

        const SRecording first = ReadRecording(strFirst, TARGET_TYPE);
        const SRecording second = ReadRecording(strSecond, TARGET_TYPE);
        EXPECT_TRUE(first.bWellFormed);
        EXPECT_TRUE(second.bWellFormed);
        EXPECT_EQ(first.header, Header());
        // The switch writes the media header again, so the second file can be read on its own.
        EXPECT_EQ(second.header, Header());
        ASSERT_FALSE(first.frames.empty());
        ASSERT_FALSE(second.frames.empty());
        // Joined, the two lists must run on without a seam: if the first file ends with 120, the
        // second must begin with 121.
        std::vector<uint32_t> all = first.frames;
        all.insert(all.end(), second.frames.begin(), second.frames.end());
        EXPECT_TRUE(Consecutive(all)) << "a block was lost or doubled at the switch";
        // Frames count from 0, so the last is 299. The first number is left unchecked because the
        // recording starts after the playback does.
        EXPECT_EQ(all.back(), PLAYBACK_FRAMES - 1);
    }

    // Holds the recordings and, in the tests without converters, the copied library folder.
    gftest::CTempDir m_dir;
};

class RecordWithFormatConvert : public Record {
protected:
    std::vector<uint8_t> Header() const override {
        return synthstream::MakeMediaHeader(2, QOR_FORMAT_CONVERT_VERSION, 1, QOR_FORMAT_CONVERT_FLAG_A);
    }
};

}  // namespace

TEST_F(Record, HeaderThenEveryBlockAcrossAFileSwitch) {
    RecordAcrossSwitch();
    EXPECT_EQ(CStreamConvert::GetInitCount(), 0);
    EXPECT_EQ(CFormatConvert::GetInitCount(), 0);
}

TEST_F(RecordWithFormatConvert, LoadsTheFormatConverterAndStillRecords) {
    const int32_t iIndex = Play(RtspUrl("/playback/tracks/1"));
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    const std::string strFile = Path("a.rec");
    ASSERT_EQ(GF_StartSave(iIndex, strFile.c_str(), TARGET_TYPE, 0), 0) << GF_GetLastError();
    // The start takes the reference on the format converter and the stop below returns it.
    EXPECT_EQ(CFormatConvert::GetInitCount(), 1);
    EXPECT_EQ(GF_StopSave(iIndex), 0);
    EXPECT_EQ(CFormatConvert::GetInitCount(), 0);
    EXPECT_EQ(GF_Stop(iIndex), 0);
    // A whole recording after the first stop shows that the converter can be loaded again.
    RecordAcrossSwitch();
    EXPECT_EQ(CFormatConvert::GetInitCount(), 0);
}

TEST_F(Record, AnEndedStreamRecordsTheHeaderAlone) {
    const int32_t iIndex = Play(RtspUrl("/playback/tracks/1"));
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return Ended(iIndex); }));
    const std::string strFile = Path("empty.rec");
    ASSERT_EQ(GF_StartSave(iIndex, strFile.c_str(), TARGET_TYPE, 0), 0) << GF_GetLastError();
    // No block follows the end of the stream, yet the port still has the header to write.
    EXPECT_EQ(GF_GetRecordFileSize(iIndex), static_cast<uint32_t>(VELQ_HEADER_LEN));
    // The port's stop ends the recording too.
    EXPECT_EQ(GF_Stop(iIndex), 0);
    const SRecording rec = ReadRecording(strFile, TARGET_TYPE);
    EXPECT_EQ(rec.uSize, static_cast<size_t>(VELQ_HEADER_LEN));
    EXPECT_EQ(rec.header, Header());
    EXPECT_EQ(CStreamConvert::GetInitCount(), 0);
}

// The cases share one port and depend on their order: "start" opens the recording that the next
// three cases need, and "stop" ends it.
TEST_F(Record, WrongStatesAndRefusedConverterSteps) {
    const int32_t iIndex = Play(RtspUrl("/playback/tracks/1"));
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    const std::string strFile = Path("x.rec"), strNext = Path("y.rec");
    struct Case {
        const char* pszWhat;
        const char* pszFail;  // stand-in entries told to fail
        std::function<int32_t()> fnCall;
        int32_t iResult;
        uint32_t uError;
    } const cases[] = {
        {"switch before a start", "", [&] { return GF_SwitchFile(iIndex, strNext.c_str()); }, -1, GF_ERROR_ORDER_ERROR},
        {"stop before a start", "", [&] { return GF_StopSave(iIndex); }, -1, GF_ERROR_ORDER_ERROR},
        {"null file", "", [&] { return GF_StartSave(iIndex, nullptr, TARGET_TYPE, 0); }, -1, GF_ERROR_PARAMETER_ERROR},
        {"refused create", "VELQ_Create", [&] { return GF_StartSave(iIndex, strFile.c_str(), TARGET_TYPE, 0); }, -1,
         GF_ERROR_STREAMCONVERT_HEAD_ERROR},
        {"refused start", "VELQ_Start", [&] { return GF_StartSave(iIndex, strFile.c_str(), TARGET_TYPE, 0); }, -1,
         GF_ERROR_STREAMCONVERT_HEAD_ERROR},
        {"start", "", [&] { return GF_StartSave(iIndex, strFile.c_str(), TARGET_TYPE, 0); }, 0, 0},
        {"second start", "", [&] { return GF_StartSave(iIndex, strFile.c_str(), TARGET_TYPE, 0); }, -1,
         GF_ERROR_ORDER_ERROR},
        {"null switch", "", [&] { return GF_SwitchFile(iIndex, nullptr); }, -1, GF_ERROR_ORDER_ERROR},
        {"refused switch", "VELQ_ManualSwitch", [&] { return GF_SwitchFile(iIndex, strNext.c_str()); }, -1,
         GF_ERROR_STREAMCONVERT_SWITCH_ERROR},
        {"stop", "", [&] { return GF_StopSave(iIndex); }, 0, 0},
        {"unused index", "", [&] { return GF_StartSave(9, strFile.c_str(), TARGET_TYPE, 0); }, -1,
         GF_ERROR_PARAMETER_ERROR},
    };
    for (const Case& c : cases) {
        StandinFail(c.pszFail);
        // Cleared for each case, so an error left by the case before cannot pass for this one's.
        SetSDKLastError(0);
        EXPECT_EQ(c.fnCall(), c.iResult) << c.pszWhat;
        EXPECT_EQ(GF_GetLastError(), c.uError) << c.pszWhat;
        // The refused switch is left out because its recording goes on and keeps its library
        // reference; stopping it here would break the "stop" case.
        if (c.iResult != 0 && std::string(c.pszWhat).find("refused ") == 0 &&
            std::string(c.pszWhat) != "refused switch") {
            // A failed start leaves no recording and no library reference.
            EXPECT_EQ(CStreamConvert::GetInitCount(), 0) << c.pszWhat;
            EXPECT_EQ(GF_StopSave(iIndex), -1) << c.pszWhat;
        }
    }
    StandinFail("");
    EXPECT_EQ(GF_Stop(iIndex), 0);
}

// Restarts the library on a copy of the stand-in folder without the
// converter libraries.
void StartWithoutConverters(const std::string& strLibs) {
    namespace fs = std::filesystem;
    GF_FiniLib();
    fs::create_directories(strLibs);
    for (const fs::directory_entry& entry : fs::directory_iterator(StandinDir())) {
        const std::string strName = entry.path().filename().string();
        // The names match anywhere in the file name, so a platform's prefix or extension makes no
        // difference.
        if (strName.find("Velquist") == std::string::npos && strName.find("Tabrix") == std::string::npos)
            fs::copy(entry.path(), fs::path(strLibs) / strName, fs::copy_options::recursive);
    }
    ASSERT_EQ(GF_InitLib(strLibs.c_str()), 0) << GF_GetLastError();
}

TEST_F(Record, MissingStreamConverterFailsTheStartWith3) {
    StartWithoutConverters(Path("libs"));
    const int32_t iIndex = Play(RtspUrl("/playback/tracks/1"));
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    EXPECT_EQ(GF_StartSave(iIndex, Path("z.rec").c_str(), TARGET_TYPE, 0), -1);
    EXPECT_EQ(GF_GetLastError(), static_cast<uint32_t>(GF_ERROR_STREAMCONVERT_LOAD_ERROR));
    EXPECT_EQ(CStreamConvert::GetInitCount(), 0);
    EXPECT_EQ(GF_StopSave(iIndex), -1);
    EXPECT_EQ(GF_Stop(iIndex), 0);
}

TEST_F(RecordWithFormatConvert, MissingFormatConverterFailsTheStartWithMinus10) {
    StartWithoutConverters(Path("libs"));
    const int32_t iIndex = Play(RtspUrl("/playback/tracks/1"));
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    // Here the start returns the error code itself, not the -1 of a missing stream converter, and
    // the last error holds the same value as unsigned.
    EXPECT_EQ(GF_StartSave(iIndex, Path("z.rec").c_str(), TARGET_TYPE, 0), GF_ERROR_FORMATCONVERT_LOAD_ERROR);
    EXPECT_EQ(GF_GetLastError(), static_cast<uint32_t>(GF_ERROR_FORMATCONVERT_LOAD_ERROR));
    EXPECT_EQ(CFormatConvert::GetInitCount(), 0);
    EXPECT_EQ(GF_StopSave(iIndex), -1);
    EXPECT_EQ(GF_Stop(iIndex), 0);
}
