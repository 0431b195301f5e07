// Waiting in tests: on a condition until a deadline on the runtime's
// monotonic tick, never for a fixed time. No GoogleTest needed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace gftest {

enum : uint32_t {
    WAIT_DEFAULT_MS = 10000,  // how long a test waits for what must happen
    WAIT_POLL_STEP_MS = 1,    // polling step of a predicate wait
};

// A deadline on the runtime's monotonic millisecond tick.
class CDeadline {
public:
    explicit CDeadline(uint32_t uMs);
    bool Expired() const;
    uint32_t LeftMs() const;  // 0 once expired

private:
    uint64_t m_uEnd;
};

// Elapsed milliseconds on the runtime's tick.
class CStopwatch {
public:
    CStopwatch();
    uint64_t ElapsedMs() const;
    void Restart();

private:
    uint64_t m_uStart;
};

// Polls fnDone until it holds or uMs have passed; its last answer. A
// predicate that is slow to ask (a connect) can take a longer step.
bool WaitUntil(const std::function<bool()>& fnDone, uint32_t uMs = WAIT_DEFAULT_MS,
               uint32_t uStepMs = WAIT_POLL_STEP_MS);

// The same with `lock` held, woken by `cv`: fnDone is asked under the lock
// whenever cv is signalled, and the lock is held again on return.
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const std::function<bool()>& fnDone,
               uint32_t uMs = WAIT_DEFAULT_MS);

// True when fnHappened stays false for all of uMs: a window in which
// something must not happen, not a wait for something to happen.
bool StaysFalse(const std::function<bool()>& fnHappened, uint32_t uMs);

}  // namespace gftest
