// The receive side of a private stream: the thread that reads the live,
// audio and playback streams and hands them to the owner.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/http/CHttpMessage.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/transports/CSHttpStreamTrans.h"

namespace gafren {

namespace {

// PlaybackLoop uses this for the events it reports as well, so a failure carries the kind of frame
// that was being read. Type 0 counts as stream data, and an unlisted type falls to time data
// rather than to an error.
int32_t DataTypeOfFrame(uint32_t uType) {
    switch (uType) {
    case 0:
    case SHTTP_FRAME_STREAM: return TRANS_DATA_STREAM;
    case SHTTP_FRAME_PLAY_HEAD: return TRANS_DATA_HEADER;
    default: return TRANS_DATA_TIME;
    }
}

}  // namespace

// Whatever the thread needs is allocated before it is created, so a failure on the way leaves no
// thread to stop. A second start is refused while the thread handle is set.
int32_t CSHttpStreamTrans::StartRecv() {
    if (m_hRecvThread != nullptr || m_bOpened.load() == 0) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    // Only a stream of packet mode 4 is re-framed.
    if (m_iPacketMode == static_cast<int32_t>(SHTTP_PACKET_MODE_INTERLEAVED) && !m_reframer.Allocate()) {
        WriteDebugLog("Alloc tcp buffer memory[%d] failed[syserr: %d]!\n", static_cast<int>(SHTTP_REFRAME_BUFFER_SIZE),
                      0);
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    // LiveLoop sizes its reads by this buffer and grows it by doubling, so it must not start
    // empty: 0 bytes would stay 0.
    if (!GrowRecvBuffer(SHTTP_RECV_BUFFER_FIRST)) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    if (MOX_Thread_CreateRef(m_hRecvThread, RecvThread, this, MOX_STACK_WORKER, 0) != MOX_OK) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    return 0;
}

// The stream kind picks the loop and its patience. With the default timings and reads that use
// their whole wait, a live stream times out after 30 x 2000 ms, about 60 s, and audio after 76 x
// 200 ms, about 15 s.
uint32_t CSHttpStreamTrans::RecvThread(void* pArg) {
    CSHttpStreamTrans* self = static_cast<CSHttpStreamTrans*>(pArg);
    self->m_uRecvThreadId = MOX_Thread_GetSelfId();
    const SHttpTimings& t = self->m_struTimings;
    switch (self->m_uStreamKind) {
    case SHTTP_KIND_AUDIO: self->LiveLoop(SHTTP_AUDIO_READ_MAX, t.uAudioReadMs, SHTTP_AUDIO_EMPTY_READS); break;
    case SHTTP_KIND_PLAYBACK:
    case SHTTP_KIND_REVERSE: self->PlaybackLoop(); break;
    default: self->LiveLoop(SHTTP_READ_PIECE_MAX, t.uLiveReadMs, SHTTP_LIVE_EMPTY_READS); break;
    }
    return 0;
}

// Called for negative results only. A failure that is neither an I/O error nor a close ends a
// playback as an error but a live stream as a time-out.
int32_t CSHttpStreamTrans::MessageOfRead(int32_t iRead, bool bPlayback) {
    if (iRead == HTTP_IO_ERROR) {
        return TRANS_MSG_ERROR;
    }
    if (iRead == HTTP_IO_CLOSED) {
        return TRANS_MSG_CLOSED;
    }
    return bPlayback ? TRANS_MSG_ERROR : TRANS_MSG_TIMEOUT;
}

// The buffer never shrinks here, and a failed growth keeps the old one. Growth may move the
// storage, so a pointer taken from data() before the call must not be used after it.
bool CSHttpStreamTrans::GrowRecvBuffer(uint32_t uSize) {
    if (m_recvBuffer.size() >= uSize) {
        return true;
    }
    try {
        m_recvBuffer.resize(uSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The stop flag goes up before the callback, so the stream already counts as stopped when the
// owner hears the message. Only a closed message also marks the stream as ended by the device.
void CSHttpStreamTrans::Report(int32_t iMsg, int32_t iDataType) {
    if (iMsg == TRANS_MSG_CLOSED) {
        m_bEnded = 1;
    }
    m_bStop = 1;
    m_fnCallBack(iMsg, iDataType, nullptr, 0, m_pUser);
}

// Static so that the re-framer can call it through a plain function pointer; pContext is the
// object that Deliver passed in.
void CSHttpStreamTrans::ReframedPacket(void* pContext, const uint8_t* pPacket, uint32_t uLen) {
    CSHttpStreamTrans* self = static_cast<CSHttpStreamTrans*>(pContext);
    self->m_fnCallBack(TRANS_MSG_DATA, TRANS_DATA_STREAM, pPacket, uLen, self->m_pUser);
}

void CSHttpStreamTrans::Deliver(const uint8_t* p, uint32_t n) {
    if (m_iPacketMode == static_cast<int32_t>(SHTTP_PACKET_MODE_INTERLEAVED)) {
        m_reframer.Feed(p, n, ReframedPacket, this);
    } else {
        m_fnCallBack(TRANS_MSG_DATA, TRANS_DATA_STREAM, p, n, m_pUser);
    }
}

// Only empty reads in a row count towards the time-out, since each read with data refills the
// counter.
void CSHttpStreamTrans::LiveLoop(uint32_t uReadMax, uint32_t uReadMs, uint32_t uEmptyReads) {
    uint32_t left = uEmptyReads;
    while (m_bStop.load() == 0) {
        // The buffer grows to what the device sends in one read.
        const uint32_t size = std::min<uint32_t>(static_cast<uint32_t>(m_recvBuffer.size()), uReadMax);
        uint8_t* buf = m_recvBuffer.data();
        const int32_t n = ReadSome(buf, size, uReadMs);
        // Checked again after the blocking read: bytes that came in during a stop are dropped, and
        // a read that failed because of the stop is not reported as a stream error.
        if (m_bStop.load() != 0) {
            return;
        }
        if (n > 0) {
            m_bReceiving = 1;
            left = uEmptyReads;
            Deliver(buf, static_cast<uint32_t>(n));
            // A full read hints that more is waiting, so the next one may take twice as much:
            // 16384, then 32768, up to uReadMax. Audio starts at min(16384, 5120) = 5120, its
            // maximum, and never grows. If growth fails, reading goes on with the present size.
            if (static_cast<uint32_t>(n) == size && size < uReadMax) {
                GrowRecvBuffer(std::min<uint32_t>(size * 2, uReadMax));
            }
        } else if (n == 0) {
            if (--left == 0) {
                Report(TRANS_MSG_TIMEOUT, TRANS_DATA_HEADER);
                return;
            }
        } else {
            Report(MessageOfRead(n, false), TRANS_DATA_HEADER);
            return;
        }
    }
}

void CSHttpStreamTrans::PlaybackLoop() {
    m_iPacketMode = SHTTP_PACKET_MODE_DEFAULT;
    const SHttpTimings& t = m_struTimings;
    CSHttpFrameReader reader;
    uint32_t left = SHTTP_PLAYBACK_EMPTY_READS;
    while (m_bStop.load() == 0) {
        int32_t dataType = DataTypeOfFrame(reader.FrameType());
        bool resumed = false;
        // Second half of the head switch. The play head stored below is handed over only when the
        // owner has set byDrained, and the device is resumed after that, so the new head goes out
        // before the resume command.
        if (m_pHeadSwitch != nullptr && m_pHeadSwitch->byPending.load() != 0 && m_pHeadSwitch->byDrained.load() != 0) {
            m_pHeadSwitch->byPending = 0;
            m_pHeadSwitch->byDrained = 0;
            if (dataType == TRANS_DATA_STREAM) {
                Deliver(m_playHead.data(), m_uPlayHeadLen);
            } else {
                m_fnCallBack(TRANS_MSG_DATA, dataType, m_playHead.data(), m_uPlayHeadLen, m_pUser);
            }
            resumed = SendPlayState(false) == 0;
        }
        if (!resumed && m_bPaused.load() != 0 && m_bSeeking.load() == 0) {
            // The owner's drained flag is polled; a resume or a stop ends the wait.
            m_bReceiving = 0;
            WaitForWake(t.uPausePollMs);
            continue;
        }
        // The reader says how many bytes it wants next, so the buffer follows the framing. The
        // pointer is fetched after the growth because that may move the storage.
        if (!GrowRecvBuffer(reader.Want())) {
            Report(TRANS_MSG_ERROR, dataType);
            return;
        }
        uint8_t* buf = m_recvBuffer.data();
        const int32_t n = ReadSome(buf, reader.Want(), m_bSeeking.load() != 0 ? t.uSeekReadMs : t.uPlaybackReadMs);
        if (m_bStop.load() != 0) {
            return;
        }
        if (n < 0) {
            Report(MessageOfRead(n, true), dataType);
            return;
        }
        // Ten empty reads in a row end the playback; at the default 3000 ms each that is about 30
        // s, plus the short waits between them.
        if (n == 0) {
            if (--left == 0) {
                Report(TRANS_MSG_TIMEOUT, dataType);
                return;
            }
            WaitForWake(t.uPausePollMs);
            continue;
        }
        left = SHTTP_PLAYBACK_EMPTY_READS;
        m_bReceiving = 1;
        uint32_t off = 0;
        // One read can hold several events. Each Feed reports one and how far it got, and the rest
        // is fed again from there.
        while (off < static_cast<uint32_t>(n)) {
            const SHttpFrameEvent ev = reader.Feed(buf + off, static_cast<uint32_t>(n) - off);
            off += ev.uConsumed;
            dataType = DataTypeOfFrame(reader.FrameType());
            switch (ev.eCode) {
            case SHTTP_FRAME_EV_STREAM_DATA:
                // While seeking, the reader still has to see the stream bytes to keep its place in
                // the framing, but they are not passed on.
                if (m_bSeeking.load() == 0) {
                    m_fnCallBack(TRANS_MSG_DATA, TRANS_DATA_STREAM, ev.pData, ev.uLen, m_pUser);
                }
                break;
            case SHTTP_FRAME_EV_PLAY_HEAD:
                // A repeated, identical play head is ignored. The lengths are compared first, so
                // memcmp stays inside the stored head.
                if (ev.uLen != m_uPlayHeadLen || std::memcmp(ev.pData, m_playHead.data(), ev.uLen) != 0) {
                    m_playHead.assign(ev.pData, ev.pData + ev.uLen);
                    m_uPlayHeadLen = ev.uLen;
                    if (m_pHeadSwitch != nullptr) {
                        m_pHeadSwitch->byPending = 1;
                        SendPlayState(true);
                    } else {
                        m_fnCallBack(TRANS_MSG_DATA, TRANS_DATA_HEADER, m_playHead.data(), m_uPlayHeadLen, m_pUser);
                    }
                }
                break;
            case SHTTP_FRAME_EV_END: Report(TRANS_MSG_CLOSED, TRANS_DATA_STREAM); return;
            case SHTTP_FRAME_EV_DEVICE_ERROR: Report(TRANS_MSG_ERROR, dataType); return;
            case SHTTP_FRAME_EV_EMPTY_HEAD: Report(TRANS_MSG_ERROR, TRANS_DATA_HEADER); return;
            case SHTTP_FRAME_EV_BAD_LENGTH:
                WriteDebugLog("CSHttpStreamTrans playback frame length refused");
                Report(TRANS_MSG_ERROR, dataType);
                return;
            case SHTTP_FRAME_EV_NONE: break;
            }
            // An event that took no bytes would come back endlessly at the same offset, so the
            // loop returns to reading instead.
            if (ev.uConsumed == 0) {
                break;
            }
        }
    }
}

}  // namespace gafren
