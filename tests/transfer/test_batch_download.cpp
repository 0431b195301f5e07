/*
 * Runs the library's batch download calls against a local HTTP simulator and checks what ends up
 * on disk. Item builds the request XML, GF_BatchStartDownLoad turns it into an id, and the tests
 * poll with that id until the batch has ended or the server is holding a reply. Progress, files
 * and the requests recorded by the simulator are then compared. Each test has its own simulator
 * and temp directory, so the request counts start from zero.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/state/LastError.h"
#include "gafren.h"
#include "services/transfer/CBatchDownloadSession.h"
#include "tests/common/Wait.h"
#include "tests/transfer/transfer_peers.h"
#include "tools/devsim/transfer_server.h"

using namespace gafren;

namespace {

using testpeers::ReadFile;

struct Progress {
    int32_t iState = -9;
    uint32_t uTotal = 0, uSuccess = 0, uFailure = 0;
};

// The state is the call's own return value, -1 for an id without a batch, while the three counts
// come back through the pointers and stay 0 if nothing is written.
Progress Read(int32_t iId) {
    Progress p;
    p.iState = GF_BatchDownLoadProgress(iId, &p.uTotal, &p.uSuccess, &p.uFailure);
    return p;
}

// strExtra goes in before the closing tag, so a test can add elements such as textName. The
// playbackURI is what the server later receives as the request body. Nothing is escaped here, so
// arguments must not hold XML markup.
std::string Item(const std::string& strUrl, const std::string& strDir, const std::string& strFile,
                 const std::string& strExtra = std::string()) {
    return "<downloadRequest><szURL>" + strUrl + "</szURL><dirName>" + strDir + "</dirName><szFileName>" + strFile +
           "</szFileName><playbackURI>rtsp://dev/rec?name=" + strFile + "</playbackURI>" + strExtra +
           "</downloadRequest>";
}

class BatchDownloadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_sim.Start()); }
    devsim::CTransferServer m_sim;
    testpeers::CTempDir m_root{"batch"};
};

// Eight requests go in and four count: a.txt and p.jpg succeed, n.txt and m.mp4 fail. The other
// four are dropped without reaching the server, so the total and the number of recorded requests
// are both 4.
TEST_F(BatchDownloadTest, ItemsAreCheckedFetchedAndCounted) {
    const std::string strJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + transfertest::RandomBytes(300000, 51);
    m_sim.SetReply("/a", {devsim::HttpAnswer("first text file"), 0, false, false});
    m_sim.SetReply("/pic", {devsim::HttpAnswer(strJpeg), 0, false, false});
    m_sim.SetReply("/nolength", {"HTTP/1.0 200 OK\r\n\r\nto the close", 0, false, false});
    const std::string strXml =
        "<?xml version=\"1.0\"?><downloadRequests>" +
        Item(m_sim.Url("/a"), "d1", "a.txt", "<textName>info.txt</textName><textInfo>about d1</textInfo>") +
        Item(m_sim.Url("/a"), "d1", "b.jpeg") +        // extension not taken: skipped, not counted
        Item(m_sim.Url("/a"), "../escape", "c.txt") +  // climbs out: skipped, nothing made
        "<other>" + Item(m_sim.Url("/a"), "d9", "x.txt") + "</other>" + "<DownloadRequest><szURL>" + m_sim.Url("/a") +
        "</szURL><szFileName>y.txt</szFileName>"
        "<playbackURI>u</playbackURI></DownloadRequest>" +  // not exactly the item name
        Item(m_sim.Url("/pic"), "d2/sub", "p.jpg", "<textName>no.txt</textName><textInfo>ignored</textInfo>") +
        Item(m_sim.Url("/nolength"), "d3", "n.txt") +  // no Content-length: a failure
        Item(m_sim.Url("/missing"), "d3", "m.mp4") +   // 404: a failure
        "</downloadRequests>";
    const int32_t iId = GF_BatchStartDownLoad("", m_root.Path().c_str(), strXml.c_str());
    ASSERT_GE(iId, 0);
    // The files are fetched after the start has returned, so the counts are final only once the
    // state is ENDED.
    ASSERT_TRUE(gftest::WaitUntil([&] { return Read(iId).iState == BATCH_STATE_ENDED; }));
    const Progress p = Read(iId);
    EXPECT_EQ(p.uTotal, 4u);
    EXPECT_EQ(p.uSuccess, 2u);
    EXPECT_EQ(p.uFailure, 2u);
    EXPECT_EQ(ReadFile(m_root.File("d1/a.txt")), "first text file");
    EXPECT_EQ(ReadFile(m_root.File("d1/info.txt")), "about d1");
    EXPECT_EQ(ReadFile(m_root.File("d2/sub/p.jpg")), strJpeg);
    EXPECT_FALSE(std::filesystem::exists(m_root.File("d2/sub/no.txt"))) << "only the first item's text file";
    EXPECT_FALSE(std::filesystem::exists(m_root.File("d1/b.jpeg")));
    EXPECT_FALSE(std::filesystem::exists(m_root.File("d9")));
    EXPECT_FALSE(std::filesystem::exists(m_root.Path() + "/../escape"));
    EXPECT_FALSE(std::filesystem::exists(m_root.File("d3/n.txt"))) << "an incomplete file is not left";
    const std::vector<devsim::RecordedRequest> reqs = m_sim.Requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].strMethod, "GET");
    EXPECT_EQ(reqs[0].strBody, "rtsp://dev/rec?name=a.txt");
    EXPECT_EQ(reqs[0].headers.find("Content-Type")->second, "application/xml");
    // An ended batch keeps its id until it is stopped; the first stop gives the id back and the
    // second finds nothing.
    EXPECT_EQ(GF_BatchStopDownLoad(iId), 0);
    EXPECT_EQ(GF_BatchStopDownLoad(iId), -1);
}

TEST_F(BatchDownloadTest, StopDuringAStalledFile) {
    // The header promises 100000 bytes but 1000 are sent and the connection is held, so this file
    // cannot finish before the stop.
    m_sim.SetReply("/stall", {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 's'), 0, true});
    const std::string strXml = "<downloadRequests>" + Item(m_sim.Url("/stall"), "s", "s.txt") +
                               Item(m_sim.Url("/stall"), "s", "t.txt") + "</downloadRequests>";
    const int32_t iId = GF_BatchStartDownLoad("", m_root.Path().c_str(), strXml.c_str());
    ASSERT_GE(iId, 0);
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_sim.HeldCount() == 1; }));
    EXPECT_EQ(Read(iId).iState, BATCH_STATE_RUNNING);
    gftest::CStopwatch watch;
    EXPECT_EQ(GF_BatchStopDownLoad(iId), 0);
    // A stop that waited for the missing 99000 bytes would not return while the server holds on.
    EXPECT_LT(watch.ElapsedMs(), 2000u);
    EXPECT_FALSE(std::filesystem::exists(m_root.File("s/s.txt")));
    EXPECT_EQ(m_sim.Requests().size(), 1u) << "nothing after the stop";
}

TEST_F(BatchDownloadTest, RefusedStarts) {
    SetSDKLastError(0);
    const std::string strOne = "<downloadRequests>" + Item(m_sim.Url("/a"), "d", "a.txt") + "</downloadRequests>";
    EXPECT_EQ(GF_BatchStartDownLoad(nullptr, m_root.Path().c_str(), strOne.c_str()), -1);
    EXPECT_EQ(GF_BatchStartDownLoad("", nullptr, strOne.c_str()), -1);
    EXPECT_EQ(GF_BatchStartDownLoad("", m_root.Path().c_str(), nullptr), -1);
    EXPECT_EQ(GF_GetLastError(), 0) << "null arguments store nothing";
    // In turn: XML that is not closed, a wrong root, no items, and one item whose extension is not
    // taken, which leaves nothing to fetch.
    for (const std::string& strXml :
         {std::string("<downloadRequests>"), std::string("<other/>"), std::string("<downloadRequests/>"),
          "<downloadRequests>" + Item(m_sim.Url("/a"), "d", "a.avi") + "</downloadRequests>"}) {
        EXPECT_EQ(GF_BatchStartDownLoad("", m_root.Path().c_str(), strXml.c_str()), -1) << strXml;
    }
    uint32_t a = 0, b = 0, c = 0;
    // No start above succeeded, so none of these ids may answer.
    for (int32_t iId : {-1, 0, 15, 16}) {
        EXPECT_EQ(GF_BatchDownLoadProgress(iId, &a, &b, &c), -1);
        EXPECT_EQ(GF_BatchStopDownLoad(iId), -1);
    }
}

}  // namespace
