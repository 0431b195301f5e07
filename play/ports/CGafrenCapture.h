// Sizes and rules of the picture captures of a play port.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gafren {

enum : uint32_t {
    CAPTURE_WIDE_FROM = 704,  // 704 x 288 / 704 x 240 pictures are shown twice as wide
    CAPTURE_WIDE_HEIGHT_A = 288,
    CAPTURE_WIDE_HEIGHT_B = 240,
    CAPTURE_WIDE_TO = 1408,
    CAPTURE_BMP_EXTRA = 100,
    CAPTURE_BUFFER_MAX = 256u << 20,  // no picture buffer is larger
    CAPTURE_FORMAT_JPEG = 0,
    CAPTURE_D3D_BMP = 1,
    CAPTURE_D3D_JPEG = 0,
};

enum : int32_t { CAPTURE_NO_ENGINE = -2 };

// The display-engine capture record the player fills.
struct PLAY_D3D_CAPTURE {
    uint32_t uCustomSize;  // 1 when the caller gave the size
    uint8_t* pBuf;
    uint32_t uBufSize;
    uint32_t* pWritten;
    uint32_t uWidth;
    uint32_t uHeight;
};
static_assert(sizeof(void*) != 8 ||
                  (offsetof(PLAY_D3D_CAPTURE, pBuf) == 8 && offsetof(PLAY_D3D_CAPTURE, uBufSize) == 16 &&
                   offsetof(PLAY_D3D_CAPTURE, pWritten) == 24 && offsetof(PLAY_D3D_CAPTURE, uWidth) == 32 &&
                   offsetof(PLAY_D3D_CAPTURE, uHeight) == 36),
              "the player's record layout");

// Buffer size for a picture: JPEG w*h*3/2, BMP w*h*4+100, computed in 64
// bits; 0 for a size that is not positive or above CAPTURE_BUFFER_MAX.
uint32_t CaptureBufferSize(int32_t iWidth, int32_t iHeight, bool bJpeg);
// Applies the double-width rule.
void CaptureWidthRule(int32_t* pWidth, int32_t iHeight);

}  // namespace gafren
