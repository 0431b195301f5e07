#include "services/mix/MixSecretKey.h"

#include <cstring>
#include <mutex>

namespace gafren {

namespace {

// Read by mix workers while the page may set a new key.
std::mutex g_keyLock;
uint32_t g_uKeyType = 0;
char g_szKeyText[MIX_KEY_TEXT_SIZE] = {};

void Wipe(void* p, size_t n) {
    volatile uint8_t* pBytes = static_cast<volatile uint8_t*>(p);
    while (n--)
        *pBytes++ = 0;
}

}  // namespace

int32_t SetMixSecretKey(uint32_t uType, const char* pRecord) {
    if (!pRecord) return -1;
    // The page's text may be shorter than the record: nothing past its end is read.
    const void* pEnd = std::memchr(pRecord, '\0', MIX_KEY_TEXT_SIZE);
    const size_t nLength = pEnd ? static_cast<size_t>(static_cast<const char*>(pEnd) - pRecord) : MIX_KEY_TEXT_SIZE - 1;
    std::lock_guard<std::mutex> guard(g_keyLock);
    g_uKeyType = uType;
    Wipe(g_szKeyText, sizeof(g_szKeyText));
    std::memcpy(g_szKeyText, pRecord, nLength);
    return 0;
}

bool MixKeyTextSet() {
    std::lock_guard<std::mutex> guard(g_keyLock);
    return g_szKeyText[0] != '\0';
}

uint32_t GetMixKeyType() {
    std::lock_guard<std::mutex> guard(g_keyLock);
    return g_uKeyType;
}

bool PrepareMixKey(uint8_t* pKey) {
    char szText[MIX_KEY_TEXT_SIZE];
    {
        std::lock_guard<std::mutex> guard(g_keyLock);
        std::memcpy(szText, g_szKeyText, sizeof(szText));
    }
    const bool bOk = szText[0] != '\0' && TripleDesDecryptSecretKey(szText, pKey) == TDES_OK;
    Wipe(szText, sizeof(szText));
    return bOk;
}

void ClearMixSecretKey() {
    std::lock_guard<std::mutex> guard(g_keyLock);
    g_uKeyType = 0;
    Wipe(g_szKeyText, sizeof(g_szKeyText));
}

}  // namespace gafren
