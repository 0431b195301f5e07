#include "core/state/MessageHandler.h"

#include <memory>
#include <new>
#include <utility>

#include "core/state/DebugLog.h"

namespace gafren {

std::atomic<GF_DVRMessageCallBack> g_SnapMessCallBack{nullptr};
std::atomic<GF_FishMsgCallBack> g_FishMsgCallBack{nullptr};
std::atomic<HttpRequestCallBack> g_HttpRequestCallBack{nullptr};
std::atomic<GF_VoiceMsgCallBack> g_VoiceMsgCallBack{nullptr};
std::atomic<GF_VoiceAdditionDataCallBack> g_VoiceAdditionDataCallBack{nullptr};
std::atomic<GF_UploadFaceDataCallBack> g_UploadFaceDataCallBack{nullptr};
std::atomic<GF_FingerMessageCallBack> g_FingerMessageCallBack{nullptr};

MessageHandler& MessageHandler::GetInstance() {
    // Never destroyed: session threads of a host that exits without stopping
    // them may still send while static destructors run.
    static MessageHandler* s_pInstance = new MessageHandler();
    return *s_pInstance;
}

void MessageHandler::SetHandler(GF_MessageCallBack pfnCallBack, void* pUser) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_record.pfnCallBack = pfnCallBack;
    m_record.pUser = pUser;
}

GF_MESSAGE_RECORD MessageHandler::Snapshot() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_record;
}

int32_t MessageHandler::Notify(int32_t iIndex, int32_t iCode) {
    GF_MESSAGE_RECORD record = Snapshot();
    if (!record.pfnCallBack) return -1;
    record.pfnCallBack(iIndex, iCode, &record);
    return 0;
}

namespace {

// One queued message: the record travels with it, so the callback gets the
// record's address as on the direct path and reads its user value there.
struct MessageWorkItem {
    int32_t iIndex;
    int32_t iCode;
    GF_MESSAGE_RECORD record;
};

}  // namespace

int32_t MessageHandler::CreateThreadPool() {
    std::lock_guard<std::mutex> guard(m_poolLock);
    const bool bCreated =
        m_pPool == nullptr &&
        (m_pPool = MOX_FlexThreadPool_Create(&MessageHandler::RunWorkItem, &MessageHandler::DropWorkItem)) != nullptr;
    if (!bCreated) {
        // A second create fails like a failed one: there is one pool.
        WriteDebugLog("MessageCallBack create thread pool failed!\n");
        return -1;
    }
    return 0;
}

int32_t MessageHandler::DestroyThreadPool() {
    MOX_FLEXPOOL_T pPool = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_poolLock);
        pPool = std::exchange(m_pPool, nullptr);
    }
    if (pPool == nullptr) return -1;
    // Outside the lock: queued items still run and may post again (refused).
    if (MOX_FlexThreadPool_Destroy(pPool, MOX_INFINITE) != 0) {
        std::lock_guard<std::mutex> guard(m_poolLock);
        m_pPool = pPool;  // called from one of its own items: the pool stays
        return -1;
    }
    return 0;
}

int32_t MessageHandler::NotifyWorkItem(int32_t iIndex, int32_t iCode) {
    GF_MESSAGE_RECORD record = Snapshot();
    if (!record.pfnCallBack) return -1;
    MessageWorkItem* pItem = new (std::nothrow) MessageWorkItem{iIndex, iCode, record};
    if (pItem == nullptr) return -1;
    std::lock_guard<std::mutex> guard(m_poolLock);
    if (m_pPool == nullptr || MOX_FlexThreadPool_Work(m_pPool, pItem) != 0) {
        delete pItem;
        return -1;
    }
    return 0;
}

void MessageHandler::RunWorkItem(void* pArgument) {
    std::unique_ptr<MessageWorkItem> pItem(static_cast<MessageWorkItem*>(pArgument));
    pItem->record.pfnCallBack(pItem->iIndex, pItem->iCode, &pItem->record);
}

void MessageHandler::DropWorkItem(void* pArgument) { delete static_cast<MessageWorkItem*>(pArgument); }

namespace {

// Reads the callback once: a setter racing the event replaces it for the
// next event, never in the middle of this one.
template <class Fn, class... Args>
bool CallIfSet(const std::atomic<Fn>& callback, Args... args) {
    Fn pfn = callback.load();
    if (!pfn) return false;
    pfn(args...);
    return true;
}

}  // namespace

bool NotifySnapMessage(int32_t iCommand, int32_t iSessionId, char* pData, int32_t iLength) {
    return CallIfSet(g_SnapMessCallBack, iCommand, iSessionId, pData, iLength);
}

bool NotifyFishMessage(int32_t iSessionId, void* pRecord, int32_t iLength) {
    return CallIfSet(g_FishMsgCallBack, static_cast<int32_t>(GF_FISH_MSG_RECORD), iSessionId, pRecord, iLength);
}

bool NotifyHttpRequestResult(int32_t iSessionId, char* pResult, int32_t iLength, int32_t iStatus) {
    return CallIfSet(g_HttpRequestCallBack, iSessionId, pResult, iLength, iStatus);
}

bool NotifyVoiceLevel(int32_t iSessionId, float fLevel) {
    return CallIfSet(g_VoiceMsgCallBack, static_cast<int32_t>(GF_VOICE_MSG_LEVEL), iSessionId, fLevel,
                     static_cast<uint8_t>(1));
}

bool NotifyVoiceAdditionData(int32_t iSessionId, void* pRecord, int32_t iLength) {
    return CallIfSet(g_VoiceAdditionDataCallBack, static_cast<int32_t>(GF_VOICE_ADDITION_DATA), iSessionId, pRecord,
                     iLength);
}

bool NotifyUploadFaceData(int32_t iCode, int32_t iSessionId, char* pXml, int32_t iLength) {
    return CallIfSet(g_UploadFaceDataCallBack, iCode, iSessionId, pXml, iLength);
}

bool NotifyFingerMessage(int32_t iCode, char* pData, int32_t iLength) {
    return CallIfSet(g_FingerMessageCallBack, iCode, pData, iLength);
}

}  // namespace gafren
