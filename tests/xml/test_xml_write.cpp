// Compact and laid-out writing, escaping, the caller's buffer, and round trips
// of the documents that devices and the page exchange.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/xml/XMLNode.h"

using namespace gafren;

namespace {

TEST(XmlWrite, EmptyElementsAndEscaping) {
    XMLNode a = XMLNode::createTopNode("a", false);
    a.appendAttribute("q", "\"<&>'");
    EXPECT_EQ(a.buildXMLString(), "<a q=\"&quot;&lt;&amp;&gt;&apos;\"/>");
    // Content turns the "<a/>" form into a start tag and an end tag. The same five characters are
    // escaped in text as in attribute values.
    a.appendText("x<y & \"z\" 'w' >");
    EXPECT_EQ(a.buildXMLString(),
              "<a q=\"&quot;&lt;&amp;&gt;&apos;\">x&lt;y &amp; &quot;z&quot; &apos;w&apos; &gt;</a>");
    EXPECT_EQ(XMLNode::escapeText("a&b\xC3\xA9<"), "a&amp;b\xC3\xA9&lt;");
    EXPECT_EQ(XMLNode::escapeText(nullptr), "");
    // Multi-byte and broken sequences pass unchanged.
    XMLNode t = XMLNode::createTopNode("t", false);
    t.appendText("\xE2\x82\xAC\xC3");
    EXPECT_EQ(t.buildXMLString(), "<t>\xE2\x82\xAC\xC3</t>");
}

// A text many times the writer's first block, in pieces of every size: the
// one-pass string and the two-call buffer form give the same bytes.
TEST(XmlWrite, LongDocumentsWriteTheSameInBothForms) {
    XMLNode list = XMLNode::createTopNode("matchList", false);
    std::string strLong;
    for (int i = 0; i < 400; ++i) {
        XMLNode item = list.appendChild("searchMatchItem");
        item.appendAttribute("no", std::to_string(i).c_str());
        strLong.append(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26));
        // substr stops at the end of strLong, so early items get less than 3 * i letters: item 2
        // has 3 of 6. From item 5 on the text has the full 3 * i, 300 for item 100. The "&<" makes
        // each item need escaping.
        item.appendText((strLong.substr(0, static_cast<size_t>(i) * 3) + "&<").c_str());
    }
    // Format 0 is the laid-out form starting at depth 0, which buildXMLString selects with true;
    // hence the comparison with 0 below.
    for (int nFormat : {static_cast<int>(XML_FORMAT_COMPACT), 0}) {
        const std::string strText = list.buildXMLString(nFormat == 0);
        // With no buffer the call only measures. The length leaves out the terminator, so the
        // buffer below is one byte larger.
        const size_t nLen = list.writeXMLText(nullptr, 0, nFormat);
        ASSERT_EQ(strText.size(), nLen);
        ASSERT_GT(nLen, 64u * 1024u);
        std::vector<char> buf(nLen + 1);
        EXPECT_EQ(list.writeXMLText(buf.data(), buf.size(), nFormat), nLen);
        EXPECT_EQ(std::string(buf.data()), strText);
        XMLParseResults r{};
        XMLNode back = XMLNode::parseString(strText.c_str(), nullptr, &r);
        EXPECT_EQ(r.error, XML_ERR_NONE);
        // Both trees are compared in compact form. Reading trims the whitespace that the layout
        // put around each text, and no text here begins or ends with whitespace of its own, so
        // nothing else is lost.
        EXPECT_EQ(back.buildXMLString(), list.buildXMLString());
    }
}

// References are not decoded inside CDATA sections and comments, so escaping their content would
// change it.
TEST(XmlWrite, VerbatimBlocksUnchanged) {
    XMLNode n = XMLNode::parseString("<a><![CDATA[<&>]]><!-- x&y --></a>");
    EXPECT_EQ(n.buildXMLString(), "<a><![CDATA[<&>]]><!-- x&y --></a>");
}

TEST(XmlWrite, Layout) {
    XMLNode doc = XMLNode::parseString("<?xml version=\"1.0\"?><a k=\"v\">hello<b/><c>t</c><!--n--></a>");
    // Each item takes its own line with one tab per level, and text inside an element counts as an
    // item, so "t" stands alone between the tags of c. The declaration and a are both at level 0:
    // the document node that holds them writes no line itself.
    EXPECT_EQ(doc.buildXMLString(true), "<?xml version=\"1.0\"?>\n"
                                        "<a k=\"v\">\n"
                                        "\thello\n"
                                        "\t<b/>\n"
                                        "\t<c>\n"
                                        "\t\tt\n"
                                        "\t</c>\n"
                                        "\t<!--n-->\n"
                                        "</a>\n");
    std::string laidOut = doc.buildXMLString(true);
    EXPECT_EQ(doc.writeXMLText(nullptr, 0, 0), laidOut.size());
    std::string two(64, '\0');
    // A format above 0 is the starting depth: with 2, the tags of c get two tabs and its text
    // three. The result has 18 characters, so 64 leave ample room, and substr drops the unused
    // rest.
    size_t n = doc.getChildByName("a").getChildByName("c").writeXMLText(&two[0], two.size(), 2);
    EXPECT_EQ(two.substr(0, n), "\t\t<c>\n\t\t\tt\n\t\t</c>\n");
}

TEST(XmlWrite, CallerBufferIsBoundedAndTerminated) {
    XMLNode n = XMLNode::parseString("<files><file><path>/a</path><order>1</order></file></files>");
    const std::string full = n.buildXMLString();
    size_t nLen = n.writeXMLText(nullptr, 0);
    ASSERT_EQ(nLen, full.size());
    EXPECT_EQ(n.writeXMLText(nullptr, 0), nLen);  // the same length twice

    // The 'Z' filling makes a missing terminator or a write past the given size visible.
    std::vector<char> exact(nLen + 1, 'Z');
    EXPECT_EQ(n.writeXMLText(exact.data(), exact.size()), nLen);
    EXPECT_EQ(std::string(exact.data()), full);

    // Size 1 has room for the terminator alone, size 5 holds "<fil", and nLen is one short and
    // loses the last '>'. Each call still returns the full length, so a caller detects a cut by a
    // result not below its buffer size.
    for (size_t nSize : {size_t(1), size_t(5), nLen}) {
        std::vector<char> small(nSize + 4, 'Z');
        EXPECT_EQ(n.writeXMLText(small.data(), nSize), nLen);
        EXPECT_EQ(small[nSize - 1], '\0');
        EXPECT_EQ(small[nSize], 'Z');
        EXPECT_EQ(std::string(small.data()), full.substr(0, nSize - 1));
    }
}

TEST(XmlWrite, KeepsWhatReadsBackDifferently) {
    // Edge whitespace of a text is written as references, since plain
    // whitespace there is trimmed when read.
    XMLNode a = XMLNode::parseString("<a>&#32;x&#9;&#10;</a>");
    EXPECT_EQ(std::string(a.getText()), " x\t\n");
    EXPECT_EQ(a.buildXMLString(), "<a>&#32;x&#9;&#10;</a>");
    EXPECT_STREQ(XMLNode::parseString(a.buildXMLString().c_str()).getText(), " x\t\n");

    // "<pre>" alone would open a verbatim block.
    XMLNode pre = XMLNode::createTopNode("pre", false);
    pre.appendText("x");
    // The blank before '>' keeps the reader from taking the verbatim form, and it is not part of
    // the name or the text.
    EXPECT_EQ(pre.buildXMLString(), "<pre >x</pre>");
    EXPECT_STREQ(XMLNode::parseString(pre.buildXMLString().c_str()).getText(), "x");

    // A declaration closed by its end tag keeps later siblings out of it.
    XMLNode r = XMLNode::parseString("<r><?pi a?>in</pi>out<z/></r>");
    EXPECT_EQ(r.buildXMLString(), "<r><?pi a?>in</pi>out<z/></r>");
    // The two children are pi and z; the text "out" is not counted. Without "</pi>" z would be
    // read as part of pi.
    EXPECT_EQ(XMLNode::parseString(r.buildXMLString().c_str()).childCount(), 2);
}

// ReadsWhatCallersRead picks documents by index (0, 1, 4 and 5), so add new ones at the end.
// Adjacent literals join, and only a comma ends a document. In the second one the literal is split
// before the "1" of dirName because "\x931" would be read as a single escape.
const char* const kDeviceDocuments[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ResponseStatus version=\"2.0\" xmlns=\"http://www.example.com/ver20/XMLSchema\">\n"
    "<requestURL>/ZEDRA/System/Video/inputs/channels/1</requestURL>\n"
    "<statusCode>4</statusCode>\n<statusString>Invalid Operation</statusString>\n"
    "<subStatusCode>badXmlContent</subStatusCode>\n<MErrCode>0x60001024</MErrCode>\n"
    "<Extensions><detailedStatusCode>7016</detailedStatusCode></Extensions>\n</ResponseStatus>\n",

    "<?xml version=\"1.0\" encoding=\"utf-8\"?><downloadRequests>"
    "<downloadRequest><szURL>http://10.0.0.2/ZEDRA/ContentMgmt/download</szURL><dirName>\xE9\x80\x9A\xE9\x81\x93"
    "1</dirName><szFileName>a.jpg</szFileName><playbackURI>rtsp://10.0.0.2/x?starttime=20240101T000000Z&amp;"
    "endtime=20240101T010000Z&amp;name=a</playbackURI><textName>t.txt</textName><textInfo>line</textInfo>"
    "</downloadRequest><downloadRequest><szURL>u2</szURL><szFileName>b.mp4</szFileName>"
    "<playbackURI>p2</playbackURI></downloadRequest></downloadRequests>",

    "<?xml version=\"1.0\" encoding=\"utf-8\"?><UploadInformation><total>10</total><CurSuccess>4</CurSuccess>"
    "<CurFailure>1</CurFailure><CurrentState>1</CurrentState><fileName>D:\\pics\\1.jpg</fileName>"
    "<errCode>9</errCode><serverErrorCode>3</serverErrorCode><errDesc>Pic File len more than 1M</errDesc>"
    "</UploadInformation>",

    "<ImportInfo><url>aHR0cDovLzEwLjAuMC4yL1pFRFJBL1N5c3RlbS9jb25maWd1cmF0aW9uRGF0YQ==</url>"
    "<auth>YWRtaW46MTIzNDU=</auth><filePath>/tmp/cfg.bin</filePath><method>5</method><timeout>100</timeout>"
    "</ImportInfo>",

    "<GFTable><tHead><NameList>ch, time ,value,</NameList><ch>Channel</ch><time>Time</time>"
    "<value>Value &lt;kbit/s&gt;</value></tHead><tBody><tDataItem><ch>1</ch><time>2024-01-01 00:00</time>"
    "<value>512</value></tDataItem><tDataItem><ch>2</ch><time/><value>0</value></tDataItem></tBody></GFTable>",

    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CMSearchResult>\n\t<No>No.</No>\n\t<laLogTime>Time</laLogTime>\n"
    "\t<matchList>\n\t\t<searchMatchItem>\n\t\t\t<LogTime>2024-01-01T00:00:00</LogTime>\n"
    "\t\t\t<AdditionInfo><![CDATA[user=\"a\" <ok>]]></AdditionInfo>\n\t\t</searchMatchItem>\n"
    "\t</matchList>\n</CMSearchResult>\n",
};

class XmlRoundTrip : public ::testing::TestWithParam<const char*> {};

// The input text itself is no measure, since its whitespace between elements is not kept. The
// first tree's compact form is the reference, and the item count is a second check that does not
// depend on the writer.
TEST_P(XmlRoundTrip, ParseWriteParse) {
    XMLParseResults r{};
    XMLNode first = XMLNode::parseString(GetParam(), nullptr, &r);
    ASSERT_EQ(r.error, XML_ERR_NONE);
    for (bool bLayout : {false, true}) {
        std::string text = first.buildXMLString(bLayout);
        XMLNode second = XMLNode::parseString(text.c_str(), nullptr, &r);
        ASSERT_EQ(r.error, XML_ERR_NONE) << text;
        EXPECT_EQ(second.buildXMLString(), first.buildXMLString()) << text;
        EXPECT_EQ(second.itemCount(), first.itemCount());
    }
}

// The instance name becomes a prefix, so these cases run as DeviceDocuments/XmlRoundTrip, apart
// from the plain XmlRoundTrip test below.
INSTANTIATE_TEST_SUITE_P(DeviceDocuments, XmlRoundTrip, ::testing::ValuesIn(kDeviceDocuments));

TEST(XmlRoundTrip, ReadsWhatCallersRead) {
    // Without a tag name parseString returns the document node, and the element is looked up in
    // it. That node is a temporary, so the test relies on the child keeping its data alive.
    XMLNode status = XMLNode::parseString(kDeviceDocuments[0]).getChildByName("ResponseStatus");
    // Names are matched without regard to case: the document has subStatusCode.
    EXPECT_STREQ(status.getChildByName("SUBSTATUSCODE").getText(), "badXmlContent");
    EXPECT_STREQ(status.getChildByName("Extensions").getChildByName("detailedStatusCode").getText(), "7016");
    EXPECT_STREQ(status.getAttribute("version"), "2.0");

    // Given a tag name, parseString returns that element directly and steps over the declaration.
    XMLNode list = XMLNode::parseString(kDeviceDocuments[1], "downloadRequests");
    EXPECT_EQ(list.getChildCountByName("downloadRequest"), 2);
    EXPECT_STREQ(list.getChildByNameAt("downloadRequest", 0).getChildByName("playbackURI").getText(),
                 "rtsp://10.0.0.2/x?starttime=20240101T000000Z&endtime=20240101T010000Z&name=a");
    // A child that does not exist comes back as an empty node, so lookups can be chained without a
    // check at each step.
    EXPECT_TRUE(list.getChildByNameAt("downloadRequest", 1).getChildByName("dirName").isEmpty());

    XMLNode table = XMLNode::parseString(kDeviceDocuments[4], "GFTable");
    EXPECT_STREQ(table.getChildByName("tHead").getChildByName("NameList").getText(), "ch, time ,value,");
    // An element without content has a null text, not an empty string, so callers must check
    // before they use it.
    EXPECT_EQ(table.getChildByName("tBody").getChildByNameAt("tDataItem", 1).getChildByName("time").getText(), nullptr);

    XMLNode log = XMLNode::parseString(kDeviceDocuments[5], "CMSearchResult");
    // The CDATA section is not part of the element's text; it is the first verbatim item, given
    // without its marks.
    EXPECT_STREQ(log.getChildByName("matchList")
                     .getChildByName("searchMatchItem")
                     .getChildByName("AdditionInfo")
                     .getVerbatim(0)
                     .lpszValue,
                 "user=\"a\" <ok>");
}

}  // namespace
