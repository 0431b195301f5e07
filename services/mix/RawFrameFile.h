// The raw frame files of a mix: one record per frame with its information
// block and global (wall-clock) time, in native byte order, written from the
// transform library's detail records and read back by the merge. Every
// length is checked against its bound before use; a short file is an error.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "play/transports/MediaHeader.h"
#include "runtime/mox.h"
#include "siblings/abi/VelquistApi.h"

namespace gafren {

enum : uint32_t {
    RAW_GLOBAL_FIELDS = 7,  // year, month, day, hour, minute, second, millisecond
    RAW_VIDEO_INFO_SIZE = 56,
    RAW_AUDIO_INFO_SIZE = 32,
    RAW_AUDIO_SEQ_SIZE = 4,
    RAW_AUDIO_GLOBAL_SIZE = 32,  // the global time and a zero word
    RAW_LENGTH_SIZE = 4,
    RAW_VIDEO_HEAD = RAW_VIDEO_INFO_SIZE,                                               // counted in the length
    RAW_AUDIO_HEAD = RAW_AUDIO_INFO_SIZE + RAW_AUDIO_SEQ_SIZE + RAW_AUDIO_GLOBAL_SIZE,  // counted in the length
    RAW_FRAME_MAX = 2u * 1024u * 1024u,                                                 // the frame buffer of each kind
    // fields inside the information blocks
    RAW_VIDEO_NUMBER_AT = 0,
    RAW_VIDEO_STAMP_AT = 4,
    RAW_VIDEO_RATE_AT = 8,
    RAW_VIDEO_GLOBAL_AT = 16,
    RAW_VIDEO_WIDTH_AT = 48,
    RAW_VIDEO_HEIGHT_AT = 52,
    RAW_AUDIO_CHANNELS_AT = 0,
    RAW_AUDIO_BITS_AT = 4,
    RAW_AUDIO_RATE_AT = 8,
    RAW_AUDIO_BITRATE_AT = 12,
    RAW_AUDIO_STAMP_AT = 16,
};

static_assert(static_cast<uint32_t>(RAW_VIDEO_INFO_SIZE) == static_cast<uint32_t>(VELQ_VIDEO_INFO_SIZE) &&
                  static_cast<uint32_t>(RAW_AUDIO_INFO_SIZE) == static_cast<uint32_t>(VELQ_AUDIO_INFO_SIZE),
              "the information blocks go to the output as they are");

enum ERawType : int32_t { RAW_VIDEO = 0, RAW_AUDIO = 1, RAW_NONE = 2 };

struct MIX_GLOBAL_TIME {
    uint32_t au[RAW_GLOBAL_FIELDS] = {};
};

// One raw record in memory.
struct RAW_RECORD {
    ERawType eType = RAW_NONE;
    uint8_t abInfo[RAW_VIDEO_INFO_SIZE] = {};  // the audio block uses the first 32 bytes
    uint32_t uSeq = 0;                         // audio: the record number
    MIX_GLOBAL_TIME global;
    uint32_t uUnfixedStamp = 0;  // audio: the stamp as read, before the merge rewrites it
    std::vector<uint8_t> frame;  // frame.size() is the frame length

    uint32_t InfoSize() const { return eType == RAW_VIDEO ? RAW_VIDEO_INFO_SIZE : RAW_AUDIO_INFO_SIZE; }
    uint32_t Stamp() const;
    void SetStamp(uint32_t uStamp);
};

// Appends one record in a single write; false when it cannot be written
// whole. The frame must be 1..RAW_FRAME_MAX bytes (checked by the caller).
// pScratch is reused between calls.
bool WriteVideoRecord(MOX_HANDLE hFile, const VELQ_DETAIL_INFO& detail, std::vector<uint8_t>* pScratch);
bool WriteAudioRecord(MOX_HANDLE hFile, const VELQ_DETAIL_INFO& detail, const QOR_MEDIAINFO& audioHeader, uint32_t uSeq,
                      std::vector<uint8_t>* pScratch);

enum ERawRead { RAW_READ_OK, RAW_READ_END, RAW_READ_FAILED };

// Reads the records of one raw file from its start, buffered.
class CRawFrameReader {
public:
    CRawFrameReader(MOX_HANDLE hFile, ERawType eType) : m_hFile(hFile), m_eType(eType) {}
    // RAW_READ_END at the end of the file between records; RAW_READ_FAILED
    // (logged) for a read error, a stop, a length out of bounds or a record
    // cut short. The record slot is marked empty first.
    ERawRead Read(RAW_RECORD* pRecord, const std::atomic<bool>& bStop);

private:
    // Up to nLen bytes; fewer only at the end of the file or on an error.
    uint32_t Take(uint8_t* pOut, uint32_t nLen);

    enum : uint32_t { READ_BUFFER_SIZE = 256u * 1024u };
    MOX_HANDLE m_hFile;
    ERawType m_eType;
    std::vector<uint8_t> m_buffer;
    uint32_t m_nAt = 0;
    uint32_t m_nFill = 0;
    bool m_bError = false;
};

// b minus a in milliseconds, both read as calendar times (months 1-12), held
// to the signed 32-bit range; a time that is no calendar time gives
// MIX_DISTANCE_INVALID, which every merge rule drops.
enum : int32_t { MIX_DISTANCE_INVALID = INT32_MIN };
int32_t GetGlobalTimeDistance(const MIX_GLOBAL_TIME& a, const MIX_GLOBAL_TIME& b);

}  // namespace gafren
