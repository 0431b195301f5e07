// Joinable threads with a stack reservation (the stack size reserves
// address space; pages are committed as the thread touches them),
// created-suspended threads, and thread-local slots.
#include "runtime/win32/mox_win32.h"

#include <process.h>

#include <new>

namespace {

// Kernel flag that makes the stack size a reservation, not a commitment.
enum : unsigned { kStackIsReservation = STACK_SIZE_PARAM_IS_A_RESERVATION };

struct CMoxThreadStart {
    MOX_THREAD_ROUTINE m_pfnRoutine;
    void* m_pArgument;
};

unsigned __stdcall thread_main(void* p) {
    const CMoxThreadStart start = *static_cast<CMoxThreadStart*>(p);
    delete static_cast<CMoxThreadStart*>(p);
    return start.m_pfnRoutine(start.m_pArgument);
}

}  // namespace

int32_t MOX_Thread_Create(MOX_HANDLE* outHandle, MOX_THREAD_ROUTINE startRoutine, void* argument,
                          uint32_t stackSize, int32_t suspended) {
    if (outHandle != nullptr) *outHandle = nullptr;
    if (outHandle == nullptr || startRoutine == nullptr) return MOX_ERROR;
    CMoxThreadStart* start = new (std::nothrow) CMoxThreadStart{startRoutine, argument};
    if (start == nullptr) return MOX_ERROR;
    unsigned flags = suspended != 0 ? CREATE_SUSPENDED : 0;
    if (stackSize != MOX_STACK_DEFAULT) flags |= kStackIsReservation;
    // The C library's thread start, so its per-thread state is set up and freed.
    const uintptr_t h = _beginthreadex(nullptr, stackSize, thread_main, start, flags, nullptr);
    if (h == 0) {
        delete start;
        return MOX_ERROR;
    }
    *outHandle = reinterpret_cast<MOX_HANDLE>(h);
    return MOX_OK;
}

int32_t MOX_Thread_Resume(MOX_HANDLE handle) {
    if (handle == nullptr) return MOX_ERROR;
    return ResumeThread(static_cast<HANDLE>(handle)) != static_cast<DWORD>(-1) ? MOX_OK : MOX_ERROR;
}

int32_t MOX_Thread_Wait(MOX_HANDLE handle) {
    if (handle == nullptr) return MOX_ERROR;
    if (WaitForSingleObject(static_cast<HANDLE>(handle), INFINITE) != WAIT_OBJECT_0) return MOX_ERROR;
    CloseHandle(static_cast<HANDLE>(handle));
    return MOX_OK;
}

void MOX_Thread_Exit() {
    _endthreadex(0);
}

uint32_t MOX_Thread_GetSelfId() {
    return static_cast<uint32_t>(GetCurrentThreadId());
}

int32_t MOX_Thread_CreateRef(MOX_HANDLE& holder, MOX_THREAD_ROUTINE startRoutine, void* argument,
                             uint32_t stackSize, int32_t suspended) {
    return MOX_Thread_Create(&holder, startRoutine, argument, stackSize, suspended);
}

int32_t MOX_Thread_WaitRef(MOX_HANDLE& holder) {
    const int32_t rc = MOX_Thread_Wait(holder);
    if (rc == MOX_OK) holder = nullptr;
    return rc;
}

int32_t MOX_Thread_ResumeRef(MOX_HANDLE& holder) {
    return MOX_Thread_Resume(holder);
}

void MOX_Thread_ClearRef(MOX_HANDLE& holder) {
    holder = nullptr;
}

int32_t MOX_ThreadTls_Alloc() {
    const DWORD slot = TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES || slot > static_cast<DWORD>(INT32_MAX)) {
        if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
        return MOX_ERROR;
    }
    return static_cast<int32_t>(slot);
}

int32_t MOX_ThreadTls_SetValue(int32_t slot, void* value) {
    if (slot < 0) return MOX_ERROR;
    return TlsSetValue(static_cast<DWORD>(slot), value) ? MOX_OK : MOX_ERROR;
}

void* MOX_ThreadTls_GetValue(int32_t slot) {
    if (slot < 0) return nullptr;
    return TlsGetValue(static_cast<DWORD>(slot));
}

int32_t MOX_ThreadTls_Free(int32_t slot) {
    if (slot < 0) return MOX_ERROR;
    return TlsFree(static_cast<DWORD>(slot)) ? MOX_OK : MOX_ERROR;
}
