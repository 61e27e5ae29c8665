// Rectangles painted into stored frames: every sample of the top-left pixel, at its full depth, in both
// planar configurations, and single bits of frames that start inside a byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pixeldata/StoredRectangleFill.h"

namespace {

TEST(StoredRectangleFill, PaintsEverySampleOfTheCornerAndNothingElse)
{
    struct Case {
        const char* what;
        StoredFrameShape shape;
    };
    const Case cases[] = {
        {"8-bit grey or palette", {4, 5, 1, 8, false}},
        {"16-bit colour, interleaved", {4, 5, 3, 16, false}},
        {"16-bit colour, planar", {4, 5, 3, 16, true}},
        {"32-bit grey", {4, 5, 1, 32, false}},
    };
    const StoredRectangle rectangle{1, 2, 3, 3};
    for (const Case& c : cases) {
        const uint64_t bytes = StoredFrameBits(c.shape) / 8;
        const uint64_t sampleBytes = c.shape.bitsAllocated / 8;
        const uint64_t pixels = uint64_t(c.shape.rows) * c.shape.columns;
        std::vector<uint8_t> frame(bytes);
        for (uint64_t i = 0; i < bytes; ++i)
            frame[i] = uint8_t(i * 7 + 1);
        const std::vector<uint8_t> before = frame;
        FillStoredRectangle(frame.data(), frame.size(), c.shape, 0, rectangle);
        // Byte b of sample s of pixel (x, y).
        const auto at = [&](uint64_t x, uint64_t y, uint64_t s, uint64_t b) {
            const uint64_t p = y * c.shape.columns + x;
            return (c.shape.planar ? s * pixels + p : p * c.shape.samples + s) * sampleBytes + b;
        };
        for (uint64_t y = 0; y < c.shape.rows; ++y)
            for (uint64_t x = 0; x < c.shape.columns; ++x)
                for (uint64_t s = 0; s < c.shape.samples; ++s)
                    for (uint64_t b = 0; b < sampleBytes; ++b) {
                        const bool inside = x >= 1 && x <= 3 && y >= 2 && y <= 3;
                        EXPECT_EQ(frame[at(x, y, s, b)], inside ? before[at(1, 2, s, b)] : before[at(x, y, s, b)])
                            << c.what << " at " << x << "," << y << " sample " << s;
                    }
    }
}

TEST(StoredRectangleFill, SetsSingleBitsOfFramesThatShareBytes)
{
    // Three 3 x 5 frames of one bit: 15 bits each, so frames 1 and 2 start inside a byte.
    const StoredFrameShape shape{3, 5, 1, 1, false};
    std::vector<uint8_t> stream(6);
    const auto bit = [&](uint64_t k) { return (stream[k / 8] >> (k % 8)) & 1u; };
    for (uint64_t k = 0; k < 45; ++k)
        if (k % 3 == 0 || k == 15 + 6)  // frame 1's corner (1, 1) is set
            stream[k / 8] = uint8_t(stream[k / 8] | (1u << (k % 8)));
    const std::vector<uint8_t> before = stream;
    const auto was = [&](uint64_t k) { return (before[k / 8] >> (k % 8)) & 1u; };
    for (uint32_t frame = 0; frame < 3; ++frame)
        FillStoredRectangle(stream.data(), stream.size(), shape, frame, {1, 1, 3, 2});
    for (uint64_t f = 0; f < 3; ++f)
        for (uint64_t y = 0; y < 3; ++y)
            for (uint64_t x = 0; x < 5; ++x) {
                const uint64_t k = 15 * f + y * 5 + x;
                const bool inside = x >= 1 && x <= 3 && y >= 1;
                EXPECT_EQ(bit(k), inside ? was(15 * f + 6) : was(k)) << "frame " << f << " at " << x << "," << y;
            }
    // The bits past the last frame stay as they were.
    EXPECT_EQ(stream[5] & 0xE0, before[5] & 0xE0);
}

TEST(StoredRectangleFill, PairedChromaIsPaintedOnlyWherePairsLieInside)
{
    // One row of six YBR_FULL_422 pixels: pairs (0, 1), (2, 3), (4, 5) as Y Y Cb Cr.
    const StoredFrameShape shape{1, 6, 3, 8, false, true};
    ASSERT_EQ(StoredFrameBits(shape), 6u * 2 * 8);
    std::vector<uint8_t> row{10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};
    FillStoredRectangle(row.data(), row.size(), shape, 0, {1, 0, 4, 0});
    // Y of pixels 1..4 is pixel 1's; only pair (2, 3) lies inside and takes pair (0, 1)'s chroma.
    EXPECT_EQ(row, (std::vector<uint8_t>{10, 11, 12, 13, 11, 11, 12, 13, 11, 31, 32, 33}));
}

TEST(StoredRectangleFill, LeavesFramesPastTheStreamAndOddDepthsAlone)
{
    std::vector<uint8_t> frame(20, 9);
    frame[0] = 1;
    const std::vector<uint8_t> before = frame;
    FillStoredRectangle(frame.data(), frame.size(), {4, 5, 1, 8, false}, 1, {0, 0, 4, 3});   // frame 1 is not there
    FillStoredRectangle(frame.data(), frame.size(), {4, 5, 1, 12, false}, 0, {0, 0, 4, 3});  // packed 12-bit
    FillStoredRectangle(frame.data(), frame.size(), {4, 5, 1, 8, false}, 0, {0, 0, 5, 3});   // past the right edge
    EXPECT_EQ(frame, before);
    EXPECT_FALSE(CanFillStoredFrames({4, 5, 1, 12, false}));
}

}  // namespace
