// Helpers of the runtime-family tests: threads through the runtime, and
// waiting on a condition with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "runtime/mox_debughook.h"
#include "runtime/mox_families.h"

namespace famtest {

// A thread running a function; joined by Join() or the destructor.
class CTestThread {
public:
    explicit CTestThread(std::function<void()> body) : m_body(std::move(body)) {
        EXPECT_EQ(MOX_OK, MOX_Thread_Create(&m_hThread, &CTestThread::Main, this, 0, 0));
    }
    ~CTestThread() { Join(); }
    CTestThread(const CTestThread&) = delete;
    CTestThread& operator=(const CTestThread&) = delete;
    void Join() {
        if (m_hThread) {
            MOX_Thread_Wait(m_hThread);
            m_hThread = nullptr;
        }
    }

private:
    static uint32_t Main(void* self) {
        static_cast<CTestThread*>(self)->m_body();
        return 0;
    }
    std::function<void()> m_body;
    MOX_HANDLE m_hThread = nullptr;
};

// Polls `done` until it holds or `ms` passed; true when it held.
inline bool WaitFor(const std::function<bool()>& done, uint32_t ms = 5000) {
    const uint64_t deadline = MOX_GetTickMs() + ms;
    while (!done()) {
        if (MOX_GetTickMs() >= deadline) return done();
        MOX_Sleep(1);
    }
    return true;
}

// Collects the debug channel's lines while it lives, and checks that none
// of them reached the host's standard output instead.
class CDebugCapture {
public:
    CDebugCapture() {
        testing::internal::CaptureStdout();
        MOX_SetDebugHook(&CDebugCapture::Hook, this);
    }
    ~CDebugCapture() { Stop(); }
    CDebugCapture(const CDebugCapture&) = delete;
    CDebugCapture& operator=(const CDebugCapture&) = delete;
    // Ends the capture; the lines stay readable.
    const std::string& Stop() {
        if (m_bActive) {
            m_bActive = false;
            MOX_SetDebugHook(nullptr, nullptr);
            EXPECT_EQ("", testing::internal::GetCapturedStdout());
        }
        return Text();
    }
    const std::string& Text() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_strText;
    }

private:
    static void Hook(const char* line, void* self) {
        CDebugCapture* c = static_cast<CDebugCapture*>(self);
        std::lock_guard<std::mutex> lock(c->m_lock);
        c->m_strText += line;
    }
    std::mutex m_lock;
    std::string m_strText;
    bool m_bActive = true;
};

// Starts the runtime for the test.
class CRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MOX_OK, MOX_Init()); }
    void TearDown() override { MOX_Fini(); }
};

// Generous bounds for a measured wait: never early, not grossly late.
inline void ExpectElapsed(uint64_t elapsed, uint64_t expected) {
    EXPECT_GE(elapsed + 2, expected);  // the tick rounds to the nearest millisecond
    EXPECT_LE(elapsed, expected + 500);
}

}  // namespace famtest
