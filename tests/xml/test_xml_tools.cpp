// The Base64 coder with its warnings and errors, and the escaping helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/xml/XMLBase64Coder.h"
#include "core/xml/XMLEscapeBuffer.h"
#include "core/xml/XMLNode.h"
#include "tests/common/testpeers.h"

using namespace gafren;

namespace {

// The vector holds one byte more than the size told to decode and starts out filled with 0xAA, so
// a write past the end shows in that last byte. A failure (-1) and an empty result (0) both return
// an empty string; tell them apart by *pn.
std::string decodeToString(const char* lpszText, size_t nOutSize, long* pn, XMLError* pError) {
    std::vector<unsigned char> out(nOutSize + 1, 0xAA);
    *pn = XMLBase64Coder::decode(lpszText, out.data(), nOutSize, pError);
    // Nothing past the given size is touched.
    EXPECT_EQ(out[nOutSize], 0xAA);
    return *pn > 0 ? std::string(out.begin(), out.begin() + *pn) : std::string();
}

TEST(XmlBase64, EncodesWithAndWithoutLineBreaks) {
    XMLBase64Coder coder;
    // Lengths 0 to 6 meet every remainder of three: one byte left over gives two '=', two give
    // one, none gives no padding.
    const char* const vectors[][2] = {{"", ""},
                                      {"f", "Zg=="},
                                      {"fo", "Zm8="},
                                      {"foo", "Zm9v"},
                                      {"foob", "Zm9vYg=="},
                                      {"fooba", "Zm9vYmE="},
                                      {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors)
        EXPECT_STREQ(coder.encode(v[0], std::strlen(v[0])), v[1]);

    // A line break after every 18 whole groups, none after a shorter last line.
    std::string strData(54, 'x');
    // 54 bytes are 18 groups of three, written as 18 * 4 = 72 characters. The text is copied
    // because the same coder encodes again before the comparison.
    std::string strLine = coder.encode(strData.data(), 54);
    ASSERT_EQ(strLine.size(), 72u);
    EXPECT_EQ(coder.encode(strData.data(), 54, true), strLine + "\n");
    strData += "yz";
    std::string strTwo = coder.encode(strData.data(), strData.size(), true);
    // The input is now 56 bytes: a full line of 72, its break, and the two bytes left over as
    // "eXo=".
    EXPECT_EQ(strTwo, strLine + "\neXo=");
    EXPECT_EQ(strTwo.find('\n'), 72u);

    // The announced size always holds the text and its terminator.
    std::vector<unsigned char> bytes(400);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 37);
    for (size_t n = 0; n <= bytes.size(); ++n) {
        for (bool bBreaks : {false, true}) {
            const size_t nText = std::strlen(coder.encode(bytes.data(), n, bBreaks));
            ASSERT_LE(nText + 1, XMLBase64Coder::encodedSize(n, bBreaks)) << n;
            // The size may exceed the text and its terminator by four bytes at most; for empty
            // input it is 5, exactly at that limit.
            ASSERT_GE(nText + 5, XMLBase64Coder::encodedSize(n, bBreaks)) << n;
        }
    }
    EXPECT_EQ(XMLBase64Coder::encodedSize(0, false), 5u);
    EXPECT_EQ(XMLBase64Coder::encodedSize(54, true), 74u);
    // The 18th group is the last, short one: no break after it.
    EXPECT_EQ(std::string(coder.encode(strData.data(), 52, true)).find('\n'), std::string::npos);
    EXPECT_EQ(coder.encode(nullptr, 3), nullptr);
}

TEST(XmlBase64, DecodedSizeWarnsAndRefuses) {
    struct Case {
        const char* lpszText;
        size_t nSize;
        XMLError error;
    };
    // A legal text's size is its count of data characters times 3 / 4, rounded down: 6 give 4, and
    // 5 give 3. Whitespace does not count, and an illegal character makes the size 0.
    const Case cases[] = {
        {"Zm9vYmFy", 6, XML_ERR_NONE},
        {"Zm9vYg==", 4, XML_ERR_NONE},
        {" Zm9v\r\n\tYmFy\n", 6, XML_ERR_NONE},
        {"Zm9vYg", 4, XML_WARN_BASE64_LENGTH},
        {"Zm9vY", 3, XML_WARN_BASE64_LENGTH},
        {"Zm9v*mFy", 0, XML_ERR_BASE64_ILLEGAL_CHAR},
        {"Zm9v-", 0, XML_ERR_BASE64_ILLEGAL_CHAR},
        {"", 0, XML_ERR_NONE},
    };
    for (const Case& c : cases) {
        // Starts at a code that no case expects, so XML_ERR_NONE afterwards proves that the call
        // wrote it.
        XMLError error = XML_ERR_UNKNOWN_ENTITY;
        EXPECT_EQ(XMLBase64Coder::decodedSize(c.lpszText, &error), c.nSize) << c.lpszText;
        EXPECT_EQ(error, c.error) << c.lpszText;
    }
}

TEST(XmlBase64, DecodeWarningsAndErrors) {
    struct Case {
        const char* lpszText;
        size_t nOutSize;
        long nResult;
        const char* lpszBytes;
        XMLError error;
    };
    // The first '=' ends the data, so the junk after "Zm9v=" raises no error. A lone fifth
    // character carries six bits, too few for a byte, and is dropped with a warning. The size
    // check goes by decoded bytes: "Zm9vYg==" needs 4 and fails with 3.
    const Case cases[] = {
        {"Zm9vYmFy", 6, 6, "foobar", XML_ERR_NONE},
        {"Zm9vYg==", 4, 4, "foob", XML_ERR_NONE},
        {"Zm9v\nYmFy\n", 6, 6, "foobar", XML_ERR_NONE},
        {"Zm9vYg", 4, 4, "foob", XML_WARN_BASE64_TRUNCATED},
        {"Zm9vY", 4, 3, "foo", XML_WARN_BASE64_TRUNCATED},
        {"Zm9vY=", 4, 3, "foo", XML_WARN_BASE64_TRUNCATED},
        {"Zm9v=*!after the end", 3, 3, "foo", XML_ERR_NONE},
        {"Zm9v*", 9, -1, "", XML_ERR_BASE64_ILLEGAL_CHAR},
        {"Zm9vYmFy", 5, -1, "", XML_ERR_BASE64_BUFFER_TOO_SMALL},
        {"Zm9vYg==", 3, -1, "", XML_ERR_BASE64_BUFFER_TOO_SMALL},
        {"", 0, 0, "", XML_ERR_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszText);
        long n = 0;
        XMLError error = XML_ERR_UNKNOWN_ENTITY;
        EXPECT_EQ(decodeToString(c.lpszText, c.nOutSize, &n, &error), c.lpszBytes);
        EXPECT_EQ(n, c.nResult);
        EXPECT_EQ(error, c.error);
    }
    // Into the coder's own buffer.
    XMLBase64Coder coder;
    // Starts above zero so that the reset to 0 on failure can be seen.
    size_t nBytes = 9;
    XMLError error;
    EXPECT_EQ(coder.decode("Zm9v!", &nBytes, &error), nullptr);
    EXPECT_EQ(error, XML_ERR_BASE64_ILLEGAL_CHAR);
    EXPECT_EQ(nBytes, 0u);
    const unsigned char* p = coder.decode("Zm9vYg", &nBytes, &error);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), nBytes), "foob");
    EXPECT_EQ(error, XML_WARN_BASE64_TRUNCATED);
    p = coder.decode("Zm9v=", &nBytes, &error);  // a length warning only
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), nBytes), "foo");
    // Five characters are no whole number of groups, yet the three bytes are complete, so this is
    // not reported as truncated.
    EXPECT_EQ(error, XML_WARN_BASE64_LENGTH);
}

TEST(XmlBase64, RoundTripsAndMatchesTheBase64Program) {
    XMLBase64Coder coder;
    XMLBase64Coder decoder;
    std::mt19937 rng(2127);
    // 53, 54 and 55 lie around one full line and 108 is exactly two. The same two coders serve all
    // sizes, so their buffers must cope with growing input.
    for (size_t n : {1u, 2u, 3u, 53u, 54u, 55u, 108u, 1000u, 70000u}) {
        SCOPED_TRACE(n);
        std::vector<unsigned char> data(n);
        for (auto& b : data)
            b = static_cast<unsigned char>(rng());
        for (bool bBreaks : {false, true}) {
            const std::string strText = coder.encode(data.data(), n, bBreaks);
            size_t nBytes = 0;
            XMLError error;
            const unsigned char* p = decoder.decode(strText.c_str(), &nBytes, &error);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(error, XML_ERR_NONE);
            ASSERT_EQ(std::vector<unsigned char>(p, p + nBytes), data);
        }
    }
    // The system's base64 wraps at 72 the same way (it ends every line, even a short last one).
    const std::string strProgram = testpeers::FindProgram("base64");
    if (strProgram.empty()) {
        // Where peers are required a missing program fails the test; elsewhere the rest is
        // skipped, after the round trips above have already run.
        if (testpeers::PeersRequired()) FAIL() << "the base64 program is missing";
        GTEST_SKIP() << "the base64 program is not installed";
    }
    testpeers::CTempDir dir;
    // The length must not be a multiple of 54: 5000 leaves 32 bytes for a short last line, which
    // the coder leaves without a break. The "\n" added in the final comparison stands for the one
    // the program writes there.
    std::vector<unsigned char> data(5000);
    for (auto& b : data)
        b = static_cast<unsigned char>(rng());
    const std::string strPath = dir.File("data.bin");
    testpeers::WriteFile(strPath, std::string(data.begin(), data.end()));
    FILE* pipe = popen((strProgram + " -w 72 '" + strPath + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string strTheirs;
    char buf[4096];
    for (size_t k; (k = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        strTheirs.append(buf, k);
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(std::string(coder.encode(data.data(), data.size(), true)) + "\n", strTheirs);
}

TEST(XmlEscape, LengthBoundedFormAndGrowingBuffer) {
    const char* lpszText = "a&b<c>d\"e'f\xC3\xA9";
    const std::string strEscaped = "a&amp;b&lt;c&gt;d&quot;e&apos;f\xC3\xA9";
    EXPECT_EQ(XMLNode::escapedLength(lpszText), strEscaped.size());
    EXPECT_EQ(XMLNode::escapedLength(nullptr), 0u);
    // 0xE4 announces three bytes but only two come before the terminator, so the lead byte alone
    // must not decide how far to step.
    EXPECT_EQ(XMLNode::escapedLength("\xE4\xB8"), 2u);  // a cut character is counted, never passed

    char small[8];
    // The return value is the full escaped length, 33, even when the text is cut. Eight bytes hold
    // "a&amp;b" and the terminator.
    EXPECT_EQ(XMLNode::escapeText(small, sizeof small, lpszText), strEscaped.size());
    EXPECT_STREQ(small, strEscaped.substr(0, 7).c_str());
    std::vector<char> exact(strEscaped.size() + 1);
    EXPECT_EQ(XMLNode::escapeText(exact.data(), exact.size(), lpszText), strEscaped.size());
    EXPECT_EQ(std::string(exact.data()), strEscaped);
    EXPECT_EQ(XMLNode::escapeText(nullptr, 0, lpszText), strEscaped.size());

    XMLEscapeBuffer buffer;
    EXPECT_STREQ(buffer.escape(lpszText), strEscaped.c_str());
    std::string strLong;
    for (int i = 0; i < 500; ++i)
        strLong += "<&>";
    const std::string strLongEscaped = XMLNode::escapeText(strLong.c_str());
    // 500 times "<&>" becomes 500 * 13 = 6500 bytes, in a buffer that last held 33. The short text
    // afterwards must show nothing of the long one.
    EXPECT_EQ(buffer.escape(strLong.c_str()), strLongEscaped);
    EXPECT_EQ(buffer.length(), strLongEscaped.size());
    EXPECT_STREQ(buffer.escape("x"), "x");
    EXPECT_STREQ(buffer.escape(nullptr), "");
    buffer.release();
    // The buffer stays usable after release.
    EXPECT_STREQ(buffer.escape("'"), "&apos;");
}

}  // namespace
