// The stand-ins' operating system layer on POSIX: the dynamic loader and
// plain sockets.
#include "siblings/common/StandinPlatform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace standin {
namespace {

// Finds and loads shared libraries through the dynamic loader and runs TCP connections on plain
// descriptors. ConnectTcp does its waiting in slices of this length, so that a stop request is
// noticed between two polls. It hands out a blocking socket, which SendAll and Receive rely on. To
// end a connection that another thread is reading, call ShutdownSocket, let that thread finish,
// and then call CloseSocket.
enum : int { POLL_SLICE_MS = 50 };

// A steady clock, so a change of the system time cannot stretch or shorten a deadline.
uint64_t NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool Stopped(const std::atomic<bool>* pbStop) { return pbStop && pbStop->load(); }

}  // namespace

std::string ModuleFolderOf(const void* pAddress) {
    Dl_info info;
    std::memset(&info, 0, sizeof(info));
    // dladdr returns 0 when no loaded object contains the address.
    if (!dladdr(pAddress, &info) || !info.dli_fname) return std::string();
    const std::string strPath = info.dli_fname;
    const std::string::size_type nSlash = strPath.find_last_of('/');
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash);
}

// RTLD_NOW makes an unresolved symbol fail here rather than at a later call. RTLD_LOCAL keeps the
// library's symbols from resolving references in libraries loaded afterwards.
void* OpenLibrary(const char* pszPath) { return dlopen(pszPath, RTLD_NOW | RTLD_LOCAL); }

void* LibrarySymbol(void* hLibrary, const char* pszName) { return dlsym(hLibrary, pszName); }

void CloseLibrary(void* hLibrary) { dlclose(hLibrary); }

SocketHandle ConnectTcp(const std::string& strHost, uint16_t uPort, uint32_t uTimeoutMs,
                        const std::atomic<bool>* pbStop) {
    struct addrinfo hints;
    // The zeroed family means AF_UNSPEC, so IPv4 and IPv6 addresses are both tried, in the order
    // the resolver gives them.
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* pList = nullptr;
    if (::getaddrinfo(strHost.c_str(), std::to_string(uPort).c_str(), &hints, &pList) != 0 || !pList) return NO_SOCKET;
    SocketHandle result = NO_SOCKET;
    for (struct addrinfo* p = pList; p && result == NO_SOCKET; p = p->ai_next) {
        int fd = ::socket(p->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) continue;
        // Non-blocking, so that a stop ends a connect in progress.
        const int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        bool bConnected = ::connect(fd, p->ai_addr, p->ai_addrlen) == 0;
        if (!bConnected && errno == EINPROGRESS) {
            // Each address gets the full timeout. The deadline is checked between slices only:
            // with 120 ms, polls start at about 0, 50 and 100 ms, and the last may end near 150.
            const uint64_t uDeadline = NowMs() + uTimeoutMs;
            while (!Stopped(pbStop) && NowMs() < uDeadline) {
                struct pollfd pfd = {fd, POLLOUT, 0};
                int r = ::poll(&pfd, 1, POLL_SLICE_MS);
                if (r < 0) break;
                if (r == 0) continue;
                // A refused connect also ends the poll, so SO_ERROR must tell success from
                // failure.
                int err = 0;
                socklen_t len = sizeof(err);
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                bConnected = err == 0;
                break;
            }
        }
        // Checks the stop again, because it may have come while the connect was completing; the
        // socket is then closed instead of returned.
        if (bConnected && !Stopped(pbStop)) {
            ::fcntl(fd, F_SETFL, flags);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            result = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(pList);
    return result;
}

bool SendAll(SocketHandle s, const char* pData, size_t nLength) {
    size_t nSent = 0;
    while (nSent < nLength) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return; without it SIGPIPE could end the process.
        ssize_t n = ::send(static_cast<int>(s), pData + nSent, nLength - nSent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        nSent += static_cast<size_t>(n);
    }
    return true;
}

int WaitReadable(SocketHandle s, uint32_t uMs) {
    struct pollfd pfd = {static_cast<int>(s), POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(uMs));
    // A hang-up or socket error also counts as 1; the Receive that follows then reports it as 0 or
    // -1.
    return r < 0 ? -1 : (r == 0 ? 0 : 1);
}

long Receive(SocketHandle s, char* pBuffer, size_t nLength) {
    ssize_t n = ::recv(static_cast<int>(s), pBuffer, nLength, 0);
    return n < 0 ? -1 : static_cast<long>(n);
}

// Leaves the descriptor open, so its number cannot be reused while another thread still waits on
// it.
void ShutdownSocket(SocketHandle s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }

void CloseSocket(SocketHandle s) { ::close(static_cast<int>(s)); }

}  // namespace standin
