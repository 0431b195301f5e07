// The audio/video mix through the exports: recordings of the simulator's
// stream and generated sources mixed into one file, read back frame by frame
// in global-time order; status and progress to the end; stops half-way;
// refused steps of the transform stand-in; arguments and ids.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/engine/EngineManagers.h"
#include "core/state/LastError.h"
#include "play/convert/CStreamConvert.h"
#include "services/mix/CSycAudioVideoFile.h"
#include "tests/common/TestEnv.h"
#include "tests/mix/MixTestSupport.h"

using namespace gafren;
using namespace mixtest;

namespace {

class Mix : public playtest::PlayTest {
protected:
    // The log path goes into the environment before the base set-up runs, so whatever reads the
    // variable during that set-up already finds it.
    void SetUp() override {
        m_strLog = m_dir.File("calls.log");
        testenv::SetEnv("GAFREN_STANDIN_LOG", m_strLog.c_str());
        PlayTest::SetUp();
        GF_SetSecretKey(0, "");
    }
    // Undoes SetUp in reverse order: the key call still runs before the base tear-down, and the
    // log variable goes last, so calls made during the tear-down still have it.
    void TearDown() override {
        GF_SetSecretKey(0, "");
        PlayTest::TearDown();
        testenv::UnsetEnv("GAFREN_STANDIN_LOG");
    }

    std::string Path(const std::string& strName) const { return m_dir.File(strName); }

    // The name list holds bare pointers into the caller's strings, which stay alive until the
    // export returns. The result is the export's own: an id from 0 up, or a negative value on
    // refusal.
    int32_t Start(const std::string& strVideo, const std::vector<std::string>& audio, const std::string& strOut) {
        std::vector<const char*> names;
        for (const std::string& s : audio)
            names.push_back(s.c_str());
        return GF_SycVideoAndAudioFiles(strVideo.c_str(), names.data(), static_cast<int32_t>(names.size()),
                                        strOut.c_str());
    }

    // Runs a mix of the two files to its end and stops it.
    STATUS RunMix(const std::string& strVideo, const std::vector<std::string>& audio, const std::string& strOut) {
        STATUS status;
        const int32_t iId = Start(strVideo, audio, strOut);
        EXPECT_GE(iId, 0) << GF_GetLastError();
        // Without an id there is nothing to wait for or stop. The default status goes back with
        // progress 0, so a caller's ExpectSuccessfulEnd fails too.
        if (iId < 0) return status;
        EXPECT_TRUE(WaitForEnd(iId, &status));
        EXPECT_EQ(GF_StopSycVAFiles(iId), 0);
        // The refused query is handed the same two fields that hold the final result. Callers
        // check them for 0 and 100 afterwards, so a refused query has to leave them untouched.
        EXPECT_EQ(GF_GetSycVAStatus(iId, &status.uState, &status.uProgress), -1) << "the slot is freed";
        return status;
    }

    size_t LogCount(const std::string& strText) {
        const std::string strLog = testpeers::ReadFile(m_strLog);
        size_t n = 0;
        // The search moves on by one character after a hit, so overlapping matches would count
        // separately. The log is read from its start, so the count covers every mix the test has
        // run so far.
        for (size_t at = strLog.find(strText); at != std::string::npos; at = strLog.find(strText, at + 1))
            ++n;
        return n;
    }

    // A recording of the simulator's playback through the recording exports.
    void Record(const std::vector<uint8_t>& header, const std::string& strFile) {
        devsim::RtspServerOptions options;
        options.uPlaybackFrames = 150;
        options.uFrameIntervalMs = 2;
        options.header = header;
        // A failed ASSERT leaves only this helper, not the calling test, which would go on to mix
        // whatever file exists.
        ASSERT_TRUE(Serve(options));
        const int32_t iIndex = Play(RtspUrl("/playback/tracks/1"));
        ASSERT_GE(iIndex, 0) << GF_GetLastError();
        // End messages are counted before saving starts and the wait below needs one more than
        // that, so an end already reported under this index cannot cut the recording short. Saving
        // begins while playback runs, so the first recorded frame need not be number 0.
        const size_t nEnded = m_messages.Count(iIndex, GF_PLAYBACK_END);
        ASSERT_EQ(GF_StartSave(iIndex, strFile.c_str(), 3, 0), 0) << GF_GetLastError();
        ASSERT_TRUE(playtest::WaitUntil([&] { return m_messages.Count(iIndex, GF_PLAYBACK_END) > nEnded; }));
        ASSERT_EQ(GF_StopSave(iIndex), 0);
        ASSERT_EQ(GF_Stop(iIndex), 0);
    }

    // Holds the log, the sources and the outputs. The mix's private folders are looked for here as
    // well, since the videos lie in this folder.
    gftest::CTempDir m_dir;
    std::string m_strLog;
};

// Progress only grows, and ends at 100 with status 0.
void ExpectSuccessfulEnd(const STATUS& status) {
    EXPECT_EQ(status.uState, 0u);
    EXPECT_EQ(status.uProgress, 100u);
    // WaitForEnd stores a value only when it differs from the previous one, so a sequence such as
    // 0, 80, 50 fails here while values skipped between two polls do no harm.
    EXPECT_TRUE(std::is_sorted(status.seen.begin(), status.seen.end()));
    // Polling stops at the first 100, so a finished mix has it in the list exactly once.
    EXPECT_EQ(std::count(status.seen.begin(), status.seen.end(), 100u), 1);
}

}  // namespace

TEST_F(Mix, TwoRecordingsOfTheSimulatorsStreamComeOutInGlobalTimeOrder) {
    // The audio recording's wall clock runs 20 ms after the video's.
    const uint64_t uVideoBase = BASE_MS, uAudioBase = BASE_MS + 20;
    const std::string strVideo = Path("video.rec"), strAudio = Path("audio.rec"), strOut = Path("mixed.out");
    Record(SourceHeader(true, uVideoBase), strVideo);
    Record(SourceHeader(false, uAudioBase), strAudio);

    const STATUS status = RunMix(strVideo, {strAudio}, strOut);
    ExpectSuccessfulEnd(status);
    EXPECT_TRUE(MixFoldersIn(m_dir.Path()).empty());
    EXPECT_EQ(CStreamConvert::GetInitCount(), 0);

    const MIXED_FILE mixed = ReadMixed(strOut);
    ASSERT_TRUE(mixed.bWellFormed);
    QOR_MEDIAINFO info;
    ParseMediaHeader(mixed.header.data(), &info);
    EXPECT_EQ(info.system_format, static_cast<uint16_t>(MIX_OUTPUT_SYSTEM_FORMAT));
    EXPECT_EQ(info.audio_format, AUDIO_FORMAT);
    // SourceHeader writes this rate only into an audio-only header, so the output header is
    // expected to take it from the audio source.
    EXPECT_EQ(info.audio_samplesrate, static_cast<uint32_t>(AUDIO_RATE));

    // Frame by frame: the global times never go back, video frames follow
    // one another without a gap, audio frames too, and each audio frame's
    // stamp is its distance from the first video frame on the video's base.
    ASSERT_FALSE(mixed.frames.empty());
    // The first video frame is the zero point for the audio stamps checked below, so the output
    // has to open with one.
    ASSERT_EQ(mixed.frames[0].iType, VELQ_DATA_VIDEO_FRAME);
    const uint64_t uFirstGlobal = GlobalMs(uVideoBase, mixed.frames[0].frame);
    const uint32_t uFirstStamp = mixed.frames[0].uStamp;
    uint64_t uLast = 0;
    // -1 means no frame of that kind has been seen yet. The first number is accepted as it comes,
    // because a recording may start in mid-stream.
    int64_t iLastVideo = -1, iLastAudio = -1;
    size_t nVideo = 0, nAudio = 0;
    for (size_t i = 0; i < mixed.frames.size(); ++i) {
        const MIXED_FRAME& f = mixed.frames[i];
        ASSERT_TRUE(f.bIntact) << i;
        const bool bVideo = f.iType == VELQ_DATA_VIDEO_FRAME;
        ASSERT_TRUE(bVideo || f.iType == VELQ_DATA_AUDIO_FRAME) << i;
        // Frame times count from their own source's base, so both kinds are brought to one clock
        // before comparing: an audio frame at 100 ms lies at the video's 120 ms.
        const uint64_t uGlobal = GlobalMs(bVideo ? uVideoBase : uAudioBase, f.frame);
        EXPECT_GE(uGlobal, uLast) << "frame " << i << " goes back in time";
        uLast = uGlobal;
        // The reference picks the counter of the frame's own kind, so the assignment further down
        // updates the right one.
        int64_t& iPrev = bVideo ? iLastVideo : iLastAudio;
        if (iPrev >= 0) {
            EXPECT_EQ(f.frame.uNumber, static_cast<uint64_t>(iPrev) + 1) << i;
        }
        iPrev = f.frame.uNumber;
        if (bVideo) {
            // Video frames keep the stamp they had in their source; only audio stamps are
            // rewritten.
            EXPECT_EQ(f.uStamp, f.frame.uTimeMs) << i;
            ++nVideo;
        } else {
            // For example, with a first video frame at 1000 ms, an audio frame at 1000 ms on its
            // own clock is 20 ms later in global time and must carry stamp 1020.
            EXPECT_EQ(f.uStamp, uFirstStamp + (uGlobal - uFirstGlobal)) << i;
            ++nAudio;
        }
    }
    // The checks in the loop would also pass with a single frame of each kind, so a minimum shows
    // that real streams were merged.
    EXPECT_GT(nVideo, 10u);
    EXPECT_GT(nAudio, 10u);
}

// Each row gives two short sources and the exact output. At equal times video goes first and the
// audio frame gets the last stamp plus one, so audio at 0 comes out as 1. Frames that would not
// move time forward are dropped: the second video frame at 40 vanishes, as does audio at -20,
// while audio at 30 - 20 = 10 stays.
TEST_F(Mix, MergeOrderDropsAndStampRewrites) {
    struct Expect {
        int32_t iType;
        uint32_t uNumber;
        uint32_t uStamp;
    };
    const int32_t V = VELQ_DATA_VIDEO_FRAME, A = VELQ_DATA_AUDIO_FRAME;
    // The rows on running out differ by side. When audio ends, the remaining video is still
    // written. When video ends at 40, the audio frame at 50 still comes out but those at 90 and
    // 130 do not. Without any video frame the output has no frames, yet the mix ends as a success.
    struct Case {
        const char* pszWhat;
        std::vector<uint32_t> video;  // stamps of the video frames (ms after the base)
        std::vector<uint32_t> audio;
        // Signed, because the audio may start earlier than the video. In the wrap row the audio
        // lies 40 ms after the first video frame, at 95443740, but its stamp comes out as 23,
        // which is 95443717 less; the video frame at 95443780 keeps its stamp.
        int64_t iAudioOffset;  // the audio's wall clock against the video's
        std::vector<Expect> out;
    } const cases[] = {
        {"interleaved", {0, 40, 80}, {0, 40}, 20, {{V, 0, 0}, {A, 0, 20}, {V, 1, 40}, {A, 1, 60}, {V, 2, 80}}},
        {"audio at the last output's time", {0, 40, 80}, {0}, 0, {{V, 0, 0}, {A, 0, 1}, {V, 1, 40}, {V, 2, 80}}},
        {"video not after the last output", {0, 40, 40, 80}, {}, 0, {{V, 0, 0}, {V, 1, 40}, {V, 3, 80}}},
        {"audio before the last output", {0, 40}, {0, 30}, -20, {{V, 0, 0}, {A, 1, 10}, {V, 1, 40}}},
        {"stamp wrap", {95443700, 95443780}, {0}, 95443740, {{V, 0, 95443700}, {A, 0, 23}, {V, 1, 95443780}}},
        {"audio ends first", {0, 40, 80, 120}, {10}, 0, {{V, 0, 0}, {A, 0, 10}, {V, 1, 40}, {V, 2, 80}, {V, 3, 120}}},
        {"video ends first", {0, 40}, {10, 50, 90, 130}, 0, {{V, 0, 0}, {A, 0, 10}, {V, 1, 40}, {A, 1, 50}}},
        {"audio only", {}, {0, 40}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // All rows share these three names. WriteSource truncates the sources, and the mix has to
        // replace the previous output, or the frame counts would include older frames.
        const std::string strVideo = Path("v.src"), strAudio = Path("a.src"), strOut = Path("out.mix");
        WriteSource(strVideo, SourceHeader(true, BASE_MS), c.video);
        // A negative offset wraps in the unsigned sum and still gives the right base: -20 yields
        // BASE_MS - 20.
        WriteSource(strAudio, SourceHeader(false, static_cast<uint64_t>(BASE_MS + c.iAudioOffset)), c.audio);
        const STATUS status = RunMix(strVideo, {strAudio}, strOut);
        ExpectSuccessfulEnd(status);
        const MIXED_FILE mixed = ReadMixed(strOut);
        EXPECT_TRUE(mixed.bWellFormed);
        // Stops on a wrong count, because the loop below indexes the frames read by the expected
        // length.
        ASSERT_EQ(mixed.frames.size(), c.out.size());
        for (size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_EQ(mixed.frames[i].iType, c.out[i].iType) << i;
            EXPECT_EQ(mixed.frames[i].frame.uNumber, c.out[i].uNumber) << i;
            EXPECT_EQ(mixed.frames[i].uStamp, c.out[i].uStamp) << i;
            EXPECT_TRUE(mixed.frames[i].bIntact) << i;
        }
    }
}

TEST_F(Mix, AudioFromSeveralFilesAndAnOutputNameBesideTheVideo) {
    const std::string strVideo = Path("v.src");
    WriteSource(strVideo, SourceHeader(true, BASE_MS), Stamps(6, 40));
    // Two audio files, one after the other on the wall clock.
    WriteSource(Path("a1.src"), SourceHeader(false, BASE_MS + 10), Stamps(3, 40), 0);
    // Numbering goes on at 3, so the audio numbers across both files read 0 to 5 and a lost or
    // swapped file shows at once.
    WriteSource(Path("a2.src"), SourceHeader(false, BASE_MS + 130), Stamps(3, 40), 3);
    // The output name has no folder, and the result is then read from the folder of the video.
    const STATUS status = RunMix(strVideo, {Path("a1.src"), Path("a2.src")}, "named.mix");
    ExpectSuccessfulEnd(status);
    const MIXED_FILE mixed = ReadMixed(Path("named.mix"));
    ASSERT_TRUE(mixed.bWellFormed);
    std::vector<uint32_t> audio;
    for (const MIXED_FRAME& f : mixed.frames)
        if (f.iType == VELQ_DATA_AUDIO_FRAME) audio.push_back(f.frame.uNumber);
    EXPECT_EQ(audio, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    // Six video and six audio frames. The last audio frame, at 130 + 80 = 210 ms, lies after the
    // last video frame at 200 ms and is kept, as it is the first one past the video's end.
    EXPECT_EQ(mixed.frames.size(), 12u);
}

TEST_F(Mix, AStopHalfWayLeavesNoTemporaryFile) {
    // Large enough that the parse is still running when the raw file shows.
    const std::string strVideo = Path("big.src"), strAudio = Path("a.src"), strOut = Path("out.mix");
    WriteSource(strVideo, SourceHeader(true, BASE_MS), Stamps(60000, 40));
    WriteSource(strAudio, SourceHeader(false, BASE_MS), Stamps(10, 40));
    const int32_t iId = Start(strVideo, {strAudio}, strOut);
    ASSERT_GE(iId, 0);
    // Waits for raw data and not just for the folder, so that the stop hits a parse that is
    // already writing.
    ASSERT_TRUE(gftest::WaitUntil([&] {
        const std::vector<std::string> folders = MixFoldersIn(m_dir.Path());
        return folders.size() == 1 && testpeers::ReadFile(m_dir.File(folders[0] + "/video.raw")).size() > 0;
    }));
    uint32_t uState = 0, uProgress = 0;
    ASSERT_EQ(GF_GetSycVAStatus(iId, &uState, &uProgress), 0);
    EXPECT_EQ(uProgress, 0u);
    // The folder is checked right after this call without any wait, so the stop may return only
    // when the worker is done and its files are removed.
    EXPECT_EQ(GF_StopSycVAFiles(iId), 0);
    EXPECT_TRUE(MixFoldersIn(m_dir.Path()).empty());
    // The first stop freed the slot, so the same id is refused now.
    EXPECT_EQ(GF_StopSycVAFiles(iId), -1);
    EXPECT_EQ(CStreamConvert::GetInitCount(), 0);
    EXPECT_EQ(g_SycAudioVideoMgr.UsedCount(), 0u);
}

TEST_F(Mix, RefusedStepsOfTheTransformLibrary) {
    const std::string strVideo = Path("v.src"), strAudio = Path("a.src"), strOut = Path("out.mix");
    // Refusals under /0 that fail the mix leave progress at 0, those under /2 leave it at 80. A
    // full output has 4 video and 4 audio frames, hence 8. In the VELQ_Stop/2 row those 8 frames
    // are already in the file and the mix still reports failure.
    struct Case {
        const char* pszFail;  // entries of the stand-in told to fail
        uint32_t uState;
        uint32_t uProgress;
        size_t nFrames;  // frames in the output when it ends
        // Crypt flag written into the video header. The row that refuses the key under /2 sets it,
        // because the output is given a key when the video source carries the flag.
        uint32_t uCrypt;
    } const cases[] = {
        {"VELQ_Create/0", 1, 0, 0, 0},
        {"VELQ_SetEncryptKey/0", 1, 0, 0, 0},
        {"VELQ_EnableCapacity/0", 0, 100, 8, 0},  // only logged
        {"VELQ_RegisterDetailDataCallBack/0", 1, 0, 0, 0},
        {"VELQ_Start/0", 1, 0, 0, 0},
        {"VELQ_InputData/0", 0, 100, 0, 0},  // logged, reading goes on: nothing to mix
        {"VELQ_InputData/0:-2147483627", GF_ERROR_MIX_INPUT_ERROR, 0, 0, 0},
        {"VELQ_Create/2", 1, 80, 0, 0},
        {"VELQ_SetEncryptKey/2", 1, 80, 0, 1},
        {"VELQ_Start/2", 1, 80, 0, 0},
        {"VELQ_InputData/2", 1, 80, 0, 0},
        {"VELQ_Stop/2", 1, 80, 8, 0},  // an output that did not stop is no success
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszFail);
        WriteSource(strVideo, SourceHeader(true, BASE_MS, static_cast<uint8_t>(c.uCrypt)), Stamps(4, 40));
        WriteSource(strAudio, SourceHeader(false, BASE_MS + 20), Stamps(4, 40));
        // Rows that expect 0 frames would otherwise read the file of an earlier row; ReadMixed
        // returns no frames for a missing file.
        std::remove(strOut.c_str());
        // With a key in place for each row, a failure comes from the refused entry and not from a
        // missing key.
        GF_SetSecretKey(1, "QUJDREVGR0hJSktMTU5PUA==");
        StandinFail(c.pszFail);
        const int32_t iId = Start(strVideo, {strAudio}, strOut);
        ASSERT_GE(iId, 0);
        STATUS status;
        ASSERT_TRUE(WaitForEnd(iId, &status));
        EXPECT_EQ(status.uState, c.uState);
        EXPECT_EQ(status.uProgress, c.uProgress);
        // This failure shows its error code as the state instead of the plain 1, and the same code
        // must be the last error.
        if (c.uState == GF_ERROR_MIX_INPUT_ERROR) {
            EXPECT_EQ(GF_GetLastError(), GF_ERROR_MIX_INPUT_ERROR);
        }
        // Checked before the stop: the private folder has to be gone by the time the end is
        // reported, not only once the slot is freed.
        EXPECT_TRUE(MixFoldersIn(m_dir.Path()).empty());
        EXPECT_EQ(GF_StopSycVAFiles(iId), 0);
        // Clears the refusal so that it does not reach into the next row.
        StandinFail("");
        EXPECT_EQ(ReadMixed(strOut).frames.size(), c.nFrames);
        EXPECT_EQ(CStreamConvert::GetInitCount(), 0);
    }
}

TEST_F(Mix, EncryptedSourcesNeedTheKeyAndTheOutputIsEncryptedAgain) {
    const std::string strVideo = Path("v.src"), strAudio = Path("a.src"), strOut = Path("out.mix");
    WriteSource(strVideo, SourceHeader(true, BASE_MS, 1), Stamps(5, 40));
    WriteSource(strAudio, SourceHeader(false, BASE_MS + 20), Stamps(5, 40));

    // Clears the last error first, so the code checked after the wait must come from this mix.
    SetSDKLastError(0);
    // The start succeeds without a key; the failure only shows in the status, so a caller has to
    // poll to learn of it.
    int32_t iId = Start(strVideo, {strAudio}, strOut);
    ASSERT_GE(iId, 0);
    STATUS status;
    ASSERT_TRUE(WaitForEnd(iId, &status));
    EXPECT_EQ(status.uState, static_cast<uint32_t>(GF_ERROR_MIX_INPUT_ERROR)) << "no key";
    EXPECT_EQ(status.uProgress, 0u);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_MIX_INPUT_ERROR);
    EXPECT_EQ(GF_StopSycVAFiles(iId), 0);

    // A null key changes nothing; a key lets both sides run.
    EXPECT_EQ(GF_SetSecretKey(2, nullptr), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    ASSERT_EQ(GF_SetSecretKey(2, "QUJDREVGR0hJSktMTU5PUA=="), 0);
    const STATUS done = RunMix(strVideo, {strAudio}, strOut);
    ExpectSuccessfulEnd(done);
    EXPECT_EQ(ReadMixed(strOut).frames.size(), 10u);
    // The log also covers the first mix, which ran without a key, so a total of 2 means that one
    // logged no such call.
    EXPECT_EQ(LogCount(",4,128)"), 2u) << "both sources get key type 4";
    EXPECT_EQ(LogCount(",3,128)"), 1u) << "the output of a flag-1 source gets key type 3";
    // The log must not contain the key text; its first four characters are enough to find it.
    EXPECT_EQ(testpeers::ReadFile(m_strLog).find("QUJD"), std::string::npos);
}

TEST_F(Mix, ArgumentsAndIds) {
    const std::string strVideo = Path("v.src"), strAudio = Path("a.src");
    WriteSource(strVideo, SourceHeader(true, BASE_MS), Stamps(2, 40));
    WriteSource(strAudio, SourceHeader(false, BASE_MS), Stamps(2, 40));
    // Fifty pointers to the same valid file, so the rows vary only the count passed: 0 and 50 are
    // refused for the number alone.
    std::vector<const char*> fifty(50, strAudio.c_str());
    // The null comes second, so checking only the first entry would not catch it.
    const char* const withNull[] = {strAudio.c_str(), nullptr};
    const std::string strLong(300, 'x'), strMissing = Path("none");
    struct Case {
        const char* pszWhat;
        std::function<int32_t()> fnCall;
        uint32_t uError;
    } const cases[] = {
        {"no audio", [&] { return GF_SycVideoAndAudioFiles(strVideo.c_str(), fifty.data(), 0, "o"); },
         GF_ERROR_PARAMETER_ERROR},
        {"fifty audio files", [&] { return GF_SycVideoAndAudioFiles(strVideo.c_str(), fifty.data(), 50, "o"); },
         GF_ERROR_PARAMETER_ERROR},
        {"null video", [&] { return GF_SycVideoAndAudioFiles(nullptr, fifty.data(), 1, "o"); },
         GF_ERROR_PARAMETER_ERROR},
        {"null list", [&] { return GF_SycVideoAndAudioFiles(strVideo.c_str(), nullptr, 1, "o"); },
         GF_ERROR_PARAMETER_ERROR},
        {"null name in the list",
         [&] { return GF_SycVideoAndAudioFiles(strVideo.c_str(), const_cast<const char**>(withNull), 2, "o"); },
         GF_ERROR_PARAMETER_ERROR},
        {"output path too long",
         [&] { return GF_SycVideoAndAudioFiles(strVideo.c_str(), fifty.data(), 1, strLong.c_str()); },
         GF_ERROR_PATH_TOO_LONG_ERROR},
        {"missing video", [&] { return GF_SycVideoAndAudioFiles(strMissing.c_str(), fifty.data(), 1, "o"); }, 0},
        {"missing audio",
         [&] {
             const char* const missing[] = {strMissing.c_str()};
             return GF_SycVideoAndAudioFiles(strVideo.c_str(), const_cast<const char**>(missing), 1, "o");
         },
         0},
    };
    for (const Case& c : cases) {
        // 99 is none of the expected codes, so a call that leaves the last error alone fails. The
        // missing-file rows expect 0, which means the error is overwritten there as well.
        SetSDKLastError(99);
        EXPECT_EQ(c.fnCall(), -1) << c.pszWhat;
        EXPECT_EQ(GF_GetLastError(), c.uError) << c.pszWhat;
        // A refused start must give back its slot, or repeated failures would use up the ids.
        EXPECT_EQ(g_SycAudioVideoMgr.UsedCount(), 0u) << c.pszWhat;
        EXPECT_TRUE(MixFoldersIn(m_dir.Path()).empty()) << c.pszWhat;
        EXPECT_EQ(CStreamConvert::GetInitCount(), 0) << c.pszWhat;
    }
    uint32_t uState = 7, uProgress = 7;
    EXPECT_EQ(GF_GetSycVAStatus(-1, &uState, &uProgress), -1);
    EXPECT_EQ(GF_GetSycVAStatus(64, &uState, &uProgress), -1);
    // Id 0 is within range, but no mix holds it because every start above was refused.
    EXPECT_EQ(GF_GetSycVAStatus(0, &uState, &uProgress), -1);
    EXPECT_EQ(GF_StopSycVAFiles(64), -1);
    EXPECT_EQ(GF_StopSycVAFiles(0), -1);
}

TEST_F(Mix, AVideoSourceWithoutTheHeaderFailsTheParse) {
    const std::string strVideo = Path("v.src"), strAudio = Path("a.src");
    {
        std::ofstream out(strVideo, std::ios::binary);
        out << "this is no media header at all, just text of some length";
    }
    WriteSource(strAudio, SourceHeader(false, BASE_MS), Stamps(2, 40));
    const int32_t iId = Start(strVideo, {strAudio}, Path("out.mix"));
    // The header is not judged by the start call, so an id is returned and the failure arrives
    // through the status.
    ASSERT_GE(iId, 0);
    STATUS status;
    ASSERT_TRUE(WaitForEnd(iId, &status));
    EXPECT_EQ(status.uState, 1u);
    EXPECT_EQ(status.uProgress, 0u);
    EXPECT_TRUE(MixFoldersIn(m_dir.Path()).empty());
    EXPECT_EQ(GF_StopSycVAFiles(iId), 0);
}

TEST_F(Mix, TwoMixesAtOnceKeepTheirOwnRawFiles) {
    const std::string strVideo = Path("v.src"), strAudio = Path("a.src");
    WriteSource(strVideo, SourceHeader(true, BASE_MS), Stamps(3000, 40));
    WriteSource(strAudio, SourceHeader(false, BASE_MS + 20), Stamps(3000, 40));
    // Both mixes read the same sources and write into the same folder, so a shared name for the
    // raw files would make them collide.
    const int32_t iFirst = Start(strVideo, {strAudio}, Path("one.mix"));
    const int32_t iSecond = Start(strVideo, {strAudio}, Path("two.mix"));
    ASSERT_GE(iFirst, 0);
    ASSERT_GE(iSecond, 0);
    EXPECT_NE(iFirst, iSecond);
    STATUS first, second;
    ASSERT_TRUE(WaitForEnd(iFirst, &first));
    // The second mix may be over before this wait begins. Its list then holds just 100, which
    // still passes the checks.
    ASSERT_TRUE(WaitForEnd(iSecond, &second));
    ExpectSuccessfulEnd(first);
    ExpectSuccessfulEnd(second);
    EXPECT_EQ(GF_StopSycVAFiles(iFirst), 0);
    EXPECT_EQ(GF_StopSycVAFiles(iSecond), 0);
    const MIXED_FILE one = ReadMixed(Path("one.mix")), two = ReadMixed(Path("two.mix"));
    // 3000 frames from each source; the last audio frame, 20 ms after the last video frame, is
    // kept.
    EXPECT_EQ(one.frames.size(), 6000u);
    EXPECT_EQ(two.frames.size(), one.frames.size());
    // Equal inputs must give byte-identical files, so raw data crossing between the mixes would
    // show even where the counts agree.
    EXPECT_EQ(testpeers::ReadFile(Path("one.mix")), testpeers::ReadFile(Path("two.mix")));
}

TEST_F(Mix, TheLibrarysStopEndsARunningMix) {
    const std::string strVideo = Path("big.src"), strAudio = Path("a.src");
    WriteSource(strVideo, SourceHeader(true, BASE_MS), Stamps(60000, 40));
    WriteSource(strAudio, SourceHeader(false, BASE_MS), Stamps(10, 40));
    ASSERT_GE(Start(strVideo, {strAudio}, Path("out.mix")), 0);
    // The folder marks a mix at work; without this wait the shutdown could come before there is
    // anything to clean up.
    ASSERT_TRUE(gftest::WaitUntil([&] { return MixFoldersIn(m_dir.Path()).size() == 1; }));
    // The id is never stopped here. The checks follow without a wait, so the shutdown itself has
    // to end the worker, remove its folder and free the slot before it returns.
    GF_FiniLib();
    EXPECT_TRUE(MixFoldersIn(m_dir.Path()).empty());
    EXPECT_EQ(g_SycAudioVideoMgr.UsedCount(), 0u);
    EXPECT_EQ(CStreamConvert::GetInitCount(), 0);
}
