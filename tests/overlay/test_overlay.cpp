// Private-data rendering, picture overlays and the display operations of a
// play port through the exports: what reaches the player, what a reopened
// player port gets again, the overlay file's errors, and the refusals of a
// bad index (5), a port that is not playing (6) or has no player port (5).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "core/state/LastError.h"
#include "tests/overlay/OverlayTestSupport.h"

using namespace overlaytest;

namespace {

enum : uint32_t { OVERLAY_FILE_MAX = 16u * 1024u * 1024u };

// Order-sensitive checksum that wraps at 32 bits: {1, 2} gives 1 * 31 + 2 = 33, while {2, 1} gives
// 63. It has to stay the same formula as the sum in the logged overlay line. No bytes give 0,
// which the removal of a picture relies on. Leading zero bytes do not change it, so the byte count
// is compared beside it.
uint32_t Sum(const std::vector<uint8_t>& bytes) {
    uint32_t uSum = 0;
    for (uint8_t b : bytes)
        uSum = uSum * 31u + b;
    return uSum;
}

// The export name is more than a trace label: the tests look up their expectations by it, so its
// spelling must match the map keys exactly.
struct OpCase {
    const char* pszExport;
    std::function<int32_t(int32_t)> fn;
};

// The table's lambdas capture nothing, so their output arguments live at namespace scope. The size
// starts at 0, which lets a later check see that the export really wrote it.
float g_fValue = 0.0f;
int32_t g_iWidth = 0, g_iHeight = 0;
GF_RECT g_rect = {0, 0, 10, 10};
// Zeroed block that serves as the parameter of several exports and as the picture bytes of g_info;
// static storage keeps it valid however long a callee holds the pointer.
uint8_t g_abParam[64] = {};
const GF_PIC_OVERLAY_INFO g_info = {g_abParam, sizeof(g_abParam), 8, 8, 1, 0, 0.1f, 0.1f, 0.2f, 0.2f};

// Every export of the family that takes a play index.
const std::vector<OpCase>& AllOps() {
    // Built once, on the first call, and handed out by reference. An export added here also needs
    // an entry in kPlayerEntry, whose at() throws on an unknown name; the test of the dropped port
    // skips names it has no error for.
    static const std::vector<OpCase> s_ops = {
        {"GF_SetPanoramaDisplayEffect", [](int32_t i) { return GF_SetPanoramaDisplayEffect(i, 1); }},
        {"GF_GetPanoramaSphereViewParam", [](int32_t i) { return GF_GetPanoramaSphereViewParam(i, 1, &g_fValue); }},
        {"GF_SetPanoramaSphereViewParam", [](int32_t i) { return GF_SetPanoramaSphereViewParam(i, 1, 0.5f); }},
        {"GF_SR_Rotate", [](int32_t i) { return GF_SR_Rotate(i, g_abParam); }},
        {"GF_EnableIVS", [](int32_t i) { return GF_EnableIVS(i, 2, 1); }},
        {"GF_RenderPrivateDataEx", [](int32_t i) { return GF_RenderPrivateDataEx(i, 16, 4, 1); }},
        {"GF_SetOverlayPriInfoFlag", [](int32_t i) { return GF_SetOverlayPriInfoFlag(i, 32, 1); }},
        {"GF_SetTrackDurationTime", [](int32_t i) { return GF_SetTrackDurationTime(i, 30); }},
        {"GF_DrawIntelInfoFeature", [](int32_t i) { return GF_DrawIntelInfoFeature(i, 7, 1, 2); }},
        {"GF_SelectIntelInfoFeatureToDraw",
         [](int32_t i) { return GF_SelectIntelInfoFeatureToDraw(i, g_abParam, 1, 0, 0); }},
        {"GF_SetPicOrRegionFillPara", [](int32_t i) { return GF_SetPicOrRegionFillPara(i, g_abParam); }},
        {"GF_SetPicInfoToPlayer", [](int32_t i) { return GF_SetPicInfoToPlayer(i, nullptr, 0, 0); }},
        {"GF_SetPicInfoToPlayerEx", [](int32_t i) { return GF_SetPicInfoToPlayerEx(i, &g_info, 0, 1, 0); }},
        {"GF_SetDisplayRegion", [](int32_t i) { return GF_SetDisplayRegion(i, 1, &g_rect, PortTest::Window(), 1); }},
        {"GF_GetPictureSize", [](int32_t i) { return GF_GetPictureSize(i, &g_iWidth, &g_iHeight); }},
        {"GF_OpenSound", [](int32_t i) { return GF_OpenSound(i); }},
        {"GF_SetVolume", [](int32_t i) { return GF_SetVolume(i, 50); }},
        {"GF_RigisterDrawFun",
         [](int32_t i) {
             // An empty callback is enough, since only the registration is checked. It must
             // capture nothing to be usable as a plain function pointer.
             return GF_RigisterDrawFun(
                 i, [](int32_t, void*, void*) {}, nullptr);
         }},
        {"GF_RigisterAudioDrawFun",
         [](int32_t i) {
             return GF_RigisterAudioDrawFun(
                 i, [](int32_t, const uint8_t*, uint32_t, void*) {}, nullptr);
         }},
        {"GF_RegAdditionFun",
         [](int32_t i) {
             return GF_RegAdditionFun(
                 i, 1, [](int32_t, const uint8_t*, void*, uint32_t, uint32_t) {}, nullptr);
         }},
        {"GF_SetDisplayCallBack",
         [](int32_t i) {
             return GF_SetDisplayCallBack(
                 i, [](int32_t, const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void*) {}, nullptr);
         }},
    };
    return s_ops;
}

class Overlay : public PortTest {
protected:
    // Replaces a file of the same name. The stream is closed when the function returns, so the
    // bytes are on file before a test resizes it or passes its path to an export. An empty vector
    // leaves an empty file.
    std::string WriteFile(const char* pszName, const std::vector<uint8_t>& bytes) {
        const std::string strPath = m_dir.Path() + "/" + pszName;
        std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return strPath;
    }
    // Builds the whole line expected for one overlay, for example "Kinemod
    // overlay(port=0,bytes=3000,type=2,mode=0,sum=...)". The player port is looked up at the time
    // of the call, so the port must still have the one that received the picture.
    std::string OverlayLine(int32_t iIndex, size_t nBytes, uint32_t uType, uint32_t uMode, uint32_t uSum) {
        return "Kinemod overlay(port=" + std::to_string(PlayerPort(iIndex)) + ",bytes=" + std::to_string(nBytes) +
               ",type=" + std::to_string(uType) + ",mode=" + std::to_string(uMode) + ",sum=" + std::to_string(uSum) +
               ")";
    }
};

TEST_F(Overlay, EveryExportRefusesABadIndex) {
    PlayLive();
    // The live port takes the first slot, 0, so 1 stands for a slot without a port; -1 covers the
    // negative side.
    for (int32_t iBad : {-1, 1, 511, 512, 600}) {
        for (const OpCase& op : AllOps()) {
            SCOPED_TRACE(std::string(op.pszExport) + " " + std::to_string(iBad));
            // Cleared before each call, or the error left by the previous export would satisfy the
            // check below.
            SetSDKLastError(0);
            EXPECT_EQ(op.fn(iBad), -1);
            EXPECT_EQ(GF_GetLastError(), static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR));
        }
    }
}

// A port whose stream dropped waits to reconnect: its slot is used, it does
// not play and has no player port.
TEST_F(Overlay, APortThatDoesNotPlayIsRefused) {
    const int32_t iIndex = PlayLive();
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
    ASSERT_TRUE(pPort);
    m_pRtsp->SetAction(devsim::RtspStreamAction::Drop, 0);
    // The drop is handled on another thread, so the test waits until both conditions hold: some
    // exports refuse because the port does not play, others because it has no player port.
    ASSERT_TRUE(WaitUntil([&] { return !pPort->IsPlaying() && pPort->GetPlayPort() < 0; }));
    // The error tells which condition an export meets first: the order error for a port that does
    // not play, the parameter error for a missing player port. The 0 of GF_SR_Rotate means that it
    // fails without touching the cleared last error.
    const std::map<std::string, uint32_t> kErrors = {
        {"GF_SetPanoramaDisplayEffect", GF_ERROR_ORDER_ERROR},
        {"GF_GetPanoramaSphereViewParam", GF_ERROR_ORDER_ERROR},
        {"GF_SetPanoramaSphereViewParam", GF_ERROR_ORDER_ERROR},
        {"GF_DrawIntelInfoFeature", GF_ERROR_ORDER_ERROR},
        {"GF_SelectIntelInfoFeatureToDraw", GF_ERROR_ORDER_ERROR},
        {"GF_SetPicInfoToPlayer", GF_ERROR_ORDER_ERROR},
        {"GF_SetDisplayRegion", GF_ERROR_ORDER_ERROR},
        {"GF_GetPictureSize", GF_ERROR_ORDER_ERROR},
        {"GF_EnableIVS", GF_ERROR_PARAMETER_ERROR},
        {"GF_RenderPrivateDataEx", GF_ERROR_PARAMETER_ERROR},
        {"GF_SetOverlayPriInfoFlag", GF_ERROR_PARAMETER_ERROR},
        {"GF_SetTrackDurationTime", GF_ERROR_PARAMETER_ERROR},
        {"GF_SetPicOrRegionFillPara", GF_ERROR_PARAMETER_ERROR},
        {"GF_SR_Rotate", 0},  // -1 only
    };
    for (const OpCase& op : AllOps()) {
        auto it = kErrors.find(op.pszExport);
        // Exports without an entry, such as GF_OpenSound and GF_SetVolume, are not called on the
        // dropped port at all.
        if (it == kErrors.end()) continue;
        SCOPED_TRACE(op.pszExport);
        SetSDKLastError(0);
        EXPECT_EQ(op.fn(iIndex), -1);
        EXPECT_EQ(GF_GetLastError(), it->second);
    }
}

TEST_F(Overlay, EveryExportReachesThePlayerOfAPlayingPort) {
    const int32_t iIndex = PlayLive();
    const std::string strPort = std::to_string(PlayerPort(iIndex));
    // Names do not map one to one: GF_EnableIVS ends in Kinevo_RenderPrivateData, and two exports
    // each share the intel feature entry and the picture entry.
    const std::map<std::string, std::string> kPlayerEntry = {
        {"GF_SetPanoramaDisplayEffect", "Kinevo_SetPanoramaDisplayEffect"},
        {"GF_GetPanoramaSphereViewParam", "Kinevo_GetPanoramaSphereViewParam"},
        {"GF_SetPanoramaSphereViewParam", "Kinevo_SetPanoramaSphereViewParam"},
        {"GF_SR_Rotate", "Kinevo_SR_Rotate"},
        {"GF_EnableIVS", "Kinevo_RenderPrivateData"},
        {"GF_RenderPrivateDataEx", "Kinevo_RenderPrivateDataEx"},
        {"GF_SetOverlayPriInfoFlag", "Kinevo_SetOverlayPriInfoFlag"},
        {"GF_SetTrackDurationTime", "Kinevo_SetTrackDurationTime"},
        {"GF_DrawIntelInfoFeature", "Kinevo_SelectIntelInfoFeatureToDraw"},
        {"GF_SelectIntelInfoFeatureToDraw", "Kinevo_SelectIntelInfoFeatureToDraw"},
        {"GF_SetPicOrRegionFillPara", "Kinevo_SetPicOrRegionFillPara"},
        {"GF_SetPicInfoToPlayer", "Kinevo_OverlayPicture"},
        {"GF_SetPicInfoToPlayerEx", "Kinevo_OverlayPicture"},
        {"GF_SetDisplayRegion", "Kinevo_SetDisplayRegion"},
        {"GF_GetPictureSize", "Kinevo_GetPictureSize"},
        {"GF_OpenSound", "Kinevo_PlaySound"},
        {"GF_SetVolume", "Kinevo_SetVolume"},
        {"GF_RigisterDrawFun", "Kinevo_RigisterDrawFun"},
        {"GF_RigisterAudioDrawFun", "Kinevo_RegisterAudioDrawFun"},
        {"GF_RegAdditionFun", "Kinevo_SetAdditionDataCallBack"},
        {"GF_SetDisplayCallBack", "Kinevo_SetDisplayCallBack"},
    };
    for (const OpCase& op : AllOps()) {
        SCOPED_TRACE(op.pszExport);
        const std::string strCall = "Kinemod " + kPlayerEntry.at(op.pszExport) + "(" + strPort + ")";
        // The count is taken before each call because opening the port already sends render
        // settings, and a shared entry may have been logged by an earlier export. Only an increase
        // proves that this export reached the player.
        const size_t nBefore = LogCount(strCall);
        EXPECT_EQ(op.fn(iIndex), 0) << GF_GetLastError();
        EXPECT_GT(LogCount(strCall), nBefore);
    }
    EXPECT_EQ(g_iWidth, 64);
    EXPECT_EQ(g_iHeight, 48);
    EXPECT_EQ(Setting(iIndex, "Kinevo_SetDisplayRegion"), "1,rect,1");
    // Gives back the sound output that the GF_OpenSound case took; one port at a time can own it.
    GF_CloseSound();
}

TEST_F(Overlay, RenderValuesAreKeptForThePlayerPortAReconnectOpens) {
    const int32_t iIndex = PlayLive();
    ASSERT_EQ(GF_EnableIVS(iIndex, 2, 1), 0);
    ASSERT_EQ(GF_EnableIVS(iIndex, 3, 1), 0);  // not a kept type
    ASSERT_EQ(GF_RenderPrivateDataEx(iIndex, 16, 4, 1), 0);
    ASSERT_EQ(GF_RenderPrivateDataEx(iIndex, 128, 4, 1), 0);  // shares its value with 128/2
    ASSERT_EQ(GF_RenderPrivateDataEx(iIndex, 64, 1, 1), 0);
    ASSERT_EQ(GF_SetOverlayPriInfoFlag(iIndex, 32, 1), 0);
    ASSERT_EQ(GF_SetTrackDurationTime(iIndex, 30), 0);

    ASSERT_GE(Reconnect(iIndex), 0);
    // Values never set are sent as well, with 0, as for type 1 and 16/2. Setting 128/4 makes 128/2
    // come back as 1 too, and type 128 is expected on although no GF_EnableIVS call named it.
    const std::pair<const char*, const char*> kExpected[] = {
        {"Kinevo_RenderPrivateData:2", "1"},       {"Kinevo_RenderPrivateData:1", "0"},
        {"Kinevo_RenderPrivateData:128", "1"},     {"Kinevo_RenderPrivateDataEx:16,4", "1"},
        {"Kinevo_RenderPrivateDataEx:16,2", "0"},  {"Kinevo_RenderPrivateDataEx:128,2", "1"},
        {"Kinevo_RenderPrivateDataEx:128,4", "1"}, {"Kinevo_RenderPrivateDataEx:64,2", "0"},
        {"Kinevo_SetOverlayPriInfoFlag:32", "1"},  {"Kinevo_SetTrackDurationTime", "30"},
    };
    for (const auto& e : kExpected)
        EXPECT_EQ(Setting(iIndex, e.first), e.second) << e.first;
    // An empty string means the reopened player port got no such setting: type 3 was accepted on
    // the live port but is not repeated.
    EXPECT_EQ(Setting(iIndex, "Kinevo_RenderPrivateData:3"), "");
    EXPECT_EQ(Setting(iIndex, "Kinevo_RenderPrivateDataEx:64,1"), "");  // kept 1: not sent as 0
}

TEST_F(Overlay, APictureFileIsLaidOverTheVideoWhole) {
    const int32_t iIndex = PlayLive();
    // The pattern runs 7, 20, 33 and wraps at 256 (index 20 gives 267, stored as 11), so a cut or
    // shifted copy shows up in the length or the sum.
    std::vector<uint8_t> picture(3000);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i * 13 + 7);
    const std::string strFile = WriteFile("mark.png", picture);
    ASSERT_EQ(GF_SetPicInfoToPlayer(iIndex, strFile.c_str(), 2, 1), 0) << GF_GetLastError();
    EXPECT_EQ(LogCount(OverlayLine(iIndex, picture.size(), 2, 0, Sum(picture))), 1u);

    // Removing it opens no file.
    ASSERT_EQ(GF_SetPicInfoToPlayer(iIndex, "/no/such/file", 9, 0), 0) << GF_GetLastError();
    EXPECT_EQ(LogCount(OverlayLine(iIndex, 0, 0, 0, 0)), 1u);

    // With geometry: the caller's bytes, a type past 3 as 0, the display mode 1 or 0.
    GF_PIC_OVERLAY_INFO info = {picture.data(), 100, 20, 10, 7, 0, 0.25f, 0.5f, 0.1f, 0.1f};
    ASSERT_EQ(GF_SetPicInfoToPlayerEx(iIndex, &info, 1, 1, 0), 0) << GF_GetLastError();
    const std::vector<uint8_t> first(picture.begin(), picture.begin() + 100);
    EXPECT_EQ(LogCount(OverlayLine(iIndex, 100, 0, 1, Sum(first))), 1u);
    info.uPicType = 3;
    // Display mode 4 arrives as mode 0, and type 3, the highest one, passes unchanged.
    ASSERT_EQ(GF_SetPicInfoToPlayerEx(iIndex, &info, 4, 1, 0), 0) << GF_GetLastError();
    EXPECT_EQ(LogCount(OverlayLine(iIndex, 100, 3, 0, Sum(first))), 1u);
}

TEST_F(Overlay, ABadPictureFileOrTypeIsRefused) {
    const int32_t iIndex = PlayLive();
    const std::string strEmpty = WriteFile("empty.png", {});
    const std::string strHuge = WriteFile("huge.png", {1, 2, 3});
    // Growing the file sets its size without writing megabytes from the test. The pair brackets
    // the limit: 16777217 bytes are refused, 16777216 are accepted.
    std::filesystem::resize_file(strHuge, OVERLAY_FILE_MAX + 1);
    const std::string strAtCap = WriteFile("cap.png", {1, 2, 3});
    std::filesystem::resize_file(strAtCap, OVERLAY_FILE_MAX);
    const std::string strGood = WriteFile("good.png", {1, 2, 3, 4});
    // Some systems open a folder as a file and fail its read, others refuse the open.
    const MOX_HANDLE hFolder = MOX_OpenFile("/", MOX_FILE_READ, 0);
    const uint32_t uFolderError = hFolder == MOX_INVALID_FILE ? GF_ERROR_FILE_OPEN_ERROR : GF_ERROR_FILE_READ_ERROR;
    if (hFolder != MOX_INVALID_FILE) MOX_CloseFile(hFolder);
    struct Case {
        const char* pszName;
        const char* pszFile;
        int32_t iType;
        int32_t iResult;
        uint32_t uError;
    };
    // Each refusal has a single cause: the type cases use a readable file, the file cases a valid
    // type. A null name counts as a file that cannot be opened, not as a bad parameter.
    const Case kCases[] = {
        {"missing file", "/no/such/dir/mark.png", 0, -1, GF_ERROR_FILE_OPEN_ERROR},
        {"no file name", nullptr, 0, -1, GF_ERROR_FILE_OPEN_ERROR},
        {"a folder", "/", 0, -1, uFolderError},
        {"empty file", strEmpty.c_str(), 0, -1, GF_ERROR_FILE_READ_ERROR},
        {"above the cap", strHuge.c_str(), 0, -1, GF_ERROR_FILE_READ_ERROR},
        {"type 4", strGood.c_str(), 4, -1, GF_ERROR_PARAMETER_ERROR},
        {"type -1", strGood.c_str(), -1, -1, GF_ERROR_PARAMETER_ERROR},
        {"at the cap", strAtCap.c_str(), 3, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        SetSDKLastError(0);
        EXPECT_EQ(GF_SetPicInfoToPlayer(iIndex, c.pszFile, c.iType, 1), c.iResult);
        // For the accepted picture this also checks that success leaves the cleared error at 0.
        EXPECT_EQ(GF_GetLastError(), c.uError);
    }
    EXPECT_EQ(GF_SetPicInfoToPlayerEx(iIndex, nullptr, 0, 1, 0), -1);
    EXPECT_EQ(GF_GetLastError(), static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR));
    // Only the picture at the cap reached the player.
    EXPECT_EQ(LogCount("Kinemod overlay(port="), 1u);
}

}  // namespace
