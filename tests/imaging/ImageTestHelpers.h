// Small builders and readers shared by the imaging tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/MCImage.h"
#include "imaging/RawBitmap.h"

inline std::unique_ptr<MCImage> MakeImage(const std::vector<std::uint8_t>& pixels, std::uint32_t w, std::uint32_t h,
                                          std::uint8_t bits, std::uint8_t isSigned = 0, std::int32_t minV = 0,
                                          std::int32_t maxV = 0, std::int32_t centre = 0, std::int32_t width = 0)
{
    // The byte count is width × height × bytes per sample; for example, a 3 x 2 image of 16 bits
    // needs 12 bytes.
    const std::size_t needed = std::size_t(w) * h * (bits / 8);
    // An empty vector means "no pixels" and passes a null buffer. A wrong size is reported as a
    // test failure, yet an image is still returned so the caller can carry on.
    if (!pixels.empty() && pixels.size() != needed) {
        ADD_FAILURE() << "test image of " << pixels.size() << " bytes, " << needed << " needed";
        return std::make_unique<MCImage>(nullptr, w, h, bits, isSigned, minV, maxV, centre, width);
    }
    return std::make_unique<MCImage>(pixels.empty() ? nullptr : pixels.data(), w, h, bits, isSigned, minV, maxV,
                                     centre, width);
}

inline std::unique_ptr<MCImage> MakeImage16(const std::vector<std::int32_t>& samples, std::uint32_t w,
                                            std::uint32_t h, std::uint8_t isSigned = 0, std::int32_t minV = 0,
                                            std::int32_t maxV = 0, std::int32_t centre = 0, std::int32_t width = 0)
{
    std::vector<std::uint8_t> bytes;
    for (std::int32_t s : samples) {
        // Samples are written little-endian, two bytes each, keeping only the low 16 bits: -1
        // becomes FF FF and 4096 becomes 00 10.
        bytes.push_back(std::uint8_t(s & 0xFF));
        bytes.push_back(std::uint8_t((s >> 8) & 0xFF));
    }
    return MakeImage(bytes, w, h, 16, isSigned, minV, maxV, centre, width);
}

// Pixel bytes of a block as a vector (bytes per pixel x width x height).
inline std::vector<std::uint8_t> PixelBytes(const RawBitmap* b)
{
    const std::uint8_t* p = RawBitmapPixels(b);
    return std::vector<std::uint8_t>(p, p + RawBitmapPixelBytes(b));
}

// This expects a 16-bit block. Each sample is read as 16 unsigned bits and, for a signed block,
// sign-extended through int16, so 0xFFFF reads as -1 when signed and 65535 when not.
inline std::vector<std::int32_t> Samples16(const RawBitmap* b)
{
    std::vector<std::int32_t> out;
    const std::uint8_t* p = RawBitmapPixels(b);
    for (std::uint64_t i = 0; i < RawBitmapPixelCount(b); ++i) {
        const std::uint16_t v = LoadU16(p + 2 * i);
        out.push_back(b->isSigned ? std::int32_t(std::int16_t(v)) : std::int32_t(v));
    }
    return out;
}
