// The road of the XML-described play: a stream-source client, held by the
// port's source holder, behind the port's transport interface. The source
// delivers its header after the start, on its own thread; the port opens
// its player then. These streams are never started again after a failure.
#pragma once

#include <atomic>
#include <cstdint>

#include "play/sources/StreamSourceHolder.h"
#include "play/sources/StreamSourceParam.h"
#include "play/transports/IStreamTransport.h"

namespace gafren {

class CGafrenPlayV20 : public IStreamTransport {
public:
    explicit CGafrenPlayV20(const StreamSourceParam& param) : m_SourceParam(param) {}
    ~CGafrenPlayV20() override = default;
    CGafrenPlayV20(const CGafrenPlayV20&) = delete;
    CGafrenPlayV20& operator=(const CGafrenPlayV20&) = delete;

    const STREAM_TRANSPORT_TRAITS& Traits() const override;
    // Sets the holder up with the block (the source is made and initialised).
    int32_t OpenStream(const STREAM_OPEN_PARAMS& params, uint8_t* pHeader, uint32_t* pHeaderLen) override;
    // Starts the source; a failure keeps the source's error.
    int32_t StartStream(const char* pszStart, const char* pszEnd, float fRate) override;
    // The sources have no pause, rate or range: 9.
    int32_t PauseStream() override;
    int32_t ResumeStream(float fRate, int32_t nVod, bool bFromSingleFrame, float* pfApplied) override;
    int32_t SeekStream(const char* pszStart, const char* pszEnd) override;
    int32_t SetStreamRate(float fRate, int32_t nVod) override;
    bool IsStreamFlowing() const override { return true; }
    void WakeForStop() override { m_bStopping.store(true); }
    // Stops the source; its library delivers nothing once this returns.
    int32_t CloseStream() override;

private:
    static void OnSourceData(int32_t iMessage, int32_t iDataType, uint8_t* pData, uint32_t nLength, void* pUser);

    const StreamSourceParam m_SourceParam;
    StreamSourceHolder m_holder;
    std::atomic<StreamTransDataCallBack> m_pfnSink{nullptr};
    std::atomic<void*> m_pSinkUser{nullptr};
    std::atomic<bool> m_bStopping{false};
};

}  // namespace gafren
