// The one call path into a sibling library: the result rules' mappings, and
// a unit held by a running call while another thread unloads it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "LibsTestSupport.h"
#include "core/libs/CLibUnit.h"
#include "core/libs/ResultPolicies.h"
#include "core/state/LastError.h"
#include "runtime/mox_dsoname.h"
#include "siblings/abi/RovexApi.h"

using namespace gafren;

using namespace libstest;

namespace {

// A last error that no rule under test stores.
constexpr int64_t MARK = 4242;
// Marks a table row whose rule must leave the last error alone; it must differ from every error
// number the rows expect.
constexpr int64_t UNCHANGED = -12345;

// One row of the table: the rule gets nRaw as the library's raw result, must return nAnswer, and
// must leave nLastError behind.
struct RuleCase {
    const char* pszRule;
    std::function<int32_t(int64_t)> rule;
    int64_t nRaw;
    int32_t nAnswer;
    int64_t nLastError;  // UNCHANGED: the mark stays
};

class CallPath : public LibsTest {};

}  // namespace

// Each rule is called directly on a raw number, with no library loaded. Rules that pass values
// through are given several, since -2 may be a success for one rule and an answer of its own for
// another.
TEST_F(CallPath, EveryRuleMapsItsResults) {
    const RuleCase cases[] = {
        {"NonZeroIsSuccess", NonZeroIsSuccess<>(), 1, 0, UNCHANGED},
        {"NonZeroIsSuccess", NonZeroIsSuccess<>(), -7, 0, UNCHANGED},
        {"NonZeroIsSuccess", NonZeroIsSuccess<>(), 0, -1, UNCHANGED},
        {"ZeroIsSuccess+ResultIsErrorCode", ZeroIsSuccess<ResultIsErrorCode>(ResultIsErrorCode()), 0, 0, UNCHANGED},
        {"ZeroIsSuccess+ResultIsErrorCode", ZeroIsSuccess<ResultIsErrorCode>(ResultIsErrorCode("x")), 3, -1, 3},
        {"ZeroIsSuccess+ResultIsErrorCode", ZeroIsSuccess<ResultIsErrorCode>(ResultIsErrorCode()), -6, -1, -6},
        {"OneIsSuccess+StoreError", OneIsSuccess<StoreError>(StoreError(600)), 1, 0, UNCHANGED},
        {"OneIsSuccess+StoreError", OneIsSuccess<StoreError>(StoreError(600)), 0, -1, 600},
        {"OneIsSuccess+StoreError", OneIsSuccess<StoreError>(StoreError(600)), 2, -1, 600},
        {"MinusOneIsFailure", MinusOneIsFailure<>(), 0, 0, UNCHANGED},
        {"MinusOneIsFailure", MinusOneIsFailure<>(), -2, 0, UNCHANGED},
        {"MinusOneIsFailure+StoreError", MinusOneIsFailure<StoreError>(StoreError(-1)), -1, -1, -1},
        {"NonNegativeIsHandle+ResultIsErrorCode", NonNegativeIsHandle<ResultIsErrorCode>(ResultIsErrorCode()), 0, 0,
         UNCHANGED},
        {"NonNegativeIsHandle+ResultIsErrorCode", NonNegativeIsHandle<ResultIsErrorCode>(ResultIsErrorCode()), 41, 41,
         UNCHANGED},
        {"NonNegativeIsHandle+ResultIsErrorCode", NonNegativeIsHandle<ResultIsErrorCode>(ResultIsErrorCode()), -7, -1,
         -7},
        {"MinusOneIsFailurePassOthers+StoreError", MinusOneIsFailurePassOthers<StoreError>(StoreError(-1)), -2, -2,
         UNCHANGED},
        {"MinusOneIsFailurePassOthers+StoreError", MinusOneIsFailurePassOthers<StoreError>(StoreError(-1)), 9, 9,
         UNCHANGED},
        {"MinusOneIsFailurePassOthers+StoreError", MinusOneIsFailurePassOthers<StoreError>(StoreError(-1)), -1, -1, -1},
        {"ResultAsIs", ResultAsIs<int32_t>(-1), -9, -9, UNCHANGED},
        {"ResultIfReached", [](int64_t n) { return *ResultIfReached<int32_t>()(static_cast<int32_t>(n)); }, 5, 5,
         UNCHANGED},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(std::string(c.pszRule) + " on " + std::to_string(c.nRaw));
        // The mark is set again for each row; otherwise an error stored by the row before could
        // pass for this one's.
        SetSDKLastError(static_cast<uint32_t>(MARK));
        EXPECT_EQ(c.rule(c.nRaw), c.nAnswer);
        const int64_t nExpected = c.nLastError == UNCHANGED ? MARK : c.nLastError;
        // Both sides are narrowed to int32_t because the error is set as an unsigned number: -6 is
        // held as 4294967290 and only compares equal after the cast.
        EXPECT_EQ(static_cast<int32_t>(GetSDKLastError()), static_cast<int32_t>(nExpected));
    }
    // A call that cannot reach its entry: -1, the fallback, or nothing.
    EXPECT_EQ(NonZeroIsSuccess<>().Missing(), -1);
    EXPECT_EQ(NonNegativeIsHandle<>().Missing(), -1);
    EXPECT_EQ(MinusOneIsFailurePassOthers<>().Missing(), -1);
    EXPECT_EQ(ResultAsIs<long>(-1L).Missing(), -1L);
    // An empty optional lets a caller tell a call that never arrived from every value the library
    // can return.
    EXPECT_FALSE(ResultIfReached<int32_t>().Missing().has_value());
}

namespace {

const LIB_UNIT_TEXTS kTestTexts = {"test %d", "test %d", "test %d", "test %d", "test load failed %d"};
// With the first text set, a call on an unloaded unit writes that line and leaves the last error
// alone. The test that passes null there gets the missing-entry error instead.
const LIB_CALL_TEXTS kTestCallTexts = {"TestUnit::%s Not Load", nullptr, false};
enum : uint32_t { TEST_LOAD_ERROR = 39, TEST_MISSING_ERROR = 27 };

// Blocks the call that reaches it (inside the unit's hold) until released.
class CGate {
public:
    // Waiting gives up the lock, so WaitInside and Release can get in meanwhile. The flag is
    // tested as well as the signal, so a Release that comes first is not lost. The flags are never
    // reset: a gate serves one call.
    void Enter() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_bInside = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_bReleased; });
    }
    // The limit of ten seconds turns a call that never arrives into a failed check instead of a
    // hanging test.
    bool WaitInside() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_bInside; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bReleased = true;
        m_changed.notify_all();
    }

private:
    // Guards both flags; each is changed and read only under it.
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_bInside = false;
    bool m_bReleased = false;
};

// A rule whose mapping waits at the gate: the call is still inside the unit.
struct GatedRule {
    // Answers for a call that cannot reach its entry; such a call never touches the gate.
    int32_t Missing() const { return -1; }
    int32_t operator()(int32_t nResult) const {
        pGate->Enter();
        return nResult;
    }
    // Not owned: the gate must outlive the call that waits at it.
    CGate* pGate;
};

// Polls a condition that sends no signal, giving up after ten seconds. The condition runs on the
// calling thread.
bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

// One thread is held inside a call, a second unloads the unit, and this one watches what each may
// do before and after the gate opens.
TEST_F(CallPath, UnloadWaitsForTheCallInsideTheLibrary) {
    CCallLog log;
    CTableLibUnit<ROVEX_API> unit(kTestTexts, kTestCallTexts, TEST_LOAD_ERROR, TEST_MISSING_ERROR, 0,
                                  LIB_UNIT_RESOLVER(ROVEX_API, ROVEX_API_LIST));
    ASSERT_TRUE(unit.Load((StandinDir() + "/" MOX_DSO_FILE("rovix_kinemod")).c_str()));
    ASSERT_EQ(log.CountPrefix("rovix_kinemod load("), 1u);
    ASSERT_EQ(unit.Call(&ROVEX_API::pROVEX_Init, "Init", MinusOneIsFailure<>()), 0);

    CGate gate;
    std::atomic<int32_t> nAnswer{0};
    // The rule runs after the library function has returned but before the unit lets go of the
    // call, so the test can hold that moment for as long as it needs.
    std::thread caller(
        [&] { nAnswer = unit.Call(&ROVEX_API::pROVEX_GetPlayHandle, "GetPlayHandle", GatedRule{&gate}, 0); });
    ASSERT_TRUE(gate.WaitInside());
    EXPECT_EQ(unit.GetCallsInside(), 1);

    std::atomic<bool> bUnloaded{false};
    // Unload blocks until the call has left. Made on this thread it would never return, because
    // this thread is the one that opens the gate.
    std::thread unloader([&] {
        unit.Unload();
        bUnloaded = true;
    });
    // The unit closes to new calls at once, but its code stays while the
    // call is inside.
    ASSERT_TRUE(WaitFor([&] { return !unit.IsLoaded(); }));
    GF_SetSecretKey(0, nullptr);  // marks the last error with 5
    // The fallback -77 shows that the entry was not called.
    EXPECT_EQ(unit.Call(&ROVEX_API::pROVEX_GetPlayHandle, "GetPlayHandle", ResultAsIs<int32_t>(-77), 0), -77);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);  // not loaded: a line only
    // These two checks must come before the gate opens, since afterwards the unload may finish at
    // any moment.
    EXPECT_FALSE(bUnloaded.load());
    EXPECT_EQ(log.CountPrefix("rovix_kinemod unload("), 0u);

    gate.Release();
    // Both threads are joined before the results are read, so the values below are final.
    caller.join();
    unloader.join();
    EXPECT_GE(nAnswer.load(), 0);  // the library's own handle
    EXPECT_TRUE(bUnloaded.load());
    EXPECT_EQ(unit.GetCallsInside(), 0);
    EXPECT_EQ(log.CountPrefix("rovix_kinemod unload("), 1u);
}

TEST_F(CallPath, MissingEntryAndStaleCallNeverCallThroughNull) {
    // With no text for an unloaded unit, the call gets as far as the empty entry and stores
    // TEST_MISSING_ERROR.
    CTableLibUnit<ROVEX_API> unit(kTestTexts, {nullptr, nullptr, false}, TEST_LOAD_ERROR, TEST_MISSING_ERROR, 0,
                                  LIB_UNIT_RESOLVER(ROVEX_API, ROVEX_API_LIST));
    // Not loaded, the unit testing only its entries: the missing-entry error.
    GF_SetSecretKey(0, nullptr);
    EXPECT_EQ(unit.Call(&ROVEX_API::pROVEX_Stop, "Stop", MinusOneIsFailure<>(), 0), -1);
    EXPECT_EQ(GF_GetLastError(), static_cast<int32_t>(TEST_MISSING_ERROR));

    // An entry the file lacks: the same error, and the rest still works.
    ASSERT_TRUE(unit.Load(VariantFile("noerror", MOX_DSO_FILE("rovix_kinemod")).c_str()));
    // Load succeeds although this entry is absent, so a caller has to ask Has or be ready for the
    // fallback.
    EXPECT_FALSE(unit.Has(&ROVEX_API::pROVEX_GetLastError));
    // Sets the last error to 5 again, so that the 27 read below must come from the next call and
    // not from the earlier one.
    GF_SetSecretKey(0, nullptr);
    EXPECT_EQ(unit.Call(&ROVEX_API::pROVEX_GetLastError, "GetLastError", ResultAsIs<int32_t>(-1)), -1);
    EXPECT_EQ(GF_GetLastError(), static_cast<int32_t>(TEST_MISSING_ERROR));
    EXPECT_TRUE(unit.Has(&ROVEX_API::pROVEX_GetPlayHandle));
    unit.Unload();

    // After the last unload the table is empty again.
    EXPECT_FALSE(unit.Has(&ROVEX_API::pROVEX_GetPlayHandle));
    GF_SetSecretKey(0, nullptr);
    // The entry was filled a moment ago. If Unload left the old pointer behind, this call would
    // jump into code that is gone.
    EXPECT_EQ(unit.Call(&ROVEX_API::pROVEX_GetPlayHandle, "GetPlayHandle", NonNegativeIsHandle<>(), 0), -1);
    EXPECT_EQ(GF_GetLastError(), static_cast<int32_t>(TEST_MISSING_ERROR));
}
