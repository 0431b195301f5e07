#include "tools/devsim/devsim_listen.h"

namespace devsim {

namespace {
enum : int32_t { LISTEN_BACKLOG = 16 };
}

MOX_SOCKET OpenListener(const std::string& strHost, uint16_t uPort, uint16_t* pBoundPort) {
    const int32_t family = strHost.find(':') != std::string::npos ? MOX_AF_INET6 : MOX_AF_INET;
    MOX_ADDR_T addr;
    if (pBoundPort == nullptr || MOX_MakeAddrByString(family, strHost.c_str(), uPort, &addr) != MOX_OK) {
        return MOX_INVALID_SOCKET;
    }
    MOX_SOCKET s = MOX_SocketCreate(family, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    if (s == MOX_INVALID_SOCKET) {
        return MOX_INVALID_SOCKET;
    }
    MOX_SetReuseAddr(s);
    MOX_ADDR_T local;
    if (MOX_SocketBind(s, &addr) != MOX_OK || MOX_SocketListen(s, LISTEN_BACKLOG) != MOX_OK ||
        MOX_GetLocalAddr(s, &local) != MOX_OK) {
        MOX_SocketClose(s);
        return MOX_INVALID_SOCKET;
    }
    *pBoundPort = static_cast<uint16_t>(MOX_GetAddrPort(&local));
    return s;
}

}  // namespace devsim
