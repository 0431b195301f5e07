// The StreamParam document of the XML-described play, read into the
// source parameter block. Element names are matched exactly.
#pragma once

#include <cstdint>

#include "play/sources/StreamSourceParam.h"

namespace gafren {

struct STREAM_PARAM_INFO {
    int32_t iLinkType;   // PRT_SVR, PRT_TVR, PRT_BLG; 0 for an unknown type
    bool bSecondPlayer;  // the stream plays through the second player backend
    bool bPlayback;      // a start or end time was given
};

enum EStreamParamResult : int32_t {
    STREAM_PARAM_OK = 0,
    STREAM_PARAM_ERROR = -1,  // the last error holds the number when one applies
};

// Zero-fills *pParam, then reads the document. Errors: 22 for a text that
// does not parse, 23 for a missing StreamParam or type, a text too long for
// its member or a number that is not decimal; a missing required member of
// the type's element fails without an error number. A type other than SVR,
// TVR and BLG leaves tag 0 and succeeds (the source set-up refuses it).
int32_t ParseStreamParam(const char* pszText, StreamSourceParam* pParam, STREAM_PARAM_INFO* pInfo);

}  // namespace gafren
