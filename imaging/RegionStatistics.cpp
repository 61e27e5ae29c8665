/*
 * Measures the values of the pixels inside a region of interest. InsideTest turns a RegionData
 * into a window of block columns and rows and a mask check per pixel. ForEachInside walks that
 * window in row order, turns each inside pixel into one value according to the block's depth, and
 * hands it to a visitor. The Compute functions fold those values into a minimum, maximum, mean or
 * deviation. Grey values are raised to the owner image's recorded minValue, so that field must be
 * current before measuring.
 */
#include "imaging/RegionStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging/MCImage.h"

namespace {

// Which pixels of a block count as inside a region, and the window of the block they lie in.
class InsideTest {
public:
    // The window starts as the whole block and stays so when everything is inside. Example: a
    // region with originX 40 and width 100 over a 120-column block gives columns [40, 120).
    InsideTest(const RegionData* region, uint32_t blockWidth, uint32_t blockHeight)
        : right_(blockWidth), bottom_(blockHeight)
    {
        if (!region || region->points.empty()) {
            everything_ = true;
            return;
        }
        // Nothing outside the mask's window is inside the region.
        const auto clip = [](int64_t v, uint32_t limit) { return uint32_t(std::clamp<int64_t>(v, 0, limit)); };
        left_ = clip(region->originX, blockWidth);
        top_ = clip(region->originY, blockHeight);
        right_ = clip(int64_t(region->originX) + std::max(region->width, 0), blockWidth);
        bottom_ = clip(int64_t(region->originY) + std::max(region->height, 0), blockHeight);
        // A pixelCount equal to the whole mask area (100 x 50 = 5000, say) counts every window
        // pixel, so the mask is never read, though the window still limits the walk.
        if (int64_t(region->pixelCount) == int64_t(region->width) * region->height) {
            everything_ = true;
            return;
        }
        // A mask shorter than width x height bytes leaves region_ null, so no pixel counts as
        // inside and the index below cannot run past the mask.
        if (region->HasMask() && region->mask.size() >= uint64_t(region->width) * uint64_t(region->height))
            region_ = region;
    }

    bool operator()(uint32_t x, uint32_t y) const
    {
        if (everything_) return true;
        if (!region_) return false;
        // Only pixels of the window are asked about: never left of or above the origin.
        const uint64_t at = uint64_t(int64_t(x) - region_->originX) +
                            uint64_t(int64_t(y) - region_->originY) * uint32_t(region_->width);
        // The mask index is row-major from the origin: pixel (45, 12) of a region with origin (40,
        // 10) and width 100 reads byte 5 + 2 x 100 = 205.
        const uint8_t m = region_->mask[at];
        return m == RegionMask::Interior || m == RegionMask::Contour;
    }

    // The block's columns [left, right) and rows [top, bottom) that can hold an inside pixel.
    uint32_t Left() const { return left_; }
    uint32_t Top() const { return top_; }
    uint32_t Right() const { return right_; }
    uint32_t Bottom() const { return bottom_; }

private:
    bool everything_ = false;
    const RegionData* region_ = nullptr;
    uint32_t left_ = 0;
    uint32_t top_ = 0;
    uint32_t right_;
    uint32_t bottom_;
};

// The floor is the owner's minValue whatever block is measured, and 0 when the owner has no
// bitmap.
int32_t Floor(const MCImage& owner)
{
    return owner.bitmap ? owner.bitmap->minValue : 0;
}

// Calls visit(value) for every inside pixel in row order; false for a depth not handled.
template <typename Visit>
bool ForEachInside(const MCImage& owner, const RawBitmap* block, const RegionData* region, Visit visit)
{
    const uint32_t width = block->width;
    const InsideTest inside(region, width, block->height);
    const uint32_t x0 = inside.Left(), x1 = inside.Right(), y0 = inside.Top(), y1 = inside.Bottom();
    const uint8_t* pixels = RawBitmapPixels(block);
    const int32_t floor = Floor(owner);
    switch (block->bitsPerPixel) {
    case 8: {
        // With a grey palette the index is the value; otherwise the first three bytes of its entry
        // give the luma.
        const bool grey = HasGreyPalette8(block);
        const uint8_t* palette = RawBitmapPalette(block);
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x) {
                if (!inside(x, y)) continue;
                const uint8_t v = pixels[uint64_t(y) * width + x];
                if (grey) {
                    visit(int64_t(v));
                } else {
                    const uint8_t* e = palette + 4u * v;
                    visit(int64_t(RegionLuma(e[0], e[1], e[2])));
                }
            }
        return true;
    }
    case 16: {
        // Grey samples are read as their values, palette indices as the whole sample.
        const GreyValueReader value =
            block->paletteCount == 0 ? GreyValuesOf(block) : GreyValueReaderFor(16, 0, 0, block->isSigned != 0);
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x) {
                if (!inside(x, y)) continue;
                const int64_t v = value(LoadU16(pixels + 2 * (uint64_t(y) * width + x)));
                visit(v < floor ? int64_t(floor) : v);
            }
        return true;
    }
    case 24:
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x) {
                if (!inside(x, y)) continue;
                const uint8_t* p = pixels + 3 * (uint64_t(y) * width + x);
                visit(int64_t(RegionLuma(p[0], p[1], p[2])));
            }
        return true;
    case 32: {
        const GreyValueReader value = GreyValuesOf(block);
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x) {
                if (!inside(x, y)) continue;
                const uint8_t* p = pixels + 4 * (uint64_t(y) * width + x);
                if (block->sampleKind != RawBitmapKind::Grey32) {
                    visit(int64_t(RegionLuma(p[0], p[1], p[2])));
                } else if (block->isSigned) {
                    const int64_t v = value(LoadU32(p));
                    visit(v < floor ? int64_t(floor) : v);
                } else {
                    // Unsigned samples meet the floor as unsigned values too.
                    const auto v = uint32_t(value(LoadU32(p)));
                    visit(int64_t(v < uint32_t(floor) ? uint32_t(floor) : v));
                }
            }
        return true;
    }
    default:
        return false;
    }
}

// Saturates, so an unsigned maximum of 4,000,000,000 reports 2147483647.
int32_t ToInt32(int64_t v)
{
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

}  // namespace

// The weights sum to 1, so white gives 255.5 before truncation and (100, 0, 0) gives 30.4, stored
// as 30; the cap holds any result to 255.
int32_t RegionLuma(uint8_t red, uint8_t green, uint8_t blue)
{
    const float v = float(red) * 0.299f + float(green) * 0.587f + float(blue) * 0.114f + 0.5f;
    const int32_t luma = int32_t(v);
    return luma > 255 ? 255 : luma;
}

int32_t ComputeRegionMin(const MCImage& owner, const RawBitmap* block, const RegionData* region)
{
    if (!block) return 0;
    // This start value is the answer when nothing is inside and caps every result: inside values
    // all above 32767 report 32767. The maximum below mirrors it at -32768.
    int64_t smallest = 32767;
    ForEachInside(owner, block, region, [&](int64_t v) {
        if (v < smallest) smallest = v;
    });
    return ToInt32(smallest);
}

int32_t ComputeRegionMax(const MCImage& owner, const RawBitmap* block, const RegionData* region)
{
    if (!block) return 0;
    int64_t largest = -32768;
    ForEachInside(owner, block, region, [&](int64_t v) {
        if (v > largest) largest = v;
    });
    return ToInt32(largest);
}

double ComputeRegionMean(const MCImage& owner, const RawBitmap* block, const RegionData* region)
{
    if (!block) return 0.0;
    double sum = 0.0;
    uint64_t count = 0;
    ForEachInside(owner, block, region, [&](int64_t v) {
        sum += double(v);
        ++count;
    });
    return count ? sum / double(count) : 0.0;
}

double MCImage::ComputeRegionStdDev(const RawBitmap* block, const RegionData* region) const
{
    if (!block) return 0.0;
    // The mean comes from the owner's own bitmap over the same region (0 without one), while
    // deviations are taken on block; dividing by the count gives the population form.
    const double mean = bitmap ? ComputeRegionMean(*this, bitmap, region) : 0.0;
    double sum = 0.0;
    uint64_t count = 0;
    ForEachInside(*this, block, region, [&](int64_t v) {
        const double d = double(v) - mean;
        sum += d * d;
        ++count;
    });
    return count ? std::sqrt(sum / double(count)) : 0.0;
}
