// The host name, and the resolver's failures as contract errors.
#include "runtime/bsd/mox_bsd.h"
#include "runtime/src/mox_resolvecommon.h"

// The resolver's codes are the socket error numbers themselves.
int32_t mox_resolve_error(int rc) { return rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA ? MOX_WSAHOST_NOT_FOUND : rc; }

int32_t MOX_GetHostName(char* buffer, uint32_t length) {
    enum : int { kHostNameMax = 256 };
    if (buffer == nullptr || length == 0) return MOX_ERROR;
    char name[kHostNameMax + 1];
    if (::gethostname(name, kHostNameMax) != 0) {
        MOX_SetLastSocketError(WSAGetLastError());
        return MOX_ERROR;
    }
    name[kHostNameMax] = '\0';
    return mox_copy_host_name(name, buffer, length);
}
