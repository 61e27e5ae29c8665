/*
 * Tests that turn MCImage bitmaps and raw blocks from one sample depth or form into another: 16-
 * and 32-bit grey through a window or a value range to 8 or 24 bits, palettes to colour and back,
 * colour to grey and to palette forms. Each test builds a small image with the helpers, converts
 * it and compares the packed pixel bytes or 16-bit samples to exact expected values. Conversions
 * through MCImage replace its bitmap, so a test that converts one source several ways copies the
 * image first. Failing conversions are expected to report 0, nullptr or false.
 */
#include "imaging/DepthConversion.h"

#include <gtest/gtest.h>

#include "ImageTestHelpers.h"
#include "imaging/GreyLut.h"

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(DepthConversion, WindowMappingOfSixteenBitSamples)
{
    // One window case: centre and width are the stored window, minV and maxV the stored value
    // range, in the 16-bit samples and out the expected 8-bit levels.
    struct Case {
        int centre, width, minV, maxV;
        std::vector<std::int32_t> in;
        std::vector<std::uint8_t> out;
    } cases[] = {
        {40, 80, 0, 0, {1, 80, 40, 0, 500}, {0, 255, 126, 0, 255}},     // lo 1, hi 80
        {0, 0, 100, 1100, {100, 1100, 600}, {0, 255, 128}},              // no window: the range
        {500, 1, 0, 0, {499, 500, 501, 0, 1000}, {0, 255, 255, 0, 255}},  // width 1: threshold at the centre
        {500, 0, 0, 0, {499, 500, 2000}, {0, 255, 255}},                  // width 0 likewise, not inverted
        {0, 0, 7, 7, {7, 6, 8}, {0, 0, 255}},                             // flat range: hi = lo + 1
    };
    for (const Case& c : cases) {
        auto image = MakeImage16(c.in, std::uint32_t(c.in.size()), 1, 0, c.minV, c.maxV, c.centre, c.width);
        // Cases that list no range get 0..4000 on the bitmap, so the window alone decides the
        // output levels.
        if (c.minV == 0 && c.maxV == 0) {
            image->bitmap->minValue = 0;
            image->bitmap->maxValue = 4000;
        }
        ASSERT_NE(image->ConvertTo8Bit(), 0u);
        EXPECT_EQ(+image->bitmap->bitsPerPixel, 8);
        EXPECT_EQ(PixelBytes(image->bitmap), c.out) << "centre " << c.centre << " width " << c.width;
    }
}

TEST(DepthConversion, SignedSamplesMapThroughTheirSignedValue)
{
    auto image = MakeImage16({-1000, -1, 0, 1000}, 4, 1, 1, -1000, 1000, 0, 2000);
    RawBitmapPtr grey(MCImage::Convert16To8(image->bitmap));
    ASSERT_TRUE(grey);
    // -1 lands beside 0 on 127; read as an unsigned 65535 it would sit near the top of the range,
    // so this pins the signed reading.
    EXPECT_EQ(PixelBytes(grey.get()), (std::vector<std::uint8_t>{0, 127, 127, 255}));
}

TEST(DepthConversion, RangeMappingIgnoresTheWindow)
{
    auto image = MakeImage16({0, 4095, 2048}, 3, 1, 0, 0, 4095, 100, 10);
    ASSERT_NE(image->ConvertTo24Bit(), 0u);
    // With a range of 0..4095, 2048 goes to 128; the window 100/10 would have put it at 255.
    EXPECT_EQ(PixelBytes(image->bitmap), (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 128, 128, 128}));
    // After conversion the bitmap carries the full 8-bit window, centre 128 and width 256.
    EXPECT_EQ(+image->bitmap->windowCentre, 128);
    EXPECT_EQ(+image->bitmap->windowWidth, 256);

    // An inverted (stale) range falls back on the window: lo 99, hi 501.
    auto stale = MakeImage16({99, 501, 300}, 3, 1, 0, 500, 100, 300, 400);
    ASSERT_NE(stale->ConvertTo24Bit(), 0u);
    EXPECT_EQ(PixelBytes(stale->bitmap), (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 128, 128, 128}));

    auto flat = MakeImage16({300, 300}, 2, 1, 0, 300, 300);
    ASSERT_NE(flat->ConvertTo24Bit(), 0u);
    // A range whose bounds are equal maps every sample to 0 in each of the three channels.
    EXPECT_EQ(PixelBytes(flat->bitmap), std::vector<std::uint8_t>(6, 0));
}

TEST(DepthConversion, Grey32ThroughItsRangeToColourAndGrey16)
{
    const std::int32_t px[] = {-100, 100, 0};
    MCImage image(px, 3, 1, 1, -100, 100, 0, 0);
    // Copied before the 24-bit conversion replaces image's bitmap, so the 16-bit conversion starts
    // from the same 32-bit grey source.
    MCImage copy(image);
    ASSERT_NE(image.ConvertTo24Bit(), 0u);
    // Range -100..100: 0 is the midpoint and becomes 128, like the 16-bit range case.
    EXPECT_EQ(PixelBytes(image.bitmap), (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 128, 128, 128}));
    // Grey integers are not read as colour bytes on the way to 16 bits.
    ASSERT_NE(copy.ConvertTo16Bit(), 0u);
    EXPECT_EQ(Samples16(copy.bitmap), (std::vector<std::int32_t>{0, 255, 128}));
}

TEST(DepthConversion, EightBitGreyToSixteenBitKeepsTheLevels)
{
    auto image = MakeImage({0, 17, 255}, 3, 1, 8);
    ASSERT_NE(image->ConvertTo16Bit(), 0u);
    const RawBitmap* b = image->bitmap;
    EXPECT_EQ(Samples16(b), (std::vector<std::int32_t>{0, 17, 255}));
    EXPECT_EQ(+b->sampleKind, RawBitmapKind::Grey16);
    // The 8-bit levels keep their values and the window and range describe the whole 0..255 span.
    EXPECT_EQ(+b->windowCentre, 127);
    EXPECT_EQ(+b->windowWidth, 256);
    EXPECT_EQ(+b->minValue, 0);
    EXPECT_EQ(+b->maxValue, 255);
}

TEST(DepthConversion, KeptFormsReturnTheCurrentSize)
{
    auto eight = MakeImage({1, 2}, 2, 1, 8);
    const RawBitmap* before = eight->bitmap;
    // A conversion to the depth the image already has returns its current size and leaves the
    // bitmap pointer unchanged.
    EXPECT_EQ(eight->ConvertTo8Bit(), eight->bitmapSize);
    EXPECT_EQ(eight->bitmap, before);

    auto rgb = MakeImage({255, 0, 0, 0, 0, 255}, 2, 1, 24);
    EXPECT_EQ(rgb->ConvertTo24Bit(), rgb->bitmapSize);
    ASSERT_NE(rgb->ConvertTo8Bit(), 0u);  // desaturated, still 24-bit
    EXPECT_EQ(+rgb->bitmap->bitsPerPixel, 24);
    // Pure red gives 76 and pure blue 29, that is 0.299 and 0.114 of 255, so the first byte of
    // each pixel is weighted as red.
    EXPECT_EQ(PixelBytes(rgb->bitmap), (std::vector<std::uint8_t>{76, 76, 76, 29, 29, 29}));
}

TEST(DepthConversion, ConversionsOfAnEmptyOrOddImageFailCleanly)
{
    // Constructed without pixel data, so the bitmap stays null and every call below must refuse it
    // rather than read it.
    MCImage empty(nullptr, 0x10000, 0x10000, 32, 0, 0, 0, 0, 0);
    ASSERT_EQ(empty.bitmap, nullptr);
    EXPECT_EQ(empty.ConvertTo8Bit(), 0u);
    EXPECT_EQ(empty.ConvertTo24Bit(), 0u);
    EXPECT_EQ(empty.ConvertToPaletteColor(), 0u);
    EXPECT_FALSE(empty.ApplyPalette(nullptr));
    EXPECT_EQ(ConvertPalette8ToRgb24(nullptr), nullptr);
    // A converter handed a block of the wrong depth refuses it.
    auto rgb = MakeImage({1, 2, 3}, 1, 1, 24);
    EXPECT_EQ(ConvertPalette8ToRgb24(rgb->bitmap), nullptr);
    EXPECT_EQ(MCImage::Convert16To8(rgb->bitmap), nullptr);
    EXPECT_EQ(ConvertGrey32ToRgb24(rgb->bitmap), nullptr);
}

TEST(DepthConversion, PaletteIndexPastTheEntriesTakesTheLastEntry)
{
    const std::uint8_t red[] = {10, 20, 30}, green[] = {11, 21, 31}, blue[] = {12, 22, 32};
    // The palette has three entries; indices 3 and 65535 both take entry 2, (30, 31, 32).
    const std::uint16_t px[] = {0, 2, 3, 65535, 1};  // odd width, two indices out of range
    MCImage image(px, 5, 1, 3, red, green, blue);
    ASSERT_TRUE(image.bitmap);
    // Three copies so each form starts from the same 16-bit palette source, since conversion
    // replaces the bitmap.
    MCImage rgb32(image), grey(image), desaturated(image);
    ASSERT_NE(image.ConvertTo24Bit(), 0u);
    EXPECT_EQ(PixelBytes(image.bitmap),
              (std::vector<std::uint8_t>{10, 11, 12, 30, 31, 32, 30, 31, 32, 30, 31, 32, 20, 21, 22}));
    ASSERT_NE(rgb32.ConvertTo32Bit(), 0u);
    // Pixel 3 starts at byte 12 in the 4-byte form and its first byte is the last entry's 30.
    EXPECT_EQ(PixelBytes(rgb32.bitmap)[3 * 4], 30);
    ASSERT_NE(grey.ConvertTo8Bit(), 0u);
    EXPECT_EQ(PixelBytes(grey.bitmap)[3], GreyOf(30, 31, 32));
    RawBitmapPtr d(DesaturateRawBitmap(desaturated.bitmap));
    ASSERT_TRUE(d);
    EXPECT_EQ(+d->bitsPerPixel, 8);
    EXPECT_EQ(PixelBytes(d.get())[3], GreyOf(30, 31, 32));
}

TEST(DepthConversion, EightBitPaletteToColourAndBack)
{
    auto image = MakeImage({0, 1, 2}, 3, 1, 8);
    std::uint8_t* pal = RawBitmapPalette(image->bitmap);
    // Entries 0 and 2 keep the grey ramp the helper gives, so only pixel 1 turns to colour; byte 7
    // is the entry's fourth byte, 99.
    pal[4] = 200; pal[5] = 10; pal[6] = 20; pal[7] = 99;  // entry 1 is colour
    RawBitmapPtr rgb24(ConvertPalette8ToRgb24(image->bitmap));
    RawBitmapPtr rgb32(ConvertPalette8ToRgb32(image->bitmap));
    EXPECT_EQ(PixelBytes(rgb24.get()), (std::vector<std::uint8_t>{0, 0, 0, 200, 10, 20, 2, 2, 2}));
    // The 32-bit form carries the entry's fourth byte through, 99 for pixel 1.
    EXPECT_EQ(PixelBytes(rgb32.get()), (std::vector<std::uint8_t>{0, 0, 0, 0, 200, 10, 20, 99, 2, 2, 2, 0}));
    RawBitmapPtr back(ConvertRgb32ToRgb24(rgb32.get()));
    // Dropping the fourth byte returns exactly the 24-bit form.
    EXPECT_EQ(PixelBytes(back.get()), PixelBytes(rgb24.get()));
    RawBitmapPtr wide(ConvertRgb24ToRgb32(rgb24.get()));
    // Widening a 24-bit block fills the fourth byte with 0, not the palette's 99.
    EXPECT_EQ(PixelBytes(wide.get())[7], 0);

    // Grey: the indices stay, the palette becomes the ramp.
    RawBitmapPtr grey(ConvertToGrey8(image->bitmap));
    EXPECT_EQ(PixelBytes(grey.get()), (std::vector<std::uint8_t>{0, 1, 2}));
    EXPECT_FALSE(IsColorRawBitmap(grey.get()));
    // Desaturation: each index becomes the grey level of its entry.
    RawBitmapPtr desat(DesaturateRawBitmap(image->bitmap));
    EXPECT_EQ(PixelBytes(desat.get())[1], GreyOf(200, 10, 20));
    EXPECT_FALSE(IsColorRawBitmap(desat.get()));
}

TEST(DepthConversion, PaletteColourForms)
{
    // Same window as the first mapping case, centre 40 width 80, so 40 again becomes 126 but is
    // stored as a 16-bit index into a 256-entry palette.
    auto grey16 = MakeImage16({1, 40, 80, 200}, 2, 2, 0, 0, 0, 40, 80);
    ASSERT_NE(grey16->ConvertToPaletteColor(), 0u);
    const RawBitmap* b = grey16->bitmap;
    EXPECT_EQ(+b->bitsPerPixel, 16);
    EXPECT_EQ(+b->sampleKind, RawBitmapKind::Palette16);
    EXPECT_EQ(+b->paletteCount, 256u);
    EXPECT_EQ(Samples16(b), (std::vector<std::int32_t>{0, 126, 255, 255}));
    EXPECT_TRUE(grey16->IsPaletteColor());
    // Palette entry 126 starts with 126: the palette is the grey ramp for those indices.
    EXPECT_EQ(RawBitmapPalette(b)[4 * 126], 126);

    auto eight = MakeImage({3, 250}, 1, 2, 8, 0, 0, 0, 10, 20);
    RawBitmapPtr p16(ConvertToPalette16(eight->bitmap));
    ASSERT_TRUE(p16);
    EXPECT_EQ(+p16->paletteCount, 256u);
    // The window the 8-bit image carried passes unchanged into the 16-bit palette form.
    EXPECT_EQ(+p16->windowCentre, 10);
    EXPECT_EQ(Samples16(p16.get()), (std::vector<std::int32_t>{3, 250}));

    const std::uint8_t newPalette[1024] = {9, 8, 7, 6};
    auto rgb = MakeImage({5, 5, 5, 1, 2, 3}, 2, 1, 24);
    EXPECT_TRUE(rgb->ApplyPalette(newPalette));
    // Applying a 1024-byte palette, 256 entries of four bytes, to a 24-bit image leaves an 8-bit
    // indexed image with that palette.
    EXPECT_EQ(+rgb->bitmap->bitsPerPixel, 8);
    EXPECT_EQ(RawBitmapPalette(rgb->bitmap)[0], 9);
}

TEST(DepthConversion, TinyAndOddImagesConvertEveryWay)
{
    // 1 x 1, 1 x N and odd widths through every depth and back.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {1, 5}, {5, 1}, {3, 3}};
    for (auto [w, h] : sizes) {
        for (int bits : {8, 16, 24, 32}) {
            std::vector<std::uint8_t> px(std::size_t(w) * h * (bits / 8));
            for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i * 37);
            auto image = MakeImage(px, w, h, std::uint8_t(bits));
            // Six copies, one per conversion; c and d are then converted a second time from their
            // new form to check chains of conversions.
            MCImage a(*image), b(*image), c(*image), d(*image), e(*image), f(*image);
            EXPECT_NE(a.ConvertTo8Bit(), 0u);
            EXPECT_NE(b.ConvertTo16Bit(), 0u);
            EXPECT_NE(c.ConvertTo24Bit(), 0u);
            EXPECT_NE(d.ConvertTo32Bit(), 0u);
            EXPECT_NE(e.ConvertToGrey(), 0u);
            EXPECT_NE(f.ConvertToPaletteColor(), 0u);
            EXPECT_NE(c.ConvertTo8Bit(), 0u);
            EXPECT_NE(d.ConvertTo16Bit(), 0u);
            // After two conversions the size the image reports still agrees with the size of its
            // block.
            EXPECT_EQ(c.bitmapSize, RawBitmapSize(c.bitmap));
        }
    }
}


// Rows are packed at every depth: with odd widths, pixel i of the source is pixel i of the result, and
// lossless forms come back byte for byte. Grey samples keep their level through the colour forms.
TEST(DepthConversion, OddWidthsKeepEveryPixelInPlace)
{
    using Bytes = std::vector<std::uint8_t>;
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 5}, {3, 3}, {5, 2}, {7, 3}};
    for (auto [w, h] : sizes) {
        const std::size_t n = std::size_t(w) * h;
        // greyRgb repeats each grey level in all three channels, so the grey conversion must give
        // grey back exactly.
        std::vector<std::uint8_t> grey(n), rgb(3 * n), greyRgb(3 * n);
        for (std::size_t i = 0; i < n; ++i) {
            // The casts wrap values past 255, which still gives each pixel its own level within
            // these sizes.
            grey[i] = std::uint8_t(10 + 23 * i);
            rgb[3 * i] = std::uint8_t(i), rgb[3 * i + 1] = std::uint8_t(100 + i), rgb[3 * i + 2] = std::uint8_t(200 + i);
            greyRgb[3 * i] = greyRgb[3 * i + 1] = greyRgb[3 * i + 2] = grey[i];
        }
        const std::string size = std::to_string(w) + " x " + std::to_string(h);

        auto colour = MakeImage(rgb, w, h, 24);
        ASSERT_NE(colour->ConvertTo32Bit(), 0u) << size;
        const Bytes wide = PixelBytes(colour->bitmap);
        ASSERT_EQ(wide.size(), 4 * n) << size;
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(Bytes(wide.begin() + 4 * i, wide.begin() + 4 * i + 3),
                      Bytes(rgb.begin() + 3 * i, rgb.begin() + 3 * i + 3))
                << size << " pixel " << i;
        // Back from 32 to 24 bits must reproduce the source bytes exactly, which fails if either
        // direction pads or shifts rows.
        ASSERT_NE(colour->ConvertTo24Bit(), 0u) << size;
        EXPECT_EQ(PixelBytes(colour->bitmap), rgb) << size;

        for (int to : {24, 32}) {
            auto image = MakeImage(grey, w, h, 8);
            ASSERT_NE(to == 24 ? image->ConvertTo24Bit() : image->ConvertTo32Bit(), 0u) << size;
            const Bytes px = PixelBytes(image->bitmap);
            ASSERT_EQ(px.size(), n * std::size_t(to / 8)) << size;
            for (std::size_t i = 0; i < n; ++i)
                EXPECT_EQ(Bytes(px.begin() + i * (to / 8), px.begin() + i * (to / 8) + 3), Bytes(3, grey[i]))
                    << size << " to " << to << " pixel " << i;
        }

        auto greyColour = MakeImage(greyRgb, w, h, 24);
        ASSERT_NE(greyColour->ConvertToGrey(), 0u) << size;
        EXPECT_EQ(+greyColour->bitmap->bitsPerPixel, 8);
        EXPECT_EQ(PixelBytes(greyColour->bitmap), grey) << size;
    }
}

}  // namespace
