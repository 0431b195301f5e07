/*
 * Builds firmware packages in memory, including deliberately wrong ones, from a PackageSpec.
 * MakePackage fills the plain header, sums it and scrambles it last; MultiSpec prepares a spec
 * whose parts lie back to back.
 */
#include "tests/upgrade/PackageMaker.h"

#include <algorithm>
#include <cstring>

namespace upgradetest {

const uint8_t kTestTable[16] = {0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC, 0xE0,
                                0x35, 0x79, 0xBD, 0xF1, 0x46, 0x8A, 0xCE, 0x02};

namespace {
void PutLe32(std::string& s, size_t nAt, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[nAt + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace

void Scramble(std::string& strBytes, size_t nLen, const uint8_t (&abTable)[16]) {
    // The table slips by one place every 16 bytes: byte 16 uses entry 1, not 0. Being an XOR, a
    // second call restores the bytes.
    for (size_t n = 0; n < nLen && n < strBytes.size(); ++n)
        strBytes[n] = static_cast<char>(static_cast<uint8_t>(strBytes[n]) ^ abTable[(n + n / 16) % 16]);
}

std::string MakePackage(const PackageSpec& spec, const uint8_t (&abTable)[16]) {
    const uint32_t uHead = spec.uHeadSize ? spec.uHeadSize : 64 + 44 * static_cast<uint32_t>(spec.entries.size());
    // At least 64 bytes are laid out even for a smaller uHeadSize, since the name is written at 44
    // to 63.
    const size_t nFile = std::max<size_t>(uHead, 64) + spec.nBodyBytes;
    std::string s(nFile, '\0');
    for (size_t i = std::max<size_t>(uHead, 64); i < nFile; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    std::memcpy(&s[0], spec.strMagic.data(), std::min<size_t>(4, spec.strMagic.size()));
    PutLe32(s, 8, uHead);
    PutLe32(s, 16, spec.iFileSizeField < 0 ? static_cast<uint32_t>(nFile) : static_cast<uint32_t>(spec.iFileSizeField));
    PutLe32(s, 20,
            spec.iCountField < 0 ? static_cast<uint32_t>(spec.entries.size())
                                 : static_cast<uint32_t>(spec.iCountField));
    std::memcpy(&s[44], spec.strName.data(), std::min<size_t>(20, spec.strName.size()));
    for (size_t i = 0; i < spec.entries.size(); ++i) {
        const size_t nAt = 64 + 44 * i;
        if (nAt + 44 > s.size()) break;
        PutLe32(s, nAt + 32, spec.entries[i].uOffset);
        PutLe32(s, nAt + 36, spec.entries[i].uLength);
    }
    uint32_t uSum = 0;
    // Summed after the fields are set and before scrambling; a field changed later would break the
    // checksum.
    for (size_t i = 12; i < uHead; ++i)
        uSum += static_cast<uint8_t>(s[i]);
    PutLe32(s, 4, spec.bBreakChecksum ? uSum + 1 : uSum);
    Scramble(s, uHead, abTable);
    return s;
}

PackageSpec MultiSpec(const std::string& strName, const std::vector<uint32_t>& vecSizes) {
    PackageSpec spec;
    spec.strMagic = "02UZ";
    spec.strName = strName;
    spec.uHeadSize = 0;
    // Offsets count from the start of the file: sizes 100, 200, 300 give 196, 296, 496.
    uint32_t uOffset = 64 + 44 * static_cast<uint32_t>(vecSizes.size());
    size_t nBody = 0;
    for (uint32_t uSize : vecSizes) {
        spec.entries.push_back({uOffset, uSize});
        uOffset += uSize;
        nBody += uSize;
    }
    spec.nBodyBytes = nBody;
    return spec;
}

}  // namespace upgradetest
