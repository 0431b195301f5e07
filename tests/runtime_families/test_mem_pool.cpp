#include <cstring>
#include <string>
#include <vector>

#include "tests/common/DebugCapture.h"
#include "tests/runtime_families/FamilyTestUtil.h"

using gftest::WaitUntil;

namespace {

// The pools' reports: on the debug channel, and none on standard output.
class CReportCapture {
public:
    CReportCapture() { testing::internal::CaptureStdout(); }
    ~CReportCapture() { Stop(); }
    CReportCapture(const CReportCapture&) = delete;
    CReportCapture& operator=(const CReportCapture&) = delete;
    // Ends the capture; the lines stay readable.
    const gftest::CDebugCapture& Stop() {
        if (m_bActive) {
            m_bActive = false;
            m_lines.Stop();
            EXPECT_EQ("", testing::internal::GetCapturedStdout());
        }
        return m_lines;
    }

private:
    gftest::CDebugCapture m_lines;
    bool m_bActive = true;
};

bool Aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % MOX_MEM_ALIGN == 0; }

TEST(MemoryPool, HandsOutUpToTheMaximumAndReusesAGivenBackBlock) {
    mox::CRealMemoryPool pool(100, 2, 4, true, -1, false);
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) {
        void* p = pool.Take();
        ASSERT_NE(nullptr, p);
        EXPECT_TRUE(Aligned(p));
        std::memset(p, 0xAB, 100);  // the whole user area is the caller's
        blocks.push_back(p);
    }
    EXPECT_EQ(nullptr, pool.Take());
    pool.GiveBack(blocks[2]);
    EXPECT_EQ(blocks[2], pool.Take());
    pool.GiveBack(reinterpret_cast<void*>(0x1000));  // unknown pointers are ignored
    for (void* p : blocks)
        pool.GiveBack(p);
    EXPECT_EQ(4u, pool.IdleCount());
    EXPECT_EQ(0u, pool.UsedCount());
}

TEST(MemoryPool, OverflowPastTheUserAreaIsReported) {
    CReportCapture capture;
    {
        mox::CRealMemoryPool pool(64, 1, 1, true, -1, false);
        uint8_t* p = static_cast<uint8_t*>(pool.Take());
        ASSERT_NE(nullptr, p);
        p[64] = 0;  // one byte past the end
        pool.GiveBack(p);
        // The marks are written again: a clean use reports nothing.
        p = static_cast<uint8_t*>(pool.Take());
        pool.GiveBack(p);
    }
    const std::string out = capture.Stop().Text();
    EXPECT_EQ(1u, capture.Stop().Count("check boundary overflow"));
    EXPECT_NE(std::string::npos, out.find("\"BlockSize\": 64"));
    EXPECT_NE(std::string::npos, out.find("\"TailBoundary\": \" 0x0 0x16 0x16"));
    EXPECT_NE(std::string::npos, out.find("\"HeaderBoundary\": \" 0x16 0x16 0x16 0x16 0x16 0x16 0x16 0x16\""));
}

TEST(MemoryPool, BlockTextAndLeakReport) {
    CReportCapture capture;
    {
        mox::CRealMemoryPool pool(32, 0, 2, false, -1, false);
        void* p = pool.Take();
        char text[512];
        ASSERT_TRUE(pool.BlockText(p, text, sizeof(text)));
        const std::string t(text);
        EXPECT_EQ(0u, t.find("{ \"BlockSize\": 32, \"Alloc\": 0x"));
        EXPECT_NE(std::string::npos, t.find("\"Used\": true"));
        void* q = pool.Take();
        EXPECT_NE(nullptr, q);
        EXPECT_NE(p, q);
    }
    EXPECT_EQ(2u, capture.Stop().Count("check memory leaked, Block: "));
}

TEST(MemoryPool, IdleBlocksAreRecycledDownToTheInitialCount) {
    mox::CRealMemoryPool pool(256, 1, 8, false, 100, false);
    std::vector<void*> blocks;
    for (int i = 0; i < 5; ++i)
        blocks.push_back(pool.Take());
    for (void* p : blocks)
        pool.GiveBack(p);
    EXPECT_EQ(5u, pool.IdleCount());
    const uint64_t start = MOX_GetTickMs();
    ASSERT_TRUE(WaitUntil([&] { return pool.IdleCount() == 1; }));
    EXPECT_GE(MOX_GetTickMs() - start + 5, 100u);
    EXPECT_TRUE(gftest::StaysFalse([&] { return pool.IdleCount() == 0; }, 250));
}

// Pools destroyed while their recycle alarm is due or running: the
// destructor stops the clock before it frees a block. A block freed twice or
// touched after its free shows in the boundary marks (and to the sanitizers);
// one lost by the recycling shows as a leak.
TEST(MemoryPool, DestroyWhileRecyclingIsSafe) {
    CReportCapture capture;
    for (int round = 0; round < 30; ++round) {
        mox::CRealMemoryPool pool(128, 0, 64, true, 1, false);
        std::vector<void*> blocks;
        for (int i = 0; i < 32; ++i) {
            blocks.push_back(pool.Take());
            ASSERT_NE(nullptr, blocks.back()) << round << "/" << i;
        }
        for (void* p : blocks)
            pool.GiveBack(p);
        for (int i = 0; i < 8; ++i) {
            void* p = pool.Take();
            ASSERT_NE(nullptr, p) << round << "/" << i;
            pool.GiveBack(p);
        }
        EXPECT_EQ(0u, pool.UsedCount()) << round;
        EXPECT_LE(pool.IdleCount(), 32u) << round;
        if (round == 29) {
            // The alarm does run on these pools: every idle block goes.
            ASSERT_TRUE(WaitUntil([&] { return pool.IdleCount() == 0; })) << pool.IdleCount() << " idle";
        }
    }
    EXPECT_EQ("", capture.Stop().Text()) << "no overflow, reuse or leak report";
}

TEST(CarvingPool, CarvesAlignedPiecesAndGivesBackTheLast) {
    mox::MOX_MemoryPoolEx pool(2048, 0, 8, -1, true, true);
    void* a = pool.Alloc(1000);
    void* b = pool.Alloc(1000);
    void* c = pool.Alloc(1000);
    ASSERT_TRUE(a && b && c);
    for (void* p : {a, b, c})
        EXPECT_TRUE(Aligned(p));
    EXPECT_EQ(2u * 2048, pool.UsedMemory()) << "three pieces of 1000 bytes take two blocks";
    pool.Free(c);
    EXPECT_EQ(c, pool.Alloc(1000));
    EXPECT_EQ(nullptr, pool.Alloc(2049));
    for (size_t size : {1, 15, 16, 17, 33, 100})
        EXPECT_TRUE(Aligned(pool.Alloc(size))) << size;
    pool.Free(reinterpret_cast<void*>(0x2000));  // ignored
}

TEST(CarvingPool, ABlockWithoutLiveAllocationsGoesBack) {
    CReportCapture capture;
    {
        mox::MOX_MemoryPoolEx pool(1024, 0, 4, -1, true, false);
        void* a = pool.Alloc(600);
        void* b = pool.Alloc(600);  // a second block
        ASSERT_TRUE(a && b);
        pool.Free(a);  // the first block is empty now
        EXPECT_EQ(2u * 1024, pool.UsedMemory());
        EXPECT_GE(pool.IdleMemory(), 1024u);
        EXPECT_EQ(1u, pool.LiveCount());
        // b stays allocated: its block is reported at destruction.
    }
    const std::string out = capture.Stop().Text();
    EXPECT_NE(std::string::npos, out.find("check memory leaked, Used record: { \"AllocPtr\": 0x"));
    EXPECT_NE(std::string::npos, out.find("\"UsedNum\": 1 }"));
}

// Frees in every order, repeated frees and frees of unknown pointers keep the
// live count and the carve position right: a repeated free of the newest
// piece must not give its bytes back twice and hand out a live address.
TEST(CarvingPool, RepeatedAndUnorderedFreesKeepTheCount) {
    mox::MOX_MemoryPoolEx pool(2048, 0, 8, -1, true, true);
    void* a = pool.Alloc(100);
    void* b = pool.Alloc(100);
    ASSERT_TRUE(a && b);
    pool.Free(b);
    pool.Free(b);
    EXPECT_EQ(1u, pool.LiveCount());
    void* c = pool.Alloc(100);
    EXPECT_EQ(b, c) << "the newest piece's bytes come back once";
    void* d = pool.Alloc(100);
    EXPECT_NE(a, d);
    EXPECT_NE(c, d);
    pool.Free(a);  // an older piece, then the newest twice
    pool.Free(d);
    pool.Free(d);
    pool.Free(a);
    EXPECT_EQ(1u, pool.LiveCount());
    pool.Free(static_cast<uint8_t*>(c) + 16);  // inside a piece: not one of ours
    EXPECT_EQ(1u, pool.LiveCount());
    pool.Free(c);
    EXPECT_EQ(0u, pool.LiveCount());
    EXPECT_EQ(a, pool.Alloc(100)) << "an empty block starts again at its beginning";
}

TEST(CarvingPool, ConcurrentAllocAndFree) {
    mox::MOX_MemoryPoolEx pool(4096, 0, 10000, -1, true, true);
    {
        std::vector<std::unique_ptr<famtest::CTestThread>> threads;
        for (int t = 0; t < 4; ++t) {
            threads.push_back(std::make_unique<famtest::CTestThread>([&, t] {
                std::vector<uint8_t*> mine;
                for (int i = 0; i < 2000; ++i) {
                    uint8_t* p = static_cast<uint8_t*>(pool.Alloc(static_cast<size_t>(1 + (i * 37) % 300)));
                    ASSERT_NE(nullptr, p);
                    p[0] = static_cast<uint8_t>(t);
                    mine.push_back(p);
                    if (i % 3 == 0) {
                        EXPECT_EQ(t, mine.front()[0]);
                        pool.Free(mine.front());
                        mine.erase(mine.begin());
                    }
                }
                for (uint8_t* p : mine)
                    pool.Free(p);
            }));
        }
    }
    EXPECT_EQ(0u, pool.LiveCount());
}

TEST(GlobalPool, SizeClassesLimitAndFini) {
    ASSERT_EQ(MOX_OK, MOX_MemPool_GlobalInit(MOX_MEM_GLOBAL_LIMIT_MAX));
    const uint64_t base = MOX_MemPool_GlobalUsed();
    struct {
        size_t size;
        uint64_t classBlock;
    } cases[] = {{500, 2048}, {501, 20480}, {51200, 204800}, {51201, 2u * 1024 * 1024}};
    std::vector<void*> live;
    uint64_t expected = base;
    for (const auto& c : cases) {
        void* p = MOX_MemPool_GlobalAlloc(c.size);
        ASSERT_NE(nullptr, p) << c.size;
        EXPECT_TRUE(Aligned(p));
        expected += c.classBlock;
        EXPECT_EQ(expected, MOX_MemPool_GlobalUsed()) << c.size;
        live.push_back(p);
    }
    EXPECT_EQ(nullptr, MOX_MemPool_GlobalAlloc(10u * 1024 * 1024 + 1));
    EXPECT_EQ(MOX_ERROR, MOX_MemPool_GlobalFini()) << "classes with live allocations stay";
    for (void* p : live)
        MOX_MemPool_GlobalFree(p);
    MOX_MemPool_GlobalFree(reinterpret_cast<void*>(0x3000));
    MOX_MemPool_GlobalFree(live.back());  // a second free of the newest piece is ignored
    void* again = MOX_MemPool_GlobalAlloc(100);
    void* other = MOX_MemPool_GlobalAlloc(100);
    ASSERT_TRUE(again && other);
    EXPECT_NE(again, other);
    MOX_MemPool_GlobalFree(again);
    MOX_MemPool_GlobalFree(other);
    MOX_MemPool_GlobalFree(other);
    EXPECT_EQ(MOX_OK, MOX_MemPool_GlobalFini());
    EXPECT_EQ(0u, MOX_MemPool_GlobalUsed());

    // A limit of three small blocks (four 500-byte pieces each): the piece
    // that would need a fourth block is refused.
    ASSERT_EQ(MOX_OK, MOX_MemPool_GlobalInit(3 * 2048));
    std::vector<void*> small;
    for (int i = 0; i < 12; ++i) {
        void* p = MOX_MemPool_GlobalAlloc(500);
        ASSERT_NE(nullptr, p) << i;
        small.push_back(p);
    }
    EXPECT_EQ(nullptr, MOX_MemPool_GlobalAlloc(500));
    EXPECT_EQ(nullptr, MOX_MemPool_GlobalAlloc(20000)) << "a larger class is held to the same limit";
    for (void* p : small)
        MOX_MemPool_GlobalFree(p);
    EXPECT_EQ(MOX_OK, MOX_MemPool_GlobalFini());
}

}  // namespace
