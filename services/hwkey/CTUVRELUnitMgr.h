// The unit over one hardware-key library (the red or the blue key's). Loaded
// by the first login with that key and never unloaded by the library: it
// stays until the process ends, and every login adds one to its count. Each
// key has its own unit, so a login with one key never runs in the other
// key's library.
#pragma once

#include <cstdint>

#include "core/libs/CLibUnit.h"
#include "siblings/abi/TuvrelApi.h"

namespace gafren {

class CTUVRELUnitMgr {
public:
    // True when loaded (error 2 when the library does not load).
    bool LoadTUVRELLib(const char* pszPath);
    bool UnloadTUVRELLib();
    int32_t GetInitCount() const { return m_unit.GetInitCount(); }

    // Each returns the library's code (0 on success), logging "<op> Succ" or
    // "<op> Fail: <code>"; -1 with error 27 when the entry is missing.
    int32_t Initialize();
    int32_t Finalize();
    int32_t CreateHandle(void** phHandle, const char* pszPluginPath);
    int32_t DestroyHandle(void* hHandle);
    int32_t EnumCryptoModules(void* hHandle, char* pszList, uint32_t* pnLength);
    int32_t OpenSession(void* hHandle, const char* pszModule, const char* pszPin, uint32_t nPinLength);
    int32_t CloseSession(void* hHandle);
    int32_t ExportCertificate(void* hHandle, uint8_t* pCert, uint32_t* pnLength);
    int32_t GenRandom(void* hHandle, uint32_t nLength, uint8_t* pRandom);
    int32_t ExportPublicKey(void* hHandle, uint8_t* pKey);
    int32_t HashInit(void* hHandle, const uint8_t* pKey, const char* pszUserId, uint32_t nUserIdLength);
    int32_t HashUpdate(void* hHandle, const uint8_t* pData, uint32_t nLength);
    int32_t HashFinal(void* hHandle, uint8_t* pHash, uint32_t* pnLength);
    int32_t InternalSign(void* hHandle, const uint8_t* pHash, uint32_t nHashLength, uint8_t* pSignature);
    int32_t AddPlugin(const char* pszPluginPath);
    int32_t GetModuleList(char* pszList, uint32_t* pnLength);
    int32_t ImportCertificate(void* hHandle, const uint8_t* pCert, uint32_t nLength);
    int32_t GetErrorString(int32_t iCode, char* pszText, uint32_t nSize);

    CTUVRELUnitMgr();

private:
    CTableLibUnit<TUVREL_API> m_unit;
};

// The unit of a key type (1: the red key; any other: the blue key).
CTUVRELUnitMgr* GetTUVRELMgr(int32_t iKeyType);

}  // namespace gafren
