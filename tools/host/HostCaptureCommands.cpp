// Pictures and recordings of a playing port, and a look at the files:
//   capture <index> jpeg|bmp <file>     GF_JPEGCapture / GF_BMPCapture, then
//                                       the size of the file written
//   record <index> start <file> [<target type>]   GF_StartSave (type 3 unless given)
//   record <index> switch <file>        GF_SwitchFile
//   record <index> stop                 GF_StopSave
//   record <index> size                 GF_GetRecordFileSize (the result is the count)
//   workdir                             a new empty folder for the script's
//                                       files; sets "${WORKDIR}"
//   probe <file>                        what ffprobe says of the file (its
//                                       format, and the size of a picture)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TestProcess.h"
#include "tools/host/HostCommands.h"
#include "tools/host/HostOutput.h"

namespace host {

namespace {

enum : int32_t {
    HOST_RECORD_TARGET_DEFAULT = 3,
    HOST_WORKDIR_TRIES = 16,
    HOST_PROBE_OUTPUT_MAX = 65536,  // bytes of ffprobe's answer that are shown
};

// The capture and record exports, looked up in the library the host loaded.
struct CAPTURE_EXPORTS {
    decltype(&GF_JPEGCapture) pJPEGCapture = nullptr;
    decltype(&GF_BMPCapture) pBMPCapture = nullptr;
    decltype(&GF_StartSave) pStartSave = nullptr;
    decltype(&GF_SwitchFile) pSwitchFile = nullptr;
    decltype(&GF_StopSave) pStopSave = nullptr;
    decltype(&GF_GetRecordFileSize) pGetRecordFileSize = nullptr;
};

// Looks the exports up on the first capture or record command and hands out the same static table
// afterwards. s_bResolved is set only when the whole table was filled, so after a failed lookup
// the next command tries again; until then callers get null and must not go on.
const CAPTURE_EXPORTS* CaptureExports(CHostContext& ctx) {
    static CAPTURE_EXPORTS s_exports;
    static bool s_bResolved = false;
    if (s_bResolved) return &s_exports;
    bool bAll = true;
    // &= on a bool always evaluates its right side, unlike &&, so one attempt prints the name of
    // each export the library lacks.
    bAll &= ctx.ResolveExport("GF_JPEGCapture", s_exports.pJPEGCapture);
    bAll &= ctx.ResolveExport("GF_BMPCapture", s_exports.pBMPCapture);
    bAll &= ctx.ResolveExport("GF_StartSave", s_exports.pStartSave);
    bAll &= ctx.ResolveExport("GF_SwitchFile", s_exports.pSwitchFile);
    bAll &= ctx.ResolveExport("GF_StopSave", s_exports.pStopSave);
    bAll &= ctx.ResolveExport("GF_GetRecordFileSize", s_exports.pGetRecordFileSize);
    s_bResolved = bAll;
    return bAll ? &s_exports : nullptr;
}

bool ReadIndex(std::istringstream& in, int32_t& iIndex) {
    std::string strIndex;
    in >> strIndex;
    // Nine digits are at most 999999999, which fits int32_t, so atoi cannot overflow. A sign or a
    // trailing letter is refused, as in "-1" or "2x", and iIndex then keeps its value.
    if (strIndex.empty() || strIndex.size() > 9 || strIndex.find_first_not_of("0123456789") != std::string::npos)
        return false;
    iIndex = std::atoi(strIndex.c_str());
    return true;
}

// The size of a file, or -1 when it cannot be read.
int64_t FileSize(const std::string& strPath) {
    MOX_HANDLE hFile = MOX_OpenFile(strPath.c_str(), MOX_FILE_READ, 0);
    if (!hFile) return -1;
    MOX_FILESTAT_T stat = {};
    const bool bStat = MOX_FileStat(hFile, &stat) == MOX_OK;
    MOX_CloseFile(hFile);
    return bStat ? static_cast<int64_t>(stat.size) : -1;
}

// False, which stops the script, is kept for bad arguments and missing exports. A capture that the
// library refuses still returns true, with its result in ctx.m_iResult.
bool Capture(CHostContext& ctx, const std::string&, std::istringstream& in) {
    int32_t iIndex = 0;
    std::string strKind, strFile;
    // The check waits until the other words are read, so that one usage line covers the whole
    // command. Words that are absent leave their strings empty.
    const bool bIndex = ReadIndex(in, iIndex);
    in >> strKind >> strFile;
    if (!bIndex || (strKind != "jpeg" && strKind != "bmp") || strFile.empty()) {
        std::cerr << "gafren-host: capture <index> jpeg|bmp <file>\n";
        return false;
    }
    const CAPTURE_EXPORTS* pEx = CaptureExports(ctx);
    if (!pEx) return false;
    const bool bJpeg = strKind == "jpeg";
    ctx.m_iResult = bJpeg ? pEx->pJPEGCapture(iIndex, strFile.c_str()) : pEx->pBMPCapture(iIndex, strFile.c_str());
    ctx.Report(std::string(bJpeg ? "GF_JPEGCapture(" : "GF_BMPCapture(") + std::to_string(iIndex) + ", " + strFile +
               ")");
    // The size is looked up only after a result of 0, and after Report has fetched the last error
    // that belongs to the capture.
    if (ctx.m_iResult == 0) CHostLine() << "  " << strFile << ": " << FileSize(strFile) << " bytes";
    return true;
}

bool Record(CHostContext& ctx, const std::string&, std::istringstream& in) {
    int32_t iIndex = 0;
    std::string strAction, strFile, strType;
    const bool bIndex = ReadIndex(in, iIndex);
    in >> strAction >> strFile >> strType;
    int32_t iType = HOST_RECORD_TARGET_DEFAULT;
    const bool bFile = strAction == "start" || strAction == "switch";
    // A file name must be there exactly when the action takes one: "record 0 start" gives true ==
    // false and is refused, and so is "record 0 stop a.mp4" with false == true.
    bool bOk = bIndex && (bFile || strAction == "stop" || strAction == "size") && bFile == !strFile.empty();
    if (bOk && !strType.empty()) {
        // A fourth word is accepted only as the target type of start, so "record 0 switch a.mp4 2"
        // is refused rather than run with the number ignored.
        bOk =
            strAction == "start" && strType.size() <= 9 && strType.find_first_not_of("0123456789") == std::string::npos;
        iType = std::atoi(strType.c_str());
    }
    if (!bOk) {
        std::cerr << "gafren-host: record <index> start <file> [<target type>] | switch <file> | stop | size\n";
        return false;
    }
    const CAPTURE_EXPORTS* pEx = CaptureExports(ctx);
    if (!pEx) return false;
    const std::string strIndex = std::to_string(iIndex);
    if (strAction == "start") {
        ctx.m_iResult = pEx->pStartSave(iIndex, strFile.c_str(), iType, 0);
        return ctx.Report("GF_StartSave(" + strIndex + ", " + strFile + ", " + std::to_string(iType) + ")");
    }
    if (strAction == "switch") {
        ctx.m_iResult = pEx->pSwitchFile(iIndex, strFile.c_str());
        return ctx.Report("GF_SwitchFile(" + strIndex + ", " + strFile + ")");
    }
    if (strAction == "stop") {
        ctx.m_iResult = pEx->pStopSave(iIndex);
        return ctx.Report("GF_StopSave(" + strIndex + ")");
    }
    const uint32_t uBytes = pEx->pGetRecordFileSize(iIndex);
    // The count is unsigned but m_iResult is signed, so it is capped: 3000000000 bytes become
    // 2147483647, where a plain cast would give -1294967296.
    const uint32_t uMax = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    ctx.m_iResult = static_cast<int32_t>(uBytes > uMax ? uMax : uBytes);
    return ctx.Report("GF_GetRecordFileSize(" + strIndex + ")");
}

// Tries random names until MOX_MakeDir succeeds, and gives up after HOST_WORKDIR_TRIES. WORKDIR is
// set only on success, so a failed command leaves an earlier value in place.
bool WorkDir(CHostContext& ctx, const std::string&, std::istringstream&) {
    const char* pszTemp = std::getenv("TMPDIR");
    std::error_code ec;
    const std::string strBase =
        pszTemp && *pszTemp ? std::string(pszTemp) : std::filesystem::temp_directory_path(ec).generic_string();
    for (int32_t i = 0; i < HOST_WORKDIR_TRIES; ++i) {
        uint8_t abRandom[4] = {};
        MOX_RandBytes(abRandom, sizeof(abRandom));
        char szName[16];
        // Four bytes make eight hex digits, padded so that 0a ff 00 3c gives "0aff003c"; with the
        // terminator that takes 9 of the 16 characters.
        std::snprintf(szName, sizeof(szName), "%02x%02x%02x%02x", abRandom[0], abRandom[1], abRandom[2], abRandom[3]);
        const std::string strDir = strBase + "/gafren-host-" + szName;
        if (MOX_MakeDir(strDir.c_str()) != MOX_OK) continue;
        ctx.m_vars["WORKDIR"] = strDir;
        CHostLine() << "workdir: " << strDir;
        return true;
    }
    std::cerr << "gafren-host: no new folder under " << strBase << "\n";
    return false;
}

// Runs ffprobe on the file (no shell: the name is one argument) and returns
// what it printed; false when it could not be run.
bool RunProbe(const std::string& strFile, std::string& strOut, int& iStatus) {
    testenv::PROGRAM_OPTIONS options;
    options.bMergeErr = true;
    options.uMaxOutput = HOST_PROBE_OUTPUT_MAX;
    // The error log level keeps ffprobe's banner out of the answer, and the compact writer puts a
    // section on one line, which suits the line by line printing in Probe.
    const testenv::PROGRAM_RUN run =
        testenv::RunProgram({"ffprobe", "-v", "error", "-show_entries",
                             "format=format_name:stream=codec_name,width,height", "-of", "compact", strFile},
                            options);
    if (!run.bStarted) return false;
    strOut = run.strOut;
    iStatus = run.iStatus;
    return true;
}

bool Probe(CHostContext& ctx, const std::string&, std::istringstream& in) {
    std::string strFile;
    in >> strFile;
    if (strFile.empty()) {
        std::cerr << "gafren-host: probe <file>\n";
        return false;
    }
    std::string strOut;
    int iStatus = -1;
    if (!RunProbe(strFile, strOut, iStatus)) {
        // A machine without ffprobe does not fail the script: the command still returns true, but
        // m_iResult and m_strLastText keep what an earlier command left.
        CHostLine() << "probe " << strFile
                    << ": ffprobe could not be run (Debian package ffmpeg; on Windows ffprobe.exe in the program path)";
        return true;
    }
    CHostLine() << "probe " << strFile << ": ffprobe exit status " << iStatus;
    std::istringstream lines(strOut);
    std::string strLine;
    while (std::getline(lines, strLine))
        if (!strLine.empty()) CHostLine() << "  ffprobe: " << strLine;
    ctx.m_iResult = iStatus;
    ctx.m_strLastText = strOut;
    return true;
}

}  // namespace

// The handlers have internal linkage and are reached through this table. It is built on the first
// call, so it does not depend on the order in which the globals of different files are set up.
const HOST_COMMAND_TABLE& CaptureCommands() {
    static const HOST_COMMAND_TABLE kTable = {
        {"capture", &Capture},
        {"record", &Record},
        {"workdir", &WorkDir},
        {"probe", &Probe},
    };
    return kTable;
}

}  // namespace host
