// Firmware packages: the scrambled header with its checksum and sub-package
// table, and the search for a package in a file, a zip file or a folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gafren {

enum : uint32_t {
    FIRM_HEAD_LEN = 64,
    FIRM_HEAD_PROBE = 16,  // read first, to learn the header size
    FIRM_HEAD_SIZE_MIN = 17,
    FIRM_HEAD_SIZE_MAX = 65536,
    FIRM_ENTRY_LEN = 44,
    FIRM_PACK_MAX = 64,
    FIRM_NAME_OFFSET = 44,
    FIRM_NAME_LEN = 20,
    FIRM_OFF_CHECKSUM = 4,
    FIRM_OFF_HEAD_SIZE = 8,
    FIRM_CHECKSUM_FROM = 12,
    FIRM_OFF_FILE_SIZE = 16,
    FIRM_OFF_COUNT = 20,
    FIRM_ENTRY_OFF_OFFSET = 32,
    FIRM_ENTRY_OFF_LENGTH = 36,
    FIRM_SCRAMBLE_TABLE_LEN = 16,
    FIRM_FIRST_CHUNK_DEFAULT = 64,
    FIRM_FIRST_CHUNK_LARGE = 131072,  // device types "R47" and "J9"
    FIRM_COPY_PIECE = 524288,
    FIRM_SEARCH_DEPTH_MAX = 16,
};

enum : int32_t {
    FIRM_KIND_UNCHECKED = -1,
    FIRM_KIND_SINGLE = 0,
    FIRM_KIND_MULTI = 1,
};

#define FIRM_MAGIC_MULTI "02UZ"
#define FIRM_MAGIC_SINGLE "TQUZ"
#define FIRM_DOUBLE_BACK_MARK "_sptDoubleBack"
#define FIRM_TEMP_PREFIX "tmpUpgrade"

// The 16-byte descrambling table is a setting of the library (the packages
// of a vendor are all scrambled with one table). Copies of it are used.
void SetFirmDescrambleTable(const uint8_t (&abTable)[FIRM_SCRAMBLE_TABLE_LEN]);
void GetFirmDescrambleTable(uint8_t (&abTable)[FIRM_SCRAMBLE_TABLE_LEN]);
// Byte n of the source XORed with table byte ((n + n / 16) mod 16).
void FirmHeadDescramble(const uint8_t* pSrc, uint8_t* pDst, size_t nLen);

// 0 when the package name (a 20-byte field, empty = any) fits the expected name.
int32_t firm_PackComp(const std::string& strExpected, const uint8_t* pName, size_t nNameLen);

// The offsets and lengths of the sub-packages a checked header describes.
struct FirmPackTable {
    int32_t iKind = FIRM_KIND_UNCHECKED;
    uint32_t uCount = 0;
    uint32_t auOffset[FIRM_PACK_MAX] = {};
    uint32_t auLength[FIRM_PACK_MAX] = {};
};

// Reads nLen bytes at an offset of the package; false when they are not all there.
using FirmReadFn = std::function<bool(uint64_t uOffset, void* pBuf, uint32_t uLen)>;

// Checks a package of uFileSize bytes read through `read`: 0 with the table
// filled, or -1 (logged). Every size and entry is held to what the file holds.
int32_t CheckFirmHeader(const FirmReadFn& read, uint64_t uFileSize, const std::string& strExpected, bool bDoubleBackup,
                        FirmPackTable* pTable);

// The expected package name of an option text (before "_sptDoubleBack",
// which also marks the device as double-backup), empty for null.
std::string ParseUpgradeOption(const char* szOption, bool* pDoubleBackup);

bool IsZipPath(const std::string& strPath);

// The package state of one upgrade: where the package is and what it holds.
class CFirmPackage {
public:
    CFirmPackage();
    ~CFirmPackage();
    CFirmPackage(const CFirmPackage&) = delete;
    CFirmPackage& operator=(const CFirmPackage&) = delete;

    void Reset(const std::string& strPath, uint32_t uFirstChunkSize, bool bDoubleBackup);

    int32_t CheckFirmPackage(const std::string& strPath, const std::string& strExpected);
    int32_t FindPackageInFolder(const std::string& strFolder, const std::string& strExpected, uint32_t uDepth = 0);
    int32_t CheckZipPackage(const std::string& strZip, const std::string& strExpected);
    int32_t Decompression();
    int32_t GetFirstFileInZip(const std::string& strZip);
    void DeleteTempFile();
    void CloseZip();

    const std::string& PackagePath() const { return m_strPackagePath; }
    const FirmPackTable& Table() const { return m_table; }
    bool IsZipFound() const { return m_bZip; }
    bool IsTempFile() const { return m_bTempFile; }
    uint32_t FirstChunkSize() const { return m_uFirstChunkSize; }

private:
    // Creates a temporary file of a name no other file has in the folder.
    bool CreateTempFile(const std::string& strFolder, std::string* pPath, void** phFile);
    int32_t ExtractCurrentEntry(const std::string& strFolder, bool bFirstChunkRead);

    std::string m_strPackagePath;
    std::string m_strSearchRoot;  // the folder given, where extractions go
    uint32_t m_uFirstChunkSize = FIRM_FIRST_CHUNK_DEFAULT;
    std::vector<uint8_t> m_firstChunk;
    void* m_hZip = nullptr;
    bool m_bZip = false;
    uint64_t m_u64PackageSize = 0;
    FirmPackTable m_table;
    bool m_bDoubleBackup = false;
    bool m_bTempFile = false;
};

}  // namespace gafren
