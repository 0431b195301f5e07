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
//   devsim <user> <password> [<login mode>...]
//                           start the embedded device simulator on a free
//                           loopback port; modes basic, digest-md5,
//                           digest-sha256 (the default), session
//   devsim requests         print and clear what the simulator received
//   devsim stop             stop it (${DEVSIM} keeps its old address)
//   http <method> <url> <credential> [<body>]
//                           GF_SendHttpSynRequest; prints status and body.
//                           Credential: -, basic:<user>:<password>,
//                           digest:<user>:<password>, session:<cookie>, raw:<base64>
//   httperror               GF_GetHTTPErrorInfo: body of the last failed answer
//   expectstatus <status>   stop with status 1 unless the last http answer had it
//   expecttext <text>       ... unless the last http body or error text holds <text>
// "${LIBDIR}" in a line becomes the folder of the loaded library, "${DEVSIM}"
// the base URL of the device simulator. Credentials are printed masked.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gafren.h"
#include "runtime/mox.h"
#include "tools/devsim/DevSim.h"
#include "tools/host/HostCredential.h"

namespace {

struct HOST_EXPORTS {
    decltype(&GF_InitLib) pInitLib = nullptr;
    decltype(&GF_FiniLib) pFiniLib = nullptr;
    decltype(&GF_GetLastError) pGetLastError = nullptr;
    decltype(&GF_SetMessageHandler) pSetMessageHandler = nullptr;
    decltype(&GF_SetDisplayBuf) pSetDisplayBuf = nullptr;
    decltype(&GF_SetDecodeOrDisplayMode) pSetDecodeOrDisplayMode = nullptr;
    decltype(&GF_SendHttpSynRequest) pSendHttpSynRequest = nullptr;
    decltype(&GF_GetHTTPErrorInfo) pGetHTTPErrorInfo = nullptr;
    decltype(&GF_Data_Free) pDataFree = nullptr;
};

// The library's HTTP method numbers, as the page passes them.
enum HOST_HTTP_METHOD : int32_t {
    HOST_HTTP_GET = 1,
    HOST_HTTP_POST = 2,
    HOST_HTTP_HEAD = 3,
    HOST_HTTP_PUT = 5,
    HOST_HTTP_DELETE = 6,
};

enum : int32_t {
    HOST_HTTP_TIMEOUT_MS = 5000,
    HOST_HTTP_STATUS_DIGITS = 3,
};

bool ParseHttpMethod(const std::string& strName, int32_t& iMethod) {
    static const std::map<std::string, int32_t> kMethods = {
        {"GET", HOST_HTTP_GET}, {"POST", HOST_HTTP_POST}, {"HEAD", HOST_HTTP_HEAD},
        {"PUT", HOST_HTTP_PUT}, {"DELETE", HOST_HTTP_DELETE},
    };
    auto it = kMethods.find(strName);
    if (it == kMethods.end())
        return false;
    iMethod = it->second;
    return true;
}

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

std::string Expand(std::string strLine, const std::map<std::string, std::string>& vars) {
    for (const auto& var : vars) {
        const std::string strVar = "${" + var.first + "}";
        for (std::string::size_type n = 0; (n = strLine.find(strVar, n)) != std::string::npos; n += var.second.size())
            strLine.replace(n, strVar.size(), var.second);
    }
    return strLine;
}

class CHost {
public:
    CHost(const HOST_EXPORTS& exports, const std::string& strLibDir) : m_exports(exports) {
        m_vars["LIBDIR"] = strLibDir;
    }

    // False when the script must stop.
    bool Run(const std::string& strRaw) {
        std::string strLine = Expand(strRaw, m_vars);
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
        if (strCommand == "devsim")
            return DevSim(in);
        if (strCommand == "http")
            return Http(in);
        if (strCommand == "httperror") {
            std::vector<char> vecText(GF_HTTP_ERROR_INFO_SIZE + 1, '\0');
            m_iResult = m_exports.pGetHTTPErrorInfo(vecText.data(), GF_HTTP_ERROR_INFO_SIZE);
            m_strLastText = vecText.data();
            Report("GF_GetHTTPErrorInfo()");
            PrintIndented(m_strLastText);
            return true;
        }
        if (strCommand == "expectstatus") {
            int32_t iStatus = 0;
            in >> iStatus;
            if (iStatus != m_iLastStatus) {
                std::cerr << "gafren-host: expected status " << iStatus << ", got " << m_iLastStatus << "\n";
                return false;
            }
            return true;
        }
        if (strCommand == "expecttext") {
            std::string strText;
            std::getline(in >> std::ws, strText);
            if (strText.empty() || m_strLastText.find(strText) == std::string::npos) {
                std::cerr << "gafren-host: expected the text \"" << strText << "\"\n";
                return false;
            }
            return true;
        }
        std::cerr << "gafren-host: unknown command: " << strCommand << "\n";
        return false;
    }

private:
    bool DevSim(std::istringstream& in) {
        std::string strUser, strPassword;
        in >> strUser;
        if (strUser == "stop") {
            if (m_pDevSim)
                m_pDevSim->Stop();
            m_pDevSim.reset();
            std::cout << "devsim: stopped" << std::endl;
            return true;
        }
        if (strUser == "requests") {
            // What the device saw: proof of the login the library used.
            if (!m_pDevSim) {
                std::cerr << "gafren-host: the device simulator is not running\n";
                return false;
            }
            for (const devsim::RecordedRequest& req : m_pDevSim->Requests())
                std::cout << "  device got " << req.strMethod << " " << host::MaskUrl(req.strPath) << ": "
                          << (req.bAuthenticated ? "login " + req.strLoginMode : std::string("no valid login"))
                          << std::endl;
            m_pDevSim->ClearRequests();
            return true;
        }
        in >> strPassword;
        if (strUser.empty() || strPassword.empty()) {
            std::cerr << "gafren-host: devsim <user> <password> [<login mode>...]\n";
            return false;
        }
        static const std::map<std::string, uint32_t> kModes = {
            {"basic", devsim::DEVSIM_AUTH_BASIC},
            {"digest-md5", devsim::DEVSIM_AUTH_DIGEST_MD5},
            {"digest-sha256", devsim::DEVSIM_AUTH_DIGEST_SHA256},
            {"session", devsim::DEVSIM_AUTH_SESSION},
        };
        devsim::DevSimOptions options;
        options.strUser = strUser;
        options.strPassword = strPassword;
        options.uAuthModes = 0;
        std::string strModes;
        for (std::string strMode; in >> strMode;) {
            auto it = kModes.find(strMode);
            if (it == kModes.end()) {
                std::cerr << "gafren-host: unknown login mode: " << strMode << "\n";
                return false;
            }
            options.uAuthModes |= it->second;
            strModes += (strModes.empty() ? "" : " ") + strMode;
        }
        if (options.uAuthModes == 0) {
            options.uAuthModes = devsim::DEVSIM_AUTH_DIGEST_SHA256;
            strModes = "digest-sha256";
        }
        if (m_pDevSim)
            m_pDevSim->Stop();
        m_pDevSim.reset(new devsim::CDevSim(options));
        if (!m_pDevSim->Start()) {
            m_pDevSim.reset();
            std::cerr << "gafren-host: the device simulator cannot listen\n";
            return false;
        }
        m_vars["DEVSIM"] = m_pDevSim->BaseUrl();
        std::cout << "devsim: " << m_vars["DEVSIM"] << ", user " << strUser << ", login " << strModes << std::endl;
        return true;
    }

    bool Http(std::istringstream& in) {
        std::string strMethod, strUrl, strCredential, strBody, strError;
        in >> strMethod >> strUrl >> strCredential;
        std::getline(in >> std::ws, strBody);
        int32_t iMethod = 0;
        host::HOST_CREDENTIAL credential;
        if (!ParseHttpMethod(strMethod, iMethod) || strUrl.empty() ||
            !host::ParseHostCredential(strCredential, credential, strError)) {
            std::cerr << "gafren-host: http <GET|POST|HEAD|PUT|DELETE> <url> <credential> [<body>]"
                      << (strError.empty() ? "" : ": " + strError) << "\n";
            return false;
        }
        char* pResult = nullptr;
        m_iResult = m_exports.pSendHttpSynRequest(iMethod, strUrl.c_str(),
                                                  credential.strBase64.empty() ? nullptr : credential.strBase64.c_str(),
                                                  strBody.empty() ? nullptr : strBody.c_str(), HOST_HTTP_TIMEOUT_MS,
                                                  &pResult);
        Report("GF_SendHttpSynRequest(" + strMethod + ", " + host::MaskUrl(strUrl) + ", " + credential.strMasked +
               (strBody.empty() ? std::string() : ", " + std::to_string(strBody.size()) + " body bytes") + ")");
        m_iLastStatus = 0;
        m_strLastText.clear();
        if (pResult) {
            // Three status digits, then the body, ended by the buffer's zero bytes.
            const std::string strAnswer = pResult;
            m_exports.pDataFree(pResult);
            if (strAnswer.size() >= HOST_HTTP_STATUS_DIGITS)
                m_iLastStatus = std::atoi(strAnswer.substr(0, HOST_HTTP_STATUS_DIGITS).c_str());
            m_strLastText = strAnswer.size() > HOST_HTTP_STATUS_DIGITS ? strAnswer.substr(HOST_HTTP_STATUS_DIGITS)
                                                                       : std::string();
            std::cout << "  status " << m_iLastStatus << std::endl;
            PrintIndented(m_strLastText);
        }
        return true;
    }

    static void PrintIndented(const std::string& strText) {
        std::istringstream lines(strText);
        for (std::string strLine; std::getline(lines, strLine);)
            std::cout << "  | " << strLine << "\n";
        std::cout.flush();
    }

    bool Report(const std::string& strCall) {
        m_iError = m_exports.pGetLastError();
        std::cout << strCall << " = " << m_iResult << " (last error " << m_iError << ")" << std::endl;
        return true;
    }

    HOST_EXPORTS m_exports;
    std::map<std::string, std::string> m_vars;
    std::string m_strCallLog;
    int32_t m_iResult = 0;
    int32_t m_iError = 0;
    int32_t m_iLastStatus = 0;
    std::string m_strLastText;
    std::unique_ptr<devsim::CDevSim> m_pDevSim;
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
    nMissing += !Resolve(hLib, "GF_SendHttpSynRequest", exports.pSendHttpSynRequest);
    nMissing += !Resolve(hLib, "GF_GetHTTPErrorInfo", exports.pGetHTTPErrorInfo);
    nMissing += !Resolve(hLib, "GF_Data_Free", exports.pDataFree);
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
