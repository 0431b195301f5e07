// The play port's holder of its one stream source: creates the source of
// the block's type (or keeps one of the same type), initialises it and
// hands every block the source receives to the play port's receiver.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "play/sources/StreamSource.h"

namespace gafren {

enum : int32_t { STREAM_SOURCE_MSG_DATA = 0 };

// (message, data type, data, length, user): the copy lives for the call only.
typedef void (*StreamSourceDataCallBack)(int32_t iMessage, int32_t iDataType, uint8_t* pData, uint32_t nLength,
                                         void* pUser);

class StreamSourceHolder {
public:
    StreamSourceHolder() = default;
    // Deletes the source, whose destruction stops its session first.
    ~StreamSourceHolder();
    StreamSourceHolder(const StreamSourceHolder&) = delete;
    StreamSourceHolder& operator=(const StreamSourceHolder&) = delete;

    // 0, or -1 (5 for a null port; a source's failure keeps its error).
    int32_t Start(const StreamSourceParam& param, void* pPort, StreamSourceDataCallBack pfnCallBack);
    // Starts the source that Start prepared.
    bool StartSource();
    // Stops the source (its session ends; the source stays for a later start).
    bool StopSource();
    bool HasSource();
    uint32_t SourceType();

    void Deliver(int32_t iDataType, const uint8_t* pData, uint32_t nLength) const;

private:
    std::mutex m_lock;
    std::unique_ptr<StreamSource> m_pSource;
    // Read by the libraries' threads while a start may set them.
    std::atomic<StreamSourceDataCallBack> m_pfnCallBack{nullptr};
    std::atomic<void*> m_pUser{nullptr};
};

}  // namespace gafren
