// Helpers shared by the Win32 backend files. The Windows headers are
// included here and only here (and in the backend files themselves).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include "runtime/mox.h"

// Microsecond time of a platform file time (100 ns units since 1601).
int64_t mox_win32_filetime_us(const FILETIME& ft);

// The IP helper's adapter entry, looked up by MOX_Init; null when absent.
typedef ULONG(WINAPI* PFN_GetAdaptersAddresses)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);
PFN_GetAdaptersAddresses mox_win32_adapters_entry();
// Its interface-row entry (counters and link speed); null when absent.
typedef DWORD(WINAPI* PFN_GetIfEntry2)(PMIB_IF_ROW2);
PFN_GetIfEntry2 mox_win32_ifentry_entry();

// Gives a socket the runtime's internal form (non-blocking, so that no
// send or receive can outlast its deadline) and its default settings.
bool mox_win32_adopt_socket(SOCKET s);
// Forgets what the runtime keeps about a socket that is being closed.
void mox_win32_forget_socket(SOCKET s);
