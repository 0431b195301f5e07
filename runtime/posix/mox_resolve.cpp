// The host name, and the resolver's failures as contract errors.
#include <netdb.h>
#include <unistd.h>

#include <climits>

#include "runtime/bsd/mox_bsd.h"
#include "runtime/src/mox_resolvecommon.h"

// Maps the resolver's "no such name" and "no address" results to one not-found error and other
// codes to the unknown error, and fetches the local host name.
int32_t mox_resolve_error(int rc) {
    return rc == EAI_NONAME || rc == EAI_NODATA ? MOX_WSAHOST_NOT_FOUND : MOX_WSAEUNKNOWN;
}

int32_t MOX_GetHostName(char* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0) return MOX_ERROR;
    char name[HOST_NAME_MAX + 1];
    if (::gethostname(name, sizeof(name)) != 0) return MOX_ERROR;
    // gethostname need not terminate a name it had to cut.
    name[HOST_NAME_MAX] = '\0';
    return mox_copy_host_name(name, buffer, length);
}
