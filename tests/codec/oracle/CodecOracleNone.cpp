// No OpenSSL on this platform: the comparison tests skip themselves, so
// reaching a reference function is a fault of the test, never a pass.
#include <cstdio>
#include <cstdlib>

#include "tests/codec/CodecOracle.h"

namespace codectest {
namespace {
[[noreturn]] void NoReference(const char* pszName) {
    std::fprintf(stderr, "%s: no OpenSSL on this platform; the test must start with its REQUIRE_OPENSSL() check\n",
                 pszName);
    std::abort();
}
}  // namespace

bool HaveOpenSsl() { return false; }
std::string OsslBase64(const Bytes&) { NoReference("OsslBase64"); }
Bytes OsslDigest(EOsslDigest, const Bytes&) { NoReference("OsslDigest"); }
Bytes OsslEcb(EOsslCipher, const uint8_t*, const Bytes&, bool) { NoReference("OsslEcb"); }

}  // namespace codectest
