/*
 * Makes FIFOs for tests through mkfifo and removes them on destruction. One kind is read to its
 * end and counted, the other exists to keep a reader waiting until it is released.
 */
#include "tests/common/TestPipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace testenv {

enum : mode_t { FIFO_MODE = 0600 };

CNamedPipe::~CNamedPipe() {
    // The path is stored only after mkfifo succeeded, so a failed Make leaves a file already at
    // that path alone.
    if (!m_strPath.empty()) unlink(m_strPath.c_str());
}

bool CNamedPipe::Make(const std::string& strFolder, const std::string& strName) {
    const std::string strPath = strFolder + "/" + strName;
    if (mkfifo(strPath.c_str(), FIFO_MODE) != 0) return false;
    m_strPath = strPath;
    return true;
}

// The FIFO is opened only here: the writer's open waits for this reader.
int64_t CNamedPipe::Drain() {
    const int iFd = open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (iFd < 0) return -1;
    char buf[4096];
    int64_t nTotal = 0;
    for (;;) {
        const ssize_t n = read(iFd, buf, sizeof(buf));
        if (n > 0) {
            nTotal += n;
        } else if (n == 0) {
            // End of file: every writer has closed its end.
            break;
        } else if (errno != EINTR) {
            // A read error discards the count so far.
            nTotal = -1;
            break;
        }
    }
    close(iFd);
    return nTotal;
}

const bool CUnwrittenPipe::kInFolder = true;

CUnwrittenPipe::~CUnwrittenPipe() {
    if (!m_strPath.empty()) unlink(m_strPath.c_str());
}

bool CUnwrittenPipe::Make(const std::string& strFolder, const std::string& strName) {
    const std::string strPath = strFolder + "/" + strName;
    if (mkfifo(strPath.c_str(), FIFO_MODE) != 0) return false;
    m_strPath = strPath;
    return true;
}

// A writer's open that waits for nothing succeeds only while a reader is there.
void CUnwrittenPipe::ReleaseWaitingReader() {
    // Without a reader this open fails at once instead of blocking; with one, the close below
    // gives that reader its end of file.
    const int iFd = open(m_strPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (iFd >= 0) close(iFd);
}

}  // namespace testenv
