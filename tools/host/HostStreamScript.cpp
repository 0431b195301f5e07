/*
 * Turns a stream kind, a length in seconds and an ending into the list of steps that the private
 * stream server plays. BuildHostStreamScript checks the request first, then generates numbered
 * synthetic frames as one byte string, wraps them for playback and queues them as send steps. The
 * ending decides what follows the frames: nothing, a close, an end block, or a wait for the seek
 * command with a second batch after it. No state is kept between calls; the result is in the
 * caller's script.
 */
#include "tools/host/HostStreamScript.h"

#include <vector>

#include "siblings/synthstream/SyntheticStream.h"

namespace host {

namespace {

enum : uint32_t {
    // 1000 / 40 = 25. The division is an integer one, so a frame time that does not divide 1000
    // would make streams shorter than the seconds asked for.
    HOST_STREAM_FPS = 1000 / HOST_STREAM_FRAME_MS,
    HOST_STREAM_MAX_SECONDS = 600,
    HOST_STREAM_PIECE = 1400,  // one loopback segment's worth per write
};

// Numbers and time stamps advance separately: frame n of the batch gets number uFirst + n and
// stamp uFirstStampMs + n * 40. The caller has to pass a first stamp that matches uFirst.
std::string Frames(uint32_t uFirst, uint32_t uCount, uint32_t uFirstStampMs) {
    std::string out;
    for (uint32_t n = 0; n < uCount; ++n) {
        const uint32_t uNumber = uFirst + n;
        const std::vector<uint8_t> frame = synthstream::MakeFrame(uNumber, uFirstStampMs + n * HOST_STREAM_FRAME_MS,
                                                                  synthstream::DefaultPayloadLength(uNumber));
        out.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    }
    return out;
}

devsim::PsStep Send(const std::string& strBytes) {
    devsim::PsStep step;
    step.eKind = devsim::PsStep::Send;
    step.strBytes = strBytes;
    step.uPiece = HOST_STREAM_PIECE;
    return step;
}

}  // namespace

uint32_t HostStreamFrames(uint32_t uSeconds) { return uSeconds * HOST_STREAM_FPS; }

bool BuildHostStreamScript(EHostStreamKind eKind, uint32_t uSeconds, EHostStreamEnd eEnd,
                           devsim::PrivateStreamScript& script, std::string& strError) {
    // Checked before any multiplication: the longest stream is 600 * 25 = 15000 frames, far from
    // overflowing uint32_t.
    if (uSeconds == 0 || uSeconds > HOST_STREAM_MAX_SECONDS) {
        strError = "the stream lasts 1 to " + std::to_string(HOST_STREAM_MAX_SECONDS) + " seconds";
        return false;
    }
    if (eKind == HOST_STREAM_LIVE && (eEnd == HOST_STREAM_SEEK || eEnd == HOST_STREAM_CLOSE)) {
        strError = "a live stream has no seek and no end block";
        return false;
    }
    const uint32_t uFrames = HostStreamFrames(uSeconds);
    auto wrap = [eKind](const std::string& strFrames) {
        return eKind == HOST_STREAM_PLAYBACK ? devsim::PsFrame(devsim::PS_FRAME_STREAM, strFrames) : strFrames;
    };
    // Cleared only after both checks, so a refused request leaves the caller's script as it was.
    script.steps.clear();
    script.bCloseAtEnd = false;
    if (eEnd == HOST_STREAM_SEEK) {
        // The device plays on from the new position only once it was asked to.
        const uint32_t uHalf = uFrames / 2;
        script.steps.push_back(Send(wrap(Frames(0, uHalf, 0))));
        devsim::PsStep wait;
        wait.eKind = devsim::PsStep::WaitCommand;
        wait.uCode = devsim::PS_CMD_SEEK;
        script.steps.push_back(wait);
        // For one second there are 25 frames: 0 to 11 go out first, then, after the seek, 13 more
        // numbered 1012 to 1024. The stamps jump along with the numbers, from 440 to 1012 * 40 =
        // 40480 ms.
        const uint32_t uFirst = uHalf + HOST_STREAM_SEEK_JUMP;
        script.steps.push_back(Send(wrap(Frames(uFirst, uFrames - uHalf, uFirst * HOST_STREAM_FRAME_MS))));
        return true;
    }
    // HOST_STREAM_HOLD adds no step after this one.
    script.steps.push_back(Send(wrap(Frames(0, uFrames, 0))));
    if (eEnd == HOST_STREAM_CLOSE) script.steps.push_back(Send(devsim::PsFrame(devsim::PS_FRAME_END, "")));
    if (eEnd == HOST_STREAM_DROP) {
        devsim::PsStep close;
        close.eKind = devsim::PsStep::Close;
        script.steps.push_back(close);
    }
    return true;
}

}  // namespace host
