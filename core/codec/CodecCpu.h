#pragma once

namespace gafren {

// Processor features the codecs' fast paths use, read once from CPUID.
// Both are false on other processors and compilers.

bool CodecCpuHasSse41();  // SSSE3 and SSE4.1
bool CodecCpuHasShaNi();  // the SHA extensions, with SSSE3 and SSE4.1

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GAFREN_CODEC_X86 1
#endif

}  // namespace gafren
