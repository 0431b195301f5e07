// WWW-Authenticate values: the auth-param parser and the Digest answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/http/CDigestAuth.h"

using namespace gafren;

// Runs the same value through the parser alone and through the Digest class, which builds an
// answer only once it has accepted the challenge. Results are dropped, so only a crash or a
// sanitizer report fails.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string value(reinterpret_cast<const char*>(data), size);
    std::vector<gafren::HttpChallenge> challenges;
    gafren::ParseHttpChallenges(value.data(), value.size(), challenges);
    gafren::CDigestAuth digest;
    if (digest.SetChallenge({value}) == gafren::DIGEST_CHALLENGE_OK) {
        digest.BuildAuthorization("user", "pass", "GET", "/ZEDRA/System/deviceInfo");
    }
    return 0;
}
