// The shared frame of the stand-in libraries: a call log tests can read,
// failure injection per entry point, the folder the stand-in was loaded from.
//
// Call log: when GAFREN_STANDIN_LOG names a file, every call appends one line
// "<library> <entry>(<arguments>)", in call order, across all stand-ins.
// Failure injection: GAFREN_STANDIN_FAIL=<Entry>[:<code>][,<Entry>[:<code>]...]
// or the same list, one item per line, in the file GAFREN_STANDIN_CONTROL.
// Both are read at every call, so a test can change them between calls.
// Options: GAFREN_STANDIN_OPTION=<Name>[:<value>][,...], the same list form,
// turn on behaviour a stand-in documents beside its entry points.
#pragma once

#include <stdint.h>

#include <string>

#include "siblings/common/StandinPlatform.h"

namespace standin {

// Appends "<lib> <entry>(<formatted arguments>)" to the call log.
void LogCall(const char* pszLib, const char* pszEntry, const char* pszFormat, ...) STANDIN_PRINTF_FORMAT(3, 4);

// True when the entry is told to fail; *pCode receives the item's code, or
// nDefault when the item names none.
bool ShouldFail(const char* pszEntry, int32_t nDefault, int32_t* pCode);

// The frame of every entry: logs the call as LogCall does, then ShouldFail.
bool CallFails(const char* pszLib, const char* pszEntry, int32_t nDefault, int32_t* pCode, const char* pszFormat, ...)
    STANDIN_PRINTF_FORMAT(5, 6);

// A stand-in library's start count, kept by its start and stop entries.
class CStartCount {
public:
    // Logs "<lib> <entry>(from=<folder>)" and counts up; false, with *pCode
    // (may be null), when the entry is told to fail.
    bool Start(const char* pszLib, const char* pszEntry, int32_t nDefault, int32_t* pCode);
    // Logs "<lib> <entry>(<count>)" and counts down; false when not started.
    // *pbLast tells whether this stop ended the last start.
    bool Stop(const char* pszLib, const char* pszEntry, bool* pbLast);
    bool IsStarted() const { return m_nCount > 0; }

private:
    int32_t m_nCount = 0;
};

// The lowest number from 0 below nLimit that the table does not hold as a
// key; -1 when every one is taken.
template <typename Table>
int32_t LowestFreeKey(const Table& table, int32_t nLimit) {
    for (int32_t n = 0; n < nLimit; ++n) {
        if (table.find(n) == table.end()) return n;
    }
    return -1;
}

// True when the option is set; *pValue receives its value, or nDefault
// when the item names none.
bool OptionSet(const char* pszOption, int32_t nDefault, int32_t* pValue);

// The folder of the shared object that holds pAddress ('/' separated, no
// trailing '/'); empty when the loader cannot tell.
std::string LoadedFrom(const void* pAddress);

// Directory part of a path ("" for a bare name).
std::string DirName(const std::string& strPath);

}  // namespace standin

// One per stand-in: logs "<name> load(from=<folder>)" when the library is
// mapped and "<name> unload()" when it goes away.
#define STANDIN_LIBRARY(name)                                                                                          \
    namespace {                                                                                                        \
    struct CStandinLoadRecord {                                                                                        \
        CStandinLoadRecord() {                                                                                         \
            standin::LogCall(name, "load", "from=%s",                                                                  \
                             standin::LoadedFrom(reinterpret_cast<const void*>(&standin::LogCall)).c_str());           \
        }                                                                                                              \
        ~CStandinLoadRecord() { standin::LogCall(name, "unload", "%s", ""); }                                          \
    } g_standinLoadRecord;                                                                                             \
    }
