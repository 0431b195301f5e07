// The start and stop steps on Windows: Windows Sockets 2.2, the
// process-wide thread-local slot and the IP helper library.
#include "runtime/win32/mox_win32.h"

#include <cstring>
#include <mutex>

#include "runtime/src/mox_startstop.h"

namespace {

enum : WORD { kWinsockVersion = MAKEWORD(2, 2) };
const char kIpHelperFile[] = "Iphlpapi.dll";

// Held under the start lock.
struct CMoxWin32State {
    DWORD m_dwTlsSlot = TLS_OUT_OF_INDEXES;
    HMODULE m_hIpHelper = nullptr;
    PFN_GetAdaptersAddresses m_pfnGetAdaptersAddresses = nullptr;
    PFN_GetIfEntry2 m_pfnGetIfEntry2 = nullptr;
};

CMoxWin32State g_state;

}  // namespace

PFN_GetAdaptersAddresses mox_win32_adapters_entry() {
    std::lock_guard<std::mutex> lock(mox_start_lock());
    return g_state.m_pfnGetAdaptersAddresses;
}

PFN_GetIfEntry2 mox_win32_ifentry_entry() {
    std::lock_guard<std::mutex> lock(mox_start_lock());
    return g_state.m_pfnGetIfEntry2;
}

bool mox_sockets_start() {
    WSADATA data;
    return WSAStartup(kWinsockVersion, &data) == 0;
}

void mox_sockets_stop() { WSACleanup(); }

bool mox_tls_slot_reserve() {
    g_state.m_dwTlsSlot = TlsAlloc();
    return g_state.m_dwTlsSlot != TLS_OUT_OF_INDEXES;
}

void mox_tls_slot_release() {
    TlsFree(g_state.m_dwTlsSlot);
    g_state.m_dwTlsSlot = TLS_OUT_OF_INDEXES;
}

bool mox_tls_slot_set(uint32_t value) {
    return TlsSetValue(g_state.m_dwTlsSlot, reinterpret_cast<void*>(static_cast<uintptr_t>(value))) != FALSE;
}

uint32_t mox_tls_slot_get() {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(TlsGetValue(g_state.m_dwTlsSlot)));
}

// The IP helper is a system library: it is loaded from the system folder
// by its full path, never found through the search path. A missing IP
// helper is no error: the adapter list then fails.
void mox_extras_load() {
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

void mox_extras_unload() {
    g_state.m_pfnGetAdaptersAddresses = nullptr;
    g_state.m_pfnGetIfEntry2 = nullptr;
    if (g_state.m_hIpHelper != nullptr) {
        FreeLibrary(g_state.m_hIpHelper);
        g_state.m_hIpHelper = nullptr;
    }
}
