#include "play/sources/StreamClientMessage.h"

void IgnoreStreamClientMessage(int32_t, int32_t, void*, uint32_t, void*) {}
