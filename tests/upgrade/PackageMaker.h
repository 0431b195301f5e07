// Firmware packages for the tests, built from the format's tables: the
// header fields little-endian, the checksum over bytes 12 to the end of the
// header, the whole header scrambled with the table given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace upgradetest {

struct SubPackage {
    uint32_t uOffset;
    uint32_t uLength;
};

struct PackageSpec {
    std::string strMagic = "TQUZ";
    std::string strName;          // at most 20 bytes
    uint32_t uHeadSize = 64;      // 0: 64 + 44 x entries
    int64_t iFileSizeField = -1;  // -1: the real size
    int64_t iCountField = -1;     // -1: the number of entries
    std::vector<SubPackage> entries;
    bool bBreakChecksum = false;
    size_t nBodyBytes = 200;  // bytes after the header
};

// A test table, not the library's default, so the setting is exercised.
extern const uint8_t kTestTable[16];

void Scramble(std::string& strBytes, size_t nLen, const uint8_t (&abTable)[16]);
std::string MakePackage(const PackageSpec& spec, const uint8_t (&abTable)[16] = kTestTable);
// Sub-packages laid out after a header of n entries, each of the given size.
PackageSpec MultiSpec(const std::string& strName, const std::vector<uint32_t>& vecSizes);

}  // namespace upgradetest
