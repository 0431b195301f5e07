// The player interface's two backends over the player stand-ins. The play
// ports that call them come later, so the backends are driven directly.
#include <cstring>
#include <vector>
#include <string>

#include "LibsTestSupport.h"
#include "runtime/mox_dsoname.h"
#include "play/players/CKinemodUnitMgr.h"
#include "play/players/CRovexCtrlUnitMgr.h"

using namespace gafren;

using namespace libstest;

namespace {

// A media header the player accepts: magic "ZOWP" and 36 more bytes.
struct MediaHeader {
    uint8_t ab[40] = {'Z', 'O', 'W', 'P'};
};

class PlayerUnits : public LibsTest {
protected:
    void Start(const CLibFolder& folder) { ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0); }
    // A value the tests can tell from any store of the code under test.
    void MarkLastError() { GF_SetSecretKey(0, nullptr); }  // stores 5
};

}  // namespace

TEST_F(PlayerUnits, BackendChoice) {
    CKinemodMgr* pRovex = GetKinemodMgr(KINEMOD_TYPE_ROVEX);
    EXPECT_EQ(pRovex, GetKinemodMgr(1));
    EXPECT_EQ(static_cast<CKinemodMgr*>(GetRovexCtrlUnitMgr()), pRovex);
    for (int32_t iType : {0, 2, -1})
        EXPECT_EQ(GetKinemodMgr(iType), static_cast<CKinemodMgr*>(GetKinemodUnitMgr())) << iType;
}

TEST_F(PlayerUnits, MainBackendBeforeStartAndAfterStopLeavesTheLastErrorAlone) {
    CKinemodMgr* pPlayer = GetKinemodMgr(KINEMOD_TYPE_MAIN);
    int32_t nPort = -1;
    for (int iRound = 0; iRound < 2; ++iRound) {
        MarkLastError();
        EXPECT_EQ(pPlayer->GetPort(&nPort), -1);
        EXPECT_EQ(pPlayer->Play(0, nullptr), -1);
        EXPECT_EQ(pPlayer->InputData(0, nullptr, 0), -1);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
        CLibFolder folder;
        Start(folder);
        EXPECT_EQ(GF_FiniLib(), 0);  // the second round runs after a stop
    }
}

TEST_F(PlayerUnits, MainBackendPlaysAndMapsPlayerErrors) {
    CCallLog log;
    CLibFolder folder;
    Start(folder);
    CKinemodMgr* pPlayer = GetKinemodMgr(KINEMOD_TYPE_MAIN);
    // Without a place for the new port none is taken.
    EXPECT_EQ(pPlayer->GetPort(nullptr), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    EXPECT_EQ(log.CountPrefix("Kinemod Kinevo_GetPort("), 0u);
    int32_t nPort = -1;
    ASSERT_EQ(pPlayer->GetPort(&nPort), 0);
    EXPECT_TRUE(log.Has("Kinemod Kinevo_SetMemoryLimit(" + std::to_string(nPort) + ")"));

    // Refused header: 100 + the player's header error.
    uint8_t abBad[40] = {'X'};
    EXPECT_EQ(pPlayer->OpenStream(nPort, abBad, sizeof(abBad), 1024), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLAYER_BASE + 4);

    // Input before the stream opens is refused without a new error number.
    MarkLastError();
    const uint8_t abData[16] = {};
    EXPECT_EQ(pPlayer->InputData(nPort, abData, sizeof(abData)), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);

    MediaHeader header;
    ASSERT_EQ(pPlayer->OpenStream(nPort, header.ab, sizeof(header.ab), 1024), 0);
    int iWindow = 0;
    EXPECT_EQ(pPlayer->Play(nPort, &iWindow), 0);
    EXPECT_EQ(pPlayer->InputData(nPort, abData, sizeof(abData)), 0);
    EXPECT_EQ(pPlayer->Pause(nPort, 1), 0);
    // A getter passes the player's own value through: 0 for a port it does
    // not know, where a call that could not reach the player answers -1.
    EXPECT_EQ(pPlayer->GetPlayedTime(nPort + 1000), 0);

    // An injected code comes back offset by 100.
    {
        CInject inject("Kinevo_Fast:17");
        EXPECT_EQ(pPlayer->Fast(nPort), -1);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLAYER_BASE + 17);
    }
    // Only the low 16 bits of the volume reach the player.
    EXPECT_EQ(pPlayer->SetVolume(nPort, 65536), 0);
    EXPECT_EQ(pPlayer->GetVolume(nPort), 0);
    EXPECT_EQ(pPlayer->SetVolume(nPort, 65536 + 300), 0);
    EXPECT_EQ(pPlayer->GetVolume(nPort), 300);

    // A real picture of the stream.
    std::vector<uint8_t> picture(64 * 48 * 3 + 54);
    uint32_t nSize = 0;
    EXPECT_EQ(pPlayer->GetBMP(nPort, picture.data(), static_cast<uint32_t>(picture.size()), &nSize), 0);
    EXPECT_EQ(nSize, picture.size());
    EXPECT_EQ(std::memcmp(picture.data(), "BM", 2), 0);
    EXPECT_EQ(pPlayer->GetBMP(nPort, picture.data(), 10, &nSize), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLAYER_BASE + 5);

    EXPECT_EQ(pPlayer->FEC_GetSubPort(nPort, 1, 2), -1);  // no correction on yet
    EXPECT_EQ(pPlayer->FEC_Enable(nPort), 0);
    EXPECT_EQ(pPlayer->FEC_GetSubPort(nPort, 1, 2), 1);  // the player's exactly-1 success
    EXPECT_EQ(pPlayer->Reserved14(), 0);
    EXPECT_EQ(pPlayer->Reserved88(), -1);
    EXPECT_EQ(pPlayer->Stop(nPort), 0);
    EXPECT_EQ(pPlayer->CloseStream(nPort), 0);
    EXPECT_EQ(pPlayer->FreePort(nPort), 0);
    // A freed port is unknown to the player: its error for no port.
    EXPECT_EQ(pPlayer->FreePort(nPort), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLAYER_BASE + 3);
}

TEST_F(PlayerUnits, MissingPlayerEntries) {
    {
        // Without a never-called entry the library works in full.
        CLibFolder folder({}, {{MOX_DSO_FILE("Kinemod"), VariantFile("nomodequery", MOX_DSO_FILE("Kinemod"))}});
        Start(folder);
        CKinemodMgr* pPlayer = GetKinemodMgr(KINEMOD_TYPE_MAIN);
        int32_t nPort = -1;
        MediaHeader header;
        ASSERT_EQ(pPlayer->GetPort(&nPort), 0);
        EXPECT_EQ(pPlayer->OpenStream(nPort, header.ab, sizeof(header.ab), 1024), 0);
        // Closed before the unload: a player's threads cannot be joined while
        // the system unloads its library (the Windows loader lock).
        EXPECT_EQ(pPlayer->CloseStream(nPort), 0);
        EXPECT_EQ(pPlayer->FreePort(nPort), 0);
        EXPECT_EQ(GF_FiniLib(), 0);
    }
    CLibFolder folder({}, {{MOX_DSO_FILE("Kinemod"), VariantFile("noopen", MOX_DSO_FILE("Kinemod"))}});
    Start(folder);
    CKinemodMgr* pPlayer = GetKinemodMgr(KINEMOD_TYPE_MAIN);
    int32_t nPort = -1;
    MediaHeader header;
    ASSERT_EQ(pPlayer->GetPort(&nPort), 0);
    EXPECT_EQ(pPlayer->OpenStream(nPort, header.ab, sizeof(header.ab), 1024), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_LOADPLAYERSDKPROC_ERROR);
    EXPECT_EQ(pPlayer->SetDisplayBuf(nPort, 6), 0);  // the other entries still work
}

TEST_F(PlayerUnits, SecondBackend) {
    CLibFolder folder;
    Start(folder);
    CKinemodMgr* pPlayer = GetKinemodMgr(KINEMOD_TYPE_ROVEX);
    EXPECT_EQ(pPlayer->GetPort(nullptr), -1);  // takes no handle, so the next one is still 0
    int32_t nPort = -1;
    ASSERT_EQ(pPlayer->GetPort(&nPort), 0);
    EXPECT_EQ(nPort, 0);  // handle 0 is a valid handle
    uint8_t abBad[40] = {'X'};
    EXPECT_EQ(pPlayer->OpenStream(nPort, abBad, sizeof(abBad), 1024), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLAYER_BASE + 3);
    uint8_t abPicture[256];
    uint32_t nSize = 0;
    EXPECT_EQ(pPlayer->GetJPEG(nPort, abPicture, sizeof(abPicture), &nSize), -1);  // not open: library answers 1
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLAYER_BASE + 4);
    MediaHeader header;
    ASSERT_EQ(pPlayer->OpenStream(nPort, header.ab, sizeof(header.ab), 1024), 0);
    EXPECT_EQ(pPlayer->GetJPEG(nPort, abPicture, sizeof(abPicture), &nSize), 0);
    EXPECT_EQ(std::memcmp(abPicture, "\xff\xd8", 2), 0);
    EXPECT_EQ(std::memcmp(abPicture + nSize - 2, "\xff\xd9", 2), 0);
    EXPECT_EQ(pPlayer->GetBMP(nPort, abPicture, 10, &nSize), -1);  // too small
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLAYER_BASE + 3);
    // The release gives the handle back: the next port is the same handle.
    EXPECT_EQ(pPlayer->FreePort(nPort), 0);
    EXPECT_EQ(pPlayer->FreePort(nPort), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLAYER_BASE + 2);  // no such handle any more
    int32_t nAgain = -1;
    ASSERT_EQ(pPlayer->GetPort(&nAgain), 0);
    EXPECT_EQ(nAgain, nPort);
    // Operations the second library does not offer keep the default.
    MarkLastError();
    EXPECT_EQ(pPlayer->Pause(nPort, 1), 0);
    EXPECT_EQ(pPlayer->SetVolume(nPort, 10), 0);
    EXPECT_EQ(pPlayer->Reserved88(), 0);
    EXPECT_EQ(pPlayer->CloseStream(nPort), 0);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
}

TEST_F(PlayerUnits, SecondBackendWithoutItsErrorEntryStores99) {
    CLibFolder folder({}, {{MOX_DSO_FILE("rovix_kinemod"), VariantFile("noerror", MOX_DSO_FILE("rovix_kinemod"))}});
    Start(folder);
    CKinemodMgr* pPlayer = GetKinemodMgr(KINEMOD_TYPE_ROVEX);
    int32_t nPort = -1;
    ASSERT_EQ(pPlayer->GetPort(&nPort), 0);
    uint8_t abBad[40] = {'X'};
    EXPECT_EQ(pPlayer->OpenStream(nPort, abBad, sizeof(abBad), 1024), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLAYER_BASE - 1);
}
