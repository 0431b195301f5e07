// XML files written at test time in a temp folder: UTF-8 with and without its
// mark, UTF-16 in both byte orders with and without a mark, a single-byte
// encoding; the reader's errors, the UTF-8 guess, the loader's message and
// table choice, and the writer's mark and declaration (read back by us and by
// xmllint).
#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/xml/XMLNode.h"
#include "tests/common/testpeers.h"

using namespace gafren;

namespace {

using testpeers::CTempDir;
using testpeers::ReadFile;
using testpeers::WriteFile;

// U+FEFF written as UTF-8. The tests put it in front of files to be read and expect it in front of
// files written under the UTF-8 table.
const std::string kUtf8Mark = "\xEF\xBB\xBF";

// UTF-16 of a UTF-8 text, written here on its own so that it does not lean on
// the converter under test.
std::string toUtf16(const std::string& s, bool bBig, bool bMark) {
    // Takes the input to be valid UTF-8: the continuation bytes are used without a check, and a
    // text cut inside a character would be read past its end.
    std::string out;
    // Appends one 16-bit unit, high byte first for big-endian and low byte first otherwise.
    auto unit = [&](unsigned u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bBig ? std::string{hi, lo} : std::string{lo, hi};
    };
    // The mark comes out as FE FF in big-endian and FF FE in little-endian order, which is how a
    // reader tells the two apart.
    if (bMark) unit(0xFEFF);
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the sequence, and the masks below keep its payload
        // bits. For C3 A9 that is two bytes: C3 & 1F = 3, then 3 << 6 | 29 = E9.
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        unsigned cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += static_cast<size_t>(n);
        // Code points from 0x10000 on need two units. For 1F600 the rest is F600: its upper ten
        // bits are 3D and give D83D, its lower ten are 200 and give DE00.
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

class XmlFile : public ::testing::Test {
protected:
    // The options belong to the process and not to a document. The tests change them, and so does
    // loadFile, so they are put back for the next test.
    void TearDown() override { XMLNode::setOptions(XML_CHARS_UTF8, true); }
    std::string put(const std::string& strName, const std::string& strBytes) {
        std::string strPath = m_dir.File(strName);
        WriteFile(strPath, strBytes);
        return strPath;
    }
    CTempDir m_dir;
};

// It holds characters of one, two, three and four UTF-8 bytes, the last of which needs a surrogate
// pair in UTF-16, and an entity that must read back as a plain "&".
const std::string kText = "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 &amp; x";  // é, a CJK one, an emoji
// The encoding is only a name in the declaration here. The bytes stay UTF-8 unless the caller
// passes the result through toUtf16.
std::string document(const char* lpszEncoding) {
    return std::string("<?xml version=\"1.0\" encoding=\"") + lpszEncoding +
           "\"?>\n<ResponseStatus>\n  <statusString>" + kText + "</statusString>\n</ResponseStatus>\n";
}

TEST_F(XmlFile, ReadsEveryEncodingToUtf8) {
    struct Case {
        const char* lpszName;
        std::string strBytes;
        // The table that loadFile leaves selected. For the UTF-16 files it is the single-byte one,
        // because the UTF-8 guess says no to their bytes, even though the tree holds converted
        // text.
        XMLCharTable eLoaderTable;
    };
    const Case cases[] = {
        {"utf8", document("UTF-8"), XML_CHARS_UTF8},
        {"utf8-mark", kUtf8Mark + document("UTF-8"), XML_CHARS_UTF8},
        {"utf16le-mark", toUtf16(document("UTF-16"), false, true), XML_CHARS_SINGLE_BYTE},
        {"utf16le", toUtf16(document("UTF-16"), false, false), XML_CHARS_SINGLE_BYTE},
        {"utf16be-mark", toUtf16(document("UTF-16"), true, true), XML_CHARS_SINGLE_BYTE},
        {"utf16be", toUtf16(document("UTF-16"), true, false), XML_CHARS_SINGLE_BYTE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszName);
        const std::string strPath = put(std::string(c.lpszName) + ".xml", c.strBytes);
        XMLParseResults r{};
        // Naming the tag returns that element; without it the same call returns the declaration,
        // as checked further down.
        XMLNode doc = XMLNode::parseFile(strPath.c_str(), "ResponseStatus", &r);
        ASSERT_EQ(r.error, XML_ERR_NONE);
        EXPECT_STREQ(doc.getName(), "ResponseStatus");
        EXPECT_STREQ(doc.getChildByName("statusString").getText(), "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 & x");
        // No mark left in front as a text: the declaration is the document.
        EXPECT_STREQ(XMLNode::parseFile(strPath.c_str()).getName(), "xml");

        // The loader gives the same tree and picks the table by its guess.
        std::string strError = "stale";
        // strError starts with a leftover text, so the next check also shows that a success clears
        // it.
        XMLNode loaded = XMLNode::loadFile(strPath.c_str(), "ResponseStatus", &strError);
        EXPECT_EQ(strError, "");
        EXPECT_EQ(loaded.buildXMLString(), doc.buildXMLString());
        EXPECT_EQ(XMLNode::charTable(), c.eLoaderTable);
        // loadFile has changed the table. Put back here, since the columns below are counted in
        // UTF-8 characters.
        XMLNode::setOptions(XML_CHARS_UTF8, true);

        // Error positions are those of the converted text, in characters.
        std::string strBad = "<a>\n<b>\xC3\xA9&bad;</b></a>";
        bool bUtf16 = c.strBytes[0] != '<' && c.strBytes[0] != kUtf8Mark[0];
        if (bUtf16)
            strBad = toUtf16(strBad, c.lpszName[5] == 'b', std::string(c.lpszName).find("mark") != std::string::npos);
        else if (c.strBytes[0] == kUtf8Mark[0])
            strBad = kUtf8Mark + strBad;
        const std::string strBadPath = put(std::string("bad-") + c.lpszName + ".xml", strBad);
        EXPECT_TRUE(XMLNode::parseFile(strBadPath.c_str(), nullptr, &r).isEmpty());
        EXPECT_EQ(r.error, XML_ERR_UNKNOWN_ENTITY);
        // On the second line "<", "b", ">" and é come before the "&" of the unknown entity, so it
        // is character 5. Counted in bytes it would be 6.
        EXPECT_EQ(r.nLine, 2);
        EXPECT_EQ(r.nColumn, 5);
    }
}

// A single-byte file: its bytes pass unchanged, the loader selects the
// single-byte table, and columns then count bytes.
TEST_F(XmlFile, SingleByteEncoding) {
    const std::string strHead = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    const std::string strPath = put("latin1.xml", strHead + "<a>caf\xE9 \xA4</a>");
    std::string strError;
    XMLNode doc = XMLNode::loadFile(strPath.c_str(), "a", &strError);
    EXPECT_EQ(strError, "");
    // The declared name is not UTF-8, so the guess says no and the loader changes the table from
    // its default.
    EXPECT_EQ(XMLNode::charTable(), XML_CHARS_SINGLE_BYTE);
    EXPECT_STREQ(doc.getText(), "caf\xE9 \xA4");

    // "\xC3\xA9" is one UTF-8 character but two single-byte ones.
    const std::string strBadPath = put("latin1-bad.xml", strHead + "<a>\xC3\xA9 &x;</a>");
    XMLParseResults r{};
    // Three characters of the tag, two bytes and a blank come before the "&", which makes it
    // column 7. With C3 A9 counted as one character it is column 6.
    XMLNode::loadFile(strBadPath.c_str(), nullptr, &strError, &r);
    EXPECT_EQ(r.error, XML_ERR_UNKNOWN_ENTITY);
    EXPECT_EQ(r.nColumn, 7);
    EXPECT_EQ(strError, "XML Parsing error inside file '" + strBadPath +
                            "'.\nError: Unknown character entity\nAt line 2, column 7.\n");
    // parseFile counts with the table that is set and leaves it alone, unlike loadFile, so the
    // same file now gives the other column.
    XMLNode::setOptions(XML_CHARS_UTF8);
    XMLNode::parseFile(strBadPath.c_str(), nullptr, &r);
    EXPECT_EQ(r.nColumn, 6);
}

TEST_F(XmlFile, ReaderErrors) {
    struct Case {
        const char* lpszName;
        std::string strBytes;
        XMLError error;
    };
    // Texts with NUL bytes carry their length, as a plain literal would end at the first one. The
    // UTF-16 cases break in different ways: half a unit at the end, a high surrogate followed by
    // "<", a high one with nothing after it, and a low one with no high before it.
    const Case cases[] = {
        {"empty", "", XML_ERR_NO_XML_DATA},
        {"utf8-mark-only", kUtf8Mark, XML_ERR_NO_XML_DATA},
        {"utf16-mark-only", "\xFF\xFE", XML_ERR_NO_XML_DATA},
        {"utf16-odd", std::string("\xFF\xFE<\0a", 5), XML_ERR_CHAR_CONVERSION},
        {"utf16-lone-high", std::string("\xFF\xFE\x00\xD8<\0", 6), XML_ERR_CHAR_CONVERSION},
        {"utf16-high-at-end", std::string("<\0a\0\x00\xD8", 6), XML_ERR_CHAR_CONVERSION},
        {"utf16be-lone-low", std::string("\xFE\xFF\xDC\x00\x00<", 6), XML_ERR_CHAR_CONVERSION},
        {"tag-missing", "<a><b/></a>", XML_ERR_FIRST_TAG_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszName);
        // Line and column start at 9 so that the checks for 0 prove that the reader has written
        // them.
        XMLParseResults r{XML_ERR_NONE, 9, 9};
        EXPECT_TRUE(XMLNode::parseFile(put(c.lpszName, c.strBytes).c_str(), "ResponseStatus", &r).isEmpty());
        EXPECT_EQ(r.error, c.error);
        // These failures have no place in a parsed text, so the position is given as 0, 0.
        EXPECT_EQ(r.nLine, 0);
        EXPECT_EQ(r.nColumn, 0);
    }
    XMLParseResults r{};
    EXPECT_TRUE(XMLNode::parseFile(m_dir.File("missing.xml").c_str(), nullptr, &r).isEmpty());
    EXPECT_EQ(r.error, XML_ERR_FILE_NOT_FOUND);
    EXPECT_TRUE(XMLNode::parseFile(m_dir.Path().c_str(), nullptr, &r).isEmpty());  // a folder
    EXPECT_EQ(r.error, XML_ERR_FILE_NOT_FOUND);
    // A null path is reported in the same way as a missing file.
    EXPECT_TRUE(XMLNode::parseFile(nullptr, nullptr, &r).isEmpty());
    EXPECT_EQ(r.error, XML_ERR_FILE_NOT_FOUND);

    // With the UTF-16 guess off the bytes are read as they are: the NUL after
    // the first '<' ends the text.
    const std::string strPath = put("utf16-plain.xml", toUtf16("<a>x</a>", false, false));
    // With the guess on, the missing mark does no harm: the file is recognized and converted
    // before parsing.
    EXPECT_STREQ(XMLNode::parseFile(strPath.c_str()).getName(), "a");
    XMLNode::setOptions(XML_CHARS_UTF8, false);
    EXPECT_FALSE(XMLNode::guessesUtf16());
    EXPECT_TRUE(XMLNode::parseFile(strPath.c_str(), nullptr, &r).isEmpty());
    EXPECT_EQ(r.error, XML_ERR_MISSING_TAG_NAME);
}

// Larger than one read of the reader, in UTF-8 and as UTF-16.
TEST_F(XmlFile, ReadsLargeFilesWhole) {
    std::string strDoc = "<list>";
    for (int i = 0; i < 60000; ++i)
        strDoc += "<item no=\"" + std::to_string(i) + "\">caf\xC3\xA9</item>";
    strDoc += "</list>";
    // Makes sure the text really passes one mebibyte, so that a shorter item or a lower count
    // cannot quietly weaken the test.
    ASSERT_GT(strDoc.size(), 1u << 20);
    // In UTF-16 an ASCII character takes two bytes instead of one, so the second file is nearly
    // twice as large as the first.
    for (const std::string& strBytes : {strDoc, toUtf16(strDoc, false, true)}) {
        XMLParseResults r{};
        XMLNode doc = XMLNode::parseFile(put("large.xml", strBytes).c_str(), nullptr, &r);
        ASSERT_EQ(r.error, XML_ERR_NONE);
        // Fatal on failure, since the last child is read next. The last item has to be complete,
        // not just counted.
        ASSERT_EQ(doc.childCount(), 60000);
        EXPECT_STREQ(doc.getChild(59999).getAttribute("no"), "59999");
        EXPECT_STREQ(doc.getChild(59999).getText(), "caf\xC3\xA9");
    }
}

TEST_F(XmlFile, GuessesUtf8) {
    // 210 blanks push the declaration beyond the part of the text in which it is looked for.
    const std::string strPad(210, ' ');
    struct Case {
        const char* lpszName;
        std::string strBytes;
        bool bUtf8;
    };
    // A declaration, if found, decides; otherwise the bytes do. A sequence cut off at the end is
    // forgiven, as the sample may end inside a character, while E9 followed by "<" is not. The
    // UTF-16 text without mark is made of bytes below 0x80 that would pass as UTF-8 one by one, so
    // it has to be recognized as such.
    const Case cases[] = {
        {"no declaration", "<a>plain</a>", true},
        {"utf-8 declared", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>", true},
        {"UTF8 declared, spaced", "<?xml encoding = ' UTF8' ?><a/>", true},
        {"latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", false},
        {"utf-16 declared", "<?xml encoding=\"UTF-16\"?><a/>", false},
        {"no quote: no declaration", "<?xml encoding=latin1?><a/>", true},
        {"declared past 200 bytes", strPad + "<?xml encoding=\"latin1\"?>", true},
        {"valid multi-byte", "<a>\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80</a>", true},
        {"cut at the end", "<a>\xE4\xB8", true},
        {"lead without continuation", "<a>caf\xE9</a>", false},
        {"lone continuation", "<a>\x80</a>", false},
        {"no UTF-8 lead", "<a>\xFC</a>", false},
        {"overlong lead", "<a>\xC0\xAF</a>", false},
        {"mark beats everything", kUtf8Mark + "<?xml encoding=\"latin1\"?>\xE9", true},
        {"utf-16", toUtf16("<a>x</a>", false, false), false},
        {"utf-16 with mark", toUtf16("<a>x</a>", true, true), false},
        {"empty", "", true},
    };
    // The size is passed along because some of the samples contain NUL bytes.
    for (const Case& c : cases) {
        EXPECT_EQ(XMLNode::guessUtf8(c.strBytes.data(), c.strBytes.size()), c.bUtf8) << c.lpszName;
    }
}

TEST_F(XmlFile, LoaderReportsInsteadOfEnding) {
    const std::string strPath = put("status.xml", document("UTF-8"));
    std::string strError;
    XMLParseResults r{};
    // The file is well-formed but lacks the wanted element. The message then has an extra line
    // that names it.
    EXPECT_TRUE(XMLNode::loadFile(strPath.c_str(), "DeviceInfo", &strError, &r).isEmpty());
    EXPECT_EQ(r.error, XML_ERR_FIRST_TAG_NOT_FOUND);
    EXPECT_EQ(strError, "XML Parsing error inside file '" + strPath +
                            "'.\nError: First Tag not found\nAt line 0, column 0.\n"
                            "First Tag should be 'DeviceInfo'.\n");

    const std::string strMissing = m_dir.File("none.xml");
    // Set explicitly, so that the check of the table after the failed load starts from a known
    // value.
    XMLNode::setOptions(XML_CHARS_UTF8);
    EXPECT_TRUE(XMLNode::loadFile(strMissing.c_str(), nullptr, &strError).isEmpty());
    EXPECT_EQ(strError,
              "XML Parsing error inside file '" + strMissing + "'.\nError: File not found\nAt line 0, column 0.\n");
    EXPECT_EQ(XMLNode::charTable(), XML_CHARS_UTF8);  // nothing read, nothing guessed

    // A repaired document comes back with its tree and the warning's message.
    const std::string strRepaired = put("repaired.xml", "<a><b>x</a>");
    // The node is not empty although strError is filled: a caller has to look at the tree, not at
    // the message, to know whether the load gave something. The end tag that does not match b
    // starts at column 8, after the seven characters "<a><b>x".
    XMLNode doc = XMLNode::loadFile(strRepaired.c_str(), nullptr, &strError, &r);
    EXPECT_EQ(r.error, XML_WARN_UNMATCHED_END_TAG);
    EXPECT_EQ(doc.buildXMLString(), "<a><b>x</b></a>");
    EXPECT_EQ(strError, "XML Parsing error inside file '" + strRepaired +
                            "'.\nWarning: Unmatched end tag\nAt line 1, column 8.\n");
    // Fewer than 25 bytes select the single-byte table.
    EXPECT_EQ(XMLNode::charTable(), XML_CHARS_SINGLE_BYTE);
    // This one has 3 + 30 + 4 = 37 bytes, the repaired one 11. guessUtf8 itself says yes to texts
    // shorter than that, so the limit of 25 belongs to the loader.
    EXPECT_FALSE(XMLNode::loadFile(put("long.xml", "<a>" + std::string(30, 'x') + "</a>").c_str(), "a").isEmpty());
    EXPECT_EQ(XMLNode::charTable(), XML_CHARS_UTF8);
}

XMLNode pageDocument(bool bDeclaration) {
    XMLNode info = XMLNode::createTopNode("UploadInformation", false);
    // doc is a second handle to the same element, so without a declaration the children added
    // through info below appear in the returned tree.
    XMLNode doc = info;
    if (bDeclaration) {
        doc = XMLNode::createDeclarationNode();
        doc.appendAttribute("version", "1.0");
        doc.appendAttribute("encoding", "utf-8");
        // info is attached while still empty and filled afterwards; its handle goes on naming the
        // element inside the new tree.
        doc.attachChild(info);
    }
    info.appendChild("fileName").appendText("D:/caf\xC3\xA9 & <1>.jpg");
    info.appendChild("total").appendText("3");
    return doc;
}

TEST_F(XmlFile, WriterMarkAndDeclaration) {
    const std::string strBody =
        "<UploadInformation><fileName>D:/caf\xC3\xA9 &amp; &lt;1&gt;.jpg</fileName><total>3</total>"
        "</UploadInformation>";
    // The line break belongs to the declaration that the writer adds. A declaration node of the
    // document's own is followed directly by the body.
    const std::string strUtf8Head = kUtf8Mark + "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    struct Case {
        const char* lpszName;
        bool bDeclaration;
        XMLCharTable eTable;
        const char* lpszEncoding;
        std::string strExpected;
    };
    // Under the UTF-8 table the writer puts the mark in front and ignores the given name. Under
    // the single-byte table there is no mark if a name is given; without one it falls back to the
    // UTF-8 head. A document with its own declaration gets no second one, and only the table
    // decides about the mark.
    const Case cases[] = {
        {"utf8", false, XML_CHARS_UTF8, nullptr, strUtf8Head + strBody},
        {"utf8-name-ignored", false, XML_CHARS_UTF8, "ISO-8859-1", strUtf8Head + strBody},
        {"single-named", false, XML_CHARS_SINGLE_BYTE, "ISO-8859-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + strBody},
        {"single-unnamed", false, XML_CHARS_SINGLE_BYTE, nullptr, strUtf8Head + strBody},
        {"own-declaration", true, XML_CHARS_UTF8, nullptr,
         kUtf8Mark + "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + strBody},
        {"own-declaration-single", true, XML_CHARS_SINGLE_BYTE, "latin1",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + strBody},
    };
    // xmllint is optional: without it that part is skipped, unless the environment requires the
    // outside programs.
    const std::string strXmllint = testpeers::FindProgram("xmllint");
    if (strXmllint.empty() && testpeers::PeersRequired()) ADD_FAILURE() << "xmllint is missing";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszName);
        XMLNode doc = pageDocument(c.bDeclaration);
        // The table has to be set before writing, as writeFile takes it from the process-wide
        // options.
        XMLNode::setOptions(c.eTable);
        const std::string strPath = m_dir.File(std::string(c.lpszName) + ".xml");
        ASSERT_EQ(doc.writeFile(strPath.c_str(), c.lpszEncoding), XML_ERR_NONE);
        EXPECT_EQ(ReadFile(strPath), c.strExpected);
        XMLNode::setOptions(XML_CHARS_UTF8);
        XMLParseResults r{};
        XMLNode back = XMLNode::parseFile(strPath.c_str(), "UploadInformation", &r);
        EXPECT_EQ(r.error, XML_ERR_NONE);
        // The text returns byte for byte even where the file names ISO-8859-1: the reader does not
        // convert by the declared name.
        EXPECT_STREQ(back.getChildByName("fileName").getText(), "D:/caf\xC3\xA9 & <1>.jpg");
        if (!strXmllint.empty()) {
            // A second reader: the file is well-formed and says what it holds.
            const std::string strCmd = strXmllint + " --noout '" + strPath + "' 2>&1";
            EXPECT_EQ(std::system(strCmd.c_str()), 0) << strCmd;
        }
    }
    // With layout, the text after the declaration line is laid out.
    const std::string strPath = m_dir.File("layout.xml");
    // pageDocument is called twice and gives two equal trees, so the written file can be compared
    // with the second one's own layout.
    ASSERT_EQ(pageDocument(false).writeFile(strPath.c_str(), nullptr, true), XML_ERR_NONE);
    EXPECT_EQ(ReadFile(strPath), strUtf8Head + pageDocument(false).buildXMLString(true));
}

TEST_F(XmlFile, WriterErrors) {
    XMLNode doc = pageDocument(false);
    // The writer does not create missing folders. A folder as the target and a null path end with
    // the same error.
    EXPECT_EQ(doc.writeFile(m_dir.File("no/such/folder.xml").c_str()), XML_ERR_CANNOT_OPEN_WRITE_FILE);
    EXPECT_EQ(doc.writeFile(m_dir.Path().c_str()), XML_ERR_CANNOT_OPEN_WRITE_FILE);
    EXPECT_EQ(doc.writeFile(nullptr), XML_ERR_CANNOT_OPEN_WRITE_FILE);
    // An encoding name that would break the declaration is refused before
    // anything is written.
    XMLNode::setOptions(XML_CHARS_SINGLE_BYTE);
    const std::string strPath = m_dir.File("injected.xml");
    // The quote in this name would end the attribute and let the rest be read as markup.
    EXPECT_EQ(doc.writeFile(strPath.c_str(), "x\"?><evil/><?x a=\""), XML_ERR_CANNOT_OPEN_WRITE_FILE);
    // A name must begin with a letter; digits and a hyphen may follow, as in the accepted one
    // below.
    EXPECT_EQ(doc.writeFile(strPath.c_str(), "8859"), XML_ERR_CANNOT_OPEN_WRITE_FILE);
    EXPECT_TRUE(XMLNode::parseFile(strPath.c_str()).isEmpty());  // never created
    EXPECT_EQ(doc.writeFile(strPath.c_str(), "windows-1252"), XML_ERR_NONE);
    // A device that takes no data: the write fails after the open.
    EXPECT_EQ(doc.writeFile("/dev/full"), XML_ERR_CANNOT_WRITE_FILE);
}

// The options are process-wide: parses on other threads read them while
// they change (the thread sanitizer build checks the accesses).
TEST_F(XmlFile, OptionsChangeWhileOtherThreadsParse) {
    const std::string strPath = put("threads.xml", toUtf16("<a>\xC3\xA9 &x;</a>", false, true));
    // Has to equal the number of threads started below, because the loop in the main thread runs
    // until it reaches 0.
    std::atomic<int> nRunning{4};
    std::vector<std::thread> threads;
    // Each thread counts in an element of its own, so no lock is needed. The vector must keep its
    // size while they run.
    std::vector<int> failures(4, 0);
    for (size_t t = 0; t < failures.size(); ++t) {
        // t is captured by value, since the loop goes on changing it. The rest is used by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                XMLParseResults r{};
                XMLNode doc = XMLNode::parseFile(strPath.c_str(), nullptr, &r);
                // Column 6 under the UTF-8 table, 7 under the single-byte one.
                if (!doc.isEmpty() || r.error != XML_ERR_UNKNOWN_ENTITY || r.nColumn < 6 || r.nColumn > 7)
                    ++failures[t];
            }
            // The last step of a thread. The options thus keep changing until the slowest thread
            // has finished its 100 parses.
            --nRunning;
        });
    }
    // Even rounds set the UTF-8 table and odd ones the single-byte table. The UTF-16 guess stays
    // on throughout, as the file could not be read as intended without it.
    for (int i = 0; nRunning.load() > 0; ++i)
        XMLNode::setOptions(i % 2 ? XML_CHARS_SINGLE_BYTE : XML_CHARS_UTF8, true);
    // Joining comes before the comparison, so the counts are final when they are read.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
