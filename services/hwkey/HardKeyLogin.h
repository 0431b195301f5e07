// The login answer of a hardware security key: with the device's challenge
// the key signs RA||RB (SM2 over SM3) and the answer carries RA, RB, the
// certificate and the signature; without one, the certificate alone.
#pragma once

#include <cstdint>

namespace gafren {

// 0 with the terminated answer in pOut (nOutSize bytes), or -1.
int32_t get_cert_info_from_ukey(char* pOut, uint32_t nOutSize, const char* pszPin, const char* pszRB, int32_t iKeyType);
int32_t get_dn_info_from_ukey(char* pOut, uint32_t nOutSize, const char* pszPin, int32_t iKeyType);

}  // namespace gafren
