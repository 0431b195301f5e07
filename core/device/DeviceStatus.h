// The error number that a device's ResponseStatus document stands for.
#pragma once

#include <cstdint>
#include <string>

namespace gafren {

// The number of the device status text (subStatusCode), or 0 for a text
// outside the table. Exact, case-sensitive match.
int32_t LookupDeviceStatusText(const std::string& strText);

// The error number of a ResponseStatus document, or 0 when the text is
// empty, not XML, not a ResponseStatus or names no known status. Never
// fails; the caller stores a non-zero result as the last error.
int32_t ParseDeviceStatusCode(const char* szText);
int32_t ParseDeviceStatusCode(const char* pText, size_t nLength);

}  // namespace gafren
