/*
 * Cuts two kinds of multipart stream into parts and stores the alarm pictures that one of them
 * carries. Both feeds hold the bytes as they arrive until a part is complete, then drop what was
 * used. The face scanner hands each text to a callback. The local-alarm store turns a JSON part
 * into target records, matches later image parts to them by kind and id, and writes the matches to
 * files, so the JSON must come before its images. The save folder is shared by the whole process
 * under a lock.
 */
#include "services/alarm/AlarmMultipart.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "core/state/DebugLog.h"
#include "runtime/mox.h"

namespace gafren {

namespace {

std::mutex g_saveFolderLock;
std::string g_strSaveFolder;

const char kBlankLine[] = "\r\n\r\n";
const char kLineEnd[] = "\r\n";
enum : size_t { BLANK_LINE_LEN = 4, LINE_END_LEN = 2 };

std::string Pattern(const std::string& strBoundary) { return "--" + strBoundary; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of a part-head field: after "name:", blanks skipped, up to CR LF.
bool HeadField(const std::string& head, const char* szName, std::string* pValue) {
    // The name is matched with its case, at its first occurrence anywhere in the head. If it is
    // missing, *pValue is left as it was.
    const size_t at = head.find(szName);
    if (at == std::string::npos) return false;
    size_t v = at + std::strlen(szName);
    if (v < head.size() && head[v] == ':') ++v;
    while (v < head.size() && head[v] == ' ')
        ++v;
    // The head is cut off before its blank line, so its last field has no CR LF and runs to the
    // end.
    const size_t end = head.find(kLineEnd, v);
    *pValue = head.substr(v, end == std::string::npos ? std::string::npos : end - v);
    return true;
}

// The index just past the closing quote of the string starting at `open`.
size_t SkipString(const std::string& s, size_t open) {
    size_t i = open + 1;
    while (i < s.size()) {
        if (s[i] == '\\') {
            // An escape takes the next character along, so an escaped quote does not end the
            // string. If this steps past the end, the loop test stops it.
            i += 2;
            continue;
        }
        if (s[i] == '"') return i + 1;
        ++i;
    }
    return std::string::npos;
}

struct KindWord {
    const char* szKind;
    const char* szWord;
};
// File-name words, GBK.
const KindWord kKindWords[] = {
    {"humanImage", "\xC8\xCB\xCC\xE5-\xC8\xCB\xCC\xE5"},
    {"humanBackgroundImage", "\xC8\xCB\xCC\xE5-\xB1\xB3\xBE\xB0\xCD\xBC"},
    {"faceImage", "\xC8\xCB\xC1\xB3-\xC8\xCB\xC1\xB3"},
    {"faceBackgroundImage", "\xC8\xCB\xC1\xB3-\xB1\xB3\xBE\xB0\xCD\xBC"},
    {"nonMotorImage", "\xB7\xC7\xBB\xFA\xB6\xAF\xB3\xB5-\xB3\xB5\xC9\xED"},
    {"nonMotorBackgroundImage", "\xB7\xC7\xBB\xFA\xB6\xAF\xB3\xB5-\xB1\xB3\xBE\xB0\xCD\xBC"},
    {"vehicleImage", "\xBB\xFA\xB6\xAF\xB3\xB5-\xB3\xB5\xC9\xED"},
    {"vehicleBackgroundImage", "\xBB\xFA\xB6\xAF\xB3\xB5-\xB1\xB3\xBE\xB0\xCD\xBC"},
    {"faceLibImage", "\xC8\xCB\xC1\xB3-\xD0\xA1\xCD\xBC"},
    {"humanMergeImage", "\xC8\xCB\xCC\xE5-\xCF\xB8\xBD\xDA\xCD\xBC"},
    {"otherImage", "\xC6\xE4\xCB\xFB\xC4\xBF\xB1\xEA-\xD0\xA1\xCD\xBC"},
    {"otherBackgroundImage", "\xC6\xE4\xCB\xFB\xC4\xBF\xB1\xEA-\xB1\xB3\xBE\xB0\xCD\xBC"},
};
// Plates are kept out of the table because their word also depends on the type of the target.
const char kPlateKind[] = "plateImage";
const char kPlateNonMotor[] = "\xB7\xC7\xBB\xFA\xB6\xAF\xB3\xB5-\xB3\xB5\xC5\xC6";
const char kPlateVehicle[] = "\xBB\xFA\xB6\xAF\xB3\xB5-\xB3\xB5\xC5\xC6";
const char kUnknownWord[] = "\xCE\xB4\xD6\xAA";
const char kMixedPrefix[] = "\xBB\xEC\xBA\xCF\xC4\xBF\xB1\xEA-";

struct TargetKind {
    const char* szQuoted;
    uint32_t uType;
};
// The quotes belong to the search text, so a longer name that merely contains Human does not
// match. The table order is the order in which target slots are filled.
const TargetKind kTargetKinds[] = {
    {"\"Face\"", ALARM_TARGET_FACE},
    {"\"Human\"", ALARM_TARGET_HUMAN},
    {"\"NonMotor\"", ALARM_TARGET_NONMOTOR},
    {"\"Vehicle\"", ALARM_TARGET_VEHICLE},
};

uint32_t ToUint(const std::string& digits) {
    uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit sum cannot wrap. A value past 32 bits, such as
        // 4294967296, gives 0, the same as no digits at all.
        if (v > 0xFFFFFFFFull) return 0;
    }
    return static_cast<uint32_t>(v);
}

bool EnsureDir(const std::string& path) {
    if (MOX_DIR_T* dir = MOX_OpenDir(path.c_str())) {
        MOX_CloseDir(dir);
        return true;
    }
    return MOX_MakeDir(path.c_str()) == MOX_OK;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& data) {
    MOX_HANDLE h = MOX_OpenFile(path.c_str(), MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, MOX_MODE_WRITABLE);
    if (h == MOX_INVALID_FILE) return false;
    uint32_t written = 0;
    // A short write is a failure too; the partial file is then deleted rather than left as a
    // cut-off picture.
    const bool ok =
        MOX_WriteFile(h, data.data(), static_cast<uint32_t>(data.size()), &written) == MOX_OK && written == data.size();
    MOX_CloseFile(h);
    if (!ok) MOX_DeleteFile(path.c_str());
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Face parts
// ---------------------------------------------------------------------------

void CFacePartScanner::Reset() { m_held.clear(); }

// Delivers the first line after each part's head, without its CR LF. An unfinished part stays in
// m_held and is scanned again when more bytes come, so a part may be spread over several calls.
void CFacePartScanner::Feed(const std::string& strBoundary, const uint8_t* pData, uint32_t uLength,
                            const Deliver& deliver) {
    if (pData == nullptr || uLength == 0 || strBoundary.empty() || strBoundary.size() > MULTIPART_BOUNDARY_MAX) {
        return;
    }
    // Only the older bytes are given up if the new piece fits by itself; the scan then goes on
    // with that piece alone.
    if (m_held.size() + uLength > FACE_PART_BUFFER_SIZE) {
        m_held.clear();  // no complete part within the buffer: the held bytes are dropped
        if (uLength > FACE_PART_BUFFER_SIZE) return;
    }
    m_held.append(reinterpret_cast<const char*>(pData), uLength);
    const std::string pattern = Pattern(strBoundary);
    size_t pos = 0;
    bool delivered = false;
    while (pos < m_held.size()) {
        const size_t mark = m_held.find(pattern, pos);
        if (mark == std::string::npos) break;
        const size_t blank = m_held.find(kBlankLine, mark + pattern.size());
        if (blank == std::string::npos) break;
        const size_t body = blank + BLANK_LINE_LEN;
        const size_t end = m_held.find(kLineEnd, body);
        if (end == std::string::npos) break;
        const std::string text = m_held.substr(body, end - body);
        // The pointer refers to a local copy, so it is valid only until the callback returns.
        deliver(text.c_str(), static_cast<uint32_t>(text.size()));
        delivered = true;
        pos = end;
    }
    if (delivered) m_held.erase(0, pos);
}

// ---------------------------------------------------------------------------
// JSON scanning
// ---------------------------------------------------------------------------

std::string JsonSearchValue(const std::string& strText, const std::string& strKey, int32_t iKind) {
    // Looks only at the first place the quoted key occurs, at any nesting depth, so passing one
    // object's text limits the search to it. Strings come back raw, with their escapes left in; a
    // missing key gives an empty string.
    const std::string quoted = "\"" + strKey + "\"";
    size_t at = strText.find(quoted);
    if (at == std::string::npos) return std::string();
    size_t i = at + quoted.size();
    while (i < strText.size() && IsBlank(strText[i]))
        ++i;
    if (i >= strText.size() || strText[i] != ':') return std::string();
    ++i;
    while (i < strText.size() && IsBlank(strText[i]))
        ++i;
    // Only plain digits are taken: 12.5 gives 12, while -3 or a quoted number gives an empty
    // string.
    if (iKind == JSON_VALUE_NUMBER) {
        size_t end = i;
        while (end < strText.size() && strText[end] >= '0' && strText[end] <= '9')
            ++end;
        return strText.substr(i, end - i);
    }
    if (i >= strText.size() || strText[i] != '"') return std::string();
    const size_t close = SkipString(strText, i);
    if (close == std::string::npos) return strText.substr(i + 1);
    // close is one past the ending quote. For "ab" with its opening quote at index 10, close is 14
    // and the length is 14 - 1 - 11 = 2.
    return strText.substr(i + 1, close - 1 - (i + 1));
}

// Finds the next object or array from uFrom on and gives it as a half-open range. uFrom must lie
// outside a string, because the first quote met is taken as an opening one. The outputs are
// written only on success.
bool JsonFindBlock(const std::string& strText, size_t uFrom, size_t* pStart, size_t* pEnd) {
    size_t i = uFrom;
    // Commas, colons and stray closing brackets are stepped over, so a walk through an array's
    // elements passes the separators and ends with false after the last one.
    while (i < strText.size() && strText[i] != '[' && strText[i] != '{') {
        if (strText[i] == '"') {
            i = SkipString(strText, i);
            if (i == std::string::npos) return false;
            continue;
        }
        ++i;
    }
    if (i >= strText.size()) return false;
    const size_t start = i;
    std::vector<char> stack;
    while (i < strText.size()) {
        const char c = strText[i];
        if (c == '"') {
            i = SkipString(strText, i);
            if (i == std::string::npos) return false;
            continue;
        }
        if (c == '{' || c == '[') {
            stack.push_back(c);
        } else if (c == '}' || c == ']') {
            // The stack holds the brackets still open, and a closing one must match the latest:
            // {[} is refused.
            if (stack.empty() || stack.back() != (c == '}' ? '{' : '[')) return false;
            stack.pop_back();
            if (stack.empty()) {
                *pStart = start;
                *pEnd = i + 1;
                return true;
            }
        }
        ++i;
    }
    return false;
}

// A plate on a target that is neither non-motor nor vehicle keeps its kind as the word. Any other
// kind outside the table gives one fixed word, so free text from the device does not reach the
// file name through here.
std::string AlarmPictureKindName(const std::string& strKind, uint32_t uType) {
    for (const KindWord& w : kKindWords) {
        if (strKind == w.szKind) return w.szWord;
    }
    if (strKind == kPlateKind) {
        if (uType == ALARM_TARGET_NONMOTOR) return kPlateNonMotor;
        if (uType == ALARM_TARGET_VEHICLE) return kPlateVehicle;
        return strKind;
    }
    return kUnknownWord;
}

// Decides whether text from the device may be one component of a path; separators and ".." could
// lead out of the intended folder.
bool IsSafeAlarmNamePart(const std::string& strPart) {
    if (strPart.empty() || strPart.find("..") != std::string::npos) return false;
    // As unsigned char, bytes from 0x80 up do not compare as negative and so are not refused as
    // control characters.
    for (unsigned char c : strPart) {
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Local-alarm parts and pictures
// ---------------------------------------------------------------------------

void CLocalAlarmStore::Reset() {
    // Only the stream state is dropped. The records of the last report stay, so later images can
    // still match them.
    m_held.clear();
    m_uSkip = 0;
}

void CLocalAlarmStore::Feed(const std::string& strBoundary, const uint8_t* pData, uint32_t uLength) {
    if (pData == nullptr || uLength == 0 || strBoundary.empty() || strBoundary.size() > MULTIPART_BOUNDARY_MAX) {
        return;
    }
    // Throws away the rest of a body too long to hold. With 300 bytes left to skip and 1000
    // arriving, 700 go on to the scan.
    if (m_uSkip > 0) {
        const uint32_t drop = static_cast<uint32_t>(m_uSkip < uLength ? m_uSkip : uLength);
        m_uSkip -= drop;
        pData += drop;
        uLength -= drop;
        if (uLength == 0) return;
    }
    if (m_held.size() + uLength > LOCAL_ALARM_HELD_MAX) {
        m_held.clear();  // nothing parseable within the bound
        if (uLength > LOCAL_ALARM_HELD_MAX) return;
    }
    m_held.append(reinterpret_cast<const char*>(pData), uLength);
    const std::string pattern = Pattern(strBoundary);
    size_t pos = 0;
    while (true) {
        const size_t mark = m_held.find(pattern, pos);
        if (mark == std::string::npos) {
            // keep a tail that may be the start of the next marker
            const size_t tail = m_held.size() > pattern.size() ? m_held.size() - pattern.size() : 0;
            // With 100 bytes held and a 12-byte pattern, tail is 88. pos does not move back, so
            // consumed parts are not read again.
            pos = tail > pos ? tail : pos;
            break;
        }
        // From here a break leaves pos at the marker, so the erase at the end keeps the unfinished
        // part whole.
        pos = mark;
        const size_t headStart = mark + pattern.size() + LINE_END_LEN;
        if (headStart > m_held.size()) break;
        const size_t blank = m_held.find(kBlankLine, mark + pattern.size());
        if (blank == std::string::npos) break;
        const size_t body = blank + BLANK_LINE_LEN;
        // With an empty head the blank line starts before headStart; the test keeps the
        // subtraction from wrapping.
        const std::string head = blank >= headStart ? m_held.substr(headStart, blank - headStart) : std::string();
        std::string contentType;
        if (!HeadField(head, "Content-Type", &contentType)) {
            pos = body;  // not a part we read; go on from after its head
            continue;
        }
        std::string lengthText;
        uint64_t length = 0;
        if (HeadField(head, "Content-Length", &lengthText)) {
            length = ToUint(lengthText);
        }
        // With body at 150, a length of 500 and 600 bytes held, 650 is past the end, so 50 more
        // bytes are needed.
        if (body + length > m_held.size()) {
            if (length > LOCAL_ALARM_HELD_MAX) {
                // If 1000 bytes are held and body is 200, 800 bytes of this part have already
                // come, so length less 800 remains to be skipped.
                m_uSkip = body + length - m_held.size();  // too long to hold: drop it as it comes
                m_held.clear();
                return;
            }
            break;  // the body completes with a later read
        }
        const uint8_t* pBody = reinterpret_cast<const uint8_t*>(m_held.data() + body);
        if (contentType.find("application/json") != std::string::npos) {
            const std::string text(reinterpret_cast<const char*>(pBody), static_cast<size_t>(length));
            ParseMixedTargetJson(text.substr(0, text.find('\0')));
        } else if (contentType.find("image") != std::string::npos) {
            MatchAlarmImage(head, pBody, static_cast<uint32_t>(length), contentType);
        }
        pos = body + static_cast<size_t>(length);
    }
    m_held.erase(0, pos);
}

void CLocalAlarmStore::ParseMixedTargetJson(const std::string& strText) {
    if (strText.find("mixedTargetDetection") == std::string::npos) return;
    // A new report replaces the old records, along with pictures held but not yet written. This
    // happens even if no usable result array follows.
    m_records.clear();
    const std::string address = JsonSearchValue(strText, "ipAddress", JSON_VALUE_STRING);
    const uint32_t channel = ToUint(JsonSearchValue(strText, "channelID", JSON_VALUE_NUMBER));
    const uint32_t port = ToUint(JsonSearchValue(strText, "portNo", JSON_VALUE_NUMBER));
    const size_t result = strText.find("\"CaptureResult\"");
    if (result == std::string::npos) return;
    size_t arrStart = 0, arrEnd = 0;
    if (!JsonFindBlock(strText, result + std::strlen("\"CaptureResult\""), &arrStart, &arrEnd) ||
        strText[arrStart] != '[') {
        return;
    }
    const std::string array = strText.substr(arrStart, arrEnd - arrStart);
    // Skips the array's own opening bracket. In [{"a":1},{"b":2}] the elements are found at 1 to 8
    // and 9 to 16, and the search from 16 ends the loop.
    size_t from = 1;
    size_t elemStart = 0, elemEnd = 0;
    while (m_records.size() < ALARM_TARGET_RECORDS_MAX && JsonFindBlock(array, from, &elemStart, &elemEnd)) {
        const std::string element = array.substr(elemStart, elemEnd - elemStart);
        from = elemEnd;
        AlarmTargetRecord record;
        record.strAddress = address;
        record.uPort = port;
        record.uChannel = channel;
        uint32_t filled = 0;
        for (const TargetKind& kind : kTargetKinds) {
            const size_t at = element.find(kind.szQuoted);
            size_t objStart = 0, objEnd = 0;
            if (at == std::string::npos ||
                !JsonFindBlock(element, at + std::strlen(kind.szQuoted), &objStart, &objEnd)) {
                continue;
            }
            const std::string object = element.substr(objStart, objEnd - objStart);
            AlarmTarget& target = record.targets[filled++];
            target.bUsed = true;
            target.uType = kind.uType;
            target.strSnapTime = JsonSearchValue(object, "snapTime", JSON_VALUE_STRING);
            for (uint32_t n = 1; n <= ALARM_TARGET_REFS; ++n) {
                AlarmPictureRef& ref = target.refs[n - 1];
                // Keys are numbered from 1, slots from 0: contentID1 and pId1 go to refs[0]. A
                // missing contentID leaves strKind empty, which marks the slot as unused.
                ref.strKind = JsonSearchValue(object, "contentID" + std::to_string(n), JSON_VALUE_STRING);
                ref.strId = JsonSearchValue(object, "pId" + std::to_string(n), JSON_VALUE_STRING);
            }
        }
        m_records.push_back(std::move(record));
    }
}

void CLocalAlarmStore::MatchAlarmImage(const std::string& strHead, const uint8_t* pBody, uint32_t uLength,
                                       const std::string& strContentType) {
    const size_t slash = strContentType.find('/');
    if (strContentType.find("image") == std::string::npos || slash == std::string::npos) return;
    std::string extension = strContentType.substr(slash + 1);
    const size_t stop = extension.find_first_of("; \t");
    if (stop != std::string::npos) extension.resize(stop);
    const size_t name = strHead.find("name");
    if (name == std::string::npos) return;
    // The id is the first quoted text after the first "name" in the head, wherever that word
    // stands.
    const size_t q1 = strHead.find('"', name + std::strlen("name"));
    if (q1 == std::string::npos) return;
    const size_t q2 = strHead.find('"', q1 + 1);
    if (q2 == std::string::npos) return;
    const std::string id = strHead.substr(q1 + 1, q2 - q1 - 1);
    std::string kind;
    HeadField(strHead, "Content-ID", &kind);
    for (AlarmTargetRecord& record : m_records) {
        for (AlarmTarget& target : record.targets) {
            if (!target.bUsed) continue;
            for (AlarmPictureRef& ref : target.refs) {
                // Several references may match, and each gets its own copy. An image without a
                // Content-ID has an empty kind and matches none.
                if (ref.strKind.empty() || ref.strKind != kind || ref.strId != id) continue;
                try {
                    ref.data.assign(pBody, pBody + uLength);
                } catch (const std::bad_alloc&) {
                    ref.data.clear();
                    continue;
                }
                ref.strExtension = extension;
            }
        }
    }
    // Goes through all records, not just the matched ones, so pictures held back earlier, for
    // example by an unset folder, get another try.
    for (AlarmTargetRecord& record : m_records)
        DealAlarmPicture(record);
}

void CLocalAlarmStore::DealAlarmPicture(AlarmTargetRecord& record) {
    // Zero stands for a missing or unusable number. These three values name the device folder, so
    // without them the pictures stay held.
    if (record.strAddress.empty() || record.uPort == 0 || record.uChannel == 0) return;
    const std::string folder = GetAlarmSaveFolder();
    if (folder.empty()) {
        WriteDebugLog("CAlarmChanSession::DealAlarmPicture() SaveFolderPath is NULL !!!\n");
        return;
    }
    if (!IsSafeAlarmNamePart(record.strAddress)) {
        WriteDebugLog("CAlarmChanSession::DealAlarmPicture() device address refused as a folder name");
        return;
    }
    MOX_TIME_T now{};
    MOX_TimeToBrokenLocal(MOX_GetTimeUs(), &now);
    char day[32];
    std::snprintf(day, sizeof(day), "%d-%02d-%02d", now.year + 1900, now.mon + 1, now.mday);
    const std::string dayFolder = folder + "/" + day;
    const std::string deviceFolder = dayFolder + "/" + record.strAddress + "[" + std::to_string(record.uPort) +
                                     "]_channel[" + std::to_string(record.uChannel) + "]";
    if (deviceFolder.size() > ALARM_PICTURE_PATH_MAX) return;
    if (!EnsureDir(dayFolder)) {
        WriteDebugLog("CAlarmChanSession::DealAlarmPicture() Create Dir error [%s]!!!\n", dayFolder.c_str());
        return;
    }
    if (!EnsureDir(deviceFolder)) {
        WriteDebugLog("CAlarmChanSession::DealAlarmPicture() Create Dir error[%s]!!!\n", deviceFolder.c_str());
        return;
    }
    for (AlarmTarget& target : record.targets) {
        if (!target.bUsed) continue;
        for (uint32_t i = 0; i < ALARM_TARGET_REFS; ++i) {
            AlarmPictureRef& ref = target.refs[i];
            // Empty data means that the image has not come yet or is already dealt with.
            if (ref.strKind.empty() || ref.data.empty()) continue;
            if (!IsSafeAlarmNamePart(ref.strId) || !IsSafeAlarmNamePart(ref.strExtension)) {
                ref.data.clear();  // never stored: it would not stay inside the folder
                continue;
            }
            // i + 1 restores the number from the JSON keys and tells apart two references with the
            // same kind and id.
            const std::string path = deviceFolder + "/" + kMixedPrefix +
                                     AlarmPictureKindName(ref.strKind, target.uType) + ref.strId + "_" +
                                     std::to_string(i + 1) + "." + ref.strExtension;
            if (path.size() > ALARM_PICTURE_PATH_MAX) {
                ref.data.clear();
                continue;
            }
            // A failed write ends the pass but keeps this picture and the ones after it, to be
            // tried again with a later image.
            if (!WriteWholeFile(path, ref.data)) {
                WriteDebugLog("CAlarmChanSession::DealAlarmPicture() cannot write [%s]", path.c_str());
                return;
            }
            ++m_uFilesWritten;
            // The swap gives the memory back, which clear() need not do, and the empty data keeps
            // the next pass from writing the picture again.
            std::vector<uint8_t>().swap(ref.data);
        }
    }
}

int32_t SetAlarmSaveFolder(const char* szFolder) {
    if (szFolder == nullptr) return -1;
    const size_t n = std::strlen(szFolder);
    if (n > ALARM_SAVE_FOLDER_MAX) return -1;
    std::string folder(szFolder, n);
    // Paths are built by adding a slash, so trailing separators go: "/pics//" becomes "/pics". A
    // lone "/" stays, as it names the root.
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    std::lock_guard<std::mutex> guard(g_saveFolderLock);
    g_strSaveFolder = folder;
    return 0;
}

std::string GetAlarmSaveFolder() {
    // Returns a copy, so the caller keeps one folder for its whole pass and writes files outside
    // the lock.
    std::lock_guard<std::mutex> guard(g_saveFolderLock);
    return g_strSaveFolder;
}

}  // namespace gafren
