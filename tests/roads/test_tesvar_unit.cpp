// The play port's own unit of the network stream client, against the
// stand-in (which serves both units of that library) and the simulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/state/LastError.h"
#include "gafren.h"
#include "play/sources/CTesvarUnit.h"
#include "siblings/synthstream/SyntheticStream.h"
#include "tests/common/Wait.h"
#include "tools/devsim/source_stream_server.h"

using namespace gafren;

namespace {

// How long what must happen may take at the loopback's pace: a loaded
// machine and wine take their time.
enum : uint32_t { WAIT_MS = 30000 };

std::string StandinDir() {
    const char* psz = std::getenv("GAFREN_BUILD_DIR");
    return std::string(psz ? psz : ".") + "/standins";
}

struct SLinkData {
    std::mutex lock;
    std::string strOrder;  // the first types seen, as letters: S status, H header, D data
    uint32_t uFrames = 0;
    uint32_t uBad = 0;
};

void OnLinkData(int32_t, int32_t nType, const uint8_t* pData, uint32_t nLength, void* pUser) {
    SLinkData* p = static_cast<SLinkData*>(pUser);
    std::lock_guard<std::mutex> guard(p->lock);
    if (nType == 4) {
        uint32_t au[2];
        std::memcpy(au, pData, sizeof(au));
        p->strOrder += (nLength == 8 && au[0] == 200 && au[1] != 0) ? "S" : "?";
    } else if (nType == 11) {
        p->strOrder += nLength == synthstream::SYNTH_MEDIA_HEADER && std::memcmp(pData, "ZOWP", 4) == 0 ? "H" : "?";
    } else if (nType == 2) {
        if (p->uFrames == 0) p->strOrder += "D";
        if (!synthstream::CheckFrame(pData, nLength, nullptr)) ++p->uBad;
        ++p->uFrames;
    } else {
        ++p->uBad;
    }
}

}  // namespace

TEST(TesvarUnit, LoadedOnDemandPlaysThroughTheExtendedOpenAndIsUnloadedByTheStop) {
    // Before any load: -1, the last error untouched.
    SetSDKLastError(GF_ERROR_NONE);
    EXPECT_EQ(CTesvarUnit::Tesvar_Close(0), -1);
    EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_NONE));

    ASSERT_EQ(GF_InitLib(StandinDir().c_str()), 0);
    EXPECT_FALSE(CTesvarUnit::IsLoaded());  // the start does not load it
    ASSERT_TRUE(CTesvarUnit::LoadTesvarUnitLib());
    EXPECT_EQ(CTesvarUnit::GetInitCount(), 1);

    devsim::CSourceStreamServer server;
    devsim::SourceStreamScript script;
    script.uFrames = 25;
    server.SetScript(script);
    ASSERT_TRUE(server.Start());
    const std::string strUrl = "evt://127.0.0.1:" + std::to_string(server.Port()) + "/ch/3";
    const int32_t h = CTesvarUnit::Tesvar_Creat(strUrl.c_str());
    ASSERT_GE(h, 0);
    EXPECT_EQ(CTesvarUnit::Tesvar_SetTransmitMode(h), 0);
    EXPECT_EQ(CTesvarUnit::Tesvar_SetTimeout(h), 0);
    EXPECT_EQ(CTesvarUnit::Tesvar_SetPullStreamType(h), 0);
    EXPECT_EQ(CTesvarUnit::Tesvar_ChangeStatus(h, nullptr), -4);  // the library's own code, unchanged
    SLinkData data;
    ASSERT_EQ(CTesvarUnit::Tesvar_OpenEx(h, OnLinkData, &data), 0);
    ASSERT_TRUE(gftest::WaitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(data.lock);
            return data.uFrames >= 25;
        },
        WAIT_MS));
    {
        std::lock_guard<std::mutex> guard(data.lock);
        EXPECT_EQ(data.strOrder, "HSD");  // the media header, then the status that the stream is ready
        EXPECT_EQ(data.uBad, 0u);
    }
    const uint32_t uPause = 0, uResume = 1;
    EXPECT_EQ(CTesvarUnit::Tesvar_ChangeStatus(h, &uPause), 0);
    EXPECT_EQ(CTesvarUnit::Tesvar_ChangeStatus(h, &uResume), 0);
    EXPECT_EQ(CTesvarUnit::Tesvar_ChangeScale(h, 2.0f), 0);
    EXPECT_EQ(CTesvarUnit::Tesvar_Close(h), 0);
    EXPECT_TRUE(server.WaitForEnded(0, WAIT_MS));
    EXPECT_EQ(server.Connections()[0].strRequest, "TVR OPENEX /ch/3");
    EXPECT_EQ(CTesvarUnit::Tesvar_Destroy(h), 0);

    EXPECT_EQ(GF_FiniLib(), 0);
    EXPECT_FALSE(CTesvarUnit::IsLoaded());
    EXPECT_EQ(CTesvarUnit::GetInitCount(), 0);
}
