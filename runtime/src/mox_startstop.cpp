// Counted start and stop of the runtime: the first start sets the families
// up, the last stop takes down exactly what the start set up.
#include "runtime/src/mox_startstop.h"

#include <mutex>

#include "runtime/mox.h"
#include "runtime/src/mox_hooks.h"

namespace {

// Lets several users share one running runtime by counting starts. The count and five flags live
// in g_state: MOX_Init raises a flag as each module comes up, and the undo helpers read the flags
// to take down just those. Start and stop hold g_startLock and take g_aioLock inside it, an order
// new code has to keep. The process slot calls also take the start lock and succeed only while the
// slot is reserved.
struct CMoxRuntimeState {
    uint32_t m_uStartCount = 0;
    bool m_bSocketsStarted = false;
    bool m_bMsgqReady = false;
    bool m_bTpoolReady = false;
    bool m_bTlsReserved = false;
    bool m_bAioPresent = false;
};

std::mutex g_startLock;  // constant-initialised: exists from load to unload
std::mutex g_aioLock;
CMoxRuntimeState g_state;

// Takes down what the first start set up, in the stop order.
void undo_modules() {
    if (g_state.m_bSocketsStarted) {
        mox_sockets_stop();
        g_state.m_bSocketsStarted = false;
    }
    if (g_state.m_bMsgqReady) {
        mox_msgq_table_fini();
        g_state.m_bMsgqReady = false;
    }
    if (g_state.m_bTpoolReady) {
        mox_tpool_table_fini();
        g_state.m_bTpoolReady = false;
    }
    if (g_state.m_bTlsReserved) {
        mox_tls_slot_release();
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

std::mutex& mox_start_lock() { return g_startLock; }

int32_t MOX_Init() {
    std::lock_guard<std::mutex> lock(g_startLock);
    if (g_state.m_uStartCount == 0) {
        {
            std::lock_guard<std::mutex> aio(g_aioLock);
            if (!g_state.m_bAioPresent && mox_aio_state_init() == 0) g_state.m_bAioPresent = true;
        }
        bool ok = g_state.m_bAioPresent;
        // The flag records this module's own result, and the first failure skips the later ones.
        // If mox_tpool_table_init fails, the socket and queue flags are true and the slot flag is
        // still false, so undo_modules stops just those two.
        if (ok) ok = g_state.m_bSocketsStarted = mox_sockets_start();
        if (ok) ok = g_state.m_bMsgqReady = mox_msgq_table_init() == 0;
        if (ok) ok = g_state.m_bTpoolReady = mox_tpool_table_init() == 0;
        if (ok) ok = g_state.m_bTlsReserved = mox_tls_slot_reserve();
        if (!ok) {
            undo_modules();
            undo_aio();
            return MOX_ERROR;
        }
        mox_extras_load();
    }
    // Reached on success alone, so a failed start needs no matching stop.
    ++g_state.m_uStartCount;
    return MOX_OK;
}

void MOX_Fini() {
    std::lock_guard<std::mutex> lock(g_startLock);
    if (g_state.m_uStartCount == 0) return;
    // After two starts the first stop goes from 2 to 1 and returns; the second reaches 0 and tears
    // down.
    if (--g_state.m_uStartCount != 0) return;
    mox_log_fini();
    mox_timer_fini();
    undo_modules();
    mox_mempool_fini();
    mox_extras_unload();
    undo_aio();
}

int32_t MOX_InitEx() { return MOX_Init(); }

void MOX_FiniEx() { MOX_Fini(); }

uint32_t MOX_GetVersion() { return MOX_RUNTIME_VERSION; }

int32_t MOX_ProcessTls_SetValue(uint32_t value) {
    std::lock_guard<std::mutex> lock(g_startLock);
    // Holding the start lock keeps MOX_Fini from releasing the slot between this test and the call
    // below.
    if (!g_state.m_bTlsReserved) return MOX_ERROR;
    return mox_tls_slot_set(value) ? MOX_OK : MOX_ERROR;
}

uint32_t MOX_ProcessTls_GetValue() {
    std::lock_guard<std::mutex> lock(g_startLock);
    if (!g_state.m_bTlsReserved) return 0;
    return mox_tls_slot_get();
}
