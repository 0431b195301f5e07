// Stand-ins are test equipment; they use the C and C++ standard library
// directly and their platform layer (StandinPlatform.h) for the rest.
#include "siblings/common/StandinFrame.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace standin {
namespace {

// Logs calls and answers whether an entry is to fail or an option is set, from lists in
// environment variables and a control file. CallFails logs through LogCallV before it asks
// ShouldFail, so a call told to fail still leaves its line. CStartCount builds on the same two
// steps for start entries. The log file is opened and closed for each line, and no list is kept
// between calls. The mutex is built on first use, which makes it ready for calls from static
// constructors in other files.
std::mutex& LogLock() {
    static std::mutex s_lock;
    return s_lock;
}

// Finds pszEntry in a list of "Entry[:code]" items separated by ',' or line ends.
bool FindIn(const std::string& strList, const char* pszEntry, int32_t nDefault, int32_t* pCode) {
    std::string strItem;
    std::istringstream in(strList);
    while (std::getline(in, strItem, '\n')) {
        std::istringstream items(strItem);
        std::string strOne;
        while (std::getline(items, strOne, ',')) {
            // Drops the '\r' of a file with Windows line ends and trailing blanks. Leading blanks
            // stay part of the name, which must match exactly.
            while (!strOne.empty() && (strOne.back() == '\r' || strOne.back() == ' '))
                strOne.pop_back();
            std::string::size_type nColon = strOne.find(':');
            std::string strName = strOne.substr(0, nColon);
            if (strName != pszEntry) continue;
            // With a default of -9, "A:5,B" gives 5 for A and -9 for B. The first matching item
            // wins, and *pCode stays untouched when none matches.
            int32_t nCode = nDefault;
            if (nColon != std::string::npos)
                nCode = static_cast<int32_t>(std::strtol(strOne.c_str() + nColon + 1, nullptr, 10));
            if (pCode) *pCode = nCode;
            return true;
        }
    }
    return false;
}

void LogCallV(const char* pszLib, const char* pszEntry, const char* pszFormat, va_list ap) {
    const char* pszPath = std::getenv("GAFREN_STANDIN_LOG");
    if (!pszPath || !*pszPath) return;
    char szArgs[1024];
    // Arguments beyond 1023 characters are cut off. Formatting uses only the local buffer, so it
    // can run before the lock is taken.
    std::vsnprintf(szArgs, sizeof(szArgs), pszFormat, ap);
    std::lock_guard<std::mutex> guard(LogLock());
    std::FILE* pFile = std::fopen(pszPath, "a");
    if (!pFile) return;
    std::fprintf(pFile, "%s %s(%s)\n", pszLib, pszEntry, szArgs);
    std::fclose(pFile);
}

}  // namespace

void LogCall(const char* pszLib, const char* pszEntry, const char* pszFormat, ...) {
    va_list ap;
    va_start(ap, pszFormat);
    LogCallV(pszLib, pszEntry, pszFormat, ap);
    va_end(ap);
}

bool CallFails(const char* pszLib, const char* pszEntry, int32_t nDefault, int32_t* pCode, const char* pszFormat, ...) {
    va_list ap;
    va_start(ap, pszFormat);
    LogCallV(pszLib, pszEntry, pszFormat, ap);
    va_end(ap);
    return ShouldFail(pszEntry, nDefault, pCode);
}

// The count goes up only when the start succeeds, so a failed start needs no matching stop. The
// class does no locking; callers must serialize Start and Stop.
bool CStartCount::Start(const char* pszLib, const char* pszEntry, int32_t nDefault, int32_t* pCode) {
    // This object lives in the stand-in's own data, so it names its file.
    if (CallFails(pszLib, pszEntry, nDefault, pCode, "from=%s", LoadedFrom(this).c_str())) return false;
    ++m_nCount;
    return true;
}

bool CStartCount::Stop(const char* pszLib, const char* pszEntry, bool* pbLast) {
    // Logs the count before it goes down: with two starts, the stops log 2 and then 1, and only
    // the second sets *pbLast. A further stop logs 0 and returns false.
    LogCall(pszLib, pszEntry, "%d", m_nCount);
    if (pbLast) *pbLast = false;
    if (m_nCount <= 0) return false;
    if (--m_nCount == 0 && pbLast) *pbLast = true;
    return true;
}

bool ShouldFail(const char* pszEntry, int32_t nDefault, int32_t* pCode) {
    const char* pszEnv = std::getenv("GAFREN_STANDIN_FAIL");
    // The environment list comes first; the control file is read only when that list does not name
    // the entry.
    if (pszEnv && FindIn(pszEnv, pszEntry, nDefault, pCode)) return true;
    const char* pszControl = std::getenv("GAFREN_STANDIN_CONTROL");
    if (pszControl && *pszControl) {
        std::ifstream in(pszControl);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            if (FindIn(text.str(), pszEntry, nDefault, pCode)) return true;
        }
    }
    return false;
}

bool OptionSet(const char* pszOption, int32_t nDefault, int32_t* pValue) {
    const char* pszEnv = std::getenv("GAFREN_STANDIN_OPTION");
    return pszEnv && FindIn(pszEnv, pszOption, nDefault, pValue);
}

std::string DirName(const std::string& strPath) {
    std::string::size_type nSlash = strPath.find_last_of('/');
    if (nSlash == std::string::npos) return std::string();
    return strPath.substr(0, nSlash);
}

std::string LoadedFrom(const void* pAddress) { return ModuleFolderOf(pAddress); }

}  // namespace standin
