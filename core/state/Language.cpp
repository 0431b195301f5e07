/*
 * Reduces the language number to one atomic flag, so an unknown value counts as not English.
 */
#include "core/state/Language.h"

#include <atomic>

#include "gafren.h"

namespace gafren {

namespace {
std::atomic<bool> g_bLanguageEnglish{false};
}

void SetLanguage(int32_t iLanguage) { g_bLanguageEnglish.store(iLanguage == GF_LANGUAGE_ENGLISH); }

bool IsLanguageEnglish() { return g_bLanguageEnglish.load(); }

}  // namespace gafren
