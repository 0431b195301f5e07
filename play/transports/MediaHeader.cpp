/*
 * Converts the 40-byte media header between three forms: the wire bytes, the 80-character
 * hexadecimal text and the QOR_MEDIAINFO struct. It also recognises the end-of-playback block. The
 * functions keep no state, and the field offsets are written out in the parser and the builder, so
 * a change to one needs the same change in the other. Only the text decoder and the end-block test
 * check their input; the rest expect full-size buffers.
 */
#include "play/transports/MediaHeader.h"

#include <cstring>

namespace gafren {

const uint8_t QOR_MEDIAINFO_FOURCC[4] = {'Z', 'O', 'W', 'P'};
const uint8_t TRANS_PLAYBACK_END_BLOCK[TRANS_PLAYBACK_END_SIZE] = {'$', 'z', 'o', 'l', 0x04, 0x03, 0x02, 0x01};

namespace {

enum : int32_t { HEX_NOT_A_DIGIT = -1 };

int32_t HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return HEX_NOT_A_DIGIT;
}

uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void WriteLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void WriteLe32(uint8_t* p, uint32_t v) {
    // The lowest byte goes first whatever the host's byte order, so 0x00001F40 is stored as 40 1F
    // 00 00.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

int32_t ConvertStrToStreamHeader(const char* pText, size_t nLength, uint8_t* pOut) {
    if (!pText || !pOut || nLength < QOR_MEDIAINFO_HEX_CHARS) return -1;
    // Decoding into a local array keeps the caller's buffer untouched when a bad character turns
    // up halfway.
    uint8_t abHeader[QOR_MEDIAINFO_SIZE];
    for (uint32_t i = 0; i < QOR_MEDIAINFO_SIZE; ++i) {
        const int32_t nHigh = HexValue(pText[2 * i]);
        const int32_t nLow = HexValue(pText[2 * i + 1]);
        // A character that is no digit would silently change the header.
        if (nHigh == HEX_NOT_A_DIGIT || nLow == HEX_NOT_A_DIGIT) return -1;
        // The first character of a pair is the high half: '4' and 'b' give 4 * 16 + 11 = 75, or
        // 0x4B.
        abHeader[i] = static_cast<uint8_t>(nHigh * 16 + nLow);
    }
    std::memcpy(pOut, abHeader, sizeof(abHeader));
    return 0;
}

int32_t ConvertStrToStreamHeader(const char* pszText, uint8_t* pOut) {
    if (!pszText) return -1;
    // The scan stops at 80 characters, so a long text is not read to its end, while a short one
    // arrives with its real length and is refused by the counted form.
    return ConvertStrToStreamHeader(pszText, strnlen(pszText, QOR_MEDIAINFO_HEX_CHARS), pOut);
}

void ConvertStreamHeaderToStr(const uint8_t* pHeader, char* pszOut) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < QOR_MEDIAINFO_SIZE; ++i) {
        pszOut[2 * i] = kDigits[pHeader[i] >> 4];
        pszOut[2 * i + 1] = kDigits[pHeader[i] & 0x0F];
    }
    pszOut[QOR_MEDIAINFO_HEX_CHARS] = '\0';
}

uint16_t GetMediaSystemFormat(const uint8_t* pHeader) { return ReadLe16(pHeader + QOR_SYSTEM_FORMAT_OFFSET); }

void ParseMediaHeader(const uint8_t* p, QOR_MEDIAINFO* pInfo) {
    std::memcpy(pInfo->media_fourcc, p, 4);
    pInfo->media_version = ReadLe16(p + 4);
    pInfo->device_id = ReadLe16(p + 6);
    pInfo->system_format = ReadLe16(p + 8);
    pInfo->video_format = ReadLe16(p + 10);
    pInfo->audio_format = ReadLe16(p + 12);
    pInfo->audio_channels = p[14];
    pInfo->audio_bits_per_sample = p[15];
    pInfo->audio_samplesrate = ReadLe32(p + 16);
    pInfo->audio_bitrate = ReadLe32(p + 20);
    pInfo->flag = p[24];
    pInfo->stream_tag = p[25];
    // The 14 reserved bytes fill offsets 26 to 39, which completes the 40-byte header.
    std::memcpy(pInfo->reserved, p + 26, sizeof(pInfo->reserved));
}

void BuildMediaHeader(const QOR_MEDIAINFO* pInfo, uint8_t* p) {
    std::memcpy(p, pInfo->media_fourcc, 4);
    WriteLe16(p + 4, pInfo->media_version);
    WriteLe16(p + 6, pInfo->device_id);
    WriteLe16(p + 8, pInfo->system_format);
    WriteLe16(p + 10, pInfo->video_format);
    WriteLe16(p + 12, pInfo->audio_format);
    p[14] = pInfo->audio_channels;
    p[15] = pInfo->audio_bits_per_sample;
    WriteLe32(p + 16, pInfo->audio_samplesrate);
    WriteLe32(p + 20, pInfo->audio_bitrate);
    p[24] = pInfo->flag;
    p[25] = pInfo->stream_tag;
    std::memcpy(p + 26, pInfo->reserved, sizeof(pInfo->reserved));
}

bool IsPlaybackEndBlock(const uint8_t* pData, uint32_t nLength) {
    // The length is compared first, so a short block is not read past its end and a longer block
    // that merely begins with these bytes still counts as stream data.
    return pData && nLength == TRANS_PLAYBACK_END_SIZE &&
           std::memcmp(pData, TRANS_PLAYBACK_END_BLOCK, TRANS_PLAYBACK_END_SIZE) == 0;
}

}  // namespace gafren
