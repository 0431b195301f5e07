// A whole private-stream session against a device whose bytes are the
// input: the open (HTTP head, binary reply, play head, Digest resend), the
// live, audio and playback receive loops with the heartbeat running, and
// pause, resume, seek and the play-head switch from the owner's side.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/codec/Base64.h"
#include "fuzz/common/MemoryTransport.h"
#include "play/transports/CSHttpStreamTrans.h"
#include "runtime/mox.h"

using namespace gafren;

namespace {

// Runs one stream session per input over an in-memory transport. The first three input bytes
// choose the URL and credential, the owner's actions and the script settings; the rest is loaded
// as the script. Owner is handed to the open as user pointer and comes back in OnData, which
// counts bytes and other messages and answers the head switch. The atomics let callbacks update it
// from another thread.
struct Owner {
    SHttpHeadSwitch headSwitch;
    std::atomic<uint64_t> uBytes{0};
    std::atomic<int> iEnds{0};
};

// The owner's side of the head switch: drained at once when a switch waits.
int OnData(int msg, int, const uint8_t* buf, uint32_t len, void* user) {
    Owner* pOwner = static_cast<Owner*>(user);
    if (msg == TRANS_MSG_DATA) {
        volatile uint8_t sum = 0;
        // Reading every byte lets a sanitizer catch a bad pointer or length; the volatile sum
        // keeps the loop from being optimised away.
        for (uint32_t i = 0; i < len; ++i)
            sum = static_cast<uint8_t>(sum + buf[i]);
        pOwner->uBytes += len;
    } else {
        ++pOwner->iEnds;
    }
    if (pOwner->headSwitch.byPending.load() != 0) pOwner->headSwitch.byDrained.store(1);
    return 0;
}

SHttpTimings FuzzTimings() {
    SHttpTimings t;
    t.uConnectMs = 50;
    t.uSendMs = 50;
    t.uHeadMs = 200;
    t.uReplyReadMs = 20;
    t.uCommandReplyMs = 20;
    t.uPlayHeadWaitMs = 20;
    t.uHeartbeatMs = 5;
    t.uHeartbeatSendMs = 5;
    t.uCommandSendMs = 20;
    t.uLiveReadMs = 2;
    t.uAudioReadMs = 2;
    t.uPlaybackReadMs = 5;
    t.uSeekReadMs = 2;
    t.uSeekPauseMs = 5;
    t.uPausePollMs = 1;
    return t;
}

// The audio URL must stay at index 5, which the test function compares against to choose
// OpenAudio.
const char* const kUrls[] = {
    "http://127.0.0.1:8080/SDK/play/101/001",   "http://127.0.0.1/sdk/play/1901/002?token=x",
    "http://127.0.0.1/sdk/playback/101",        "http://127.0.0.1/sdk/PlayBack/101?userName=admin",
    "http://127.0.0.1/sdk/reverseplayback/101", "http://127.0.0.1/sdk/audio/1",
};

}  // namespace

// libFuzzer calls this once before the first input, so the transport maker is in place before any
// session opens.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MOX_Init();
    gafren::SetHttpTransportMaker(&fuzzmem::CMemoryTransport::Make);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzmem::CInput in(data, size);
    const uint8_t byUrl = in.Byte();
    const uint8_t byActions = in.Byte();
    const uint8_t byRead = in.Byte();
    // For byRead 0x86 (134), 134 % 4 is 2, so the third argument is 1 + 33 = 34, and the set high
    // bit makes the fourth 5.
    fuzzmem::CScript::Get().Load(in.Rest(), in.RestSize(), byRead % 4 == 0 ? 0u : 1u + byRead / 4,
                                 (byRead & 0x80) != 0 ? 5u : 0u);
    // Encoded once per process and reused by later inputs.
    static char* s_szBasic = Base64Encode(0, "admin:Secr3t");
    static char* s_szDigest = Base64Encode(0, "admin:Secr3t:digest");
    const char* szCredential = (byUrl & 0x80) != 0 ? s_szDigest : s_szBasic;
    const char* szUrl = kUrls[(byUrl & 0x7F) % (sizeof(kUrls) / sizeof(kUrls[0]))];

    // Declared before trans and so destroyed after it, which keeps the callback's user pointer
    // valid while trans is torn down.
    Owner owner;
    CSHttpStreamTrans trans;
    trans.SetDataCallBack(&OnData, (byActions & 1) != 0 ? &owner.headSwitch : nullptr);
    trans.SetTimings(FuzzTimings());
    uint8_t abyHead[1024];
    uint32_t uHeadLen = (byActions & 2) != 0 ? 16 : sizeof(abyHead);  // a short buffer is refused
    int32_t rc = 0;
    if ((byUrl & 0x7F) % (sizeof(kUrls) / sizeof(kUrls[0])) == 5) {
        rc = trans.OpenAudio(szUrl, szCredential, abyHead, &uHeadLen, &owner);
    } else {
        rc = trans.Open(szUrl, szCredential, abyHead, &uHeadLen, &owner, "20240102T030405Z", "20240102T235958Z",
                        "?modelErrorCode=true");
    }
    if (rc == 0) {
        trans.StartRecv();
        // The bits are independent and run in this order: 12 pauses and then resumes, 36 pauses
        // and then seeks with malformed times.
        if ((byActions & 4) != 0) trans.Pause();
        if ((byActions & 8) != 0) trans.Resume();
        if ((byActions & 16) != 0) trans.SetTime("20240102T050607Z", nullptr);
        if ((byActions & 32) != 0) trans.SetTime("2024-13-45", "garbage");
    }
    trans.Close();
    return 0;
}
