/*
 * Collects stream blocks in one fixed buffer and cuts whole records out of it. Feed appends a
 * block, passes each complete record to the sink without its 4-byte head, and moves the unfinished
 * rest to the front for the next call. Where no valid head stands, it searches forward byte by
 * byte.
 */
#include "play/transports/CSHttpReframer.h"

#include <cstring>
#include <new>

namespace gafren {

namespace {

enum : uint8_t {
    RECORD_MARK_BINARY = 0x03,
    RECORD_MARK_DOLLAR = '$',
};

const uint8_t kMarkerA[4] = {0x55, 0x66, 0x77, 0x88};
const uint8_t kMarkerB[4] = {0x11, 0x22, 0x33, 0x44};

// Bytes 0x10 0x01 give 0x0110, or 272; the sink then gets 268 bytes.
uint32_t RecordLength(const uint8_t* p) { return static_cast<uint32_t>(p[2]) | (static_cast<uint32_t>(p[3]) << 8); }

}  // namespace

bool CSHttpReframer::Allocate() {
    try {
        m_buffer.assign(SHTTP_REFRAME_BUFFER_SIZE, 0);
    } catch (const std::bad_alloc&) {
        m_buffer.clear();
        m_uFill = 0;
        return false;
    }
    m_uFill = 0;
    return true;
}

void CSHttpReframer::Free() {
    // The swap releases the memory, which clear() would keep.
    std::vector<uint8_t>().swap(m_buffer);
    m_uFill = 0;
}

bool CSHttpReframer::IsValidHead(const uint8_t* p) {
    if (p[0] != RECORD_MARK_BINARY && p[0] != RECORD_MARK_DOLLAR) {
        return false;
    }
    if (p[1] != 0 && p[1] != 2 && p[1] != 4) {
        return false;
    }
    if (std::memcmp(p + 12, kMarkerA, 4) != 0 && std::memcmp(p + 12, kMarkerB, 4) != 0) {
        return false;
    }
    // A record shorter than its own heads would never move the reader on.
    return RecordLength(p) >= SHTTP_RECORD_MIN;
}

void CSHttpReframer::Feed(const uint8_t* p, uint32_t n, Sink sink, void* pContext) {
    if (m_buffer.empty() || p == nullptr || n == 0) {
        return;
    }
    // A block must be smaller than the free space; otherwise it is dropped whole and the bytes
    // already held stay.
    if (n >= SHTTP_REFRAME_BUFFER_SIZE - m_uFill) {
        return;
    }
    uint8_t* buf = m_buffer.data();
    std::memcpy(buf + m_uFill, p, n);
    m_uFill += n;
    uint32_t pos = 0;
    while (m_uFill - pos >= SHTTP_RECORD_MIN) {
        const uint8_t* h = buf + pos;
        if (IsValidHead(h)) {
            const uint32_t len = RecordLength(h);
            if (m_uFill - pos < len) {
                break;  // wait for the rest of the record
            }
            // The packet points into the buffer and is overwritten by later moves, so the sink
            // must use it during the call.
            sink(pContext, h + SHTTP_RECORD_HEAD_LEN, len - SHTTP_RECORD_HEAD_LEN);
            pos += len;
            continue;
        }
        uint32_t next = pos + 1;
        while (next + SHTTP_RECORD_MIN <= m_uFill && !IsValidHead(buf + next)) {
            ++next;
        }
        if (next + SHTTP_RECORD_MIN <= m_uFill) {
            pos = next;
        } else {
            // With 100 bytes held, the search resumes at 85. The loop condition guarantees at
            // least 16 bytes from pos, so this always moves forward.
            pos = m_uFill - (SHTTP_RECORD_MIN - 1);  // a head may start in the last 15 bytes
            break;
        }
    }
    if (pos > 0) {
        std::memmove(buf, buf + pos, m_uFill - pos);
        m_uFill -= pos;
    }
}

}  // namespace gafren
