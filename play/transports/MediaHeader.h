// The 40-byte media header that opens every device stream, the one callback
// shape by which stream transports hand data and events to their owner, and
// the end-of-playback block that rides on the data path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gafren {

// Messages of StreamTransDataCallBack.
enum ETransMsg : int32_t {
    TRANS_MSG_DATA = 0,
    TRANS_MSG_ERROR = 1,
    TRANS_MSG_TIMEOUT = 2,
    TRANS_MSG_CLOSED = 3,
};

// Data types of StreamTransDataCallBack.
enum ETransData : int32_t {
    TRANS_DATA_HEADER = 1,
    TRANS_DATA_STREAM = 2,
    TRANS_DATA_TIME = 4,
    // A header the owner may refuse quietly because another one follows
    // (roads whose header comes later); the owner's result tells whether
    // it opened its player.
    TRANS_DATA_HEADER_TRY = 5,
};

// The owner's callback; its result is ignored, except for the headers of a
// road whose header comes later (0: the player opened). buf is valid only
// during the call.
typedef int (*StreamTransDataCallBack)(int msg, int dataType, const uint8_t* buf, uint32_t len, void* user);

// Every multi-byte field is little-endian on the wire; the struct mirrors the
// layout and is only filled through ParseMediaHeader / BuildMediaHeader.
struct QOR_MEDIAINFO {
    uint8_t media_fourcc[4];
    uint16_t media_version;
    uint16_t device_id;
    uint16_t system_format;
    uint16_t video_format;
    uint16_t audio_format;
    uint8_t audio_channels;
    uint8_t audio_bits_per_sample;
    uint32_t audio_samplesrate;
    uint32_t audio_bitrate;
    uint8_t flag;
    uint8_t stream_tag;
    uint8_t reserved[14];
};

enum : uint32_t {
    QOR_MEDIAINFO_SIZE = 40,
    QOR_MEDIAINFO_HEX_CHARS = 2 * QOR_MEDIAINFO_SIZE,  // text form in a stream description
    QOR_MEDIAINFO_COPY_MAX = 84,                       // consumers copy at most this much
    QOR_SYSTEM_FORMAT_OFFSET = 8,
    TRANS_PLAYBACK_END_SIZE = 8,
};

static_assert(sizeof(QOR_MEDIAINFO) == QOR_MEDIAINFO_SIZE, "QOR_MEDIAINFO is 40 bytes");

extern const uint8_t QOR_MEDIAINFO_FOURCC[4];                            // "ZOWP"
extern const uint8_t TRANS_PLAYBACK_END_BLOCK[TRANS_PLAYBACK_END_SIZE];  // "$zol" 04 03 02 01

// Decodes the 80-character text form into 40 bytes at pOut. Both letter
// cases are hexadecimal digits; any other character, a short text or a null
// argument fails (-1) and leaves pOut unchanged. 0 on success. Characters
// after the first 80 are not read.
int32_t ConvertStrToStreamHeader(const char* pszText, uint8_t* pOut);
// The same over a counted text, which need not be terminated.
int32_t ConvertStrToStreamHeader(const char* pText, size_t nLength, uint8_t* pOut);

// Writes the 80-character upper-case text form and a terminator (81 bytes).
void ConvertStreamHeaderToStr(const uint8_t* pHeader, char* pszOut);

// The little-endian system_format field of a 40-byte header.
uint16_t GetMediaSystemFormat(const uint8_t* pHeader);

// Field-wise conversion between the wire bytes and the struct.
void ParseMediaHeader(const uint8_t* pHeader, QOR_MEDIAINFO* pInfo);
void BuildMediaHeader(const QOR_MEDIAINFO* pInfo, uint8_t* pHeader);

// True only for a block of exactly the eight end-of-playback bytes.
bool IsPlaybackEndBlock(const uint8_t* pData, uint32_t nLength);

}  // namespace gafren
