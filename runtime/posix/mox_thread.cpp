// Joinable threads with a stack reservation (mmap'd by the C library, so
// pages are committed only when touched), created-suspended start gate,
// and thread-local slots.
#include <limits.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

#include "runtime/mox.h"

namespace {

struct CMoxThread {
    pthread_t m_thread;
    MOX_THREAD_ROUTINE m_pfnRoutine;
    void* m_pArgument;
    pthread_mutex_t m_gateMutex;
    pthread_cond_t m_gateCond;
    bool m_bReleased;
};

void* thread_main(void* p) {
    CMoxThread* t = static_cast<CMoxThread*>(p);
    pthread_mutex_lock(&t->m_gateMutex);
    while (!t->m_bReleased) pthread_cond_wait(&t->m_gateCond, &t->m_gateMutex);
    pthread_mutex_unlock(&t->m_gateMutex);
    t->m_pfnRoutine(t->m_pArgument);
    return nullptr;
}

void free_thread(CMoxThread* t) {
    pthread_cond_destroy(&t->m_gateCond);
    pthread_mutex_destroy(&t->m_gateMutex);
    delete t;
}

size_t round_stack(uint32_t stackSize) {
    const long page = sysconf(_SC_PAGESIZE);
    const size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096u;
    size_t size = stackSize < PTHREAD_STACK_MIN ? static_cast<size_t>(PTHREAD_STACK_MIN) : stackSize;
    return (size + pageSize - 1) / pageSize * pageSize;
}

}  // namespace

int32_t MOX_Thread_Create(MOX_HANDLE* outHandle, MOX_THREAD_ROUTINE startRoutine, void* argument,
                          uint32_t stackSize, int32_t suspended) {
    if (outHandle != nullptr) *outHandle = nullptr;
    if (outHandle == nullptr || startRoutine == nullptr) return MOX_ERROR;
    CMoxThread* t = new (std::nothrow) CMoxThread;
    if (t == nullptr) return MOX_ERROR;
    t->m_pfnRoutine = startRoutine;
    t->m_pArgument = argument;
    t->m_bReleased = suspended == 0;
    if (pthread_mutex_init(&t->m_gateMutex, nullptr) != 0) {
        delete t;
        return MOX_ERROR;
    }
    if (pthread_cond_init(&t->m_gateCond, nullptr) != 0) {
        pthread_mutex_destroy(&t->m_gateMutex);
        delete t;
        return MOX_ERROR;
    }

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        free_thread(t);
        return MOX_ERROR;
    }
    int rc = 0;
    if (stackSize != MOX_STACK_DEFAULT) rc = pthread_attr_setstacksize(&attr, round_stack(stackSize));
    if (rc == 0) rc = pthread_create(&t->m_thread, &attr, thread_main, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        free_thread(t);
        return MOX_ERROR;
    }
    *outHandle = t;
    return MOX_OK;
}

int32_t MOX_Thread_Resume(MOX_HANDLE handle) {
    if (handle == nullptr) return MOX_ERROR;
    CMoxThread* t = static_cast<CMoxThread*>(handle);
    pthread_mutex_lock(&t->m_gateMutex);
    t->m_bReleased = true;
    pthread_cond_signal(&t->m_gateCond);
    pthread_mutex_unlock(&t->m_gateMutex);
    return MOX_OK;
}

int32_t MOX_Thread_Wait(MOX_HANDLE handle) {
    if (handle == nullptr) return MOX_ERROR;
    CMoxThread* t = static_cast<CMoxThread*>(handle);
    if (pthread_join(t->m_thread, nullptr) != 0) return MOX_ERROR;
    free_thread(t);
    return MOX_OK;
}

void MOX_Thread_Exit() {
    pthread_exit(nullptr);
}

uint32_t MOX_Thread_GetSelfId() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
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
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return MOX_ERROR;
    if (key > static_cast<pthread_key_t>(INT32_MAX)) {
        pthread_key_delete(key);
        return MOX_ERROR;
    }
    return static_cast<int32_t>(key);
}

int32_t MOX_ThreadTls_SetValue(int32_t slot, void* value) {
    if (slot < 0) return MOX_ERROR;
    return pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0 ? MOX_OK : MOX_ERROR;
}

void* MOX_ThreadTls_GetValue(int32_t slot) {
    if (slot < 0) return nullptr;
    return pthread_getspecific(static_cast<pthread_key_t>(slot));
}

int32_t MOX_ThreadTls_Free(int32_t slot) {
    if (slot < 0) return MOX_ERROR;
    return pthread_key_delete(static_cast<pthread_key_t>(slot)) == 0 ? MOX_OK : MOX_ERROR;
}
