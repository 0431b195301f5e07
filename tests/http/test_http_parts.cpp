// The client's parsers and builders, fed directly: request text, response
// head, auth-params, credential modes, chunked bodies, searches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/http/CHttpChunkedDecoder.h"
#include "core/http/CHttpMessage.h"
#include "core/http/HttpSearch.h"
#include "core/http/CDigestAuth.h"
#include "core/http/AuthMode.h"
#include "core/http/AuthSession.h"
#include "tests/common/testpeers.h"

using namespace gafren;
using testpeers::Base64Of;

// The whole text is compared, so a change in the order, spelling or value of a default header
// breaks this test. The host line and the default headers come first, then the added ones in the
// order they were first added. The second Connection value replaces the first in place, so it
// still stands before X-One. No Content-Length appears for the 4-byte body, so a caller that needs
// one must add it.
TEST(HttpMessage, RequestTextIsExact) {
    CHttpMessage m;
    m.m_struRequestInfo.iMethod = HTTP_METHOD_PUT;
    m.m_struRequestInfo.strUri = "/a";
    m.m_struRequestInfo.strHost = "h";
    ASSERT_EQ(0, m.AddHeader("Connection", "keep-alive"));
    ASSERT_EQ(0, m.AddHeader("X-One", "1"));
    ASSERT_EQ(0, m.AddHeader("connection", "close"));  // same name: keeps its place and first spelling
    ASSERT_GT(m.BuildRequest("body", 4), 0);
    std::string text(m.RequestText(), m.RequestLength());
    EXPECT_EQ("PUT /a HTTP/1.1\r\nHOST: h\r\n"
              "User-Agent: GF-HTTP/1.0\r\n"
              "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*.*;q=0.8\r\n"
              "Accept-Language: ZH-cn;zh;q=0.5\r\n"
              "Accept-Charset: gb2312,utf8;q=0.7,*;q=0.7\r\n"
              "Connection: close\r\nX-One: 1\r\n\r\nbody",
              text);
}

TEST(HttpMessage, HeaderInjectionAndOverlongHeadRefused) {
    CHttpMessage m;
    // A line break in a value would end the header and start a new one in the request text, so CR
    // LF and a lone LF are both refused. A space or a colon in a name is refused too, since the
    // colon ends the name. A refused header leaves the list untouched.
    EXPECT_EQ(-1, m.AddHeader("X-A", "v\r\nInjected: 1"));
    EXPECT_EQ(-1, m.AddHeader("X-A", "v\n"));
    EXPECT_EQ(-1, m.AddHeader("X A", "v"));
    EXPECT_EQ(-1, m.AddHeader("X:A", "v"));
    EXPECT_EQ(-1, m.AddHeader(nullptr, "v"));
    EXPECT_TRUE(m.m_struRequestInfo.headers.empty());
    m.m_struRequestInfo.iMethod = HTTP_METHOD_GET;
    m.m_struRequestInfo.strUri = "/";
    m.m_struRequestInfo.strHost = "h";
    // AddHeader accepts this long value. The size of the head is judged when BuildRequest puts the
    // text together, and a refused build leaves a length of zero rather than a cut request.
    ASSERT_EQ(0, m.AddHeader("X-Big", std::string(17000, 'a').c_str()));
    EXPECT_EQ(-1, m.BuildRequest(nullptr, 0));
    EXPECT_EQ(0u, m.RequestLength());
}

// The line break before the status line is skipped and the line without a colon is dropped. Names
// that differ only in case are kept as separate entries, which leaves four: WWW-Authenticate,
// X-Dup, x-dup and Empty. FindHeader ignores case and returns the first match, so X-DUP gives 1
// and not 2.
TEST(HttpMessage, ParseResponseHead) {
    CHttpMessage m;
    std::string head = "\r\nHTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest a=1\r\nno colon line\r\n"
                       "X-Dup: 1\r\nx-dup: 2\r\nEmpty:\r\n\r\n";
    EXPECT_EQ(0, m.ParseResponse(head.data(), head.size()));
    EXPECT_EQ(401, m.m_struResponseInfo.iStatusCode);
    EXPECT_STREQ("HTTP/1.1", m.m_struResponseInfo.szVersion);
    EXPECT_STREQ("Unauthorized", m.m_struResponseInfo.szReason);
    ASSERT_EQ(4u, m.m_lstResponseHeaders.size());
    EXPECT_EQ("1", CHttpMessage::FindHeader(m.m_lstResponseHeaders, "X-DUP")->strValue);
    EXPECT_EQ("", CHttpMessage::FindHeader(m.m_lstResponseHeaders, "empty")->strValue);

    // A broken status line keeps the earlier status.
    std::string bad = "garbage\r\n\r\n";
    EXPECT_EQ(-1, m.ParseResponse(bad.data(), bad.size()));
    EXPECT_EQ(401, m.m_struResponseInfo.iStatusCode);
    std::string longReason = "HTTP/1.1 200 " + std::string(1000, 'r') + "\r\n\r\n";
    // An overlong reason is cut and does not fail the response: 1000 characters come in, 255 and
    // the terminator are kept.
    EXPECT_EQ(0, m.ParseResponse(longReason.data(), longReason.size()));
    EXPECT_EQ(255u, std::strlen(m.m_struResponseInfo.szReason));
}

// Blanks around the number are allowed, blanks inside it are not, and a sign is refused even when
// it is a plus. The last value has twenty digits and is larger than 18446744073709551615, the most
// a uint64_t holds, so it must be refused and not wrap to a smaller length.
TEST(HttpMessage, ContentLengthValues) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    } cases[] = {{"0", true, 0},    {" 42 ", true, 42}, {"-5", false, 0}, {"", false, 0},
                 {"12a", false, 0}, {"1 2", false, 0},  {"+3", false, 0}, {"99999999999999999999", false, 0}};
    for (const Case& c : cases) {
        // No case expects 7, so a call that reports success without storing a value is caught,
        // even for the length 0.
        uint64_t v = 7;
        EXPECT_EQ(c.ok, ParseHttpContentLength(c.text, &v)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.value, v) << c.text;
        }
    }
}

// A comma separates parameters, challenges and the items inside a quoted value, so splitting the
// text at commas would give wrong pieces. The parser has to respect quotes and escapes, and to see
// that a word followed by another name, as in "Basic realm=", opens a new challenge.
TEST(HttpAuthParams, ChallengesParsedByGrammar) {
    std::vector<HttpChallenge> ch;
    std::string v = "Digest REALM=\"a \\\"b\\\", c\", nonce=\"n1\", algorithm=SHA-256, qop=\"auth,auth-int\", "
                    "Basic realm=\"x\", Newauth xrealm=\"zz\"";
    ASSERT_TRUE(ParseHttpChallenges(v.data(), v.size(), ch));
    ASSERT_EQ(3u, ch.size());
    EXPECT_EQ("Digest", ch[0].strScheme);
    // A missing parameter is reported as null, so the pointer is checked before the lines below
    // read through it.
    ASSERT_NE(nullptr, FindAuthParam(ch[0], "realm"));
    EXPECT_EQ("a \"b\", c", *FindAuthParam(ch[0], "realm"));
    EXPECT_EQ("SHA-256", *FindAuthParam(ch[0], "ALGORITHM"));
    EXPECT_EQ("x", *FindAuthParam(ch[1], "realm"));
    EXPECT_EQ(nullptr, FindAuthParam(ch[2], "realm"));  // "xrealm" is another parameter

    // An open quote, a parameter before any scheme, or a stray word after a value refuses the
    // whole text.
    for (const char* bad : {"Digest realm=\"open", "realm=\"x\"", "Digest a=\"1\" junk"}) {
        std::vector<HttpChallenge> out;
        EXPECT_FALSE(ParseHttpChallenges(bad, std::strlen(bad), out)) << bad;
    }
}

// SHA-256 wins although MD5 is listed first, and auth is picked from a qop list that begins with
// auth-int. The object counts its answers to one nonce: the first carries nc=00000001 and the
// second nc=00000002, so it must be kept between requests for the count to go on.
TEST(HttpAuthParams, DigestChoosesStrongestAndAnswersFresh) {
    CDigestAuth d;
    EXPECT_EQ(DIGEST_CHALLENGE_OK,
              d.SetChallenge({"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int,auth\", algorithm=MD5",
                              "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=SHA-256"}));
    EXPECT_EQ("SHA-256", d.Algorithm());
    std::string a1 = d.BuildAuthorization("u", "p", "GET", "/x");
    std::string a2 = d.BuildAuthorization("u", "p", "GET", "/x");
    EXPECT_NE(std::string::npos, a1.find("qop=auth,nc=00000001,"));
    EXPECT_NE(std::string::npos, a2.find("nc=00000002"));
    EXPECT_NE(a1.substr(a1.find("cnonce")), a2.substr(a2.find("cnonce")));

    CDigestAuth none;
    // NONE means there is nothing this client can answer: no Digest at all, or one that offers
    // only auth-int. INVALID is a Digest challenge that lacks its realm. The same object accepts a
    // good challenge afterwards, so earlier refusals do not stick.
    EXPECT_EQ(DIGEST_CHALLENGE_NONE, none.SetChallenge({"Basic realm=\"r\""}));
    EXPECT_EQ(DIGEST_CHALLENGE_NONE, none.SetChallenge({"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\""}));
    EXPECT_EQ(DIGEST_CHALLENGE_INVALID, none.SetChallenge({"Digest nonce=\"n\""}));
    EXPECT_EQ(DIGEST_CHALLENGE_OK, none.SetChallenge({"Digest realm=\"r\", nonce=\"n\""}));
    // A challenge without qop is answered in the older form, which has no nc count. A challenge
    // that names no algorithm is answered as MD5.
    std::string noQop = none.BuildAuthorization("u", "p", "GET", "/");
    EXPECT_EQ(std::string::npos, noQop.find("nc="));
    EXPECT_NE(std::string::npos, noQop.find("algorithm=MD5"));
}

TEST(HttpAuthParams, DigestResponseMatchesRfc2617Example) {
    // RFC 2617 section 3.5: Mufasa / "Circle Of Life".
    CDigestAuth d;
    ASSERT_EQ(
        DIGEST_CHALLENGE_OK,
        d.SetChallenge({"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""}));
    // HA1 depends only on user, realm and password, so it can be checked against a fixed value.
    // The response cannot, because BuildAuthorization makes its own cnonce. The test reads that
    // cnonce from the header and works out the expected response with it.
    std::string ha1 = DigestHex(false, "Mufasa:testrealm@host.com:Circle Of Life");
    EXPECT_EQ("939e7578ed9e3c518a452acee763bce9", ha1);
    std::string a = d.BuildAuthorization("Mufasa", "Circle Of Life", "GET", "/dir/index.html");
    // The 8 steps over the text cnonce=" so that c is at the first character of the value, which
    // runs to the next quote.
    size_t c = a.find("cnonce=\"") + 8;
    std::string cnonce = a.substr(c, a.find('"', c) - c);
    std::string ha2 = DigestHex(false, "GET:/dir/index.html");
    // The parts are HA1, nonce, nc, cnonce, qop and HA2 in this order. The count is 00000001
    // because this is the first answer to the nonce.
    std::string expect =
        DigestHex(false, ha1 + ":dcd98b7102dd2f0e8b11d0f600bfb0c093:00000001:" + cnonce + ":auth:" + ha2);
    EXPECT_NE(std::string::npos, a.find("response=\"" + expect + "\"")) << a;
    EXPECT_NE(std::string::npos, a.find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""));
}

// The decoded credential picks the mode. A last field of digest, session or sessionTag decides, so
// the password pa:ss keeps its colon and the word mysession in the middle changes nothing. One
// leading colon means Digest and two mean a session. Three are followed by a mode digit and an x,
// as in :::2xu:p, and an unknown digit such as 9 comes back as the mode with everything else
// empty. Text that is not Base64 stays Basic.
TEST(HttpAuthMode, CredentialSelectsMode) {
    struct Case {
        std::string credential;
        uint32_t mode;
        std::string auth, cookie, tag;
        bool token;
    } cases[] = {
        {"", HTTP_AUTH_NONE, "", "", "", false},
        {Base64Of("admin:pw"), HTTP_AUTH_BASIC, Base64Of("admin:pw"), "", "", false},
        {"!!!", HTTP_AUTH_BASIC, "!!!", "", "", false},
        {Base64Of("admin:pa:ss:digest"), HTTP_AUTH_DIGEST, "admin:pa:ss", "", "", false},
        {Base64Of(":admin:pw"), HTTP_AUTH_DIGEST, "admin:pw", "", "", false},
        {Base64Of("admin:mysession:digest"), HTTP_AUTH_DIGEST, "admin:mysession", "", "", false},
        {Base64Of("abc123:session"), HTTP_AUTH_SESSION, "abc123", "abc123", "", false},
        {Base64Of("ck:session:tg77:sessionTag"), HTTP_AUTH_TOKEN, "tg77", "ck", "tg77", false},
        {Base64Of("::cookieval"), HTTP_AUTH_SESSION, "cookieval", "cookieval", "", false},
        {Base64Of(":::3xcv"), HTTP_AUTH_SESSION, "cv", "cv", "", false},
        {Base64Of(":::4xtok1"), HTTP_AUTH_TOKEN, "tok1", "", "", true},
        {Base64Of(":::2xu:p"), HTTP_AUTH_DIGEST, "u:p", "", "", false},
        {Base64Of(":::9xzz"), 9, "", "", "", false},
    };
    for (const Case& c : cases) {
        HttpAuthChoice r = ChooseHttpAuth(c.credential.c_str());
        EXPECT_EQ(c.mode, r.uMode) << c.credential;
        if (c.mode != HTTP_AUTH_BASIC) {
            EXPECT_EQ(c.auth, r.strAuth) << c.credential;
        }
        EXPECT_EQ(c.cookie, r.strCookie) << c.credential;
        EXPECT_EQ(c.tag, r.strSessionTag) << c.credential;
        EXPECT_EQ(c.token, r.bTokenInUri) << c.credential;
    }
}

TEST(HttpAuthSession, TokenStaysOneQueryValue) {
    // The first parameter is joined with a question mark, a later one with an ampersand.
    EXPECT_EQ("/a?token=t1", AppendTokenToUri("/a", "t1"));
    EXPECT_EQ("/a?x=1&token=t1", AppendTokenToUri("/a?x=1", "t1"));
    // Left as they are, the & and = would turn the token into a second parameter named admin. They
    // become %26 and %3D, and the blank becomes %20.
    EXPECT_EQ("/a?token=t%26admin%3D1%20", AppendTokenToUri("/a", "t&admin=1 "));
    // A cookie value is refused and not escaped: a semicolon would end the value and a line break
    // would start another header. The refusal is an empty string.
    EXPECT_EQ("", BuildSessionCookie("a;b"));
    EXPECT_EQ("", BuildSessionCookie("a\r\nX: y"));
    EXPECT_EQ("WebSession=abc", BuildSessionCookie("abc"));
}

// The good cases cover an extension after the size, bare LF line ends, a hexadecimal size (A is
// 10) and a trailer. Data decoded before an error or before the input runs out is still handed
// over, as in hel and abc. Twenty F digits would need 80 bits, so that size must be an error and
// not wrap.
TEST(HttpChunked, DecodesAndRejects) {
    struct Case {
        std::string input;
        HttpChunkedStatus status;
        std::string data;
    } cases[] = {
        {"5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n", HTTP_CHUNKED_DONE, "hello world"},
        {"3\nabc\n0\n\n", HTTP_CHUNKED_DONE, "abc"},
        {"A\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n", HTTP_CHUNKED_DONE, "0123456789"},
        {"5\r\nhel", HTTP_CHUNKED_MORE, "hel"},
        {"zz\r\n", HTTP_CHUNKED_ERROR, ""},
        {"-1\r\n", HTTP_CHUNKED_ERROR, ""},
        {"3\r\nabcX\r\n", HTTP_CHUNKED_ERROR, "abc"},
        {"FFFFFFFFFFFFFFFFFFFF\r\n", HTTP_CHUNKED_ERROR, ""},
        {std::string(5000, '1'), HTTP_CHUNKED_ERROR, ""},
    };
    for (const Case& c : cases) {
        CHttpChunkedDecoder whole;
        std::string out;
        EXPECT_EQ(c.status, whole.Feed(c.input.data(), c.input.size(), out)) << c.input.substr(0, 40);
        EXPECT_EQ(c.data, out);
        // Byte by byte gives the same result.
        CHttpChunkedDecoder bytes;
        std::string out2;
        HttpChunkedStatus st = HTTP_CHUNKED_MORE;
        // The loop stops at the first status other than MORE, as a reader of a socket would, so
        // the final status must come with the byte that decides it.
        for (char ch : c.input) {
            st = bytes.Feed(&ch, 1, out2);
            if (st != HTTP_CHUNKED_MORE) break;
        }
        EXPECT_EQ(c.status, st);
        EXPECT_EQ(c.data, out2);
    }
    CHttpChunkedDecoder d;
    std::string out;
    // used tells how many bytes belonged to the body, here 11, so the start of the next response
    // in the same buffer is not lost.
    size_t used = 0;
    std::string two = "1\r\na\r\n0\r\n\r\nHTTP/1.1 200";
    EXPECT_EQ(HTTP_CHUNKED_DONE, d.Feed(two.data(), two.size(), out, &used));
    EXPECT_EQ(two.find("HTTP"), used);
}

TEST(HttpSearch, TextFindersStoreAndReturnThePosition) {
    const char* const text = "  \tGET / HTTP/1.1\r\nHost: x\r\n\r\nbody";
    const char* out = text;
    EXPECT_EQ(text + 3, SkipWhitespace(text, &out));
    EXPECT_EQ(text + 3, out);
    EXPECT_EQ(std::strstr(text, "\r\n"), FindLineEnd(text, &out));
    EXPECT_EQ(std::strstr(text, "\r\n"), out);
    // The position is that of the line end closing the last header, so the body begins four bytes
    // later.
    EXPECT_EQ(std::strstr(text, "\r\n\r\n"), FindBlankLine(text, &out));
    EXPECT_EQ(std::strstr(text, "\r\n\r\n"), out);
    EXPECT_EQ(std::strstr(text, "Host"), FindText(text, "Host", &out));
    EXPECT_EQ(std::strstr(text, "Host"), out);
    // Not found: null stored and returned; an all-blank text gives its end.
    EXPECT_EQ(nullptr, FindText(text, "absent", &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(nullptr, FindBlankLine("a\r\nb\r\n", &out));
    // An empty search text finds nothing here, while strstr would return the start of the text.
    EXPECT_EQ(nullptr, FindText(text, "", &out));
    const char* const blank = " \r\n\t";
    EXPECT_EQ(blank + 4, SkipWhitespace(blank, &out));
    // A null text or out pointer gives null and leaves the out pointer alone.
    out = text;
    EXPECT_EQ(nullptr, FindText(nullptr, "x", &out));
    EXPECT_EQ(nullptr, FindLineEnd(nullptr, &out));
    EXPECT_EQ(nullptr, SkipWhitespace(nullptr, &out));
    EXPECT_EQ(text, out);
    EXPECT_EQ(nullptr, FindLineEnd(text, nullptr));
    EXPECT_EQ(nullptr, SkipWhitespace(text, nullptr));
}

TEST(HttpSearch, BoundsAndBoundary) {
    struct BoundaryCase {
        const char* szText;
        const char* szBoundary;  // null: none
    };
    // A quoted value may hold blanks and semicolons. An unquoted one ends at a semicolon, a line
    // end or the end of the text, and loses the blanks around it. An empty value or an open quote
    // counts as no boundary.
    const BoundaryCase kBoundaries[] = {
        {"multipart/mixed; boundary=abc\r\nX: y", "abc"},
        {"multipart/mixed; boundary=end", "end"},
        {"multipart/mixed; boundary=\"q u;x\"\r\n", "q u;x"},
        {"multipart/mixed; boundary=\"quoted\"; charset=utf-8", "quoted"},
        {"multipart/mixed; boundary=plain; charset=utf-8\r\n", "plain"},
        {"multipart/mixed; boundary= spaced ;x=1", "spaced"},
        {"multipart/mixed; boundary=\r\n", nullptr},
        {"multipart/mixed; boundary=\"\"", nullptr},
        {"multipart/mixed; boundary=\"open\r\n", nullptr},
        {"multipart/mixed; boundary=;x=1", nullptr},
        {"text/plain", nullptr},
    };
    for (const BoundaryCase& c : kBoundaries) {
        // The boundary comes back as a new array that the caller must delete.
        char* b = GetMultipartBoundary(c.szText);
        if (c.szBoundary == nullptr) {
            EXPECT_EQ(nullptr, b) << c.szText;
        } else if (b == nullptr) {
            ADD_FAILURE() << c.szText;
        } else {
            EXPECT_STREQ(c.szBoundary, b) << c.szText;
        }
        delete[] b;
    }

    // The zero byte at index 1 shows that these searches go by length, where a C string search
    // would stop.
    const char buf[] = {'x', '\0', 'a', 'b', 'c', 'd'};
    EXPECT_EQ(buf + 2, MemFind(buf, 5, "abc"));  // ends at the last byte
    EXPECT_EQ(nullptr, MemFind(buf, 4, "abc"));  // one byte past
    EXPECT_EQ(nullptr, MemFind(buf, 0, "x"));
    EXPECT_EQ(nullptr, MemFind(buf, 6, ""));
    // MemFindFrom takes a start index and returns an index, not a pointer. From 1 it finds ab at
    // 2; from 3 the match is already behind, and a start equal to the length finds nothing.
    EXPECT_EQ(2, MemFindFrom(buf, "ab", 1, 6));
    EXPECT_EQ(-1, MemFindFrom(buf, "ab", 6, 6));
    EXPECT_EQ(-1, MemFindFrom(buf, "ab", 3, 6));

    std::string mp = "--bnd\r\nContent-Type: image/jpeg\r\nContent-Length: 3\r\n\r\nJPG\r\n--bnd\r\n";
    char* sub = nullptr;
    char* body = nullptr;
    int64_t len = 0, next = 0;
    // On success the caller owns both arrays, the subtype and the body. next is the offset of the
    // following delimiter, here 59, from which a caller can go on to the next part.
    ASSERT_EQ(1, ParseMultipartPart(mp.data(), "bnd", &sub, &body, static_cast<int64_t>(mp.size()), &len, &next));
    EXPECT_STREQ("jpeg", sub);
    EXPECT_EQ(3, len);
    EXPECT_EQ(std::string("JPG"), std::string(body, 3));
    EXPECT_EQ(static_cast<int64_t>(mp.rfind("--bnd")), next);
    delete[] sub;
    delete[] body;
    // The first 20 bytes end right after "Content-Type:", so there is no complete part yet and the
    // result is 0.
    EXPECT_EQ(0, ParseMultipartPart(mp.data(), "bnd", &sub, &body, 20, &len, &next));
}
