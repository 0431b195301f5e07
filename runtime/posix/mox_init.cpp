// The start and stop steps on POSIX: a pthread key for the process-wide
// thread-local slot; sockets and extras need nothing.
#include <pthread.h>

#include <cstdint>

#include "runtime/src/mox_startstop.h"

namespace {
pthread_key_t g_tlsKey{};  // valid while the start holds the slot
}  // namespace

// Sockets need no start here; sends use MSG_NOSIGNAL instead of a
// process-wide SIGPIPE setting.
bool mox_sockets_start() { return true; }

void mox_sockets_stop() {}

bool mox_tls_slot_reserve() { return pthread_key_create(&g_tlsKey, nullptr) == 0; }

void mox_tls_slot_release() { pthread_key_delete(g_tlsKey); }

bool mox_tls_slot_set(uint32_t value) {
    return pthread_setspecific(g_tlsKey, reinterpret_cast<void*>(static_cast<uintptr_t>(value))) == 0;
}

uint32_t mox_tls_slot_get() {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pthread_getspecific(g_tlsKey)));
}

void mox_extras_load() {}

void mox_extras_unload() {}
