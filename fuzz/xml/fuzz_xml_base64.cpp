// Arbitrary texts into the Base64 coder: the announced size always holds what
// the decoder writes, errors and results agree, and decoded bytes encode and
// decode back to themselves, with and without line breaks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/xml/XMLBase64Coder.h"

using namespace gafren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strText(reinterpret_cast<const char*>(pData), nSize);
    XMLError sizeError;
    const size_t nMax = XMLBase64Coder::decodedSize(strText.c_str(), &sizeError);
    XMLBase64Coder coder;
    size_t nBytes = 0;
    XMLError error;
    const unsigned char* p = coder.decode(strText.c_str(), &nBytes, &error);
    if (sizeError == XML_ERR_BASE64_ILLEGAL_CHAR) {
        if (p || error != XML_ERR_BASE64_ILLEGAL_CHAR) __builtin_trap();
        return 0;
    }
    if (!p || nBytes > nMax || error == XML_ERR_BASE64_BUFFER_TOO_SMALL) __builtin_trap();
    const std::string strBytes(reinterpret_cast<const char*>(p), nBytes);
    for (bool bBreaks : {false, true}) {
        XMLBase64Coder again;
        const char* lpszEncoded = again.encode(strBytes.data(), strBytes.size(), bBreaks);
        if (!lpszEncoded || std::strlen(lpszEncoded) + 1 > XMLBase64Coder::encodedSize(nBytes, bBreaks))
            __builtin_trap();
        size_t nBack = 0;
        const unsigned char* q = again.decode(lpszEncoded, &nBack, &error);
        if (!q || error != XML_ERR_NONE || std::string(reinterpret_cast<const char*>(q), nBack) != strBytes)
            __builtin_trap();
    }
    return 0;
}
