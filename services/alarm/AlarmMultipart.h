// The two multipart modes of the alarm channel. "facealarm": the text body
// of each part goes to the page. "localAlarm": JSON parts describe
// mixed-target detections with picture references, image parts carry the
// pictures, which are stored in files under the page's save folder, one
// folder per day and per device.
//
// Both scanners keep the bytes they could not parse yet across reads and
// bound what they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gafren {

enum : uint32_t {
    FACE_PART_BUFFER_SIZE = 15360,
    FACE_READ_SIZE = 5119,
    MULTIPART_BOUNDARY_MAX = 127,
    LOCAL_ALARM_HELD_MAX = 3u * 1024 * 1024,
    LOCAL_ALARM_READ_SIZE = 3u * 1024 * 1024 - 1,
    ALARM_TARGET_KINDS = 4,
    ALARM_TARGET_REFS = 20,
    ALARM_TARGET_RECORDS_MAX = 64,
    ALARM_PICTURE_PATH_MAX = 1023,
    ALARM_SAVE_FOLDER_MAX = 255,
};

enum AlarmTargetType : uint32_t {
    ALARM_TARGET_FACE = 0,
    ALARM_TARGET_HUMAN = 1,
    ALARM_TARGET_NONMOTOR = 2,
    ALARM_TARGET_VEHICLE = 3,
};

// Face parts: "--boundary", a part head, a blank line, a text body up to CR LF.
class CFacePartScanner {
public:
    typedef std::function<void(const char* szText, uint32_t uLength)> Deliver;
    void Reset();
    // Appends the bytes and delivers every complete part in order.
    void Feed(const std::string& strBoundary, const uint8_t* pData, uint32_t uLength, const Deliver& deliver);
    uint32_t Held() const { return static_cast<uint32_t>(m_held.size()); }

private:
    std::string m_held;
};

struct AlarmPictureRef {
    std::string strId;
    std::string strKind;
    std::vector<uint8_t> data;
    std::string strExtension;
};

struct AlarmTarget {
    bool bUsed = false;
    uint32_t uType = ALARM_TARGET_FACE;
    std::string strSnapTime;
    AlarmPictureRef refs[ALARM_TARGET_REFS];
};

struct AlarmTargetRecord {
    std::string strAddress;
    uint32_t uPort = 0;
    uint32_t uChannel = 0;
    AlarmTarget targets[ALARM_TARGET_KINDS];
};

// JSON scanning of the device's texts (no full parser: the device's
// documents are read by their keys).
// The value of the quoted key "key": kind 1 a run of digits, kind 2 a string.
enum : int32_t { JSON_VALUE_NUMBER = 1, JSON_VALUE_STRING = 2 };
std::string JsonSearchValue(const std::string& strText, const std::string& strKey, int32_t iKind);
// The first '[' or '{' at or after uFrom and its closing bracket; quoted
// strings are skipped. True with [*pStart, *pEnd) the block.
bool JsonFindBlock(const std::string& strText, size_t uFrom, size_t* pStart, size_t* pEnd);

// The file-name word of a picture kind (GBK bytes).
std::string AlarmPictureKindName(const std::string& strKind, uint32_t uType);
// True when a device text may become a part of a path: not empty and no
// '/', '\\', ':', "..", or control byte.
bool IsSafeAlarmNamePart(const std::string& strPart);

// The local-alarm parts and the target records they build.
class CLocalAlarmStore {
public:
    void Reset();
    // Appends the bytes and handles every complete part.
    void Feed(const std::string& strBoundary, const uint8_t* pData, uint32_t uLength);
    void ParseMixedTargetJson(const std::string& strText);
    void MatchAlarmImage(const std::string& strHead, const uint8_t* pBody, uint32_t uLength,
                         const std::string& strContentType);
    const std::vector<AlarmTargetRecord>& Records() const { return m_records; }
    uint32_t Held() const { return static_cast<uint32_t>(m_held.size()); }
    uint32_t FilesWritten() const { return m_uFilesWritten; }

private:
    void DealAlarmPicture(AlarmTargetRecord& record);
    std::vector<AlarmTargetRecord> m_records;
    std::string m_held;
    uint64_t m_uSkip = 0;  // bytes of an oversized part still to drop
    uint32_t m_uFilesWritten = 0;
};

// The process-wide save folder of the local-alarm pictures. 0, or -1 when
// the folder is longer than ALARM_SAVE_FOLDER_MAX characters (never cut).
int32_t SetAlarmSaveFolder(const char* szFolder);
std::string GetAlarmSaveFolder();

}  // namespace gafren
