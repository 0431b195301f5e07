// Random values built on MOX_RandBytes, the same on every platform.
#include "runtime/mox.h"

uint32_t MOX_Rand() {
    uint32_t value = 0;
    if (MOX_RandBytes(&value, sizeof(value)) != MOX_OK) {
        // Without the kernel's source there is no safe value; the host keeps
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
