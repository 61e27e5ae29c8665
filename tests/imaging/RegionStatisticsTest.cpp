// Region statistics over small blocks of every depth: which pixels count as inside a region, the
// value each form of block gives a pixel, and the results when nothing is inside.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ImageTestHelpers.h"
#include "imaging/RegionStatistics.h"

namespace {

// A region over a w x h image with the given mask bytes and contour points.
RegionData MakeRegion(int32_t w, int32_t h, std::vector<uint8_t> mask, int32_t pixelCount, int points = 1)
{
    RegionData region;
    region.width = w;
    region.height = h;
    region.mask = std::move(mask);
    region.pixelCount = pixelCount;
    region.points.assign(std::size_t(points), PixelPoint{0, 0});
    return region;
}

struct Stats {
    int32_t min;
    int32_t max;
    double mean;
    double stdDev;
};

Stats Measure(const MCImage& image, const RegionData* region)
{
    return {ComputeRegionMin(image, image.bitmap, region), ComputeRegionMax(image, image.bitmap, region),
            ComputeRegionMean(image, image.bitmap, region), image.ComputeRegionStdDev(image.bitmap, region)};
}

TEST(RegionStatistics, InsideRules)
{
    // 3 x 2 grey image 10 20 30 / 40 50 60.
    auto image = MakeImage({10, 20, 30, 40, 50, 60}, 3, 2, 8);
    // Contour bytes alone count: exactly the two marked pixels (20 and 60).
    RegionData contour = MakeRegion(3, 2, {0, 128, 0, 0, 0, 128}, 2);
    Stats s = Measure(*image, &contour);
    EXPECT_EQ(s.min, 20);
    EXPECT_EQ(s.max, 60);
    EXPECT_DOUBLE_EQ(s.mean, 40.0);
    EXPECT_DOUBLE_EQ(s.stdDev, 20.0);

    // Interior bytes count too; bytes other than 128 and 255 do not.
    RegionData mixed = MakeRegion(3, 2, {255, 1, 0, 0, 128, 64}, 2);
    s = Measure(*image, &mixed);
    EXPECT_EQ(s.min, 10);
    EXPECT_EQ(s.max, 50);

    // No region, no contour points, or an inside count equal to the mask size: every pixel,
    // also without a mask.
    RegionData noPoints = MakeRegion(3, 2, {0, 128, 0, 0, 0, 0}, 1, 0);
    RegionData full = MakeRegion(3, 2, {}, 6);
    for (const RegionData* region : std::vector<const RegionData*>{nullptr, &noPoints, &full}) {
        s = Measure(*image, region);
        EXPECT_EQ(s.min, 10);
        EXPECT_EQ(s.max, 60);
        EXPECT_DOUBLE_EQ(s.mean, 35.0);
    }

    // Contour points, no mask and another inside count: nothing is inside.
    RegionData empty = MakeRegion(3, 2, {}, 5);
    s = Measure(*image, &empty);
    EXPECT_EQ(s.min, 32767);
    EXPECT_EQ(s.max, -32768);
    EXPECT_EQ(s.mean, 0.0);
    EXPECT_EQ(s.stdDev, 0.0);

    // A mask made for a smaller image: pixels beyond its width or height are outside.
    RegionData small = MakeRegion(2, 1, {255, 255}, 1);
    s = Measure(*image, &small);
    EXPECT_EQ(s.min, 10);
    EXPECT_EQ(s.max, 20);

    // A mask placed at an origin covers that part of the block alone, partly past its edge too:
    // its own pixels (1, 0) and (0, 1) are the block's 30 and 50; full, it is every window pixel.
    RegionData placed = MakeRegion(2, 2, {0, 128, 255, 0}, 2);
    placed.originX = 1;
    RegionData placedFull = MakeRegion(2, 2, {}, 4);
    placedFull.originX = 1;
    RegionData pastEdge = MakeRegion(2, 2, {0, 0, 0, 255}, 1);
    pastEdge.originX = 2;
    pastEdge.originY = 1;
    struct Case {
        const RegionData* region;
        int32_t min, max;
        double mean;
    };
    for (const Case& c :
         {Case{&placed, 30, 50, 40.0}, Case{&placedFull, 20, 60, 40.0}, Case{&pastEdge, 32767, -32768, 0.0}}) {
        s = Measure(*image, c.region);
        EXPECT_EQ(s.min, c.min);
        EXPECT_EQ(s.max, c.max);
        EXPECT_DOUBLE_EQ(s.mean, c.mean);
    }

    // A null block.
    EXPECT_EQ(ComputeRegionMin(*image, nullptr, nullptr), 0);
    EXPECT_EQ(ComputeRegionMax(*image, nullptr, nullptr), 0);
    EXPECT_EQ(ComputeRegionMean(*image, nullptr, nullptr), 0.0);
    EXPECT_EQ(image->ComputeRegionStdDev(nullptr, nullptr), 0.0);
}

TEST(RegionStatistics, ValuesByBlockForm)
{
    // 16-bit samples 50, 60, 70 inside, recorded minimum 55: the floor lifts 50 to 55.
    auto grey16 = MakeImage16({50, 60, 70, 1000}, 2, 2, 0, 55, 1000);
    RegionData three = MakeRegion(2, 2, {255, 255, 255, 0}, 3);
    Stats s = Measure(*grey16, &three);
    EXPECT_EQ(s.min, 55);
    EXPECT_EQ(s.max, 70);
    EXPECT_DOUBLE_EQ(s.mean, (55.0 + 60 + 70) / 3);

    // Signed 16-bit samples are read as signed.
    auto signed16 = MakeImage16({-1000, -20, 5, 7}, 2, 2, 1, -1000, 7);
    s = Measure(*signed16, nullptr);
    EXPECT_EQ(s.min, -1000);
    EXPECT_EQ(s.max, 7);

    // 32-bit grey samples of 40000: the minimum stays at its cap, the maximum is the sample.
    const int32_t big[] = {40000, 40000, 40000, 40000};
    MCImage grey32(big, 2, 2, 0, 40000, 40000, 0, 0);
    s = Measure(grey32, nullptr);
    EXPECT_EQ(s.min, 32767);
    EXPECT_EQ(s.max, 40000);
    EXPECT_DOUBLE_EQ(s.mean, 40000.0);

    // Colour pixels by their luma: (255, 0, 0) is 76; 24-bit and 32-bit colour alike.
    auto rgb24 = MakeImage({255, 0, 0, 0, 0, 255}, 2, 1, 24);
    s = Measure(*rgb24, nullptr);
    EXPECT_EQ(s.max, 76);
    EXPECT_EQ(s.min, 29);
    auto rgb32 = MakeImage({255, 0, 0, 9, 255, 255, 255, 9}, 2, 1, 32);
    s = Measure(*rgb32, nullptr);
    EXPECT_EQ(s.min, 76);
    EXPECT_EQ(s.max, 255);

    // An 8-bit palette pixel whose entry is (0, 0, 255) counts as 29; a grey one as its byte.
    auto palette8 = MakeImage({1, 1}, 2, 1, 8);
    uint8_t* entry = RawBitmapPalette(palette8->bitmap) + 4;
    entry[0] = 0;
    entry[1] = 0;
    entry[2] = 255;
    s = Measure(*palette8, nullptr);
    EXPECT_EQ(s.min, 29);
    EXPECT_EQ(s.max, 29);
    EXPECT_EQ(RegionLuma(255, 255, 255), 255);
}

TEST(RegionStatistics, PopulationStandardDeviation)
{
    auto image = MakeImage({2, 4, 4, 6}, 4, 1, 8);
    const Stats s = Measure(*image, nullptr);
    EXPECT_DOUBLE_EQ(s.mean, 4.0);
    EXPECT_NEAR(s.stdDev, std::sqrt(2.0), 1e-12);
}

}  // namespace
