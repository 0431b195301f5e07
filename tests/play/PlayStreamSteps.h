// The synthetic stream and the private stream server's script steps that
// the play-road tests feed their ports with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "siblings/synthstream/SyntheticStream.h"
#include "tools/devsim/private_stream_server.h"

namespace playtest {

// Frames uFirst.. of the synthetic stream, back to back.
inline std::string Frames(uint32_t uFirst, uint32_t uCount) {
    std::string out;
    for (uint32_t n = uFirst; n < uFirst + uCount; ++n) {
        const std::vector<uint8_t> f = synthstream::MakeFrame(n, n * 10u, synthstream::DefaultPayloadLength(n));
        out.append(reinterpret_cast<const char*>(f.data()), f.size());
    }
    return out;
}

// Steps of the private stream server's script.
inline devsim::PsStep Send(const std::string& strBytes, uint32_t uPiece = 0) {
    devsim::PsStep s;
    s.eKind = devsim::PsStep::Send;
    s.strBytes = strBytes;
    s.uPiece = uPiece;
    return s;
}
inline devsim::PsStep CloseNow() {
    devsim::PsStep s;
    s.eKind = devsim::PsStep::Close;
    return s;
}

}  // namespace playtest
