// Counted start and stop of the runtime on Windows: Windows Sockets 2.2,
// the family tables, the process-wide thread-local slot and the IP helper
// library, set up by the first start and taken down by the last stop.
#include "runtime/win32/mox_win32.h"

#include <cstring>
#include <mutex>

#include "runtime/src/mox_hooks.h"

namespace {

enum : WORD { kWinsockVersion = MAKEWORD(2, 2) };
const char kIpHelperFile[] = "Iphlpapi.dll";

struct CMoxRuntimeState {
    uint32_t m_uStartCount = 0;
    bool m_bSocketsStarted = false;
    bool m_bMsgqReady = false;
    bool m_bTpoolReady = false;
    bool m_bTlsReserved = false;
    bool m_bAioPresent = false;
    DWORD m_dwTlsSlot = TLS_OUT_OF_INDEXES;
    HMODULE m_hIpHelper = nullptr;
    PFN_GetAdaptersAddresses m_pfnGetAdaptersAddresses = nullptr;
    PFN_GetIfEntry2 m_pfnGetIfEntry2 = nullptr;
};

std::mutex g_startLock;  // constant-initialised: exists from load to unload
std::mutex g_aioLock;
CMoxRuntimeState g_state;

// The IP helper is a system library: it is loaded from the system folder
// by its full path, never found through the search path.
void load_ip_helper() {
    char path[MAX_PATH];
    const UINT n = GetSystemDirectoryA(path, sizeof(path));
    if (n == 0 || n + 1 + sizeof(kIpHelperFile) > sizeof(path)) return;
    path[n] = '\\';
    std::memcpy(path + n + 1, kIpHelperFile, sizeof(kIpHelperFile));
    g_state.m_hIpHelper = LoadLibraryExA(path, nullptr, 0);
    if (g_state.m_hIpHelper == nullptr) return;
    g_state.m_pfnGetAdaptersAddresses = reinterpret_cast<PFN_GetAdaptersAddresses>(
        reinterpret_cast<void*>(GetProcAddress(g_state.m_hIpHelper, "GetAdaptersAddresses")));
    g_state.m_pfnGetIfEntry2 =
        reinterpret_cast<PFN_GetIfEntry2>(reinterpret_cast<void*>(GetProcAddress(g_state.m_hIpHelper, "GetIfEntry2")));
}

void unload_ip_helper() {
    g_state.m_pfnGetAdaptersAddresses = nullptr;
    g_state.m_pfnGetIfEntry2 = nullptr;
    if (g_state.m_hIpHelper != nullptr) {
        FreeLibrary(g_state.m_hIpHelper);
        g_state.m_hIpHelper = nullptr;
    }
}

// Takes down what the first start set up, in the stop order.
void undo_modules() {
    if (g_state.m_bSocketsStarted) {
        WSACleanup();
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
        TlsFree(g_state.m_dwTlsSlot);
        g_state.m_dwTlsSlot = TLS_OUT_OF_INDEXES;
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

PFN_GetAdaptersAddresses mox_win32_adapters_entry() {
    std::lock_guard<std::mutex> lock(g_startLock);
    return g_state.m_pfnGetAdaptersAddresses;
}

PFN_GetIfEntry2 mox_win32_ifentry_entry() {
    std::lock_guard<std::mutex> lock(g_startLock);
    return g_state.m_pfnGetIfEntry2;
}

int32_t MOX_Init() {
    std::lock_guard<std::mutex> lock(g_startLock);
    if (g_state.m_uStartCount == 0) {
        {
            std::lock_guard<std::mutex> aio(g_aioLock);
            if (!g_state.m_bAioPresent && mox_aio_state_init() == 0) g_state.m_bAioPresent = true;
        }
        bool ok = g_state.m_bAioPresent;
        if (ok) {
            WSADATA data;
            ok = g_state.m_bSocketsStarted = WSAStartup(kWinsockVersion, &data) == 0;
        }
        if (ok) ok = g_state.m_bMsgqReady = mox_msgq_table_init() == 0;
        if (ok) ok = g_state.m_bTpoolReady = mox_tpool_table_init() == 0;
        if (ok) {
            g_state.m_dwTlsSlot = TlsAlloc();
            ok = g_state.m_bTlsReserved = g_state.m_dwTlsSlot != TLS_OUT_OF_INDEXES;
        }
        if (!ok) {
            undo_modules();
            undo_aio();
            return MOX_ERROR;
        }
        // A missing IP helper is no error: the adapter list then fails.
        load_ip_helper();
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
    unload_ip_helper();
    undo_aio();
}

int32_t MOX_InitEx() { return MOX_Init(); }

void MOX_FiniEx() { MOX_Fini(); }

uint32_t MOX_GetVersion() { return MOX_RUNTIME_VERSION; }

int32_t MOX_ProcessTls_SetValue(uint32_t value) {
    std::lock_guard<std::mutex> lock(g_startLock);
    if (!g_state.m_bTlsReserved) return MOX_ERROR;
    return TlsSetValue(g_state.m_dwTlsSlot, reinterpret_cast<void*>(static_cast<uintptr_t>(value))) ? MOX_OK
                                                                                                    : MOX_ERROR;
}

uint32_t MOX_ProcessTls_GetValue() {
    std::lock_guard<std::mutex> lock(g_startLock);
    if (!g_state.m_bTlsReserved) return 0;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(TlsGetValue(g_state.m_dwTlsSlot)));
}
