// Grey samples whose value is only some of their bits (Bits Stored below the sample's size, or ending
// below its top): every reader of grey values reads those bits alone. A block holding such samples
// gives what its twin holding the bare values gives, whatever the other bits hold: zeros, as decoders
// leave them above a signed value, or anything else.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ImageTestHelpers.h"
#include "imaging/DepthConversion.h"
#include "imaging/GdiplusBridge.h"
#include "imaging/RegionStatistics.h"
#include "imaging/Resize.h"

namespace {

struct Layout {
    const char* name;
    std::uint8_t bitsPerPixel;
    bool isSigned;
    unsigned storedBits, lowBit;
    std::uint32_t otherBits;  // what the bits outside the value hold
    std::vector<std::int64_t> values;
};

// The values as samples of the layout (stored) and as bare values (plain), each in a 2 x n/2 image
// with the values' range and a window over it.
struct Twins {
    std::unique_ptr<MCImage> stored, plain;
};

Twins Make(const Layout& l)
{
    const std::uint32_t bytes = l.bitsPerPixel / 8;
    const std::uint64_t field = ((std::uint64_t(1) << l.storedBits) - 1) << l.lowBit;
    std::vector<std::uint8_t> stored, plain;
    std::int64_t lo = l.values[0], hi = l.values[0];
    for (std::int64_t v : l.values) {
        const std::uint64_t s = ((std::uint64_t(v) << l.lowBit) & field) | (l.otherBits & ~field);
        for (std::uint32_t k = 0; k < bytes; ++k) {
            stored.push_back(std::uint8_t(s >> (8 * k)));
            plain.push_back(std::uint8_t(std::uint64_t(v) >> (8 * k)));
        }
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const auto w = std::uint32_t(l.values.size() / 2);
    const auto c = std::int32_t(lo + (hi - lo) / 2), width = std::int32_t(hi - lo + 1);
    const auto make = [&](const std::vector<std::uint8_t>& pixels) {
        if (l.bitsPerPixel == 32)
            return std::make_unique<MCImage>(reinterpret_cast<const std::int32_t*>(pixels.data()), w, 2u,
                                             std::uint8_t(l.isSigned), std::int32_t(lo), std::int32_t(hi), c, width);
        return MakeImage(pixels, w, 2, 16, std::uint8_t(l.isSigned), std::int32_t(lo), std::int32_t(hi), c, width);
    };
    Twins t{make(stored), make(plain)};
    SetGreyValueBits(t.stored->bitmap, l.storedBits, l.lowBit);
    return t;
}

std::vector<std::uint8_t> PixelsOf(RawBitmap* b)
{
    const RawBitmapPtr owned(b);
    return owned ? PixelBytes(owned.get()) : std::vector<std::uint8_t>{};
}

// Grey levels of a block's samples over their range.
std::vector<std::uint8_t> Levels(const RawBitmap* b)
{
    return PixelsOf(b->bitsPerPixel == 16 ? Convert16ToRgb24(b) : ConvertGrey32ToRgb24(b));
}

}  // namespace

TEST(GreyValueBits, EveryReaderReadsTheValueBitsAlone)
{
    const Layout layouts[] = {
        {"signed 12 of 16, zeros above", 16, true, 12, 0, 0, {-200, 900, -2048, 2047, 0, -1}},
        {"signed 12 of 16, not its sign above", 16, true, 12, 0, 0x5000, {-200, 900, -2048, 2047, 0, -1}},
        {"signed 15 of 16, zeros above", 16, true, 15, 0, 0, {-16384, 16383, -3, 7, 0, 100}},
        {"signed 12 ending at bit 15", 16, true, 12, 4, 0x9, {-200, 900, -2048, 2047, 0, -1}},
        {"unsigned 12 of 16, ones above", 16, false, 12, 0, 0xF000, {5, 4095, 0, 1000, 300, 2}},
        {"unsigned 8 of 16, ones above", 16, false, 8, 0, 0xAB00, {5, 255, 0, 100, 30, 2}},
        {"signed 24 of 32, zeros above", 32, true, 24, 0, 0, {-8388608, 8388607, -70000, 0, 1, 65536}},
        {"unsigned 20 of 32, ones above", 32, false, 20, 0, 0xFFF00000u, {0, 1048575, 70000, 3, 1, 999}},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        Twins t = Make(l);
        RawBitmap* stored = t.stored->bitmap;
        RawBitmap* plain = t.plain->bitmap;

        // The range of the samples.
        ComputeMinMax(stored);
        ComputeMinMax(plain);
        // Copies: the bitmap header is packed, and a reference to its fields would be misaligned.
        EXPECT_EQ(+stored->minValue, +plain->minValue);
        EXPECT_EQ(+stored->maxValue, +plain->maxValue);

        // Region statistics.
        EXPECT_EQ(ComputeRegionMin(*t.stored, stored, nullptr), ComputeRegionMin(*t.plain, plain, nullptr));
        EXPECT_EQ(ComputeRegionMax(*t.stored, stored, nullptr), ComputeRegionMax(*t.plain, plain, nullptr));
        EXPECT_DOUBLE_EQ(ComputeRegionMean(*t.stored, stored, nullptr), ComputeRegionMean(*t.plain, plain, nullptr));

        // The displayed picture, and grey levels through the range and the window, and resampled values.
        const auto shown = [](const MCImage& image) {
            const auto picture = RenderImageToGdiplusBitmap(nullptr, &image, false, false, 0);
            return picture ? std::vector<std::uint8_t>(picture->pixels.begin(), picture->pixels.end())
                           : std::vector<std::uint8_t>{};
        };
        EXPECT_EQ(shown(*t.stored), shown(*t.plain));
        EXPECT_EQ(Levels(stored), Levels(plain));
        if (l.bitsPerPixel == 16) {
            EXPECT_EQ(PixelsOf(MCImage::Convert16To8(stored)), PixelsOf(MCImage::Convert16To8(plain)));
        }
        const std::uint32_t w = stored->width;
        EXPECT_EQ(PixelsOf(ResizeBilinear(nullptr, stored, 2 * w + 1, 3)),
                  PixelsOf(ResizeBilinear(nullptr, plain, 2 * w + 1, 3)));
        const RawBitmapPtr nearest(ResizeNearest(nullptr, stored, 2 * w, 4));
        const RawBitmapPtr nearestPlain(ResizeNearest(nullptr, plain, 2 * w, 4));
        ASSERT_TRUE(nearest && nearestPlain);
        EXPECT_EQ(Levels(nearest.get()), Levels(nearestPlain.get()));
    }
}
