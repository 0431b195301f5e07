// The test peers on Windows: the servers and programs the suites talk to
// run on the Linux side only, so no peer is required here; a case that
// needs one says so and is skipped (testpeers.h).
#include "tests/common/testpeers.h"

namespace testpeers {

bool PeersRequired() { return false; }

}  // namespace testpeers
