// Loaded by the runtime tests: one entry point with a known result, and a
// counter of loads so that the tests see the same file behind two spellings.
extern "C" int mox_test_dso_answer(int x) { return x * 2 + 1; }

static int g_iLoads = 0;
extern "C" int* mox_test_dso_loads() { return &g_iLoads; }

namespace {
struct CLoadCounter {
    CLoadCounter() { ++g_iLoads; }
};
CLoadCounter g_counter;
}  // namespace
