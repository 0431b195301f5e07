// Random numbers from the system's cryptographic provider only: these
// values feed client nonces, so a predictable fallback (tick, rand()) is
// never used.
#include "runtime/win32/mox_win32.h"

#include <wincrypt.h>

#include <atomic>

#include "runtime/mox_testhook.h"

namespace {
std::atomic<bool> g_bFailForTest{false};
}  // namespace

void MOX_TestSetRandFailure(int fail) { g_bFailForTest.store(fail != 0); }

int32_t MOX_RandBytes(void* buffer, uint32_t length) {
    if (buffer == nullptr) return MOX_ERROR;
    if (g_bFailForTest.load()) return MOX_ERROR;
    if (length == 0) return MOX_OK;
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return MOX_ERROR;
    const BOOL ok = CryptGenRandom(provider, length, static_cast<BYTE*>(buffer));
    CryptReleaseContext(provider, 0);
    return ok ? MOX_OK : MOX_ERROR;
}
