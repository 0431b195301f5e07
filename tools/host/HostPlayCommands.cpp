// The play ports:
//   play <url> <link type> <credential> <seconds> [<start time> <end time>]
//                           GF_Play (playback with a start time), then watch;
//                           sets "${PLAY}", the play index
//   watch <seconds> [until frames <n> | until message <code> [<count>]]
//                           print frames and bytes as the player takes them
//                           (the player stand-in's own figures, reached in
//                           the copy the library loaded; without it the
//                           played time the library reports);
//                           with until, stop with status 1 unless it happens
//                           before the deadline (frames since the watch began,
//                           messages of the last play index since its start)
//   pause|resume|fast|slow|step|stop|scale <index>
//                           GF_Pause, GF_Resume, GF_Fast, GF_Slow,
//                           GF_FrameForward, GF_Stop, GF_GetScale
//   settime <index> <start time> [<end time>]   (also: seek) GF_SetTime
//   reconnect <index> <credential>              GF_SetReconnectInfo
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>

#include "tools/host/HostCommands.h"
#include "tools/host/HostCredential.h"
#include "tools/host/HostOutput.h"

namespace host {

namespace {

enum : uint32_t {
    HOST_WATCH_STEP_MS = 500,  // one progress line at most this often
    HOST_MS_PER_SECOND = 1000,
};

// What a watch waits for.
struct HOST_WATCH_UNTIL {
    enum { NOTHING, FRAMES, MESSAGE } eKind = NOTHING;
    uint32_t uFrames = 0;
    int32_t iCode = 0;
    size_t uCount = 1;
};

// Takes one of the five names or a plain decimal number. A sign is refused, and the limit of nine
// digits keeps the value at or below 999999999, which fits int32_t, so atoi cannot overflow. On
// failure iLinkType is untouched.
bool ParseLinkType(const std::string& strText, int32_t& iLinkType) {
    static const std::map<std::string, int32_t> kNames = {
        {"shttp", PRT_SHTTP}, {"svr", PRT_SVR}, {"tvr", PRT_TVR}, {"blg", PRT_BLG}, {"vkp", PRT_VKP},
    };
    auto it = kNames.find(strText);
    if (it != kNames.end()) {
        iLinkType = it->second;
        return true;
    }
    if (strText.empty() || strText.find_first_not_of("0123456789") != std::string::npos || strText.size() > 9)
        return false;
    iLinkType = std::atoi(strText.c_str());
    return true;
}

// Counts from the snapshot Play takes just before it calls the library, so messages of an earlier
// play with the same index are left out: 3 before the play and 5 now give 2. A pair missing from
// the snapshot counts from zero.
size_t MessagesSincePlay(CHostContext& ctx, int32_t iCode) {
    auto it = ctx.m_messagesBefore.find({ctx.m_iPlay, iCode});
    return Messages().Count(ctx.m_iPlay, iCode) - (it == ctx.m_messagesBefore.end() ? 0 : it->second);
}

// The player's totals run since it was loaded; taking off the base leaves what was added after the
// base was read, so now must be the later reading.
void Subtract(KINEVO_STANDIN_STATS& now, const KINEVO_STANDIN_STATS& base) {
    now.uFramesShown -= base.uFramesShown;
    now.uBytesIn -= base.uBytesIn;
    now.uLost -= base.uLost;
    now.uDuplicated -= base.uDuplicated;
    now.uCorrupted -= base.uCorrupted;
}

std::string Figures(const KINEVO_STANDIN_STATS& stats) {
    return "frames " + std::to_string(stats.uFramesShown) + ", bytes " + std::to_string(stats.uBytesIn) + ", lost " +
           std::to_string(stats.uLost) + ", duplicated " + std::to_string(stats.uDuplicated) + ", corrupted " +
           std::to_string(stats.uCorrupted);
}

std::string Seconds(uint64_t uMs) {
    char szText[32];
    std::snprintf(szText, sizeof(szText), "%.1f", static_cast<double>(uMs) / HOST_MS_PER_SECOND);
    return szText;
}

// Tries again on each play or watch until it succeeds, and only while init has a folder recorded.
// A failed attach is not reported here: Totals then returns false and the caller goes on without a
// base.
void AttachPlayer(CHostContext& ctx) {
    if (!ctx.m_query.Attached() && !ctx.m_strPlayerDir.empty()) ctx.m_query.Attach(ctx.m_strPlayerDir);
}

// A leading minus is accepted, so a script can pass -1 on to the library. The sign is not counted
// in the nine digits, which keep the value within int32_t. A lone "-" or a missing word prints
// strUsage and leaves iIndex as it was.
bool ReadIndex(std::istringstream& in, const std::string& strUsage, int32_t& iIndex) {
    std::string strIndex;
    in >> strIndex;
    const bool bNegative = !strIndex.empty() && strIndex[0] == '-';
    const std::string strDigits = bNegative ? strIndex.substr(1) : strIndex;
    if (strDigits.empty() || strDigits.size() > 9 || strDigits.find_first_not_of("0123456789") != std::string::npos) {
        std::cerr << "gafren-host: " << strUsage << "\n";
        return false;
    }
    iIndex = std::atoi(strIndex.c_str());
    return true;
}

// Prints the player's progress until the deadline (or what the script
// waits for); false when that did not happen in time.
bool WatchFor(CHostContext& ctx, uint32_t uSeconds, const HOST_WATCH_UNTIL& until, const KINEVO_STANDIN_STATS* pBase) {
    const uint64_t uStart = MOX_GetTickMs();
    // Widened before the multiplication: in 32 bits the product would wrap from 4294968 seconds
    // on.
    const uint64_t uDeadline = uStart + static_cast<uint64_t>(uSeconds) * HOST_MS_PER_SECOND;
    uint64_t uNextLine = uStart + HOST_WATCH_STEP_MS;
    KINEVO_STANDIN_STATS now = {}, printed = {};
    // A plain watch counts as reached from the start, so only the deadline ends it and it returns
    // true.
    bool bReached = until.eKind == HOST_WATCH_UNTIL::NOTHING;
    for (;;) {
        const uint64_t uTick = MOX_GetTickMs();
        if (pBase) {
            ctx.m_query.Totals(now);
            Subtract(now, *pBase);
        }
        // The condition is checked in every pass before the deadline is applied, so even a watch
        // of 0 seconds tests it once. Frames are counted from pBase, messages from the last play,
        // so a message that came before this watch can end it at once.
        if (until.eKind == HOST_WATCH_UNTIL::FRAMES)
            bReached = now.uFramesShown >= until.uFrames;
        else if (until.eKind == HOST_WATCH_UNTIL::MESSAGE)
            bReached = MessagesSincePlay(ctx, until.iCode) >= until.uCount;
        const bool bDone = uTick >= uDeadline || (until.eKind != HOST_WATCH_UNTIL::NOTHING && bReached);
        // The last pass may print ahead of the step, so the final change is still shown. A change
        // in lost, duplicated or corrupted alone prints no line.
        if (pBase && (uTick >= uNextLine || bDone) &&
            (now.uFramesShown != printed.uFramesShown || now.uBytesIn != printed.uBytesIn)) {
            CHostLine() << "  " << Seconds(uTick - uStart) << " s: " << Figures(now);
            printed = now;
        }
        // Skips steps already missed instead of making up for them: with a start at 0 and a tick
        // of 1200, the next line moves from 500 to 1500. It also leaves uNextLine above uTick,
        // which the wait below relies on.
        while (uNextLine <= uTick)
            uNextLine += HOST_WATCH_STEP_MS;
        if (bDone) break;
        // A passed deadline has already left the loop, so both times lie after uTick and the
        // unsigned difference cannot wrap; it is at most 500 ms. A nearer deadline shortens the
        // last wait.
        Messages().Wait(static_cast<uint32_t>(std::min(uNextLine, uDeadline) - uTick));
    }
    const uint64_t uElapsed = MOX_GetTickMs() - uStart;
    if (pBase)
        CHostLine() << "  watched " << Seconds(uElapsed) << " s: " << Figures(now);
    else
        CHostLine() << "  watched " << Seconds(uElapsed) << " s: played time "
                    << ctx.m_exports.pGetPlayedTime(ctx.m_iPlay) << " s";
    if (!bReached) {
        std::cerr << "gafren-host: "
                  << (until.eKind == HOST_WATCH_UNTIL::FRAMES
                          ? std::to_string(until.uFrames) + " frames"
                          : "message " + std::to_string(until.iCode) + " x" + std::to_string(until.uCount))
                  << " not reached within " << uSeconds << " s\n";
        return false;
    }
    return true;
}

bool Play(CHostContext& ctx, const std::string&, std::istringstream& in) {
    std::string strUrl, strLink, strCredential, strSeconds, strStart, strEnd, strError;
    in >> strUrl >> strLink >> strCredential >> strSeconds >> strStart >> strEnd;
    int32_t iLinkType = 0;
    uint32_t uSeconds = 0;
    HOST_CREDENTIAL credential;
    if (strUrl.empty() || !ParseLinkType(strLink, iLinkType) || !ParseSeconds(strSeconds, uSeconds) ||
        !ParseHostCredential(strCredential, credential, strError)) {
        std::cerr << "gafren-host: play <url> <link type> <credential> <seconds> [<start time> <end time>]"
                  << (strError.empty() ? "" : ": " + strError) << "\n";
        return false;
    }
    AttachPlayer(ctx);
    KINEVO_STANDIN_STATS base;
    // This base and the message snapshot are taken before the library call, because messages
    // arrive on other threads and may come before pPlay returns; read later, the baselines could
    // swallow the first frames and messages.
    const bool bStats = ctx.m_query.Totals(base);
    ctx.m_messagesBefore = Messages().Snapshot();
    // Static, so the address stays valid after this command returns.
    static int s_iWindow = 0;  // the host's window: an opaque value the library hands on
    ctx.m_iResult = ctx.m_exports.pPlay(strUrl.c_str(), credential.strBase64.c_str(), iLinkType, &s_iWindow,
                                        strStart.c_str(), strEnd.c_str(), 0, nullptr, nullptr, -1, nullptr);
    ctx.Report("GF_Play(" + MaskUrl(strUrl) + ", " + std::to_string(iLinkType) + ", " + credential.strMasked +
               (strStart.empty() ? std::string() : ", " + strStart + ", " + (strEnd.empty() ? "-" : strEnd)) + ")");
    // A refused play does not fail the command: the negative result stays in m_iResult for expect,
    // and PLAY, m_iPlay and m_setPlaying keep their earlier values.
    if (ctx.m_iResult < 0) return true;
    ctx.m_vars["PLAY"] = std::to_string(ctx.m_iResult);
    ctx.m_iPlay = ctx.m_iResult;
    ctx.m_setPlaying.insert(ctx.m_iResult);
    HOST_WATCH_UNTIL until;
    return WatchFor(ctx, uSeconds, until, bStats ? &base : nullptr);
}

bool Watch(CHostContext& ctx, const std::string&, std::istringstream& in) {
    std::string strSeconds, strUntil, strWhat, strValue, strCount;
    in >> strSeconds >> strUntil >> strWhat >> strValue >> strCount;
    uint32_t uSeconds = 0, uValue = 0, uCount = 1;
    HOST_WATCH_UNTIL until;
    bool bOk = ParseSeconds(strSeconds, uSeconds);
    if (bOk && !strUntil.empty()) {
        bOk = strUntil == "until" && (strWhat == "frames" || strWhat == "message") && ParseSeconds(strValue, uValue) &&
              (strCount.empty() || ParseSeconds(strCount, uCount));
        until.eKind = strWhat == "frames" ? HOST_WATCH_UNTIL::FRAMES : HOST_WATCH_UNTIL::MESSAGE;
        until.uFrames = uValue;
        until.iCode = static_cast<int32_t>(uValue);
        until.uCount = uCount;
    }
    if (!bOk) {
        std::cerr << "gafren-host: watch <seconds> [until frames <n> | until message <code> [<count>]]\n";
        return false;
    }
    AttachPlayer(ctx);
    // The base is read anew, so "until frames" counts from this command and not from the play:
    // with 100 frames already shown, "until frames 50" is reached at 150.
    KINEVO_STANDIN_STATS base;
    const bool bStats = ctx.m_query.Totals(base);
    // Without the query the count would stay at zero, so the watch is refused at once rather than
    // left to run out its time.
    if (until.eKind == HOST_WATCH_UNTIL::FRAMES && !bStats) {
        std::cerr << "gafren-host: frame counts need the player stand-in's query\n";
        return false;
    }
    return WatchFor(ctx, uSeconds, until, bStats ? &base : nullptr);
}

bool PortCommand(CHostContext& ctx, const std::string& strCommand, std::istringstream& in) {
    int32_t iIndex = 0;
    if (!ReadIndex(in, strCommand + " <play index>", iIndex)) return false;
    if (strCommand == "scale") {
        const float fScale = ctx.m_exports.pGetScale(iIndex);
        // The export returns the scale itself and no result code, so one is made for expect: a
        // scale of 0.5 gives 0, a scale of 0 gives -1.
        ctx.m_iResult = fScale > 0.0f ? 0 : -1;
        ctx.Report("GF_GetScale(" + std::to_string(iIndex) + ")");
        CHostLine() << "  scale " << fScale;
        return true;
    }
    using PFN_PORT = int32_t (*)(int32_t);
    // The table holds pointers to members of HOST_EXPORTS, not functions, so it is built once and
    // still calls through the exports that ctx carries.
    static const std::map<std::string, std::pair<const char*, PFN_PORT HOST_EXPORTS::*>> kCalls = {
        {"pause", {"GF_Pause", &HOST_EXPORTS::pPause}},
        {"resume", {"GF_Resume", &HOST_EXPORTS::pResume}},
        {"fast", {"GF_Fast", &HOST_EXPORTS::pFast}},
        {"slow", {"GF_Slow", &HOST_EXPORTS::pSlow}},
        {"step", {"GF_FrameForward", &HOST_EXPORTS::pFrameForward}},
        {"stop", {"GF_Stop", &HOST_EXPORTS::pStop}},
    };
    // A name without an entry makes at() throw, so every command routed to PortCommand, except
    // scale, needs a line in kCalls.
    const auto& call = kCalls.at(strCommand);
    ctx.m_iResult = (ctx.m_exports.*call.second)(iIndex);
    if (strCommand == "stop") ctx.m_setPlaying.erase(iIndex);  // a failed stop frees the slot all the same
    return ctx.Report(std::string(call.first) + "(" + std::to_string(iIndex) + ")");
}

bool SetTime(CHostContext& ctx, const std::string&, std::istringstream& in) {
    int32_t iIndex = 0;
    std::string strStart, strEnd;
    if (!ReadIndex(in, "settime <play index> <start time> [<end time>]", iIndex)) return false;
    in >> strStart >> strEnd;
    if (strStart.empty()) {
        std::cerr << "gafren-host: settime <play index> <start time> [<end time>]\n";
        return false;
    }
    // A missing end time goes to the library as a null pointer and shows as "-" in the report;
    // Play passes an empty string instead.
    ctx.m_iResult = ctx.m_exports.pSetTime(iIndex, strStart.c_str(), strEnd.empty() ? nullptr : strEnd.c_str());
    return ctx.Report("GF_SetTime(" + std::to_string(iIndex) + ", " + strStart + ", " +
                      (strEnd.empty() ? "-" : strEnd) + ")");
}

bool Reconnect(CHostContext& ctx, const std::string&, std::istringstream& in) {
    int32_t iIndex = 0;
    std::string strCredential, strError;
    HOST_CREDENTIAL credential;
    // ReadIndex takes the first word off the stream, so the credential has to be read after it.
    if (!ReadIndex(in, "reconnect <play index> <credential>", iIndex)) return false;
    in >> strCredential;
    if (!ParseHostCredential(strCredential, credential, strError)) {
        std::cerr << "gafren-host: reconnect <play index> <credential>: " << strError << "\n";
        return false;
    }
    ctx.m_iResult = ctx.m_exports.pSetReconnectInfo(iIndex, credential.strBase64.c_str());
    return ctx.Report("GF_SetReconnectInfo(" + std::to_string(iIndex) + ", " + credential.strMasked + ")");
}

}  // namespace

const HOST_COMMAND_TABLE& PlayCommands() {
    static const HOST_COMMAND_TABLE kTable = {
        {"play", &Play},         {"watch", &Watch},      {"pause", &PortCommand}, {"resume", &PortCommand},
        {"fast", &PortCommand},  {"slow", &PortCommand}, {"step", &PortCommand},  {"stop", &PortCommand},
        {"scale", &PortCommand}, {"settime", &SetTime},  {"seek", &SetTime},      {"reconnect", &Reconnect},
    };
    return kTable;
}

}  // namespace host
