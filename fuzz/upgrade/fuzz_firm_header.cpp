// Package bytes checked as a firmware package: the first byte picks the
// expected name and the double-backup flag, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "services/upgrade/FirmPackage.h"

using namespace gafren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const kNames[] = {"", "DS-9000", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "N"};
    const std::string strExpected = kNames[data[0] & 3];
    const bool bDoubleBackup = (data[0] & 4) != 0;
    const uint8_t* pFile = data + 1;
    const uint64_t uSize = size - 1;
    const FirmReadFn read = [pFile, uSize](uint64_t uOffset, void* pBuf, uint32_t uLen) {
        if (uOffset > uSize || uLen > uSize - uOffset) return false;
        std::memcpy(pBuf, pFile + uOffset, uLen);
        return true;
    };
    FirmPackTable table;
    if (CheckFirmHeader(read, uSize, strExpected, bDoubleBackup, &table) == 0) {
        for (uint32_t i = 0; i < table.uCount; ++i) {
            if (static_cast<uint64_t>(table.auOffset[i]) + table.auLength[i] > uSize)
                __builtin_trap();  // an entry the file does not hold
        }
    }
    return 0;
}
