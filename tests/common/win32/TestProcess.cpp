#include "tests/common/TestProcess.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <thread>

namespace testenv {

namespace {

enum : DWORD { READ_CHUNK = 4096 };

// Only the program started now may hold the write ends of its pipes: a
// second start inheriting them would keep the first one's output open.
std::mutex g_startLock;

// One argument as the program's C runtime splits it back out of the line.
void AppendQuoted(std::string& strLine, const std::string& strArg) {
    if (!strLine.empty()) strLine += ' ';
    if (!strArg.empty() && strArg.find_first_of(" \t\n\v\"") == std::string::npos) {
        strLine += strArg;
        return;
    }
    strLine += '"';
    size_t nSlashes = 0;
    for (char c : strArg) {
        if (c == '\\') {
            ++nSlashes;
            continue;
        }
        strLine.append(c == '"' ? nSlashes * 2 + 1 : nSlashes, '\\');
        nSlashes = 0;
        strLine += c;
    }
    strLine.append(nSlashes * 2, '\\');
    strLine += '"';
}

// Names of the environment are the same in any case.
std::string NameOf(const std::string& strSetting) {
    std::string strName = strSetting.substr(0, strSetting.find('=', 1));
    for (char& c : strName)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return strName;
}

// This process's environment with the settings in place of the same names,
// as the block the system takes: each line ends with a zero, the block with
// one more.
std::string ChildEnvironment(const std::vector<std::string>& vecSet) {
    std::string strBlock;
    char* pszBlock = GetEnvironmentStringsA();
    for (const char* psz = pszBlock; psz && *psz; psz += std::strlen(psz) + 1) {
        const std::string strName = NameOf(psz);
        bool bReplaced = false;
        for (const std::string& strSet : vecSet)
            bReplaced = bReplaced || NameOf(strSet) == strName;
        if (!bReplaced) strBlock.append(psz, std::strlen(psz) + 1);
    }
    if (pszBlock) FreeEnvironmentStringsA(pszBlock);
    for (const std::string& strSet : vecSet)
        strBlock.append(strSet.c_str(), strSet.size() + 1);
    strBlock += '\0';
    return strBlock;
}

void ReadAll(HANDLE hRead, std::string* pText, size_t uMax) {
    char buf[READ_CHUNK];
    DWORD dwGot = 0;
    while (ReadFile(hRead, buf, sizeof(buf), &dwGot, nullptr) && dwGot > 0) {
        const size_t uRoom = uMax - std::min(uMax, pText->size());
        pText->append(buf, std::min(uRoom, static_cast<size_t>(dwGot)));
    }
}

void CloseIf(HANDLE& h) {
    if (h) CloseHandle(h);
    h = nullptr;
}

}  // namespace

PROGRAM_RUN RunProgram(const std::vector<std::string>& vecArgs, const PROGRAM_OPTIONS& options) {
    PROGRAM_RUN run;
    if (vecArgs.empty()) return run;
    std::string strLine;
    for (const std::string& strArg : vecArgs)
        AppendQuoted(strLine, strArg);
    std::string strEnv = ChildEnvironment(options.vecEnv);

    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE hOutRead = nullptr, hOutWrite = nullptr, hErrRead = nullptr, hErrWrite = nullptr, hNull = nullptr;
    PROCESS_INFORMATION pi = {};
    BOOL bCreated = FALSE;
    {
        std::lock_guard<std::mutex> guard(g_startLock);
        bool bPipes =
            CreatePipe(&hOutRead, &hOutWrite, &sa, 0) && SetHandleInformation(hOutRead, HANDLE_FLAG_INHERIT, 0);
        if (bPipes && !options.bMergeErr)
            bPipes =
                CreatePipe(&hErrRead, &hErrWrite, &sa, 0) && SetHandleInformation(hErrRead, HANDLE_FLAG_INHERIT, 0);
        hNull = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
        if (hNull == INVALID_HANDLE_VALUE) hNull = nullptr;
        if (bPipes && hNull) {
            STARTUPINFOA si = {};
            si.cb = sizeof(si);
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = hNull;
            si.hStdOutput = hOutWrite;
            si.hStdError = options.bMergeErr ? hOutWrite : hErrWrite;
            bCreated = CreateProcessA(nullptr, &strLine[0], nullptr, nullptr, TRUE, 0, &strEnv[0], nullptr, &si, &pi);
        }
        if (!bCreated) run.iStartError = static_cast<int>(GetLastError());
        // Only the program holds the write ends now: its end ends the reads.
        CloseIf(hOutWrite);
        CloseIf(hErrWrite);
        CloseIf(hNull);
    }
    if (bCreated && pi.hProcess) {
        std::thread errReader;
        if (hErrRead) errReader = std::thread(ReadAll, hErrRead, &run.strErr, options.uMaxOutput);
        ReadAll(hOutRead, &run.strOut, options.uMaxOutput);
        if (errReader.joinable()) errReader.join();
        DWORD dwCode = 0;
        if (WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &dwCode))
            run.iStatus = static_cast<int>(dwCode);
        run.bStarted = true;
    }
    CloseIf(pi.hThread);
    CloseIf(pi.hProcess);
    CloseIf(hOutRead);
    CloseIf(hErrRead);
    return run;
}

}  // namespace testenv
