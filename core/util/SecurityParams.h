// The security, iv and key parameters of a configuration URL.
#pragma once

#include <cstdint>
#include <string>

namespace gafren {

enum : uint32_t { SECURITY_KEY_BYTES = 16, SECURITY_IV_BYTES = 16 };
enum : int32_t { SECURITY_MODE_AES = 1 };

// Splits "?security=N&iv=<32 hex>&key=<32 hex>" (or "&security=") off a URL.
// Unless all three are present, in this order, nothing is written and false
// is returned. Otherwise iSecurity is set; for SECURITY_MODE_AES the key and
// iv are decoded (a key or iv that is not exactly 32 hexadecimal digits
// refuses the whole URL); strUrlToUse is the URL without its "&key=" part,
// so the key never goes to the device.
bool SplitSecurityParams(const char* szUrl, int32_t& iSecurity, uint8_t (&abKey)[SECURITY_KEY_BYTES],
                         uint8_t (&abIv)[SECURITY_IV_BYTES], std::string& strUrlToUse);

}  // namespace gafren
