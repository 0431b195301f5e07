// Random numbers from the kernel's source only: these values feed client
// nonces, so a predictable fallback (tick, rand()) is never used.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "runtime/mox.h"
#include "runtime/mox_testhook.h"

namespace {

std::atomic<bool> g_bFailForTest{false};

bool read_urandom(uint8_t* p, size_t n) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            ::close(fd);
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    ::close(fd);
    return true;
}

}  // namespace

void MOX_TestSetRandFailure(int fail) { g_bFailForTest.store(fail != 0); }

int32_t MOX_RandBytes(void* buffer, uint32_t length) {
    if (buffer == nullptr) return MOX_ERROR;
    if (g_bFailForTest.load()) return MOX_ERROR;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    size_t n = length;
    while (n > 0) {
        const ssize_t r = getrandom(p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return read_urandom(p, n) ? MOX_OK : MOX_ERROR;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return MOX_OK;
}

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
