// Creating directory paths.
#pragma once

#include <cstdint>
#include <string>

namespace gafren {

enum : uint32_t { MAKE_DIRECTORIES_PATH_MAX = 1024 };  // bytes, terminator included

// Creates every missing level of the path ('/' or '\\' separated). 0 when
// the whole path exists as a directory afterwards; -1 for a path of 1024
// characters or more, or a level that cannot be created.
int32_t MakeDirectories(const std::string& strPath);

// True when the text holds no parent-directory step ("..\\" or "../").
bool HasNoParentDirRef(const std::string& strPath);

// Free bytes available to the caller on the volume of the path; 0 on failure.
uint64_t GetDiskFreeBytes(const char* pszPath);

// True when the volume of the path has more than `ullLimit` free bytes.
bool IsDiskSpaceEnough(const char* pszPath, uint64_t ullLimit);

}  // namespace gafren
