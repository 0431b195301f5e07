/*
 * Both waits fix their deadline once and ask the predicate before looking at the clock, so a
 * condition that already holds gives true even with uMs 0.
 */
#include "tests/common/Wait.h"

#include <chrono>

#include "runtime/mox.h"

namespace gftest {

CDeadline::CDeadline(uint32_t uMs) : m_uEnd(MOX_GetTickMs() + uMs) {}

bool CDeadline::Expired() const { return MOX_GetTickMs() >= m_uEnd; }

uint32_t CDeadline::LeftMs() const {
    const uint64_t uNow = MOX_GetTickMs();
    return uNow >= m_uEnd ? 0u : static_cast<uint32_t>(m_uEnd - uNow);
}

CStopwatch::CStopwatch() : m_uStart(MOX_GetTickMs()) {}

uint64_t CStopwatch::ElapsedMs() const { return MOX_GetTickMs() - m_uStart; }

void CStopwatch::Restart() { m_uStart = MOX_GetTickMs(); }

bool WaitUntil(const std::function<bool()>& fnDone, uint32_t uMs, uint32_t uStepMs) {
    const CDeadline deadline(uMs);
    while (!fnDone()) {
        const uint32_t uLeft = deadline.LeftMs();
        // Asked once more, since the condition may have come true after the last question.
        if (uLeft == 0) return fnDone();
        // With 3 ms left and a step of 20, this sleeps 3.
        MOX_Sleep(uLeft < uStepMs ? uLeft : uStepMs);
    }
    return true;
}

bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const std::function<bool()>& fnDone,
               uint32_t uMs) {
    const CDeadline deadline(uMs);
    while (!fnDone()) {
        const uint32_t uLeft = deadline.LeftMs();
        if (uLeft == 0) return fnDone();
        // An early or spurious wake only loops: the time left is worked out anew.
        cv.wait_for(lock, std::chrono::milliseconds(uLeft));
    }
    return true;
}

bool StaysFalse(const std::function<bool()>& fnHappened, uint32_t uMs) { return !WaitUntil(fnHappened, uMs); }

}  // namespace gftest
