// The portable runtime: the only layer of the library that talks to the
// operating system. Everything above it takes locks, threads, files,
// sockets, time and debug output from here.
//
// Results are MOX_OK (0) or MOX_ERROR (-1) unless an operation says
// otherwise. Socket failures leave the contract's socket error number
// (mox_winerr.h) readable through MOX_GetLastSocketError().
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "runtime/mox_winerr.h"

// printf-style format checking by the C library the runtime formats with:
// on Windows that is mingw's standard form (%zu, %lld), not the system's.
#if defined(__MINGW32__)
#define MOX_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define MOX_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

// ---------------------------------------------------------------------------
// Common types and results
// ---------------------------------------------------------------------------

typedef void* MOX_HANDLE;  // threads, libraries: null is invalid; files: MOX_INVALID_FILE

enum : int32_t { MOX_OK = 0, MOX_ERROR = -1 };

#define MOX_INVALID_FILE ((MOX_HANDLE)(~(uintptr_t)0))
#define MOX_INFINITE 0xFFFFFFFFu  // a time-out that never ends

enum : uint32_t {
    MOX_RUNTIME_VERSION = 0x0101000Cu,
    MOX_SEM_MAX_COUNT = 0xFFFFu,
    MOX_PATH_MAX = 260,         // bytes of a path buffer, terminator included
    MOX_DEBUG_LINE_MAX = 5120,  // bytes of a debug line buffer
    MOX_ADDR_TEXT_MAX = 128,    // address text buffers of the callers
};

// Stack reservations used across the library.
enum : uint32_t {
    MOX_STACK_DEFAULT = 0,
    MOX_STACK_WORKER = 0x200000u,  // 2 MiB session workers
    MOX_STACK_SMALL = 0x40000u,    // 256 KiB voice-talk threads
    MOX_STACK_LOG = 0x20000u,      // 128 KiB log writer
    MOX_STACK_POOL = 0x100000u,    // 1 MiB fixed-pool threads
};

// A re-entrant lock held by value in its owner. Never copied; create before
// first use, destroy after last use.
typedef struct MOX_MUTEX_T {
    alignas(16) uint8_t m_abStorage[64];
} MOX_MUTEX_T;

// A counting semaphore (maximum 65535 unless created with another maximum).
typedef void* MOX_SEM_T;

typedef uint32_t (*MOX_THREAD_ROUTINE)(void* argument);

// ---------------------------------------------------------------------------
// Start and stop (counted)
// ---------------------------------------------------------------------------

int32_t MOX_Init();
void MOX_Fini();
// The second pair: the same start and stop, sharing the one count.
int32_t MOX_InitEx();
void MOX_FiniEx();
uint32_t MOX_GetVersion();

// The calling thread's last error of the non-socket calls that document one,
// as a contract number (MOX_ERROR_*, mox_winerr.h).
int32_t MOX_GetLastError();
void MOX_SetLastError(int32_t error);

// ---------------------------------------------------------------------------
// Mutex
// ---------------------------------------------------------------------------

int32_t MOX_MutexCreate(MOX_MUTEX_T* m);
int32_t MOX_MutexDestroy(MOX_MUTEX_T* m);
int32_t MOX_MutexLock(MOX_MUTEX_T* m);
int32_t MOX_MutexTryLock(MOX_MUTEX_T* m);  // 0 taken (also when already ours); -1 busy
int32_t MOX_MutexUnlock(MOX_MUTEX_T* m);

// ---------------------------------------------------------------------------
// Semaphore
// ---------------------------------------------------------------------------

int32_t MOX_SemCreate(MOX_SEM_T* sem, uint32_t initialCount);
int32_t MOX_SemCreateEx(MOX_SEM_T* sem, uint32_t initialCount, uint32_t maxCount);
int32_t MOX_SemDestroy(MOX_SEM_T* sem);
int32_t MOX_SemWait(MOX_SEM_T* sem);
int32_t MOX_SemTimedWait(MOX_SEM_T* sem, uint32_t ms);  // MOX_INFINITE: no limit
int32_t MOX_SemPost(MOX_SEM_T* sem);                    // -1 when already at its maximum

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

// stackSize 0: platform default; otherwise the address space reserved for
// the stack. A non-zero `suspended` holds the thread until MOX_Thread_Resume.
int32_t MOX_Thread_Create(MOX_HANDLE* outHandle, MOX_THREAD_ROUTINE startRoutine, void* argument, uint32_t stackSize,
                          int32_t suspended);
int32_t MOX_Thread_Wait(MOX_HANDLE handle);  // joins and closes the handle
void MOX_Thread_Exit();                      // ends the calling thread, exit code 0
// Starts a thread created suspended. A thread already running was never
// suspended (see MOX_Thread_Suspend): -1, MOX_ERROR_NOT_SUPPORTED.
int32_t MOX_Thread_Resume(MOX_HANDLE handle);
// Stopping a running thread at an arbitrary point has no safe POSIX form:
// always -1 with MOX_ERROR_NOT_SUPPORTED.
int32_t MOX_Thread_Suspend(MOX_HANDLE handle);
uint32_t MOX_Thread_GetSelfId();

// Thread priorities and process priority classes of the contract. Each maps
// to a nice value (19, 10, 5, 0, -5, -10, -20 for the thread levels; 19, 10,
// 0, -5, -10, -20 for the classes idle to realtime). Lowering needs no right;
// raising needs one (CAP_SYS_NICE or RLIMIT_NICE): without it -1 with
// MOX_ERROR_ACCESS_DENIED and errno kept. An unknown value is
// MOX_ERROR_INVALID_PARAMETER, a thread that has ended MOX_ERROR_INVALID_HANDLE.
enum : int32_t {
    MOX_THREAD_PRIORITY_IDLE = -15,
    MOX_THREAD_PRIORITY_LOWEST = -2,
    MOX_THREAD_PRIORITY_BELOW_NORMAL = -1,
    MOX_THREAD_PRIORITY_NORMAL = 0,
    MOX_THREAD_PRIORITY_ABOVE_NORMAL = 1,
    MOX_THREAD_PRIORITY_HIGHEST = 2,
    MOX_THREAD_PRIORITY_TIME_CRITICAL = 15,
};
enum : uint32_t {
    MOX_IDLE_PRIORITY_CLASS = 0x40,
    MOX_BELOW_NORMAL_PRIORITY_CLASS = 0x4000,
    MOX_NORMAL_PRIORITY_CLASS = 0x20,
    MOX_ABOVE_NORMAL_PRIORITY_CLASS = 0x8000,
    MOX_HIGH_PRIORITY_CLASS = 0x80,
    MOX_REALTIME_PRIORITY_CLASS = 0x100,
};
int32_t MOX_Thread_SetPriority(MOX_HANDLE handle, int32_t priority);
// The level nearest to the thread's nice value.
int32_t MOX_Thread_GetPriority(MOX_HANDLE handle, int32_t* outPriority);
// Sets the class on every thread of the process (the handle only has to be
// non-null); threads started later inherit it from their creator.
int32_t MOX_SetProcessPriority(MOX_HANDLE handle, uint32_t priorityClass);
// The class nearest to the main thread's nice value.
int32_t MOX_GetProcessPriority(MOX_HANDLE handle, uint32_t* outClass);

// Handle-holder forms: the holder is cleared to null once the handle is gone.
int32_t MOX_Thread_CreateRef(MOX_HANDLE& holder, MOX_THREAD_ROUTINE startRoutine, void* argument, uint32_t stackSize,
                             int32_t suspended);
int32_t MOX_Thread_WaitRef(MOX_HANDLE& holder);
int32_t MOX_Thread_ResumeRef(MOX_HANDLE& holder);
int32_t MOX_Thread_SuspendRef(MOX_HANDLE& holder);
int32_t MOX_Thread_SetPriorityRef(MOX_HANDLE& holder, int32_t priority);
int32_t MOX_SetProcessPriorityRef(MOX_HANDLE& holder, uint32_t priorityClass);
void MOX_Thread_ClearRef(MOX_HANDLE& holder);

// Thread-local slots.
int32_t MOX_ThreadTls_Alloc();  // slot number or -1
int32_t MOX_ThreadTls_SetValue(int32_t slot, void* value);
void* MOX_ThreadTls_GetValue(int32_t slot);
int32_t MOX_ThreadTls_Free(int32_t slot);

// The process-wide slot reserved by MOX_Init.
int32_t MOX_ProcessTls_SetValue(uint32_t value);  // -1 when not reserved
uint32_t MOX_ProcessTls_GetValue();

// ---------------------------------------------------------------------------
// Millisecond tick (monotonic; only differences of readings mean anything)
// ---------------------------------------------------------------------------

uint64_t MOX_GetTickMs();
void MOX_Sleep(uint32_t ms);
void MOX_USleep(uint64_t us);  // sleeps the whole milliseconds in `us`

// ---------------------------------------------------------------------------
// Files and directories
// ---------------------------------------------------------------------------

// Open flags.
enum : uint32_t {
    MOX_FILE_READ = 0x1,
    MOX_FILE_WRITE = 0x2,
    MOX_FILE_CREATE = 0x4,
    MOX_FILE_APPEND = 0x8,
    MOX_FILE_TRUNC = 0x10,
    MOX_FILE_EXCL = 0x40,     // only with MOX_FILE_CREATE
    MOX_FILE_DIRECT = 0x800,  // unbuffered
};

// Mode bits (on open, and in a status record).
enum : uint32_t {
    MOX_MODE_SYSTEM = 0x100,
    MOX_MODE_DELETE_ON_CLOSE = 0x200,
    MOX_MODE_READONLY = 0x1000,
    MOX_MODE_WRITABLE = 0x6000,
    MOX_MODE_HIDDEN = 0x8000,
};

// Kinds in a status record, and in a directory entry.
enum : uint32_t {
    MOX_KIND_CHAR = 1,
    MOX_KIND_DISK = 2,
    MOX_KIND_PIPE = 4,
    MOX_KIND_OTHER = 8,
    MOX_KIND_ENTRY_DEVICE = 1,
    MOX_KIND_ENTRY_LINK = 64,
    MOX_KIND_ENTRY_DIR = 256,
    MOX_KIND_ENTRY_FILE = 512,
};

enum : int32_t { MOX_SEEK_SET = 0, MOX_SEEK_CUR = 1, MOX_SEEK_END = 2 };

typedef struct MOX_FILESTAT_T {
    uint32_t kind;
    void* owner;  // always null
    void* group;  // always null
    uint32_t mode;
    uint32_t volume;
    uint32_t links;
    uint64_t index;
    uint64_t size;
    int64_t accessTimeUs;  // microseconds since 1970-01-01 00:00 UTC
    int64_t createTimeUs;
    int64_t writeTimeUs;
} MOX_FILESTAT_T;

typedef struct MOX_DIRENT_T {
    char name[MOX_PATH_MAX];
    MOX_FILESTAT_T stat;
} MOX_DIRENT_T;

typedef struct MOX_DIR_T MOX_DIR_T;  // opaque directory reading handle

MOX_HANDLE MOX_OpenFile(const char* path, uint32_t flags, uint32_t mode);
int32_t MOX_CloseFile(MOX_HANDLE handle);
int32_t MOX_ReadFile(MOX_HANDLE handle, void* buffer, uint32_t count, uint32_t* outRead);
int32_t MOX_WriteFile(MOX_HANDLE handle, const void* buffer, uint32_t count, uint32_t* outWritten);
int32_t MOX_FileSeek(MOX_HANDLE handle, int64_t offset, int32_t whence, int64_t* outPosition);
int32_t MOX_FileStat(MOX_HANDLE handle, MOX_FILESTAT_T* outStat);
int32_t MOX_FileFlush(MOX_HANDLE handle);
int32_t MOX_DeleteFile(const char* path);
int32_t MOX_CopyFile(const char* source, const char* target, int32_t failIfExists);
int32_t MOX_MoveFile(const char* source, const char* target);
int32_t MOX_IsEndOfFile(MOX_HANDLE handle);  // 1 when this thread's last read hit the end
int32_t MOX_GetExePath(char* buffer, uint32_t length);
uint64_t MOX_MakeUint64(uint32_t high, uint32_t low);

int32_t MOX_MakeDir(const char* path);
int32_t MOX_RemoveDir(const char* path);
MOX_DIR_T* MOX_OpenDir(const char* path);
int32_t MOX_ReadDir(MOX_DIR_T* dir, MOX_DIRENT_T* entry);
int32_t MOX_CloseDir(MOX_DIR_T* dir);
// Free bytes available to the caller on the volume that holds `path`.
int32_t MOX_GetDiskFreeBytes(const char* path, uint64_t* freeBytes);

// ---------------------------------------------------------------------------
// Sockets, addresses, name resolution, adapters
// ---------------------------------------------------------------------------

typedef uintptr_t MOX_SOCKET;
#define MOX_INVALID_SOCKET ((MOX_SOCKET)(~(uintptr_t)0))

// Address families are the contract's numbers (MOX_AF_*, mox_winerr.h).
enum : int32_t { MOX_SOCK_STREAM = 1, MOX_SOCK_DGRAM = 2 };
enum : int32_t { MOX_IPPROTO_TCP = 6, MOX_IPPROTO_UDP = 17 };

// 28 bytes in the socket-address layout; `family` holds the contract's
// number (MOX_AF_INET or MOX_AF_INET6), which the runtime maps to the
// platform's own when it hands the address over. All bytes not named for
// the family are zero.
typedef struct MOX_ADDR_T {
    uint16_t family;
    uint16_t port;   // network byte order
    uint32_t v4;     // IPv4: the address (network order); IPv6: flow information 0
    uint8_t v6[16];  // IPv6: the address; IPv4: zero
    uint32_t scope;  // IPv6: scope id; IPv4: zero
} MOX_ADDR_T;
static_assert(sizeof(MOX_ADDR_T) == 28, "MOX_ADDR_T is 28 bytes");

typedef struct MOX_ADDRESSINFO_T {
    int32_t flags;
    int32_t family;  // MOX_AF_*
    int32_t socktype;
    int32_t protocol;
    MOX_ADDR_T addr;  // zero for families other than IPv4/IPv6
    char* canonName;  // own copy or null
    struct MOX_ADDRESSINFO_T* next;
} MOX_ADDRESSINFO_T;

// One address of an adapter list: texts for IPv4 lists, bytes for IPv6.
typedef struct MOX_ADAPTER_ADDR_T {
    struct MOX_ADAPTER_ADDR_T* next;
    union {
        struct {
            char ip[16];
            char mask[16];
        } v4;
        uint8_t v6[16];
    } u;
} MOX_ADAPTER_ADDR_T;

typedef struct MOX_ADAPTER_T {
    struct MOX_ADAPTER_T* next;
    uint32_t index;
    char name[260];
    char description[132];
    uint32_t hwAddrLength;  // at most 8
    uint8_t hwAddr[8];
    uint32_t type;                    // interface type number (ARPHRD_* on this platform)
    uint32_t dhcpEnabled;             // 0 or 1
    MOX_ADAPTER_ADDR_T* ipv4List;     // address and mask texts
    MOX_ADAPTER_ADDR_T* gatewayList;  // texts
    MOX_ADAPTER_ADDR_T* dhcpList;     // texts
    MOX_ADAPTER_ADDR_T* ipv6List;     // bytes
} MOX_ADAPTER_T;

// Family, address bytes (IPv4 in the first four) and host-order port.
typedef struct MOX_ADDR_INFO_T {
    int32_t family;
    uint8_t addr[16];
    uint16_t port;
} MOX_ADDR_INFO_T;

// The calling thread's last socket error as a contract number (mox_winerr.h).
int32_t MOX_GetLastSocketError();
void MOX_SetLastSocketError(int32_t error);

MOX_SOCKET MOX_SocketCreate(int32_t family, int32_t type, int32_t protocol);
int32_t MOX_SocketClose(MOX_SOCKET s);
int32_t MOX_SocketShutdown(MOX_SOCKET s);  // both directions
int32_t MOX_SocketBind(MOX_SOCKET s, const MOX_ADDR_T* addr);
int32_t MOX_SocketListen(MOX_SOCKET s, int32_t backlog);
MOX_SOCKET MOX_AcceptWithTimeOut(MOX_SOCKET s, MOX_ADDR_T* outAddr, uint32_t ms);

// Every wait below ends at one deadline fixed when the call starts.
// MOX_INFINITE waits without limit. Each call clears the last socket error
// first, so after a short result it names that call's cause.
int32_t MOX_ConnectWithTimeOut(MOX_SOCKET s, const MOX_ADDR_T* addr, uint32_t ms);
int32_t MOX_Sendn(MOX_SOCKET s, const void* buffer, int32_t n, uint32_t ms);
// One receive: 1..length, or -1 (last socket error: MOX_WSAETIMEDOUT for a
// time-out, MOX_WSAEDISCON for a peer that closed, else the failure).
int32_t MOX_RecvWithTimeOut(MOX_SOCKET s, void* buffer, int32_t length, uint32_t ms);
// n; fewer when the time ran out (last error MOX_WSAETIMEDOUT); -1 on error or
// a closed peer (MOX_WSAEDISCON).
int32_t MOX_Recvn(MOX_SOCKET s, void* buffer, int32_t n, uint32_t ms);
int32_t MOX_SendTo(MOX_SOCKET s, const void* buffer, int32_t length, const MOX_ADDR_T* to);
int32_t MOX_RecvFrom(MOX_SOCKET s, void* buffer, int32_t length, MOX_ADDR_T* outFrom);

int32_t MOX_SetBuffSize(MOX_SOCKET s, int32_t receiveBytes, int32_t sendBytes);
int32_t MOX_GetBuffSize(MOX_SOCKET s, int32_t* outSendBytes, int32_t* outReceiveBytes);
int32_t MOX_SetNonBlocking(MOX_SOCKET s, int32_t on);
int32_t MOX_SetReuseAddr(MOX_SOCKET s);
int32_t MOX_SetBroadcast(MOX_SOCKET s);
int32_t MOX_SetNoDelay(MOX_SOCKET s);
int32_t MOX_SetSendRecvTimeOut(MOX_SOCKET s, uint32_t receiveMs, uint32_t sendMs);
int32_t MOX_SetLinger(MOX_SOCKET s, int32_t resetOnClose);  // 0: lingering off
// Hop counts: unicast (0..255, -1 the system default) and multicast (IPv4
// 0..255; IPv6 -1..255), set and read back; the IPv4 type-of-service byte.
int32_t MOX_SetUnicastHops(MOX_SOCKET s, int32_t hops);
int32_t MOX_SetUnicastHopsV6(MOX_SOCKET s, int32_t hops);
int32_t MOX_GetUnicastHops(MOX_SOCKET s, int32_t* outHops);
int32_t MOX_GetUnicastHopsV6(MOX_SOCKET s, int32_t* outHops);
int32_t MOX_SetMulticastHops(MOX_SOCKET s, int32_t hops);
int32_t MOX_SetMulticastHopsV6(MOX_SOCKET s, int32_t hops);
int32_t MOX_GetMulticastHops(MOX_SOCKET s, int32_t* outHops);
int32_t MOX_GetMulticastHopsV6(MOX_SOCKET s, int32_t* outHops);
int32_t MOX_SetTos(MOX_SOCKET s, int32_t tos);
int32_t MOX_GetTos(MOX_SOCKET s, int32_t* outTos);
// Multicast groups: IPv4 by group and local interface address (both network
// order; INADDR_ANY lets the system choose), IPv6 by group and interface index.
int32_t MOX_JoinMulticast(MOX_SOCKET s, uint32_t groupNetOrder, uint32_t interfaceNetOrder);
int32_t MOX_LeaveMulticast(MOX_SOCKET s, uint32_t groupNetOrder, uint32_t interfaceNetOrder);
int32_t MOX_JoinMulticastV6(MOX_SOCKET s, const uint8_t* group16, uint32_t interfaceIndex);
int32_t MOX_LeaveMulticastV6(MOX_SOCKET s, const uint8_t* group16, uint32_t interfaceIndex);

// A set of sockets for MOX_SelectWithTimeLeft.
enum : uint32_t { MOX_FD_SETSIZE = 64 };
typedef struct MOX_FDSET_T {
    uint32_t count;
    MOX_SOCKET sockets[MOX_FD_SETSIZE];
} MOX_FDSET_T;
struct MOX_TIMEVAL_T;
// Waits until a socket of either set (each may be null) is ready, at most
// the time value (null: no limit). Afterwards each set holds only its ready
// sockets (an error or hang-up counts as ready) and the time value holds the
// time left, never below zero. Result: ready sockets of both sets, 0 on
// time-out (MOX_WSAETIMEDOUT), -1 on failure (no socket at all: MOX_WSAEINVAL).
int32_t MOX_SelectWithTimeLeft(MOX_FDSET_T* readSet, MOX_FDSET_T* writeSet, struct MOX_TIMEVAL_T* timeLeft);

int32_t MOX_GetLocalAddr(MOX_SOCKET s, MOX_ADDR_T* outAddr);
int32_t MOX_GetPeerAddr(MOX_SOCKET s, MOX_ADDR_T* outAddr);
int32_t MOX_GetSocketAddrs(MOX_SOCKET s, MOX_ADDR_T* outLocal, MOX_ADDR_T* outPeer);

// Address records and texts.
int32_t MOX_MakeAddrByString(int32_t family, const char* text, uint16_t port, MOX_ADDR_T* addr);
int32_t MOX_MakeAddrV4(uint32_t addressNetOrder, uint16_t port, MOX_ADDR_T* addr);
int32_t MOX_MakeAddrV6(const uint8_t* bytes16, uint16_t port, MOX_ADDR_T* addr);
int32_t MOX_SetAddrPort(MOX_ADDR_T* addr, uint16_t port);              // host order
int32_t MOX_GetAddrPort(const MOX_ADDR_T* addr);                       // host order, -1 for null
int32_t MOX_GetAddrFamily(const MOX_ADDR_T* addr);                     // -1 for null
int32_t MOX_GetAddrV4(const MOX_ADDR_T* addr, uint32_t* outNetOrder);  // -1 unless IPv4
int32_t MOX_GetAddrV6(const MOX_ADDR_T* addr, uint8_t* outBytes16);    // -1 unless IPv6
int32_t MOX_GetAddrInfoRecord(const MOX_ADDR_T* addr, MOX_ADDR_INFO_T* outInfo);
// Copies a platform socket address of `length` bytes (IPv4 or IPv6, as the
// platform's calls give them): 0; -1 for another family or a short length.
int32_t MOX_CopyPlatformAddr(const void* platformAddr, uint32_t length, MOX_ADDR_T* outAddr);
char* MOX_AddrToString(const MOX_ADDR_T* addr, char* buffer, uint32_t length);  // address only

char* MOX_Ipv4ToString(const uint8_t* bytes4, char* buffer, uint32_t length);
char* MOX_Ipv6ToString(const uint8_t* bytes16, char* buffer, uint32_t length);
int32_t MOX_Ipv4AddrByString(const char* text, uint8_t* outBytes4);  // strict dotted form
int32_t MOX_Ipv6AddrByString(int32_t family, const char* text, uint8_t* outBytes16);
// Text with a ':' as IPv6, else strict dotted IPv4; the family found is stored.
int32_t MOX_IpAddrByString(const char* text, uint8_t* outBytes16, int32_t* outFamily);

int32_t MOX_GetAddressInfo(const char* host, const char* service, const void* hints, MOX_ADDRESSINFO_T** outList);
int32_t MOX_FreeAddressInfo(MOX_ADDRESSINFO_T* list);
int32_t MOX_GetHostName(char* buffer, uint32_t length);

// One item per adapter with its IPv4 addresses (texts) and IPv6 addresses
// (bytes); DHCP on, and its server, when a DHCP client's lease of one of the
// adapter's addresses is found (systemd-networkd, dhclient, NetworkManager).
// On a machine without any IPv4 address the list is the IPv6 form below.
int32_t MOX_GetAdapterList(MOX_ADAPTER_T** outList);
// IPv6 form: one item per adapter with IPv6 addresses; every list holds
// bytes: addresses first, then default gateways. No DHCPv6 server is known
// to the platform in address form, so that list stays empty.
int32_t MOX_GetAdapterListV6(MOX_ADAPTER_T** outList);
int32_t MOX_FreeAdapterList(MOX_ADAPTER_T* list);
int32_t MOX_GetMacAddr(const char* ipText, uint8_t* outAddress, uint32_t* inOutLength);

// Counters of the interface with the given index, from the kernel's
// per-interface statistics; link speed in bits per second (0 when the
// interface reports none). The 32-bit form wraps as the counters of a 32-bit
// interface table do, and saturates the speed.
typedef struct MOX_IFCOUNTERS_T {
    uint32_t speed;
    uint32_t inBytes;
    uint32_t inPackets;
    uint32_t outBytes;
    uint32_t outPackets;
} MOX_IFCOUNTERS_T;
typedef struct MOX_IFCOUNTERS64_T {
    uint64_t speed;
    uint64_t inBytes;
    uint64_t inPackets;
    uint64_t outBytes;
    uint64_t outPackets;
} MOX_IFCOUNTERS64_T;
int32_t MOX_GetIfCounters(uint32_t index, MOX_IFCOUNTERS_T* out);
int32_t MOX_GetIfCounters64(uint32_t index, MOX_IFCOUNTERS64_T* out);

// ---------------------------------------------------------------------------
// Dynamic libraries
// ---------------------------------------------------------------------------

MOX_HANDLE MOX_LoadDSo(const char* path);  // null on failure or a path of 260+ chars
int32_t MOX_UnloadDSo(MOX_HANDLE handle);
void* MOX_GetDSoSymbol(MOX_HANDLE handle, const char* name);  // exact name, null if absent
// The folder (with a trailing '/') of the loaded file that holds `address`:
// 0, or -1 when it is unknown or does not fit `size` bytes (never cut).
int32_t MOX_GetModuleFolder(const void* address, char* folder, uint32_t size);

namespace mox {

// A loaded library as an object: it owns its module and unloads it when it
// dies. Made from a path it keeps the path ('\\' read as '/') and loads
// nothing until Load(); a path of 260+ characters is refused (kept empty,
// Load fails), never cut. Made from a module handle it owns that handle.
class CMoxLibrary {
public:
    CMoxLibrary();
    explicit CMoxLibrary(const char* path);
    explicit CMoxLibrary(MOX_HANDLE module);
    virtual ~CMoxLibrary();
    CMoxLibrary(const CMoxLibrary&) = delete;
    CMoxLibrary& operator=(const CMoxLibrary&) = delete;

    int32_t Load();    // the kept path: 0; -1 without a path, or when loading fails
    int32_t Unload();  // 0; -1 when nothing is loaded
    void* Symbol(const char* name) const;
    MOX_HANDLE Handle() const { return m_hModule; }
    const char* Path() const { return m_szPath; }

private:
    MOX_HANDLE m_hModule;
    char m_szPath[MOX_PATH_MAX];
};

}  // namespace mox

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------

int32_t MOX_Strtol(const char* text, char** endPointer, int32_t base);  // end not written
int32_t MOX_Strcasecmp(const char* a, const char* b);
int32_t MOX_Strncasecmp(const char* a, const char* b, size_t n);
const char* MOX_Strcasestr(const char* haystack, const char* needle);
inline char* MOX_Strcasestr(char* haystack, const char* needle) {
    return const_cast<char*>(MOX_Strcasestr(static_cast<const char*>(haystack), needle));
}

char* MOX_Itoa(int32_t value, char* buffer, int32_t base);  // base 2..36, null if bad
int64_t MOX_Atoi64(const char* text);                       // -1 on overflow
char* MOX_Strcpy(char* dest, const char* src);
char* MOX_Strncpy(char* dest, const char* src, size_t n);  // zero-fills the rest
char* MOX_Strdup(const char* s);                           // free with MOX_Free
char* MOX_Strndup(const char* s, size_t n);
char* MOX_Strcat(char* dest, const char* src);
size_t MOX_Strlen(const char* s);
int32_t MOX_Strcmp(const char* a, const char* b);
int32_t MOX_Strncmp(const char* a, const char* b, size_t n);
int32_t MOX_StrcmpSign(const char* a, const char* b);  // -1, 0 or 1
const char* MOX_Strchr(const char* s, int32_t c);
const char* MOX_Strnchr(const char* s, int32_t c, int32_t n);
const char* MOX_Memfind(const char* text, size_t textLength, const char* needle, size_t needleLength);
void MOX_Free(void* p);

uint32_t MOX_GetProcessorCount();

// Times of one logical processor in units of 100 ns since boot. Kernel time
// includes the idle time; deferred work is the soft-interrupt time.
typedef struct MOX_CPU_TIMES_T {
    int64_t idle;
    int64_t kernel;
    int64_t user;
    int64_t dpc;
    int64_t interrupt;
    int64_t reserved[2];  // zero
} MOX_CPU_TIMES_T;
static_assert(sizeof(MOX_CPU_TIMES_T) == 56, "MOX_CPU_TIMES_T is 56 bytes");
// One record per logical processor. `inOutSize` gives the buffer's bytes and
// gets the bytes needed; a null or too small buffer gives -1.
int32_t MOX_GetProcessorTimes(MOX_CPU_TIMES_T* buffer, uint32_t* inOutSize);

// Physical memory, page file (memory and swap together) and the process's
// virtual address space, total and available, in bytes.
typedef struct MOX_MEMSTATUS_T {
    uint64_t totalPhys;
    uint64_t availPhys;
    uint64_t totalPageFile;
    uint64_t availPageFile;
    uint64_t totalVirtual;
    uint64_t availVirtual;
} MOX_MEMSTATUS_T;
int32_t MOX_GetMemoryStatus(MOX_MEMSTATUS_T* out);
int32_t MOX_UuidCreate(uint8_t* outUuid16);
int32_t MOX_UuidToString(const uint8_t* uuid16, char* buffer, uint32_t length);  // >= 37
char* MOX_SysToUtf8(const char* text);  // new string (MOX_Free); null input gives ""
char* MOX_Utf8ToSys(const char* text);

// ---------------------------------------------------------------------------
// Random numbers
// ---------------------------------------------------------------------------

// From the kernel's random source only. MOX_RandBytes gives -1 when that
// source fails; MOX_Rand then gives MOX_RAND_FAILED (all ones, which is also
// a possible value), so a caller that needs secrecy uses MOX_RandBytes.
enum : uint32_t { MOX_RAND_FAILED = 0xFFFFFFFFu };
uint32_t MOX_Rand();
int32_t MOX_RandBytes(void* buffer, uint32_t length);

// ---------------------------------------------------------------------------
// Debug output: one line per call to the debug channel (stderr when
// GAFREN_DEBUG=1). An overlong line is replaced by a fixed error line.
// ---------------------------------------------------------------------------

void MOX_OutputDebug(const char* format, ...) MOX_PRINTF_FORMAT(1, 2);
void MOX_OutputDebugString(const char* text);  // text sent unchanged
// The variant that writes nothing, for builds that silence a call site.
void MOX_OutputDebugNull(const char* format, ...) MOX_PRINTF_FORMAT(1, 2);

// ---------------------------------------------------------------------------
// Time and clock
// ---------------------------------------------------------------------------

typedef struct MOX_TIMEVAL_T {
    int32_t sec;
    int32_t usec;
} MOX_TIMEVAL_T;

typedef struct MOX_TIME_T {
    int32_t usec;    // 0-999999
    int32_t sec;     // 0-59
    int32_t min;     // 0-59
    int32_t hour;    // 0-23
    int32_t mday;    // 1-31
    int32_t mon;     // 0-11
    int32_t year;    // year - 1900
    int32_t wday;    // 0 = Sunday
    int32_t yday;    // 0-365
    int32_t isdst;   // 1 while daylight saving time applies
    int32_t gmtoff;  // seconds east of UTC
} MOX_TIME_T;

int64_t MOX_GetTimeUs();
int32_t MOX_GetTimeOfDay(MOX_TIMEVAL_T* outTimeval);
int64_t MOX_GetTickUs();
int32_t MOX_TimeToBrokenUtc(int64_t us, MOX_TIME_T* outTime);
int32_t MOX_TimeToBrokenLocal(int64_t us, MOX_TIME_T* outTime);
int32_t MOX_BrokenToTime(const MOX_TIME_T* time, int64_t* outUs);
int32_t MOX_BrokenLocalToTime(const MOX_TIME_T* time, int64_t* outUs);
int64_t MOX_SecToUs(int64_t sec);
int64_t MOX_UsToSec(int64_t us);
int64_t MOX_UsToMs(int64_t us);
int64_t MOX_TimevalToMs(const MOX_TIMEVAL_T* tv);  // -1 for null or a field of -1
int64_t MOX_TimevalToUs(const MOX_TIMEVAL_T* tv);
int32_t MOX_MsToTimeval(int64_t ms, MOX_TIMEVAL_T* outTv);
int32_t MOX_UsToTimeval(int64_t us, MOX_TIMEVAL_T* outTv);
int32_t MOX_FormatCTime(char* buffer25, int64_t us);  // 24 characters and a zero
int32_t MOX_StrFmtTime(char* buffer, uint32_t* outLength, uint32_t bufferLength, const char* format,
                       const MOX_TIME_T* time);
int64_t MOX_FileTimeToUs(uint64_t fileTime);  // 100 ns units since 1601
uint64_t MOX_UsToFileTime(int64_t us);

namespace mox {

class mox_time_tick {
public:
    mox_time_tick();
    explicit mox_time_tick(int64_t tickUs);
    mox_time_tick(const mox_time_tick& other) = default;
    mox_time_tick& operator=(const mox_time_tick& other) = default;
    virtual ~mox_time_tick();
    mox_time_tick& operator+=(const mox_time_tick& other);
    mox_time_tick& operator-=(const mox_time_tick& other);
    bool operator==(const mox_time_tick& other) const { return m_iTick == other.m_iTick; }
    bool operator!=(const mox_time_tick& other) const { return m_iTick != other.m_iTick; }
    bool operator<(const mox_time_tick& other) const { return m_iTick < other.m_iTick; }
    bool operator>(const mox_time_tick& other) const { return m_iTick > other.m_iTick; }
    void update();
    int64_t value() const { return m_iTick; }

private:
    int64_t m_iTick;
};

class mox_time {
public:
    mox_time();
    explicit mox_time(int64_t seconds);
    mox_time(const mox_time& other);
    mox_time& operator=(const mox_time& other);
    virtual ~mox_time();
    mox_time& operator+=(int64_t seconds);
    mox_time& operator-=(int64_t seconds);  // never below 0
    void update();
    int64_t seconds() const { return m_iSeconds; }
    int32_t year() const { return m_tm.year + 1900; }
    int32_t month() const { return m_tm.mon; }
    int32_t day() const { return m_tm.mday; }
    int32_t hour() const { return m_tm.hour; }
    int32_t minute() const { return m_tm.min; }
    int32_t second() const { return m_tm.sec; }
    int32_t weekday() const { return m_tm.wday; }
    int32_t yearday() const { return m_tm.yday; }
    static int32_t ToLocal(int64_t seconds, MOX_TIME_T* outTime);  // -1 for negative seconds

private:
    void recompute();
    int64_t m_iSeconds;
    MOX_TIME_T m_tm;
};

}  // namespace mox
