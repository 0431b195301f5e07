// The local names of a download: unique names beside an existing file, the
// package names of a split download and the file list handed to the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace gafren {

enum : uint64_t {
    DOWNLOAD_PACKAGE_SIZE = 1073741824ull,  // one package file: 1 GiB
};

enum : uint32_t {
    DOWNLOAD_UNIQUE_NAME_MAX = 512,    // names longer than this are not renamed further
    DOWNLOAD_CHUNKED_PACKAGES = 1000,  // packages of a body of unknown length
    DOWNLOAD_FILE_LIST_SIZE = 10240,   // the page's buffer, terminator included
    DOWNLOAD_UNIQUE_COUNTER_MAX = 0x7FFFFFFEu,
};

enum EFileListFormat : int32_t {
    FILE_LIST_XML = 0,  // any other value: JSON
};

// True when a file (or folder) of that name exists.
bool LocalFileExists(const std::string& strPath);

// The name itself when no such file exists, else the first of name(1),
// name(2)... (counting on from a "(n)" the stem already ends with) that
// does not exist.
std::string MakeUniqueFileName(const std::string& strPath);

// Base (before the last '.') and extension (after it) of a path whose last
// element has an extension; false when it has none.
bool SplitNameExtension(const std::string& strPath, std::string* pBase, std::string* pExtension);

// Packages of a body: whole GiB of its length (at least 1), or the chunked
// count when its length is unknown.
uint32_t GetPackageCount(uint64_t uContentLength, bool bChunked, uint64_t uPackageSize);

// "base.ext", or "base_N.ext"; the extension part is left out when empty.
std::string PackageName(const std::string& strBase, const std::string& strExtension, uint32_t uIndex);

// The file list text of the leading entries that fit into uCapacity - 1
// characters, numbered from 1; those entries are taken out of
// the list, the rest stay for the next call.
std::string TakeFileListText(std::deque<std::string>& files, int32_t iFormat, size_t uCapacity);

}  // namespace gafren
