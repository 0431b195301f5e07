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

// Fills buffers with random bytes from getrandom, and turns to /dev/urandom for the remainder if
// that call fails. While this switch is set, MOX_RandBytes fails before it touches the buffer, so
// callers' error paths can be exercised.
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
        // p and n have already moved past the bytes received: if 256 of 1000 have arrived, the
        // fallback reads just the other 744. After MOX_ERROR the buffer may be partly filled.
        if (r <= 0) return read_urandom(p, n) ? MOX_OK : MOX_ERROR;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return MOX_OK;
}
