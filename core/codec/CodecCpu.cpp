/*
 * Queries CPUID on first use and caches two feature flags in a function-local static; a flag whose
 * query fails stays false.
 */
#include "core/codec/CodecCpu.h"

#ifdef GAFREN_CODEC_X86
#include <cpuid.h>

namespace gafren {

#endif

namespace {

struct SCpuFeatures {
    bool bSse41 = false;
    bool bShaNi = false;
    SCpuFeatures() {
#ifdef GAFREN_CODEC_X86
        unsigned int a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return;
        bSse41 = (c & bit_SSSE3) != 0 && (c & bit_SSE4_1) != 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return;
        // Sha256BlocksShaNi also needs SSSE3 and SSE4.1, so this one flag covers all three.
        bShaNi = bSse41 && (b & bit_SHA) != 0;
#endif
    }
};

const SCpuFeatures& Features() {
    static const SCpuFeatures s_features;
    return s_features;
}

}  // namespace

bool CodecCpuHasSse41() { return Features().bSse41; }
bool CodecCpuHasShaNi() { return Features().bShaNi; }

}  // namespace gafren
