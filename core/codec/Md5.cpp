/*
 * Computes MD5 digests, their hex text and keyed HMAC-MD5 codes. MD5Update gathers partial blocks
 * in the context and passes whole 64-byte blocks to Md5Blocks, which folds them into the four
 * state words; MD5Final pads through the same MD5Update and writes out the digest. A context goes
 * through MD5Init, then MD5Update as often as needed, then MD5Final, and needs MD5Init again
 * before the next message. The one piece of changeable state shared between calls is the pair of
 * HMAC pad bytes.
 */
#include "core/codec/Md5.h"

#include <atomic>
#include <cstring>

namespace gafren {

namespace {

std::atomic<uint8_t> g_uHmacInnerPad{HMAC_IPAD_DEFAULT};
std::atomic<uint8_t> g_uHmacOuterPad{HMAC_OPAD_DEFAULT};

// n must be 1 to 31, since 0 would shift by 32, which is undefined; the steps below use 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Assembling the word from bytes works at any alignment and on any host byte order: 01 02 03 04
// gives 0x04030201.
inline uint32_t LoadLE(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void StoreLE(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// One step: a = b + Rotl(a + f(b, c, d) + x + t, s). It expands to two statements, so it must not
// be the body of an unbraced if or loop. Callers rotate the four variable names instead of moving
// the values.
#define MD5_STEP(f, a, b, c, d, x, t, s)                                                                               \
    (a) += f((b), (c), (d)) + (x) + (t);                                                                               \
    (a) = Rotl((a), (s)) + (b)

// G's two terms share no bits, so they are added apart: the term without b starts before b is known.
#define MD5_STEP_G(a, b, c, d, x, t, s)                                                                                \
    (a) += (x) + (t) + ((c) & ~(d));                                                                                   \
    (a) += (b) & (d);                                                                                                  \
    (a) = Rotl((a), (s)) + (b)

// Bitwise choice without a NOT: where x has a 1 the result takes y's bit, elsewhere z's.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Advances st over nBlocks consecutive 64-byte blocks; zero blocks leave it unchanged and p
// unread.
void Md5Blocks(uint32_t* st, const uint8_t* p, size_t nBlocks) {
    for (; nBlocks > 0; --nBlocks, p += MD5_BLOCK_SIZE) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = LoadLE(p + 4 * i);
        uint32_t a = st[0], b = st[1], c = st[2], d = st[3];

        MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478, 7);
        MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12);
        MD5_STEP(F, c, d, a, b, x[2], 0x242070db, 17);
        MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22);
        MD5_STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7);
        MD5_STEP(F, d, a, b, c, x[5], 0x4787c62a, 12);
        MD5_STEP(F, c, d, a, b, x[6], 0xa8304613, 17);
        MD5_STEP(F, b, c, d, a, x[7], 0xfd469501, 22);
        MD5_STEP(F, a, b, c, d, x[8], 0x698098d8, 7);
        MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12);
        MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17);
        MD5_STEP(F, b, c, d, a, x[11], 0x895cd7be, 22);
        MD5_STEP(F, a, b, c, d, x[12], 0x6b901122, 7);
        MD5_STEP(F, d, a, b, c, x[13], 0xfd987193, 12);
        MD5_STEP(F, c, d, a, b, x[14], 0xa679438e, 17);
        MD5_STEP(F, b, c, d, a, x[15], 0x49b40821, 22);

        // The message words are taken in a new order here, five apart modulo 16 starting at 1: 1,
        // 6, 11, 0 and so on.
        MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5);
        MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9);
        MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14);
        MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20);
        MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5);
        MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9);
        MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14);
        MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20);
        MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5);
        MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9);
        MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14);
        MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20);
        MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5);
        MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9);
        MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14);
        MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20);

        // The word index now advances by three from 5: 5, 8, 11, 14, 1.
        MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942, 4);
        MD5_STEP(H, d, a, b, c, x[8], 0x8771f681, 11);
        MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16);
        MD5_STEP(H, b, c, d, a, x[14], 0xfde5380c, 23);
        MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44, 4);
        MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11);
        MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16);
        MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23);
        MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4);
        MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11);
        MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16);
        MD5_STEP(H, b, c, d, a, x[6], 0x04881d05, 23);
        MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4);
        MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11);
        MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16);
        MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23);

        // The word index now advances by seven from 0: 0, 7, 14, 5, 12.
        MD5_STEP(I, a, b, c, d, x[0], 0xf4292244, 6);
        MD5_STEP(I, d, a, b, c, x[7], 0x432aff97, 10);
        MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7, 15);
        MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039, 21);
        MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3, 6);
        MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10);
        MD5_STEP(I, c, d, a, b, x[10], 0xffeff47d, 15);
        MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1, 21);
        MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6);
        MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
        MD5_STEP(I, c, d, a, b, x[6], 0xa3014314, 15);
        MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21);
        MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82, 6);
        MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235, 10);
        MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
        MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391, 21);

        // The block's result is added to the state it started from, which chains each block to
        // those before it.
        st[0] += a;
        st[1] += b;
        st[2] += c;
        st[3] += d;
    }
}

#undef MD5_STEP
#undef MD5_STEP_G

}  // namespace

void MD5Init(SMd5Context* pCtx) {
    std::memset(pCtx, 0, sizeof *pCtx);
    pCtx->state[0] = 0x67452301;
    pCtx->state[1] = 0xefcdab89;
    pCtx->state[2] = 0x98badcfe;
    pCtx->state[3] = 0x10325476;
}

// Any split of a message into calls gives the same digest. A zero length returns before pData is
// looked at.
void MD5Update(SMd5Context* pCtx, const void* pData, size_t nLength) {
    if (nLength == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    // The buffer fill is not stored but derived from the bit count, so it must be read before the
    // count grows. After 70 bytes the count is 560; 560 >> 3 is 70, and 70 & 63 leaves 6 buffered
    // bytes.
    size_t nUsed = (pCtx->count[0] >> 3) & (MD5_BLOCK_SIZE - 1);
    uint64_t nBits = (uint64_t(pCtx->count[1]) << 32 | pCtx->count[0]) + (uint64_t(nLength) << 3);
    pCtx->count[0] = static_cast<uint32_t>(nBits);
    pCtx->count[1] = static_cast<uint32_t>(nBits >> 32);
    // Buffered bytes come earlier in the message, so their block has to be completed and hashed
    // before whole blocks are read straight from the input.
    if (nUsed != 0) {
        size_t nFill = MD5_BLOCK_SIZE - nUsed;
        if (nLength < nFill) {
            std::memcpy(pCtx->buffer + nUsed, p, nLength);
            return;
        }
        std::memcpy(pCtx->buffer + nUsed, p, nFill);
        Md5Blocks(pCtx->state, pCtx->buffer, 1);
        p += nFill;
        nLength -= nFill;
    }
    size_t nBlocks = nLength / MD5_BLOCK_SIZE;
    Md5Blocks(pCtx->state, p, nBlocks);
    p += nBlocks * MD5_BLOCK_SIZE;
    nLength -= nBlocks * MD5_BLOCK_SIZE;
    // The buffer is empty at this point, because it either held nothing on entry or has just been
    // hashed, so the tail goes to its start.
    if (nLength != 0) std::memcpy(pCtx->buffer, p, nLength);
}

void MD5Final(SMd5Context* pCtx, uint8_t* pDigest) {
    uint8_t bits[8];
    // The message length is saved first, because feeding the padding through MD5Update raises the
    // count as well.
    StoreLE(bits, pCtx->count[0]);
    StoreLE(bits + 4, pCtx->count[1]);
    size_t nUsed = (pCtx->count[0] >> 3) & (MD5_BLOCK_SIZE - 1);
    // 0x80, zeros up to 56 mod 64, then the bit count.
    static const uint8_t kPadding[MD5_BLOCK_SIZE] = {0x80};
    // There is always at least one padding byte. With 3 bytes used the pad is 53, reaching 56;
    // with 60 used it is 60, reaching 120, so the length spills into an extra block.
    size_t nPad = nUsed < 56 ? 56 - nUsed : 120 - nUsed;
    MD5Update(pCtx, kPadding, nPad);
    // These 8 bytes complete the block exactly, so this call runs the last block and nothing stays
    // buffered.
    MD5Update(pCtx, bits, 8);
    for (int i = 0; i < 4; ++i)
        StoreLE(pCtx->digest + 4 * i, pCtx->state[i]);
    if (pDigest != nullptr) std::memcpy(pDigest, pCtx->digest, MD5_DIGEST_SIZE);
}

// pszOut must not overlap pDigest, since two characters are written for each byte read. Byte 0x3c
// becomes "3c", high half first; a zero length writes just the NUL.
void DigestToHex(const uint8_t* pDigest, size_t nLength, char* pszOut) {
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < nLength; ++i) {
        pszOut[2 * i] = kHex[pDigest[i] >> 4];
        pszOut[2 * i + 1] = kHex[pDigest[i] & 15];
    }
    pszOut[2 * nLength] = '\0';
}

void MD5Hex(const void* pData, size_t nLength, char* pszOut) {
    SMd5Context ctx;
    uint8_t digest[MD5_DIGEST_SIZE];
    MD5Init(&ctx);
    MD5Update(&ctx, pData, nLength);
    MD5Final(&ctx, digest);
    DigestToHex(digest, sizeof digest, pszOut);
}

// Affects HmacMd5 calls that load the pads afterwards; both ends of an exchange need the same pair
// to get equal codes.
void HmacSetPads(uint8_t uInner, uint8_t uOuter) {
    g_uHmacInnerPad.store(uInner, std::memory_order_relaxed);
    g_uHmacOuterPad.store(uOuter, std::memory_order_relaxed);
}

// Hashes the inner-padded key and the data, then the outer-padded key and that inner digest. pOut
// is written only after the key and data have been read.
void HmacMd5(const void* pData, size_t nDataLength, const void* pKey, size_t nKeyLength, uint8_t* pOut) {
    // The zero fill matters: a key shorter than 64 bytes, or the 16-byte digest of a long one, is
    // extended with zeros to a full block. A key of exactly 64 bytes is used as it stands.
    uint8_t key[MD5_BLOCK_SIZE] = {};
    if (nKeyLength > MD5_BLOCK_SIZE) {
        SMd5Context k;
        MD5Init(&k);
        MD5Update(&k, pKey, nKeyLength);
        MD5Final(&k, key);
    } else if (nKeyLength > 0) {
        std::memcpy(key, pKey, nKeyLength);
    }
    const uint8_t uInner = g_uHmacInnerPad.load(std::memory_order_relaxed);
    const uint8_t uOuter = g_uHmacOuterPad.load(std::memory_order_relaxed);
    uint8_t pad[MD5_BLOCK_SIZE];
    uint8_t inner[MD5_DIGEST_SIZE];
    SMd5Context ctx;
    for (int i = 0; i < MD5_BLOCK_SIZE; ++i)
        pad[i] = static_cast<uint8_t>(key[i] ^ uInner);
    MD5Init(&ctx);
    MD5Update(&ctx, pad, sizeof pad);
    MD5Update(&ctx, pData, nDataLength);
    MD5Final(&ctx, inner);
    for (int i = 0; i < MD5_BLOCK_SIZE; ++i)
        pad[i] = static_cast<uint8_t>(key[i] ^ uOuter);
    // The context is started afresh, as the outer hash is a separate message of 64 + 16 bytes.
    MD5Init(&ctx);
    MD5Update(&ctx, pad, sizeof pad);
    MD5Update(&ctx, inner, sizeof inner);
    MD5Final(&ctx, pOut);
    // Writing through a volatile pointer keeps the compiler from dropping these stores as dead, so
    // the key bytes really are cleared from the stack.
    volatile uint8_t* v = key;
    for (size_t i = 0; i < sizeof key; ++i)
        v[i] = 0;
    v = pad;
    for (size_t i = 0; i < sizeof pad; ++i)
        v[i] = 0;
}

}  // namespace gafren
