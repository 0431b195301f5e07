// Counted start and stop of the runtime: the first start sets the families
// up, the last stop takes down exactly what the start set up.
#include <pthread.h>

#include <mutex>

#include "runtime/mox.h"
#include "runtime/src/mox_hooks.h"

namespace {

struct CMoxRuntimeState {
    uint32_t m_uStartCount = 0;
    bool m_bSocketsStarted = false;
    bool m_bMsgqReady = false;
    bool m_bTpoolReady = false;
    bool m_bTlsReserved = false;
    bool m_bAioPresent = false;
    pthread_key_t m_tlsKey{};
};

std::mutex g_startLock;  // constant-initialised: exists from load to unload
std::mutex g_aioLock;
CMoxRuntimeState g_state;

// Takes down what the first start set up, in the stop order.
void undo_modules() {
    g_state.m_bSocketsStarted = false;  // nothing to stop on this platform
    if (g_state.m_bMsgqReady) {
        mox_msgq_table_fini();
        g_state.m_bMsgqReady = false;
    }
    if (g_state.m_bTpoolReady) {
        mox_tpool_table_fini();
        g_state.m_bTpoolReady = false;
    }
    if (g_state.m_bTlsReserved) {
        pthread_key_delete(g_state.m_tlsKey);
        g_state.m_bTlsReserved = false;
    }
}

void undo_aio() {
    std::lock_guard<std::mutex> aio(g_aioLock);
    if (g_state.m_bAioPresent) {
        mox_aio_state_fini();
        g_state.m_bAioPresent = false;
    }
}

}  // namespace

int32_t MOX_Init() {
    std::lock_guard<std::mutex> lock(g_startLock);
    if (g_state.m_uStartCount == 0) {
        {
            std::lock_guard<std::mutex> aio(g_aioLock);
            if (!g_state.m_bAioPresent && mox_aio_state_init() == 0) g_state.m_bAioPresent = true;
        }
        // Sockets need no start here; sends use MSG_NOSIGNAL instead of a
        // process-wide SIGPIPE setting.
        g_state.m_bSocketsStarted = true;
        bool ok = g_state.m_bAioPresent;
        if (ok) ok = g_state.m_bMsgqReady = mox_msgq_table_init() == 0;
        if (ok) ok = g_state.m_bTpoolReady = mox_tpool_table_init() == 0;
        if (ok) ok = g_state.m_bTlsReserved = pthread_key_create(&g_state.m_tlsKey, nullptr) == 0;
        if (!ok) {
            undo_modules();
            undo_aio();
            return MOX_ERROR;
        }
    }
    ++g_state.m_uStartCount;
    return MOX_OK;
}

void MOX_Fini() {
    std::lock_guard<std::mutex> lock(g_startLock);
    if (g_state.m_uStartCount == 0) return;
    if (--g_state.m_uStartCount != 0) return;
    mox_log_fini();
    mox_timer_fini();
    undo_modules();
    mox_mempool_fini();
    undo_aio();
}

int32_t MOX_InitEx() { return MOX_Init(); }

void MOX_FiniEx() { MOX_Fini(); }

uint32_t MOX_GetVersion() { return MOX_RUNTIME_VERSION; }

int32_t MOX_ProcessTls_SetValue(uint32_t value) {
    std::lock_guard<std::mutex> lock(g_startLock);
    if (!g_state.m_bTlsReserved) return MOX_ERROR;
    return pthread_setspecific(g_state.m_tlsKey, reinterpret_cast<void*>(static_cast<uintptr_t>(value))) == 0
               ? MOX_OK
               : MOX_ERROR;
}

uint32_t MOX_ProcessTls_GetValue() {
    std::lock_guard<std::mutex> lock(g_startLock);
    if (!g_state.m_bTlsReserved) return 0;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pthread_getspecific(g_state.m_tlsKey)));
}
