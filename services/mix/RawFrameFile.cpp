/*
 * Packs mix frames into length-prefixed records, unpacks them again and measures the distance
 * between two global times. Both writers build the whole record in the caller's scratch vector and
 * hand it to WriteWhole, so length, head and frame go out together. CRawFrameReader::Read takes
 * the same pieces back in file order through Take, which hides the buffer refills. The leading
 * length counts the head and the frame but not its own 4 bytes, and writers and reader must agree
 * on that.
 */
#include "services/mix/RawFrameFile.h"

#include <algorithm>
#include <cstring>

#include "core/state/DebugLog.h"

namespace gafren {

namespace {

enum : uint32_t { MS_PER_SECOND = 1000, US_PER_MS = 1000, TIME_YEAR_BASE = 1900 };

void Put32(uint8_t* p, uint32_t uValue) { std::memcpy(p, &uValue, sizeof(uValue)); }
uint32_t Get32(const uint8_t* p) {
    uint32_t uValue;
    std::memcpy(&uValue, p, sizeof(uValue));
    return uValue;
}

// A write may take only part of the bytes, so the loop resumes at nDone. Zero bytes written counts
// as a failure, since the loop would otherwise never end.
bool WriteWhole(MOX_HANDLE hFile, const std::vector<uint8_t>& bytes) {
    uint32_t nDone = 0;
    const uint32_t nSize = static_cast<uint32_t>(bytes.size());
    while (nDone < nSize) {
        uint32_t nWritten = 0;
        if (MOX_WriteFile(hFile, bytes.data() + nDone, nSize - nDone, &nWritten) != 0 || nWritten == 0) return false;
        nDone += nWritten;
    }
    return true;
}

const char* KindName(ERawType eType) { return eType == RAW_VIDEO ? "Video" : "Audio"; }

}  // namespace

// The offset follows eType, 4 for video and 16 for anything else, so the type must be set before
// the stamp is touched.
uint32_t RAW_RECORD::Stamp() const {
    return Get32(abInfo + (eType == RAW_VIDEO ? RAW_VIDEO_STAMP_AT : RAW_AUDIO_STAMP_AT));
}

void RAW_RECORD::SetStamp(uint32_t uStamp) {
    Put32(abInfo + (eType == RAW_VIDEO ? RAW_VIDEO_STAMP_AT : RAW_AUDIO_STAMP_AT), uStamp);
}

bool WriteVideoRecord(MOX_HANDLE hFile, const VELQ_DETAIL_INFO& detail, std::vector<uint8_t>* pScratch) {
    std::vector<uint8_t>& rec = *pScratch;
    // assign clears what the last record left in the scratch vector, so head bytes with no field,
    // such as 12 to 15, are written as zero.
    rec.assign(RAW_LENGTH_SIZE + RAW_VIDEO_HEAD, 0);
    uint8_t* pInfo = rec.data() + RAW_LENGTH_SIZE;
    Put32(rec.data(), RAW_VIDEO_HEAD + detail.nDataLen);
    Put32(pInfo + RAW_VIDEO_NUMBER_AT, detail.nFrameNum);
    Put32(pInfo + RAW_VIDEO_STAMP_AT, detail.nTimeStamp);
    const float fRate = static_cast<float>(detail.nFrameRate);
    std::memcpy(pInfo + RAW_VIDEO_RATE_AT, &fRate, sizeof(fRate));
    std::memcpy(pInfo + RAW_VIDEO_GLOBAL_AT, detail.anGlobalTime, sizeof(detail.anGlobalTime));
    Put32(pInfo + RAW_VIDEO_WIDTH_AT, detail.nWidth);
    Put32(pInfo + RAW_VIDEO_HEIGHT_AT, detail.nHeight);
    rec.insert(rec.end(), detail.pData, detail.pData + detail.nDataLen);
    return WriteWhole(hFile, rec);
}

bool WriteAudioRecord(MOX_HANDLE hFile, const VELQ_DETAIL_INFO& detail, const QOR_MEDIAINFO& audioHeader, uint32_t uSeq,
                      std::vector<uint8_t>* pScratch) {
    std::vector<uint8_t>& rec = *pScratch;
    rec.assign(RAW_LENGTH_SIZE + RAW_AUDIO_HEAD, 0);
    uint8_t* pInfo = rec.data() + RAW_LENGTH_SIZE;
    // The audio head is 32 + 4 + 32 = 68 bytes, so a 100-byte frame stores 168 and the write is
    // 172 bytes long.
    Put32(rec.data(), RAW_AUDIO_HEAD + detail.nDataLen);
    Put32(pInfo + RAW_AUDIO_CHANNELS_AT, audioHeader.audio_channels);
    Put32(pInfo + RAW_AUDIO_BITS_AT, audioHeader.audio_bits_per_sample);
    Put32(pInfo + RAW_AUDIO_RATE_AT, audioHeader.audio_samplesrate);
    Put32(pInfo + RAW_AUDIO_BITRATE_AT, audioHeader.audio_bitrate);
    Put32(pInfo + RAW_AUDIO_STAMP_AT, detail.nTimeStamp);
    // The number and the global time lie behind the 32-byte information block, at 32 and 36, so
    // abInfo does not hold them after reading.
    Put32(pInfo + RAW_AUDIO_INFO_SIZE, uSeq);
    std::memcpy(pInfo + RAW_AUDIO_INFO_SIZE + RAW_AUDIO_SEQ_SIZE, detail.anGlobalTime, sizeof(detail.anGlobalTime));
    rec.insert(rec.end(), detail.pData, detail.pData + detail.nDataLen);
    return WriteWhole(hFile, rec);
}

// Copies from the buffer and refills it only once it is used up, so one request may span several
// reads. After a failed read m_bError stays set and no further read is tried; bytes already copied
// are still counted.
uint32_t CRawFrameReader::Take(uint8_t* pOut, uint32_t nLen) {
    uint32_t nDone = 0;
    while (nDone < nLen) {
        if (m_nAt == m_nFill) {
            if (m_bError) break;
            if (m_buffer.empty()) m_buffer.resize(READ_BUFFER_SIZE);
            uint32_t nRead = 0;
            if (MOX_ReadFile(m_hFile, m_buffer.data(), READ_BUFFER_SIZE, &nRead) != 0) {
                m_bError = true;
                break;
            }
            m_nAt = 0;
            m_nFill = nRead;
            if (nRead == 0) break;
        }
        const uint32_t nCopy = std::min(nLen - nDone, m_nFill - m_nAt);
        std::memcpy(pOut + nDone, m_buffer.data() + m_nAt, nCopy);
        m_nAt += nCopy;
        nDone += nCopy;
    }
    return nDone;
}

ERawRead CRawFrameReader::Read(RAW_RECORD* pRecord, const std::atomic<bool>& bStop) {
    pRecord->eType = RAW_NONE;
    pRecord->frame.clear();
    if (bStop.load()) return RAW_READ_FAILED;
    uint8_t abLength[RAW_LENGTH_SIZE];
    const uint32_t nGot = Take(abLength, sizeof(abLength));
    if (nGot == 0 && !m_bError) return RAW_READ_END;
    const char* pszKind = KindName(m_eType);
    if (nGot != sizeof(abLength)) {
        WriteDebugLog("read raw %s length failed", pszKind);
        return RAW_READ_FAILED;
    }
    const uint32_t uLength = Get32(abLength);
    const uint32_t uHead = m_eType == RAW_VIDEO ? RAW_VIDEO_HEAD : RAW_AUDIO_HEAD;
    // Refusing a length equal to the head rules out empty frames and keeps the subtraction below
    // from wrapping: for video 56 is refused and 57 means a 1-byte frame.
    if (uLength <= uHead) {
        WriteDebugLog("read raw %s length out of range: %u", pszKind, uLength);
        return RAW_READ_FAILED;
    }
    const uint32_t uFrame = uLength - uHead;
    if (uFrame > RAW_FRAME_MAX) {
        WriteDebugLog("read raw %s buffer is not enough: %u < %u", pszKind, static_cast<unsigned>(RAW_FRAME_MAX),
                      uFrame);
        return RAW_READ_FAILED;
    }
    RAW_RECORD& rec = *pRecord;
    // InfoSize() goes by eType, so the type is set before the block is read and put back to
    // RAW_NONE on each failure below.
    rec.eType = m_eType;
    std::memset(rec.abInfo, 0, sizeof(rec.abInfo));
    if (Take(rec.abInfo, rec.InfoSize()) != rec.InfoSize()) {
        WriteDebugLog("read raw %s pack param failed", pszKind);
        rec.eType = RAW_NONE;
        return RAW_READ_FAILED;
    }
    if (m_eType == RAW_VIDEO) {
        std::memcpy(rec.global.au, rec.abInfo + RAW_VIDEO_GLOBAL_AT, sizeof(rec.global.au));
    } else {
        uint8_t abSeq[RAW_AUDIO_SEQ_SIZE];
        if (Take(abSeq, sizeof(abSeq)) != sizeof(abSeq)) {
            WriteDebugLog("read raw Audio seq_no failed");
            rec.eType = RAW_NONE;
            return RAW_READ_FAILED;
        }
        rec.uSeq = Get32(abSeq);
        uint8_t abGlobal[RAW_AUDIO_GLOBAL_SIZE];
        if (Take(abGlobal, sizeof(abGlobal)) != sizeof(abGlobal)) {
            WriteDebugLog("read raw Audio Globaltime failed");
            rec.eType = RAW_NONE;
            return RAW_READ_FAILED;
        }
        std::memcpy(rec.global.au, abGlobal, sizeof(rec.global.au));
        rec.uUnfixedStamp = rec.Stamp();
    }
    rec.frame.resize(uFrame);
    if (Take(rec.frame.data(), uFrame) != uFrame) {
        WriteDebugLog("read raw %s data buffer failed", pszKind);
        rec.eType = RAW_NONE;
        rec.frame.clear();
        return RAW_READ_FAILED;
    }
    return RAW_READ_OK;
}

namespace {

// The conversion yields microseconds for whole seconds; they are cut to milliseconds and the
// record's own milliseconds added: 5,000,000 and 250 give 5250.
bool GlobalToMs(const MIX_GLOBAL_TIME& t, int64_t* pMs) {
    MOX_TIME_T tm = {};
    tm.year = static_cast<int32_t>(t.au[0]) - static_cast<int32_t>(TIME_YEAR_BASE);
    tm.mon = static_cast<int32_t>(t.au[1]) - 1;  // the record's months count from 1
    tm.mday = static_cast<int32_t>(t.au[2]);
    tm.hour = static_cast<int32_t>(t.au[3]);
    tm.min = static_cast<int32_t>(t.au[4]);
    tm.sec = static_cast<int32_t>(t.au[5]);
    // Fields far out of range are no calendar time.
    if (t.au[0] > 9999 || t.au[2] > 31 || t.au[3] > 23 || t.au[4] > 59 || t.au[5] > 60 || t.au[6] >= MS_PER_SECOND)
        return false;
    int64_t iUs = 0;
    if (MOX_BrokenToTime(&tm, &iUs) != 0) return false;
    *pMs = iUs / US_PER_MS + t.au[6];
    return true;
}

}  // namespace

// With a at 10:00:00.900 and b at 10:00:01.100 the result is 200, and swapping them gives -200.
// The clamp starts near 24.8 days: a gap of 30 days is 2,592,000,000 ms and comes back as
// INT32_MAX.
int32_t GetGlobalTimeDistance(const MIX_GLOBAL_TIME& a, const MIX_GLOBAL_TIME& b) {
    int64_t iA = 0, iB = 0;
    if (!GlobalToMs(a, &iA) || !GlobalToMs(b, &iB)) return MIX_DISTANCE_INVALID;
    const int64_t iDiff = iB - iA;
    if (iDiff > INT32_MAX) return INT32_MAX;
    if (iDiff <= INT32_MIN) return INT32_MIN + 1;  // MIX_DISTANCE_INVALID stays for what is no time
    return static_cast<int32_t>(iDiff);
}

}  // namespace gafren
