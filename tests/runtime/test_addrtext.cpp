// Address records and their texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/mox.h"

namespace {

// Takes the groups as numbers and lays each out high byte first, so 0x2001 becomes 0x20, 0x01. A
// refused conversion comes back as "<null>", because building a std::string from a null pointer is
// undefined.
std::string v6_text(const uint16_t g[8]) {
    uint8_t b[16];
    for (int i = 0; i < 8; ++i) {
        b[2 * i] = static_cast<uint8_t>(g[i] >> 8);
        b[2 * i + 1] = static_cast<uint8_t>(g[i]);
    }
    char buf[MOX_ADDR_TEXT_MAX];
    const char* r = MOX_Ipv6ToString(b, buf, sizeof(buf));
    return r == nullptr ? "<null>" : r;
}

// "::" stands for at least one zero group, so seven written groups may carry it and eight may not.
// A dotted IPv4 tail fills two groups: six groups may stand before it, seven may not. Spaces
// around groups and either letter case are accepted, but a group of five digits is not.
TEST(MoxAddrText, Ipv6TextsParseStrictly) {
    struct Case {
        const char* text;
        bool ok;
        uint16_t groups[8];
    } cases[] = {
        {"::1", true, {0, 0, 0, 0, 0, 0, 0, 1}},
        {"1::", true, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"::", true, {0}},
        {"::ffff:10.0.0.1", true, {0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001}},
        {"1:2:3:4:5:6:7:8", true, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"1:2:3:4:5:6:7::", true, {1, 2, 3, 4, 5, 6, 7, 0}},
        {"::2:3:4:5:6:7:8", true, {0, 2, 3, 4, 5, 6, 7, 8}},
        {"FE80::AbCd", true, {0xfe80, 0, 0, 0, 0, 0, 0, 0xabcd}},
        {" fe80 :: 1 ", true, {0xfe80, 0, 0, 0, 0, 0, 0, 1}},
        {"1:2:3:4:5:6:1.2.3.4", true, {1, 2, 3, 4, 5, 6, 0x0102, 0x0304}},
        {"1:2:3:4:5:6:7:8:9", false, {0}},
        {"1::2::3", false, {0}},
        {"1:2:3:4:5:6:7:8::", false, {0}},
        {"::1:2:3:4:5:6:7:8", false, {0}},
        {":1:2:3:4:5:6:7", false, {0}},
        {"1:2:3:4:5:6:7:", false, {0}},
        {":::", false, {0}},
        {":", false, {0}},
        {"", false, {0}},
        {"1", false, {0}},
        {"12345::", false, {0}},
        {"g::", false, {0}},
        {"1.2.3.4::", false, {0}},
        {"::1.2.3", false, {0}},
        {"::256.1.1.1", false, {0}},
        {"::01.2.3.4", true, {0, 0, 0, 0, 0, 0, 0x0102, 0x0304}},
        {"::1.2.3.0256", false, {0}},
        {"1:2:3:4:5:6:7:1.2.3.4", false, {0}},
        {"1:2:3:4:5:6:7:8:9:10:11", false, {0}},
    };
    for (const Case& c : cases) {
        uint8_t out[16];
        // The pattern makes a byte the parser fails to write show up as a wrong group; zeroed
        // memory would hide a missing zero.
        std::memset(out, 0xAA, sizeof(out));
        const int32_t rc = MOX_Ipv6AddrByString(MOX_AF_INET6, c.text, out);
        ASSERT_EQ(rc, c.ok ? MOX_OK : MOX_ERROR) << "'" << c.text << "'";
        // For a refused text only the return code is checked, not what is left in the output.
        if (!c.ok) continue;
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ((out[2 * i] << 8) | out[2 * i + 1], c.groups[i]) << c.text << " group " << i;
        }
    }
    uint8_t out[16];
    EXPECT_EQ(MOX_Ipv6AddrByString(MOX_AF_INET6, nullptr, out), MOX_ERROR);
    EXPECT_EQ(MOX_Ipv6AddrByString(MOX_AF_INET6, "::1", nullptr), MOX_ERROR);
    // Spaces alone are accepted, as a case above shows, so only the length of 303 characters can
    // cause this refusal.
    const std::string overlong = std::string(300, ' ') + "::1";
    EXPECT_EQ(MOX_Ipv6AddrByString(MOX_AF_INET6, overlong.c_str(), out), MOX_ERROR);  // refused, not cut
}

TEST(MoxAddrText, Ipv6TextsAreWrittenInTheShortForm) {
    struct Case {
        uint16_t groups[8];
        const char* text;
    } cases[] = {
        {{0}, "::"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{1, 0, 0, 2, 0, 0, 0, 3}, "1:0:0:2::3"},
        {{1, 0, 0, 2, 0, 0, 3, 4}, "1::2:0:0:3:4"},
        {{1, 0, 2, 3, 4, 5, 6, 7}, "1:0:2:3:4:5:6:7"},
        {{0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001}, "::ffff:10.0.0.1"},
        {{0, 0, 0, 0, 0, 0, 0x0a00, 0x0001}, "::10.0.0.1"},
        {{0xfe80, 0, 0, 0, 0, 0, 0, 0}, "fe80::"},
        {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 0xff}, "2001:db8::ff"},
        {{0xabcd, 0xef01, 0x2345, 0x6789, 0xabcd, 0xef01, 0x2345, 0x6789}, "abcd:ef01:2345:6789:abcd:ef01:2345:6789"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(v6_text(c.groups), c.text);

    const uint8_t loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    char buf[4];
    EXPECT_EQ(MOX_Ipv6ToString(loop, buf, 3), nullptr);  // one byte short of "::1" and its zero
    // Three characters and the terminating zero fill the buffer exactly; success returns the
    // caller's own buffer.
    EXPECT_EQ(MOX_Ipv6ToString(loop, buf, 4), buf);
    EXPECT_STREQ(buf, "::1");
    EXPECT_EQ(MOX_Ipv6ToString(nullptr, buf, 4), nullptr);
    EXPECT_EQ(MOX_Ipv6ToString(loop, buf, 0), nullptr);
}

// Writing and parsing are checked against each other here, so an error that both share would pass;
// the fixed tables in the other tests cover that. The inputs differ between runs, so each failure
// after the writing prints the text concerned.
TEST(MoxAddrText, RandomAddressesRoundTrip) {
    for (int i = 0; i < 2000; ++i) {
        uint8_t b[16];
        ASSERT_EQ(MOX_RandBytes(b, sizeof(b)), MOX_OK);
        // Zero some groups so that "::" forms turn up often.
        const uint32_t mask = MOX_Rand();
        // Bits 0 to 7 of the mask each clear one group, both bytes together.
        for (int g = 0; g < 8; ++g)
            if ((mask >> g) & 1u) b[2 * g] = b[2 * g + 1] = 0;
        // Uses the mask bits above those that cleared the groups, so about one address in four is
        // mapped whatever the zero pattern. Bytes 12 to 15 keep their values as the IPv4 part.
        if ((mask >> 8) % 4 == 0) {  // IPv4-mapped
            std::memset(b, 0, 10);
            b[10] = b[11] = 0xff;
        }
        char text[MOX_ADDR_TEXT_MAX];
        ASSERT_NE(MOX_Ipv6ToString(b, text, sizeof(text)), nullptr);
        uint8_t back[16];
        ASSERT_EQ(MOX_Ipv6AddrByString(MOX_AF_INET6, text, back), MOX_OK) << text;
        ASSERT_EQ(std::memcmp(b, back, 16), 0) << text;

        char t4[16];
        // The first four bytes of the same address serve as an IPv4 address; 16 bytes hold the
        // longest text, 15 characters and a zero.
        ASSERT_NE(MOX_Ipv4ToString(b, t4, sizeof(t4)), nullptr);
        uint8_t b4[4];
        ASSERT_EQ(MOX_Ipv4AddrByString(t4, b4), MOX_OK) << t4;
        ASSERT_EQ(std::memcmp(b, b4, 4), 0) << t4;
    }
}

// The value of a field decides, not its number of digits: 0000000255 passes and 0256 fails. The
// field of twenty nines is larger than 64 bits can hold, so a parser that let its sum wrap could
// take it for a small number.
TEST(MoxAddrText, Ipv4FieldsAreDecimalWithOrWithoutLeadingZeros) {
    struct Case {
        const char* text;
        bool ok;
        uint8_t bytes[4];
    } cases[] = {
        {"10.0.0.01", true, {10, 0, 0, 1}},
        {"010.000.000.001", true, {10, 0, 0, 1}},
        {"192.168.001.010", true, {192, 168, 1, 10}},
        {"0000000255.0.0.0", true, {255, 0, 0, 0}},
        {"08.09.0.0", true, {8, 9, 0, 0}},  // no octal reading anywhere
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"1.2.3.0256", false, {0}},
        {"1.2.3.99999999999999999999", false, {0}},
        {"1.2.3", false, {0}},
        {"1.2.3.4.5", false, {0}},
        {"1.2.3.", false, {0}},
        {".1.2.3", false, {0}},
        {"1.2.3.4x", false, {0}},
        {"-1.2.3.4", false, {0}},
        {"+1.2.3.4", false, {0}},
        {"0x1.2.3.4", false, {0}},
    };
    for (const Case& c : cases) {
        // The pattern is what the refusal branch below looks for: a parser that stored fields as
        // it went would have overwritten the first byte before finding the bad one.
        uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        ASSERT_EQ(MOX_Ipv4AddrByString(c.text, out), c.ok ? MOX_OK : MOX_ERROR) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::memcmp(out, c.bytes, 4), 0) << c.text;
        } else {
            EXPECT_EQ(out[0], 0xAA) << c.text;  // untouched on refusal
        }
    }
    // The address record and the text-to-bytes form read the same fields.
    MOX_ADDR_T a;
    ASSERT_EQ(MOX_MakeAddrByString(MOX_AF_INET, "010.0.0.01", 80, &a), MOX_OK);
    char text[MOX_ADDR_TEXT_MAX];
    EXPECT_STREQ(MOX_AddrToString(&a, text, sizeof(text)), "10.0.0.1");
    EXPECT_EQ(MOX_MakeAddrByString(MOX_AF_INET, "255.255.255.0255", 80, &a), MOX_ERROR);
    // Sized for IPv6, since the call decides the family from the text; an IPv4 result uses the
    // first four bytes.
    uint8_t any[16];
    int32_t family = 0;
    ASSERT_EQ(MOX_IpAddrByString("127.000.000.001", any, &family), MOX_OK);
    EXPECT_EQ(family, MOX_AF_INET);
    EXPECT_EQ(any[0], 127);
    EXPECT_EQ(any[3], 1);
}

TEST(MoxAddrText, Ipv4TextsAndAddressRecords) {
    const uint8_t b[4] = {192, 168, 100, 200};
    char buf[16];
    EXPECT_EQ(MOX_Ipv4ToString(b, buf, 16), buf);
    EXPECT_STREQ(buf, "192.168.100.200");
    // The text has 15 characters, so 15 bytes leave no room for the zero.
    EXPECT_EQ(MOX_Ipv4ToString(b, buf, 15), nullptr);
    EXPECT_EQ(MOX_Ipv4ToString(nullptr, buf, 16), nullptr);

    // An empty text is accepted for both families and a null one for IPv4, but an unknown family
    // fails even with an empty text. A trailing space is refused here, unlike in IPv6 texts.
    struct Case {
        int32_t family;
        const char* text;
        int32_t rc;
    } cases[] = {
        {MOX_AF_INET, "", MOX_OK},
        {MOX_AF_INET, nullptr, MOX_OK},
        {MOX_AF_INET, "10.0.0.1", MOX_OK},
        {MOX_AF_INET, "255.255.255.255", MOX_ERROR},
        {MOX_AF_INET, "1.2.3", MOX_ERROR},
        {MOX_AF_INET, "1.2.3.4.5", MOX_ERROR},
        {MOX_AF_INET, "1.2.3.256", MOX_ERROR},
        {MOX_AF_INET, "0x7f.0.0.1", MOX_ERROR},
        {MOX_AF_INET, "010.0.0.1", MOX_OK},
        {MOX_AF_INET, "1.2.3.00256", MOX_ERROR},
        {MOX_AF_INET, "1..2.3", MOX_ERROR},
        {MOX_AF_INET, "1.2.3.4 ", MOX_ERROR},
        {MOX_AF_INET, "2130706433", MOX_ERROR},
        {MOX_AF_INET6, "", MOX_OK},
        {MOX_AF_INET6, "::1", MOX_OK},
        {MOX_AF_INET6, "1::2::3", MOX_ERROR},
        {5, "1.2.3.4", MOX_ERROR},
        {5, "", MOX_ERROR},
    };
    for (const Case& c : cases) {
        MOX_ADDR_T a;
        // Starts the record from a non-zero pattern, so the zero bytes checked below must have
        // been written by the call.
        std::memset(&a, 0x5A, sizeof(a));
        ASSERT_EQ(MOX_MakeAddrByString(c.family, c.text, 80, &a), c.rc) << (c.text ? c.text : "(null)");
        if (c.rc != MOX_OK) continue;
        EXPECT_EQ(MOX_GetAddrFamily(&a), c.family);
        EXPECT_EQ(MOX_GetAddrPort(&a), 80);
        // Reads the record as raw bytes because its layout matters to the socket calls: port 80 is
        // 0x0050, so byte 2 is 0 and byte 3 is 80.
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&a);
        EXPECT_EQ(raw[2], 0);  // port in network byte order
        EXPECT_EQ(raw[3], 80);
        if (c.family == MOX_AF_INET) {  // bytes not named for IPv4 are zero
            // Family, port and IPv4 address take the first eight bytes; the rest must not keep the
            // 0x5A pattern.
            for (size_t i = 8; i < sizeof(a); ++i)
                EXPECT_EQ(raw[i], 0) << i;
        }
    }

    MOX_ADDR_T any;
    ASSERT_EQ(MOX_MakeAddrByString(MOX_AF_INET, "", 80, &any), MOX_OK);
    char text[MOX_ADDR_TEXT_MAX];
    EXPECT_STREQ(MOX_AddrToString(&any, text, sizeof(text)), "0.0.0.0");

    MOX_ADDR_T v6;
    ASSERT_EQ(MOX_MakeAddrByString(MOX_AF_INET6, "2001:db8::5", 8080, &v6), MOX_OK);
    MOX_ADDR_INFO_T info;
    ASSERT_EQ(MOX_GetAddrInfoRecord(&v6, &info), MOX_OK);
    EXPECT_EQ(info.family, MOX_AF_INET6);
    EXPECT_EQ(info.port, 8080);
    EXPECT_EQ(info.addr[15], 5);
    uint32_t v4 = 0;
    // Each getter serves its own family only: the IPv6 record has no IPv4 form, and the IPv4
    // record below is not turned into a mapped IPv6 address.
    EXPECT_EQ(MOX_GetAddrV4(&v6, &v4), MOX_ERROR);
    uint8_t bytes[16];
    EXPECT_EQ(MOX_GetAddrV6(&v6, bytes), MOX_OK);
    EXPECT_EQ(MOX_GetAddrV6(&any, bytes), MOX_ERROR);
    EXPECT_EQ(MOX_GetAddrFamily(nullptr), MOX_ERROR);

    uint8_t out[16];
    int32_t family = 0;
    EXPECT_EQ(MOX_IpAddrByString("fe80::1", out, &family), MOX_OK);
    EXPECT_EQ(family, MOX_AF_INET6);
    // The family still holds the IPv6 value from the call before, so the IPv4 value below shows
    // that the call sets it anew.
    EXPECT_EQ(MOX_IpAddrByString("127.0.0.1", out, &family), MOX_OK);
    EXPECT_EQ(family, MOX_AF_INET);
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(MOX_IpAddrByString("127.1", out, &family), MOX_ERROR);
}

}  // namespace
