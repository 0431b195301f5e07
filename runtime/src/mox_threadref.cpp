// The thread calls on a handle the caller holds by reference: the same on
// every platform, each a plain call of the handle form.
#include "runtime/mox.h"

int32_t MOX_Thread_CreateRef(MOX_HANDLE& holder, MOX_THREAD_ROUTINE startRoutine, void* argument, uint32_t stackSize,
                             int32_t suspended) {
    return MOX_Thread_Create(&holder, startRoutine, argument, stackSize, suspended);
}

int32_t MOX_Thread_WaitRef(MOX_HANDLE& holder) {
    const int32_t rc = MOX_Thread_Wait(holder);
    if (rc == MOX_OK) holder = nullptr;
    return rc;
}

int32_t MOX_Thread_ResumeRef(MOX_HANDLE& holder) { return MOX_Thread_Resume(holder); }

int32_t MOX_Thread_SuspendRef(MOX_HANDLE& holder) { return MOX_Thread_Suspend(holder); }

int32_t MOX_Thread_SetPriorityRef(MOX_HANDLE& holder, int32_t priority) {
    return MOX_Thread_SetPriority(holder, priority);
}

int32_t MOX_SetProcessPriorityRef(MOX_HANDLE& holder, uint32_t priorityClass) {
    return MOX_SetProcessPriority(holder, priorityClass);
}

void MOX_Thread_ClearRef(MOX_HANDLE& holder) { holder = nullptr; }
