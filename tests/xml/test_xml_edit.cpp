// Changes after building or parsing: insertions at a position, deletions and
// replacements, taken-over texts, moved and detached trees, positions and the
// lookups by attribute. After every change the document order must still
// list each item exactly once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/xml/XMLNode.h"

using namespace gafren;

namespace {

// Every item of each kind appears exactly once in the document order.
::testing::AssertionResult orderIsConsistent(const XMLNode& n) {
    // The order of these counts has to match the values of XMLItemKind, because the kind is used
    // below as the index into both counts and seen.
    const int counts[] = {n.childCount(), n.attributeCount(), n.textCount(), n.verbatimCount()};
    std::vector<std::vector<int>> seen(4);
    for (int k = 0; k < 4; ++k)
        seen[static_cast<size_t>(k)].assign(static_cast<size_t>(counts[k]), 0);
    // Equal totals are half of the proof. With as many entries as items, every index in range and
    // none repeated, no item can be missing from the order.
    if (n.itemCount() != counts[0] + counts[1] + counts[2] + counts[3])
        return ::testing::AssertionFailure() << "item count " << n.itemCount();
    for (int i = 0; i < n.itemCount(); ++i) {
        int nIndex = -1;
        XMLItemKind kind = n.getItem(i, &nIndex);
        // The check for XML_ITEM_NONE has to come first, since kind then serves as an index into
        // counts.
        if (kind == XML_ITEM_NONE || nIndex < 0 || nIndex >= counts[kind])
            return ::testing::AssertionFailure() << "entry " << i << " kind " << kind << " index " << nIndex;
        // The old value is tested and then raised: 0 on the first sight of an item, 1 and so a
        // failure on the second.
        if (seen[kind][static_cast<size_t>(nIndex)]++)
            return ::testing::AssertionFailure() << "entry " << i << " repeats index " << nIndex;
    }
    // Goes down the whole tree. A child must also point back to this very element, which is tested
    // by comparing the data pointers and not the contents.
    for (int i = 0; i < n.childCount(); ++i) {
        if (n.getChild(i).getParent().data() != n.data())
            return ::testing::AssertionFailure() << "child " << i << " has another parent";
        ::testing::AssertionResult r = orderIsConsistent(n.getChild(i));
        if (!r) return r;
    }
    return ::testing::AssertionSuccess();
}

// Gives a block from malloc, terminator included, for the calls ending in Owned. They take it over
// whether they accept or refuse it, so a test must not free it, nor touch it after a refusal.
char* dup(const char* p) {
    size_t n = std::strlen(p) + 1;
    char* q = static_cast<char*>(std::malloc(n));
    std::memcpy(q, p, n);
    return q;
}

// On a parsed element (arrays in the document's arena) and on a built one.
class XmlEdit : public ::testing::TestWithParam<bool> {
protected:
    // Both ways must lead to the same tree and the same document order, as the tests then run
    // unchanged on either. The parameter true selects the parsed form.
    XMLNode make() {
        if (GetParam()) return XMLNode::parseString("<r k=\"v\">t0<a/>t1<![CDATA[c0]]><b/></r>");
        XMLNode r = XMLNode::createTopNode("r", false);
        r.appendAttribute("k", "v");
        r.appendText("t0");
        r.appendChild("a");
        r.appendText("t1");
        // Without a kind or a position this adds a CDATA section at the end.
        r.insertVerbatim("c0");
        r.appendChild("b");
        return r;
    }
};

TEST_P(XmlEdit, InsertsAtPositions) {
    XMLNode r = make();
    ASSERT_EQ(r.buildXMLString(), "<r k=\"v\">t0<a/>t1<![CDATA[c0]]><b/></r>");
    // Positions count the attribute too: k=0 t0=1 a=2 t1=3 c0=4 b=5.
    EXPECT_TRUE(r.insertText("x", 2));
    // Follow the order through the calls: x at 2 gives k t0 x a t1 c0 b, and first at 1 gives k
    // first t0 x a. The comment at 0 then comes before even the attribute, but is written after
    // the start tag like any content.
    EXPECT_FALSE(r.insertChild("first", 1).isEmpty());
    EXPECT_TRUE(r.insertVerbatim(" note ", XML_VERBATIM_COMMENT, 0));
    // A position past the end means the end; so does leaving the position out, as in the next
    // call.
    EXPECT_FALSE(r.insertChild("last", 1000).isEmpty());
    EXPECT_TRUE(r.insertTextOwned(dup("end")));
    // By now the order starts note=0 k=1 first=2 t0=3 x=4 a=5, so position 5 puts the section
    // right before a.
    EXPECT_TRUE(r.insertVerbatimOwned(dup("d"), XML_VERBATIM_CDATA, 5));
    EXPECT_EQ(r.buildXMLString(),
              "<r k=\"v\"><!-- note --><first/>t0x<![CDATA[d]]><a/>t1<![CDATA[c0]]><b/><last/>end</r>");
    EXPECT_TRUE(orderIsConsistent(r));
    // Each kind keeps its own order too.
    const char* texts[] = {"t0", "x", "t1", "end"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(r.getText(i), texts[i]);
    const char* children[] = {"first", "a", "b", "last"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(r.getChild(i).getName(), children[i]);
    // Indexes within a kind follow the document, not the time of insertion: d was added last and
    // still stands between the comment and c0.
    EXPECT_STREQ(r.getVerbatim(0).lpszValue, " note ");
    EXPECT_STREQ(r.getVerbatim(1).lpszValue, "d");
    EXPECT_STREQ(r.getVerbatim(2).lpszValue, "c0");
    // What was written reads back as the same tree.
    XMLNode back = XMLNode::parseString(r.buildXMLString().c_str());
    // Only the written forms are compared. The texts t0 and x are written side by side with
    // nothing between them, so the parsed tree can hold them as one text.
    EXPECT_EQ(back.buildXMLString(), r.buildXMLString());
}

TEST_P(XmlEdit, DeletesAndReplaces) {
    XMLNode r = make();
    r.appendAttribute("k2", "w");
    // Names that differ only in case may stand side by side in one element; a lookup finds the
    // first.
    r.appendAttribute("K", "second");
    EXPECT_TRUE(r.deleteText(0));
    EXPECT_TRUE(r.deleteVerbatim(0));
    EXPECT_TRUE(r.deleteAttribute("k"));  // the first of that name, any case
    // With the first k gone the same name now reaches K.
    EXPECT_STREQ(r.getAttribute("k"), "second");
    EXPECT_TRUE(orderIsConsistent(r));
    EXPECT_EQ(r.buildXMLString(), "<r k2=\"w\" K=\"second\"><a/>t1<b/></r>");

    // A null name keeps the old one, while a null value takes the value away and leaves the bare
    // name. The "&" is stored as given and escaped when written.
    EXPECT_TRUE(r.replaceAttribute(0, nullptr, "&"));       // keeps the name
    EXPECT_TRUE(r.replaceAttribute("k", "flag", nullptr));  // by name, now without value
    // The pointer stands for the item, not for its characters: replaceText looks for the text
    // whose address this is.
    const char* pText = r.getText(0);
    EXPECT_TRUE(r.replaceText(pText, "new"));
    EXPECT_FALSE(r.replaceText(pText, "again"));  // that item is gone
    // The appended attributes come behind the content in the document order, so a is at 0 and the
    // text at 1. The new item goes between those two.
    EXPECT_TRUE(r.insertVerbatim("v", XML_VERBATIM_CDATA, 1));
    // Replaces the kind together with the text, in the same place.
    EXPECT_TRUE(r.replaceVerbatim(0, " x", XML_VERBATIM_DOCTYPE));
    EXPECT_EQ(r.buildXMLString(), "<r k2=\"&amp;\" flag><a/><!DOCTYPE x>new<b/></r>");
    EXPECT_TRUE(orderIsConsistent(r));

    // Misses change nothing.
    EXPECT_FALSE(r.deleteText(1));
    EXPECT_FALSE(r.deleteText(-1));
    EXPECT_FALSE(r.deleteVerbatim(1));
    // Two attributes are left, so 2 is the first index past the end.
    EXPECT_FALSE(r.deleteAttribute(2));
    EXPECT_FALSE(r.deleteAttribute("missing"));
    EXPECT_FALSE(r.replaceAttribute("missing", "a", "b"));
    // A blank would split the name when written, so such a name is refused and the old pair stays.
    EXPECT_FALSE(r.replaceAttribute(0, "bad name", "b"));
    EXPECT_FALSE(r.replaceText(0, nullptr));
    EXPECT_FALSE(r.replaceText(5, "x"));
    EXPECT_FALSE(r.replaceVerbatim(3, "x", XML_VERBATIM_CDATA));
    EXPECT_EQ(r.buildXMLString(), "<r k2=\"&amp;\" flag><a/><!DOCTYPE x>new<b/></r>");

    // Deleting index 0 moves the rest down, so the loop empties the list from the front. The two
    // children must come through all three loops unharmed.
    while (r.attributeCount())
        EXPECT_TRUE(r.deleteAttribute(0));
    while (r.textCount())
        EXPECT_TRUE(r.deleteText(0));
    while (r.verbatimCount())
        EXPECT_TRUE(r.deleteVerbatim(0));
    EXPECT_EQ(r.itemCount(), 2);
    EXPECT_TRUE(orderIsConsistent(r));
    EXPECT_EQ(r.buildXMLString(), "<r><a/><b/></r>");
}

TEST_P(XmlEdit, SetsTheName) {
    XMLNode r = make();
    EXPECT_TRUE(r.setName("Renamed"));
    // getChild returns a handle to the same element, so the new name shows up in the parent's
    // output.
    EXPECT_TRUE(r.getChild(0).setName("A2"));
    EXPECT_FALSE(r.setName("a b"));
    EXPECT_FALSE(r.setName(nullptr));
    // The two refused names have left the earlier one in place.
    EXPECT_STREQ(r.getName(), "Renamed");
    EXPECT_EQ(r.buildXMLString(), "<Renamed k=\"v\">t0<A2/>t1<![CDATA[c0]]><b/></Renamed>");
    EXPECT_EQ(XMLNode::parseString(r.buildXMLString().c_str()).buildXMLString(), r.buildXMLString());
}

// Bool() runs every XmlEdit test twice: with false on the built tree, with true on the parsed one.
INSTANTIATE_TEST_SUITE_P(ParsedAndBuilt, XmlEdit, ::testing::Bool());

TEST(XmlEditVerbatim, EveryKindReadsBackAndMarksCannotBeInjected) {
    struct Case {
        XMLVerbatimKind eKind;
        const char* lpszText;
        const char* lpszWritten;
        // Written as it is, such a text would end its section early and the rest would be read as
        // markup. "x]]><evil/>", for example, would close the CDATA section and add an element.
        const char* lpszBreaking;  // holds the closing mark
    };
    const Case cases[] = {
        {XML_VERBATIM_CDATA, "a<b>&", "<![CDATA[a<b>&]]>", "x]]><evil/>"},
        {XML_VERBATIM_PRE, " pre <i> ", "<PRE> pre <i> </PRE>", "</PRE>"},
        {XML_VERBATIM_SCRIPT, "if (a<b) f();", "<Script>if (a<b) f();</Script>", "</Script><x/>"},
        {XML_VERBATIM_COMMENT, " c&c ", "<!-- c&c -->", "-->"},
        {XML_VERBATIM_DOCTYPE, " html", "<!DOCTYPE html>", "a>b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszWritten);
        // A fresh root for each kind, so the item under test is the only one and has index 0.
        XMLNode r = XMLNode::createTopNode("r", false);
        ASSERT_TRUE(r.insertVerbatim(c.lpszText, c.eKind));
        EXPECT_FALSE(r.insertVerbatim(c.lpszBreaking, c.eKind));
        EXPECT_FALSE(r.insertVerbatimOwned(dup(c.lpszBreaking), c.eKind));  // freed, not leaked
        // The refused replacement must leave the first item as it was; the written form below
        // shows that.
        EXPECT_FALSE(r.replaceVerbatim(0, c.lpszBreaking, c.eKind));
        EXPECT_EQ(r.buildXMLString(), std::string("<r>") + c.lpszWritten + "</r>");
        XMLNode back = XMLNode::parseString(r.buildXMLString().c_str());
        // Fatal on failure, since item 0 is read next.
        ASSERT_EQ(back.verbatimCount(), 1);
        EXPECT_STREQ(back.getVerbatim(0).lpszValue, c.lpszText);
        // The opening mark tells the kinds apart, so equal marks mean that the kind was read back
        // as well.
        EXPECT_STREQ(back.getVerbatim(0).lpszOpenTag, r.getVerbatim(0).lpszOpenTag);
    }
    XMLNode r = XMLNode::createTopNode("r", false);
    EXPECT_FALSE(r.insertVerbatim(nullptr));
    // The value lies outside the kinds listed above and is turned down, not written with some
    // default mark.
    EXPECT_FALSE(r.insertVerbatim("x", static_cast<XMLVerbatimKind>(5)));
    EXPECT_FALSE(XMLNode().insertVerbatim("x"));
}

TEST(XmlEditOwned, TakesTextsWithoutCopyAndFreesRefusedOnes) {
    XMLNode r = XMLNode::parseString("<r/>");
    char* pText = dup("owned & text");
    ASSERT_TRUE(r.insertTextOwned(pText));
    // Both sides are char pointers, so this compares addresses; an equal copy would fail. The name
    // and attribute checks below work the same way.
    EXPECT_EQ(r.getText(), pText);  // the caller's block itself
    char* pName = dup("item");
    XMLNode item = r.insertChildOwned(pName);
    ASSERT_FALSE(item.isEmpty());
    EXPECT_EQ(item.getName(), pName);
    char* pAttr = dup("id");
    char* pValue = dup("7");
    ASSERT_TRUE(item.appendAttributeOwned(pAttr, pValue));
    EXPECT_EQ(item.getAttributeAt(0).lpszName, pAttr);
    EXPECT_EQ(item.getAttributeAt(0).lpszValue, pValue);
    // A null value is allowed here and gives an attribute without value; only the name is needed.
    EXPECT_TRUE(item.appendAttributeOwned(dup("flag"), nullptr));
    EXPECT_EQ(r.buildXMLString(), "<r>owned &amp; text<item id=\"7\" flag/></r>");
    // Refused: the blocks are freed at once (the leak checker of the
    // sanitizer build would see them otherwise).
    EXPECT_TRUE(r.insertChildOwned(dup("bad name")).isEmpty());
    // Two blocks go in and both have to be freed, although only the name is at fault.
    EXPECT_FALSE(r.appendAttributeOwned(dup("<x"), dup("v")));
    // An empty node has nowhere to put the text, yet the block is taken over all the same.
    EXPECT_FALSE(XMLNode().insertTextOwned(dup("t")));
    EXPECT_FALSE(r.insertTextOwned(nullptr));
    // A child moved to another document keeps its taken-over name alive.
    XMLNode other = XMLNode::createTopNode("o", false);
    ASSERT_TRUE(other.attachChild(item));
    // Drops the document the item came from. Its name, attribute and value must not depend on that
    // document any longer.
    r.releaseNode();
    EXPECT_EQ(other.buildXMLString(), "<o><item id=\"7\" flag/></o>");
}

TEST(XmlEditTrees, AttachMovesTreesAndRefusesLoops) {
    XMLNode a = XMLNode::parseString("<a><x>1</x><y><z/></y></a>");
    XMLNode b = XMLNode::createTopNode("b", false);
    b.appendText("t");
    XMLNode y = a.getChildByName("y");
    // Position 0 places y before the text t. Attaching also takes it out of a, so no detach is
    // needed first.
    ASSERT_TRUE(b.attachChild(y, 0));
    EXPECT_EQ(a.buildXMLString(), "<a><x>1</x></a>");
    EXPECT_EQ(b.buildXMLString(), "<b><y><z/></y>t</b>");
    // The handle goes on naming the same element after the move and now reports b as its parent.
    EXPECT_EQ(y.getParent().data(), b.data());
    EXPECT_TRUE(orderIsConsistent(a));
    EXPECT_TRUE(orderIsConsistent(b));

    // Within one parent: the position counts once the tree has left it.
    XMLNode x2 = a.appendChild("x2");
    a.appendChild("x3");
    // The children are x, x2, x3. Once x2 has left, x is at 0, and x2 goes in before it.
    ASSERT_TRUE(a.attachChild(x2, 0));
    EXPECT_EQ(a.buildXMLString(), "<a><x2/><x>1</x><x3/></a>");
    EXPECT_TRUE(orderIsConsistent(a));

    // An element cannot go below itself or below its own descendants.
    XMLNode z = y.getChildByName("z");
    // y is the parent of z, and b is above y: either call would close a ring. Attaching y to
    // itself is the shortest ring of that sort.
    EXPECT_FALSE(z.attachChild(y));
    EXPECT_FALSE(z.attachChild(b));
    EXPECT_FALSE(y.attachChild(y));
    EXPECT_FALSE(y.attachChild(XMLNode()));
    EXPECT_FALSE(XMLNode().attachChild(y));
    // A refused move must not have taken the element out of its old place.
    EXPECT_EQ(b.buildXMLString(), "<b><y><z/></y>t</b>");

    // The source document dies; the moved subtree lives on in its new one.
    a.releaseNode();
    // The same once more with the handles given up: after both releases below, b alone keeps the
    // subtree alive.
    XMLNode back = XMLNode::parseString("<c><w>text</w></c>");
    XMLNode w = back.getChildByName("w");
    ASSERT_TRUE(b.attachChild(w));
    back.releaseNode();
    w.releaseNode();
    EXPECT_EQ(b.buildXMLString(), "<b><y><z/></y>t<w>text</w></b>");
}

TEST(XmlEditTrees, DetachKeepsTheHandle) {
    XMLNode r = XMLNode::parseString("<r><a>1</a>x<b/></r>");
    XMLNode a = r.getChildByName("a");
    // Takes the element out of its parent while the handle keeps it alive. A second call fails for
    // want of a parent, as does one on the root.
    EXPECT_TRUE(a.detach());
    EXPECT_FALSE(a.detach());
    EXPECT_FALSE(r.detach());
    EXPECT_TRUE(a.getParent().isEmpty());
    EXPECT_EQ(r.buildXMLString(), "<r>x<b/></r>");
    EXPECT_TRUE(orderIsConsistent(r));
    // The old root goes away, and the detached element still has its own text.
    r.releaseNode();
    EXPECT_EQ(a.buildXMLString(), "<a>1</a>");
}

TEST(XmlQuery, PositionsInDocumentOrder) {
    // The positions are k=0 t0=1 a=2 b=3 t1=4 c=5 a=6 n=7. Attributes count, which is why the
    // first text is at 1.
    XMLNode r = XMLNode::parseString("<r k=\"1\">t0<a/><b/>t1<![CDATA[c]]><a/><!--n--></r>");
    EXPECT_EQ(r.positionOfText(), 1);
    EXPECT_EQ(r.positionOfText(1), 4);
    EXPECT_EQ(r.positionOfText(r.getText(1)), 4);
    EXPECT_EQ(r.positionOfVerbatim(), 5);
    // Looks the item up by its address, as with the text pointer above.
    EXPECT_EQ(r.positionOfVerbatim(&r.getVerbatim(1)), 7);
    EXPECT_EQ(r.positionOfChild(), 2);
    EXPECT_EQ(r.positionOfChild(1), 3);
    EXPECT_EQ(r.positionOfChild(r.getChild(2)), 6);
    // Names ignore case, and the second argument counts among the children of that name only: the
    // a at 2 is number 0, the one at 6 number 1.
    EXPECT_EQ(r.positionOfChild("A", 1), 6);
    EXPECT_EQ(r.positionOfChild("b"), 3);
    // Misses.
    const std::string copy = r.getText(0);
    EXPECT_EQ(r.positionOfText(copy.c_str()), -1);  // an equal text is not the item
    EXPECT_EQ(r.positionOfText(2), -1);
    EXPECT_EQ(r.positionOfText(-1), -1);
    EXPECT_EQ(r.positionOfVerbatim(2), -1);
    EXPECT_EQ(r.positionOfVerbatim(nullptr), -1);
    EXPECT_EQ(r.positionOfChild("a", 2), -1);
    // An element is not its own child, so its own handle finds nothing.
    EXPECT_EQ(r.positionOfChild(r), -1);
    EXPECT_EQ(XMLNode().positionOfChild(0), -1);
    // Positions follow insertions.
    r.insertText("new", 0);
    // Everything moves up by one: the second a goes from 6 to 7, and the first text is now the new
    // one at 0.
    EXPECT_EQ(r.positionOfChild("a", 1), 7);
    EXPECT_EQ(r.positionOfText(), 0);
}

TEST(XmlQuery, AttributeLookups) {
    XMLNode r =
        XMLNode::parseString("<r><item id=\"1\" Kind=\"Video\"/><item id=\"2\" kind=\"video\"/><other kind=\"video\"/>"
                             "<ITEM id=\"3\" kind/><item id=\"4\" kind=\"video\" kind=\"audio\"/></r>");
    // ITEM counts as an item while other does not, so number 3 is the element with id 4.
    XMLNode last = r.getChildByNameAt("item", 3);
    // Both attributes of the same name are kept, and the number picks one of them in written
    // order.
    EXPECT_STREQ(last.getNthAttribute("KIND", 0), "video");
    EXPECT_STREQ(last.getNthAttribute("kind", 1), "audio");
    EXPECT_EQ(last.getNthAttribute("kind", 2), nullptr);
    EXPECT_EQ(last.getNthAttribute("kind", -1), nullptr);

    // Without a value argument it is enough that the attribute is there.
    EXPECT_STREQ(r.getChildWithAttribute("item", "kind").getAttribute("id"), "1");
    // Values compare exactly; names ignore case.
    EXPECT_STREQ(r.getChildWithAttribute("Item", "kind", "video").getAttribute("id"), "2");
    // i is the child index at which the next search begins. The first hit is child 1 and leaves i
    // at 2, the second is child 4 and leaves 5, which is also the number of children, so the third
    // call returns an empty node and ends the loop.
    int i = 0;
    std::vector<std::string> ids;
    for (XMLNode n; !(n = r.getChildWithAttribute("item", "kind", "video", &i)).isEmpty();)
        ids.push_back(n.getAttribute("id"));
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "4"}));
    EXPECT_EQ(i, 5);
    // An attribute without value has no value to match.
    EXPECT_STREQ(r.getChildWithAttribute("item", "kind", nullptr, &(i = 2)).getAttribute("id"), "3");
    EXPECT_TRUE(r.getChildWithAttribute("item", "kind", "").isEmpty());
    EXPECT_TRUE(r.getChildWithAttribute("item", "missing").isEmpty());
    // A null attribute name matches no child; it does not mean "any".
    EXPECT_TRUE(r.getChildWithAttribute("item", nullptr).isEmpty());
}

}  // namespace
