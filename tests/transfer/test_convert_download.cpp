// Downloads through the stream converter, against the simulator's streams
// and the transform stand-in: converted files read back frame by frame for
// each way the converter delivers its output, stops half-way, converter
// failures at each step, and the types that convert nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine/EngineManagers.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/convert/CStreamConvert.h"
#include "services/transfer/CConvertDownload.h"
#include "services/transfer/CDownloadSession.h"
#include "services/transfer/DownloadNames.h"
#include "siblings/abi/VelquistApi.h"
#include "siblings/synthstream/SyntheticStream.h"
#include "tests/common/TestDirs.h"
#include "tests/common/TestEnv.h"
#include "tests/common/Wait.h"
#include "tests/transfer/transfer_peers.h"
#include "tools/devsim/transfer_server.h"

using namespace gafren;

namespace fs = std::filesystem;

namespace {

using testpeers::ReadFile;
using testpeers::WriteFile;

// The fixed uint32_t base lets these values be used directly as conversion types, sizes and wait
// times.
enum : uint32_t {
    TYPE_LIBRARY_WRITES = 3,  // any type but 0, 2, 11 and 14: the converter writes the file
    FRAMES = 400,
    PIECE = 1500,  // bytes per simulator write, so frames break across reads
    SMALL_PACKAGE = 65536,
    WAIT_MS = 20000,
};

const char kPath[] = "/ZEDRA/ContentMgmt/StreamingProxy/channels/101";

// 99 is not a status the tests expect, so a wait in which no status call succeeded fails the
// checks instead of looking like success.
struct SDone {
    uint32_t uStatus = 99;
    uint32_t uProgress = 0;
};

// Ends on failure or on full progress, whichever is seen first. The result of the wait is dropped
// on purpose: after a timeout the last values read are returned, and the caller's checks on them
// fail.
SDone WaitDone(int32_t iId) {
    SDone r;
    gftest::WaitUntil(
        [&] {
            return GF_GetDownloadStatus(iId, &r.uStatus, &r.uProgress) == 0 &&
                   (r.uStatus == DOWNLOAD_STATUS_FAILED || r.uProgress == DOWNLOAD_PROGRESS_DONE);
        },
        WAIT_MS);
    return r;
}

// A converted file: the media header, the reserved index (type 14), then
// records of u32 type tag and u32 length; the record payloads joined are
// the stream, read frame by frame.
struct SConverted {
    std::vector<uint8_t> header;
    std::vector<uint32_t> index;    // type 14: record count, then record offsets
    std::vector<uint32_t> offsets;  // where the records stand in the file
    std::vector<uint32_t> frames;   // frame numbers, in stream order
    // Set on the last step of ReadConverted, so every early return leaves it false while the
    // fields filled so far stay readable.
    bool bWellFormed = false;
};

// Works in two passes, because a frame may begin in one record and end in another. The first pass
// walks the records, notes their offsets and joins their payloads; the second cuts the joined
// bytes into frames and collects their numbers. uType must equal the tag in each record, and
// uReserve is the size of the index space between the media header and the first record.
SConverted ReadConverted(const std::string& strPath, uint32_t uType, uint32_t uReserve) {
    SConverted c;
    const std::string strData = ReadFile(strPath);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(strData.data());
    // Keeps the header copy and the index loop inside the data; a missing or cut-off file returns
    // here with everything empty.
    if (strData.size() < VELQ_HEADER_LEN + uReserve) return c;
    c.header.assign(p, p + VELQ_HEADER_LEN);
    // With uReserve 0 the loop does not run and the index stays empty; with 8 it reads two
    // entries.
    for (size_t at = VELQ_HEADER_LEN; at + 4 <= VELQ_HEADER_LEN + uReserve; at += 4)
        c.index.push_back(synthstream::GetLe32(p + at));
    std::vector<uint8_t> stream;
    size_t uAt = VELQ_HEADER_LEN + uReserve;
    while (uAt + VELQ_RECORD_HEAD <= strData.size()) {
        const uint32_t uTag = synthstream::GetLe32(p + uAt);
        const uint32_t uLen = synthstream::GetLe32(p + uAt + 4);
        // A wrong tag or a length that runs past the end of the file stops the walk before any
        // payload is copied.
        if (uTag != uType || uAt + VELQ_RECORD_HEAD + uLen > strData.size()) return c;
        c.offsets.push_back(static_cast<uint32_t>(uAt));
        stream.insert(stream.end(), p + uAt + VELQ_RECORD_HEAD, p + uAt + VELQ_RECORD_HEAD + uLen);
        uAt += VELQ_RECORD_HEAD + uLen;
    }
    // Bytes left over that are too few for a record head make the file malformed.
    if (uAt != strData.size()) return c;
    size_t uFrame = 0;
    while (uFrame + synthstream::SYNTH_FRAME_HEAD <= stream.size()) {
        // The length stored at offset 12 of a frame covers the payload only, so the head is added
        // to reach the next frame.
        const size_t uSize = synthstream::SYNTH_FRAME_HEAD + synthstream::GetLe32(&stream[uFrame + 12]);
        synthstream::FrameInfo info;
        // The size test must come first, since CheckFrame is given uSize bytes starting at this
        // position.
        if (uFrame + uSize > stream.size() || !synthstream::CheckFrame(&stream[uFrame], uSize, &info)) return c;
        c.frames.push_back(info.uNumber);
        uFrame += uSize;
    }
    // A leftover shorter than a frame head gives false. A file with no records at all gives true,
    // so callers compare the frame numbers as well.
    c.bWellFormed = uFrame == stream.size();
    return c;
}

// Counts the direct entries of the directory, subdirectories included, without descending into
// them. The directory must exist, otherwise the iterator throws.
size_t FilesIn(const std::string& strDir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(strDir), fs::directory_iterator()));
}

class ConvertDownload : public ::testing::Test {
protected:
    void SetUp() override {
        m_strControl = m_work.File("standin-control");
        StandinFail("");
        ASSERT_TRUE(testenv::SetEnv("GAFREN_STANDIN_CONTROL", m_strControl.c_str()));
        ASSERT_EQ(GF_InitLib(gftest::StandinDir().c_str()), 0) << GF_GetLastError();
        ASSERT_TRUE(m_sim.Start());
        m_strStream = devsim::ConvertibleStream(FRAMES);
    }
    // The package size is not part of the fixture, so a test that changed it would otherwise pass
    // it on to the next one. The environment variable is process-wide too and goes after the
    // library has been shut down.
    void TearDown() override {
        m_sim.Stop();
        GF_FiniLib();
        testenv::UnsetEnv("GAFREN_STANDIN_CONTROL");
        SetDownloadPackageSizeForTest(0);
    }
    // The stand-in entries told to fail from now on ("" for none).
    void StandinFail(const std::string& strEntries) {
        const std::string strNew = m_strControl + ".new";
        {
            // The inner block closes the stream, and so flushes it, before the rename.
            std::ofstream out(strNew, std::ios::trunc);
            out << strEntries;
        }
        fs::rename(strNew, m_strControl);
    }
    void Serve(const std::string& strBody, bool bHold = false) {
        m_sim.SetReply(kPath, {devsim::HttpAnswer(strBody), PIECE, bHold});
    }
    std::string Url() const { return m_sim.Url(kPath); }
    // The converter is expected to copy the media header unchanged, so the first VELQ_HEADER_LEN
    // bytes of the served stream are also the first bytes of the converted file.
    std::vector<uint8_t> StreamHeader() const {
        return std::vector<uint8_t>(m_strStream.begin(), m_strStream.begin() + VELQ_HEADER_LEN);
    }

    // Holds the control file and library copies. Downloads go to m_out or a directory of their
    // own, so that FilesIn counts nothing but what a download left behind.
    gftest::CTempDir m_work{"convdl-work"};
    gftest::CTempDir m_out{"convdl"};
    devsim::CTransferServer m_sim;
    std::string m_strControl;
    std::string m_strStream;
};

// Numbers(3) gives 0, 1, 2. Comparing with it finds a lost, repeated or misplaced frame in one
// check.
std::vector<uint32_t> Numbers(uint32_t uCount) {
    std::vector<uint32_t> v(uCount);
    for (uint32_t i = 0; i < uCount; ++i)
        v[i] = i;
    return v;
}

TEST_F(ConvertDownload, EveryFrameComesBackInOrderForEachKindOfOutput) {
    struct Case {
        const char* szName;
        uint32_t uType;
        bool bChunked;
        const char* szBody;
        // The span from 01:55 to 02:05 is 600 seconds, so that case expects 600 *
        // CONVERT_INDEX_BYTES_PER_SECOND bytes between the header and the first record. Without
        // times in the body nothing is reserved.
        uint32_t uReserve;  // index bytes the body's time span asks for
    };
    const Case cases[] = {
        {"the converter writes the file", TYPE_LIBRARY_WRITES, false, nullptr, 0},
        {"a chunked stream", TYPE_LIBRARY_WRITES, true, nullptr, 0},
        {"data gathered in a temp file", TRANS_TYPE_TEMP_APPEND, false, nullptr, 0},
        {"index of ten minutes reserved", TRANS_SYSTEM_MPEG4_RESERVE, false,
         "<downloadRequest>starttime=2026-03-29T01:55:00+08:00 endtime=2026-03-29T02:05:00+08:00</downloadRequest>",
         600 * CONVERT_INDEX_BYTES_PER_SECOND},
        {"index of a request without times", TRANS_SYSTEM_MPEG4_RESERVE, false, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        // A fresh directory for each case, so the count of one file below cannot be upset by an
        // earlier case.
        gftest::CTempDir out("convdl-case");
        const std::string strBody = c.bChunked ? devsim::ChunkedBody(m_strStream, 7000) : m_strStream;
        m_sim.SetReply(kPath, {c.bChunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + strBody
                                          : devsim::HttpAnswer(strBody),
                               PIECE, false});
        const std::string strLocal = out.File("clip.mp4");
        const int32_t iId =
            GF_StartDownloadEx(Url().c_str(), nullptr, strLocal.c_str(), static_cast<int32_t>(c.uType), c.szBody);
        ASSERT_GE(iId, 0) << GF_GetLastError();
        // What follows is read without a further wait, so the file must be complete, its index
        // written and the temp file removed before the progress shows 100.
        const SDone r = WaitDone(iId);
        EXPECT_EQ(r.uStatus, 0u);
        EXPECT_EQ(r.uProgress, 100u);
        const SConverted conv = ReadConverted(strLocal, c.uType, c.uReserve);
        EXPECT_TRUE(conv.bWellFormed);
        EXPECT_EQ(conv.header, StreamHeader());
        EXPECT_EQ(conv.frames, Numbers(FRAMES));
        if (c.uType == TRANS_SYSTEM_MPEG4_RESERVE && c.uReserve != 0) {
            // The index written last went over the reserved space.
            ASSERT_FALSE(conv.index.empty());
            EXPECT_EQ(conv.index[0], conv.offsets.size());
            // The index needs one entry for the count and one for each record: three records take
            // at least four entries. This also keeps the range below inside the vector.
            ASSERT_GT(conv.index.size(), conv.offsets.size());
            EXPECT_EQ(std::vector<uint32_t>(conv.index.begin() + 1, conv.index.begin() + 1 + conv.offsets.size()),
                      conv.offsets);
        }
        EXPECT_EQ(FilesIn(out.Path()), 1u) << "no temp file stays";
        std::vector<char> list(DOWNLOAD_FILE_LIST_SIZE);
        // The list is compared as exact text, including the space before the order key, so a
        // change in its formatting fails here.
        ASSERT_EQ(GF_GetDownLoadFiles(iId, list.data(), 1), 0);
        EXPECT_EQ(std::string(list.data()), "{\"files\":[{\"path\":\"" + strLocal + "\", \"order\":1}]}");
        EXPECT_EQ(GF_StopDownload(iId), 0);
        EXPECT_EQ(CStreamConvert::GetInitCount(), 0) << "the converter library is let go";
        EXPECT_TRUE(fs::exists(strLocal)) << "a stop after the end keeps the file";
    }
}

TEST_F(ConvertDownload, TheV2StartBehavesTheSameAndSendsTheRequest) {
    Serve(m_strStream);
    const std::string strLocal = m_out.File("v2.mp4");
    const int32_t iId =
        GF_StartDownloadEx_V2(Url().c_str(), nullptr, strLocal.c_str(), TRANS_TYPE_TEMP_APPEND, "<downloadRequest/>");
    ASSERT_GE(iId, 0) << GF_GetLastError();
    EXPECT_EQ(WaitDone(iId).uProgress, 100u);
    EXPECT_EQ(ReadConverted(strLocal, TRANS_TYPE_TEMP_APPEND, 0).frames, Numbers(FRAMES));
    const std::vector<devsim::RecordedRequest> reqs = m_sim.Requests();
    // The whole download uses a single request: the body goes out with the GET that also brings
    // the stream.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].strMethod, "GET");
    EXPECT_EQ(reqs[0].strBody, "<downloadRequest/>");
    EXPECT_EQ(GF_StopDownload(iId), 0);
}

// Temp and converted names never take the place of a file that is there.
TEST_F(ConvertDownload, TempAndLocalNamesLeaveTheUsersFilesAlone) {
    Serve(m_strStream);
    // The temp file for a.mp4 would normally be atemp.mp4. As that name is taken, the download has
    // to gather its data under another one.
    WriteFile(m_out.File("atemp.mp4"), "the user's own file");
    const int32_t iId =
        GF_StartDownloadEx(Url().c_str(), nullptr, m_out.File("a.mp4").c_str(), TRANS_TYPE_TEMP_APPEND, nullptr);
    ASSERT_GE(iId, 0) << GF_GetLastError();
    EXPECT_EQ(WaitDone(iId).uProgress, 100u);
    EXPECT_EQ(ReadFile(m_out.File("atemp.mp4")), "the user's own file");
    EXPECT_EQ(ReadConverted(m_out.File("a.mp4"), TRANS_TYPE_TEMP_APPEND, 0).frames, Numbers(FRAMES));
    // The user's file and the converted one; the temp file that got the other name is gone.
    EXPECT_EQ(FilesIn(m_out.Path()), 2u);
    EXPECT_EQ(GF_StopDownload(iId), 0);

    // A ContentMgmt download beside an existing file takes a name of its own.
    m_sim.SetReply("/ZEDRA/ContentMgmt/download", {devsim::HttpAnswer(m_strStream), PIECE, false});
    const int32_t iOwn = GF_StartDownloadEx(m_sim.Url("/ZEDRA/ContentMgmt/download").c_str(), nullptr,
                                            m_out.File("a.mp4").c_str(), TYPE_LIBRARY_WRITES, nullptr);
    ASSERT_GE(iOwn, 0) << GF_GetLastError();
    EXPECT_EQ(WaitDone(iOwn).uProgress, 100u);
    EXPECT_EQ(ReadConverted(m_out.File("a(1).mp4"), TYPE_LIBRARY_WRITES, 0).frames, Numbers(FRAMES));
    // Each record carries the type of its download, so had the second download written over a.mp4,
    // reading it with the first type would give no frames.
    EXPECT_EQ(ReadConverted(m_out.File("a.mp4"), TRANS_TYPE_TEMP_APPEND, 0).frames, Numbers(FRAMES));
    EXPECT_EQ(GF_StopDownload(iOwn), 0);

    // Without ".mp4" the temp file goes beside the local file and is gone after.
    const int32_t iPs =
        GF_StartDownloadEx(Url().c_str(), nullptr, m_out.File("b.ps").c_str(), TRANS_TYPE_TEMP_APPEND, nullptr);
    ASSERT_GE(iPs, 0) << GF_GetLastError();
    EXPECT_EQ(WaitDone(iPs).uProgress, 100u);
    EXPECT_EQ(ReadConverted(m_out.File("b.ps"), TRANS_TYPE_TEMP_APPEND, 0).frames, Numbers(FRAMES));
    EXPECT_FALSE(fs::exists(m_out.File("abcd1234temp.mp4")));
    // A relative path, so this looks in the current directory of the process: the temp file must
    // not have gone there instead of beside b.ps.
    EXPECT_FALSE(fs::exists("abcd1234temp.mp4"));
    EXPECT_EQ(GF_StopDownload(iPs), 0);
}

TEST_F(ConvertDownload, StopHalfWayLeavesNoPartialFile) {
    struct Case {
        uint32_t uType;
        const char* szTemp;  // the temp file that stands while the download runs
    };
    const Case cases[] = {
        {TYPE_LIBRARY_WRITES, nullptr}, {TRANS_TYPE_TEMP_APPEND, "ctemp.mp4"}, {TRANS_SYSTEM_MPEG4_RESERVE, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uType);
        // A simulator for each case, so that HeldCount speaks only of this case's connection.
        devsim::CTransferServer sim;
        ASSERT_TRUE(sim.Start());
        const std::string strHead =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_strStream.size()) + "\r\n\r\n";
        // The header promises the full length, but half of it is sent and the connection is held.
        // The download can neither finish nor fail by itself before the stop.
        sim.SetReply(kPath, {strHead + m_strStream.substr(0, m_strStream.size() / 2), PIECE, true});
        const std::string strLocal = m_out.File("c.mp4");
        const int32_t iId =
            GF_StartDownloadEx(sim.Url(kPath).c_str(), nullptr, strLocal.c_str(), static_cast<int32_t>(c.uType),
                               "starttime=2026-01-01T10:00:00Z&endtime=2026-01-01T10:00:30Z");
        ASSERT_GE(iId, 0) << GF_GetLastError();
        ASSERT_TRUE(gftest::WaitUntil([&] { return sim.HeldCount() == 1; }));
        // Rounded down twice, as the progress is: a stream of 1001 bytes has 500 sent, and 50000 /
        // 1001 gives 49, not 50. The 64-bit factor keeps the product from overflowing where size_t
        // has 32 bits.
        const uint32_t uHalf = static_cast<uint32_t>((m_strStream.size() / 2) * uint64_t{100} / m_strStream.size());
        uint32_t uStatus = 9, uProgress = 9;
        // A held connection only tells that the server has sent its half. The client may still be
        // reading, so the progress is polled until it catches up.
        ASSERT_TRUE(gftest::WaitUntil([&] {
            return GF_GetDownloadStatus(iId, &uStatus, &uProgress) == 0 && uProgress == uHalf;
        })) << "progress of the bytes so far: "
            << uProgress;
        EXPECT_EQ(uStatus, 0u);
        // Something must be on disk before the stop, or the empty directory afterwards would prove
        // nothing about removal.
        EXPECT_TRUE(gftest::WaitUntil([&] { return fs::exists(strLocal) && fs::file_size(strLocal) > 0; }));
        if (c.szTemp) {
            EXPECT_TRUE(fs::exists(m_out.File(c.szTemp)));
        }
        gftest::CStopwatch watch;
        EXPECT_EQ(GF_StopDownload(iId), 0);
        EXPECT_LT(watch.ElapsedMs(), 5000u);
        // The next case uses the same file name and counts on this directory being empty again.
        EXPECT_EQ(FilesIn(m_out.Path()), 0u) << "neither the file nor a temp file stays";
        EXPECT_EQ(CStreamConvert::GetInitCount(), 0);
    }
}

// Failures of the converter at each step of the start: the start fails with
// its error, frees its slot and leaves no file and no library reference.
TEST_F(ConvertDownload, ConverterRefusalsFailTheStartWith181) {
    struct Case {
        const char* szEntry;
        uint32_t uType;
    };
    const Case cases[] = {
        {"VELQ_Create", TYPE_LIBRARY_WRITES},
        {"VELQ_ResetPackInfo", TRANS_TYPE_TEMP_APPEND},
        {"VELQ_Config", TRANS_SYSTEM_MPEG4_RESERVE},
        {"VELQ_Start", TYPE_LIBRARY_WRITES},
        {"VELQ_Start", TRANS_TYPE_TEMP_APPEND},
        {"VELQ_RegisterOutputDataCallBack", TYPE_LIBRARY_WRITES},
        {"VELQ_RegisterOutputDataCallBack", TRANS_SYSTEM_MPEG4_RESERVE},
    };
    Serve(m_strStream);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.szEntry) + " " + std::to_string(c.uType));
        // Takes effect on a library that is already loaded, so the cases need no new GF_InitLib
        // between them.
        StandinFail(c.szEntry);
        SetSDKLastError(0);
        const std::string strLocal = m_out.File("refused.mp4");
        EXPECT_EQ(GF_StartDownloadEx(Url().c_str(), nullptr, strLocal.c_str(), static_cast<int32_t>(c.uType), nullptr),
                  -1);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_STREAMCONVERT_HEAD_ERROR);
        EXPECT_EQ(FilesIn(m_out.Path()), 0u);
        EXPECT_EQ(CStreamConvert::GetInitCount(), 0);
        // A start that failed without giving its slot back would show here, and repeated refusals
        // would use the slots up.
        EXPECT_EQ(g_DownloadMgr.UsedCount(), 0u);
    }
    // A refusal before the converter touched the path keeps the file there.
    StandinFail("VELQ_Create");
    WriteFile(m_out.File("mine.mp4"), "the user's own file");
    EXPECT_EQ(GF_StartDownloadEx(Url().c_str(), nullptr, m_out.File("mine.mp4").c_str(), TYPE_LIBRARY_WRITES, nullptr),
              -1);
    EXPECT_EQ(ReadFile(m_out.File("mine.mp4")), "the user's own file");
}

// Failures while the stream is converted: the download fails, progress never
// reaches 100 and the file is removed.
TEST_F(ConvertDownload, ConverterFailuresWhileRunningFailTheDownload) {
    Serve(m_strStream);
    struct Case {
        const char* szEntry;
        uint32_t uType;
    };
    // InputData fails while bytes are still arriving; Stop fails after the last of them. In both
    // cases the start has already succeeded, so the failure can only show in the status.
    const Case cases[] = {
        {"VELQ_InputData", TYPE_LIBRARY_WRITES},
        {"VELQ_InputData", TRANS_TYPE_TEMP_APPEND},
        {"VELQ_Stop", TYPE_LIBRARY_WRITES},
        {"VELQ_Stop", TRANS_SYSTEM_MPEG4_RESERVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.szEntry) + " " + std::to_string(c.uType));
        StandinFail(c.szEntry);
        const std::string strLocal = m_out.File("failed.mp4");
        const int32_t iId =
            GF_StartDownloadEx(Url().c_str(), nullptr, strLocal.c_str(), static_cast<int32_t>(c.uType), nullptr);
        ASSERT_GE(iId, 0) << GF_GetLastError();
        const SDone r = WaitDone(iId);
        EXPECT_EQ(r.uStatus, 1u);
        // When VELQ_Stop fails the whole stream has been received, yet the progress must stay
        // below 100, because callers take 100 to mean a finished file.
        EXPECT_LT(r.uProgress, 100u);
        // Read right after the failed status is seen, so the file must be removed, the list
        // emptied and the converter let go before that status becomes visible.
        EXPECT_EQ(FilesIn(m_out.Path()), 0u);
        std::vector<char> list(DOWNLOAD_FILE_LIST_SIZE);
        ASSERT_EQ(GF_GetDownLoadFiles(iId, list.data(), 1), 0);
        EXPECT_EQ(std::string(list.data()), "{\"files\":[]}");
        EXPECT_EQ(CStreamConvert::GetInitCount(), 0) << "the converter that would not stop was let go";
        // Cleared before the stop. The failed download still holds its id, and GF_StopDownload has
        // to answer 0 for it.
        StandinFail("");
        EXPECT_EQ(GF_StopDownload(iId), 0);
        EXPECT_EQ(CStreamConvert::GetInitCount(), 0);
    }
}

TEST_F(ConvertDownload, MissingConverterLibraryFailsWith3) {
    GF_FiniLib();
    const std::string strLibs = m_work.File("libs");
    fs::create_directories(strLibs);
    for (const fs::directory_entry& entry : fs::directory_iterator(gftest::StandinDir())) {
        const std::string strName = entry.path().filename().string();
        if (strName.find("Velquist") == std::string::npos)
            fs::copy(entry.path(), fs::path(strLibs) / strName, fs::copy_options::recursive);
    }
    // Starting the library succeeds without the converter; its absence shows when a download asks
    // for a conversion.
    ASSERT_EQ(GF_InitLib(strLibs.c_str()), 0) << GF_GetLastError();
    Serve(m_strStream);
    for (uint32_t uType : {static_cast<uint32_t>(TYPE_LIBRARY_WRITES), static_cast<uint32_t>(TRANS_TYPE_TEMP_APPEND),
                           static_cast<uint32_t>(TRANS_SYSTEM_MPEG4_RESERVE)}) {
        SCOPED_TRACE(uType);
        SetSDKLastError(0);
        EXPECT_EQ(GF_StartDownloadEx(Url().c_str(), nullptr, m_out.File("x.mp4").c_str(), static_cast<int32_t>(uType),
                                     nullptr),
                  -1);
        // A different error from the one for a converter that is present but refuses, so callers
        // can tell the two apart.
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_STREAMCONVERT_LOAD_ERROR);
        EXPECT_EQ(FilesIn(m_out.Path()), 0u);
        EXPECT_EQ(g_DownloadMgr.UsedCount(), 0u);
    }
}

TEST_F(ConvertDownload, StreamsThatCannotBeConvertedFailTheStart) {
    struct Case {
        const char* szName;
        std::string strReply;
        uint32_t uError;  // 0: none stored
    };
    // The first two streams end before the media header is complete, once with a known length and
    // once chunked, so there is nothing to open a converter with. In the third the device's HTTP
    // status becomes the stored error.
    const Case cases[] = {
        {"shorter than a media header", devsim::HttpAnswer(m_strStream.substr(0, 20)), 0},
        {"chunked, ends inside the media header",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + devsim::ChunkedBody(m_strStream.substr(0, 30), 7),
         0},
        {"refused by the device", devsim::HttpAnswer("no", "", 404, "Not Found"), 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        m_sim.SetReply(kPath, {c.strReply, 0, false});
        SetSDKLastError(0);
        EXPECT_EQ(GF_StartDownloadEx(Url().c_str(), nullptr, m_out.File("s.mp4").c_str(), TYPE_LIBRARY_WRITES, nullptr),
                  -1);
        if (c.uError != 0) {
            EXPECT_EQ(GF_GetLastError(), c.uError);
        }
        EXPECT_EQ(FilesIn(m_out.Path()), 0u);
        EXPECT_EQ(CStreamConvert::GetInitCount(), 0);
    }
    SetSDKLastError(0);
    EXPECT_EQ(GF_StartDownloadEx(nullptr, nullptr, m_out.File("s.mp4").c_str(), TYPE_LIBRARY_WRITES, nullptr), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    EXPECT_EQ(GF_StartDownloadEx_V2(Url().c_str(), nullptr, nullptr, TYPE_LIBRARY_WRITES, nullptr), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    EXPECT_EQ(g_DownloadMgr.UsedCount(), 0u);
}

// Types 0 and 2 convert nothing: the download with packages, split at the
// package size as GF_StartDownload splits it.
TEST_F(ConvertDownload, TypesWithoutConversionSplitLikeThePlainDownload) {
    // A small package size lets a short body span several packages; TearDown sets it back.
    SetDownloadPackageSizeForTest(SMALL_PACKAGE);
    // 65536 * 5 / 2 is 163840 bytes, two and a half packages.
    const std::string strData = transfertest::RandomBytes(SMALL_PACKAGE * 5 / 2, 21);
    m_sim.SetReply("/v.bin", {devsim::HttpAnswer(strData), 0, false});
    struct Case {
        const char* szName;
        int32_t iType;
        bool bV2;
    };
    const Case cases[] = {{"type 2", TRANS_TYPE_PLAIN, false},
                          {"type 0", TRANS_TYPE_NONE, false},
                          {"type 2 through the second start", TRANS_TYPE_PLAIN, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        gftest::CTempDir out("convdl-plain");
        const std::string strLocal = out.File("v.bin");
        const int32_t iId =
            c.bV2 ? GF_StartDownloadEx_V2(m_sim.Url("/v.bin").c_str(), nullptr, strLocal.c_str(), c.iType, nullptr)
                  : GF_StartDownloadEx(m_sim.Url("/v.bin").c_str(), nullptr, strLocal.c_str(), c.iType, nullptr);
        ASSERT_GE(iId, 0) << GF_GetLastError();
        EXPECT_EQ(WaitDone(iId).uProgress, 100u);
        // The first file holds exactly one package of 65536 bytes and the second the other 98304:
        // the half package left over is joined to the last file and does not become a third.
        EXPECT_EQ(ReadFile(out.File("v_1.bin")).size(), static_cast<size_t>(SMALL_PACKAGE));
        EXPECT_EQ(ReadFile(out.File("v_1.bin")) + ReadFile(out.File("v_2.bin")), strData);
        EXPECT_EQ(FilesIn(out.Path()), 2u);
        std::vector<char> list(DOWNLOAD_FILE_LIST_SIZE);
        ASSERT_EQ(GF_GetDownLoadFiles(iId, list.data(), 1), 0);
        // In this text the space before the order key stands in the last entry only. With a single
        // file, that entry is the last one, which gives the form seen for converted files.
        EXPECT_EQ(std::string(list.data()), "{\"files\":[{\"path\":\"" + out.File("v_1.bin") +
                                                "\",\"order\":1},{\"path\":\"" + out.File("v_2.bin") +
                                                "\", \"order\":2}]}");
        EXPECT_EQ(GF_StopDownload(iId), 0);
    }
    EXPECT_EQ(CStreamConvert::GetInitCount(), 0) << "no converter for these types";
}

}  // namespace
