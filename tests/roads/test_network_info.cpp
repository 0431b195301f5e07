// GF_GetNetworkInfo against the machine's adapters as `ip -j addr` reports
// them, and the token binding it sets.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "gafren.h"
#include "runtime/mox.h"
#include "tests/common/TestEnv.h"
#include "tests/common/testpeers.h"
#include "tests/roads/TokenOracle.h"

namespace {

// Standard output of a shell command line, its last line end removed.
bool RunCommand(const std::string& strCommand, std::string* pOut) {
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (!pPipe) return false;
    std::array<char, 512> buf{};
    std::string strOut;
    size_t n;
    // fread does not end the buffer with a NUL, so the text is appended by its byte count.
    while ((n = fread(buf.data(), 1, buf.size(), pPipe)) > 0)
        strOut.append(buf.data(), n);
    const int iStatus = pclose(pPipe);
    while (!strOut.empty() && (strOut.back() == '\n' || strOut.back() == '\r'))
        strOut.pop_back();
    *pOut = strOut;
    // pclose returns the wait status, which is 0 only when the shell exited normally with code 0.
    // The output has been handed over either way.
    return iStatus == 0;
}

// "<address> <hardware address>" of the first non-loopback address of the family.
std::string FirstAddress(const char* pszFamily, const char* pszLoopback) {
    // The filter skips interfaces flagged as loopback, keeps the addresses of the wanted family
    // and puts the interface's hardware address behind each one. An empty list ends as an empty
    // text, so "" means that there is no such address and "?" that the command failed.
    const std::string strFilter =
        std::string("[.[] | select((.flags // []) | index(\"LOOPBACK\") | not) | . as $i | .addr_info[]? | ") +
        "select(.family == \"" + pszFamily + "\" and .local != \"" + pszLoopback +
        "\" and .local != \"0.0.0.0\") | \"\\(.local) \\($i.address // \"\")\"] | first // \"\"";
    std::string strOut;
    if (!RunCommand("ip -j addr | jq -r '" + strFilter + "'", &strOut)) return "?";
    return strOut;
}

// The first six bytes of an "aa:bb:..." text, zeros where it has none.
std::string MacOf(const std::string& strHw) {
    unsigned int b[6] = {};
    std::sscanf(strHw.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    // Six groups of two digits, five colons and the NUL: 12 + 5 + 1 = 18.
    char sz[18];
    std::snprintf(sz, sizeof(sz), "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", b[0], b[1], b[2], b[3], b[4], b[5]);
    return sz;
}

// Writes all eight groups with four digits each, in brackets, without the "::" short form that ip
// prints. An empty text leaves the bytes zero and gives the all-zero address; a text that does not
// parse gives "?".
std::string FullIpv6(const std::string& strText) {
    unsigned char a[16] = {};
    MOX_ADDR_T addr;
    if (!strText.empty() && (MOX_MakeAddrByString(MOX_AF_INET6, strText.c_str(), 0, &addr) != MOX_OK ||
                             MOX_GetAddrV6(&addr, a) != MOX_OK)) {
        return "?";
    }
    // 32 digits, 7 colons, 2 brackets and the NUL make 42.
    char sz[42];
    std::snprintf(sz, sizeof(sz), "[%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x]", a[0],
                  a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
    return sz;
}

void Split(const std::string& strLine, std::string* pAddr, std::string* pHw) {
    // Without a space, as in "" or "?", the whole line becomes the address and the hardware
    // address stays empty.
    const size_t nSpace = strLine.find(' ');
    *pAddr = strLine.substr(0, nSpace);
    *pHw = nSpace == std::string::npos ? "" : strLine.substr(nSpace + 1);
}

}  // namespace

TEST(NetworkInfo, ReportsTheFirstAdaptersAsIpSeesThem) {
    if (!testenv::RunsLinuxPrograms()) GTEST_SKIP() << "ip and jq, which describe the adapters, cannot run here";
    ROADS_REQUIRE_OPENSSL();
    std::string strProbe;
    // Probing first tells a missing program from a failed query, whose "?" the asserts below treat
    // as an error.
    if (!RunCommand("ip -j addr >/dev/null && jq --version", &strProbe)) {
        TESTPEER_UNAVAILABLE("ip (iproute2) and jq");
    }
    std::string strV4, strHw4, strV6, strHw6;
    Split(FirstAddress("inet", "127.0.0.1"), &strV4, &strHw4);
    Split(FirstAddress("inet6", "::1"), &strV6, &strHw6);
    ASSERT_NE(strV4, "?");
    ASSERT_NE(strV6, "?");
    if (strV4.empty() && strV6.empty()) GTEST_SKIP() << "this machine has no address but loopback";

    // The 16 bytes beyond the documented size keep their pattern unless the call writes too far.
    char buf[GF_NETWORK_INFO_SIZE + 16];
    std::memset(buf, 0x5A, sizeof(buf));
    ASSERT_EQ(GF_GetNetworkInfo(buf), 0);
    for (size_t i = GF_NETWORK_INFO_SIZE; i < sizeof(buf); ++i)
        ASSERT_EQ(buf[i], '\x5A') << i;
    const std::string strExpected = "<?xml version=\"1.0\" encoding=\"utf-8\"?><NetInfo><IPv4><IP>" + strV4 +
                                    "</IP><MAC>" + MacOf(strHw4) + "</MAC></IPv4><IPv6><IP>" + FullIpv6(strV6) +
                                    "</IP><MAC>" + MacOf(strHw6) + "</MAC></IPv6></NetInfo>";
    if (!strV4.empty()) {  // an empty text element is written in the writer's own short form
        EXPECT_EQ(std::string(buf), strExpected);
    }
    // These two checks also hold on a machine without an IPv4 address, where the whole document is
    // not compared.
    EXPECT_EQ(std::string(buf).find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(std::string(buf).find("[0000:0000:0000:0000:0000:0000:0000:0001]"), std::string::npos);

    // Tokens are bound to the IPv4 entry from now on.
    char out[GF_ENCRYPT_OUTPUT_SIZE];
    uint32_t uLength = 0;
    ASSERT_EQ(GF_Encrypt(1, "abc", out, &uLength, nullptr, 0), 0);
    const std::string strPlain = tokentest::OpenToken(out);
    // rfind from position 0 matches only at the start, so this tests a prefix and leaves out the
    // random number, which differs from token to token.
    EXPECT_EQ(strPlain.rfind("abc?" + strV4 + "?" + MacOf(strHw4) + "?", 0), 0u) << strPlain;
    char renewed[GF_ENCRYPT_OUTPUT_SIZE];
    // The token just made is the input here: renewing must keep its text, address and hardware
    // address.
    ASSERT_EQ(GF_Encrypt(1, out, renewed, &uLength, nullptr, 1), 0);
    EXPECT_EQ(tokentest::OpenToken(renewed).rfind("abc?" + strV4 + "?" + MacOf(strHw4) + "?", 0), 0u);

    // A second look-up clears and refills the tables: the same document.
    char second[GF_NETWORK_INFO_SIZE];
    ASSERT_EQ(GF_GetNetworkInfo(second), 0);
    EXPECT_STREQ(second, buf);
}
