/*
 * Wraps one process-wide counted library unit in static load, unload and count calls, so its users
 * share one count and each pairs a LoadLib with an UnloadLib.
 */
#include "play/convert/CFormatConvert.h"

#include "core/libs/CLibUnit.h"
#include "core/libs/LibraryPathTable.h"
#include "siblings/abi/TabrixApi.h"

namespace gafren {

namespace {

enum : uint32_t { FORMAT_CONVERT_UNLOAD_PAUSE_MS = 0 };

const LIB_UNIT_TEXTS kTexts = {
    "CFormatConvert::LoadLib Lib Already Load, m_iInitCount = %d",
    "CFormatConvert::LoadLib Load Succ, m_iInitCount = %d",
    "CFormatConvert::UnloadLib, Lib Not Load",
    "CFormatConvert::UnloadLib, m_iInitCount = %d",
    "Load FormatConvertLib failed[syserr: %d]",
};
const LIB_CALL_TEXTS kCallTexts = {nullptr, nullptr, false};

// The local static is built on the first call, and the language runs that construction once even
// when threads race here.
CTableLibUnit<TBRX_API>& Unit() {
    static CTableLibUnit<TBRX_API> s_unit(kTexts, kCallTexts, LIB_NO_LOAD_ERROR, LIB_NO_LOAD_ERROR,
                                          FORMAT_CONVERT_UNLOAD_PAUSE_MS, LIB_UNIT_RESOLVER(TBRX_API, TBRX_API_LIST));
    return s_unit;
}

}  // namespace

// The path is looked up on each call, also when the library is already loaded.
int32_t CFormatConvert::LoadLib() { return Unit().Load(GetLibraryPathLogged(LIB_ROW_FORMATCONVERT)) ? 1 : 0; }

bool CFormatConvert::UnloadLib() { return Unit().Unload(); }

int32_t CFormatConvert::GetInitCount() { return Unit().GetInitCount(); }

}  // namespace gafren
