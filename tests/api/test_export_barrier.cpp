// An exception inside an export becomes the export's failure value and the
// allocation error number; nothing unwinds into the caller. The faults come
// from outside the library's code: this binary replaces the global allocator
// (failing, on the calling thread only, every allocation while armed), and
// its debug-channel hook throws from inside the library's own logging.
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "core/state/LastError.h"
#include "core/state/CPageText.h"
#include "runtime/mox_debughook.h"
#include "gafren.h"

using namespace gafren;

namespace {

thread_local bool t_bFailAllocs = false;
thread_local long t_iFailed = 0;

void* Allocate(std::size_t uSize) {
    if (t_bFailAllocs) {
        ++t_iFailed;
        throw std::bad_alloc();
    }
    void* p = std::malloc(uSize ? uSize : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void* AllocateNoThrow(std::size_t uSize) noexcept {
    try {
        return Allocate(uSize);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Fails every allocation of this thread while alive.
class CAllocFailure {
public:
    CAllocFailure() {
        t_iFailed = 0;
        t_bFailAllocs = true;
    }
    ~CAllocFailure() { t_bFailAllocs = false; }
    CAllocFailure(const CAllocFailure&) = delete;
    CAllocFailure& operator=(const CAllocFailure&) = delete;
    static long Failed() { return t_iFailed; }
};

}  // namespace

// The plain forms, and the deletes that free what they hand out; the
// aligned forms stay the library's own pairs.
void* operator new(std::size_t uSize) { return Allocate(uSize); }
void* operator new[](std::size_t uSize) { return Allocate(uSize); }
void* operator new(std::size_t uSize, const std::nothrow_t&) noexcept { return AllocateNoThrow(uSize); }
void* operator new[](std::size_t uSize, const std::nothrow_t&) noexcept { return AllocateNoThrow(uSize); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

enum EFault { FAULT_SYSTEM_ERROR, FAULT_RUNTIME_ERROR, FAULT_FOREIGN };

// Throws once, from the first debug line the library writes after arming:
// the line every stored error number is announced with.
class CThrowingDebugChannel {
public:
    explicit CThrowingDebugChannel(EFault eFault) : m_eFault(eFault) { MOX_SetDebugHook(&Hook, this); }
    ~CThrowingDebugChannel() { MOX_SetDebugHook(nullptr, nullptr); }
    CThrowingDebugChannel(const CThrowingDebugChannel&) = delete;
    CThrowingDebugChannel& operator=(const CThrowingDebugChannel&) = delete;
    bool Thrown() const { return m_bThrown; }

private:
    static void Hook(const char*, void* pCtx) {
        CThrowingDebugChannel* pSelf = static_cast<CThrowingDebugChannel*>(pCtx);
        if (pSelf->m_bThrown) return;
        pSelf->m_bThrown = true;
        switch (pSelf->m_eFault) {
        case FAULT_SYSTEM_ERROR:
            // what a thread that cannot start throws
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        case FAULT_RUNTIME_ERROR: throw std::runtime_error("fault");
        case FAULT_FOREIGN: throw 42;
        }
    }
    EFault m_eFault;
    bool m_bThrown = false;
};

struct BarrierCase {
    const char* szExport;
    EFault eFault;
    double (*pfnCall)();  // the export's result; wide enough for every result type
    double dFault;        // what the barrier returns
    double dRefused;      // what the export returns for the bad input itself
};

// Each export stores an error number on this path, so it logs first.
const BarrierCase kCases[] = {
    {"GF_Pause", FAULT_SYSTEM_ERROR, [] { return double(GF_Pause(-1)); }, -1.0, -1.0},
    {"GF_GetScale", FAULT_RUNTIME_ERROR, [] { return double(GF_GetScale(-1)); }, -1.0, 0.0},
    {"GF_SetSecretKey", FAULT_FOREIGN, [] { return double(GF_SetSecretKey(0, nullptr)); }, -1.0, -1.0},
    {"GF_GetAudioFormat", FAULT_SYSTEM_ERROR, [] { return double(GF_GetAudioFormat(-1, nullptr)); }, -1.0, -1.0},
};

}  // namespace

TEST(ExportBarrier, AnExceptionInsideBecomesTheFailureAndTheAllocationError) {
    for (const BarrierCase& c : kCases) {
        SCOPED_TRACE(c.szExport);
        SetSDKLastError(GF_ERROR_NONE);
        double dResult = 0.0;
        bool bThrown = false;
        {
            CThrowingDebugChannel channel(c.eFault);
            EXPECT_NO_THROW(dResult = c.pfnCall());
            bThrown = channel.Thrown();
        }
        ASSERT_TRUE(bThrown) << "the export wrote no debug line to fail in";
        EXPECT_EQ(dResult, c.dFault);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_ALLOC_ERROR);
        // Nothing was left locked or half set: the same call fails as it should.
        EXPECT_EQ(c.pfnCall(), c.dRefused);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    }
}

TEST(ExportBarrier, AnAllocationFailureBecomesTheAllocationError) {
    // Longer than a string keeps in place, so the copy must allocate.
    const std::string strBody = "<ResponseStatus><statusCode>4</statusCode></ResponseStatus>";
    SetLastResponseBodyXml(strBody);
    char szBuffer[256] = {};
    SetSDKLastError(GF_ERROR_NONE);
    int32_t iResult = 0;
    long iFailed = 0;
    {
        CAllocFailure fail;
        try {
            iResult = GF_GetZedraResponseBodyXml(szBuffer, sizeof(szBuffer));
        } catch (...) {
            iResult = 1;  // reported below, with the allocator working again
        }
        iFailed = CAllocFailure::Failed();
    }
    ASSERT_GT(iFailed, 0);
    EXPECT_EQ(iResult, -1) << "1: the exception reached the caller";
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_ALLOC_ERROR);
    EXPECT_EQ(GF_GetZedraResponseBodyXml(szBuffer, sizeof(szBuffer)), 0);
    EXPECT_EQ(std::string(szBuffer), strBody);
    SetLastResponseBodyXml("");
}
