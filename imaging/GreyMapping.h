// Mapping of grey samples onto 0..255 through a window or the sample range.
#pragma once

#include <cstdint>

#include "imaging/RawBitmap.h"

// The sample interval [lo, hi] that spans the output 0..255.
struct GreyInterval {
    std::int64_t lo;
    std::int64_t hi;
};

// Window of the block (its range when centre and width are both 0). A width of
// 1 or below is a threshold at the centre: samples from the centre up give 255.
GreyInterval WindowInterval(const RawBitmap* b);

// The block's sample range, falling back on its window when the range is
// inverted; lo == hi means a flat image.
GreyInterval RangeInterval(const RawBitmap* b);

// v = (d / span) * 255 + 0.5 with the quotient and product in single precision,
// truncated and limited to 0..255; d is the sample minus lo. A span of 0 gives 0.
inline std::uint8_t MapGreyDifference(std::int64_t d, std::int64_t span)
{
    if (span == 0) return 0;
    const float q = static_cast<float>(d) / static_cast<float>(span);
    const float p = q * 255.0f;
    const double v = static_cast<double>(p) + 0.5;
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<std::uint8_t>(v);
}

// 65536-entry table mapping each raw 16-bit sample (read as the block reads its
// values) through the interval; one table per conversion call.
struct Grey16Table {
    std::uint8_t value[65536];
    void Fill(const GreyInterval& iv, const GreyValueReader& sampleValue);
};
