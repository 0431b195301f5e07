// The script's own commands and the checks that end it with status 1:
//   # comment               echo <text>
//   expect <result> [<error>]   unless the last command returned <result>
//                               (and left <error>)
//   expectstatus <status>   unless the last http answer had it
//   expecttext <text>       unless the last http body or error text holds <text>
#include <iostream>

#include "tools/host/HostCommands.h"
#include "tools/host/HostOutput.h"

namespace host {

namespace {

bool Echo(CHostContext&, const std::string&, std::istringstream& in) {
    std::string strRest;
    std::getline(in, strRest);
    CHostLine() << (strRest.empty() ? strRest : strRest.substr(1));
    return true;
}

bool Expect(CHostContext& ctx, const std::string&, std::istringstream& in) {
    int32_t iResult = 0, iError = 0;
    in >> iResult;
    bool bError = static_cast<bool>(in >> iError);
    if (iResult != ctx.m_iResult || (bError && iError != ctx.m_iError)) {
        std::cerr << "gafren-host: expected " << iResult << (bError ? " error " + std::to_string(iError) : "")
                  << ", got " << ctx.m_iResult << " error " << ctx.m_iError << "\n";
        return false;
    }
    return true;
}

bool ExpectStatus(CHostContext& ctx, const std::string&, std::istringstream& in) {
    int32_t iStatus = 0;
    in >> iStatus;
    if (iStatus != ctx.m_iLastStatus) {
        std::cerr << "gafren-host: expected status " << iStatus << ", got " << ctx.m_iLastStatus << "\n";
        return false;
    }
    return true;
}

bool ExpectText(CHostContext& ctx, const std::string&, std::istringstream& in) {
    std::string strText;
    std::getline(in >> std::ws, strText);
    if (strText.empty() || ctx.m_strLastText.find(strText) == std::string::npos) {
        std::cerr << "gafren-host: expected the text \"" << strText << "\"\n";
        return false;
    }
    return true;
}

}  // namespace

const HOST_COMMAND_TABLE& ScriptCommands() {
    static const HOST_COMMAND_TABLE kTable = {
        {"echo", &Echo},
        {"expect", &Expect},
        {"expectstatus", &ExpectStatus},
        {"expecttext", &ExpectText},
    };
    return kTable;
}

}  // namespace host
