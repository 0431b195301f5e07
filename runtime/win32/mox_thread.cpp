// Joinable threads with a stack reservation (the stack size reserves
// address space; pages are committed as the thread touches them),
// created-suspended threads, thread and process priorities, and
// thread-local slots.
#include "runtime/win32/mox_win32.h"

#include <process.h>

#include <cstdlib>
#include <new>

namespace {

// Kernel flag that makes the stack size a reservation, not a commitment.
enum : unsigned { kStackIsReservation = STACK_SIZE_PARAM_IS_A_RESERVATION };

struct CMoxThreadStart {
    MOX_THREAD_ROUTINE m_pfnRoutine;
    void* m_pArgument;
};

// The contract's levels and classes are the system's own numbers.
constexpr int32_t kThreadLevels[] = {
    MOX_THREAD_PRIORITY_IDLE,          MOX_THREAD_PRIORITY_LOWEST,       MOX_THREAD_PRIORITY_BELOW_NORMAL,
    MOX_THREAD_PRIORITY_NORMAL,        MOX_THREAD_PRIORITY_ABOVE_NORMAL, MOX_THREAD_PRIORITY_HIGHEST,
    MOX_THREAD_PRIORITY_TIME_CRITICAL,
};
constexpr uint32_t kProcessClasses[] = {
    MOX_IDLE_PRIORITY_CLASS,         MOX_BELOW_NORMAL_PRIORITY_CLASS, MOX_NORMAL_PRIORITY_CLASS,
    MOX_ABOVE_NORMAL_PRIORITY_CLASS, MOX_HIGH_PRIORITY_CLASS,         MOX_REALTIME_PRIORITY_CLASS,
};
static_assert(MOX_THREAD_PRIORITY_TIME_CRITICAL == THREAD_PRIORITY_TIME_CRITICAL &&
                  MOX_THREAD_PRIORITY_IDLE == THREAD_PRIORITY_IDLE && MOX_HIGH_PRIORITY_CLASS == HIGH_PRIORITY_CLASS &&
                  MOX_BELOW_NORMAL_PRIORITY_CLASS == BELOW_NORMAL_PRIORITY_CLASS,
              "the contract's priority numbers are the system's");

template <typename T, size_t N>
bool known(const T (&table)[N], T value) {
    for (T v : table) {
        if (v == value) return true;
    }
    return false;
}

bool ended(MOX_HANDLE handle) { return WaitForSingleObject(static_cast<HANDLE>(handle), 0) == WAIT_OBJECT_0; }

int32_t fail_with(int32_t error) {
    MOX_SetLastError(error);
    return MOX_ERROR;
}

int32_t fail_last() {
    const DWORD err = GetLastError();
    return fail_with(err == ERROR_ACCESS_DENIED || err == ERROR_PRIVILEGE_NOT_HELD ? MOX_ERROR_ACCESS_DENIED
                     : err == ERROR_INVALID_HANDLE                                 ? MOX_ERROR_INVALID_HANDLE
                                                                                   : MOX_ERROR_GEN_FAILURE);
}

unsigned __stdcall thread_main(void* p) {
    const CMoxThreadStart start = *static_cast<CMoxThreadStart*>(p);
    delete static_cast<CMoxThreadStart*>(p);
    return start.m_pfnRoutine(start.m_pArgument);
}

}  // namespace

int32_t MOX_Thread_Create(MOX_HANDLE* outHandle, MOX_THREAD_ROUTINE startRoutine, void* argument, uint32_t stackSize,
                          int32_t suspended) {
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
    if (handle == nullptr) return fail_with(MOX_ERROR_INVALID_HANDLE);
    const DWORD previous = ResumeThread(static_cast<HANDLE>(handle));
    if (previous == static_cast<DWORD>(-1)) return fail_with(MOX_ERROR_INVALID_HANDLE);
    // A running thread is never suspended here, so there is nothing to resume.
    return previous > 0 ? MOX_OK : fail_with(MOX_ERROR_NOT_SUPPORTED);
}

int32_t MOX_Thread_Suspend(MOX_HANDLE handle) {
    if (handle == nullptr) return fail_with(MOX_ERROR_INVALID_HANDLE);
    // Stopping a thread at an arbitrary point could leave it holding any
    // lock (the heap's among them), as on every platform of the runtime.
    MOX_OutputDebug("MOX_Thread_Suspend: suspending a running thread is not supported");
    return fail_with(MOX_ERROR_NOT_SUPPORTED);
}

int32_t MOX_Thread_SetPriority(MOX_HANDLE handle, int32_t priority) {
    if (handle == nullptr) return fail_with(MOX_ERROR_INVALID_HANDLE);
    if (!known(kThreadLevels, priority)) return fail_with(MOX_ERROR_INVALID_PARAMETER);
    if (ended(handle)) return fail_with(MOX_ERROR_INVALID_HANDLE);
    return SetThreadPriority(static_cast<HANDLE>(handle), priority) ? MOX_OK : fail_last();
}

int32_t MOX_Thread_GetPriority(MOX_HANDLE handle, int32_t* outPriority) {
    if (handle == nullptr || outPriority == nullptr) return fail_with(MOX_ERROR_INVALID_PARAMETER);
    if (ended(handle)) return fail_with(MOX_ERROR_INVALID_HANDLE);
    const int p = GetThreadPriority(static_cast<HANDLE>(handle));
    if (p == THREAD_PRIORITY_ERROR_RETURN) return fail_last();
    // In the realtime class the system reports levels between ours.
    int32_t best = kThreadLevels[0];
    for (int32_t level : kThreadLevels) {
        if (std::abs(level - p) < std::abs(best - p) || (std::abs(level - p) == std::abs(best - p) && level > best))
            best = level;
    }
    *outPriority = best;
    return MOX_OK;
}

int32_t MOX_SetProcessPriority(MOX_HANDLE handle, uint32_t priorityClass) {
    if (handle == nullptr) return fail_with(MOX_ERROR_INVALID_HANDLE);
    if (!known(kProcessClasses, priorityClass)) return fail_with(MOX_ERROR_INVALID_PARAMETER);
    // The class is the process's: every thread, running or started later, has it.
    return SetPriorityClass(GetCurrentProcess(), priorityClass) ? MOX_OK : fail_last();
}

int32_t MOX_GetProcessPriority(MOX_HANDLE handle, uint32_t* outClass) {
    if (handle == nullptr || outClass == nullptr) return fail_with(MOX_ERROR_INVALID_PARAMETER);
    const DWORD cls = GetPriorityClass(GetCurrentProcess());
    if (cls == 0) return fail_last();
    *outClass = cls;
    return MOX_OK;
}

int32_t MOX_Thread_Wait(MOX_HANDLE handle) {
    if (handle == nullptr) return MOX_ERROR;
    if (WaitForSingleObject(static_cast<HANDLE>(handle), INFINITE) != WAIT_OBJECT_0) return MOX_ERROR;
    CloseHandle(static_cast<HANDLE>(handle));
    return MOX_OK;
}

void MOX_Thread_Exit() { _endthreadex(0); }

uint32_t MOX_Thread_GetSelfId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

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
