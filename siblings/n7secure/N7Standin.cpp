// Card-key library stand-in: derives a 6-byte key from a 4-byte card serial
// and a sector, so a test can recompute it.
#include "siblings/abi/UsbSdkApi.h"
#include "siblings/common/StandinFrame.h"

STANDIN_EXPORT int32_t n7_auth_key(const uint8_t* pSerial, int32_t iSector, uint8_t* pKey) {
    int32_t nCode = 0;
    if (!pSerial || !pKey) {
        standin::LogCall("n7_secure", "n7_auth_key", "null");
        return 1;
    }
    if (standin::CallFails("n7_secure", "n7_auth_key", 1, &nCode, "serial=%02X%02X%02X%02X,sector=%d", pSerial[0],
                           pSerial[1], pSerial[2], pSerial[3], iSector))
        return nCode;
    for (uint32_t i = 0; i < N7_KEY_BYTES; ++i)
        pKey[i] = static_cast<uint8_t>(pSerial[i % N7_SERIAL_BYTES] ^ (iSector + 0x11 * i));
    return 0;
}

STANDIN_LIBRARY("n7_secure")
