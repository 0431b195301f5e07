// The streams the embedded private stream server plays for the host's
// scripts: the synthetic numbered stream at 25 frames a second, live or
// wrapped in playback frames, optionally dropped or restarted at a seek.
#pragma once

#include <string>

#include "tools/devsim/private_stream_server.h"

namespace host {

enum EHostStreamKind { HOST_STREAM_LIVE, HOST_STREAM_PLAYBACK };

enum EHostStreamEnd {
    HOST_STREAM_HOLD,   // keep the connection open after the last frame
    HOST_STREAM_DROP,   // the device closes the connection after the last frame
    HOST_STREAM_SEEK,   // playback: half the frames, then the rest from the seek on
    HOST_STREAM_CLOSE,  // playback: the end block after the last frame
};

enum : uint32_t {
    HOST_STREAM_FRAME_MS = 40,
    HOST_STREAM_SEEK_JUMP = 1000,  // frame numbers skipped by a seek
};

uint32_t HostStreamFrames(uint32_t uSeconds);

// False (with a reason) for a combination the device does not play.
bool BuildHostStreamScript(EHostStreamKind eKind, uint32_t uSeconds, EHostStreamEnd eEnd,
                           devsim::PrivateStreamScript& script, std::string& strError);

}  // namespace host
