// The page's token texts: the first byte picks the mode (bound hex, renew,
// Base64, decrypt), the rest is the page's text. Outputs are exactly their
// documented size, so any write past them is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/crypt/PageCipher.h"

using namespace gafren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 1) return 0;
    std::unique_ptr<char[]> pText(new char[nSize]);
    std::memcpy(pText.get(), pData + 1, nSize - 1);
    pText[nSize - 1] = '\0';
    std::unique_ptr<char[]> pOut(new char[PAGE_CIPHER_OUTPUT_SIZE]);
    uint32_t uLength = 0;
    switch (pData[0] % 4) {
    case 0:
        if (PageEncrypt(PAGE_CIPHER_BOUND_HEX, pText.get(), pOut.get(), &uLength, 0) == PAGE_CIPHER_OK &&
            std::strlen(pOut.get()) != 2 * uLength)
            std::abort();
        break;
    case 1:
        if (PageEncrypt(PAGE_CIPHER_BOUND_HEX, pText.get(), pOut.get(), &uLength, PAGE_CIPHER_RENEW) ==
                PAGE_CIPHER_OK &&
            std::strlen(pOut.get()) != 2 * uLength)
            std::abort();
        break;
    case 2: PageEncrypt(PAGE_CIPHER_BASE64, pText.get(), pOut.get(), &uLength, 0); break;
    default: {
        std::unique_ptr<char[]> pPlain(new char[PAGE_CIPHER_DECRYPT_SIZE]);
        PageDecrypt(PAGE_CIPHER_BASE64, pText.get(), pPlain.get(), &uLength);
        break;
    }
    }
    return 0;
}
