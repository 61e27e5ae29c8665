// Frame rendering for export: window bounds, the two level tables, the sample paths, and bounds that
// would overflow 32 bits.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/MCImage.h"
#include "media/FrameRendering.h"

namespace {

std::uint8_t GreyAt(const Rgb24Bitmap& p, std::uint32_t x, std::uint32_t y = 0)
{
    const std::uint8_t* px = p.Row(y) + 3 * x;
    EXPECT_EQ(px[0], px[1]);
    EXPECT_EQ(px[1], px[2]);
    return px[0];
}

TEST(ExportWindow, BoundsOfTheDocumentedWindows)
{
    struct Case {
        std::int32_t c, w, min, max;
        std::int64_t low, high;
    };
    const Case cases[] = {
        {128, 256, 0, 255, 1, 256},
        {40, 400, -1024, 3071, -159, 240},
        {100, 0, 0, 4095, 100, 101},            // width 0: high one above low
        {0, 10, 1000, 2000, -4, 1001},          // window below the range: high raised to min + 1
        {5000, 10, 0, 100, 99, 5005},           // window above the range: low capped at max - 1
        {INT_MAX, INT_MAX, INT_MIN, INT_MAX, INT64_C(1073741825), INT64_C(3221225470)},
        {INT_MIN, INT_MAX, INT_MIN, INT_MAX, INT64_C(-3221225470), INT64_C(-1073741825)},
    };
    for (const Case& c : cases) {
        const ExportWindow w = ComputeExportWindow(c.c, c.w, c.min, c.max);
        EXPECT_EQ(w.low, c.low) << c.c << "/" << c.w;
        EXPECT_EQ(w.high, c.high) << c.c << "/" << c.w;
        EXPECT_GT(w.high, w.low);
    }
}

// The rendering writes every pixel of a picture and nothing else: the padding after each row of an
// odd width is zero, never what the memory held before (the picture is not zero-filled first).
TEST(ImageToPicture, RowPaddingIsZero)
{
    const std::uint8_t rgb[5 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                         16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
    const MCImage image(rgb, 5, 2, 24, 0, 0, 255, 128, 256);
    for (int round = 0; round < 4; ++round) {
        // Memory of the picture's size, written and given back, for the picture to be made in.
        auto* used = static_cast<std::uint8_t*>(std::malloc(32));
        ASSERT_NE(used, nullptr);
        std::memset(used, 0xAB, 32);
        asm volatile("" : : "r"(used) : "memory");
        std::free(used);
        const auto picture = ImageToGdiplusBitmap(&image, false);
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->stride, 16u);
        for (std::uint32_t y = 0; y < 2; ++y) EXPECT_EQ(picture->Row(y)[15], 0) << "row " << y;
    }
}

TEST(ImageToPicture, EightBitGreyMapsThroughTheWindowAndInverts)
{
    const std::uint8_t samples[4] = {0, 1, 128, 255};
    MCImage image(samples, 4, 1, 8, 0, 0, 255, 128, 256);
    auto plain = ImageToGdiplusBitmap(&image, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(GreyAt(*plain, 0), 0);
    EXPECT_EQ(GreyAt(*plain, 1), 0);
    EXPECT_EQ(GreyAt(*plain, 2), 127);
    EXPECT_EQ(GreyAt(*plain, 3), 254);
    auto inverted = ImageToGdiplusBitmap(&image, true);
    ASSERT_TRUE(inverted);
    EXPECT_EQ(GreyAt(*inverted, 0), 255);
    EXPECT_EQ(GreyAt(*inverted, 3), 1);
    EXPECT_EQ(ImageToGdiplusBitmap(nullptr, false), nullptr);
}

TEST(ImageToPicture, SixteenBitGreySaturatesAndIndexesSignedValues)
{
    // Window 100 wide at 90: samples far above are white, far below black.
    const std::uint16_t unsignedSamples[3] = {20000, 0, 90};
    MCImage wide(unsignedSamples, 3, 1, 16, 0, 0, 20000, 90, 100);
    auto p = ImageToGdiplusBitmap(&wide, false);
    ASSERT_TRUE(p);
    EXPECT_EQ(GreyAt(*p, 0), 255);
    EXPECT_EQ(GreyAt(*p, 1), 0);
    // The window runs from 41 to 140: 90 is (90 - 41) / 99 of the way, 126.2 levels, 126 after rounding.
    EXPECT_EQ(GreyAt(*p, 2), 126);

    // Signed samples, MONOCHROME1: the smallest sample is white, 40 (at 199 / 399 of the window from -159
    // to 240, level 127) is 255 - 127.
    const std::int16_t signedSamples[2] = {-1024, 40};
    MCImage ct(signedSamples, 2, 1, 16, 1, -1024, 3071, 40, 400);
    auto q = ImageToGdiplusBitmap(&ct, true);
    ASSERT_TRUE(q);
    EXPECT_EQ(GreyAt(*q, 0), 255);
    EXPECT_EQ(GreyAt(*q, 1), 128);

    // A header range wider than 16-bit samples can be does not grow the table past 65,536 entries.
    const std::uint16_t one[1] = {65535};
    MCImage absurd(one, 1, 1, 16, 0, INT_MIN, INT_MAX, 0, INT_MAX);
    auto r = ImageToGdiplusBitmap(&absurd, false);
    ASSERT_TRUE(r);
}

TEST(ImageToPicture, PaletteAndColourFramesAreNeverInverted)
{
    // 16-bit palette of two entries: an index past it takes the last entry.
    const std::uint16_t indices[3] = {0, 1, 900};
    const std::uint8_t red[2] = {255, 0}, green[2] = {0, 0}, blue[2] = {0, 255};
    MCImage palette(indices, 3, 1, 2, red, green, blue);
    palette.bitmap->windowCentre = 128;
    palette.bitmap->windowWidth = 256;
    palette.bitmap->maxValue = 255;
    auto p = ImageToGdiplusBitmap(&palette, true);
    ASSERT_TRUE(p);
    const std::uint8_t* px = p->Row(0);
    EXPECT_EQ(px[2], 254);  // red through the 128/256 table
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[3 + 0], 254);  // blue
    EXPECT_EQ(px[6 + 0], 254);  // index 900: the last entry

    // 24-bit colour keeps its colours but for the one-level shift of the table.
    const std::uint8_t rgb[3] = {255, 128, 0};
    MCImage colour(rgb, 1, 1, 24, 0, 0, 255, 128, 256);
    auto c = ImageToGdiplusBitmap(&colour, false);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Row(0)[2], 254);
    EXPECT_EQ(c->Row(0)[1], 127);
    EXPECT_EQ(c->Row(0)[0], 0);
}

TEST(ImageToPicture, ThirtyTwoBitGreyGoesThroughItsWindow)
{
    const std::int32_t dose[3] = {0, 500, 1000000};
    MCImage image(dose, 3, 1, 0, 0, 1000000, 500, 1000);
    auto p = ImageToGdiplusBitmap(&image, false);
    ASSERT_TRUE(p);
    // The window runs from 1 to 1000: 500 is 499 / 999 of the way, 127.4 levels.
    EXPECT_EQ(GreyAt(*p, 0), 0);
    EXPECT_EQ(GreyAt(*p, 1), 127);
    EXPECT_EQ(GreyAt(*p, 2), 255);
}

TEST(ImageToPicture, GreySamplesShowTheValueOfTheirStoredBits)
{
    // Each row of samples holds the values of its twin row in some of its bits only: the pictures are
    // the same. Signed 12-bit values -200, 900, -2048 and 2047 with zeros above them (as decoders give
    // them), with bits above that do not repeat the sign, and ending at bit 15 over low bits in use;
    // unsigned 12-bit values with ones above.
    struct Case {
        const char* name;
        std::uint8_t isSigned;
        unsigned storedBits, lowBit;
        std::vector<std::uint16_t> stored, values;
    };
    const std::vector<std::uint16_t> signedValues = {0xFF38, 0x0384, 0xF800, 0x07FF};
    const Case cases[] = {
        {"zeros above", 1, 12, 0, {0x0F38, 0x0384, 0x0800, 0x07FF}, signedValues},
        {"not the sign above", 1, 12, 0, {0x5F38, 0xA384, 0x0800, 0xF7FF}, signedValues},
        {"ending at bit 15", 1, 12, 4, {0xF38A, 0x3845, 0x800F, 0x7FF0}, signedValues},
        {"unsigned, ones above", 0, 12, 0, {0xF005, 0xFFFF, 0xF000, 0xF3E8}, {5, 4095, 0, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t lo = c.isSigned ? -2048 : 0, hi = c.isSigned ? 2047 : 4095;
        MCImage stored(c.stored.data(), 4, 1, 16, c.isSigned, lo, hi, 100, 1500);
        SetGreyValueBits(stored.bitmap, c.storedBits, c.lowBit);
        MCImage plain(c.values.data(), 4, 1, 16, c.isSigned, lo, hi, 100, 1500);
        auto p = ImageToGdiplusBitmap(&stored, false), q = ImageToGdiplusBitmap(&plain, false);
        ASSERT_TRUE(p && q);
        for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(GreyAt(*p, x), GreyAt(*q, x)) << x;
    }

    // 32-bit grey: signed 24-bit values with zeros above.
    const std::int32_t stored32[3] = {0x00FFFF38, 0x00000384, 0x00800000};
    const std::int32_t values32[3] = {-200, 900, -8388608};
    MCImage stored(stored32, 3, 1, 1, -8388608, 900, 0, 2000);
    SetGreyValueBits(stored.bitmap, 24, 0);
    MCImage plain(values32, 3, 1, 1, -8388608, 900, 0, 2000);
    auto p = ImageToGdiplusBitmap(&stored, false), q = ImageToGdiplusBitmap(&plain, false);
    ASSERT_TRUE(p && q);
    for (std::uint32_t x = 0; x < 3; ++x) EXPECT_EQ(GreyAt(*p, x), GreyAt(*q, x)) << x;
}

}  // namespace
