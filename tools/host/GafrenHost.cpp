// gafren-host: loads libgafren.so, registers the page callbacks and runs
// commands from a script file (or "-" for standard input), one per line.
// The commands come in families, one file each (Host*Commands.cpp, where
// each lists its commands): library, simulator, http, play, and the
// script's own (echo and the checks). "${LIBDIR}" in a line becomes the
// folder of the loaded library; the simulator and the play commands set
// more variables. Credentials are printed masked.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "runtime/mox.h"
#include "tools/host/HostCommands.h"
#include "tools/host/HostContext.h"

namespace {

// The families of commands; a new one is one more line here.
const host::HOST_COMMAND_TABLE& (*const kFamilies[])() = {
    &host::LibraryCommands, &host::SimulatorCommands, &host::HttpCommands,
    &host::PlayCommands,    &host::ScriptCommands,    &host::TransferCommands,
    &host::CaptureCommands, &host::FisheyeCommands,   &host::SoundCommands,
};

class CHostDispatch {
public:
    CHostDispatch() {
        for (auto pfnFamily : kFamilies)
            for (const host::HOST_COMMAND& command : pfnFamily())
                m_commands.emplace(command.pszName, command.pfnRun);
    }

    // False for a name that two families claim.
    static bool NamesAreUnique() {
        std::map<std::string, int> counts;
        bool bUnique = true;
        for (auto pfnFamily : kFamilies)
            for (const host::HOST_COMMAND& command : pfnFamily())
                if (++counts[command.pszName] == 2) {
                    std::cerr << "gafren-host: the command " << command.pszName << " is in two families\n";
                    bUnique = false;
                }
        return bUnique;
    }

    // False when the script must stop.
    bool Run(host::CHostContext& ctx, const std::string& strRaw) const {
        std::istringstream in(ctx.Expand(strRaw));
        std::string strCommand;
        in >> strCommand;
        if (strCommand.empty() || strCommand[0] == '#') return true;
        auto it = m_commands.find(strCommand);
        if (it == m_commands.end()) {
            std::cerr << "gafren-host: unknown command: " << strCommand << "\n";
            return false;
        }
        return it->second(ctx, strCommand, in);
    }

private:
    std::map<std::string, host::PFN_HOST_COMMAND> m_commands;
};

// With '/' separators, as the library writes its paths.
std::string DirName(const std::string& strPath) {
    const std::filesystem::path folder = std::filesystem::path(strPath).parent_path();
    return folder.empty() ? std::string(".") : folder.generic_string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string strLib, strScript;
    for (int i = 1; i < argc; ++i) {
        std::string strArg = argv[i];
        if (strArg == "--lib" && i + 1 < argc)
            strLib = argv[++i];
        else
            strScript = strArg;
    }
    if (strLib.empty() || strScript.empty()) {
        std::cerr << "usage: gafren-host --lib <path of libgafren.so.1 or Gafren.dll> <script file | ->\n";
        return 2;
    }
    if (!CHostDispatch::NamesAreUnique()) return 2;
    MOX_HANDLE hLib = MOX_LoadDSo(strLib.c_str());
    if (!hLib) {
        std::cerr << "gafren-host: cannot load " << strLib << "\n";
        return 2;
    }
    host::HOST_EXPORTS exports;
    if (!host::ResolveHostExports(hLib, exports)) return 2;
    exports.pSetMessageHandler(&host::CHostMessages::Handler, &host::Messages());

    std::ifstream file;
    if (strScript != "-") {
        file.open(strScript);
        if (!file) {
            std::cerr << "gafren-host: cannot read " << strScript << "\n";
            return 2;
        }
    }
    std::istream& script = strScript == "-" ? std::cin : file;
    const CHostDispatch dispatch;
    host::CHostContext ctx(exports, DirName(strLib));
    ctx.m_hLib = hLib;
    std::string strLine;
    int iStatus = 0;
    while (std::getline(script, strLine)) {
        if (!dispatch.Run(ctx, strLine)) {
            iStatus = 1;
            break;
        }
    }
    ctx.StopLeftPorts();
    // The library stays loaded until exit: its static objects outlive every call.
    return iStatus;
}
