// The 16 session managers of the exports, one process-wide object each,
// constructed at library load in this order. Each holds CEngineSession
// objects; a feature derives its session class from it and reaches its
// sessions through GetSessionAs / CClaim::As.
#pragma once

#include <cstdint>

#include "core/engine/CBaseEngine.h"
#include "core/engine/CEngineSession.h"

namespace gafren {

// Each value is the N of one manager's CBaseEngine: the number of sessions it can hold at once and
// the bound of its ids. With 64 slots the ids run from 0 to 63, and 64 or -1 finds no session. The
// fixed uint32_t type matches the template parameter.
enum : uint32_t {
    DOWNLOAD_MGR_SLOTS = 64,
    BATCHDOWNLOAD_MGR_SLOTS = 16,
    SYCAUDIOVIDEO_MGR_SLOTS = 64,
    UPGRADE_MGR_SLOTS = 16,
    ASYNUPLOAD_MGR_SLOTS = 64,
    VOICETALK_MGR_SLOTS = 32,
    FISHINFO_MGR_SLOTS = 32,
    ALARMCHAN_MGR_SLOTS = 32,
    HTTPREQUEST_MGR_SLOTS = 32,
    REALTIME_MGR_SLOTS = 64,
    FORMASYNUPLOAD_MGR_SLOTS = 64,
    UPLOADFILES_MGR_SLOTS = 16,
    UPLOADFILES_MGR1_SLOTS = 16,
    USBDEVICE_MGR_SLOTS = 64,
    POKAVSDK_MGR_SLOTS = 64,
    RTSPTALK_MGR_SLOTS = 32,
};

// Each manager is a class of its own, although managers with equal slot counts share one
// CBaseEngine base type. A reference to that base therefore does not tell which manager it is.
class CDownloadMgr : public CBaseEngine<CEngineSession, DOWNLOAD_MGR_SLOTS> {
public:
    ~CDownloadMgr() override;
};
// With 16 slots, a 17th simultaneous session is refused with -1 by AllocSession; nothing waits for
// a slot to come free.
class CBatchDownloadMgr : public CBaseEngine<CEngineSession, BATCHDOWNLOAD_MGR_SLOTS> {
public:
    ~CBatchDownloadMgr() override;
};
class CSycAudioVideoMgr : public CBaseEngine<CEngineSession, SYCAUDIOVIDEO_MGR_SLOTS> {
public:
    ~CSycAudioVideoMgr() override;
};
class CUpgradeMgr : public CBaseEngine<CEngineSession, UPGRADE_MGR_SLOTS> {
public:
    ~CUpgradeMgr() override;
};
// CEngineSession is abstract, so AllocSession must be given the feature's derived class
// explicitly. That class's constructor receives the slot index as its first argument.
class CAsynUploadMgr : public CBaseEngine<CEngineSession, ASYNUPLOAD_MGR_SLOTS> {
public:
    ~CAsynUploadMgr() override;
};
class CVoiceTalkMgr : public CBaseEngine<CEngineSession, VOICETALK_MGR_SLOTS> {
public:
    ~CVoiceTalkMgr() override;
};
class CFishInfoMgr : public CBaseEngine<CEngineSession, FISHINFO_MGR_SLOTS> {
public:
    ~CFishInfoMgr() override;
};
class CAlarmChanMgr : public CBaseEngine<CEngineSession, ALARMCHAN_MGR_SLOTS> {
public:
    ~CAlarmChanMgr() override;
};
// Ids are reused, lowest free slot first: with 0, 1 and 2 live, freeing 1 makes the next session
// 1. Code that may hold an old id should pass pOnly when stopping or freeing.
class CHttpRequestMgr : public CBaseEngine<CEngineSession, HTTPREQUEST_MGR_SLOTS> {
public:
    ~CHttpRequestMgr() override;
};
class CRealTimeMgr : public CBaseEngine<CEngineSession, REALTIME_MGR_SLOTS> {
public:
    ~CRealTimeMgr() override;
};
class CFormAsynUploadMgr : public CBaseEngine<CEngineSession, FORMASYNUPLOAD_MGR_SLOTS> {
public:
    ~CFormAsynUploadMgr() override;
};
class CUpLoadFilesMgr : public CBaseEngine<CEngineSession, UPLOADFILES_MGR_SLOTS> {
public:
    ~CUpLoadFilesMgr() override;
};
// Separate from CUpLoadFilesMgr, with its own 16 slots and its own ids, so an id from one must not
// be looked up in the other.
class CUpLoadFilesMgr1 : public CBaseEngine<CEngineSession, UPLOADFILES_MGR1_SLOTS> {
public:
    ~CUpLoadFilesMgr1() override;
};
class CUSBDeviceMgr : public CBaseEngine<CEngineSession, USBDEVICE_MGR_SLOTS> {
public:
    ~CUSBDeviceMgr() override;
};
class CPOKAVSDKMgr : public CBaseEngine<CEngineSession, POKAVSDK_MGR_SLOTS> {
public:
    ~CPOKAVSDKMgr() override;
};
class CRtspTalkMgr : public CBaseEngine<CEngineSession, RTSPTALK_MGR_SLOTS> {
public:
    ~CRtspTalkMgr() override;
};

// Static objects in other translation units have no guaranteed construction order relative to
// these, so their constructors must not use a manager. The order of the definitions, not of these
// declarations, decides which manager is built first.
extern CDownloadMgr g_DownloadMgr;
extern CBatchDownloadMgr g_BatchDownloadMgr;
extern CSycAudioVideoMgr g_SycAudioVideoMgr;
extern CUpgradeMgr g_UpgradeMgr;
extern CAsynUploadMgr g_AsynUploadMgr;
extern CVoiceTalkMgr g_VoiceTalkMgr;
extern CFishInfoMgr g_FishInfoMgr;
extern CAlarmChanMgr g_AlarmChanMgr;
extern CHttpRequestMgr g_HttpRequestMgr;
extern CRealTimeMgr g_RealTimeMgr;
extern CFormAsynUploadMgr g_FormAsynUploadMgr;
extern CUpLoadFilesMgr g_UpLoadFilesMgr;
extern CUpLoadFilesMgr1 g_UpLoadFilesMgr1;
extern CUSBDeviceMgr g_USBDeviceMgr;
extern CPOKAVSDKMgr g_POKAVSDKMgr;
// A further manager needs a definition and also its own line in StopAllEngineSessions, or its
// sessions would stay live at library stop.
extern CRtspTalkMgr g_RtspTalkMgr;

// Stops and frees the sessions of every manager (library stop). Returns
// the number of sessions stopped.
int32_t StopAllEngineSessions();

}  // namespace gafren
