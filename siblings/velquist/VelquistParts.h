// The two roles a transform handle of the stand-in can take besides
// repackaging a stream: splitting a stream into frames for the detail
// callback, and writing frames it is fed into a mixed target file.
#pragma once

#include <stdint.h>

#include <cstddef>
#include <vector>

#include "siblings/abi/VelquistApi.h"

namespace velqstandin {

struct SDemuxFrame {
    VELQ_DETAIL_INFO info = {};  // pData is set when the record is handed out
    std::vector<uint8_t> data;
};

// Splits what follows the media header into frames: synthetic frames one
// after another, or the records of the stand-in's own target files (a frame,
// or an RTP packet that carries one). Bytes that are neither are skipped.
class CDemux {
public:
    explicit CDemux(const uint8_t* pHeader);
    bool Encrypted() const { return m_uCryptFlag != 0; }
    // Takes the bytes; appends the frames now complete.
    void Feed(const uint8_t* pData, size_t nLen, std::vector<SDemuxFrame>* pOut);

private:
    // One unit at the front of the buffer: its size, 0 when more bytes are needed.
    size_t TakeUnit(std::vector<SDemuxFrame>* pOut);
    void AddFrame(const uint8_t* pFrame, size_t nLen, std::vector<SDemuxFrame>* pOut);

    std::vector<uint8_t> m_buffer;
    size_t m_nAt = 0;
    uint64_t m_uBaseMs;
    uint32_t m_uCryptFlag;
    bool m_bAudio;
    bool m_bCryptSent = false;
};

// Takes information blocks and frames; each frame after its block becomes
// one record of the mixed target file. An audio block whose channels, bits
// and sample rate are not the output header's is refused.
class CMux {
public:
    // The output's media header: every audio block must carry its audio format.
    void SetHeader(const uint8_t* pHeader);
    // VELQ_OK, with the record in *pRecord when a frame completed it, or an error code.
    int32_t Take(int32_t nType, const uint8_t* pData, uint32_t nLen, std::vector<uint8_t>* pRecord);

private:
    bool m_bVideoInfo = false;
    bool m_bAudioInfo = false;
    uint32_t m_uVideoStamp = 0;
    uint32_t m_uAudioStamp = 0;
    uint32_t m_auAudioFormat[3] = {};  // channels, bits per sample, sample rate
};

enum : int32_t {
    VELQ_OK = 0,
    VELQ_BAD_HANDLE = 0x101,
    VELQ_BAD_PARAM = 0x102,
    VELQ_ORDER = 0x103,
    VELQ_FILE_ERROR = 0x104,
    VELQ_INJECTED = 0x105,
};

}  // namespace velqstandin
