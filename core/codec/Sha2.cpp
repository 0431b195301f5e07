/*
 * Computes SHA-224 and SHA-256 digests and the hex text of SHA-256. An init function loads the
 * start state and digest length, Sha2Update buffers partial blocks and hashes whole ones, and
 * Sha2Final pads, hashes the rest and writes the digest big-endian. Every block goes through
 * Sha256Blocks, which picks the processor's SHA instructions or the portable code; both take and
 * leave the state in the same form. The software switch is process-wide, while everything about
 * one message lives in its context, which needs a new init after Sha2Final.
 */
#include "core/codec/Sha2.h"

#include <atomic>
#include <cstring>

#include "core/codec/Md5.h"

#include "core/codec/CodecCpu.h"

#ifdef GAFREN_CODEC_X86
#define GAFREN_SHA_NI 1
#include <immintrin.h>

namespace gafren {

#endif

namespace {

// The 16-byte alignment is required by the aligned _mm_load_si128 in SHA_NI_ROUNDS, which reads
// four constants at a time.
alignas(16) const uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// SHA-2 reads its words high byte first, the reverse of MD5: 01 02 03 04 gives 0x01020304.
inline uint32_t LoadBE(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void Sha256BlocksSoftware(uint32_t* st, const uint8_t* p, size_t nBlocks) {
    for (; nBlocks > 0; --nBlocks, p += SHA2_BLOCK_SIZE) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBE(p + 4 * i);
        // Each further word depends on words 2, 7, 15 and 16 places back, so the schedule has to
        // be filled in ascending order; w[16] uses w[14], w[9], w[1] and w[0].
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
        for (int i = 0; i < 64; ++i) {
            // g ^ (e & (f ^ g)) picks f's bit where e is 1 and g's elsewhere; the last term of t2
            // is the bitwise majority of a, b and c.
            uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g))) + kK[i] + w[i];
            uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) | (c & (a | b)));
            // The shift runs from h down to a so that each variable is read before it is
            // overwritten; e in particular needs the old d.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        st[0] += a;
        st[1] += b;
        st[2] += c;
        st[3] += d;
        st[4] += e;
        st[5] += f;
        st[6] += g;
        st[7] += h;
    }
}

#ifdef GAFREN_SHA_NI

// Four rounds 4i..4i+3 on the message words in cur; next gets its schedule
// finished (from prev and cur), prev gets its first schedule step.
#define SHA_NI_ROUNDS(i, cur)                                                                                          \
    msg = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(kK + 4 * (i))));                          \
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);                                                               \
    msg = _mm_shuffle_epi32(msg, 0x0E);                                                                                \
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg)
// Completes the four words of next, which must already have had SHA_NI_PREP. The alignr picks the
// words seven places back: for w16 to w19 it takes w9 to w12 out of prev (w8 to w11) and cur (w12
// to w15).
#define SHA_NI_NEXT(cur, prev, next)                                                                                   \
    tmp = _mm_alignr_epi8(cur, prev, 4);                                                                               \
    next = _mm_add_epi32(next, tmp);                                                                                   \
    next = _mm_sha256msg2_epu32(next, cur)
// Adds to each word of prev the small sigma of the word after it; cur supplies the one that
// follows prev's last.
#define SHA_NI_PREP(prev, cur) prev = _mm_sha256msg1_epu32(prev, cur)

// The target attribute enables these instructions for this function alone, so it may be called
// only after the CPU check. It gives the same state as Sha256BlocksSoftware.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha256BlocksShaNi(uint32_t* st, const uint8_t* p, size_t nBlocks) {
    // Reverses the bytes inside each 32-bit word, doing the work of LoadBE for four words at once.
    const __m128i kMask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st + 4));
    // The round instruction wants the state packed as ABEF and CDGH, not in array order. Repacking
    // happens once before the loop and is undone once after it. The letters in these notes run
    // from the highest lane to the lowest.
    tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH
    __m128i msg;
    for (; nBlocks > 0; --nBlocks, p += SHA2_BLOCK_SIZE) {
        const __m128i abefSave = state0, cdghSave = state1;
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), kMask);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), kMask);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), kMask);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), kMask);

        // Each sha256rnds2 does two rounds with the two low words of msg, and the 0x0E shuffle
        // brings down the upper two. The state registers swap roles after each pair, so they are
        // back in place after four rounds.
        SHA_NI_ROUNDS(0, m0);
        SHA_NI_ROUNDS(1, m1);
        SHA_NI_PREP(m0, m1);
        SHA_NI_ROUNDS(2, m2);
        SHA_NI_PREP(m1, m2);
        SHA_NI_ROUNDS(3, m3);
        SHA_NI_NEXT(m3, m2, m0);
        // SHA_NI_PREP overwrites m2, so it has to follow the SHA_NI_NEXT above, which still reads
        // the plain words of m2.
        SHA_NI_PREP(m2, m3);
        SHA_NI_ROUNDS(4, m0);
        SHA_NI_NEXT(m0, m3, m1);
        SHA_NI_PREP(m3, m0);
        SHA_NI_ROUNDS(5, m1);
        SHA_NI_NEXT(m1, m0, m2);
        SHA_NI_PREP(m0, m1);
        SHA_NI_ROUNDS(6, m2);
        SHA_NI_NEXT(m2, m1, m3);
        SHA_NI_PREP(m1, m2);
        SHA_NI_ROUNDS(7, m3);
        SHA_NI_NEXT(m3, m2, m0);
        SHA_NI_PREP(m2, m3);
        SHA_NI_ROUNDS(8, m0);
        SHA_NI_NEXT(m0, m3, m1);
        SHA_NI_PREP(m3, m0);
        SHA_NI_ROUNDS(9, m1);
        SHA_NI_NEXT(m1, m0, m2);
        SHA_NI_PREP(m0, m1);
        SHA_NI_ROUNDS(10, m2);
        SHA_NI_NEXT(m2, m1, m3);
        SHA_NI_PREP(m1, m2);
        SHA_NI_ROUNDS(11, m3);
        SHA_NI_NEXT(m3, m2, m0);
        SHA_NI_PREP(m2, m3);
        SHA_NI_ROUNDS(12, m0);
        SHA_NI_NEXT(m0, m3, m1);
        SHA_NI_PREP(m3, m0);
        SHA_NI_ROUNDS(13, m1);
        SHA_NI_NEXT(m1, m0, m2);
        // No SHA_NI_PREP from here on: m0 would next hold w64 to w67, and the rounds end at w63.
        SHA_NI_ROUNDS(14, m2);
        SHA_NI_NEXT(m2, m1, m3);
        SHA_NI_ROUNDS(15, m3);

        state0 = _mm_add_epi32(state0, abefSave);
        state1 = _mm_add_epi32(state1, cdghSave);
    }
    tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(st), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(st + 4), state1);
}

#undef SHA_NI_ROUNDS
#undef SHA_NI_NEXT
#undef SHA_NI_PREP

// Set during static initialization. A hash computed by an earlier initializer still sees false and
// takes the portable path, with the same digest.
const bool g_bCpuShaNi = CodecCpuHasShaNi();
#else
const bool g_bCpuShaNi = false;
#endif

// Relaxed order is enough, as no other data depends on the flag; a change in the middle of a
// message only switches the block function.
std::atomic<bool> g_bForceSoftware{false};

void Sha256Blocks(uint32_t* st, const uint8_t* p, size_t nBlocks) {
#ifdef GAFREN_SHA_NI
    if (g_bCpuShaNi && !g_bForceSoftware.load(std::memory_order_relaxed)) {
        Sha256BlocksShaNi(st, p, nBlocks);
        return;
    }
#endif
    Sha256BlocksSoftware(st, p, nBlocks);
}

// Clearing the whole context also resets the bit count and nBuffered, on which Sha2Update relies.
// pInit must point to eight words.
void InitState(SSha2Context* pCtx, const uint32_t* pInit, uint32_t nDigestLength) {
    std::memset(pCtx, 0, sizeof *pCtx);
    std::memcpy(pCtx->state, pInit, sizeof pCtx->state);
    pCtx->nDigestLength = nDigestLength;
}

}  // namespace

static_assert(sizeof(SSha2Context) == 112, "the SHA-2 context keeps its 112-byte layout");

// SHA-224 differs from SHA-256 only in the start state and the digest length, so both share
// Sha2Update and Sha2Final.
int Sha224Init(SSha2Context* pCtx) {
    static const uint32_t kInit[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                      0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
    InitState(pCtx, kInit, SHA224_DIGEST_SIZE);
    return 1;
}

int Sha256Init(SSha2Context* pCtx) {
    static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    InitState(pCtx, kInit, SHA256_DIGEST_SIZE);
    return 1;
}

int Sha2Update(SSha2Context* pCtx, const void* pData, size_t nLength) {
    if (nLength == 0) return 1;
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    // The two count words are joined so that a carry out of the low one reaches the high one.
    uint64_t nBits = (uint64_t(pCtx->count[1]) << 32 | pCtx->count[0]) + (uint64_t(nLength) << 3);
    pCtx->count[0] = static_cast<uint32_t>(nBits);
    pCtx->count[1] = static_cast<uint32_t>(nBits >> 32);
    // The fill level comes from nBuffered, not from the bit count as in MD5Update, so each path
    // out must leave nBuffered right.
    size_t nUsed = pCtx->nBuffered % SHA2_BLOCK_SIZE;
    if (nUsed != 0) {
        size_t nFill = SHA2_BLOCK_SIZE - nUsed;
        if (nLength < nFill) {
            std::memcpy(pCtx->buffer + nUsed, p, nLength);
            pCtx->nBuffered = static_cast<uint32_t>(nUsed + nLength);
            return 1;
        }
        std::memcpy(pCtx->buffer + nUsed, p, nFill);
        Sha256Blocks(pCtx->state, pCtx->buffer, 1);
        p += nFill;
        nLength -= nFill;
    }
    // With an empty buffer, 100 bytes hash one block and leave 36 buffered; 40 more then fill 28,
    // hash that block and leave 12.
    size_t nBlocks = nLength / SHA2_BLOCK_SIZE;
    if (nBlocks != 0) Sha256Blocks(pCtx->state, p, nBlocks);
    p += nBlocks * SHA2_BLOCK_SIZE;
    nLength -= nBlocks * SHA2_BLOCK_SIZE;
    if (nLength != 0) std::memcpy(pCtx->buffer, p, nLength);
    pCtx->nBuffered = static_cast<uint32_t>(nLength);
    return 1;
}

int Sha2Final(SSha2Context* pCtx, uint8_t* pDigest) {
    // Checked before anything is changed; it also keeps the output loop within the eight state
    // words.
    if (pCtx->nDigestLength > SHA256_DIGEST_SIZE) return 0;
    size_t nUsed = pCtx->nBuffered % SHA2_BLOCK_SIZE;
    pCtx->buffer[nUsed++] = 0x80;
    // The last 8 bytes of the final block hold the length. A 55-byte tail plus 0x80 makes 56 and
    // still fits; a 56-byte tail makes 57 and needs a second block.
    if (nUsed > SHA2_BLOCK_SIZE - 8) {
        std::memset(pCtx->buffer + nUsed, 0, SHA2_BLOCK_SIZE - nUsed);
        Sha256Blocks(pCtx->state, pCtx->buffer, 1);
        nUsed = 0;
    }
    std::memset(pCtx->buffer + nUsed, 0, SHA2_BLOCK_SIZE - 8 - nUsed);
    // The length goes in high word first, each word big-endian: a 3-byte message has 24 bits, so
    // the block ends in 0x18.
    const uint32_t hi = pCtx->count[1], lo = pCtx->count[0];
    for (int i = 0; i < 4; ++i) {
        pCtx->buffer[56 + i] = static_cast<uint8_t>(hi >> (24 - 8 * i));
        pCtx->buffer[60 + i] = static_cast<uint8_t>(lo >> (24 - 8 * i));
    }
    Sha256Blocks(pCtx->state, pCtx->buffer, 1);
    pCtx->nBuffered = 0;
    size_t nBytes = pCtx->nDigestLength;
    // Other lengths are rounded down to whole words, so 30 gives 28 bytes.
    if (nBytes != SHA224_DIGEST_SIZE && nBytes != SHA256_DIGEST_SIZE) nBytes = nBytes / 4 * 4;
    // Byte i comes from word i / 4, high byte first: byte 5 is state[1] >> 16.
    for (size_t i = 0; i < nBytes; ++i)
        pDigest[i] = static_cast<uint8_t>(pCtx->state[i / 4] >> (24 - 8 * (i % 4)));
    return 1;
}

void Sha256Hex(const void* pData, size_t nLength, char* pszOut) {
    SSha2Context ctx;
    uint8_t digest[SHA256_DIGEST_SIZE];
    Sha256Init(&ctx);
    Sha2Update(&ctx, pData, nLength);
    Sha2Final(&ctx, digest);
    DigestToHex(digest, sizeof digest, pszOut);
}

bool Sha2HardwareActive() { return g_bCpuShaNi && !g_bForceSoftware.load(std::memory_order_relaxed); }

// Takes effect from the next Sha256Blocks call in any thread; passing false allows the hardware
// path again where the processor has it.
void Sha2ForceSoftware(bool bSoftware) { g_bForceSoftware.store(bSoftware, std::memory_order_relaxed); }

}  // namespace gafren
