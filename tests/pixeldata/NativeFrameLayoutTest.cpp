/*
 * Tests the native pixel data layout. NativeFrameSize computes a frame's byte count from the data
 * set's pixel module alone. LayoutNativeFrame and LayoutPaletteFrame turn a decoded MCImage into
 * those bytes, returning a buffer the caller frees with std::free, or null when they refuse. Each
 * case builds a header with PutPixelModule, lays out an image and compares bytes.
 * LayoutNativeFrame takes only the bitmap and leaves the image as it was, while LayoutPaletteFrame
 * takes the image itself and may quantise or resample it in place.
 */
#include "pixeldata/NativeFrameLayout.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "PixelDataTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The laid-out frame as bytes; empty when the layout refused the image.
Bytes Layout(const CDicomHeader& set, NativeLayout layout, const MCImage& image)
{
    // Null means the layout refused. Otherwise the frame is read as exactly NativeFrameSize bytes,
    // so the two must agree.
    uint8_t* frame = LayoutNativeFrame(set, layout, image.bitmap);
    if (!frame) return {};
    Bytes out(frame, frame + NativeFrameSize(set, layout));
    std::free(frame);
    return out;
}

Bytes LayoutPalette(const CDicomHeader& set, MCImage& image)
{
    // Passes the image itself, because the palette layout may replace its bitmap.
    uint8_t* frame = LayoutPaletteFrame(set, &image);
    if (!frame) return {};
    Bytes out(frame, frame + NativeFrameSize(set, NativeLayout::PaletteColor));
    std::free(frame);
    return out;
}

TEST(NativeFrameSize, FollowsTheDataSetNotTheImage)
{
    // Size is rows times columns times samples times bytes per sample. 12-bit samples are packed
    // two into three bytes: 2x2 gives 4 samples in 6 bytes, and 1x3 gives 4.5 bytes rounded up to
    // 5. Palette colour sizes by bits allocated whatever the samples field says: 3x5 at 16 bits is
    // 30, while 4 bits gives 0.
    const struct {
        const char* photometric;
        uint16_t rows, columns, bits, samples;
        NativeLayout layout;
        uint64_t size;
    } cases[] = {
        {"RGB", 3, 5, 8, 3, NativeLayout::Rgb, 45},
        {"ARGB", 3, 5, 8, 4, NativeLayout::Argb, 60},
        {"RGB", 3, 5, 16, 3, NativeLayout::Rgb, 0},  // colour images hold 8-bit samples only
        {"RGB", 3, 5, 32, 3, NativeLayout::Rgb, 0},
        {"ARGB", 3, 5, 16, 4, NativeLayout::Argb, 0},
        {"MONOCHROME2", 3, 5, 8, 1, NativeLayout::Monochrome, 15},
        {"MONOCHROME2", 3, 5, 16, 1, NativeLayout::Monochrome, 30},
        {"MONOCHROME2", 3, 5, 32, 1, NativeLayout::Monochrome, 60},
        {"MONOCHROME2", 2, 2, 12, 1, NativeLayout::Monochrome, 6},
        {"MONOCHROME2", 1, 3, 12, 1, NativeLayout::Monochrome, 5},  // the odd sample keeps its high bits
        {"MONOCHROME2", 3, 5, 1, 1, NativeLayout::Monochrome, 0},   // no writer for single bits
        {"MONOCHROME2", 3, 5, 24, 1, NativeLayout::Monochrome, 0},
        {"MONOCHROME2", 0, 5, 8, 1, NativeLayout::Monochrome, 0},
        {"PALETTE COLOR", 3, 5, 16, 0, NativeLayout::PaletteColor, 30},
        {"PALETTE COLOR", 1, 1, 4, 1, NativeLayout::PaletteColor, 0},
    };
    for (const auto& c : cases) {
        CDicomHeader set;
        pixeltest::PutPixelModule(set, c.photometric, c.rows, c.columns, c.bits, c.samples);
        // The streamed fields name the failing row, since several rows share a photometric
        // interpretation.
        EXPECT_EQ(NativeFrameSize(set, c.layout), c.size) << c.photometric << " " << c.bits << " " << c.rows;
    }
}

TEST(LayoutNativeFrame, RgbInterleavedAndByPlane)
{
    // Four RGB pixels. Planar configuration 0 keeps them interleaved; 1 writes all reds, then all
    // greens, then all blues.
    auto image = pixeltest::Image({1, 2, 3, 11, 12, 13, 21, 22, 23, 31, 32, 33}, 2, 2, 24);
    CDicomHeader interleaved, planar;
    pixeltest::PutPixelModule(interleaved, "RGB", 2, 2, 8, 3, 0);
    pixeltest::PutPixelModule(planar, "RGB", 2, 2, 8, 3, 1);
    EXPECT_EQ(Layout(interleaved, NativeLayout::Rgb, *image), (Bytes{1, 2, 3, 11, 12, 13, 21, 22, 23, 31, 32, 33}));
    EXPECT_EQ(Layout(planar, NativeLayout::Rgb, *image), (Bytes{1, 11, 21, 31, 2, 12, 22, 32, 3, 13, 23, 33}));
}

TEST(LayoutNativeFrame, ArgbTakesTheFourthByteFirst)
{
    CDicomHeader set;
    pixeltest::PutPixelModule(set, "ARGB", 1, 2, 8, 4);
    // The 32-bit pixel 1,2,3,4 becomes 4,1,2,3. A 24-bit image has no fourth byte, so 0 takes its
    // place.
    auto rgba = pixeltest::Image({1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, 32);
    EXPECT_EQ(Layout(set, NativeLayout::Argb, *rgba), (Bytes{4, 1, 2, 3, 8, 5, 6, 7}));
    auto rgb = pixeltest::Image({1, 2, 3, 5, 6, 7}, 2, 1, 24);
    EXPECT_EQ(Layout(set, NativeLayout::Argb, *rgb), (Bytes{0, 1, 2, 3, 0, 5, 6, 7}));
}

TEST(LayoutNativeFrame, MonochromeDepths)
{
    CDicomHeader packed, words, ints, bytes;
    pixeltest::PutPixelModule(packed, "MONOCHROME2", 1, 3, 12, 1);
    pixeltest::PutPixelModule(words, "MONOCHROME1", 1, 3, 16, 1);
    pixeltest::PutPixelModule(ints, "MONOCHROME2", 1, 3, 32, 1);
    pixeltest::PutPixelModule(bytes, "MONOCHROME2", 1, 3, 8, 1);
    auto samples = pixeltest::Image16({0x123, 0x456, 0xABC}, 3, 1);
    // Packed at 12 bits, 0x123 and 0x456 give 0x23, then 0x61 (the first sample's high nibble 1
    // low, the second's low nibble 6 high), then 0x45. The lone third sample 0xABC gives 0xBC and
    // 0x0A. At 16 bits each sample is simply a little-endian word.
    EXPECT_EQ(Layout(packed, NativeLayout::Monochrome, *samples), (Bytes{0x23, 0x61, 0x45, 0xBC, 0x0A}));
    EXPECT_EQ(Layout(words, NativeLayout::Monochrome, *samples), (Bytes{0x23, 0x01, 0x56, 0x04, 0xBC, 0x0A}));

    // 32 bits: grey integers as they are, signed 16-bit samples widened, colour refused.
    const int32_t values[3] = {-2, 70000, 5};
    MCImage grey32(values, 3, 1, 1, -2, 70000, 0, 0);
    // Written as 32-bit little-endian integers: -2 is FE FF FF FF, and 70000 = 0x00011170 is 70 11
    // 01 00.
    EXPECT_EQ(Layout(ints, NativeLayout::Monochrome, grey32),
              (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00, 5, 0, 0, 0}));
    auto signedWords = pixeltest::Image16({0xFFFE, 1, 0x8000}, 3, 1, 1);
    // Read as signed 16-bit, 0xFFFE widens to -2 and 0x8000 to -32768, which is 00 80 FF FF.
    EXPECT_EQ(Layout(ints, NativeLayout::Monochrome, *signedWords),
              (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0x80, 0xFF, 0xFF}));
    auto colour = pixeltest::Image(Bytes(9, 7), 3, 1, 24);
    EXPECT_TRUE(Layout(ints, NativeLayout::Monochrome, *colour).empty());

    // A colour image written with 8 bits allocated becomes one grey byte per pixel.
    auto rgb = pixeltest::Image({0, 0, 0, 255, 255, 255, 200, 200, 200}, 3, 1, 24);
    // Every test pixel has equal red, green and blue, and each comes out as that shared value.
    EXPECT_EQ(Layout(bytes, NativeLayout::Monochrome, *rgb), (Bytes{0, 255, 200}));
    auto grey8 = pixeltest::Image({9, 8, 7}, 3, 1, 8);
    EXPECT_EQ(Layout(bytes, NativeLayout::Monochrome, *grey8), (Bytes{9, 8, 7}));
}

TEST(LayoutNativeFrame, ResamplesToTheDataSetSizeAndLeavesTheImageAlone)
{
    CDicomHeader set;
    pixeltest::PutPixelModule(set, "MONOCHROME2", 2, 2, 16, 1);
    auto big = pixeltest::Image16(std::vector<uint16_t>(16, 1000), 4, 4);
    const Bytes frame = Layout(set, NativeLayout::Monochrome, *big);
    // The 4x4 image of 1000s is resampled to the data set's 2x2; 1000 = 0x03E8 gives E8 03 per
    // sample, while the source bitmap keeps its width of 4.
    EXPECT_EQ(frame, (Bytes{0xE8, 0x03, 0xE8, 0x03, 0xE8, 0x03, 0xE8, 0x03}));
    EXPECT_EQ(big->bitmap->width, 4u);

    // Resampling a one-pixel-wide image is refused, and so is the frame.
    auto thin = pixeltest::Image16({1, 2}, 1, 2);
    EXPECT_TRUE(Layout(set, NativeLayout::Monochrome, *thin).empty());
    // A null bitmap gives a null frame rather than a crash.
    EXPECT_EQ(LayoutNativeFrame(set, NativeLayout::Monochrome, nullptr), nullptr);

    CDicomHeader oneBit;
    pixeltest::PutPixelModule(oneBit, "MONOCHROME2", 2, 2, 1, 1);
    auto grey = pixeltest::Image({1, 2, 3, 4}, 2, 2, 8);
    // With 1 bit allocated there is no writer, so even a grey image of the right 2x2 size is
    // refused.
    EXPECT_TRUE(Layout(oneBit, NativeLayout::Monochrome, *grey).empty());
}

TEST(LayoutPaletteFrame, CopiesIndicesAndConvertsTheImageItself)
{
    CDicomHeader set8, set16;
    pixeltest::PutPixelModule(set8, "PALETTE COLOR", 2, 2, 8, 1);
    pixeltest::PutPixelModule(set16, "PALETTE COLOR", 2, 2, 16, 1);
    auto indexed = pixeltest::PaletteImage8({0, 1, 2, 3}, 2, 2);
    // With 8 bits allocated the indices are copied byte for byte; with 16 each one becomes a
    // little-endian word.
    EXPECT_EQ(LayoutPalette(set8, *indexed), (Bytes{0, 1, 2, 3}));
    EXPECT_EQ(LayoutPalette(set16, *indexed), (Bytes{0, 0, 1, 0, 2, 0, 3, 0}));

    // A colour image is quantised in place: indices into its new palette.
    auto rgb = pixeltest::Image({10, 20, 30, 40, 50, 60, 10, 20, 30, 40, 50, 60}, 2, 2, 24);
    const Bytes frame = LayoutPalette(set8, *rgb);
    ASSERT_EQ(frame.size(), 4u);
    ASSERT_EQ(rgb->bitmap->bitsPerPixel, 8);
    const uint8_t* pal = RawBitmapPalette(rgb->bitmap);
    // Pixels 0 and 2 share the colour 10,20,30 and so get the same index. Palette entries are 4
    // bytes wide, with byte 0 holding the first channel (40 for pixel 1) and byte 2 the third (30
    // for pixel 2).
    EXPECT_EQ(pal[4 * frame[1]], 40);
    EXPECT_EQ(pal[4 * frame[2] + 2], 30);
    EXPECT_EQ(frame[0], frame[2]);

    // Nearest-neighbour resampling of the image itself.
    auto big = pixeltest::PaletteImage8(Bytes(16, 5), 4, 4);
    EXPECT_EQ(LayoutPalette(set8, *big), (Bytes{5, 5, 5, 5}));
    // The layout resampled the image's own bitmap, which is now 2 pixels wide.
    EXPECT_EQ(big->bitmap->width, 2u);

    // 16-bit indices do not fit 8 bits allocated.
    const uint8_t red[2] = {1, 2};
    const uint16_t pixels[4] = {0, 1, 1, 0};
    MCImage wide(pixels, 2, 2, 2, red, red, red);
    // The image holds 16-bit indices with a two-entry palette; 8 bits allocated cannot carry them,
    // but 16 can.
    EXPECT_TRUE(LayoutPalette(set8, wide).empty());
    EXPECT_EQ(LayoutPalette(set16, wide), (Bytes{0, 0, 1, 0, 1, 0, 0, 0}));
}

}  // namespace
