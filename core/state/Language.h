// The process-wide language of the library's own texts: English when set
// by GF_SetLanguage(GF_LANGUAGE_ENGLISH), Chinese (GBK) otherwise.
#pragma once

#include <cstdint>

namespace gafren {

void SetLanguage(int32_t iLanguage);
bool IsLanguageEnglish();

}  // namespace gafren
