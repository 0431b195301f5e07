// What the channel callbacks delivered, for the tests to wait on, and the
// builders of the simulator's channel scripts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tools/devsim/channel_server.h"

struct ChannelEvent {
    int32_t iCode = 0;
    int32_t iSession = 0;
    std::string strData;  // a copy of the delivered bytes
    int32_t iLength = 0;
    uintptr_t uBase = 0;  // the delivered block's address (pointer fields are relative to it)
    uint64_t uTickMs = 0;
};

class CChannelLog {
public:
    void Add(ChannelEvent e) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(std::move(e));
        m_cv.notify_all();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.clear();
    }
    std::vector<ChannelEvent> Events() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }
    size_t Count(int32_t iCode) const {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t n = 0;
        for (const auto& e : m_events)
            n += e.iCode == iCode ? 1 : 0;
        return n;
    }
    // Waits until uCount events of the code arrived.
    bool WaitFor(int32_t iCode, size_t uCount, uint32_t uTimeoutMs) const {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::milliseconds(uTimeoutMs), [&] {
            size_t n = 0;
            for (const auto& e : m_events)
                n += e.iCode == iCode ? 1 : 0;
            return n >= uCount;
        });
    }
    // The first event of the code (a default one when none).
    ChannelEvent First(int32_t iCode) const {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& e : m_events) {
            if (e.iCode == iCode) return e;
        }
        return ChannelEvent();
    }
    std::vector<int32_t> Codes() const {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<int32_t> v;
        for (const auto& e : m_events)
            v.push_back(e.iCode);
        return v;
    }

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_cv;
    std::vector<ChannelEvent> m_events;
};

inline uint32_t ReadU32(const std::string& s, size_t off) {
    uint32_t v = 0;
    std::memcpy(&v, s.data() + off, sizeof(v));
    return v;
}
inline uint16_t ReadU16(const std::string& s, size_t off) {
    uint16_t v = 0;
    std::memcpy(&v, s.data() + off, sizeof(v));
    return v;
}
inline float ReadF(const std::string& s, size_t off) {
    float v = 0;
    std::memcpy(&v, s.data() + off, sizeof(v));
    return v;
}
inline uint64_t ReadU64(const std::string& s, size_t off) {
    uint64_t v = 0;
    std::memcpy(&v, s.data() + off, sizeof(v));
    return v;
}
inline uint32_t WireBe32(const std::string& s, size_t off) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data() + off);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t WireBe16(const std::string& s, size_t off) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data() + off);
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// A step that sends the bytes in writes of that size (0: the script's).
inline devsim::ChannelStep Send(const std::string& bytes, uint32_t piece = 0) {
    devsim::ChannelStep s;
    s.eKind = devsim::ChannelStep::Send;
    s.strBytes = bytes;
    s.uPiece = piece;
    return s;
}
inline devsim::ChannelStep CloseStep() {
    devsim::ChannelStep s;
    s.eKind = devsim::ChannelStep::Close;
    return s;
}
// A 200 answer with a binary body made of the steps.
inline devsim::ChannelScript Stream(std::vector<devsim::ChannelStep> steps, uint32_t piece = 0) {
    devsim::ChannelScript s;
    s.strContentType = "application/octet-stream";
    s.steps = std::move(steps);
    s.uPiece = piece;
    return s;
}
