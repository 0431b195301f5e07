#include "core/codec/Base64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "tests/codec/CodecOracle.h"
#include "tests/common/TestDirs.h"
#include "tests/common/testpeers.h"

using namespace gafren;

using codectest::Bytes;

namespace {

std::string Encode(const Bytes& b) {
    // Length 0 means "a text" to the encoder, so an empty input goes as an empty text.
    char* p = b.empty() ? Base64Encode(0, "") : Base64Encode(static_cast<unsigned>(b.size()), b.data());
    EXPECT_NE(p, nullptr);
    std::string s = p != nullptr ? p : "";
    std::free(p);
    return s;
}

// Decodes into an exactly sized heap buffer, so that a write past it is caught by ASan.
int Decode(const std::string& text, Bytes* pOut, size_t nCap = SIZE_MAX) {
    if (nCap == SIZE_MAX) nCap = Base64DecodedMaxSize(text.size());
    std::unique_ptr<unsigned char[]> buf(new unsigned char[nCap + 1]);
    int n = Base64Decode(buf.get(), nCap, text.data(), text.size());
    if (n > 0)
        pOut->assign(buf.get(), buf.get() + n);
    else
        pOut->clear();
    return n;
}

// The line-broken form built independently: plain text with CR LF behind every 80 characters
// of full groups.
std::string WithCrlf(const std::string& plain, size_t nLength) {
    size_t nFull = nLength / 3 * 4;
    std::string s;
    for (size_t i = 0; i < nFull; i += 80) {
        s += plain.substr(i, std::min<size_t>(80, nFull - i));
        if (i + 80 <= nFull) s += "\r\n";
    }
    return s + plain.substr(nFull);
}

std::string EncodeCrlf(const Bytes& b) {
    int nNeed = Base64EncodeCrlfLength(static_cast<int>(b.size()));
    EXPECT_GT(nNeed, 0);
    std::unique_ptr<char[]> buf(new char[static_cast<size_t>(nNeed)]);
    int n = Base64EncodeCrlf(b.data(), static_cast<int>(b.size()), buf.get(), static_cast<size_t>(nNeed));
    EXPECT_EQ(n, nNeed);
    return std::string(buf.get(), static_cast<size_t>(n > 0 ? n : 0));
}

int DecodeCrlf(const std::string& text, Bytes* pOut) {
    // Not terminated and exactly sized: reading or writing past the given lengths is caught.
    std::unique_ptr<char[]> in(new char[text.size() + 1]);
    std::memcpy(in.get(), text.data(), text.size());
    size_t nCap = Base64DecodedMaxSize(text.size()) + 1;
    std::unique_ptr<unsigned char[]> out(new unsigned char[nCap]);
    int n = Base64DecodeCrlf(in.get(), out.get(), static_cast<int>(text.size()), nCap);
    if (n >= 0) {
        EXPECT_EQ(out[static_cast<size_t>(n)], 0) << "terminator behind the bytes";
        pOut->assign(out.get(), out.get() + n);
    }
    return n;
}

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The plain decoder's rules written out one character at a time: keep the alphabet and '=',
// '=' counts as 63, groups of four, a short last group gives only its complete bytes.
Bytes ReferenceDecode(const std::string& text) {
    static const std::string kAlpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string kept;
    for (char c : text)
        if (c == '=' || kAlpha.find(c) != std::string::npos) kept += c;
    auto val = [&](char c) { return c == '=' ? 63u : static_cast<unsigned>(kAlpha.find(c)); };
    Bytes out;
    for (size_t i = 0; i < kept.size(); i += 4) {
        size_t n = std::min<size_t>(4, kept.size() - i);
        unsigned v[4] = {};
        for (size_t k = 0; k < n; ++k)
            v[k] = val(kept[i + k]);
        if (n >= 2) out.push_back(static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4)));
        if (n >= 3 && kept[i + 2] != '=') out.push_back(static_cast<uint8_t>((v[1] << 4) | (v[2] >> 2)));
        if (n == 4 && kept[i + 3] != '=') out.push_back(static_cast<uint8_t>((v[2] << 6) | v[3]));
    }
    return out;
}

struct SVector {
    const char* plain;
    const char* encoded;
};
// RFC 4648 section 10.
const SVector kRfc4648[] = {{"", ""},
                            {"f", "Zg=="},
                            {"fo", "Zm8="},
                            {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="},
                            {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}};

}  // namespace

TEST(Base64, Rfc4648VectorsBothStyles) {
    for (const auto& v : kRfc4648) {
        SCOPED_TRACE(v.plain);
        EXPECT_EQ(Encode(B(v.plain)), v.encoded);
        Bytes out;
        EXPECT_EQ(Decode(v.encoded, &out), static_cast<int>(std::strlen(v.plain)));
        EXPECT_EQ(out, B(v.plain));
        if (*v.plain != '\0') {
            EXPECT_EQ(EncodeCrlf(B(v.plain)), v.encoded);
            EXPECT_EQ(DecodeCrlf(v.encoded, &out), static_cast<int>(std::strlen(v.plain)));
            EXPECT_EQ(out, B(v.plain));
        }
    }
}

TEST(Base64, EncodeTakesTextWhenLengthIsZeroAndRefusesNull) {
    char* p = Base64Encode(0, "abc");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "YWJj");
    std::free(p);
    EXPECT_EQ(Base64Encode(0, nullptr), nullptr);
    EXPECT_EQ(Base64Encode(3, nullptr), nullptr);
}

TEST(Base64, PlainDecoderDropsForeignCharactersAndStopsAtRealBytes) {
    struct {
        const char* text;
        const char* bytes;
        int n;
    } cases[] = {
        {"YWJj\n  ", "abc", 3}, {" Y W\r\nJ*j\t", "abc", 3},
        {"YQ", "a", 1},                               // a short last group yields only its complete bytes
        {"YWI", "ab", 2},       {"YWJjY", "abc", 3},  // a lone character carries no whole byte
        {"YQ=", "a", 1},        {"", "", 0},
        {"*** \r\n", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Bytes out;
        EXPECT_EQ(Decode(c.text, &out), c.n);
        EXPECT_EQ(out, B(c.bytes));
    }
}

TEST(Base64, DecodersNeverWritePastTheirOutput) {
    // Guard bytes behind the given size must stay untouched; the decoder reports the overflow.
    struct {
        const char* text;
        size_t cap;
        int expect;
    } cases[] = {
        {"YWJjYWJj", 6, 6}, {"YWJjYWJj", 5, BASE64_ERROR}, {"YWJjYQ==", 3, BASE64_ERROR},
        {"YWJjYQ==", 4, 4}, {"YWJjYQ", 3, BASE64_ERROR},   {"YQ", 0, BASE64_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " cap " + std::to_string(c.cap));
        unsigned char buf[32];
        std::memset(buf, 0xEE, sizeof buf);
        EXPECT_EQ(Base64Decode(buf, c.cap, c.text), c.expect);
        for (size_t i = c.cap; i < sizeof buf; ++i)
            ASSERT_EQ(buf[i], 0xEE) << "byte " << i;

        std::memset(buf, 0xEE, sizeof buf);
        // The line-broken decoder also needs room for its terminator.
        int n = Base64DecodeCrlf(c.text, buf, static_cast<int>(std::strlen(c.text)), c.cap + 1);
        EXPECT_EQ(n, c.expect);
        for (size_t i = c.cap + 1; i < sizeof buf; ++i)
            ASSERT_EQ(buf[i], 0xEE) << "byte " << i;
    }
    unsigned char one[1];
    EXPECT_EQ(Base64Decode(nullptr, 10, "YWJj"), BASE64_ERROR);
    EXPECT_EQ(Base64Decode(one, 1, nullptr), BASE64_ERROR);
    EXPECT_EQ(Base64Decode(nullptr, 0, " \r\n"), 0);
    EXPECT_EQ(Base64Decode(nullptr, 0, "YQ"), BASE64_ERROR);
}

TEST(Base64, LineBrokenEncoderBreaksAfterEightyCharacters) {
    Bytes b60(60, 'x'), b61(61, 'x');
    std::string s60 = EncodeCrlf(b60);
    ASSERT_EQ(s60.size(), 82u);
    EXPECT_EQ(s60.substr(80), "\r\n");
    std::string s61 = EncodeCrlf(b61);
    ASSERT_EQ(s61.size(), 86u);
    EXPECT_EQ(s61.substr(0, 82), s60);
    EXPECT_EQ(s61.substr(84), "==");

    char out[100];
    EXPECT_EQ(Base64EncodeCrlf(b60.data(), 60, out, 81), BASE64_ERROR);
    EXPECT_EQ(Base64EncodeCrlf(b60.data(), 0, out, sizeof out), BASE64_ERROR);
    EXPECT_EQ(Base64EncodeCrlf(b60.data(), -3, out, sizeof out), BASE64_ERROR);
    EXPECT_EQ(Base64EncodeCrlf(nullptr, 3, out, sizeof out), BASE64_ERROR);
    EXPECT_EQ(Base64EncodeCrlf(b60.data(), 3, nullptr, sizeof out), BASE64_ERROR);
}

TEST(Base64, LineBrokenDecoderEdges) {
    Bytes out;
    // A stray character counts as 0 instead of being dropped.
    EXPECT_EQ(DecodeCrlf("YW*j", &out), 3);
    EXPECT_EQ(out, (Bytes{'a', 0x60, '#'}));
    // Short last group: only what is there, and nothing read past the length.
    EXPECT_EQ(DecodeCrlf("YWJjYQ", &out), 4);
    EXPECT_EQ(out, B("abca"));
    EXPECT_EQ(DecodeCrlf("YWJjY", &out), 3);
    const char text[] = "YWJjYWJj";
    unsigned char buf[16];
    EXPECT_EQ(Base64DecodeCrlf(text, buf, 4, sizeof buf), 3);
    // Negative length: only the terminator; zero length or null: refused.
    buf[0] = 0x55;
    EXPECT_EQ(Base64DecodeCrlf(text, buf, -7, sizeof buf), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(Base64DecodeCrlf(text, buf, 0, sizeof buf), BASE64_ERROR);
    EXPECT_EQ(Base64DecodeCrlf(nullptr, buf, 4, sizeof buf), BASE64_ERROR);
    EXPECT_EQ(Base64DecodeCrlf(text, nullptr, 4, sizeof buf), BASE64_ERROR);
    EXPECT_EQ(Base64DecodeCrlf(text, buf, 4, 0), BASE64_ERROR);
    // Characters of 128 or more count as 0.
    EXPECT_EQ(DecodeCrlf("\xc3YJj", &out), 3);
    EXPECT_EQ(out[0], 0x01);
}

TEST(Base64, RandomInputsMatchOpenSslAcrossGroupAndLineBoundaries) {
    CODEC_REQUIRE_OPENSSL();
    std::mt19937 rng(20261227);
    std::vector<size_t> sizes;
    for (size_t n = 1; n <= 260; ++n)
        sizes.push_back(n);
    for (size_t n : {1023u, 1024u, 4096u, 65537u, 1u << 20})
        sizes.push_back(n);
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        Bytes b = codectest::RandomBytes(rng, n);
        std::string ours = Encode(b);
        ASSERT_EQ(ours, codectest::OsslBase64(b));
        Bytes back;
        ASSERT_EQ(Decode(ours, &back), static_cast<int>(n));
        ASSERT_EQ(back, b);

        std::string crlf = EncodeCrlf(b);
        ASSERT_EQ(crlf, WithCrlf(ours, n));
        ASSERT_EQ(DecodeCrlf(crlf, &back), static_cast<int>(n));
        ASSERT_EQ(back, b);
        // The plain decoder reads the line-broken text too, dropping the breaks.
        ASSERT_EQ(Decode(crlf, &back), static_cast<int>(n));
        ASSERT_EQ(back, b);
    }
}

namespace {

// Runs the system's base64 program on a file holding pIn; its whole output.
bool RunBase64Program(const std::string& args, const Bytes& in, Bytes* pOut) {
    const gftest::CTempDir dir("b64");
    const std::string path = dir.File("in.bin");
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
    file.close();
    bool ok = !file.fail();
    if (ok) {
        std::string cmd = "base64 " + args + " " + path;
        FILE* p = popen(cmd.c_str(), "r");
        ok = p != nullptr;
        if (ok) {
            pOut->clear();
            unsigned char buf[65536];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
                pOut->insert(pOut->end(), buf, buf + n);
            ok = pclose(p) == 0;
        }
    }
    return ok;
}

}  // namespace

// The base64 program of the system as a second oracle: its unbroken text is ours, it decodes
// our text, and our plain decoder reads its line-wrapped text.
TEST(Base64, RandomInputsAgreeWithTheBase64Program) {
    if (!GAFREN_TEST_HAVE_BASE64_PROGRAM) GTEST_SKIP() << "the base64 program is not built for this platform";
    Bytes probe;
    if (!RunBase64Program("", B("x"), &probe)) {
        TESTPEER_UNAVAILABLE("the base64 program is not installed");
    }
    std::mt19937 rng(4648);
    for (size_t n : {1u, 2u, 3u, 58u, 59u, 60u, 61u, 1000u, 65536u + 1u}) {
        SCOPED_TRACE(n);
        Bytes b = codectest::RandomBytes(rng, n);
        std::string ours = Encode(b);
        Bytes theirs;
        ASSERT_TRUE(RunBase64Program("-w 0", b, &theirs));
        ASSERT_EQ(ours, std::string(theirs.begin(), theirs.end()));

        Bytes decoded;
        ASSERT_TRUE(RunBase64Program("-d", B(ours), &decoded));
        ASSERT_EQ(decoded, b);

        Bytes wrapped;  // 76 characters a line, LF ends
        ASSERT_TRUE(RunBase64Program("", b, &wrapped));
        Bytes back;
        ASSERT_EQ(Decode(std::string(wrapped.begin(), wrapped.end()), &back), static_cast<int>(n));
        ASSERT_EQ(back, b);
    }
}

// Every byte value at every position of a block: the block-wise fast paths must hand each
// character that is not plainly an alphabet character to the character-wise rules.
TEST(Base64, EveryByteValueAtEveryPositionFollowsThePlainRules) {
    const std::string base = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0MTIz";  // 40 clean characters
    for (int c = 0; c < 256; ++c) {
        for (size_t pos = 0; pos < 20; ++pos) {
            std::string text = base;
            text[pos] = static_cast<char>(c);
            Bytes out;
            int n = Decode(text, &out);
            Bytes want = ReferenceDecode(text);
            ASSERT_EQ(n, static_cast<int>(want.size())) << "byte " << c << " at " << pos;
            ASSERT_EQ(out, want) << "byte " << c << " at " << pos;
        }
    }
}

TEST(Base64, RandomTextWithStrayCharactersFollowsThePlainRules) {
    CODEC_REQUIRE_OPENSSL();
    std::mt19937 rng(99);
    const std::string stray = " \r\n\t=*-_.\x80\xff";
    for (int iter = 0; iter < 2000; ++iter) {
        size_t n = rng() % 200;
        Bytes b = codectest::RandomBytes(rng, n);
        std::string text = codectest::OsslBase64(b);
        for (int k = static_cast<int>(rng() % 4); k > 0 && !text.empty(); --k)
            text.insert(rng() % text.size(), 1, stray[rng() % stray.size()]);
        Bytes out;
        ASSERT_EQ(Decode(text, &out), static_cast<int>(ReferenceDecode(text).size())) << text;
        ASSERT_EQ(out, ReferenceDecode(text)) << text;
    }
}

TEST(Base64, SingleValueHelpers) {
    EXPECT_EQ(Base64EncodeValue(0), 'A');
    EXPECT_EQ(Base64EncodeValue(26), 'a');
    EXPECT_EQ(Base64EncodeValue(63), '/');
    EXPECT_EQ(Base64EncodeValue(64), '\0');
    EXPECT_EQ(Base64EncodeValue(-1), '\0');
    for (int v = 0; v < 64; ++v)
        EXPECT_EQ(Base64DecodeChar(Base64EncodeValue(v)), v);
    EXPECT_EQ(Base64DecodeChar('='), 63);
    EXPECT_EQ(Base64DecodeChar('*'), -1);
    EXPECT_EQ(Base64DecodeChar('\xff'), -1);
    EXPECT_TRUE(Base64IsChar('='));
    EXPECT_TRUE(Base64IsChar('+'));
    EXPECT_FALSE(Base64IsChar('-'));
    EXPECT_FALSE(Base64IsChar('\n'));
}
