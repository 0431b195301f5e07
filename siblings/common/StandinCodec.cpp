// MD5 after RFC 1321 and Base64 after RFC 4648, plainly written.
#include "siblings/common/StandinCodec.h"

#include <stdint.h>

#include <cctype>
#include <cstring>

namespace standin {
namespace {

// One constant per step, added at the same index i in Md5Block.
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// The rotation of step i. All values lie between 4 and 23, which keeps both shifts in Rotl within
// 1..31.
const int kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                        14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                        4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
// The position of a character is its 6-bit value; encoding indexes the string and Sextet searches
// it.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Folds exactly 64 bytes at p into h. Blocks must be passed in message order, as each starts from
// the state the previous one left.
void Md5Block(uint32_t h[4], const unsigned char* p) {
    uint32_t m[16];
    // Builds little-endian words whatever the host's byte order. The casts come before the shifts,
    // so a high byte is not shifted into the sign bit of an int.
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<uint32_t>(p[4 * i]) | static_cast<uint32_t>(p[4 * i + 1]) << 8 |
               static_cast<uint32_t>(p[4 * i + 2]) << 16 | static_cast<uint32_t>(p[4 * i + 3]) << 24;
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // Each of the four rounds reads all 16 words once, in its own order: the second starts
        // with words 1 and 6, the third with 5 and 8, the fourth with 0 and 7.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The order matters: d is saved first because it becomes the new a, and b is updated last
        // from the a and f of this step.
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}

// strchr also finds the terminating zero, which would give 64, so '\0' is excluded explicitly.
int Sextet(char c) {
    const char* p = std::strchr(kAlphabet, c);
    return c != '\0' && p ? static_cast<int>(p - kAlphabet) : -1;
}

}  // namespace

std::string Md5Hex(const std::string& strData) {
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::string msg = strData;
    // Taken from the unpadded input, since the padding does not count towards the length.
    const uint64_t bits = static_cast<uint64_t>(strData.size()) * 8;
    msg += static_cast<char>(0x80);
    // Leaves 8 bytes for the length. A 3-byte message gets 0x80 and 52 zeros and fills one block;
    // a 56-byte one no longer fits and grows to 128 bytes, two blocks.
    while (msg.size() % 64 != 56)
        msg += '\0';
    // The length goes in with its low byte first, like the message words.
    for (int i = 0; i < 8; ++i)
        msg += static_cast<char>((bits >> (8 * i)) & 0xFF);
    for (size_t off = 0; off < msg.size(); off += 64)
        Md5Block(h, reinterpret_cast<const unsigned char*>(msg.data()) + off);
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Takes the bytes of each word from the low end: i = 5 is the second-lowest byte of h[1].
        const unsigned v = (h[i / 4] >> (8 * (i % 4))) & 0xFF;
        out += kDigits[v >> 4];
        out += kDigits[v & 15];
    }
    return out;
}

std::string Base64Encode(const std::string& strData) {
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strData.data());
    size_t i = 0;
    for (; i + 3 <= strData.size(); i += 3) {
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
        const uint32_t v = static_cast<uint32_t>(p[i]) << 16 | static_cast<uint32_t>(p[i + 1]) << 8 | p[i + 2];
        for (int k = 3; k >= 0; --k)
            out += kAlphabet[(v >> (6 * k)) & 63];
    }
    const size_t rest = strData.size() - i;
    // The missing bytes count as zero bits: "M" becomes "TQ==" and "Ma" becomes "TWE=".
    if (rest > 0) {
        uint32_t v = static_cast<uint32_t>(p[i]) << 16;
        if (rest == 2) v |= static_cast<uint32_t>(p[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Whitespace is dropped before the length check, so wrapped text decodes too. Bad input returns an
// empty string, the same result as empty input.
std::string Base64Decode(const std::string& strText) {
    std::string text;
    for (char c : strText)
        if (!std::isspace(static_cast<unsigned char>(c))) text += c;
    if (text.empty() || text.size() % 4 != 0) return std::string();
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int s[4];
        for (int k = 0; k < 4; ++k) {
            // A '=' gives -1 like any foreign character, and the check below decides whether it
            // may stand there: "TQ==" and "TWE=" pass, "TQ=x" fails.
            s[k] = Sextet(text[i + k]);
            // '=' only pads the end of the last group
            if (s[k] < 0 && !(last && k >= 2 && text[i + k] == '=' && (k == 3 || text[i + 3] == '=')))
                return std::string();
        }
        // Padding is replaced by 0 before the cast; a -1 turned unsigned would set every bit of
        // the group.
        const uint32_t v = static_cast<uint32_t>(s[0]) << 18 | static_cast<uint32_t>(s[1]) << 12 |
                           static_cast<uint32_t>(s[2] < 0 ? 0 : s[2]) << 6 | static_cast<uint32_t>(s[3] < 0 ? 0 : s[3]);
        out += static_cast<char>((v >> 16) & 0xFF);
        // Each padding character drops one output byte, so "TWE=" gives two bytes and "TQ==" one.
        // Leftover low bits are ignored: "TR==" also decodes to "M".
        if (s[2] >= 0) out += static_cast<char>((v >> 8) & 0xFF);
        if (s[3] >= 0) out += static_cast<char>(v & 0xFF);
    }
    return out;
}

}  // namespace standin
