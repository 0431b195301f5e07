// What a device sends on the channel responses, built from the device's
// own tables: the alarm frames and their big-endian command records, the
// face and local-alarm multipart parts, the event server's little-endian
// messages, the fisheye-information frames and the real-time messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

std::string Be16(uint16_t v);
std::string Be32(uint32_t v);
std::string Le32(uint32_t v);
void PutBe16(std::string& s, size_t off, uint16_t v);
void PutBe32(std::string& s, size_t off, uint32_t v);

// Bytes whose values follow their position (seed varies the pattern), so a
// moved or swapped byte shows.
std::string PatternBytes(size_t n, uint8_t seed);

// An alarm frame: u32 whole length, u32 command, the payload (big-endian).
std::string AlarmFrame(uint32_t uCommand, const std::string& strPayload);

// Command records on the wire: a patterned fixed part with the size field,
// the picture lengths and counts set, followed by the data in wire order.
std::string AlarmRecord176(const std::string& strPicture);
std::string AlarmRecord183(const std::string& strPicture, uint8_t byPictureFlag);
std::string AlarmRecord126(const std::string& strPicture1, const std::string& strPicture2);
// Pictures of the first entries (at most 8; the count is their number
// unless uCountField is given), then the extra data.
std::string AlarmRecord128(const std::vector<std::string>& pictures, const std::string& strExtra,
                           int64_t iCountField = -1);
// At most 6 pictures, the 320-byte block when not empty, then the extra data.
std::string AlarmRecord170(const std::vector<std::string>& pictures, const std::string& strBlock320,
                           const std::string& strExtra, int64_t iCountField = -1);
std::string AlarmRecord171();

// Multipart parts ("--boundary" line, head, blank line, body, CR LF).
std::string FaceAlarmPart(const std::string& strBoundary, const std::string& strText);
std::string JsonPart(const std::string& strBoundary, const std::string& strJson);
std::string ImagePart(const std::string& strBoundary, const std::string& strPictureId, const std::string& strKind,
                      const std::string& strSubtype, const std::string& strBytes);

// The event server's messages: u32 type, u32 whole length, body (little-endian).
std::string EventSvrMessage(uint32_t uType, const std::string& strBody);

// Fisheye frames: u32 whole length, u32 frame type, body (big-endian); the
// information body: type, subtype, data length, 76 unread bytes, data.
std::string FishFrame(uint32_t uType, const std::string& strBody);
std::string FishInfoBody(uint32_t uInfoType, uint32_t uSubtype, const std::string& strData);

// A real-time message: the 16-byte host-order head (length with head,
// status, count, reserved) and the payload.
std::string RealTimeMessage(uint32_t uStatus, uint32_t uCount, const std::string& strPayload);
// A head that announces a length different from what follows.
std::string RealTimeHead(uint32_t uLength, uint32_t uStatus, uint32_t uCount);

}  // namespace devsim
