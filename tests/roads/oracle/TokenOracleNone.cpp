// No OpenSSL on this platform: the token tests that need a reference skip
// themselves, so reaching one is a fault of the test, never a pass.
#include <cstdio>
#include <cstdlib>

#include "tests/roads/TokenOracle.h"

namespace tokentest {
namespace {
[[noreturn]] void NoReference(const char* pszName) {
    std::fprintf(stderr, "%s: no OpenSSL on this platform; the test must start with ROADS_REQUIRE_OPENSSL()\n",
                 pszName);
    std::abort();
}
}  // namespace

bool HaveOpenSsl() { return false; }
Bytes OsslDes(const uint8_t*, const Bytes&, bool) { NoReference("OsslDes"); }
std::string OsslBase64(const Bytes&) { NoReference("OsslBase64"); }

}  // namespace tokentest
