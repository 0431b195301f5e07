// One play port: one device stream shown in one host window. It classifies
// the URL, opens the stream's transport, opens a player port for the media
// header it receives, feeds the player from the transport's thread, keeps a
// failed live stream coming back and throttles a playback by the player's
// buffer level. The play-port table (CGafrenMgr) owns it by shared pointer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/engine/CEngineSession.h"
#include "gafren.h"
#include "play/convert/CStreamConvert.h"
#include "play/players/CKinemodMgr.h"
#include "play/transports/CStreamTrans.h"
#include "play/transports/IStreamTransport.h"
#include "runtime/mox.h"

namespace gafren {

enum : uint32_t {
    PLAY_URL_FIELD = 256,        // URL field: 255 characters and a terminator
    PLAY_AUTH_FIELD = 256,       // credential field, same rule
    PLAY_HEADER_SIZE = 2048,     // stream header store
    PLAY_CLASSIFY_MAX = 1024,    // characters of a URL the classification looks at
    PLAY_BUF_DEFAULT = 4194304,  // player source buffer before a road chose its own
    PLAY_INPUT_TRIES_LIVE = 5,
    PLAY_INPUT_TRIES_PLAYBACK = 4000,
    PLAY_INPUT_RETRY_MS = 2,
    PLAY_RECONNECT_WAIT_MS = 15000,
    PLAY_CTRL_ROUND_MS = 10,
    PLAY_ADVANCED_HEADER_MIN = 41,  // headers from this length open through OpenStreamAdvanced
    PLAY_ENGINE_RECORD_SIZE = 52,
    PLAY_ENGINE3_BYTE = 23,  // engine-support byte that marks display engine 3
    PLAY_SYNC_GROUP_MAX = 3,
    PLAY_SECRET_KEY_BITS = 128,
    PLAY_SR_CONFIG_TYPE = 1177,
    PLAY_SCALE_COUNT = 9,
    PLAY_TRACK_DURATION_DEFAULT = 10,
    PLAY_VOLUME_PERCENT_MAX = 100,  // kept volumes above this adjust the wave audio
    PLAY_VOLUME_FULL = 65535,
    PLAY_AUDIO_HEADER_SIZE = 100,  // synchronous audio header store
};

// The private-data render values a port keeps and gives every player port
// it opens: EnableIVS by type, RenderPrivateDataEx by type and sub-type.
enum : uint32_t {
    PLAY_IVS_TYPE_COUNT = 7,  // types 1, 2, 4, ... 64
    PLAY_IVS_TYPE_64 = 64,
    PLAY_IVS_TYPE_128 = 128,
    PLAY_RENDER_VALUE_COUNT = 12,  // the sub-typed values of 16, 32, 64 and 128 (128/2 and 128/4 share one)
    PLAY_OVERLAY_TYPE = 32,
};

struct PLAY_RENDER_VALUES {
    uint32_t auIvs[PLAY_IVS_TYPE_COUNT] = {};
    uint32_t auRender[PLAY_RENDER_VALUE_COUNT] = {};
    uint32_t uOverlayFlag = 0;
    int32_t iTrackDuration = PLAY_TRACK_DURATION_DEFAULT;
    uint16_t wVolume = 0;
};

// Media headers that ask for the format converter when recording.
enum : uint32_t {
    QOR_FORMAT_CONVERT_VERSION = 0x0103,
    QOR_FORMAT_CONVERT_FLAG_A = 0x82,
    QOR_FORMAT_CONVERT_FLAG_B = 0x84,
};

enum EPlayStreamType : int32_t {
    PLAY_STREAM_LIVE = 0,
    PLAY_STREAM_PLAYBACK = 1,
    PLAY_STREAM_UNKNOWN = 2,
};

enum EPlayState : int32_t {
    PLAY_STATE_STOPPED = 0,
    PLAY_STATE_PLAYING = 1,
    PLAY_STATE_PAUSED = 2,
    PLAY_STATE_SINGLE_FRAME = 3,
    PLAY_STATE_REVERSE = 4,
};

enum EPlayStartMode : int32_t {
    PLAY_START_NONE = 0,
    PLAY_START_FORWARD = 1,
    PLAY_START_REVERSE = 4,
};

enum EPlayMode : int32_t {
    PLAY_MODE_NORMAL = 0,
    PLAY_MODE_FISHEYE = 1,
};

// Device errors after which a reconnect stops for good.
enum : uint32_t {
    PLAY_RECONNECT_REFUSED_FIRST = 7044,
    PLAY_RECONNECT_REFUSED_LAST = 7046,
};

// Run-time report modules and codes of the player's notices.
enum : int32_t {
    PLAY_RUNTIME_MODULE_DECODE = 1,
    PLAY_RUNTIME_MODULE_2 = 2,
    PLAY_RUNTIME_MODULE_3 = 3,
    PLAY_RUNTIME_CODE_NOTICE = 5,
    PLAY_RUNTIME_CODE_MODULE_ERROR = 4,
    PLAY_RUNTIME_CODE_MODULE_OK = 0,
    PLAY_RUNTIME_CODE_MODULE_CHANGE = 1,
    PLAY_ENCRYPT_TYPE_CALLBACK = 1,
    PLAY_BUFFER_KIND_VIDEO = 5,  // GetBufferValue kinds that must drain before the end
    PLAY_BUFFER_KIND_AUDIO = 6,
};

// One fisheye view of a port: the player's sub-port and window, and what a
// reconnect needs to make the view again.
enum : uint32_t {
    FEC_DISPLAY_VALUES = 4,  // words 2, 3, 8 and 9 of the parameter record
    FEC_DRAW_TYPE_DEFAULT = 1,
};
struct FISHEYE_SUB_WND {
    int32_t iSubPort = -1;
    GF_HWND hWnd = nullptr;
    uint32_t uPlaceType = 0;
    uint32_t uCorrectType = 0;
    uint32_t auDisplay[FEC_DISPLAY_VALUES] = {};
    uint32_t uExtra = 0;  // word 10, kept when its top byte is set
    GF_FECDrawCallBack pfnDraw = nullptr;
    void* pUser = nullptr;
};

class CGafren : public CEngineSession, public std::enable_shared_from_this<CGafren> {
public:
    explicit CGafren(int32_t iPlayIndex);
    ~CGafren() override;
    CGafren(const CGafren&) = delete;
    CGafren& operator=(const CGafren&) = delete;

    // Start and stop (host thread, or the reconnect thread for StartPlay).
    int32_t StartPlay(const char* pszUrl, const char* pszAuth, int32_t iLinkType, GF_HWND hWnd, const char* pszStart,
                      const char* pszEnd, int32_t iMode, const GF_TRANSCODE_PARAM* pTrans, const GF_SR_PARAM* pSrParams,
                      int32_t iSycGroup, void* hWaveform);
    int32_t ReversePlay(const char* pszUrl, const char* pszAuth, int32_t iLinkType, GF_HWND hWnd, const char* pszStart,
                        const char* pszEnd);
    // The XML-described start (CGafrenPlayV20.cpp): the StreamParam text
    // names a stream-source client; the player port opens when its header
    // arrives.
    int32_t Play_V20(GF_HWND hWnd, const char* pszParam);
    // A header that came after the start: copied whole (23 when it does not
    // fit the header store, 6 while a player port is open) and opened.
    int32_t OpenPlayerWithHeader(const uint8_t* pHeader, uint32_t uLen);
    // Joins every thread of the port; 0, or -1 when a step failed (error kept).
    int32_t Stop();
    int32_t StopSession() override { return Stop(); }
    // Wakes every wait of the port and of its transport at once (reconnect
    // wait, flow-control rounds, player input retries, blocked reads); the
    // port starts nothing afterwards. Called right after a stop claims the
    // slot and again by Stop; any thread.
    void WakeForStop() override;
    int32_t ResetPlayWnd(GF_HWND hWnd);

    // Sets m_iLinkType / m_bVod as the URL form asks and returns the stream type.
    int32_t ClassifyURL(const char* pszUrl);
    int32_t CheckMediaInfo();
    // The audio format code of the received media header (0 without one).
    void KeepAudioFormat();

    // Playback control.
    int32_t Pause();
    int32_t Resume();
    int32_t SetTime(const char* pszStart, const char* pszEnd);
    int32_t Fast();
    int32_t Slow();
    int32_t FrameForward();
    int32_t ChangeRange(const char* pszStart, const char* pszEnd);
    int32_t GetOSDTime(GF_OSD_TIME* pTime, int32_t iValue);
    int32_t GetSystemTime(GF_SYSTEM_TIME* pTime);
    int32_t SetReconnectInfo(const char* pszAuth);
    static int32_t InSupportScale(float fScale);
    int32_t SetFrameTypeByScale(float fScale);

    // Player operations by play index: the lookup is the caller's, the
    // player port is read under m_lockPlayer so that a reconnect cannot
    // swap it underneath.
    int32_t RefreshPlay();
    int32_t SetDelayPlayTime(int32_t iDelay);
    int32_t GetPlayedTime();
    int32_t GetPlayedTimeEx();
    float GetScale() const { return m_fScale.load(); }
    uint32_t GetAudioFormat() const { return m_uAudioFormat.load(); }

    // Player port open and close.
    int32_t OpenPlayer();
    int32_t ClosePlayer();
    int32_t GetEngineSupport(void* pRecord);
    int32_t Set_SR_DecodeParams(int32_t iPort);

    // Data path: the delivery callback of the transports; user is the port.
    static int CallBackMessage(int iMsg, int iDataType, const uint8_t* pBuf, uint32_t uLen, void* pUser);
    int32_t InputData(const uint8_t* pBuf, uint32_t uLen);
    void CheckPlayEndFlag(const uint8_t* pBuf);
    static void EncryptTypeCallBack(int32_t iPort, uint32_t uEncryptType, int32_t iUser);
    static void RunTimeInfoCallBackEx(int32_t iPort, int32_t iModule, int32_t iInfo, int32_t iValue, void* pUser);

    // Picture captures (host thread; CGafrenCapture.cpp).
    int32_t JPEGCapture(const char* pszFile);
    int32_t BMPCapture(const char* pszFile);
    int32_t D3DCapture(const char* pszFile, int32_t iFormat, int32_t iWidth, int32_t iHeight);
    int32_t CapturePictureUpload(int32_t iFormat, char** ppText, int32_t* pLength);

    // Local recording (CGafrenRecord.cpp). Data arrive on the transport's
    // thread and are handed over under m_lockRecord, which the switch and
    // the stop take too.
    int32_t StartSave(const char* pszFile, int32_t iTargetType);
    int32_t SwitchFile(const char* pszFile);
    int32_t StopSave();
    uint32_t GetRecordedBytes() const { return m_iRecordedBytes.load(); }
    void WriteRecordData(const uint8_t* pBuf, uint32_t uLen);
    static void RecordDataCallBack(const VELQ_OUTPUT_INFO* pInfo, void* pUser);

    // Synchronous audio (CGafrenSyncAudio.cpp): a second RTSP stream fed
    // into a second player port of the same player.
    int32_t StartSycAudioPlay(const char* pszUrl, const char* pszAuth, int32_t iMode);
    int32_t StopSycAudioPlay();
    int32_t GetAudioPort() const { return m_iAudioPort.load(); }
    static int SycAudioCallBackMessage(int iMsg, int iDataType, const uint8_t* pBuf, uint32_t uLen, void* pUser);

    // Fisheye views by entry (CGafrenFisheye.cpp): 0, or -1 with the error
    // the player left; -1 alone for an entry outside 0..8, a missing pointer
    // or no open player port.
    int32_t FEC_Play(GF_HWND hWnd, void* pParam, uint32_t uPlaceType, uint32_t uCorrectType);
    int32_t FEC_UpDateParam(int32_t iEntry, void* pParam);
    int32_t FEC_GetParam(int32_t iEntry, void* pParam);
    int32_t FEC_TestScan(int32_t iEntry, float fValue, void* pValue1, void* pValue2, int32_t iValue);
    int32_t FEC_PTZ2WindowEx(int32_t iSrcEntry, int32_t iDstEntry, const void* pPTZ, const void* pCur, const void* pOut,
                             void* pValue1, intptr_t lValue2);
    int32_t FEC_SetFinshDraw(int32_t iEntry);
    int32_t FEC_IsInFinshDraw(float fX, float fY, int32_t* pEntry);
    int32_t FEC_CapturePIC(int32_t iEntry, int32_t iValue, void* pRecord);
    int32_t FEC_SetDrawType(int32_t iDrawType);
    int32_t FEC_GetViewParam(int32_t iEntry, int32_t iKind, float* pValue);
    int32_t FEC_SetViewParam(int32_t iEntry, int32_t iKind, float fValue);
    int32_t FEC_SetDisplayRegion(int32_t iEntry, int32_t iValue1, int32_t iValue2, void* pRegion, intptr_t lValue,
                                 int32_t iValue3);
    int32_t FEC_SetCorrectEffect(int32_t iEntry, int32_t iKind, float fValue);
    int32_t FEC_GetSpecialViewParam(int32_t iEntry, int32_t iValue1, int32_t iValue2, void* pValue);
    int32_t FEC_Set3DModelParam(int32_t iEntry, int32_t iValue, void* pParam);
    int32_t FECRigisterDrawFun(int32_t iEntry, GF_FECDrawCallBack pfnDraw, void* pUser);
    static bool IsFecEntry(int32_t iEntry) { return static_cast<uint32_t>(iEntry) < GF_FEC_MAX_VIEWS; }

    // Sound (CGafrenSound.cpp): one stream of the process has the sound
    // output at a time; the volume is kept for later player opens.
    int32_t OpenSound();
    int32_t SetVolume(uint16_t wVolume);
    int32_t GetVolume();
    // Stops the sound output when this port owns it (0 when it does not).
    int32_t CloseSound();
    // GF_CloseSound: through the port that owns the sound; 0 when none does.
    static int32_t CloseSoundOutput();

    // Page callbacks, private-data rendering, overlays and display
    // (CGafrenOverlay.cpp). The callbacks and their user values are kept
    // and registered again on every player port the stream opens.
    int32_t RigisterDrawFun(GF_DrawCallBack pfnDraw, void* pUser);
    int32_t RigisterAudioDrawFun(GF_AudioDrawCallBack pfnDraw, void* pUser);
    int32_t RegAdditionFun(int32_t iType, GF_AdditionDataCallBack pfnData, void* pUser);
    int32_t SetDisplayCallBack(GF_DisplayCallBack pfnDisplay, void* pUser);
    int32_t EnableIVS(int32_t iType, int32_t iValue);
    int32_t RenderPrivateDataEx(int32_t iType, int32_t iSubType, int32_t iValue);
    int32_t SetOverlayPriInfoFlag(int32_t iType, int32_t iValue);
    int32_t SetTrackDurationTime(int32_t iValue);
    int32_t SetPicInfoToPlayer(const char* pszFile, int32_t iPicType, int32_t iEnable, int32_t iTarget);
    int32_t SetPicInfoToPlayerEx(const GF_PIC_OVERLAY_INFO* pInfo, int32_t iMode, int32_t iEnable, intptr_t lValue);
    int32_t SetPanoramaDisplayEffect(int32_t iEffect);
    int32_t GetPanoramaSphereViewParam(int32_t iType, float* pValue);
    int32_t SetPanoramaSphereViewParam(int32_t iType, float fValue);
    int32_t SR_Rotate(void* pParam);
    int32_t DrawIntelInfoFeature(int32_t iFeatureId, int32_t iStatus, int32_t iType);
    int32_t SelectIntelInfoFeatureToDraw(void* pList, int32_t iEnable, int32_t iMode, intptr_t lValue);
    int32_t SetPicOrRegionFillPara(void* pParam);
    int32_t SetDisplayRegion(uint32_t uRegion, GF_RECT* pRect, GF_HWND hWnd, uint8_t byEnable);
    int32_t GetPictureSize(int32_t* pWidth, int32_t* pHeight);

    // State, for the table and its exports.
    int32_t GetPlayIndex() const { return m_iPlayIndex; }
    bool IsPlaying() const { return m_bPlaying.load(); }
    int32_t GetPlayState() const { return m_iPlayState.load(); }
    int32_t GetStreamType() const { return m_iStreamType.load(); }
    int32_t GetLinkType() const { return m_iLinkType.load(); }
    int32_t GetPlayPort() const { return m_iPlayPort.load(); }
    uint32_t GetPlayBufSize() const { return m_uPlayBufSize; }
    EStreamTransportKind GetTransportKind() const { return m_eTransKind.load(); }
    bool IsReconnecting() const { return m_bReconnecting.load(); }
    bool IsStopping() const { return m_bStopThreads.load(); }
    bool UsesFormatConvert() const { return m_bUseFormatConvert; }
    void SetPlayer(CKinemodMgr* pPlayer) { m_pPlayer = pPlayer; }
    CKinemodMgr* GetPlayer() const { return m_pPlayer; }

private:
    // StartPlay with m_lockStart held by the caller (the reconnect thread).
    int32_t StartPlayLocked(const char* pszUrl, const char* pszAuth, int32_t iLinkType, GF_HWND hWnd,
                            const char* pszStart, const char* pszEnd, int32_t iMode, const GF_TRANSCODE_PARAM* pTrans,
                            const GF_SR_PARAM* pSrParams, int32_t iSycGroup, void* hWaveform);
    // The road of the URL and link type: its transport made (or kept from
    // the last start), opened, the player port opened and the data let flow.
    int32_t StartRoad(bool bEventServer, const char* pszStart, const char* pszEnd, const GF_TRANSCODE_PARAM* pTrans,
                      bool bReverse);
    void FinishStart(bool bReverse);
    bool KeepStreamTexts(const char* pszUrl, const char* pszAuth);
    void StartPlayBackCtrlThread();
    int32_t CloseTransport();
    void OnStreamFailure(int iMsg);
    // A header of a road whose header comes later; bFinal: no other follows,
    // so a refusal reaches the page.
    int32_t OnLateHeader(const uint8_t* pBuf, uint32_t uLen, bool bFinal);
    // Waits up to ms, or until a stop (true) or, with bReconnectInfo, new
    // reconnect information.
    bool WaitForWake(uint32_t uMs, bool bReconnectInfo);
    void ApplyRenderValues(int32_t iPort, bool bFishEye);
    int32_t ApplyKeptVolume(int32_t iPort);
    int32_t VolumeToPlayer(int32_t iPort, uint32_t uVolume);
    // What the page set that a new player port gets again: the sound when
    // this port owns it, and the kept callbacks. -1 when the sound failed.
    int32_t ReapplyKept(int32_t iPort, bool bFishEye);
    // A player-port close gives up the sound unless a reconnect reopens it.
    void ReleaseSoundOnClose();
    // The synchronous audio's port takes the sound this port owns, with the
    // kept volume; its stop leaves the output free.
    void MoveSoundToAudioPort(int32_t iAudioPort);
    void ReleaseSoundOfAudio();
    static void DrawTrampoline(int32_t iPort, void* hDc, int32_t iUser);
    static void AdditionDataTrampoline(int32_t iPort, uint32_t uType, const uint8_t* pData, uint32_t uLen,
                                       int32_t iUser);
    static void DisplayTrampoline(int32_t iPort, const uint8_t* pBuf, uint32_t uSize, uint32_t uWidth, uint32_t uHeight,
                                  uint32_t uStamp, uint32_t uType, uint32_t uReserved);
    static void AudioDrawTrampoline(int32_t iPort, const uint8_t* pWave, uint32_t uLen, void* pUser);
    void SendMessage(int32_t iCode);
    int32_t PictureSize(int32_t* pWidth, int32_t* pHeight);
    int32_t StartStreamConvertSave(const char* pszFile, int32_t iTargetType);
    int32_t StartFormatConvertSave();
    int32_t StopStreamConvertSave();
    int32_t StopFormatConvertSave();
    // Ends whatever recording runs, storing no error; false when none ran.
    bool StopRecording();
    // The port's end: converters that would not stop get one more stop;
    // one that still will not is left to the library, with its reference.
    void ReleaseStuckConverts();
    int32_t CaptureToFile(const char* pszFile, bool bJpeg);
    int32_t OpenAudioPlayer();
    int32_t CloseAudioPlayer();
    int32_t InputAudioData(const uint8_t* pBuf, uint32_t uLen);
    // Closes the audio session and port of a start or a stop that owns them.
    void CloseSycAudio();
    // One round of the audio's flow control (playback-control thread).
    void AudioPlayBackCtrl();
    // The playback controls' share for the audio, under m_lockPlayer.
    void SycAudioPause(bool bPause);
    void SycAudioRate(float fScale, bool bFast);

    static uint32_t ReconnectThread(void* pArg);
    static uint32_t PlayBackCtrlThread(void* pArg);
    void DoReconnect();
    // One reconnect: close, then wait and start until success (true), a stop
    // or a refusal for good (false).
    bool ReconnectRound();
    void PlayBackCtrl();
    bool OnOwnThread(const std::atomic<uint32_t>& threadId) const;
    void JoinThread(MOX_HANDLE& hThread, const std::atomic<uint32_t>& threadId);
    int32_t OpenPlayerByMode();
    int32_t ClosePlayerByMode();
    int32_t OpenFishEyePlayer();
    int32_t CloseFishEyePlayer();
    void SendPlaybackEnd();
    int32_t ClosePlayerPort(int32_t iPort);
    // A player port taken out of the port, and what its close still asks of
    // the player. The player's stop, close and callback changes wait for the
    // callbacks in flight, and a page callback may call an export that takes
    // m_lockPlayer: so the port is taken out under the lock, and the rest of
    // the close runs with no lock of the port held.
    struct PLAYER_CLOSE {
        int32_t iPort = -1;
        bool bFishEye = false;
        bool bSoundShare = false;
        bool bRepaint = false;  // views kept for a reconnect: their windows are repainted
        uint32_t uViews = 0;
        uint32_t auSubPort[GF_FEC_MAX_VIEWS] = {};
        GF_HWND ahWnd[GF_FEC_MAX_VIEWS] = {};
    };
    // Under m_lockPlayer; false when no player port is open.
    bool DetachPlayer(bool bFishEye, PLAYER_CLOSE* pClose);
    // Never with m_lockPlayer held.
    int32_t FinishPlayerClose(const PLAYER_CLOSE& close);
    // Fisheye views: the player port and an open entry's sub-port (under
    // m_lockPlayer); the views made again after a reconnect; their close:
    // the records under m_lockPlayer, the sub-ports deleted afterwards.
    bool FecTarget(int32_t iEntry, int32_t* pPort, uint32_t* pSubPort) const;
    // The first entry from iFrom on without a sub-port, and the entry that
    // holds a sub-port: -1 when there is none.
    int32_t FirstFreeFecEntry(int32_t iFrom = 0) const;
    int32_t FecEntryOfSubPort(int32_t iSubPort) const;
    int32_t RecreateFishEyeSubPort(int32_t iEntry);
    int32_t RecreateFishEyeViews();
    int32_t RestoreFishEyeViews();
    // A road's late header has opened the fisheye player port: 0, or -1
    // when a view a reconnect kept could not be made (under m_lockPlayer).
    int32_t RestoreFishEyeViewsOnLateOpen();
    void CloseFishEyeViews(int32_t iPort, PLAYER_CLOSE* pClose);
    void DeleteFishEyeSubPorts(const PLAYER_CLOSE& close);

    const int32_t m_iPlayIndex;
    CKinemodMgr* m_pPlayer;

    // Stream description. The texts are written only while the port does
    // not play (start) or under m_lockPlayer (new reconnect credentials).
    std::atomic<int32_t> m_iMode{PLAY_MODE_NORMAL};
    char m_szURL[PLAY_URL_FIELD];
    char m_szAuth[PLAY_AUTH_FIELD];
    std::atomic<int32_t> m_iLinkType{0};
    std::atomic<GF_HWND> m_hPlayWnd{nullptr};
    std::atomic<int32_t> m_iStreamType{PLAY_STREAM_LIVE};
    uint32_t m_bVod = 0;
    GF_SR_PARAM m_SrParams;
    // Written by a start on the reconnect thread, read by the control and
    // synchronous-audio threads.
    std::atomic<int32_t> m_iSycGroup{-1};
    std::atomic<void*> m_hWaveform{nullptr};
    uint8_t m_byHeader[PLAY_HEADER_SIZE];
    uint32_t m_uHeaderLen = PLAY_HEADER_SIZE;
    std::atomic<uint32_t> m_uPlayBufSize{PLAY_BUF_DEFAULT};
    bool m_bUseFormatConvert = false;
    std::atomic<uint32_t> m_uAudioFormat{0};

    // Transport and player. The transport is made by the first start and
    // lives as long as the port (a reconnect opens it again); its buffers
    // live as long as its stream.
    std::unique_ptr<IStreamTransport> m_pTrans;
    std::atomic<IStreamTransport*> m_pTransForWake{nullptr};  // the same, for a stop on any thread
    std::atomic<EStreamTransportKind> m_eTransKind{STREAM_TRANSPORT_NONE};
    StreamHeadSwitch m_HeadSwitch;  // m_bHeaderChanged / m_bPlayerDrained
    std::atomic<int32_t> m_iPlayPort{-1};
    PLAY_RENDER_VALUES m_RenderValues;  // written under m_lockPlayer
    // Under m_lockPlayer.
    FISHEYE_SUB_WND m_FishEyeSubWnd[GF_FEC_MAX_VIEWS];
    uint32_t m_uFecDrawType = FEC_DRAW_TYPE_DEFAULT;
    // A reconnect closed the fisheye player port: the next one gets the
    // draw type and the kept views.
    bool m_bFecRestorePending = false;
    // The page's callbacks with their user values, as one record: a
    // trampoline copies it under the lock and calls outside it.
    struct PAGE_CALLBACKS {
        GF_DrawCallBack pfnDraw = nullptr;
        void* pDrawUser = nullptr;
        GF_AdditionDataCallBack pfnAddition = nullptr;
        void* pAdditionUser = nullptr;
        uint32_t uAdditionType = 0;
        GF_DisplayCallBack pfnDisplay = nullptr;
        void* pDisplayUser = nullptr;
        GF_AudioDrawCallBack pfnAudioDraw = nullptr;
        void* pAudioDrawUser = nullptr;
    };
    PAGE_CALLBACKS KeptCallbacks() const;
    mutable std::mutex m_lockCallbacks;
    PAGE_CALLBACKS m_Callbacks;

    // State.
    std::atomic<bool> m_bPlaying{false};
    std::atomic<int32_t> m_iPlayState{PLAY_STATE_STOPPED};
    std::atomic<int32_t> m_iStartMode{PLAY_START_NONE};
    std::atomic<float> m_fScale{0.0f};
    // Set once by the stop (under m_lockWake) and never cleared: the port is
    // about to die, and no transport failure that still arrives may start
    // another reconnect.
    std::atomic<bool> m_bStopThreads{false};
    // The end block and the drained player both announce the end; the page
    // hears it once per start.
    std::atomic<bool> m_bEndSent{false};
    std::atomic<bool> m_bReconnecting{false};
    // New credentials wait for the running reconnect (under m_lockWake); a
    // reconnect that begins forgets what came before it.
    std::atomic<bool> m_bReconnectInfoChanged{false};
    std::atomic<bool> m_bFailedWhileReconnecting{false};  // a stream failure met a running reconnect
    std::atomic<bool> m_bReceiving{false};
    std::atomic<bool> m_bRecvEnd{false};
    std::atomic<bool> m_bSeekWait{false};
    std::atomic<bool> m_bEncryptNoticeSent{false};
    std::atomic<bool> m_bRunTimeNoticeSent{false};

    // Threads. m_lockThreads guards the creation and the claim of the two
    // thread handles, so that a stop never races a new reconnect thread.
    std::mutex m_lockThreads;
    MOX_HANDLE m_hReconnectThread = nullptr;
    MOX_HANDLE m_hPlayBackCtrlThread = nullptr;
    std::atomic<uint32_t> m_uReconnectThreadId{0};
    std::atomic<uint32_t> m_uPlayBackCtrlThreadId{0};

    // Every timed wait of the port's own threads waits here; the stop and
    // new reconnect information signal it.
    std::mutex m_lockWake;
    std::condition_variable m_cvWake;

    // m_lockPlayer: player port changes and the control operations.
    // m_lockInput: held around each player input, so that a closing player
    // port is never fed (nor its number, reused by another stream).
    std::recursive_mutex m_lockPlayer;
    std::mutex m_lockInput;
    // m_lockStart: held for a whole start. A stream can fail while its start
    // still runs (the transport delivers from the moment it opens); the
    // reconnect then waits for the start to end before it closes anything.
    std::mutex m_lockStart;

    // The recording: the converter (null when none runs), the loaded format
    // converter, and the bytes of the current file.
    std::mutex m_lockRecord;
    std::unique_ptr<CStreamConvert> m_pFileStreamConvert;
    // Converters of ended recordings whose handle the library would not
    // stop: they keep their registry position and their library reference,
    // and the port's end tries to stop them once more.
    std::vector<std::unique_ptr<CStreamConvert>> m_stuckConverts;
    bool m_bFormatConvertLoaded = false;
    std::atomic<uint32_t> m_iRecordedBytes{0};

    // The synchronous audio. m_iAudioState is claimed by one start or stop
    // at a time and no lock is held while either blocks, so the page may
    // stop the audio from one of its messages. m_bAudioLive (under
    // m_lockPlayer) lets the controls and the flow control drive it.
    std::atomic<int32_t> m_iAudioState{0};
    std::atomic<bool> m_bAudioStopAsked{false};
    std::unique_ptr<CStreamTrans> m_pAudioTrans;
    std::atomic<CStreamTrans*> m_pAudioTransForWake{nullptr};
    std::atomic<int32_t> m_iAudioPort{-1};
    bool m_bAudioLive = false;
    uint8_t m_byAudioHeader[PLAY_AUDIO_HEADER_SIZE];
    uint32_t m_uAudioHeaderLen = PLAY_AUDIO_HEADER_SIZE;
    std::atomic<bool> m_bAudioStop{false};
    std::mutex m_lockAudioInput;
};

}  // namespace gafren
