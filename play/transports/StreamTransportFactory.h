// The choice of a play port's road and the making of its transport.
#pragma once

#include <cstdint>
#include <memory>

#include "play/transports/IStreamTransport.h"

namespace gafren {

// The road of a URL and link type. "&EventSvr" (case counts) names the event
// server road only where the start looks for it.
EStreamTransportKind ChooseStreamTransport(const char* pszUrl, int32_t iLinkType, bool bEventServer);
// A transport of the kind, or null with the last error set: a road this
// module has no transport for (the play port makes those) is refused with
// error 9.
std::unique_ptr<IStreamTransport> MakeStreamTransport(EStreamTransportKind eKind);

}  // namespace gafren
