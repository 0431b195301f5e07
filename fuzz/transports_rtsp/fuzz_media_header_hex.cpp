// The description's media-header text: any bytes, terminated or counted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "play/transports/MediaHeader.h"

using namespace gafren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    uint8_t abOut[QOR_MEDIAINFO_SIZE];
    const char* pText = reinterpret_cast<const char*>(pData);
    if (ConvertStrToStreamHeader(pText, nSize, abOut) == 0) {
        // A header that decodes re-encodes to the same digits, case aside.
        char szBack[QOR_MEDIAINFO_HEX_CHARS + 1];
        ConvertStreamHeaderToStr(abOut, szBack);
        for (uint32_t i = 0; i < QOR_MEDIAINFO_HEX_CHARS; ++i) {
            char c = pText[i];
            if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
            if (c != szBack[i]) std::abort();
        }
    }
    const std::string strText(pText, nSize);  // the terminated form stops at a zero byte
    ConvertStrToStreamHeader(strText.c_str(), abOut);
    return 0;
}
