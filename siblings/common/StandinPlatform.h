// What the stand-ins need of the operating system, one file per platform
// (posix/, win32/): the folder of a loaded library, loading a library,
// and plain TCP sockets for the stream transport's RTSP client.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

#include "StandinExport.h"  // STANDIN_EXPORT, from the platform folder

namespace standin {

// The folder of the loaded file that holds pAddress ('/' separated, no
// trailing '/'); empty when the loader cannot tell.
std::string ModuleFolderOf(const void* pAddress);

void* OpenLibrary(const char* pszPath);  // null on failure
void* LibrarySymbol(void* hLibrary, const char* pszName);
void CloseLibrary(void* hLibrary);

typedef intptr_t SocketHandle;
constexpr SocketHandle NO_SOCKET = -1;

// A TCP connection to host:port with no-delay set, or NO_SOCKET when every
// address failed, the time ran out or *pbStop turned true meanwhile.
SocketHandle ConnectTcp(const std::string& strHost, uint16_t uPort, uint32_t uTimeoutMs,
                        const std::atomic<bool>* pbStop);
bool SendAll(SocketHandle s, const char* pData, size_t nLength);
// 1 readable, 0 nothing within uMs, -1 failure.
int WaitReadable(SocketHandle s, uint32_t uMs);
// Bytes read (> 0), 0 when the peer closed, -1 on failure.
long Receive(SocketHandle s, char* pBuffer, size_t nLength);
void ShutdownSocket(SocketHandle s);  // wakes a thread waiting on the socket
void CloseSocket(SocketHandle s);

}  // namespace standin
