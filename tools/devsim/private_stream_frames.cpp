// The private stream protocol's byte pieces and the default play head: pure
// builders, shared by the server and by its remote form on platforms that
// reach the server through the control mode.
#include "tools/devsim/private_stream_server.h"

namespace devsim {

namespace {
enum : uint32_t { PS_MEDIA_HEADER_LEN = 40 };
}

std::string PsU32(uint32_t v) {
    std::string s(4, '\0');
    s[0] = static_cast<char>(v >> 24);
    s[1] = static_cast<char>(v >> 16);
    s[2] = static_cast<char>(v >> 8);
    s[3] = static_cast<char>(v);
    return s;
}

uint32_t PsGetU32(const std::string& s, size_t off) {
    if (off + 4 > s.size()) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data() + off);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

std::string PsCommandHead(uint32_t uTotal, uint32_t uCode) {
    return PsU32(uTotal) + std::string(8, '\0') + PsU32(uCode) + std::string(16, '\0');
}

std::string PsRetHead(uint32_t uTotal, uint32_t uWord1, int32_t iStatus, uint8_t byEnable) {
    return PsU32(uTotal) + PsU32(uWord1) + PsU32(static_cast<uint32_t>(iStatus)) +
           std::string(1, static_cast<char>(byEnable)) + std::string(3, '\0');
}

std::string PsFrame(uint32_t uType, const std::string& strBody) {
    return PsU32(static_cast<uint32_t>(strBody.size() + 8)) + PsU32(uType) + strBody;
}

std::string PsPlayHeadFrame(const std::string& strHead) {
    return PsFrame(PS_FRAME_PLAY_HEAD, PsU32(static_cast<uint32_t>(strHead.size())) + strHead);
}

std::string PsInterleavedRecord(uint8_t byMark, uint8_t byChannel, const std::string& strPayload, bool bFirstMarker) {
    const uint32_t len = static_cast<uint32_t>(4 + 12 + strPayload.size());
    std::string r;
    r += static_cast<char>(byMark);
    r += static_cast<char>(byChannel);
    r += static_cast<char>(len & 0xFF);
    r += static_cast<char>((len >> 8) & 0xFF);
    r += std::string("\x80\x60\x00\x01\x00\x00\x00\x00", 8);  // RTP version, type, sequence, time stamp
    r += bFirstMarker ? std::string("\x55\x66\x77\x88", 4) : std::string("\x11\x22\x33\x44", 4);
    return r + strPayload;
}

std::string CPrivateStreamServer::DefaultPlayHead() {
    std::string h(PS_MEDIA_HEADER_LEN, '\0');
    h[0] = 'Z';
    h[1] = 'O';
    h[2] = 'W';
    h[3] = 'P';
    h[4] = 0x03;  // version 0x103, little-endian
    h[5] = 0x01;
    h[8] = 0x02;   // system format
    h[10] = 0x1B;  // video format
    return h;
}

}  // namespace devsim
