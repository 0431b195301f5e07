/*
 * Owns one stream source and passes its data to a registered callback. Start creates or reuses the
 * source and prepares it; StartSource and StopSource then run and halt it. A mutex guards the
 * source pointer, but Deliver works without it: a stop holds the lock while waiting for the last
 * delivery, and a lock in Deliver could block both.
 */
#include "play/sources/StreamSourceHolder.h"

#include <cstring>
#include <vector>

#include "core/state/LastError.h"
#include "gafren.h"

namespace gafren {

namespace {

std::unique_ptr<StreamSource> MakeSource(uint32_t uType) {
    switch (uType) {
    case STREAM_SOURCE_SVR: return std::unique_ptr<StreamSource>(new StreamSvr());
    case STREAM_SOURCE_TVR: return std::unique_ptr<StreamSource>(new StreamTVR());
    case STREAM_SOURCE_BLG: return std::unique_ptr<StreamSource>(new StreamBLG());
    default: return nullptr;
    }
}

}  // namespace

StreamSourceHolder::~StreamSourceHolder() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pSource.reset();
}

int32_t StreamSourceHolder::Start(const StreamSourceParam& param, void* pPort, StreamSourceDataCallBack pfnCallBack) {
    if (!pPort) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // A source of the same type is reused and initialised again; another type is stopped and
    // released first.
    if (m_pSource && m_pSource->Type() != param.uType) {
        if (!m_pSource->Stop()) return -1;
        m_pSource.reset();
    }
    if (!m_pSource) {
        m_pSource = MakeSource(param.uType);
        if (!m_pSource) return -1;
        m_pSource->SetHolder(this);
    }
    if (!m_pSource->Init(param)) return -1;
    m_pSource->SetStreamMode(param.uStreamMode);
    // Set only after Init has succeeded, so a failed Init leaves the earlier receiver in place.
    m_pfnCallBack.store(pfnCallBack);
    m_pUser.store(pPort);
    return 0;
}

bool StreamSourceHolder::StartSource() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pSource && m_pSource->Start();
}

bool StreamSourceHolder::StopSource() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Having no source counts as stopped.
    return !m_pSource || m_pSource->Stop();
}

bool StreamSourceHolder::HasSource() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pSource != nullptr;
}

uint32_t StreamSourceHolder::SourceType() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pSource ? m_pSource->Type() : 0;
}

void StreamSourceHolder::Deliver(int32_t iDataType, const uint8_t* pData, uint32_t nLength) const {
    const StreamSourceDataCallBack pfn = m_pfnCallBack.load();
    if (!pfn) return;
    // The receiver gets its own terminated copy, so it may keep reading it
    // as text and the library may reuse its buffer at once.
    std::vector<uint8_t> copy(static_cast<size_t>(nLength) + 1, 0);
    std::memcpy(copy.data(), pData, nLength);
    // The length leaves out the added zero byte. The copy is freed when the callback returns, so
    // the receiver must not keep the pointer.
    pfn(STREAM_SOURCE_MSG_DATA, iDataType, copy.data(), nLength, m_pUser.load());
}

}  // namespace gafren
