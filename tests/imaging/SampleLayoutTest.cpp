/*
 * Checks the colour conversions of imaging/SampleLayout on tiny RGB images: full and partial YBR
 * with 4:2:2 packing, CMYK, ARGB, planar RGB and RGBA, and the 32-bit BGRX frame to 24-bit
 * conversion. Layout builds a 24-bit image, passes it to a converter with a planar flag and
 * returns the raw pixel bytes, or an empty vector when the converter returns null. The MCImage
 * members are called directly and return 0 when they refuse an image.
 */
#include "imaging/SampleLayout.h"

#include <gtest/gtest.h>

#include "ImageTestHelpers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Layout(const Bytes& rgb, std::uint32_t w, std::uint32_t h, RawBitmap* (*fn)(const RawBitmap*, std::uint8_t),
             std::uint8_t planar = 0)
{
    auto image = MakeImage(rgb, w, h, 24);
    RawBitmapPtr out(fn(image->bitmap, planar));
    if (!out) return {};
    const std::uint8_t* p = RawBitmapPixels(out.get());
    return Bytes(p, p + out->dataSize);
}

TEST(SampleLayout, YbrFullAndPartialOfPrimaries)
{
    struct Case {
        Bytes rgb, full, partial;
    } cases[] = {
        {{255, 255, 255}, {255, 128, 128}, {234, 128, 128}},
        {{0, 0, 0}, {0, 128, 128}, {16, 128, 128}},
        {{255, 0, 0}, {76, 84, 255}, {81, 90, 239}},
        {{0, 255, 0}, {149, 43, 21}, {144, 53, 34}},
        {{0, 0, 255}, {29, 255, 107}, {40, 239, 109}},
    };
    for (const Case& c : cases) {
        // Full range gives red Y 76, Cb 84, Cr 255; the partial range squeezes luma, so white
        // comes out 234 after truncation and black 16.
        EXPECT_EQ(Layout(c.rgb, 1, 1, ConvertRgbToYbrFull), c.full);
        // Two equal pixels in 4:2:2: Y, Y, Cb, Cr, then two padding zeros.
        Bytes two = c.rgb;
        two.insert(two.end(), c.rgb.begin(), c.rgb.end());
        const Bytes packed = Layout(two, 2, 1, ConvertRgbToYbrPartial422);
        EXPECT_EQ(packed, (Bytes{c.partial[0], c.partial[0], c.partial[1], c.partial[2], 0, 0}));
    }
    EXPECT_EQ(Layout({128, 128, 128}, 1, 1, ConvertRgbToYbrFull), (Bytes{127, 128, 128}));  // truncated
}

TEST(SampleLayout, YbrFull422PacksPairsWithTheSecondPixelsChroma)
{
    // 2 x 1: the right pixel's chroma, then two zeros; 4 x 1: no padding.
    EXPECT_EQ(Layout({255, 0, 0, 0, 0, 255}, 2, 1, ConvertRgbToYbrFull422), (Bytes{76, 29, 255, 107, 0, 0}));
    // Four black pixels make two groups of Y, Y, Cb, Cr, each with chroma 128.
    EXPECT_EQ(Layout(Bytes(12, 0), 4, 1, ConvertRgbToYbrFull422), (Bytes{0, 0, 128, 128, 0, 0, 128, 128}));
    // Planar: Y plane, then a Cb and a Cr plane of one sample per pair.
    EXPECT_EQ(Layout({255, 0, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255}, 4, 1, ConvertRgbToYbrFull422, 1),
              (Bytes{76, 29, 0, 255, 255, 128, 107, 128}));
}

TEST(SampleLayout, OddWidthFourTwoTwoStaysInsideItsRows)
{
    // 3 x 2: rows of 6 bytes; the unpaired pixel keeps Y and Cb.
    const Bytes rgb = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0};
    // Row one holds the black and white pair as Y 0, Y 255 and white's chroma 128, 128, then red
    // alone as Y 76 and Cb 84 with its Cr dropped; row two repeats it.
    const Bytes packed = Layout(rgb, 3, 2, ConvertRgbToYbrFull422);
    ASSERT_EQ(packed.size(), 6u + 2 * 4u);  // N + 2 Nc with Nc = 3 made even
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 6), (Bytes{0, 255, 128, 128, 76, 84}));
    EXPECT_EQ(Bytes(packed.begin() + 6, packed.begin() + 12), (Bytes{0, 255, 128, 128, 76, 84}));
    // A single pixel keeps only its Y; the partial-range planar form maps 9 to 16 + 9 × 219 / 255
    // = 23.7, truncated to 23.
    EXPECT_EQ(Layout({9, 9, 9}, 1, 1, ConvertRgbToYbrFull422), (Bytes{9}));
    EXPECT_EQ(Layout({9, 9, 9}, 1, 1, ConvertRgbToYbrPartial422, 1), (Bytes{23}));
}

TEST(SampleLayout, CmykArgbAndPlanarRgb)
{
    auto rgb = MakeImage({255, 0, 0, 10, 20, 30, 0, 0, 0}, 3, 1, 24);
    // K is 255 minus the largest channel and each ink is that largest minus its channel: (10, 20,
    // 30) gives C 20, M 10, Y 0, K 225, and black gives K 255 alone.
    RawBitmapPtr cmyk(InterleavedToPlanar(rgb->bitmap, SampleLayout::Cmyk, 0));
    EXPECT_EQ(PixelBytes(cmyk.get()), (Bytes{0, 255, 255, 0, 20, 10, 0, 225, 0, 0, 0, 255}));
    EXPECT_EQ(+cmyk->bitsPerPixel, 32);

    MCImage argb(*rgb);
    ASSERT_NE(argb.ConvertTo32Bit(), 0u);
    // ARGB needs 32-bit samples first; each pixel becomes alpha 0 followed by R, G, B.
    ASSERT_NE(argb.ConvertToArgbSamples(0), 0u);
    EXPECT_EQ(PixelBytes(argb.bitmap), (Bytes{0, 255, 0, 0, 0, 10, 20, 30, 0, 0, 0, 0}));

    auto square = MakeImage({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 2, 2, 24);
    // Planar RGB writes each channel as its own plane of 4 samples, sets the planar flag and a
    // window width of 256.
    ASSERT_NE(square->ConvertToRgbSamples(1), 0u);
    EXPECT_EQ(PixelBytes(square->bitmap), (Bytes{1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12}));
    EXPECT_EQ(+square->bitmap->planar, 1);
    EXPECT_EQ(+square->bitmap->windowWidth, 256);

    auto rgba = MakeImage({1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, 32);
    // Planar RGBA: two pixels give four planes of two samples each.
    ASSERT_NE(rgba->ConvertToRgbaSamples(1), 0u);
    EXPECT_EQ(PixelBytes(rgba->bitmap), (Bytes{1, 5, 2, 6, 3, 7, 4, 8}));
}

TEST(SampleLayout, VideoFramesAndWrongDepths)
{
    auto frame = MakeImage({10, 20, 30, 0}, 1, 1, 32);
    // BGRX swaps B and R and drops the fourth byte; the top of the range becomes 255.
    ASSERT_NE(frame->ConvertBgrxTo24Bit(), 0u);
    EXPECT_EQ(PixelBytes(frame->bitmap), (Bytes{30, 20, 10}));
    EXPECT_EQ(+frame->bitmap->maxValue, 255);

    auto grey = MakeImage({1, 2}, 2, 1, 8);
    const RawBitmap* before = grey->bitmap;
    // 8-bit grey is refused by each of these conversions, which return 0 and leave the same bitmap
    // pointer in place.
    EXPECT_EQ(grey->ConvertToYbrFull(0), 0u);
    EXPECT_EQ(grey->ConvertToCmykSamples(0), 0u);
    EXPECT_EQ(grey->ConvertBgrxTo24Bit(), 0u);
    EXPECT_EQ(grey->bitmap, before);
}

}  // namespace
