// Handles, lookups, building and release of element trees.
#include <gtest/gtest.h>

#include <string>

#include "core/xml/XMLNode.h"

using namespace gafren;

namespace {

// Exercises XMLNode as a handle: copies refer to one shared record, and an empty handle answers
// with null, zero, false or another empty handle. Trees come from parseString or from the append
// calls, and are judged by lookups or by the text from buildXMLString. Emptying a handle and
// detaching a subtree are separate effects, so the release tests hold further handles and check
// what survives.
TEST(XmlModel, EmptyNodeDoesNothing) {
    XMLNode empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.getName(), nullptr);
    EXPECT_EQ(empty.getText(), nullptr);
    EXPECT_EQ(empty.childCount() + empty.textCount() + empty.attributeCount() + empty.itemCount(), 0);
    EXPECT_TRUE(empty.getChildByName("a").isEmpty());
    EXPECT_TRUE(empty.getChildByNameAt("a", 0).isEmpty());
    EXPECT_TRUE(empty.appendChild("a").isEmpty());
    EXPECT_FALSE(empty.appendAttribute("a", "b"));
    EXPECT_FALSE(empty.appendText("t"));
    EXPECT_EQ(empty.getAttributeAt(0).lpszName, nullptr);
    EXPECT_EQ(empty.writeXMLText(nullptr, 0), 0u);
    // The buffer starts as "xyz" so that the empty string afterwards proves the call wrote a
    // terminator, although the returned length is 0.
    char buf[4] = "xyz";
    EXPECT_EQ(empty.writeXMLText(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
    empty.releaseNode(true);
    // A failed lookup gives an empty node that accepts further lookups, so a chain needs no check
    // between its steps.
    EXPECT_TRUE(XMLNode::parseString("<a/>").getChildByName("b").getChildByName("c").isEmpty());
}

TEST(XmlModel, LookupsIgnoreCaseAndWalkByIndex) {
    XMLNode r = XMLNode::parseString("<r><item>1</item><x/><ITEM>2</ITEM><Item>3</Item></r>");
    EXPECT_STREQ(r.getChildByName("X").getName(), "x");
    EXPECT_STREQ(r.getChildByName("item").getText(), "1");

    // The cursor counts children of every name: x occupies child 1, so the third match is child 3
    // and the cursor ends at 4. The failed fourth lookup leaves it there.
    int i = 0;
    const char* expected[] = {"1", "2", "3"};
    for (const char* text : expected) {
        XMLNode n = r.getChildByName("item", &i);
        ASSERT_FALSE(n.isEmpty());
        EXPECT_STREQ(n.getText(), text);
    }
    EXPECT_EQ(i, 4);
    EXPECT_TRUE(r.getChildByName("item", &i).isEmpty());
    EXPECT_EQ(i, 4);

    EXPECT_STREQ(r.getChildByNameAt("iTeM", 2).getText(), "3");
    EXPECT_TRUE(r.getChildByNameAt("item", 3).isEmpty());
    EXPECT_TRUE(r.getChildByNameAt("item", -1).isEmpty());
    EXPECT_EQ(r.getChildCountByName("item"), 3);
    EXPECT_EQ(r.getText(0), nullptr);
    EXPECT_EQ(r.getChildByName("x").getText(5), nullptr);
    EXPECT_TRUE(r.getChild(9).isEmpty());
}

TEST(XmlModel, HandlesShareOneRecord) {
    XMLNode a = XMLNode::parseString("<a><b>t</b></a>");
    XMLNode b = a.getChildByName("b");
    XMLNode copy = b;
    EXPECT_EQ(copy.data(), b.data());
    EXPECT_EQ(b.getParent().data(), a.data());
    XMLNode& alias = copy;
    copy = alias;  // self-assignment keeps the record
    EXPECT_STREQ(copy.getText(), "t");
    // Moving passes the record on and leaves the source an empty handle, which may still be
    // queried.
    XMLNode moved = std::move(copy);
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_STREQ(moved.getText(), "t");
    moved = a;
    EXPECT_STREQ(moved.getName(), "a");
}

TEST(XmlModel, ReleasedDocumentLeavesHeldChildDetached) {
    XMLNode doc = XMLNode::parseString(
        "<?xml version=\"1.0\"?><ResponseStatus><subStatusCode>ok</subStatusCode><x><y/></x></ResponseStatus>");
    XMLNode status = doc.getChildByName("ResponseStatus");
    XMLNode x = status.getChildByName("x");
    doc.releaseNode();
    EXPECT_TRUE(doc.isEmpty());
    EXPECT_STREQ(status.getChildByName("subStatusCode").getText(), "ok");
    // Once doc has let go, status is the last handle on ResponseStatus, so this assignment gives
    // up the parent of x; x must then report no parent instead of a stale one.
    status = XMLNode();
    // The subtree outlives every ancestor, without a parent.
    EXPECT_TRUE(x.getParent().isEmpty());
    EXPECT_EQ(x.buildXMLString(), "<x><y/></x>");
}

TEST(XmlModel, ForcedReleaseDetachesButKeepsOtherHandles) {
    XMLNode r = XMLNode::parseString("<r><a/>text<b><c/></b><d/></r>");
    XMLNode b1 = r.getChildByName("b");
    XMLNode b2 = b1;
    // Forcing takes the element out of r even though b2 still refers to it; only b1 becomes empty.
    b1.releaseNode(true);
    EXPECT_TRUE(b1.isEmpty());
    // Out of the tree, the order of the remaining items intact.
    EXPECT_EQ(r.buildXMLString(), "<r><a/>text<d/></r>");
    EXPECT_EQ(r.childCount(), 2);
    EXPECT_STREQ(r.getChild(1).getName(), "d");
    // The other handle still holds a whole, detached subtree.
    EXPECT_TRUE(b2.getParent().isEmpty());
    EXPECT_EQ(b2.buildXMLString(), "<b><c/></b>");

    // The only handle: the subtree goes with it.
    r.getChildByName("a").releaseNode(true);
    EXPECT_EQ(r.buildXMLString(), "<r>text<d/></r>");
    XMLNode d = r.getChildByName("d");
    d.releaseNode(false);  // not forced: the tree keeps it
    EXPECT_EQ(r.buildXMLString(), "<r>text<d/></r>");
}

TEST(XmlModel, BuildsPageDocument) {
    XMLNode doc = XMLNode::createDeclarationNode();
    ASSERT_TRUE(doc.appendAttribute("version", "1.0"));
    ASSERT_TRUE(doc.appendAttribute("encoding", "utf-8"));
    XMLNode info = doc.appendChild("UploadInformation");
    info.appendChild("total").appendText("3");
    info.appendChild("CurSuccess").appendText("2");
    info.appendChild("fileName").appendText("C:/pic/a&b.jpg");
    XMLNode flag = info.appendChild("flag");
    // A null value makes an attribute without a value, written as the bare name with no equals
    // sign.
    flag.appendAttribute("set", nullptr);
    EXPECT_EQ(doc.buildXMLString(), "<?xml version=\"1.0\" encoding=\"utf-8\"?><UploadInformation><total>3</total>"
                                    "<CurSuccess>2</CurSuccess><fileName>C:/pic/a&amp;b.jpg</fileName><flag set/>"
                                    "</UploadInformation>");
    EXPECT_EQ(flag.getAttributeAt(0).lpszValue, nullptr);
    // Built trees read back as what was built.
    XMLNode back = XMLNode::parseString(doc.buildXMLString().c_str(), "UploadInformation");
    EXPECT_STREQ(back.getChildByName("filename").getText(), "C:/pic/a&b.jpg");
}

TEST(XmlModel, AppendsToParsedDeviceAnswer) {
    // The picture upload adds its counters to the device's ResponseStatus.
    XMLNode doc = XMLNode::parseString(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ResponseStatus>\n<statusCode>6</statusCode>\n"
        "</ResponseStatus>\n");
    XMLNode status = doc.getChildByName("ResponseStatus");
    for (int i = 0; i < 20; ++i)
        status.appendChild("total").appendText(std::to_string(i).c_str());
    status.appendChild("errDesc").appendText("<bad>");
    std::string text = doc.buildXMLString();
    // 64 is the length of the searched text: 17 for the last total, 30 for errDesc and 17 for the
    // closing tag. A match at size minus 64 therefore means the output ends with it.
    EXPECT_EQ(text.rfind("<total>19</total><errDesc>&lt;bad&gt;</errDesc></ResponseStatus>"), text.size() - 64);
    EXPECT_EQ(status.childCount(), 22);
    // One parsed child, 20 totals and errDesc make 22. The item count is the same, so the line
    // breaks around statusCode were not stored as text.
    EXPECT_EQ(status.itemCount(), 22);
}

TEST(XmlModel, RefusesNamesWithMarkup) {
    XMLNode root = XMLNode::createTopNode("r", false);
    const char* bad[] = {nullptr, "", "a b", "a<b", "a>", "a=b", "a&b", "a\"", "a'", "?x", "!--x", "/a", "a/", "a\tb"};
    for (const char* name : bad) {
        EXPECT_TRUE(root.appendChild(name).isEmpty()) << (name ? name : "(null)");
        EXPECT_FALSE(root.appendAttribute(name, "v")) << (name ? name : "(null)");
    }
    EXPECT_TRUE(XMLNode::createTopNode("a b", false).isEmpty());
    EXPECT_FALSE(root.appendText(nullptr));
    // Zero items after the loop shows that the refused calls left nothing behind.
    EXPECT_EQ(root.itemCount(), 0);
    EXPECT_FALSE(root.appendChild("ns:a.b-c_1").isEmpty());
    // A slash is refused at either end of a name, as in /a and a/, but accepted inside an
    // attribute name.
    EXPECT_TRUE(root.appendAttribute("x/y", "1"));
}

}  // namespace
