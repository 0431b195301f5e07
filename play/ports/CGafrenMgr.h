// The play-port table: 512 play ports by play index, the lowest free index
// for each start, and the maps by which the player's callbacks find their
// port. Lookups hand out a shared reference, so that a port stays alive for
// the operation that found it even when a stop runs at the same time; a stop
// claims its slot first, so a second stop of the same index fails.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "gafren.h"
#include "play/ports/CGafren.h"
#include "runtime/mox.h"

enum : int32_t {
    PLAY_PORT_COUNT = GF_MAX_PLAY_INDEX,
    PLAY_PLAYER_PORT_MAX = 511,  // player port numbers the callbacks accept
};

class CGafrenMgr {
public:
    static CGafrenMgr& GetInstance();

    // Lowest free slot with a new port in it; -1 without an error number
    // when all are used, -1 with 7 when the port cannot be made.
    int32_t AllocIndex(int32_t* pIndex);
    // Frees a slot that AllocIndex or Claim left; 5 and -1 for a bad index.
    int32_t FreeIndex(int32_t iIndex);
    // The port of a used slot (null, error 5 for a bad index or empty slot).
    std::shared_ptr<CGafren> Lookup(int32_t iIndex);
    // Lookup without storing an error.
    std::shared_ptr<CGafren> Find(int32_t iIndex);

    // The starts and the stop of the exports: the index, or -1.
    int32_t Play(const char* pszUrl, const char* pszAuth, int32_t iLinkType, GF_HWND hWnd, const char* pszStart,
                 const char* pszEnd, int32_t iMode, const GF_TRANSCODE_PARAM* pTrans, const GF_SR_PARAM* pSr,
                 int32_t iSycGroup, void* hWaveform);
    int32_t ReversePlay(const char* pszUrl, const char* pszAuth, int32_t iLinkType, GF_HWND hWnd,
                        const char* pszStart, const char* pszEnd);
    int32_t GetEngineSupport(int32_t iEngine);
    // Stops the port and frees its slot: 0, or -1 when the port's stop
    // reported a failure (the slot is freed all the same); -1 with 5 for a
    // bad index or a slot another stop has claimed.
    int32_t Stop(int32_t iIndex);
    // Stops every port (library stop); the number stopped.
    int32_t StopAll();

    // Player port number -> play port, for the player's callbacks.
    void MapPlayerPort(int32_t iPlayerPort, const std::shared_ptr<CGafren>& pPort);
    // Removes the entry only when it still names this port.
    void UnmapPlayerPort(int32_t iPlayerPort, const CGafren* pPort);
    std::shared_ptr<CGafren> FindByPlayerPort(int32_t iPlayerPort);

    // A thread handle that could not be joined on its own thread (a stop
    // called from the port's own callback); joined by a later table call.
    void DeferJoin(MOX_HANDLE hThread, uint32_t uThreadId);
    // A reference held on one of the port's transport threads when the page
    // stopped the port from that thread: the port must not die there (its
    // transports would join the thread they run on), so a later table call
    // on another thread lets it go.
    void DeferRelease(std::shared_ptr<CGafren> pPort, uint32_t uThreadId);
    void ReapThreads();

private:
    CGafrenMgr() = default;

    struct SLOT {
        std::shared_ptr<CGafren> pPort;
        bool bClaimed = false;  // a stop runs; the slot stays taken until it ends
    };

    std::mutex m_lockTable;
    SLOT m_aSlots[PLAY_PORT_COUNT];

    std::mutex m_lockPortMap;
    std::map<int32_t, std::weak_ptr<CGafren>> m_portMap;

    std::mutex m_lockDeferred;
    struct DEFERRED {
        MOX_HANDLE hThread;
        uint32_t uThreadId;
    };
    std::vector<DEFERRED> m_deferred;
    struct RELEASED {
        std::shared_ptr<CGafren> pPort;
        uint32_t uThreadId;
    };
    std::vector<RELEASED> m_released;
};
