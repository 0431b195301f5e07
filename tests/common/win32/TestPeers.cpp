// The test peers on Windows: the servers and programs the suites talk to
// run on the Linux side only, so no peer is required here and no program
// is found; a case that needs one says so and is skipped (testpeers.h).
// Files are plain files on both sides.
#include <fstream>
#include <sstream>

#include "tests/common/testpeers.h"

namespace testpeers {

bool PeersRequired() { return false; }

std::string FindProgram(const std::string&) { return std::string(); }

// The mode bits have no Windows form; the file is written as given.
void WriteFile(const std::string& strPath, const std::string& strText, int) {
    std::ofstream f(strPath, std::ios::binary | std::ios::trunc);
    f << strText;
}

std::string ReadFile(const std::string& strPath) {
    std::ifstream f(strPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace testpeers
