// Checks of downloaded files against the magic bytes of their extension.
#pragma once

#include <cstdint>
#include <string>

namespace gafren {

enum : uint32_t { FILE_CHECK_MAGIC_BYTES = 16 };

// The lower-cased text after the last '.' of the last path component
// ('\\' and '/' both separate components); empty when there is none.
std::string GetFileExtension(const char* szPath);

// Whether the first 16 bytes of a file fit its lower-cased extension.
// Extensions outside the table always fit.
bool MagicMatchesExtension(const std::string& strExtension, const uint8_t (&abFirst)[FILE_CHECK_MAGIC_BYTES]);

// True when the file was found invalid (wrong magic for its extension when
// bCheckExtension is set, or an executable image) and was deleted. Files of
// fewer than 16 bytes are always kept.
bool CheckDownloadedFile(const char* szPath, bool bCheckExtension);

}  // namespace gafren
