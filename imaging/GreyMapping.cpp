/*
 * Turns a block's window, or its sample range, into the sample interval that spans 0..255, and
 * fills a per-call table that maps each raw 16-bit sample through that interval.
 */
#include "imaging/GreyMapping.h"

#include <algorithm>

GreyInterval WindowInterval(const RawBitmap* b)
{
    const std::int64_t c = b->windowCentre, w = b->windowWidth;
    GreyInterval iv{};
    if (c == 0 && w == 0) {
        iv.lo = b->minValue;
        iv.hi = b->maxValue;
    } else if (w <= 1) {
        iv.lo = c - 1;
        iv.hi = c;
    } else {
        // Centre 40 and width 100 give h = 50, so lo = -9 and hi = 90.
        const std::int64_t h = w / 2;
        iv.lo = c - h + 1;
        iv.hi = c + h;
    }
    // Only a flat block (minValue equal to maxValue) gets here, and a span of 1 keeps it from
    // mapping to all zeros.
    if (iv.hi == iv.lo) iv.hi = iv.lo + 1;
    return iv;
}

GreyInterval RangeInterval(const RawBitmap* b)
{
    const std::int64_t m = b->minValue, M = b->maxValue;
    if (M >= m) return {m, M};
    const std::int64_t c = b->windowCentre, w = b->windowWidth;
    const std::int64_t h = w / 2;  // rounded toward zero
    const std::int64_t a = c - h + 1, bb = c + h;
    GreyInterval iv{};
    iv.lo = std::min({a, bb, M - 1});
    iv.hi = std::max(a, bb);
    if (iv.hi == iv.lo) iv.hi += 1;
    iv.hi = std::max(iv.hi, m + 1);
    if (iv.lo == 0 && iv.hi == 0) {
        iv.lo = m;
        iv.hi = M;
    }
    return iv;
}

void Grey16Table::Fill(const GreyInterval& iv, const GreyValueReader& sampleValue)
{
    const std::int64_t span = iv.hi - iv.lo;
    // Each raw sample is read through the block's own reader before the interval's lo is
    // subtracted.
    for (std::uint32_t raw = 0; raw < 65536; ++raw) value[raw] = MapGreyDifference(sampleValue(raw) - iv.lo, span);
}
