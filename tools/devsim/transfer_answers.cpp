// The byte builders of the transfer server's answers, apart from its
// listener so that the remote form of the Windows test build has them too.
#include <algorithm>
#include <cstdio>

#include "siblings/synthstream/SyntheticStream.h"
#include "tools/devsim/transfer_server.h"

namespace devsim {

namespace {

// Overwrites four bytes in place, so s must already reach at + 4; 64 is written as 00 00 00 40.
void PutBigEndian(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v >> 24);
    s[at + 1] = static_cast<char>(v >> 16);
    s[at + 2] = static_cast<char>(v >> 8);
    s[at + 3] = static_cast<char>(v);
}

}  // namespace

std::string ByTimePart(const std::string& strMediaHeader40, const std::string& strData) {
    std::string head(64, '\0');
    PutBigEndian(head, 0, 64);
    PutBigEndian(head, 8, static_cast<uint32_t>(strData.size()));
    // The replacement keeps the head at 64 bytes only if the media header has at least 40; a
    // shorter one would shrink it and move the data forward.
    head.replace(24, 40, strMediaHeader40.substr(0, 40));
    return head + strData;
}

std::string ConvertibleStream(uint32_t uFrames) {
    const std::vector<uint8_t> header = synthstream::MakeMediaHeader();
    std::string s(header.begin(), header.end());
    for (uint32_t i = 0; i < uFrames; ++i) {
        const std::vector<uint8_t> frame = synthstream::MakeFrame(i, i * 40, synthstream::DefaultPayloadLength(i));
        s.append(frame.begin(), frame.end());
    }
    return s;
}

std::string ChunkedBody(const std::string& strBody, size_t uChunk) {
    std::string s;
    char szSize[32];
    // uChunk must not be zero, or the loop would never advance. Ten bytes with uChunk 4 go out as
    // chunks of 4, 4 and 2.
    for (size_t at = 0; at < strBody.size(); at += uChunk) {
        const size_t n = std::min(uChunk, strBody.size() - at);
        // The size line is bare hexadecimal: a chunk of 26 bytes starts with "1a".
        std::snprintf(szSize, sizeof(szSize), "%zx\r\n", n);
        s += szSize;
        s.append(strBody, at, n);
        s += "\r\n";
    }
    return s + "0\r\n\r\n";
}

// Each line in strExtraHeaders must bring its own line end, because the blank line that closes the
// head follows directly.
std::string HttpAnswer(const std::string& strBody, const std::string& strExtraHeaders, int iStatus,
                       const std::string& strReason) {
    return "HTTP/1.1 " + std::to_string(iStatus) + " " + strReason +
           "\r\nContent-Length: " + std::to_string(strBody.size()) + "\r\n" + strExtraHeaders + "\r\n" + strBody;
}

}  // namespace devsim
