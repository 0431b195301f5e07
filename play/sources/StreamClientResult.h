// The result rule that the playback and network stream clients share: any
// non-zero result is the client's own failure code.
#pragma once

#include <stdint.h>

// 0 for a zero result; otherwise logs "<unit>::<operation> failed,iError=<code>",
// stores the code as the last error and gives -1.
int32_t StreamClientResult(const char* pszUnit, const char* pszOperation, int32_t nResult);

// The message handler both clients are given: every message is ignored.
void IgnoreStreamClientMessage(int32_t nHandle, int32_t nMessage, void* pData, uint32_t nLen, void* pUser);
