// The play-port table: 512 play ports by play index in one CBaseEngine, the
// lowest free index for each start, and the map by which the player's
// callbacks find their port. Lookups hand out a shared reference, so that a
// port stays alive for the operation that found it even when a stop runs at
// the same time; a stop claims its slot first, so a second stop of the same
// index fails, and follows the engine's one stop rule.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/engine/CBaseEngine.h"
#include "gafren.h"
#include "play/ports/CGafren.h"

namespace gafren {

enum : int32_t {
    PLAY_PORT_COUNT = GF_MAX_PLAY_INDEX,
    PLAY_PLAYER_PORT_MAX = 511,  // player port numbers the callbacks accept
};

class CGafrenMgr : public CBaseEngine<CGafren, PLAY_PORT_COUNT> {
public:
    static CGafrenMgr& GetInstance();
    ~CGafrenMgr() override;

    // Lowest free slot with a new port in it; -1 without an error number
    // when all are used, -1 with 7 when the port cannot be made.
    int32_t AllocIndex(int32_t* pIndex);
    // Frees the slot of a port that never started; 5 and -1 for a bad index.
    int32_t FreeIndex(int32_t iIndex);
    // The port of a used slot (null, error 5 for a bad index or empty slot).
    std::shared_ptr<CGafren> Lookup(int32_t iIndex);
    // Lookup without storing an error.
    std::shared_ptr<CGafren> Find(int32_t iIndex) { return GetSession(iIndex); }

    // The starts and the stop of the exports: the index, or -1.
    int32_t Play(const char* pszUrl, const char* pszAuth, int32_t iLinkType, GF_HWND hWnd, const char* pszStart,
                 const char* pszEnd, int32_t iMode, const GF_TRANSCODE_PARAM* pTrans, const GF_SR_PARAM* pSr,
                 int32_t iSycGroup, void* hWaveform);
    int32_t ReversePlay(const char* pszUrl, const char* pszAuth, int32_t iLinkType, GF_HWND hWnd, const char* pszStart,
                        const char* pszEnd);
    // The XML-described start: the index, or -1 (the slot freed after the
    // port's stop, which ends the source before the player port closes).
    int32_t Play_V20(GF_HWND hWnd, const char* pszParam);
    int32_t GetEngineSupport(int32_t iEngine);
    // Reads the picture file whole and has the main player convert it:
    // the player's result, or -1 (10 open, 12 size or read, 7 memory).
    int32_t ConvertToJpegFile(const char* pszInput, int32_t iValue1, int32_t iValue2, int32_t iValue3,
                              const char* pszOutput);
    // Stops the port and frees its slot: 0, or -1 when the port's stop
    // reported a failure (the slot is freed all the same, the error kept);
    // -1 with 5 for a bad index or a slot another stop has claimed.
    int32_t Stop(int32_t iIndex);
    // Stops every port (library stop); the number stopped.
    int32_t StopAll() { return StopAllSessions(); }

    // Fisheye view operations by play index (CGafrenMgrFisheye.cpp): -1
    // with 5 for a bad index or an empty slot, else the port's operation.
    int32_t FEC_GetParam(int32_t iIndex, int32_t iEntry, void* pParam);
    int32_t FEC_TestScan(int32_t iIndex, int32_t iEntry, float fValue, void* pValue1, void* pValue2, int32_t iValue);
    int32_t FEC_PTZ2WindowEx(int32_t iIndex, int32_t iSrcEntry, int32_t iDstEntry, const void* pPTZ, const void* pCur,
                             const void* pOut, void* pValue1, intptr_t lValue2);
    int32_t FEC_SetFinshDraw(int32_t iIndex, int32_t iEntry);
    int32_t FEC_CapturePIC(int32_t iIndex, int32_t iEntry, int32_t iValue, void* pRecord);
    int32_t FEC_SetDrawType(int32_t iIndex, int32_t iDrawType);
    int32_t FEC_GetViewParam(int32_t iIndex, int32_t iEntry, int32_t iKind, float* pValue);
    int32_t FEC_SetViewParam(int32_t iIndex, int32_t iEntry, int32_t iKind, float fValue);
    int32_t FEC_SetCorrectEffect(int32_t iIndex, int32_t iEntry, int32_t iKind, float fValue);
    int32_t FEC_GetSpecialViewParam(int32_t iIndex, int32_t iEntry, int32_t iValue1, int32_t iValue2, void* pValue);
    int32_t FEC_Set3DModelParam(int32_t iIndex, int32_t iEntry, int32_t iValue, void* pParam);

    // Player port number -> play port, for the player's callbacks. Each
    // player backend numbers its ports on its own, so the backend is part
    // of the key; without one the main player is meant.
    void MapPlayerPort(int32_t iPlayerPort, const std::shared_ptr<CGafren>& pPort,
                       const CKinemodMgr* pBackend = nullptr);
    // Removes the entry only when it still names this port.
    void UnmapPlayerPort(int32_t iPlayerPort, const CGafren* pPort, const CKinemodMgr* pBackend = nullptr);
    std::shared_ptr<CGafren> FindByPlayerPort(int32_t iPlayerPort, const CKinemodMgr* pBackend = nullptr);

private:
    CGafrenMgr() = default;

    // The port's operation on the port of a used slot; -1 with 5 otherwise.
    template <typename... Params, typename... Args>
    int32_t OnPort(int32_t iIndex, int32_t (CGafren::*pfnOp)(Params...), Args... args) {
        std::shared_ptr<CGafren> pPort = Lookup(iIndex);
        return pPort ? ((*pPort).*pfnOp)(args...) : -1;
    }

    // A start that failed after its slot was taken: the port is stopped
    // (a failure its stream delivered meanwhile may have started threads)
    // and its slot freed, the start's error kept.
    void UndoStart(int32_t iIndex, const std::shared_ptr<CGafren>& pPort);

    std::mutex m_lockPortMap;
    typedef std::pair<const CKinemodMgr*, int32_t> PORT_KEY;
    static PORT_KEY Key(int32_t iPlayerPort, const CKinemodMgr* pBackend);
    std::map<PORT_KEY, std::weak_ptr<CGafren>> m_portMap;
};

}  // namespace gafren
