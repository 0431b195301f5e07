// The body of a recording downloaded by time: parts, each a 64-byte part
// head (head length and data length, big-endian) and its data. The reader
// is fed the bytes as they arrive and hands out, per part, its 40-byte
// media header and then its data, and says where a new part begins.
#pragma once

#include <cstdint>

namespace gafren {

enum : uint32_t {
    BYTIME_PART_HEAD = 64,
    BYTIME_MEDIA_OFFSET = 24,
    BYTIME_MEDIA_HEADER = 40,
    BYTIME_HEAD_LENGTH_OFFSET = 0,
    BYTIME_DATA_LENGTH_OFFSET = 8,
};

enum EByTimeFeed : int32_t {
    BYTIME_FEED_OK = 0,
    BYTIME_FEED_BAD_HEAD = -1,  // a head length other than 64
    BYTIME_FEED_SINK = -2,      // the sink refused
};

class IByTimePartSink {
public:
    virtual ~IByTimePartSink() = default;
    // A part after the first begins (uPart from 1); false refuses it.
    virtual bool NewPart(uint32_t uPart) = 0;
    virtual bool Write(const uint8_t* pData, uint32_t uLen) = 0;
};

class CByTimePartReader {
public:
    int32_t Feed(const uint8_t* pData, uint32_t uLen, IByTimePartSink& sink);
    // True between a part's first head byte and its last data byte.
    bool InsidePart() const { return m_bInData || m_uHeadHave != 0; }
    uint32_t Parts() const { return m_uPart + (m_bPartDone || m_bInData ? 1 : 0); }

private:
    uint8_t m_abHead[BYTIME_PART_HEAD] = {};
    uint32_t m_uHeadHave = 0;
    uint64_t m_uDataLeft = 0;
    bool m_bInData = false;
    bool m_bPartDone = false;
    uint32_t m_uPart = 0;
};

}  // namespace gafren
