// Test-only query of the player stand-in: what one player port has seen of
// its stream, or (port KINEVO_STANDIN_ALL_PORTS) the sums over every stream
// opened since the stand-in was loaded. Not part of the player interface;
// tests resolve it by name from the loaded stand-in. Each stream's figures
// also reach the call log when it closes:
//   Kinemod stream(port=P,frames=F,shown=S,lost=L,duplicated=D,corrupted=C,skipped=K,refused=R)
#pragma once

#include <stdint.h>

extern "C" {

enum EKinevoStandinState : int32_t {
    KINEVO_STANDIN_IDLE = 0,  // port taken, no stream
    KINEVO_STANDIN_OPEN = 1,  // stream open, not playing
    KINEVO_STANDIN_PLAYING = 2,
    KINEVO_STANDIN_PAUSED = 3,
    KINEVO_STANDIN_STEPPING = 4,  // single frame
};

typedef struct KINEVO_STANDIN_STATS {
    uint32_t uStructSize;  // set by the caller to sizeof(KINEVO_STANDIN_STATS)
    int32_t iState;        // EKinevoStandinState
    int32_t bReverse;
    int32_t iSpeedLevel;     // 0 normal; +n is 2^n times faster, -n 2^n times slower
    uint32_t uBufferSize;    // source buffer size asked for at open
    uint32_t uBufferUsed;    // bytes waiting in the source buffer
    uint64_t uBytesIn;       // bytes accepted since the open
    uint32_t uBlocksIn;      // input calls accepted since the open
    uint32_t uRefused;       // input calls refused because the buffer was full
    uint32_t uFramesIn;      // intact frames taken from the source buffer
    uint32_t uFramesShown;   // frames displayed
    uint32_t uLost;          // frames missing from the numbering
    uint32_t uDuplicated;    // frames repeated or out of order
    uint32_t uCorrupted;     // frames whose checksum or length was wrong
    uint32_t uSkippedBytes;  // bytes that were neither a frame nor a header
    uint32_t uHeaders;       // media headers found inside the data
    uint32_t uLastNumber;    // number of the last frame shown
    uint32_t uLastStampMs;   // time stamp of the last frame shown
    int32_t bInputEnded;     // the end-of-playback block was taken
    uint32_t uDisplayCalls;
    uint32_t uDrawCalls;
    uint32_t uRunTimeCalls;
    uint32_t uEncryptCalls;
    void* hPlayWnd;     // window given to play
    void* hRegionWnd;   // last window given to a display region or video window
    void* hFecWnd;      // last window given to a fisheye sub-port
    uint32_t uStreams;  // streams counted (1 for an open port, 0 for one without a stream)
} KINEVO_STANDIN_STATS;

enum : int32_t { KINEVO_STANDIN_ALL_PORTS = -1 };

typedef int32_t (*PFN_Kinevo_StandinQuery)(int32_t nPort, KINEVO_STANDIN_STATS* pStats);
// The value a recording-only entry last recorded for the port (its arguments
// after the port, comma-separated); 0 when it was never called or the text
// does not fit. Settings by type are also kept under "<entry>:<type>" and
// "<entry>:<type>,<sub-type>", with the value that follows.
typedef int32_t (*PFN_Kinevo_StandinSetting)(int32_t nPort, const char* pszEntry, char* pBuf, uint32_t nSize);

}  // extern "C"

#define KINEVO_STANDIN_QUERY_NAME "Kinevo_StandinQuery"
#define KINEVO_STANDIN_SETTING_NAME "Kinevo_StandinSetting"
