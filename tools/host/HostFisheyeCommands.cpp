// Fisheye views:
//   fisheye <url> <link type> <credential> <views> <seconds>
//                           GF_Play in fisheye mode, then <views> corrected
//                           views (GF_FEC_Play, 1 to 9), each in a window of
//                           its own with a draw callback (GF_FECRigisterDrawFun);
//                           after <seconds> prints each view's draws and the
//                           display values the player reports (GF_FEC_GetParam);
//                           sets "${PLAY}", the play index (stop it with stop)
//   fisheyeview <index> <entry> <kind 1..3> <value>
//                           GF_FEC_SetViewParam, then GF_FEC_GetViewParam
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>

#include "tools/host/HostCommands.h"
#include "tools/host/HostCredential.h"
#include "tools/host/HostOutput.h"

namespace host {

namespace {

enum : uint32_t {
    HOST_FEC_PARAM_WORDS = GF_FEC_PARAM_SIZE / 4,
    HOST_FEC_MASK_DISPLAY = 14,  // words 2, 3, 8 and 9
    HOST_FEC_PLACE_TYPE = 1,
    HOST_MS_PER_SECOND = 1000,
    HOST_FEC_MODE = 1,  // GF_Play's fisheye mode
};
// Indexes into the block GF_FEC_GetParam fills, in the order Fisheye prints them; they must stay
// below HOST_FEC_PARAM_WORDS.
const uint32_t kDisplayWords[] = {2, 3, 8, 9};

// The fisheye exports, resolved once from the loaded library.
struct HOST_FEC_EXPORTS {
    decltype(&GF_FEC_Play) pPlay = nullptr;
    decltype(&GF_FECRigisterDrawFun) pRegisterDraw = nullptr;
    decltype(&GF_FEC_GetParam) pGetParam = nullptr;
    decltype(&GF_FEC_SetViewParam) pSetViewParam = nullptr;
    decltype(&GF_FEC_GetViewParam) pGetViewParam = nullptr;
};

const HOST_FEC_EXPORTS* FecExports(CHostContext& ctx) {
    static HOST_FEC_EXPORTS s_exports;
    static bool s_bResolved = false;
    if (s_bResolved) return &s_exports;
    // In the lines that follow, ResolveExport stands left of && so that it runs even when bAll is
    // already false, and one attempt names all the missing exports. After a failure the next
    // command looks them up again.
    bool bAll = ctx.ResolveExport("GF_FEC_Play", s_exports.pPlay);
    bAll = ctx.ResolveExport("GF_FECRigisterDrawFun", s_exports.pRegisterDraw) && bAll;
    bAll = ctx.ResolveExport("GF_FEC_GetParam", s_exports.pGetParam) && bAll;
    bAll = ctx.ResolveExport("GF_FEC_SetViewParam", s_exports.pSetViewParam) && bAll;
    bAll = ctx.ResolveExport("GF_FEC_GetViewParam", s_exports.pGetViewParam) && bAll;
    if (!bAll) return nullptr;
    s_bResolved = true;
    return &s_exports;
}

// The views' windows and draw counts live as long as the host: a port
// stopped later may still be drawing until its stop returns.
int g_aiWindows[GF_FEC_MAX_VIEWS];
// Atomic because the draw callback may run on a library thread while the command resets or reads
// the count.
std::atomic<uint32_t> g_auDraws[GF_FEC_MAX_VIEWS];

// pUser is the address of the view's own counter, as given at registration, so one function serves
// all views.
void OnDraw(int32_t, void*, void* pUser) { ++*static_cast<std::atomic<uint32_t>*>(pUser); }

bool ParseNumber(const std::string& strText, int32_t& iValue) {
    if (strText.empty() || strText.size() > 9 || strText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    iValue = std::atoi(strText.c_str());
    return true;
}

// Messages().Wait comes back early when a message arrives, so the loop waits again for what is
// left: with 5 seconds asked and a message after 1200 ms, 3800 ms remain. Subtracting the same
// uTick that passed the test keeps the difference positive.
void WaitSeconds(uint32_t uSeconds) {
    const uint64_t uDeadline = MOX_GetTickMs() + static_cast<uint64_t>(uSeconds) * HOST_MS_PER_SECOND;
    for (uint64_t uTick = MOX_GetTickMs(); uTick < uDeadline; uTick = MOX_GetTickMs())
        Messages().Wait(static_cast<uint32_t>(uDeadline - uTick));
}

bool Fisheye(CHostContext& ctx, const std::string&, std::istringstream& in) {
    std::string strUrl, strLink, strCredential, strViews, strSeconds, strError;
    in >> strUrl >> strLink >> strCredential >> strViews >> strSeconds;
    int32_t iLinkType = 0, iViews = 0;
    uint32_t uSeconds = 0;
    HOST_CREDENTIAL credential;
    // The credential is parsed last, so strError holds a reason only when the other arguments were
    // good, and the usage line shows it just then.
    if (strUrl.empty() || !ParseNumber(strLink, iLinkType) || !ParseNumber(strViews, iViews) || iViews < 1 ||
        iViews > static_cast<int32_t>(GF_FEC_MAX_VIEWS) || !ParseSeconds(strSeconds, uSeconds) ||
        !ParseHostCredential(strCredential, credential, strError)) {
        std::cerr << "gafren-host: fisheye <url> <link type> <credential> <views 1..9> <seconds>"
                  << (strError.empty() ? "" : ": " + strError) << "\n";
        return false;
    }
    const HOST_FEC_EXPORTS* pFec = FecExports(ctx);
    if (!pFec) return false;
    ctx.m_messagesBefore = Messages().Snapshot();
    // Only the address is used here, in the place of a window. It is static because the port plays
    // on after this function returns.
    static int s_iWindow = 0;
    ctx.m_iResult = ctx.m_exports.pPlay(strUrl.c_str(), credential.strBase64.c_str(), iLinkType, &s_iWindow, "", "",
                                        HOST_FEC_MODE, nullptr, nullptr, -1, nullptr);
    ctx.Report("GF_Play(" + MaskUrl(strUrl) + ", " + std::to_string(iLinkType) + ", " + credential.strMasked +
               ", fisheye)");
    // Index 0 counts as a port, so only a negative result is taken as failure; the script goes on
    // and m_iResult keeps the value.
    if (ctx.m_iResult < 0) return true;
    const int32_t iIndex = ctx.m_iResult;
    ctx.m_vars["PLAY"] = std::to_string(iIndex);
    ctx.m_iPlay = iIndex;
    // Entered before the views are opened, so that StopLeftPorts finds the port even when a view
    // fails and the command returns early.
    ctx.m_setPlaying.insert(iIndex);

    for (int32_t i = 0; i < iViews; ++i) {
        uint32_t auParam[HOST_FEC_PARAM_WORDS] = {};
        auParam[0] = HOST_FEC_MASK_DISPLAY;
        // Reset before the view opens, since the counter may hold draws from an earlier fisheye
        // command.
        g_auDraws[i] = 0;
        ctx.m_iResult = pFec->pPlay(iIndex, &g_aiWindows[i], auParam, HOST_FEC_PLACE_TYPE, static_cast<uint32_t>(i));
        ctx.Report("GF_FEC_Play(" + std::to_string(iIndex) + ", window " + std::to_string(i) + ")");
        if (ctx.m_iResult < 0) return true;
        // GF_FEC_Play's result is passed on as the view to register for and is then overwritten,
        // so its failure has to be ruled out first.
        ctx.m_iResult = pFec->pRegisterDraw(iIndex, ctx.m_iResult, &OnDraw, &g_auDraws[i]);
        ctx.Report("GF_FECRigisterDrawFun(" + std::to_string(iIndex) + ", " + std::to_string(i) + ")");
    }
    WaitSeconds(uSeconds);
    for (int32_t i = 0; i < iViews; ++i) {
        uint32_t auParam[HOST_FEC_PARAM_WORDS] = {};
        // Kept in a local, so m_iResult still holds the last registration's result when the
        // command ends.
        const int32_t iResult = pFec->pGetParam(iIndex, i, auParam);
        CHostLine line;
        line << "  view " << i << ": " << g_auDraws[i].load() << " draws";
        if (iResult == 0) {
            line << ", display values";
            for (uint32_t uWord : kDisplayWords)
                line << " " << auParam[uWord];
        } else {
            line << ", GF_FEC_GetParam failed (" << ctx.m_exports.pGetLastError() << ")";
        }
    }
    return true;
}

bool FisheyeView(CHostContext& ctx, const std::string&, std::istringstream& in) {
    std::string strIndex, strEntry, strKind, strValue;
    in >> strIndex >> strEntry >> strKind >> strValue;
    int32_t iIndex = 0, iEntry = 0, iKind = 0;
    char* pEnd = nullptr;
    // pEnd points into strValue at the first character that was not converted, so "1.5x" fails the
    // test below. The empty string needs its own check because there pEnd already stands on the
    // terminator.
    const float fValue = std::strtof(strValue.c_str(), &pEnd);
    if (!ParseNumber(strIndex, iIndex) || !ParseNumber(strEntry, iEntry) || !ParseNumber(strKind, iKind) ||
        strValue.empty() || *pEnd != '\0') {
        std::cerr << "gafren-host: fisheyeview <play index> <entry> <kind 1..3> <value>\n";
        return false;
    }
    const HOST_FEC_EXPORTS* pFec = FecExports(ctx);
    if (!pFec) return false;
    ctx.m_iResult = pFec->pSetViewParam(iIndex, iEntry, iKind, fValue);
    ctx.Report("GF_FEC_SetViewParam(" + strIndex + ", " + strEntry + ", " + strKind + ", " + strValue + ")");
    float fRead = 0.0f;
    // The value is read back even after a failed set, and m_iResult then holds the result of this
    // read, not of the set.
    ctx.m_iResult = pFec->pGetViewParam(iIndex, iEntry, iKind, &fRead);
    ctx.Report("GF_FEC_GetViewParam(" + strIndex + ", " + strEntry + ", " + strKind + ")");
    if (ctx.m_iResult == 0) CHostLine() << "  value " << fRead;
    return true;
}

}  // namespace

// A further fisheye command needs a handler with the PFN_HOST_COMMAND signature and an entry here.
const HOST_COMMAND_TABLE& FisheyeCommands() {
    static const HOST_COMMAND_TABLE kTable = {
        {"fisheye", &Fisheye},
        {"fisheyeview", &FisheyeView},
    };
    return kTable;
}

}  // namespace host
