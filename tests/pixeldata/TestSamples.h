/*
 * Builds deterministic frames and JPEG streams for codec tests. Make steps a linear congruential
 * generator from the given seed for every sample, so the same arguments always give the same
 * bytes. Each sample is either a ramp in x, y and component plus noise from 0 to 6, or noise
 * across the full range of the depth. JpegStream codes such a buffer with JpegEncodeByDepth and
 * returns the stream as a vector.
 */
#pragma once
// Generated frames for codec tests: smooth ramps with deterministic noise, or pure
// noise, interleaved by pixel; samples of more than 8 bits are 16-bit little endian.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "pixeldata/JpegCodec.h"

namespace testsamples {

inline std::vector<uint8_t> Make(uint32_t w, uint32_t h, int components, int bits, bool isSigned,
                                 bool noiseOnly = false, uint32_t seed = 12345)
{
    const size_t sampleBytes = bits > 8 ? 2 : 1;
    std::vector<uint8_t> out(size_t(w) * h * components * sampleBytes);
    const int64_t range = int64_t(1) << bits;
    // Signed samples are shifted down by half the range; for example, 8 signed bits give a range
    // of 256 and a low of -128.
    const int64_t low = isSigned ? -(range / 2) : 0;
    uint32_t state = seed;
    size_t i = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c) {
                state = state * 1103515245u + 12345u;
                const int64_t noise = (state >> 16) % (noiseOnly ? uint32_t(range) : 7u);
                // The ramp for x = 2, y = 1, c = 0 at 8 bits is (74 + 11) * 256 / 512 = 42.
                const int64_t ramp = noiseOnly ? 0 : (int64_t(x) * 37 + int64_t(y) * 11 + c * 50) * range / 512;
                // Wrapping by the range keeps each value within the depth; negative values are
                // stored as their two's complement bits when cast.
                const int64_t v = low + (ramp + noise) % range;
                if (sampleBytes == 1) {
                    out[i++] = static_cast<uint8_t>(v);
                } else {
                    const auto s = static_cast<uint16_t>(v);
                    std::memcpy(&out[i], &s, 2);
                    i += 2;
                }
            }
    return out;
}

// One frame coded by JpegEncodeByDepth (quality 0: lossless).
inline std::vector<uint8_t> JpegStream(const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h, int depth,
                                       uint8_t quality = 0)
{
    uint8_t* out = nullptr;
    uint64_t length = 0;
    // If coding fails, the failure is recorded, out stays null and length stays 0, so an empty
    // stream is returned; otherwise the coder's buffer is copied and released with std::free.
    EXPECT_TRUE(JpegEncodeByDepth(pixels.data(), w, h, depth, quality, &out, &length));
    std::vector<uint8_t> stream(out, out + length);
    std::free(out);
    return stream;
}

} // namespace testsamples
