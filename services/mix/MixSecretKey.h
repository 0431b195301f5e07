// The stream secret key as the mix keeps it (process-wide): the key type and
// the key text of the page's key record, and the key prepared from it for
// the transform library.
#pragma once

#include <cstdint>

#include "core/codec/CTripleDes.h"

namespace gafren {

enum : uint32_t {
    MIX_KEY_RECORD_SIZE = 100,  // the page's record: key text, then a word nobody reads
    MIX_KEY_TEXT_SIZE = 96,     // key text field, terminator included
    MIX_KEY_SIZE = TDES_SECRET_KEY_SIZE,
};

// Keeps the type and the key text (read to its terminator, within the
// record's text field). -1 for a null record, which leaves the key as it was.
int32_t SetMixSecretKey(uint32_t uType, const char* pRecord);
bool MixKeyTextSet();
uint32_t GetMixKeyType();
// The 128-byte key for the transform library; false when no key text is
// kept or it does not decode.
bool PrepareMixKey(uint8_t* pKey);
// Forgets the key (tests).
void ClearMixSecretKey();

}  // namespace gafren
