// gafren-host: loads libgafren.so, registers the page callbacks and runs
// commands from a script file (or "-" for standard input), one per line:
//   # comment               echo <text>
//   calllog <file>          the stand-ins write their call log there
//   init [<dir>]            GF_InitLib ("null" passes a null folder)
//   fini                    GF_FiniLib
//   calls                   print and clear the stand-ins' call log
//   displaybuf <n>          GF_SetDisplayBuf
//   decodemode <type> <engine>  GF_SetDecodeOrDisplayMode
//   expect <result> [<error>]   stop with status 1 unless the last command
//                               returned <result> (and left <error>)
// "${LIBDIR}" in a line becomes the folder of the loaded library.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "gafren.h"
#include "runtime/mox.h"

namespace {

struct HOST_EXPORTS {
    decltype(&GF_InitLib) pInitLib = nullptr;
    decltype(&GF_FiniLib) pFiniLib = nullptr;
    decltype(&GF_GetLastError) pGetLastError = nullptr;
    decltype(&GF_SetMessageHandler) pSetMessageHandler = nullptr;
    decltype(&GF_SetDisplayBuf) pSetDisplayBuf = nullptr;
    decltype(&GF_SetDecodeOrDisplayMode) pSetDecodeOrDisplayMode = nullptr;
};

template <typename PFN>
bool Resolve(MOX_HANDLE hLib, const char* pszName, PFN& pfn) {
    pfn = reinterpret_cast<PFN>(MOX_GetDSoSymbol(hLib, pszName));
    if (!pfn)
        std::cerr << "gafren-host: the library lacks " << pszName << "\n";
    return pfn != nullptr;
}

void OnMessage(int32_t iIndex, int32_t iCode, void*) {
    std::cout << "message: index " << iIndex << " code " << iCode << std::endl;
}

std::string DirName(const std::string& strPath) {
    std::string::size_type n = strPath.find_last_of('/');
    return n == std::string::npos ? std::string(".") : strPath.substr(0, n);
}

std::string Expand(std::string strLine, const std::string& strLibDir) {
    const std::string strVar = "${LIBDIR}";
    for (std::string::size_type n; (n = strLine.find(strVar)) != std::string::npos;)
        strLine.replace(n, strVar.size(), strLibDir);
    return strLine;
}

class CHost {
public:
    CHost(const HOST_EXPORTS& exports, const std::string& strLibDir) : m_exports(exports), m_strLibDir(strLibDir) {}

    // False when the script must stop.
    bool Run(const std::string& strRaw) {
        std::string strLine = Expand(strRaw, m_strLibDir);
        std::istringstream in(strLine);
        std::string strCommand;
        in >> strCommand;
        if (strCommand.empty() || strCommand[0] == '#')
            return true;
        if (strCommand == "echo") {
            std::string strRest;
            std::getline(in, strRest);
            std::cout << (strRest.empty() ? strRest : strRest.substr(1)) << std::endl;
            return true;
        }
        if (strCommand == "calllog") {
            in >> m_strCallLog;
            std::ofstream(m_strCallLog, std::ios::trunc);
            setenv("GAFREN_STANDIN_LOG", m_strCallLog.c_str(), 1);
            return true;
        }
        if (strCommand == "calls") {
            std::ifstream log(m_strCallLog);
            std::string strCall;
            while (std::getline(log, strCall))
                std::cout << "  " << strCall << "\n";
            std::ofstream(m_strCallLog, std::ios::trunc);
            return true;
        }
        if (strCommand == "init") {
            std::string strDir;
            in >> strDir;
            m_iResult = m_exports.pInitLib(strDir == "null" ? nullptr : strDir.c_str());
            return Report("GF_InitLib(" + strDir + ")");
        }
        if (strCommand == "fini") {
            m_iResult = m_exports.pFiniLib();
            return Report("GF_FiniLib()");
        }
        if (strCommand == "displaybuf") {
            uint32_t uCount = 0;
            in >> uCount;
            m_iResult = m_exports.pSetDisplayBuf(uCount);
            return Report("GF_SetDisplayBuf(" + std::to_string(uCount) + ")");
        }
        if (strCommand == "decodemode") {
            uint32_t uType = 0, uEngine = 0;
            in >> uType >> uEngine;
            m_iResult = m_exports.pSetDecodeOrDisplayMode(uType, uEngine);
            return Report("GF_SetDecodeOrDisplayMode(" + std::to_string(uType) + ", " + std::to_string(uEngine) + ")");
        }
        if (strCommand == "expect") {
            int32_t iResult = 0, iError = 0;
            in >> iResult;
            bool bError = static_cast<bool>(in >> iError);
            if (iResult != m_iResult || (bError && iError != m_iError)) {
                std::cerr << "gafren-host: expected " << iResult << (bError ? " error " + std::to_string(iError) : "")
                          << ", got " << m_iResult << " error " << m_iError << "\n";
                return false;
            }
            return true;
        }
        std::cerr << "gafren-host: unknown command: " << strCommand << "\n";
        return false;
    }

private:
    bool Report(const std::string& strCall) {
        m_iError = m_exports.pGetLastError();
        std::cout << strCall << " = " << m_iResult << " (last error " << m_iError << ")" << std::endl;
        return true;
    }

    HOST_EXPORTS m_exports;
    std::string m_strLibDir;
    std::string m_strCallLog;
    int32_t m_iResult = 0;
    int32_t m_iError = 0;
};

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
        std::cerr << "usage: gafren-host --lib <path of libgafren.so> <script file | ->\n";
        return 2;
    }
    MOX_HANDLE hLib = MOX_LoadDSo(strLib.c_str());
    if (!hLib) {
        std::cerr << "gafren-host: cannot load " << strLib << "\n";
        return 2;
    }
    HOST_EXPORTS exports;
    // Every missing export is named before the host gives up.
    int nMissing = 0;
    nMissing += !Resolve(hLib, "GF_InitLib", exports.pInitLib);
    nMissing += !Resolve(hLib, "GF_FiniLib", exports.pFiniLib);
    nMissing += !Resolve(hLib, "GF_GetLastError", exports.pGetLastError);
    nMissing += !Resolve(hLib, "GF_SetMessageHandler", exports.pSetMessageHandler);
    nMissing += !Resolve(hLib, "GF_SetDisplayBuf", exports.pSetDisplayBuf);
    nMissing += !Resolve(hLib, "GF_SetDecodeOrDisplayMode", exports.pSetDecodeOrDisplayMode);
    if (nMissing)
        return 2;
    exports.pSetMessageHandler(OnMessage, nullptr);

    std::ifstream file;
    if (strScript != "-") {
        file.open(strScript);
        if (!file) {
            std::cerr << "gafren-host: cannot read " << strScript << "\n";
            return 2;
        }
    }
    std::istream& script = strScript == "-" ? std::cin : file;
    CHost host(exports, DirName(strLib));
    std::string strLine;
    int iStatus = 0;
    while (std::getline(script, strLine)) {
        if (!host.Run(strLine)) {
            iStatus = 1;
            break;
        }
    }
    // The library stays loaded until exit: its static objects outlive every call.
    return iStatus;
}
