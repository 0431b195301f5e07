// The library as a whole, and the stand-ins' log of what they were asked:
//   calllog <file>          the stand-ins write their call log there
//   calls                   print and clear the stand-ins' call log
//   init [<dir>]            GF_InitLib ("null" passes a null folder)
//   fini                    GF_FiniLib
//   displaybuf <n>          GF_SetDisplayBuf
//   decodemode <type> <engine>  GF_SetDecodeOrDisplayMode
#include <cstdlib>
#include <fstream>

#include "tests/common/TestEnv.h"
#include "tools/host/HostCommands.h"
#include "tools/host/HostOutput.h"

namespace host {

namespace {

bool CallLog(CHostContext& ctx, const std::string&, std::istringstream& in) {
    in >> ctx.m_strCallLog;
    std::ofstream(ctx.m_strCallLog, std::ios::trunc);
    testenv::SetEnv("GAFREN_STANDIN_LOG", ctx.m_strCallLog.c_str());
    return true;
}

bool Calls(CHostContext& ctx, const std::string&, std::istringstream&) {
    std::ifstream log(ctx.m_strCallLog);
    std::string strCall;
    while (std::getline(log, strCall))
        CHostLine() << "  " << strCall;
    std::ofstream(ctx.m_strCallLog, std::ios::trunc);
    return true;
}

bool Init(CHostContext& ctx, const std::string&, std::istringstream& in) {
    std::string strDir;
    in >> strDir;
    ctx.m_iResult = ctx.m_exports.pInitLib(strDir == "null" ? nullptr : strDir.c_str());
    // The player's query is reached only in the copy the library loaded.
    if (ctx.m_iResult == 0 && strDir != "null") ctx.m_strPlayerDir = strDir;
    return ctx.Report("GF_InitLib(" + strDir + ")");
}

bool Fini(CHostContext& ctx, const std::string&, std::istringstream&) {
    // The library unloads its player: the host lets go of it first.
    ctx.m_query.Detach();
    ctx.m_strPlayerDir.clear();
    ctx.m_setPlaying.clear();
    ctx.m_iResult = ctx.m_exports.pFiniLib();
    return ctx.Report("GF_FiniLib()");
}

bool DisplayBuf(CHostContext& ctx, const std::string&, std::istringstream& in) {
    uint32_t uCount = 0;
    in >> uCount;
    ctx.m_iResult = ctx.m_exports.pSetDisplayBuf(uCount);
    return ctx.Report("GF_SetDisplayBuf(" + std::to_string(uCount) + ")");
}

bool DecodeMode(CHostContext& ctx, const std::string&, std::istringstream& in) {
    uint32_t uType = 0, uEngine = 0;
    in >> uType >> uEngine;
    ctx.m_iResult = ctx.m_exports.pSetDecodeOrDisplayMode(uType, uEngine);
    return ctx.Report("GF_SetDecodeOrDisplayMode(" + std::to_string(uType) + ", " + std::to_string(uEngine) + ")");
}

}  // namespace

const HOST_COMMAND_TABLE& LibraryCommands() {
    static const HOST_COMMAND_TABLE kTable = {
        {"calllog", &CallLog}, {"calls", &Calls},           {"init", &Init},
        {"fini", &Fini},       {"displaybuf", &DisplayBuf}, {"decodemode", &DecodeMode},
    };
    return kTable;
}

}  // namespace host
