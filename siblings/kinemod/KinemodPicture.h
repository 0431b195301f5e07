// The stand-in's pictures: a real baseline JPEG and a 24-bit BMP of a given
// size, drawn as a pattern of the frame counter's bits, so that a capture
// of a later frame is a different file.
#pragma once

#include <cstdint>
#include <vector>

namespace kinemod {

enum : uint32_t {
    KINEVO_PICTURE_SIZE_MAX = 8192,  // either side, above this a size option is ignored
    KINEVO_BMP_HEADER = 54,
};

// The picture size the player reports: 64 x 48 unless the options
// Kinemod_PictureWidth / Kinemod_PictureHeight name another.
void PictureSize(uint32_t* pWidth, uint32_t* pHeight);

std::vector<uint8_t> EncodeJpeg(uint32_t uWidth, uint32_t uHeight, uint32_t uFrame);
std::vector<uint8_t> EncodeBmp(uint32_t uWidth, uint32_t uHeight, uint32_t uFrame);

}  // namespace kinemod
