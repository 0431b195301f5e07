// What the remote forms of the transfer and picture batch servers share: the
// start that names only the host, and records fetched one a line (a run of
// uploads would not fit on one).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tools/devsim/control_wire.h"
#include "tools/devsim/remote/RemoteLink.h"

namespace devsim {
namespace remote {

// "<command> <host>": the port, 0 on failure.
inline uint16_t StartServer(const void* pOwner, std::mutex& lock, const char* pszCommand, const std::string& strHost) {
    std::vector<std::string> answer;
    uint64_t port = 0;
    if (!Command(pOwner, lock, {pszCommand, strHost}, &answer) || answer.size() != 1 ||
        !control::ParseNumber(answer[0], UINT16_MAX, &port)) {
        return 0;
    }
    return static_cast<uint16_t>(port);
}

// Every record, after "<count command>", by "<one command> <index>"; those
// that came before a failure.
template <class Record>
std::vector<Record> Records(const void* pOwner, std::mutex& lock, const char* pszCount, const char* pszOne,
                            const std::function<bool(const std::vector<std::string>&, Record*)>& fnRead) {
    std::vector<Record> out;
    const uint64_t count = Number(pOwner, lock, {pszCount});
    for (uint64_t i = 0; i < count; ++i) {
        std::vector<std::string> words;
        Record rec;
        if (!Command(pOwner, lock, {pszOne, std::to_string(i)}, &words) || !fnRead(words, &rec)) break;
        out.push_back(std::move(rec));
    }
    return out;
}

inline bool ReadRequest(const std::vector<std::string>& words, RecordedRequest* pReq) {
    return control::RequestFromWords(words, 0, pReq);
}

}  // namespace remote
}  // namespace devsim
