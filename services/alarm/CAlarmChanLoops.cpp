// The receive loops of the two multipart modes of the alarm channel.
#include <new>
#include <vector>

#include "core/state/LastError.h"
#include "core/state/MessageHandler.h"
#include "gafren.h"
#include "services/alarm/CAlarmChanSession.h"
#include "services/alarm/ChannelIo.h"

namespace gafren {

// Runs until a stop is requested, the read reports a loss, or too many idle reads come in a row.
// Only the last two call LostConnection; a requested stop just closes the client.
void CAlarmChanSession::DoRecvFaceAlarm() {
    std::vector<uint8_t> buffer(FACE_READ_SIZE + 1, 0);
    CClientByteSource source(m_client);
    std::vector<char> text;
    const auto deliver = [this, &text](const char* szText, uint32_t uLength) {
        // The text is copied to add a terminating zero, which the reported length leaves out. The
        // next part reuses this buffer.
        text.assign(szText, szText + uLength);
        text.push_back('\0');
        NotifySnapMessage(GF_ALARM_FACE_PART, GetIndex(), text.data(), static_cast<int32_t>(uLength));
    };
    uint32_t idle = 0;
    bool lost = false;
    while (!m_bStopping.load()) {
        const int32_t n = source.ReadSome(buffer.data(), FACE_READ_SIZE, ALARM_MULTIPART_TIMEOUT_MS);
        // The idle counter goes up only when the read was idle, and received bytes reset it, so
        // only consecutive idle reads add up to a loss.
        if (n == CHANNEL_READ_LOST || (n == CHANNEL_READ_IDLE && ++idle >= ALARM_MULTIPART_IDLE_LIMIT)) {
            lost = true;
            break;
        }
        if (n == CHANNEL_READ_IDLE) continue;
        idle = 0;
        // The flag is tested again because a stop may have been requested while the read was
        // waiting.
        if (!m_bStopping.load()) m_face.Feed(m_strBoundary, buffer.data(), static_cast<uint32_t>(n), deliver);
    }
    // Closed before a reconnect thread may take the client over.
    m_client.Close();
    if (lost) LostConnection();
}

// Same loop as for face parts, but m_local handles the parts itself, so no callback is passed.
void CAlarmChanSession::DoRecvLocalAlarm() {
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(LOCAL_ALARM_READ_SIZE + 1, 0);
    } catch (const std::bad_alloc&) {
        // Ends the loop without LostConnection, so running out of memory is reported as an error
        // and not as a lost connection.
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        m_client.Close();
        return;
    }
    CClientByteSource source(m_client);
    uint32_t idle = 0;
    bool lost = false;
    while (!m_bStopping.load()) {
        const int32_t n = source.ReadSome(buffer.data(), LOCAL_ALARM_READ_SIZE, ALARM_MULTIPART_TIMEOUT_MS);
        if (n == CHANNEL_READ_LOST || (n == CHANNEL_READ_IDLE && ++idle >= ALARM_MULTIPART_IDLE_LIMIT)) {
            lost = true;
            break;
        }
        if (n == CHANNEL_READ_IDLE) continue;
        idle = 0;
        if (!m_bStopping.load()) m_local.Feed(m_strBoundary, buffer.data(), static_cast<uint32_t>(n));
    }
    // Closed before a reconnect thread may take the client over.
    m_client.Close();
    if (lost) LostConnection();
}

}  // namespace gafren
