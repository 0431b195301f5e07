/*
 * Splits a stream of parts, arriving in blocks of whatever size, into media headers and data for a
 * sink. Feed alternates between collecting a head and passing on data, and keeps that state in the
 * members, so a block may end anywhere, even inside a head. A bad head or a refusing sink ends the
 * call with the rest of the block unread.
 */
#include "services/transfer/ByTimePartReader.h"

#include <algorithm>
#include <cstring>

namespace gafren {

namespace {

uint32_t ReadBigEndian32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

}  // namespace

int32_t CByTimePartReader::Feed(const uint8_t* p, uint32_t uLen, IByTimePartSink& sink) {
    while (uLen > 0) {
        if (!m_bInData) {
            if (m_bPartDone) {
                // The next part begins only when its first byte is there, so
                // a body that ends with a part opens no empty file.
                m_bPartDone = false;
                ++m_uPart;
                if (!sink.NewPart(m_uPart)) return BYTIME_FEED_SINK;
            }
            // With 50 head bytes held, a block of 30 gives 14 to the head and leaves 16 as data.
            const uint32_t uTake = std::min<uint32_t>(uLen, BYTIME_PART_HEAD - m_uHeadHave);
            std::memcpy(m_abHead + m_uHeadHave, p, uTake);
            m_uHeadHave += uTake;
            p += uTake;
            uLen -= uTake;
            if (m_uHeadHave < BYTIME_PART_HEAD) break;
            m_uHeadHave = 0;
            if (ReadBigEndian32(m_abHead + BYTIME_HEAD_LENGTH_OFFSET) != BYTIME_PART_HEAD) return BYTIME_FEED_BAD_HEAD;
            m_uDataLeft = ReadBigEndian32(m_abHead + BYTIME_DATA_LENGTH_OFFSET);
            if (!sink.Write(m_abHead + BYTIME_MEDIA_OFFSET, BYTIME_MEDIA_HEADER)) return BYTIME_FEED_SINK;
            m_bInData = true;
        }
        // A data length of 0 makes uTake 0 and finishes the part in this same pass, even with no
        // input left.
        const uint32_t uTake = static_cast<uint32_t>(std::min<uint64_t>(uLen, m_uDataLeft));
        if (uTake > 0 && !sink.Write(p, uTake)) return BYTIME_FEED_SINK;
        p += uTake;
        uLen -= uTake;
        m_uDataLeft -= uTake;
        if (m_uDataLeft == 0) {
            m_bInData = false;
            m_bPartDone = true;
        }
    }
    return BYTIME_FEED_OK;
}

}  // namespace gafren
