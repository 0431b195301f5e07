// Exports of the sound output: which stream is heard and how loud.
#include <memory>

#include "api/ExportBarrier.h"
#include "gafren.h"
#include "play/ports/CGafrenMgr.h"

using namespace gafren;

extern "C" {

// Passes sound calls on to the play port that CGafrenMgr finds for an index, holding a shared_ptr
// so the port outlives the call. Closing takes no index, as it goes to a static method.
GF_API int32_t GF_OpenSound(int32_t iIndex) try {
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Lookup(iIndex);
    return pPort ? pPort->OpenSound() : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetVolume(int32_t iIndex, uint16_t wVolume) try {
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Lookup(iIndex);
    return pPort ? pPort->SetVolume(wVolume) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetVolume(int32_t iIndex) try {
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Lookup(iIndex);
    // Without a port the answer is 0, the same as from a port that reports volume 0.
    return pPort ? pPort->GetVolume() : 0;
}
GF_EXPORT_CATCH(0)

GF_API int32_t GF_CloseSound(void) try { return CGafren::CloseSoundOutput(); }
GF_EXPORT_CATCH(-1)

}  // extern "C"
