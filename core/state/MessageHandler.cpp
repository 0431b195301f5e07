#include "core/state/MessageHandler.h"

std::atomic<GF_DVRMessageCallBack> g_SnapMessCallBack{nullptr};
std::atomic<GF_FishMsgCallBack> g_FishMsgCallBack{nullptr};
std::atomic<HttpRequestCallBack> g_HttpRequestCallBack{nullptr};
std::atomic<GF_VoiceMsgCallBack> g_VoiceMsgCallBack{nullptr};
std::atomic<GF_VoiceAdditionDataCallBack> g_VoiceAdditionDataCallBack{nullptr};
std::atomic<GF_UploadFaceDataCallBack> g_UploadFaceDataCallBack{nullptr};
std::atomic<GF_FingerMessageCallBack> g_FingerMessageCallBack{nullptr};

MessageHandler& MessageHandler::GetInstance()
{
    // Never destroyed: session threads of a host that exits without stopping
    // them may still send while static destructors run.
    static MessageHandler* s_pInstance = new MessageHandler();
    return *s_pInstance;
}

void MessageHandler::SetHandler(GF_MessageCallBack pfnCallBack, void* pUser)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_record.pfnCallBack = pfnCallBack;
    m_record.pUser = pUser;
}

GF_MESSAGE_RECORD MessageHandler::Snapshot()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_record;
}

int32_t MessageHandler::Notify(int32_t iIndex, int32_t iCode)
{
    GF_MESSAGE_RECORD record = Snapshot();
    if (!record.pfnCallBack)
        return -1;
    record.pfnCallBack(iIndex, iCode, &record);
    return 0;
}

bool NotifySnapMessage(int32_t iCommand, int32_t iSessionId, char* pData, int32_t iLength)
{
    GF_DVRMessageCallBack pfn = g_SnapMessCallBack.load();
    if (!pfn)
        return false;
    pfn(iCommand, iSessionId, pData, iLength);
    return true;
}

bool NotifyFishMessage(int32_t iSessionId, void* pRecord, int32_t iLength)
{
    GF_FishMsgCallBack pfn = g_FishMsgCallBack.load();
    if (!pfn)
        return false;
    pfn(GF_FISH_MSG_RECORD, iSessionId, pRecord, iLength);
    return true;
}

bool NotifyHttpRequestResult(int32_t iSessionId, char* pResult, int32_t iLength, int32_t iStatus)
{
    HttpRequestCallBack pfn = g_HttpRequestCallBack.load();
    if (!pfn)
        return false;
    pfn(iSessionId, pResult, iLength, iStatus);
    return true;
}

bool NotifyVoiceLevel(int32_t iSessionId, float fLevel)
{
    GF_VoiceMsgCallBack pfn = g_VoiceMsgCallBack.load();
    if (!pfn)
        return false;
    pfn(GF_VOICE_MSG_LEVEL, iSessionId, fLevel, 1);
    return true;
}

bool NotifyVoiceAdditionData(int32_t iSessionId, void* pRecord, int32_t iLength)
{
    GF_VoiceAdditionDataCallBack pfn = g_VoiceAdditionDataCallBack.load();
    if (!pfn)
        return false;
    pfn(GF_VOICE_ADDITION_DATA, iSessionId, pRecord, iLength);
    return true;
}

bool NotifyUploadFaceData(int32_t iCode, int32_t iSessionId, char* pXml, int32_t iLength)
{
    GF_UploadFaceDataCallBack pfn = g_UploadFaceDataCallBack.load();
    if (!pfn)
        return false;
    pfn(iCode, iSessionId, pXml, iLength);
    return true;
}

bool NotifyFingerMessage(int32_t iCode, char* pData, int32_t iLength)
{
    GF_FingerMessageCallBack pfn = g_FingerMessageCallBack.load();
    if (!pfn)
        return false;
    pfn(iCode, pData, iLength);
    return true;
}
