/*
 * Decides which transport road a play URL takes and builds the transport object for the roads that
 * have one here. The choice depends on its arguments alone, and the kind it returns is what the
 * maker's switch takes. The caller owns the object that comes back, and a null result comes with
 * the last error set.
 */
#include "play/transports/StreamTransportFactory.h"

#include <cstring>
#include <new>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/transports/CSHttpStreamTrans.h"
#include "play/transports/CStreamTrans.h"

namespace gafren {

namespace {

const char kEventSvrMark[] = "&EventSvr";

}  // namespace

EStreamTransportKind ChooseStreamTransport(const char* pszUrl, int32_t iLinkType, bool bEventServer) {
    // The mark counts only together with bEventServer; without that flag a marked URL falls
    // through to the link type.
    if (bEventServer && pszUrl && std::strstr(pszUrl, kEventSvrMark)) return STREAM_TRANSPORT_EVENT_SERVER;
    return iLinkType == PRT_SHTTP ? STREAM_TRANSPORT_SHTTP : STREAM_TRANSPORT_RTSP;
}

std::unique_ptr<IStreamTransport> MakeStreamTransport(EStreamTransportKind eKind) {
    std::unique_ptr<IStreamTransport> pTrans;
    switch (eKind) {
    case STREAM_TRANSPORT_RTSP: pTrans.reset(new (std::nothrow) CStreamTrans()); break;
    case STREAM_TRANSPORT_SHTTP: pTrans.reset(new (std::nothrow) gafren::CSHttpStreamTrans()); break;
    default:
        // The event-server and stream-source roads are made by the play
        // port, over the units it holds.
        WriteDebugLog("MakeStreamTransport road %d not supported\n", static_cast<int>(eKind));
        SetSDKLastError(GF_ERROR_NOSUPPORT_ERROR);
        return nullptr;
    }
    if (!pTrans) SetSDKLastError(GF_ERROR_ALLOC_ERROR);
    return pTrans;
}

}  // namespace gafren
