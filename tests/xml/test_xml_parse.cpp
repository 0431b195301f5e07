// Parser results: error number, position and the tree, written compactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/xml/XMLNode.h"

using namespace gafren;

namespace {

// Checks what the parser makes of a text: the error number, the position and the resulting tree.
// One table holds short documents whose rows go through parseString and are compared with the
// output of buildXMLString, so a row with a tree covers reading and writing together. The separate
// tests look at null input, document shapes, item order, explicit buffer lengths, the nesting
// limit and direct calls of decodeEntities. In the table a warning still delivers a tree, whereas
// an error delivers the empty node.
struct ParseCase {
    const char* lpszName;
    const char* lpszText;
    // Null asks for the whole document. Otherwise the result is the element of this name, in upper
    // or lower case, also when it lies below declarations: with two declarations above r, asking
    // for r gives r alone.
    const char* lpszTag;
    XMLError error;
    // Counted from 1. Line and column are both 0 on success and also when the expected tag is
    // missing, as that failure has no place in the text.
    int nLine;
    // Counts characters from 1, not bytes. After a start tag of 3 characters, two UTF-8 characters
    // of 2 and 3 bytes put the end tag at column 6. Bytes of a broken sequence count singly, so C3
    // 41 E2 puts it at column 7.
    int nColumn;
    const char* lpszTree;  // compact text of the result; null: the empty node
};

const ParseCase kCases[] = {
    {"single element is the result", "<a><b>x</b></a>", nullptr, XML_ERR_NONE, 0, 0, "<a><b>x</b></a>"},
    {"declaration holds the document element", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a x='1'/>", nullptr,
     XML_ERR_NONE, 0, 0, "<?xml version=\"1.0\" encoding=\"utf-8\"?><a x=\"1\"/>"},
    {"bare declaration values lose the final ?", "<?xml version=1.0?><a/>", nullptr, XML_ERR_NONE, 0, 0,
     "<?xml version=\"1.0\"?><a/>"},
    {"declaration without attributes", "<?xml?><a/>", nullptr, XML_ERR_NONE, 0, 0, "<?xml?><a/>"},
    {"declaration name keeps a ? that does not close it", "<?x?? v=1?><a/>", nullptr, XML_ERR_NONE, 0, 0,
     "<?x?? v=\"1\"?><a/>"},
    {"two top elements stay in the nameless node", "<a/>\n<b/>", nullptr, XML_ERR_NONE, 0, 0, "<a/><b/>"},
    {"plain words give an empty nameless node", "just words", nullptr, XML_ERR_NONE, 0, 0, ""},
    {"nothing gives an empty nameless node", "", nullptr, XML_ERR_NONE, 0, 0, ""},
    {"attribute without value", "<a b c=\"2\">t</a>", nullptr, XML_ERR_NONE, 0, 0, "<a b c=\"2\">t</a>"},
    {"unclosed quote reads as text", "<a b=\"x>", nullptr, XML_WARN_UNMATCHED_END_TAG, 1, 9, "<a b=\"&quot;x\"/>"},
    {"text is trimmed at both ends only", "<a>  hello \t world \r\n</a>", nullptr, XML_ERR_NONE, 0, 0,
     "<a>hello \t world</a>"},
    {"entities ignore case", "<a v='&LT;&Amp;'>&quot;&apos;&gt;</a>", nullptr, XML_ERR_NONE, 0, 0,
     "<a v=\"&lt;&amp;\">&quot;&apos;&gt;</a>"},
    {"numeric references", "<a>&#65;&#x41;&#X42;</a>", nullptr, XML_ERR_NONE, 0, 0, "<a>AAB</a>"},
    {"numeric reference stored as UTF-8", "<a>&#321;&#x1F600;</a>", nullptr, XML_ERR_NONE, 0, 0,
     "<a>\xC5\x81\xF0\x9F\x98\x80</a>"},
    {"CDATA kept verbatim", "<a><![CDATA[x<y&z]]></a>", nullptr, XML_ERR_NONE, 0, 0, "<a><![CDATA[x<y&z]]></a>"},
    {"text before a verbatim block is decoded", "<a>x &amp; y <!-- c --></a>", nullptr, XML_ERR_NONE, 0, 0,
     "<a>x &amp; y<!-- c --></a>"},
    {"pre block in any case", "<a><pre>raw <b></PRE></a>", nullptr, XML_ERR_NONE, 0, 0, "<a><PRE>raw <b></PRE></a>"},
    {"pre with attributes is an element", "<PRE class=x>y</pre>", nullptr, XML_ERR_NONE, 0, 0,
     "<PRE class=\"x\">y</PRE>"},
    {"doctype and comment before the root", "<!DOCTYPE html><!--c--><r/>", nullptr, XML_ERR_NONE, 0, 0,
     "<!DOCTYPE html><!--c--><r/>"},
    {"missing end tag repaired by the outer one", "<a><b>\n</a>", nullptr, XML_WARN_UNMATCHED_END_TAG, 2, 1,
     "<a><b/></a>"},
    {"end of text inside an element drops the pending text", "<a>hello", nullptr, XML_WARN_UNMATCHED_END_TAG, 1, 9,
     "<a/>"},
    {"end tag case is ignored", "<Ab></aB>", nullptr, XML_ERR_NONE, 0, 0, "<Ab/>"},
    {"end tag of another element at the top", "<a></b>", nullptr, XML_ERR_UNMATCHED_END_TAG, 1, 4, nullptr},
    {"mismatch travels up to the top", "<a>\n  <b>\n</c></a>", nullptr, XML_ERR_UNMATCHED_END_TAG, 3, 1, nullptr},
    {"end tag with nothing open", "x</a>", nullptr, XML_ERR_UNMATCHED_END_TAG, 1, 2, nullptr},
    {"missing start tag name", "<a><></a>", nullptr, XML_ERR_MISSING_TAG_NAME, 1, 5, nullptr},
    {"tag name that cannot be written back", "<a>< /b></a>", nullptr, XML_ERR_MISSING_TAG_NAME, 1, 6, nullptr},
    {"missing end tag name", "<a></>", nullptr, XML_ERR_MISSING_END_TAG_NAME, 1, 6, nullptr},
    {"end tag without its >", "<a></a b>", nullptr, XML_ERR_MISSING_END_TAG_NAME, 1, 8, nullptr},
    {"unterminated comment", "<a>\n<!-- x", nullptr, XML_ERR_UNMATCHED_VERBATIM_END, 2, 1, nullptr},
    {"pre closing mark must match exactly", "<pre>x</pre>", nullptr, XML_ERR_UNMATCHED_VERBATIM_END, 1, 1, nullptr},
    {"unexpected token in a tag", "<a =1>", nullptr, XML_ERR_UNEXPECTED_TOKEN, 1, 4, nullptr},
    {"quoted attribute name", "<a \"b\"=1/>", nullptr, XML_ERR_UNEXPECTED_TOKEN, 1, 4, nullptr},
    {"end of text in a start tag", "<a b=", nullptr, XML_ERR_UNEXPECTED_TOKEN, 1, 6, nullptr},
    {"unknown named entity", "<a>&nbsp;</a>", nullptr, XML_ERR_UNKNOWN_ENTITY, 1, 4, nullptr},
    {"reference without ;", "<a>&#65</a>", nullptr, XML_ERR_UNKNOWN_ENTITY, 1, 4, nullptr},
    {"reference with a wrong digit", "<a>&#x4G;</a>", nullptr, XML_ERR_UNKNOWN_ENTITY, 1, 4, nullptr},
    {"reference to 0", "<a>&#0;</a>", nullptr, XML_ERR_UNKNOWN_ENTITY, 1, 4, nullptr},
    {"reference to a surrogate", "<a>&#xD800;</a>", nullptr, XML_ERR_UNKNOWN_ENTITY, 1, 4, nullptr},
    {"reference above Unicode", "<a>&#x110000;</a>", nullptr, XML_ERR_UNKNOWN_ENTITY, 1, 4, nullptr},
    {"huge reference", "<a>&#99999999999999999999;</a>", nullptr, XML_ERR_UNKNOWN_ENTITY, 1, 4, nullptr},
    {"bad entity in an attribute", "<a v='&x;'/>", nullptr, XML_ERR_UNKNOWN_ENTITY, 1, 7, nullptr},
    {"columns count characters", "<a>\xC3\xA9\xE2\x82\xAC</b>", nullptr, XML_ERR_UNMATCHED_END_TAG, 1, 6, nullptr},
    {"broken sequences count bytes", "<a>\xC3\x41\xE2</b>", nullptr, XML_ERR_UNMATCHED_END_TAG, 1, 7, nullptr},
    {"expected tag is the result", "<ResponseStatus/>", "responsestatus", XML_ERR_NONE, 0, 0, "<ResponseStatus/>"},
    {"expected tag below the declaration", "<?xml version='1.0'?><GFTable><x/></GFTable>", "GFTable", XML_ERR_NONE, 0,
     0, "<GFTable><x/></GFTable>"},
    {"expected tag below two declarations", "<?xml?><?pi?><r/>", "r", XML_ERR_NONE, 0, 0, "<r/>"},
    {"expected tag missing", "<a><b/></a>", "c", XML_ERR_FIRST_TAG_NOT_FOUND, 0, 0, nullptr},
};

class XmlParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(XmlParseTable, GivesErrorPositionAndTree) {
    const ParseCase& c = GetParam();
    // No row expects these starting values, so the comparison fails unless the parser writes all
    // three fields, on success as well.
    XMLParseResults r{XML_ERR_INVALID_TAG, -1, -1};
    XMLNode node = XMLNode::parseString(c.lpszText, c.lpszTag, &r);
    EXPECT_EQ(r.error, c.error) << XMLNode::getErrorText(r.error);
    EXPECT_EQ(r.nLine, c.nLine);
    EXPECT_EQ(r.nColumn, c.nColumn);
    // Null and an empty string differ here: null demands the empty node, while "" demands a real
    // nameless node without content, as for a text of plain words.
    if (!c.lpszTree) {
        EXPECT_TRUE(node.isEmpty());
    } else {
        ASSERT_FALSE(node.isEmpty());
        EXPECT_EQ(node.buildXMLString(), c.lpszTree);
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, XmlParseTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                             // gtest accepts only letters, digits and underscores in a parameter
                             // name and wants each name once, so the descriptions must still
                             // differ after the replacement: "reference to 0" becomes
                             // reference_to_0. The cast is needed because isalnum is undefined for
                             // negative char values.
                             std::string s;
                             for (const char* p = info.param.lpszName; *p; ++p)
                                 s += (isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             return s;
                         });

TEST(XmlParse, NullTextIsNoElements) {
    // The 5s must be overwritten with 0. Null differs from an empty text, which the table expects
    // to parse without error into a nameless node.
    XMLParseResults r{XML_ERR_NONE, 5, 5};
    EXPECT_TRUE(XMLNode::parseString(nullptr, nullptr, &r).isEmpty());
    EXPECT_EQ(r.error, XML_ERR_NO_ELEMENTS);
    EXPECT_EQ(r.nLine, 0);
    EXPECT_EQ(r.nColumn, 0);
}

TEST(XmlParse, DocumentShapes) {
    // One element without declaration: the element itself, so looking its own
    // name up as a child finds nothing.
    XMLNode a = XMLNode::parseString("<a><a>inner</a></a>");
    EXPECT_STREQ(a.getName(), "a");
    EXPECT_STREQ(a.getChildByName("a").getText(), "inner");
    XMLNode b = XMLNode::parseString("<b>x</b>");
    EXPECT_TRUE(b.getChildByName("b").isEmpty());
    EXPECT_TRUE(b.getParent().isEmpty());

    XMLNode decl = XMLNode::parseString("<?xml version=\"1.0\"?><ResponseStatus/>");
    EXPECT_TRUE(decl.isDeclaration());
    EXPECT_STREQ(decl.getName(), "xml");
    EXPECT_STREQ(decl.getAttribute("VERSION"), "1.0");
    EXPECT_FALSE(decl.getChildByName("responsestatus").isEmpty());

    XMLNode two = XMLNode::parseString("<a/><b/>");
    // With two top elements neither can stand for the document, so the nameless node above them is
    // returned and its name is null.
    EXPECT_EQ(two.getName(), nullptr);
    EXPECT_EQ(two.childCount(), 2);
}

TEST(XmlParse, ItemsKeepDocumentOrder) {
    XMLNode n = XMLNode::parseString("<r k='v'>one<c/><!--x-->two<d/></r>");
    const XMLItemKind kinds[] = {XML_ITEM_ATTRIBUTE, XML_ITEM_TEXT, XML_ITEM_CHILD,
                                 XML_ITEM_VERBATIM,  XML_ITEM_TEXT, XML_ITEM_CHILD};
    // The index counts within one kind, not over all items. Item 4, the text "two", is the second
    // text and gets 1; item 5, the element d, is the second child and also gets 1.
    const int indices[] = {0, 0, 0, 0, 1, 1};
    ASSERT_EQ(n.itemCount(), 6);
    for (int i = 0; i < 6; ++i) {
        int nIndex = -1;
        EXPECT_EQ(n.getItem(i, &nIndex), kinds[i]) << i;
        EXPECT_EQ(nIndex, indices[i]) << i;
    }
    int nIndex = 0;
    EXPECT_EQ(n.getItem(6, &nIndex), XML_ITEM_NONE);
    EXPECT_EQ(nIndex, -1);
    EXPECT_STREQ(n.getVerbatim(0).lpszValue, "x");
    EXPECT_STREQ(n.getVerbatim(0).lpszOpenTag, "<!--");
    EXPECT_EQ(n.getVerbatim(1).lpszValue, nullptr);
    EXPECT_EQ(n.getAttributeAt(0).lpszValue, std::string("v"));
    EXPECT_EQ(n.getAttributeAt(1).lpszName, nullptr);
}

TEST(XmlParse, AttributeWithoutValueIsNull) {
    XMLNode n = XMLNode::parseString("<a flag other=''/>");
    ASSERT_EQ(n.attributeCount(), 2);
    EXPECT_STREQ(n.getAttributeAt(0).lpszName, "flag");
    // Null means the name stood alone; the empty quotes of the other attribute give an empty
    // string instead. isAttributeSet reports flag although its value is null.
    EXPECT_EQ(n.getAttributeAt(0).lpszValue, nullptr);
    EXPECT_TRUE(n.isAttributeSet("FLAG"));
    EXPECT_STREQ(n.getAttribute("other"), "");
}

// The text ends at the given length even without a NUL, also inside a
// multi-byte character; the buffer is exactly as long so that the sanitizer
// sees any read past it.
TEST(XmlParse, BoundedByLength) {
    // A cut character counts byte by byte: 3 characters of start tag and 2 stray bytes put the end
    // at column 6. An unfinished reference in an attribute or an unfinished comment is reported at
    // its start, such as column 6 for a reference that follows 5 characters.
    const struct {
        std::string text;
        XMLError error;
        int nColumn;
    } cases[] = {
        {"<a>\xE2\x82", XML_WARN_UNMATCHED_END_TAG, 6}, {"<a>x</a><b>\xF0", XML_WARN_UNMATCHED_END_TAG, 13},
        {"<a b=\"\xC3", XML_ERR_UNEXPECTED_TOKEN, 8},   {"<a><!--\xE2", XML_ERR_UNMATCHED_VERBATIM_END, 4},
        {"<a>&#x41", XML_WARN_UNMATCHED_END_TAG, 9},  // a pending text is dropped unread
        {"<a b=&#x41", XML_ERR_UNKNOWN_ENTITY, 6},      {"<a b=&am", XML_ERR_UNKNOWN_ENTITY, 6},
        {"<a b=&#", XML_ERR_UNKNOWN_ENTITY, 6},         {"<a></a", XML_ERR_MISSING_END_TAG_NAME, 7},
    };
    for (const auto& c : cases) {
        std::vector<char> exact(c.text.begin(), c.text.end());
        XMLParseResults r{};
        XMLNode n = XMLNode::parseBuffer(exact.data(), exact.size(), nullptr, &r);
        EXPECT_EQ(r.error, c.error) << c.text;
        EXPECT_EQ(r.nColumn, c.nColumn) << c.text;
    }
    // A NUL inside the given length ends the text there.
    const char withNul[] = "<a>x</a>\0<b>";
    XMLParseResults r{};
    // Subtracting 1 drops only the literal's own terminator, so the length is 12 and covers the
    // inner NUL and the start tag of b. Reading on would leave b unclosed and give a warning
    // instead of XML_ERR_NONE.
    XMLNode n = XMLNode::parseBuffer(withNul, sizeof withNul - 1, nullptr, &r);
    EXPECT_EQ(r.error, XML_ERR_NONE);
    EXPECT_EQ(n.buildXMLString(), "<a>x</a>");
}

TEST(XmlParse, NestingIsCapped) {
    auto nested = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "<e>";
        for (int i = 0; i < n; ++i)
            s += "</e>";
        return s;
    };
    XMLParseResults r{};
    XMLNode ok = XMLNode::parseString(nested(XML_MAX_DEPTH).c_str(), nullptr, &r);
    EXPECT_EQ(r.error, XML_ERR_NONE);
    EXPECT_FALSE(ok.isEmpty());
    XMLNode deep = XMLNode::parseString(nested(XML_MAX_DEPTH + 1).c_str(), nullptr, &r);
    EXPECT_EQ(r.error, XML_ERR_INVALID_TAG);
    // Each start tag is 3 characters wide, so XML_MAX_DEPTH of them end at column 3 *
    // XML_MAX_DEPTH and the one too many begins right after.
    EXPECT_EQ(r.nColumn, 3 * XML_MAX_DEPTH + 1);
    EXPECT_TRUE(deep.isEmpty());
    // Far deeper than any stack would take unchecked.
    std::string hostile;
    // No end tag follows, so the limit has to act while the parser descends. The depth error is
    // expected, not the warning that an element left open otherwise gives.
    for (int i = 0; i < 1000000; ++i)
        hostile += "<x>";
    EXPECT_TRUE(XMLNode::parseString(hostile.c_str(), nullptr, &r).isEmpty());
    EXPECT_EQ(r.error, XML_ERR_INVALID_TAG);
}

TEST(XmlParse, DecodeEntities) {
    std::string out;
    // 321 is U+0141 and takes two bytes in UTF-8, C5 81; U+20AC takes three, E2 82 AC. The length
    // passed leaves out the NUL.
    const char text[] = "a&lt;b&#321;&#x20AC;";
    EXPECT_EQ(XMLNode::decodeEntities(text, sizeof text - 1, out), XML_ERR_NONE);
    EXPECT_EQ(out, "a<b\xC5\x81\xE2\x82\xAC");
    EXPECT_EQ(XMLNode::decodeEntities("&foo;", 5, out), XML_ERR_UNKNOWN_ENTITY);
    EXPECT_EQ(XMLNode::decodeEntities("&#xDFFF;", 8, out), XML_ERR_UNKNOWN_ENTITY);
    // Only the given length is read: the entity's ';' lies beyond it.
    EXPECT_EQ(XMLNode::decodeEntities("&amp;", 4, out), XML_ERR_UNKNOWN_ENTITY);
}

TEST(XmlParse, ErrorTexts) {
    EXPECT_STREQ(XMLNode::getErrorText(XML_ERR_NONE), "No error");
    EXPECT_STREQ(XMLNode::getErrorText(XML_WARN_UNMATCHED_END_TAG), "Warning: Unmatched end tag");
    EXPECT_STREQ(XMLNode::getErrorText(XML_ERR_UNKNOWN_ENTITY), "Error: Unknown character entity");
    EXPECT_STREQ(XMLNode::getErrorText(XML_ERR_BASE64_BUFFER_TOO_SMALL),
                 "Error: Base64 decode output buffer is too small");
    // A number without a text of its own gives a fallback word rather than null.
    EXPECT_STREQ(XMLNode::getErrorText(static_cast<XMLError>(22)), "Unknown");
}

}  // namespace
