// Exports of a play port's synchronous audio stream.
#include <memory>

#include "api/ExportBarrier.h"
#include "gafren.h"
#include "play/ports/CGafrenMgr.h"

using namespace gafren;

extern "C" {

// Starts and stops synchronous audio on the play port found by index, holding a shared_ptr so the
// port outlives the call. Without a port both calls return -1; otherwise the port's own result is
// returned.
GF_API int32_t GF_StartSycAudioPlay(int32_t iIndex, const char* szUrl, const char* szCredential, int32_t iMode) try {
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Lookup(iIndex);
    return pPort ? pPort->StartSycAudioPlay(szUrl, szCredential, iMode) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopSycAudioPlay(int32_t iIndex) try {
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Lookup(iIndex);
    return pPort ? pPort->StopSycAudioPlay() : -1;
}
GF_EXPORT_CATCH(-1)

}  // extern "C"
