// The merge of the two raw frame files by global time into the output file.
#include <cstring>

#include "core/state/DebugLog.h"
#include "services/mix/CSycAudioVideoFile.h"
#include "services/mix/MixSecretKey.h"
#include "services/mix/MixVelq.h"

namespace gafren {

// What the merge carries from step to step. lastGlobal and uLastStamp belong to the record chosen
// last, and the distances of new records are measured from it. The two flags are set when a reader
// reaches the end of its file.
struct CSycAudioVideoFile::MERGE_STATE {
    MERGE_STATE(MOX_HANDLE hVideo, MOX_HANDLE hAudio) : video(hVideo, RAW_VIDEO), audio(hAudio, RAW_AUDIO) {}
    MIX_GLOBAL_TIME lastGlobal;
    uint32_t uLastStamp = 0;
    CRawFrameReader video;
    CRawFrameReader audio;
    bool bVideoOver = false;
    bool bAudioOver = false;
    // The three record slots: handed around by pointer, never copied.
    RAW_RECORD slots[3];
};

namespace {

MOX_HANDLE OpenForReading(const std::string& strPath) {
    MOX_HANDLE hFile = MOX_OpenFile(strPath.c_str(), MOX_FILE_READ, 0);
    return hFile == MOX_INVALID_FILE ? nullptr : hFile;
}

// Closes both raw files on every way out of the merge.
struct RAW_FILES {
    // Null means the file was not opened, and the destructor skips it.
    MOX_HANDLE hVideo = nullptr;
    MOX_HANDLE hAudio = nullptr;
    ~RAW_FILES() {
        if (hVideo) MOX_CloseFile(hVideo);
        if (hAudio) MOX_CloseFile(hAudio);
    }
};

bool Present(const RAW_RECORD* p) { return p && p->eType != RAW_NONE; }

}  // namespace

// The record nearer to the last output goes out and the other is kept for the next step. With
// video at 40 and audio at 20, the audio goes out and the video is kept; at 40 and 40 the video
// goes first and the audio is kept. If just one is present it goes out and nothing is kept.
void CSycAudioVideoFile::ChooseNextRecord(RAW_RECORD* pA, int32_t iDistA, RAW_RECORD* pB, int32_t iDistB,
                                          RAW_RECORD** ppOut, RAW_RECORD** ppKeep) {
    RAW_RECORD* pOut = nullptr;
    RAW_RECORD* pKeep = nullptr;
    if (Present(pA) && Present(pB)) {
        if (pA->eType != pB->eType) {
            RAW_RECORD* pVideo = pA->eType == RAW_VIDEO ? pA : pB;
            RAW_RECORD* pAudio = pA->eType == RAW_VIDEO ? pB : pA;
            const int32_t iDistV = pA->eType == RAW_VIDEO ? iDistA : iDistB;
            const int32_t iDistAu = pA->eType == RAW_VIDEO ? iDistB : iDistA;
            pOut = iDistV <= iDistAu ? pVideo : pAudio;
            pKeep = iDistV <= iDistAu ? pAudio : pVideo;
        } else if (iDistA == iDistB) {
            pOut = pA;  // the second of a tie is dropped
        } else {
            pOut = iDistA < iDistB ? pA : pB;
            pKeep = iDistA < iDistB ? pB : pA;
        }
    } else if (Present(pA)) {
        pOut = pA;
    } else if (Present(pB)) {
        pOut = pB;
    }
    if (ppOut) *ppOut = pOut;
    if (ppKeep) *ppKeep = pKeep;
}

// Skips frames that are not later than the last output, so video with an equal time is dropped
// too. True means either a loaded record or the end of the file, which bVideoOver tells apart;
// false is a failed read.
bool CSycAudioVideoFile::LoadNextVideo(MERGE_STATE& state, RAW_RECORD* pRecord) {
    for (;;) {
        const ERawRead eRead = state.video.Read(pRecord, m_bStop);
        if (eRead == RAW_READ_FAILED) return false;
        if (eRead == RAW_READ_END) {
            state.bVideoOver = true;
            return true;
        }
        const int32_t iDist = GetGlobalTimeDistance(state.lastGlobal, pRecord->global);
        if (iDist > 0) return true;
        WriteDebugLog("Drop video frame %u: %d ms from the last output", pRecord->uUnfixedStamp, iDist);
    }
}

// Works like LoadNextVideo, but a record with the same global time as the last output is accepted.
// Audio from before the first video frame has a negative distance and is dropped here.
bool CSycAudioVideoFile::LoadNextAudio(MERGE_STATE& state, RAW_RECORD* pRecord) {
    for (;;) {
        const ERawRead eRead = state.audio.Read(pRecord, m_bStop);
        if (eRead == RAW_READ_FAILED) return false;
        if (eRead == RAW_READ_END) {
            state.bAudioOver = true;
            return true;
        }
        const int32_t iDist = GetGlobalTimeDistance(state.lastGlobal, pRecord->global);
        if (iDist >= 0) {
            // Onto the video's time base: the last output's stamp and the distance.
            uint64_t uStamp = static_cast<uint64_t>(state.uLastStamp) + static_cast<uint64_t>(iDist) + (iDist == 0);
            // After a last stamp of 5000, a distance of 20 gives 5020 and a distance of 0 gives
            // 5001, so the stamp still moves on. Past the wrap, 95443710 plus 20 becomes 13. The
            // sum is 64 bits wide and cannot overflow before the test.
            if (uStamp > MIX_STAMP_WRAP) uStamp -= MIX_STAMP_WRAP;
            pRecord->SetStamp(static_cast<uint32_t>(uStamp));
            return true;
        }
        WriteDebugLog("Drop audio frame %u: %d ms from the last output", pRecord->uSeq, iDist);
    }
}

// Puts one more record beside the held one, sends out the nearer and holds the other. With the
// last output at 0, held video at 40 and new audio at 20, the audio goes out. The next audio at 60
// is then 40 away and the video 20, so the video goes out and the audio is held. False means a
// stop or a failed read; pOut points into a slot and is good until the next step.
bool CSycAudioVideoFile::MixStep(MERGE_STATE& state, RAW_RECORD*& pHeld, RAW_RECORD*& pOut) {
    pOut = nullptr;
    if (m_bStop.load()) return false;
    // A slot that neither the held record nor the one loaded uses.
    auto FreeSlot = [&](const RAW_RECORD* pBusy) {
        // At most two of the three slots are excluded, so one is always found. The record sent out
        // by the previous step is packed by now, so its slot may be filled again.
        for (RAW_RECORD& slot : state.slots)
            if (&slot != pHeld && &slot != pBusy) return &slot;
        return static_cast<RAW_RECORD*>(nullptr);
    };
    RAW_RECORD* pFirst = nullptr;
    RAW_RECORD* pSecond = nullptr;
    if (!Present(pHeld)) {
        pHeld = nullptr;
        if (state.bVideoOver) {
            WriteDebugLog("No Video data to load, quit mix proc please!");
            return true;
        }
        pFirst = FreeSlot(nullptr);
        if (!LoadNextVideo(state, pFirst)) return false;
        // Once the audio has ended, video is loaded alone and goes straight out.
        if (!state.bAudioOver) {
            pSecond = FreeSlot(pFirst);
            if (!LoadNextAudio(state, pSecond)) return false;
        }
    } else if (pHeld->eType == RAW_VIDEO) {
        // Held video is matched with the next audio first; only when the audio has ended is the
        // next video loaded beside it.
        pFirst = pHeld;
        pSecond = FreeSlot(nullptr);
        if (!state.bAudioOver) {
            if (!LoadNextAudio(state, pSecond)) return false;
        } else if (!state.bVideoOver) {
            if (!LoadNextVideo(state, pSecond)) return false;
        } else {
            pSecond = nullptr;
        }
    } else {
        // Held audio waits for the next video frame, as nothing may be chosen before both sides
        // have been compared.
        pFirst = pHeld;
        if (!state.bVideoOver) {
            pSecond = FreeSlot(nullptr);
            if (!LoadNextVideo(state, pSecond)) return false;
        }
    }
    // Measured again for the held record too, because lastGlobal has moved since it was loaded.
    // The 0 for an absent record is not used by the choice.
    const int32_t iDistFirst = Present(pFirst) ? GetGlobalTimeDistance(state.lastGlobal, pFirst->global) : 0;
    const int32_t iDistSecond = Present(pSecond) ? GetGlobalTimeDistance(state.lastGlobal, pSecond->global) : 0;
    RAW_RECORD* pKeep = nullptr;
    ChooseNextRecord(pFirst, iDistFirst, pSecond, iDistSecond, &pOut, &pKeep);
    pHeld = pKeep;
    if (pOut) {
        // From here on, distances and audio stamps are counted from this record.
        state.lastGlobal = pOut->global;
        state.uLastStamp = pOut->Stamp();
    }
    return true;
}

// Hands a record to the output in two calls, the info block and then the frame; the frame is not
// sent if the info was refused. A record with an empty frame or another type fails the merge.
bool CSycAudioVideoFile::PackRawData(const RAW_RECORD& record) {
    if (record.frame.empty() || (record.eType != RAW_VIDEO && record.eType != RAW_AUDIO)) return false;
    const bool bVideo = record.eType == RAW_VIDEO;
    std::optional<int32_t> iResult = MixVelq(&VELQ_API::pVELQ_InputData, "InputData", m_hOutput,
                                             static_cast<int32_t>(bVideo ? VELQ_DATA_VIDEO_INFO : VELQ_DATA_AUDIO_INFO),
                                             static_cast<const uint8_t*>(record.abInfo), record.InfoSize());
    if (MixVelqOk(iResult))
        iResult = MixVelq(&VELQ_API::pVELQ_InputData, "InputData", m_hOutput,
                          static_cast<int32_t>(bVideo ? VELQ_DATA_VIDEO_FRAME : VELQ_DATA_AUDIO_FRAME),
                          static_cast<const uint8_t*>(record.frame.data()), static_cast<uint32_t>(record.frame.size()));
    if (!MixVelqOk(iResult)) {
        WriteDebugLog("[MUX] VELQ_InputData failed: 0x%08x", MixVelqCode(iResult));
        return false;
    }
    return true;
}

// Sets the progress only and is called at the successful ends as well; the failure status comes
// from Fail.
void CSycAudioVideoFile::MergeFailed() { m_iProgress.store(MIX_PROGRESS_MERGED); }

// Creates and starts the output, then writes the records into it. On success m_hOutput is left
// running for MixThread to stop; on failure Fail reaches it through Release.
bool CSycAudioVideoFile::MixAndRepack() {
    WriteDebugLog("Start pack video and audio rawdata by global time order...");
    if (m_bStop.load() || !m_tempFolder.Exists() || m_strOutput.empty()) {
        MergeFailed();
        return false;
    }
    // Declared ahead of the merge state, so the files close after the readers that use them are
    // gone. They are also closed before MixThread goes on to remove the folder.
    RAW_FILES files;
    files.hVideo = OpenForReading(m_tempFolder.VideoRawPath());
    if (!files.hVideo) {
        WriteDebugLog("Open Video raw file failed: %s", m_tempFolder.VideoRawPath().c_str());
        MergeFailed();
        return false;
    }
    files.hAudio = OpenForReading(m_tempFolder.AudioRawPath());
    if (!files.hAudio) {
        WriteDebugLog("Open Audio raw file failed: %s", m_tempFolder.AudioRawPath().c_str());
        MergeFailed();
        return false;
    }

    QOR_MEDIAINFO output;
    ParseMediaHeader(m_abVideoHeader, &output);
    // The output header is the video's own, with another system format and the audio fields of the
    // header taken during the audio parses.
    output.system_format = MIX_OUTPUT_SYSTEM_FORMAT;
    output.audio_format = m_audioHeader.audio_format;
    output.audio_channels = m_audioHeader.audio_channels;
    output.audio_bits_per_sample = m_audioHeader.audio_bits_per_sample;
    output.audio_samplesrate = m_audioHeader.audio_samplesrate;
    output.audio_bitrate = m_audioHeader.audio_bitrate;
    uint8_t abOutput[QOR_MEDIAINFO_SIZE];
    BuildMediaHeader(&output, abOutput);
    VELQ_CREATE_PARAM param;
    std::memset(&param, 0, sizeof(param));
    param.pMediaInfo = abOutput;
    param.nHeaderLen = VELQ_HEADER_LEN;
    param.nTargetType = VELQ_TARGET_MIX;
    const std::optional<int32_t> iCreate = MixVelq(&VELQ_API::pVELQ_Create, "Create", &m_hOutput, &param);
    if (!MixVelqOk(iCreate) || !m_hOutput) {
        WriteDebugLog("VELQ_Create failed: 0x%08x", MixVelqCode(iCreate));
        // Keeps Release from stopping a handle whose creation failed.
        m_hOutput = nullptr;
        MergeFailed();
        return false;
    }
    const uint32_t uEncrypted = m_uEncrypted.load();
    if (uEncrypted != 0) {
        // Flags 1 and 2 select key type 3, any other nonzero flag selects 2. The output is given a
        // key only if the video was encrypted, and before it is started.
        const uint32_t uKeyType = uEncrypted == MIX_CRYPT_FLAG_1 || uEncrypted == MIX_CRYPT_FLAG_2
                                      ? MIX_OUTPUT_KEY_TYPE_1
                                      : MIX_OUTPUT_KEY_TYPE_2;
        if (!SetHandleKey(m_hOutput, uKeyType)) {
            MergeFailed();
            return false;
        }
    }
    const std::optional<int32_t> iStart =
        MixVelq(&VELQ_API::pVELQ_Start, "Start", m_hOutput, static_cast<void*>(nullptr), m_strOutput.c_str());
    if (!MixVelqOk(iStart)) {
        WriteDebugLog("VELQ_Start failed: 0x%08x", MixVelqCode(iStart));
        MergeFailed();
        return false;
    }

    m_iProgress.store(MIX_PROGRESS_OUTPUT);
    MERGE_STATE state(files.hVideo, files.hAudio);
    RAW_RECORD* pFirst = &state.slots[0];
    const ERawRead eFirst = state.video.Read(pFirst, m_bStop);
    if (eFirst != RAW_READ_OK) {
        WriteDebugLog("Load first video rawdata failed");
        MergeFailed();
        // A failed read is an error, while a file that ends at once still counts as success.
        if (eFirst == RAW_READ_FAILED) return false;
        // the video file holds no record: an output without frames
        WriteDebugLog("Pack video and audio rawdata OK! %s", m_strOutput.c_str());
        return true;
    }
    // The first video frame is packed outside MixStep because there is no earlier output to
    // measure it from; it sets the time base for all that follows.
    state.lastGlobal = pFirst->global;
    state.uLastStamp = pFirst->Stamp();
    if (!PackRawData(*pFirst)) {
        WriteDebugLog("Pack first video rawdata failed");
        MergeFailed();
        return false;
    }

    m_iProgress.store(MIX_PROGRESS_MERGING);
    RAW_RECORD* pHeld = nullptr;
    while (!m_bStop.load()) {
        RAW_RECORD* pOut = nullptr;
        if (!MixStep(state, pHeld, pOut)) break;
        if (pOut && !PackRawData(*pOut)) break;
        // The merge ends with the video. The record chosen in this step has been packed already,
        // and audio left in the raw file is not read.
        if (state.bVideoOver) {
            WriteDebugLog("Pack video and audio rawdata OK! %s", m_strOutput.c_str());
            MergeFailed();  // 80 until the output has stopped
            return true;
        }
    }
    WriteDebugLog("Cycle pack raw video/audio frame failed");
    MergeFailed();
    return false;
}

}  // namespace gafren
