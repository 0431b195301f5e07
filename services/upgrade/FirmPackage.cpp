/*
 * Finds a firmware package for an expected name, checks its scrambled header and unpacks it from a
 * zip when needed. CheckFirmHeader turns the header into a table of offsets and lengths that tells
 * the upload whether to send the file whole or in parts. CFirmPackage applies it to files, folders
 * and archives, and keeps the current path, the table and the open archive. A match in a zip
 * leaves that entry open after its first chunk, and Decompression carries on from there, so no
 * other archive call may come between the two. Reset has to come first, as it sets the chunk size
 * and the search root.
 */
#include "services/upgrade/FirmPackage.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "runtime/mox.h"
#include "services/upgrade/ZipArchive.h"

namespace gafren {

namespace {

// The table the packages of this system are scrambled with, until a host sets its own.
uint8_t g_abDescramble[FIRM_SCRAMBLE_TABLE_LEN] = {0xBA, 0xCD, 0xBC, 0xFE, 0xD6, 0xCA, 0xDD, 0xD3,
                                                   0xBA, 0xB9, 0xA3, 0xAB, 0xBF, 0xCB, 0xB5, 0xBE};
// Guards g_abDescramble, which a host may replace while a session is checking a package.
std::mutex g_descrambleLock;
// Shared by all sessions of the process, so that their temporary names differ even within one
// tick.
std::atomic<uint32_t> g_uTempSerial{0};

// Builds the number byte by byte, so neither the alignment of p nor the byte order of the machine
// matters: 10 02 00 00 in hex gives 0x210, which is 528.
uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// XORs with the table, moved on by one place for every 16 bytes: byte 15 uses entry 15, but byte
// 16 uses entry (16 + 1) % 16 = 1. The position counts from pSrc, so the data must start where the
// scrambling started. Each byte depends only on itself, so pSrc and pDst may be the same buffer.
void DescrambleWith(const uint8_t (&abTable)[FIRM_SCRAMBLE_TABLE_LEN], const uint8_t* pSrc, uint8_t* pDst,
                    size_t nLen) {
    for (size_t n = 0; n < nLen; ++n)
        pDst[n] = pSrc[n] ^ abTable[(n + n / 16) % FIRM_SCRAMBLE_TABLE_LEN];
}

// Repeats short reads until uLen bytes are there. A read of 0 bytes, the end of the file, is a
// failure, which also keeps the loop from running forever.
bool ReadExact(MOX_HANDLE hFile, void* pBuf, uint32_t uLen) {
    uint32_t uDone = 0;
    while (uDone < uLen) {
        uint32_t uRead = 0;
        if (MOX_ReadFile(hFile, static_cast<uint8_t*>(pBuf) + uDone, uLen - uDone, &uRead) != 0 || uRead == 0)
            return false;
        uDone += uRead;
    }
    return true;
}

// The counterpart for writing: a write that takes no bytes counts as a failure and ends the loop.
bool WriteExact(MOX_HANDLE hFile, const void* pBuf, uint32_t uLen) {
    uint32_t uDone = 0;
    while (uDone < uLen) {
        uint32_t uWritten = 0;
        if (MOX_WriteFile(hFile, static_cast<const uint8_t*>(pBuf) + uDone, uLen - uDone, &uWritten) != 0 ||
            uWritten == 0)
            return false;
        uDone += uWritten;
    }
    return true;
}

// Accepts both kinds of slash. A bare file name gives an empty string, which the unpacking methods
// treat as an error.
std::string FolderOf(const std::string& strPath) {
    const size_t p = strPath.find_last_of("/\\");
    return p == std::string::npos ? std::string() : strPath.substr(0, p);
}

bool IsDirectory(const std::string& strPath) {
    MOX_DIR_T* pDir = MOX_OpenDir(strPath.c_str());
    if (!pDir) return false;
    MOX_CloseDir(pDir);
    return true;
}

}  // namespace

void SetFirmDescrambleTable(const uint8_t (&abTable)[FIRM_SCRAMBLE_TABLE_LEN]) {
    std::lock_guard<std::mutex> guard(g_descrambleLock);
    std::memcpy(g_abDescramble, abTable, sizeof(g_abDescramble));
}

void GetFirmDescrambleTable(uint8_t (&abTable)[FIRM_SCRAMBLE_TABLE_LEN]) {
    std::lock_guard<std::mutex> guard(g_descrambleLock);
    std::memcpy(abTable, g_abDescramble, sizeof(g_abDescramble));
}

// Copies the table first and works on the copy, so one buffer is decoded with one table even if a
// host sets another meanwhile, and the lock is held only for the copy.
void FirmHeadDescramble(const uint8_t* pSrc, uint8_t* pDst, size_t nLen) {
    uint8_t abTable[FIRM_SCRAMBLE_TABLE_LEN];
    GetFirmDescrambleTable(abTable);
    DescrambleWith(abTable, pSrc, pDst, nLen);
}

// Tells whether a package's name field fits the expected name; 0 means it does. Only as many bytes
// as the expected name has are compared, so "AB" fits a field holding "ABC", while "ABC" does not
// fit "AB".
int32_t firm_PackComp(const std::string& strExpected, const uint8_t* pName, size_t nNameLen) {
    const size_t nName = strnlen(reinterpret_cast<const char*>(pName), nNameLen);
    // A package with a blank name field fits every expected name, even an empty one.
    if (nName == 0) return 0;
    if (strExpected.empty()) {
        WriteDebugLog("firm_PackComp error\n");
        return -1;
    }
    // the first min(expected, 20) bytes of both, the field zero-padded
    const size_t nCompare = std::min<size_t>(strExpected.size(), FIRM_NAME_LEN);
    for (size_t i = 0; i < nCompare; ++i) {
        const uint8_t b = i < nNameLen ? pName[i] : 0;
        if (static_cast<uint8_t>(strExpected[i]) != b) {
            WriteDebugLog("firm_PackComp error\n");
            return -1;
        }
    }
    return 0;
}

// Splits the option into the expected name and the double-backup mark: the name is the text before
// the mark, and whatever follows the mark is dropped. A null option gives an empty name, for which
// StartUpgrade skips the package checks.
std::string ParseUpgradeOption(const char* szOption, bool* pDoubleBackup) {
    *pDoubleBackup = false;
    if (!szOption) return std::string();
    const char* pMark = std::strstr(szOption, FIRM_DOUBLE_BACK_MARK);
    if (!pMark) return szOption;
    *pDoubleBackup = true;
    return std::string(szOption, static_cast<size_t>(pMark - szOption));
}

bool IsZipPath(const std::string& strPath) { return !strPath.empty() && strPath.find(".zip") != std::string::npos; }

// Reads through a callback, so it does not depend on where the bytes come from. Sizes are checked
// before they are used to read or allocate, the checksum before the fields behind it are believed,
// and the table is filled last. A single package becomes one entry that covers the whole file; a
// multi-package gets one entry per part.
int32_t CheckFirmHeader(const FirmReadFn& read, uint64_t uFileSize, const std::string& strExpected, bool bDoubleBackup,
                        FirmPackTable* pTable) {
    *pTable = FirmPackTable();
    if (uFileSize < FIRM_HEAD_LEN) {
        WriteDebugLog("nTmpCurOffset < FIRM_HEAD_LEN error!\n");
        return -1;
    }
    if (uFileSize > UINT32_MAX) {  // the table's u32 fields cannot describe it
        WriteDebugLog("firm pack size error to exit!\n");
        return -1;
    }
    // The header's length is itself scrambled, so a short probe is decoded first to learn it. The
    // whole header is then read again from offset 0, because the decoding depends on the position.
    uint8_t abProbe[FIRM_HEAD_PROBE];
    if (!read(0, abProbe, sizeof(abProbe))) return -1;
    FirmHeadDescramble(abProbe, abProbe, sizeof(abProbe));
    const uint32_t uHeadSize = ReadLe32(abProbe + FIRM_OFF_HEAD_SIZE);
    if (uHeadSize < FIRM_HEAD_SIZE_MIN) {
        WriteDebugLog("firm pack head size error0 to exit!\n");
        return -1;
    }
    // Bounding the size here also bounds the allocation and the read below.
    if (uHeadSize > FIRM_HEAD_SIZE_MAX || uHeadSize > uFileSize) {
        WriteDebugLog("firm pack head size error1 to exit!\n");
        return -1;
    }
    // four times the header, zeroed: fields past a short header read as 0
    std::vector<uint8_t> head(std::max<size_t>(static_cast<size_t>(uHeadSize) * 4, FIRM_HEAD_LEN), 0);
    if (!read(0, head.data(), uHeadSize)) return -1;
    FirmHeadDescramble(head.data(), head.data(), uHeadSize);
    // A plain sum of the decoded bytes from FIRM_CHECKSUM_FROM to the end of the header. It covers
    // the header only, not the firmware data after it.
    uint32_t uSum = 0;
    for (uint32_t i = FIRM_CHECKSUM_FROM; i < uHeadSize; ++i)
        uSum += head[i];
    if (uSum != ReadLe32(head.data() + FIRM_OFF_CHECKSUM)) {
        WriteDebugLog("firm pack chksum error to exit!\n");
        return -1;
    }
    const uint8_t* pName = head.data() + FIRM_NAME_OFFSET;
    const uint32_t uSize = static_cast<uint32_t>(uFileSize);
    if (std::memcmp(head.data(), FIRM_MAGIC_SINGLE, 4) == 0) {
        if (firm_PackComp(strExpected, pName, FIRM_NAME_LEN) != 0) {
            WriteDebugLog("firm pack is a Error Small Package!\n");
            return -1;
        }
        pTable->uCount = 1;
        pTable->auOffset[0] = 0;
        pTable->auLength[0] = uSize;
        pTable->iKind = FIRM_KIND_SINGLE;
        return 0;
    }
    if (std::memcmp(head.data(), FIRM_MAGIC_MULTI, 4) != 0) {
        WriteDebugLog("firm pack magicnum error to exit!\n");
        return -1;
    }
    // The header states the length of the whole file, so a multi-package that was cut short or has
    // extra bytes is refused.
    if (ReadLe32(head.data() + FIRM_OFF_FILE_SIZE) != uSize) {
        WriteDebugLog("firm pack size error to exit!\n");
        return -1;
    }
    const uint32_t uCount = ReadLe32(head.data() + FIRM_OFF_COUNT);
    if (uCount < 1 || uCount > FIRM_PACK_MAX) {
        WriteDebugLog("firm pack number error to exit!\n");
        return -1;
    }
    // the entry table lies inside the header it was read with
    if (static_cast<uint64_t>(FIRM_HEAD_LEN) + static_cast<uint64_t>(uCount) * FIRM_ENTRY_LEN > uHeadSize) {
        WriteDebugLog("firm pack body error to exit!\n");
        return -1;
    }
    pTable->iKind = FIRM_KIND_MULTI;
    // The name stands once in the header and holds for all parts. If it does not fit, every entry
    // is skipped, the count stays 0 and the check fails below.
    const bool bNameFits = firm_PackComp(strExpected, pName, FIRM_NAME_LEN) == 0;
    for (uint32_t i = 0; i < uCount; ++i) {
        if (!bNameFits) {
            WriteDebugLog("firm pack [%u] skip it!\n", i);
            continue;
        }
        const uint8_t* pEntry = head.data() + FIRM_HEAD_LEN + i * FIRM_ENTRY_LEN;
        const uint32_t uOffset = ReadLe32(pEntry + FIRM_ENTRY_OFF_OFFSET);
        const uint32_t uLength = ReadLe32(pEntry + FIRM_ENTRY_OFF_LENGTH);
        // Each value can be in range while the part still runs past the end: in a file of 1000
        // bytes, offset 600 and length 500 add up to 1100. The sum is made in 64 bits so that it
        // cannot wrap around.
        if (uOffset == 0 || uLength == 0 || uOffset >= uSize || uLength >= uSize ||
            static_cast<uint64_t>(uOffset) + uLength > uSize) {
            WriteDebugLog("firm pack body error to exit!\n");
            break;
        }
        pTable->auOffset[pTable->uCount] = uOffset;
        pTable->auLength[pTable->uCount] = uLength;
        ++pTable->uCount;
    }
    if (pTable->uCount == 0) {
        pTable->iKind = FIRM_KIND_SINGLE;
        WriteDebugLog("package num is 0, do it like a small package !\n");
        return -1;
    }
    // The entries stay in the table, but the kind makes the upload send the whole file with one
    // PUT.
    if (bDoubleBackup) {
        pTable->iKind = FIRM_KIND_SINGLE;
        WriteDebugLog("device support doubleback, so do it like small package.");
    }
    return 0;
}

// The buffer has room for the largest first chunk, and Reset caps the chunk size at that same
// limit.
CFirmPackage::CFirmPackage() : m_firstChunk(FIRM_FIRST_CHUNK_LARGE + 1, 0) {}

CFirmPackage::~CFirmPackage() { CloseZip(); }

// Prepares for a new package and drops an archive left open by the last one. The given path is
// kept twice: m_strPackagePath changes when a package is found or unpacked, while m_strSearchRoot
// still tells where the temporary file belongs.
void CFirmPackage::Reset(const std::string& strPath, uint32_t uFirstChunkSize, bool bDoubleBackup) {
    CloseZip();
    m_strPackagePath = strPath;
    m_strSearchRoot = strPath;
    m_uFirstChunkSize = uFirstChunkSize > FIRM_FIRST_CHUNK_LARGE ? FIRM_FIRST_CHUNK_LARGE : uFirstChunkSize;
    m_table = FirmPackTable();
    m_bDoubleBackup = bDoubleBackup;
    m_bZip = false;
    m_u64PackageSize = 0;
}

// Clears m_bZip together with the handle, so the flag is not left set for an archive that is no
// longer open.
void CFirmPackage::CloseZip() {
    if (m_hZip) {
        ZipClose(m_hZip);
        m_hZip = nullptr;
    }
    m_bZip = false;
}

// The table is replaced even when the check fails, so it describes the file checked last. The
// package path changes only on success, which lets a folder search try many files without losing
// it.
int32_t CFirmPackage::CheckFirmPackage(const std::string& strPath, const std::string& strExpected) {
    if (strPath.empty()) return -1;
    m_table = FirmPackTable();
    MOX_HANDLE hFile = MOX_OpenFile(strPath.c_str(), MOX_FILE_READ, 0);
    if (hFile == MOX_INVALID_FILE) {
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return -1;
    }
    int64_t iSize = 0;
    if (MOX_FileSeek(hFile, 0, MOX_SEEK_END, &iSize) != 0 || iSize < 0) {
        MOX_CloseFile(hFile);
        return -1;
    }
    // Seeks before every read, as the header check reads from offset 0 twice.
    const FirmReadFn read = [hFile](uint64_t uOffset, void* pBuf, uint32_t uLen) {
        int64_t iPos = 0;
        return MOX_FileSeek(hFile, static_cast<int64_t>(uOffset), MOX_SEEK_SET, &iPos) == 0 &&
               ReadExact(hFile, pBuf, uLen);
    };
    FirmPackTable table;
    const int32_t iResult = CheckFirmHeader(read, static_cast<uint64_t>(iSize), strExpected, m_bDoubleBackup, &table);
    MOX_CloseFile(hFile);
    m_table = table;
    if (iResult != 0) return -1;
    m_strPackagePath = strPath;
    return 0;
}

// Searches depth first and stops at the first package that fits, in the order the directory is
// read. A plain file sets the package path; a zip instead leaves its matching entry open for
// Decompression, which StartUpgrade calls next.
int32_t CFirmPackage::FindPackageInFolder(const std::string& strFolder, const std::string& strExpected,
                                          uint32_t uDepth) {
    // Only the outermost call clears what an earlier search left behind; the calls for subfolders
    // go on with the same state.
    if (uDepth == 0) {
        CloseZip();
        std::fill(m_firstChunk.begin(), m_firstChunk.end(), 0);
    }
    // The given folder is depth 0, so FIRM_SEARCH_DEPTH_MAX levels are searched at most. A folder
    // deeper than that counts as one without a package.
    MOX_DIR_T* pDir = uDepth < FIRM_SEARCH_DEPTH_MAX ? MOX_OpenDir(strFolder.c_str()) : nullptr;
    if (!pDir) {
        SetSDKLastError(GF_ERROR_UPGRATE_FILE_ERROR);
        return -1;
    }
    MOX_DIRENT_T entry;
    while (MOX_ReadDir(pDir, &entry) == 0) {
        if (std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0) continue;
        const std::string strPath = strFolder + "/" + entry.name;
        if (entry.stat.kind == MOX_KIND_ENTRY_LINK || entry.stat.kind == MOX_KIND_ENTRY_DEVICE)
            continue;  // a link could lead out of the folder or round in a circle
        if (entry.stat.kind == MOX_KIND_ENTRY_DIR) {
            if (FindPackageInFolder(strPath, strExpected, uDepth + 1) == 0) {
                MOX_CloseDir(pDir);
                return 0;
            }
            continue;
        }
        if (std::strstr(entry.name, ".zip")) {
            if (CheckZipPackage(strPath, strExpected) == 0) {
                WriteDebugLog("File: %s is Right ZIP Package\n", strPath.c_str());
                MOX_CloseDir(pDir);
                return 0;
            }
            WriteDebugLog("File: %s is not Right ZIP Package\n", strPath.c_str());
        } else if (CheckFirmPackage(strPath, strExpected) == 0) {
            WriteDebugLog("Find The Package: %s \n", strPath.c_str());
            MOX_CloseDir(pDir);
            return 0;
        } else {
            WriteDebugLog("File: %s is not Right Package\n", strPath.c_str());
        }
    }
    MOX_CloseDir(pDir);
    SetSDKLastError(GF_ERROR_UPGRATE_FILE_ERROR);
    return -1;
}

// Looks for an entry whose first chunk carries the expected name. On success the archive passes to
// m_hZip with the entry open and read up to the end of that chunk; on failure it is closed here.
int32_t CFirmPackage::CheckZipPackage(const std::string& strZip, const std::string& strExpected) {
    if (strZip.empty() || strExpected.empty()) return -1;
    CloseZip();
    ZipHandle hZip = ZipOpen(strZip.c_str());
    if (!hZip) return -1;
    // The chunk is decoded into this copy because m_firstChunk has to stay as it was read: it
    // becomes the start of the unpacked file.
    std::vector<uint8_t> copy(m_uFirstChunkSize);
    for (bool bEntry = ZipFirst(hZip); bEntry; bEntry = ZipNext(hZip)) {
        ZipEntryInfo info;
        if (!ZipInfo(hZip, &info)) break;
        // Entries no larger than the first chunk are skipped. ExtractCurrentEntry relies on this
        // when it subtracts the chunk from the size, which would otherwise wrap below zero.
        if (info.bDirectory || info.bEncrypted || info.uSize <= m_uFirstChunkSize) continue;
        if (!ZipOpenEntry(hZip)) continue;
        const int32_t iRead = ZipRead(hZip, m_firstChunk.data(), m_uFirstChunkSize);
        if (iRead == static_cast<int32_t>(m_uFirstChunkSize)) {
            FirmHeadDescramble(m_firstChunk.data(), copy.data(), m_uFirstChunkSize);
            bool bMatch = true;
            for (size_t i = 0; i < strExpected.size(); ++i) {
                // Keeps the comparison inside the decoded chunk: a name that would run past its
                // end does not match.
                if (FIRM_NAME_OFFSET + i >= m_uFirstChunkSize) {
                    bMatch = false;
                    break;
                }
                if (copy[FIRM_NAME_OFFSET + i] != static_cast<uint8_t>(strExpected[i])) {
                    bMatch = false;
                    break;
                }
            }
            if (bMatch) {
                m_hZip = hZip;
                m_bZip = true;
                m_u64PackageSize = info.uSize;
                return 0;
            }
        }
        // An entry that does not match is closed before the loop moves to the next one.
        ZipCloseEntry(hZip);
    }
    ZipClose(hZip);
    return -1;
}

bool CFirmPackage::CreateTempFile(const std::string& strFolder, std::string* pPath, void** phFile) {
    // the tick names it; a serial keeps two sessions of one tick apart
    const std::string strBase = strFolder + "/" FIRM_TEMP_PREFIX + std::to_string(MOX_GetTickMs());
    // Every try takes a new serial, and an open that fails moves on to the next name. With serial
    // 0 the first try has no suffix; with serial 3 the name ends in "_3".
    for (uint32_t uTry = 0; uTry < 100; ++uTry) {
        std::string strPath = strBase;
        const uint32_t uSerial = g_uTempSerial.fetch_add(1);
        if (uTry > 0 || uSerial > 0) strPath += "_" + std::to_string(uSerial);
        MOX_HANDLE hFile = MOX_OpenFile(strPath.c_str(), MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_EXCL, 0);
        if (hFile != MOX_INVALID_FILE) {
            *pPath = strPath;
            *phFile = hFile;
            return true;
        }
    }
    return false;
}

// Copies the open entry into a temporary file in strFolder. bFirstChunkRead tells that the first
// chunk was already taken out of the entry: it is then written from m_firstChunk, because the
// archive goes on reading after it. The archive is closed whatever the outcome.
int32_t CFirmPackage::ExtractCurrentEntry(const std::string& strFolder, bool bFirstChunkRead) {
    std::string strTemp;
    void* hFile = nullptr;
    if (!CreateTempFile(strFolder, &strTemp, &hFile)) {
        WriteDebugLog("===StartUpgrade=== Decompression  hUnZipFile error!\n");
        CloseZip();
        return -1;
    }
    bool bOk = true;
    uint64_t uLeft = m_u64PackageSize;
    if (bFirstChunkRead) {
        bOk = WriteExact(hFile, m_firstChunk.data(), m_uFirstChunkSize);
        uLeft -= m_uFirstChunkSize;
    }
    std::vector<uint8_t> piece(FIRM_COPY_PIECE);
    while (bOk && uLeft > 0) {
        const uint32_t uWant = uLeft > FIRM_COPY_PIECE ? FIRM_COPY_PIECE : static_cast<uint32_t>(uLeft);
        const int32_t iRead = ZipRead(m_hZip, piece.data(), uWant);
        // The size comes from the archive's entry, so a read shorter than asked for means the data
        // does not match it and fails the extraction.
        bOk = iRead == static_cast<int32_t>(uWant) && WriteExact(hFile, piece.data(), uWant);
        uLeft -= uWant;
    }
    // a damaged entry fails its CRC check at the end
    if (bOk && !ZipCloseEntry(m_hZip)) bOk = false;
    // A failed close counts as well, since written data may be reported as lost only then.
    if (MOX_CloseFile(hFile) != 0) bOk = false;
    CloseZip();
    if (!bOk) {
        // A partial file is removed here, because m_bTempFile is not set yet and DeleteTempFile
        // would not do it.
        MOX_DeleteFile(strTemp.c_str());
        return -1;
    }
    m_strPackagePath = strTemp;
    m_bTempFile = true;
    WriteDebugLog("Decompression---Success mark file Path %s!\n", strTemp.c_str());
    return 0;
}

// Finishes what CheckZipPackage began and needs the entry that call left open. The temporary file
// goes into the searched folder itself, or beside the package when the search root is a file.
int32_t CFirmPackage::Decompression() {
    const std::string strFolder = IsDirectory(m_strSearchRoot) ? m_strSearchRoot : FolderOf(m_strSearchRoot);
    if (strFolder.empty()) {
        WriteDebugLog("===StartUpgrade=== Decompression find iIndex error!\n");
        CloseZip();
        return -1;
    }
    if (!m_hZip || m_uFirstChunkSize == 0 || m_u64PackageSize == 0) {
        WriteDebugLog("===StartUpgrade=== Decompression  m_uFile or iFileHeadSize or m_iFileSize error!\n");
        CloseZip();
        return -1;
    }
    return ExtractCurrentEntry(strFolder, true);
}

// Unpacks the first entry that is a plain, unencrypted file larger than the first chunk, whatever
// its name. StartUpgrade checks the unpacked file afterwards. The path needs a folder part, as the
// temporary file is put beside the archive.
int32_t CFirmPackage::GetFirstFileInZip(const std::string& strZip) {
    CloseZip();
    const std::string strFolder = FolderOf(strZip);
    ZipHandle hZip = ZipOpen(strZip.c_str());
    if (!hZip || strFolder.empty()) {
        ZipClose(hZip);
        WriteDebugLog("GetFirstFileInZip not find the first file in zip \n");
        return -1;
    }
    for (bool bEntry = ZipFirst(hZip); bEntry; bEntry = ZipNext(hZip)) {
        ZipEntryInfo info;
        if (!ZipInfo(hZip, &info)) break;
        // The entry is opened last, after the other tests have passed. Nothing has been read from
        // it yet, which is why the extraction is told to take all bytes from the archive.
        if (info.bDirectory || info.bEncrypted || info.uSize <= m_uFirstChunkSize || !ZipOpenEntry(hZip)) continue;
        m_hZip = hZip;
        m_bZip = true;
        m_u64PackageSize = info.uSize;
        return ExtractCurrentEntry(strFolder, false);
    }
    ZipClose(hZip);
    WriteDebugLog("GetFirstFileInZip not find the first file in zip \n");
    return -1;
}

// The flag is what separates an unpacked file from the caller's own package, since both are held
// in m_strPackagePath. Clearing it makes a repeated call do nothing.
void CFirmPackage::DeleteTempFile() {
    if (m_bTempFile) {
        MOX_DeleteFile(m_strPackagePath.c_str());
        m_bTempFile = false;
    }
}

}  // namespace gafren
