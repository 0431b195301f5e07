// Names from the page or a device: the file list always fits its buffer and
// hands out whole entries; multipart and form names never carry a quote or
// a line end; form fields split without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "services/transfer/CFormAsynUploadSession.h"
#include "services/transfer/CUpload.h"
#include "services/transfer/DownloadNames.h"

using namespace gafren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::deque<std::string> files;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            files.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    const size_t before = files.size();
    for (int format : {0, 1}) {
        std::deque<std::string> copy = files;
        const std::string list = TakeFileListText(copy, format, DOWNLOAD_FILE_LIST_SIZE);
        if (list.size() >= DOWNLOAD_FILE_LIST_SIZE || copy.size() > before) std::abort();
    }
    const std::string cstr = text.substr(0, text.find('\0'));
    const std::string name = MultipartFileName(cstr.c_str());
    if (name.find_first_of("\"\r\n/\\") != std::string::npos) std::abort();
    BuildUpExtraParams(cstr);
    SplitString(cstr, "&=");
    return 0;
}
