/*
 * Defines the process-wide session managers and the library-stop routine that walks through them
 * one after another. Each manager has its own slot table and lock, so nothing here is shared
 * between them.
 */
#include "core/engine/EngineManagers.h"

namespace gafren {

// Defined in one translation unit so that they are constructed in this order.
CDownloadMgr g_DownloadMgr;
CBatchDownloadMgr g_BatchDownloadMgr;
CSycAudioVideoMgr g_SycAudioVideoMgr;
CUpgradeMgr g_UpgradeMgr;
CAsynUploadMgr g_AsynUploadMgr;
CVoiceTalkMgr g_VoiceTalkMgr;
CFishInfoMgr g_FishInfoMgr;
CAlarmChanMgr g_AlarmChanMgr;
CHttpRequestMgr g_HttpRequestMgr;
CRealTimeMgr g_RealTimeMgr;
CFormAsynUploadMgr g_FormAsynUploadMgr;
CUpLoadFilesMgr g_UpLoadFilesMgr;
CUpLoadFilesMgr1 g_UpLoadFilesMgr1;
CUSBDeviceMgr g_USBDeviceMgr;
CPOKAVSDKMgr g_POKAVSDKMgr;
CRtspTalkMgr g_RtspTalkMgr;

// The destructors are defined here, out of line, and add nothing to CBaseEngine's, which leaves
// its table in place if a session is still live. Static objects are destroyed in reverse order of
// construction.
CDownloadMgr::~CDownloadMgr() = default;
CBatchDownloadMgr::~CBatchDownloadMgr() = default;
CSycAudioVideoMgr::~CSycAudioVideoMgr() = default;
CUpgradeMgr::~CUpgradeMgr() = default;
CAsynUploadMgr::~CAsynUploadMgr() = default;
CVoiceTalkMgr::~CVoiceTalkMgr() = default;
CFishInfoMgr::~CFishInfoMgr() = default;
CAlarmChanMgr::~CAlarmChanMgr() = default;
CHttpRequestMgr::~CHttpRequestMgr() = default;
CRealTimeMgr::~CRealTimeMgr() = default;
CFormAsynUploadMgr::~CFormAsynUploadMgr() = default;
CUpLoadFilesMgr::~CUpLoadFilesMgr() = default;
CUpLoadFilesMgr1::~CUpLoadFilesMgr1() = default;
CUSBDeviceMgr::~CUSBDeviceMgr() = default;
CPOKAVSDKMgr::~CPOKAVSDKMgr() = default;
CRtspTalkMgr::~CRtspTalkMgr() = default;

// Within one manager the sessions are woken together, but the next manager's are woken after the
// previous manager's stops have returned. Starts must have ended before this call, since a manager
// already passed is not visited again.
int32_t StopAllEngineSessions() {
    int32_t iStopped = 0;
    iStopped += g_DownloadMgr.StopAllSessions();
    iStopped += g_BatchDownloadMgr.StopAllSessions();
    iStopped += g_SycAudioVideoMgr.StopAllSessions();
    iStopped += g_UpgradeMgr.StopAllSessions();
    iStopped += g_AsynUploadMgr.StopAllSessions();
    iStopped += g_VoiceTalkMgr.StopAllSessions();
    iStopped += g_FishInfoMgr.StopAllSessions();
    iStopped += g_AlarmChanMgr.StopAllSessions();
    iStopped += g_HttpRequestMgr.StopAllSessions();
    iStopped += g_RealTimeMgr.StopAllSessions();
    iStopped += g_FormAsynUploadMgr.StopAllSessions();
    iStopped += g_UpLoadFilesMgr.StopAllSessions();
    iStopped += g_UpLoadFilesMgr1.StopAllSessions();
    iStopped += g_USBDeviceMgr.StopAllSessions();
    iStopped += g_POKAVSDKMgr.StopAllSessions();
    iStopped += g_RtspTalkMgr.StopAllSessions();
    // Sessions whose stop failed are counted too, but those already claimed by another stop are
    // not: 3 downloads and 2 uploads claimed here give 5.
    return iStopped;
}

}  // namespace gafren
