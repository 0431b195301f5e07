/*
 * Supplies a message callback with an empty body.
 */
#include "play/sources/StreamClientMessage.h"

namespace gafren {

void IgnoreStreamClientMessage(int32_t, int32_t, void*, uint32_t, void*) {}

}  // namespace gafren
