// The StreamParam document of the XML-described play, read into the source
// parameter block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/state/LastError.h"
#include "gafren.h"
#include "play/sources/StreamParamXml.h"

using namespace gafren;

namespace {

// Puts an XML declaration before the root, so the parser has to accept one; the play tests build
// their documents without it.
std::string Doc(const std::string& strInner) {
    return "<?xml version=\"1.0\"?><StreamParam>" + strInner + "</StreamParam>";
}

// A complete gateway element. The tests cut members out of it or replace the port by searching for
// their literal text, so a changed value here must be changed in those searches too.
const std::string kBlg = "<BLG><serverIP>10.0.0.9</serverIP><serverPort>7100</serverPort><serverIndex>gw</serverIndex>"
                         "<cameraIndex>c1</cameraIndex><transMethod>1</transMethod><decoderTag>0</decoderTag></BLG>";

}  // namespace

// One block and one info record serve all parses in turn, so a value that changes between
// documents shows that the parser wrote it and did not merely leave it.
TEST(StreamParam, DocumentsFillTheBlock) {
    StreamSourceParam p;
    STREAM_PARAM_INFO info;
    ASSERT_EQ(ParseStreamParam(Doc("<type>SVR</type><SVR><url>src://h:1/a</url></SVR>").c_str(), &p, &info), 0);
    // The tags follow the type text: 5 for SVR, 6 for TVR, 7 for BLG and 0 for a type that is not
    // known.
    EXPECT_EQ(p.uType, 5u);
    EXPECT_EQ(info.iLinkType, PRT_SVR);
    EXPECT_TRUE(info.bSecondPlayer);
    EXPECT_FALSE(info.bPlayback);
    EXPECT_STREQ(p.u.client.szUrl, "src://h:1/a");
    EXPECT_STREQ(p.u.client.szUserName, "");  // no user name: empty name and password
    EXPECT_STREQ(p.u.client.szPassword, "");

    ASSERT_EQ(
        ParseStreamParam(Doc("<type>TVR</type><streamMode>2</streamMode><startTime>2024-01-02T03:04:05Z</startTime>"
                             "<TVR><url>src://h:2/b</url></TVR>")
                             .c_str(),
                         &p, &info),
        0);
    EXPECT_EQ(p.uType, 6u);
    EXPECT_EQ(p.uStreamMode, 2u);
    // A start time without an end time is enough to mark the times as given and the stream as
    // playback.
    EXPECT_EQ(p.byTimeGiven, 1);
    EXPECT_TRUE(info.bPlayback);
    EXPECT_FALSE(info.bSecondPlayer);
    EXPECT_EQ(info.iLinkType, PRT_TVR);
    // The time text is kept as written; the parser does not bring it into another form.
    EXPECT_STREQ(p.szStartTime, "2024-01-02T03:04:05Z");

    ASSERT_EQ(ParseStreamParam(Doc("<type>BLG</type>" + kBlg).c_str(), &p, &info), 0);
    EXPECT_EQ(p.uType, 7u);
    EXPECT_EQ(info.iLinkType, PRT_BLG);
    EXPECT_STREQ(p.u.gateway.szServerIP, "10.0.0.9");
    EXPECT_EQ(p.u.gateway.uServerPort, 7100u);
    EXPECT_STREQ(p.u.gateway.szServerIndex, "gw");
    EXPECT_STREQ(p.u.gateway.szCameraIndex, "c1");
    EXPECT_EQ(p.u.gateway.uTransMethod, 1u);

    // A gateway without its optional server index; an unknown type (case counts) parses with tag 0.
    std::string strNoIndex = kBlg;
    // The length comes from the same literal as the search, so exactly this member is cut and the
    // element stays well formed.
    strNoIndex.erase(strNoIndex.find("<serverIndex>"), std::string("<serverIndex>gw</serverIndex>").size());
    EXPECT_EQ(ParseStreamParam(Doc("<type>BLG</type>" + strNoIndex).c_str(), &p, &info), 0);
    ASSERT_EQ(ParseStreamParam(Doc("<type>svr</type><SVR><url>u</url></SVR>").c_str(), &p, &info), 0);
    // The block held the gateway's 7 before this call, so 0 proves that an unknown type overwrites
    // the tag. Rejecting such a type is left to the caller.
    EXPECT_EQ(p.uType, 0u);
    EXPECT_EQ(info.iLinkType, 0);
}

TEST(StreamParam, ErrorsAsATable) {
    // Each is one character more than fits: 31 characters and 511 characters, each with a closing
    // zero, are the longest that the fields take, as the end of this test shows.
    const std::string strLong32(32, 'x'), strLong512(512, 'u');
    std::string strNoTag = kBlg;
    // Unlike the server index, the decoder tag is required, so the same kind of cut makes the
    // parse fail here.
    strNoTag.erase(strNoTag.find("<decoderTag>"), std::string("<decoderTag>0</decoderTag>").size());
    struct {
        const char* pszWhy;
        // The port rows edit a copy of the gateway element, as replace works in place. In one,
        // 71a0 must be refused as a whole and not read as 71; in the other, 99999999999 lies above
        // 4294967295, the largest 32-bit number.
        std::string strText;
        uint32_t uError;  // 0: -1 without an error number
    } cases[] = {
        {"not XML", "<StreamParam><type>SVR</type", GF_ERROR_XML_PARSE_ERROR},
        {"no StreamParam", "<Other><type>SVR</type></Other>", GF_ERROR_XML_CONTENT_ERROR},
        {"StreamParam in another case", "<streamparam><type>SVR</type></streamparam>", GF_ERROR_XML_CONTENT_ERROR},
        {"no type", Doc("<SVR><url>u</url></SVR>"), GF_ERROR_XML_CONTENT_ERROR},
        {"type in another case", Doc("<Type>SVR</Type><SVR><url>u</url></SVR>"), GF_ERROR_XML_CONTENT_ERROR},
        {"SVR without url", Doc("<type>SVR</type><SVR><username>a</username></SVR>"), 0},
        {"SVR without its element", Doc("<type>SVR</type>"), 0},
        {"url member in another case", Doc("<type>TVR</type><TVR><URL>u</URL></TVR>"), 0},
        {"BLG without decoderTag", Doc("<type>BLG</type>" + strNoTag), 0},
        {"url too long", Doc("<type>TVR</type><TVR><url>" + strLong512 + "</url></TVR>"), GF_ERROR_XML_CONTENT_ERROR},
        {"user name too long", Doc("<type>SVR</type><SVR><url>u</url><username>" + strLong32 + "</username></SVR>"),
         GF_ERROR_XML_CONTENT_ERROR},
        {"start time too long", Doc("<type>SVR</type><startTime>" + strLong32 + "</startTime><SVR><url>u</url></SVR>"),
         GF_ERROR_XML_CONTENT_ERROR},
        {"port not decimal", Doc("<type>BLG</type>" + std::string(kBlg).replace(kBlg.find("7100"), 4, "71a0")),
         GF_ERROR_XML_CONTENT_ERROR},
        {"port too large", Doc("<type>BLG</type>" + std::string(kBlg).replace(kBlg.find("7100"), 4, "99999999999")),
         GF_ERROR_XML_CONTENT_ERROR},
        {"stream mode negative", Doc("<type>TVR</type><streamMode>-1</streamMode><TVR><url>u</url></TVR>"),
         GF_ERROR_XML_CONTENT_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhy);
        StreamSourceParam p;
        STREAM_PARAM_INFO info;
        // Rows that expect 0 check that the parser leaves the error alone, so the number from the
        // preceding row has to be cleared first.
        SetSDKLastError(GF_ERROR_NONE);
        EXPECT_EQ(ParseStreamParam(c.strText.c_str(), &p, &info), -1);
        EXPECT_EQ(GetSDKLastError(), c.uError);
    }
    // Members that just fit are taken whole.
    StreamSourceParam p;
    STREAM_PARAM_INFO info;
    ASSERT_EQ(ParseStreamParam(Doc("<type>SVR</type><SVR><url>" + std::string(511, 'u') + "</url><password>" +
                                   std::string(31, 'p') + "</password></SVR>")
                                   .c_str(),
                               &p, &info),
              0);
    // Comparing the stored length shows both that nothing was cut and that the closing zero lies
    // within the field: 511 characters and the zero make 512.
    EXPECT_EQ(std::strlen(p.u.client.szUrl), 511u);
    EXPECT_EQ(std::strlen(p.u.client.szPassword), 31u);
}
