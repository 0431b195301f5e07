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

uint32_t MOX_Rand() {
    uint32_t value = 0;
    if (MOX_RandBytes(&value, sizeof(value)) != MOX_OK) {
        // Without the system's source there is no safe value; the host keeps
        // running and callers that need one use MOX_RandBytes and fail.
        MOX_OutputDebug("MOX_Rand: the kernel's random source failed");
        return MOX_RAND_FAILED;
    }
    return value;
}

int32_t MOX_UuidCreate(uint8_t* outUuid16) {
    enum : uint8_t { kVersion4 = 0x40, kVariant = 0x80 };
    if (outUuid16 == nullptr || MOX_RandBytes(outUuid16, 16) != MOX_OK) return MOX_ERROR;
    // Version in the high nibble of the third field (stored little-endian), RFC 4122 variant.
    outUuid16[7] = static_cast<uint8_t>((outUuid16[7] & 0x0F) | kVersion4);
    outUuid16[8] = static_cast<uint8_t>((outUuid16[8] & 0x3F) | kVariant);
    return MOX_OK;
}
