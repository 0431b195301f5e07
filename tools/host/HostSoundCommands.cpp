// The sound output of the play ports:
//   sound open <index>               GF_OpenSound: this port's stream is heard
//   sound close                      GF_CloseSound
//   sound volume <index> <volume>    GF_SetVolume (0..100 a share, above 100
//                                    wave gain), then prints GF_GetVolume
#include <cstdlib>
#include <iostream>

#include "tools/host/HostCommands.h"
#include "tools/host/HostOutput.h"

namespace host {

namespace {

// The largest value that the uint16_t cast in Sound passes on unchanged.
enum : uint32_t { HOST_VOLUME_MAX = 65535 };

const char kUsage[] = "sound open <play index> | sound close | sound volume <play index> <0..65535>";

struct SOUND_EXPORTS {
    decltype(&GF_OpenSound) pOpenSound = nullptr;
    decltype(&GF_CloseSound) pCloseSound = nullptr;
    decltype(&GF_SetVolume) pSetVolume = nullptr;
    decltype(&GF_GetVolume) pGetVolume = nullptr;
};

// Adds up the misses instead of stopping at the first one, so each of the four exports is looked
// up even after a failure. One miss fails every sound action, even one that would not call the
// missing export.
bool ResolveSound(CHostContext& ctx, SOUND_EXPORTS& exports) {
    int nMissing = 0;
    nMissing += !ctx.ResolveExport("GF_OpenSound", exports.pOpenSound);
    nMissing += !ctx.ResolveExport("GF_CloseSound", exports.pCloseSound);
    nMissing += !ctx.ResolveExport("GF_SetVolume", exports.pSetVolume);
    nMissing += !ctx.ResolveExport("GF_GetVolume", exports.pGetVolume);
    return nMissing == 0;
}

// A decimal number of at most nMax.
bool ParseNumber(const std::string& strText, uint32_t uMax, uint32_t& uValue) {
    // Nine digits at most keep the value at 999999999 or below, which fits a 32-bit unsigned long,
    // so strtoul cannot overflow. Signs, blanks and an empty word are refused, and uValue stays
    // untouched on failure.
    if (strText.empty() || strText.size() > 9 || strText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long ulValue = std::strtoul(strText.c_str(), nullptr, 10);
    if (ulValue > uMax) return false;
    uValue = static_cast<uint32_t>(ulValue);
    return true;
}

bool Sound(CHostContext& ctx, const std::string&, std::istringstream& in) {
    std::string strAction, strIndex, strVolume;
    in >> strAction >> strIndex >> strVolume;
    uint32_t uIndex = 0, uVolume = 0;
    // An index above GF_MAX_PLAY_INDEX, up to twice it, still passes here and reaches the export.
    const bool bIndex = ParseNumber(strIndex, GF_MAX_PLAY_INDEX * 2, uIndex);
    // The volume is parsed only for the volume action, and close is refused when any word follows
    // it.
    const bool bOk = (strAction == "open" && bIndex) || (strAction == "close" && strIndex.empty()) ||
                     (strAction == "volume" && bIndex && ParseNumber(strVolume, HOST_VOLUME_MAX, uVolume));
    if (!bOk) {
        std::cerr << "gafren-host: " << kUsage << "\n";
        return false;
    }
    SOUND_EXPORTS exports;
    if (!ResolveSound(ctx, exports)) return false;
    const int32_t iIndex = static_cast<int32_t>(uIndex);
    if (strAction == "open") {
        ctx.m_iResult = exports.pOpenSound(iIndex);
        return ctx.Report("GF_OpenSound(" + strIndex + ")");
    }
    if (strAction == "close") {
        ctx.m_iResult = exports.pCloseSound();
        return ctx.Report("GF_CloseSound()");
    }
    ctx.m_iResult = exports.pSetVolume(iIndex, static_cast<uint16_t>(uVolume));
    ctx.Report("GF_SetVolume(" + strIndex + ", " + std::to_string(uVolume) + ")");
    // Kept aside so that the set's result stands again after the volume line. A failed set still
    // reads the volume back and returns true, while open and close return what Report gives.
    const int32_t iResult = ctx.m_iResult;
    CHostLine() << "  volume " << exports.pGetVolume(iIndex);
    ctx.m_iResult = iResult;  // what expect looks at is the set
    return true;
}

}  // namespace

const HOST_COMMAND_TABLE& SoundCommands() {
    static const HOST_COMMAND_TABLE s_table = {{"sound", &Sound}};
    return s_table;
}

}  // namespace host
