/*
 * Builds, as plain byte strings, the messages a simulated device sends. Each alarm record starts
 * as pattern bytes of its fixed size, has its size, length and count fields overwritten in place,
 * and then gets its variable data appended. The records and bodies are payloads for the framing
 * functions, which put a length and a type or command in front. The functions share no state, so
 * they can be called in any order.
 */
#include "tools/devsim/channel_streams.h"

namespace devsim {

namespace {

// Offsets of the device's records (payload offsets).
enum : size_t {
    // Each FIXED value is both the size of the fixed part and the number written into the record's
    // own size field; appended data is not counted there.
    R176_FIXED = 152,
    R176_PICLEN = 88,
    R183_FIXED = 528,
    R183_PICLEN = 400,
    R183_FLAG = 404,
    R126_FIXED = 376,
    R126_PIC1 = 240,
    R126_PIC2 = 344,
    R128_FIXED = 1328,
    R128_COUNT = 488,
    R128_ENTRIES = 496,
    R128_EXTRA = 1284,
    R170_FIXED = 832,
    R170_EXTRA = 68,
    R170_FLAG = 264,
    R170_COUNT = 296,
    // Entry i starts at R170_ENTRIES + i * PIC_ENTRY, so six entries end at 304 + 6 * 88 = 832,
    // exactly R170_FIXED. A seventh would fall outside the fixed part.
    R170_ENTRIES = 304,
    R171_FIXED = 368,
    PIC_ENTRY = 88,
    FISH_UNREAD = 76,
    RT_HEAD = 16,
};

}  // namespace

std::string Be16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string Be32(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}
std::string Le32(uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}
// The field must lie wholly inside s: replace() would lengthen the string at its end, and throws
// when off is past it.
void PutBe16(std::string& s, size_t off, uint16_t v) { s.replace(off, 2, Be16(v)); }
void PutBe32(std::string& s, size_t off, uint32_t v) { s.replace(off, 4, Be32(v)); }

// The i >> 8 term keeps the pattern from repeating every 256 bytes. With seed 176, byte 0 is 0x90,
// byte 1 is 0xB5 and byte 256 is 0x91 instead of 0x90 again.
std::string PatternBytes(size_t n, uint8_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 37u + seed * 11u + (i >> 8)) & 0xFF);
    return s;
}

// The length counts its own eight header bytes: a 152-byte payload is announced as 160.
std::string AlarmFrame(uint32_t uCommand, const std::string& strPayload) {
    return Be32(static_cast<uint32_t>(strPayload.size() + 8)) + Be32(uCommand) + strPayload;
}

std::string AlarmRecord176(const std::string& strPicture) {
    std::string r = PatternBytes(R176_FIXED, 176);
    PutBe16(r, 0, R176_FIXED);
    PutBe32(r, R176_PICLEN, static_cast<uint32_t>(strPicture.size()));
    return r + strPicture;
}

std::string AlarmRecord183(const std::string& strPicture, uint8_t byPictureFlag) {
    std::string r = PatternBytes(R183_FIXED, 183);
    PutBe16(r, 0, R183_FIXED);
    PutBe32(r, R183_PICLEN, static_cast<uint32_t>(strPicture.size()));
    // The flag is written as given, whether or not there is a picture, so a test can combine the
    // two freely.
    r[R183_FLAG] = static_cast<char>(byPictureFlag);
    return r + strPicture;
}

std::string AlarmRecord126(const std::string& strPicture1, const std::string& strPicture2) {
    std::string r = PatternBytes(R126_FIXED, 126);
    PutBe32(r, 0, R126_FIXED);
    PutBe32(r, R126_PIC1, static_cast<uint32_t>(strPicture1.size()));
    PutBe32(r, R126_PIC2, static_cast<uint32_t>(strPicture2.size()));
    return r + strPicture1 + strPicture2;
}

// A negative iCountField writes the real number of pictures. Another value changes the count field
// alone: two pictures with a count of 5 still give two filled entries and two pictures of data.
std::string AlarmRecord128(const std::vector<std::string>& pictures, const std::string& strExtra, int64_t iCountField) {
    std::string r = PatternBytes(R128_FIXED, 128);
    PutBe32(r, 0, R128_FIXED);
    PutBe32(r, R128_COUNT,
            iCountField < 0 ? static_cast<uint32_t>(pictures.size()) : static_cast<uint32_t>(iCountField));
    // Unused entries are set to zero too, or their pattern bytes would read as picture lengths.
    // Pictures past the eighth would get no entry.
    for (size_t i = 0; i < 8; ++i) {
        PutBe32(r, R128_ENTRIES + i * PIC_ENTRY, i < pictures.size() ? static_cast<uint32_t>(pictures[i].size()) : 0);
    }
    PutBe32(r, R128_EXTRA, static_cast<uint32_t>(strExtra.size()));
    for (const std::string& p : pictures)
        r += p;
    return r + strExtra;
}

std::string AlarmRecord170(const std::vector<std::string>& pictures, const std::string& strBlock320,
                           const std::string& strExtra, int64_t iCountField) {
    std::string r = PatternBytes(R170_FIXED, 170);
    PutBe32(r, 0, R170_FIXED);
    PutBe32(r, R170_EXTRA, static_cast<uint32_t>(strExtra.size()));
    // The block has no length field; this flag alone announces it, and its size is not checked
    // here.
    r[R170_FLAG] = strBlock320.empty() ? 0 : 1;
    PutBe32(r, R170_COUNT,
            iCountField < 0 ? static_cast<uint32_t>(pictures.size()) : static_cast<uint32_t>(iCountField));
    for (size_t i = 0; i < 6; ++i) {
        PutBe32(r, R170_ENTRIES + i * PIC_ENTRY, i < pictures.size() ? static_cast<uint32_t>(pictures[i].size()) : 0);
    }
    for (const std::string& p : pictures)
        r += p;
    return r + strBlock320 + strExtra;
}

std::string AlarmRecord171() {
    std::string r = PatternBytes(R171_FIXED, 171);
    PutBe32(r, 0, R171_FIXED);
    return r;
}

// Content-Length covers strText only, not the CR LF that ends the part. No closing boundary is
// written, so parts can be strung together.
std::string FaceAlarmPart(const std::string& strBoundary, const std::string& strText) {
    return "--" + strBoundary + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(strText.size()) +
           "\r\n\r\n" + strText + "\r\n";
}

std::string JsonPart(const std::string& strBoundary, const std::string& strJson) {
    return "--" + strBoundary +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(strJson.size()) + "\r\n\r\n" +
           strJson + "\r\n";
}

std::string ImagePart(const std::string& strBoundary, const std::string& strPictureId, const std::string& strKind,
                      const std::string& strSubtype, const std::string& strBytes) {
    return "--" + strBoundary + "\r\nContent-Disposition: form-data; name=\"" + strPictureId +
           "\"\r\nContent-Type: image/" + strSubtype + "\r\nContent-Length: " + std::to_string(strBytes.size()) +
           "\r\nContent-ID: " + strKind + "\r\n\r\n" + strBytes + "\r\n";
}

// Here the type comes before the length, the reverse of AlarmFrame and FishFrame.
std::string EventSvrMessage(uint32_t uType, const std::string& strBody) {
    return Le32(uType) + Le32(static_cast<uint32_t>(strBody.size() + 8)) + strBody;
}

std::string FishFrame(uint32_t uType, const std::string& strBody) {
    return Be32(static_cast<uint32_t>(strBody.size() + 8)) + Be32(uType) + strBody;
}

// The length field counts strData alone, without the 88 bytes before it. Ten data bytes give a
// 98-byte body, which FishFrame announces as 106.
std::string FishInfoBody(uint32_t uInfoType, uint32_t uSubtype, const std::string& strData) {
    return Be32(uInfoType) + Be32(uSubtype) + Be32(static_cast<uint32_t>(strData.size())) +
           std::string(FISH_UNREAD, '\x5A') + strData;
}

std::string RealTimeHead(uint32_t uLength, uint32_t uStatus, uint32_t uCount) {
    return Le32(uLength) + Le32(uStatus) + Le32(uCount) + Le32(0);
}

// A 20-byte payload is announced as 36, the head included.
std::string RealTimeMessage(uint32_t uStatus, uint32_t uCount, const std::string& strPayload) {
    return RealTimeHead(static_cast<uint32_t>(strPayload.size() + RT_HEAD), uStatus, uCount) + strPayload;
}

}  // namespace devsim
