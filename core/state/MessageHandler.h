// The page's message handler and the feature callbacks the host registers.
// Setters may run while events flow on other threads: each callback is an
// atomic pointer read once per event, and the handler's callback and user
// value are replaced and read together under a lock that is never held
// during a call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "gafren.h"
#include "runtime/mox_families.h"

namespace gafren {

class MessageHandler {
public:
    static MessageHandler& GetInstance();

    // A null callback switches the messages off.
    void SetHandler(GF_MessageCallBack pfnCallBack, void* pUser);
    // Calls the handler with (index, code, record) on the calling thread;
    // the record holds the callback and user value current at the call and
    // lives for the call only. -1 when no handler is set.
    int32_t Notify(int32_t iIndex, int32_t iCode);

    // A worker pool that sends messages off the raising thread. Created
    // once: 0, or -1 when a pool exists already or cannot be made (logged).
    int32_t CreateThreadPool();
    // Sends what is queued, then ends the pool's threads. 0, or -1 when
    // there is no pool or when called from one of its own work items.
    int32_t DestroyThreadPool();
    // Queues one message for the pool with the handler current now. 0, or
    // -1 when there is no pool or no handler, or the queue is full.
    int32_t NotifyWorkItem(int32_t iIndex, int32_t iCode);

private:
    MessageHandler() = default;
    GF_MESSAGE_RECORD Snapshot();
    static void RunWorkItem(void* pItem);
    static void DropWorkItem(void* pItem);

    std::mutex m_lock;
    GF_MESSAGE_RECORD m_record{nullptr, nullptr};
    std::mutex m_poolLock;  // the pool pointer only; never held while the pool drains
    MOX_FLEXPOOL_T m_pPool = nullptr;
};

// Sends a message to the page (the result of the handler is not looked at).
inline void SendPageMessage(int32_t iIndex, int32_t iCode) { MessageHandler::GetInstance().Notify(iIndex, iCode); }

// Feature callbacks: null until the host sets them.
extern std::atomic<GF_DVRMessageCallBack> g_SnapMessCallBack;
extern std::atomic<GF_FishMsgCallBack> g_FishMsgCallBack;
extern std::atomic<HttpRequestCallBack> g_HttpRequestCallBack;
extern std::atomic<GF_VoiceMsgCallBack> g_VoiceMsgCallBack;
extern std::atomic<GF_VoiceAdditionDataCallBack> g_VoiceAdditionDataCallBack;
extern std::atomic<GF_UploadFaceDataCallBack> g_UploadFaceDataCallBack;
extern std::atomic<GF_FingerMessageCallBack> g_FingerMessageCallBack;

// Senders: each reads its callback once and calls it when set; false when
// no callback was set.
bool NotifySnapMessage(int32_t iCommand, int32_t iSessionId, char* pData, int32_t iLength);
bool NotifyFishMessage(int32_t iSessionId, void* pRecord, int32_t iLength);
bool NotifyHttpRequestResult(int32_t iSessionId, char* pResult, int32_t iLength, int32_t iStatus);
bool NotifyVoiceLevel(int32_t iSessionId, float fLevel);
bool NotifyVoiceAdditionData(int32_t iSessionId, void* pRecord, int32_t iLength);
bool NotifyUploadFaceData(int32_t iCode, int32_t iSessionId, char* pXml, int32_t iLength);
bool NotifyFingerMessage(int32_t iCode, char* pData, int32_t iLength);

}  // namespace gafren
