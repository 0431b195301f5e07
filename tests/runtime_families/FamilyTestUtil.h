// Helpers of the runtime-family tests: threads through the runtime and a
// fixture that starts the runtime.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "runtime/mox_families.h"
#include "tests/common/Timing.h"
#include "tests/common/Wait.h"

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

// Starts the runtime for the test.
class CRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MOX_OK, MOX_Init()); }
    void TearDown() override { MOX_Fini(); }
};

}  // namespace famtest
