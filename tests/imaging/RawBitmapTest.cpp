/*
 * Tests the RawBitmap block, a packed header followed by palette entries and then samples. The
 * tests check the header's byte offsets, the defaults each allocator form sets, and the refusal of
 * sizes that overflow. They also check how the MCImage constructors fill the value range, the
 * grey-ramp palette, the colour check, whole-block copies, and a window wider than the 32-bit
 * fields can hold. Sizes are always a 50-byte header, plus 4 bytes per palette entry, plus the
 * samples.
 */
#include "imaging/RawBitmap.h"

#include <gtest/gtest.h>

#include "ImageTestHelpers.h"

namespace {

// Copies sizeof(T) bytes through memcpy, so fields at odd offsets such as 18, 22 or 42 are read
// without an unaligned load.
template <typename T>
T At(const RawBitmap* b, std::size_t offset)
{
    T v;
    std::memcpy(&v, RawBitmapBytes(b) + offset, sizeof(T));
    return v;
}

TEST(RawBitmap, HeaderFieldsSitAtTheirByteOffsets)
{
    RawBitmapPtr b(CreateRawBitmap(3, 2, RawBitmapForm::Grey16));
    ASSERT_TRUE(b);
    b->isSigned = 1;
    b->planar = 0x0102;
    b->windowCentre = -40;
    b->windowWidth = 80;
    b->minValue = -7;
    b->maxValue = 4000;
    b->aspectMarker = 1.5;
    EXPECT_EQ(At<std::uint32_t>(b.get(), 0), 3u);
    EXPECT_EQ(At<std::uint32_t>(b.get(), 4), 2u);
    EXPECT_EQ(At<std::uint8_t>(b.get(), 8), 16);
    EXPECT_EQ(At<std::uint8_t>(b.get(), 10), 1);
    EXPECT_EQ(At<std::uint32_t>(b.get(), 12), RawBitmapKind::Grey16);
    EXPECT_EQ(At<std::uint16_t>(b.get(), 16), 0x0102);
    // Offset 18 holds the sample byte count: 3 x 2 pixels at 2 bytes each gives 12.
    EXPECT_EQ(At<std::uint32_t>(b.get(), 18), 12u);
    EXPECT_EQ(At<std::int32_t>(b.get(), 22), -40);
    EXPECT_EQ(At<std::int32_t>(b.get(), 26), 80);
    EXPECT_EQ(At<std::int32_t>(b.get(), 30), -7);
    EXPECT_EQ(At<std::int32_t>(b.get(), 34), 4000);
    EXPECT_EQ(At<double>(b.get(), 42), 1.5);
    // 50 header bytes plus the 12 sample bytes; a Grey16 block has no palette.
    EXPECT_EQ(RawBitmapSize(b.get()), 50u + 12u);
}

TEST(RawBitmap, AllocatorFormsHaveTheirDefaults)
{
    struct Case {
        RawBitmapForm form;
        int bits;
        std::uint32_t kind, palette;
        int centre, width, lo, hi;
        std::uint64_t size;
    } cases[] = {
        {RawBitmapForm::Grey8, 8, 0, 256, 128, 256, 0, 255, 1074 + 6},
        {RawBitmapForm::Grey16, 16, 2, 0, 0, 0, 0, 0, 50 + 12},
        {RawBitmapForm::Rgb24, 24, 4, 0, 128, 256, 0, 255, 50 + 18},
        {RawBitmapForm::Rgb32, 32, 5, 0, 128, 256, 0, 255, 50 + 24},
        {RawBitmapForm::Grey32, 32, 6, 0, 128, 256, 0, 255, 50 + 24},
    };
    // For Grey8, 1074 is the 50-byte header plus 256 four-byte palette entries, and the samples
    // add 6 one-byte pixels.
    for (const Case& c : cases) {
        RawBitmapPtr b(CreateRawBitmap(3, 2, c.form));
        ASSERT_TRUE(b);
        // Unary + turns each field into a promoted prvalue. The gtest reference parameters then
        // never bind to the header member itself, and a uint8_t prints as a number.
        EXPECT_EQ(+b->bitsPerPixel, c.bits);
        EXPECT_EQ(+b->sampleKind, c.kind);
        EXPECT_EQ(+b->paletteCount, c.palette);
        EXPECT_EQ(+b->windowCentre, c.centre);
        EXPECT_EQ(+b->windowWidth, c.width);
        EXPECT_EQ(+b->minValue, c.lo);
        EXPECT_EQ(+b->maxValue, c.hi);
        EXPECT_EQ(RawBitmapSize(b.get()), c.size);
        // Every form stores bits / 8 bytes per sample, times the 6 pixels.
        EXPECT_EQ(+b->dataSize, c.bits / 8 * 6u);
        EXPECT_EQ(+b->aspectMarker, 0.0);
    }
}

TEST(RawBitmap, OversizedBlocksAreRefusedNotTruncated)
{
    // 65536 x 65536 x 4 overflows 32 bits; 40000 x 40000 x 3 is far past any frame.
    EXPECT_EQ(CreateRawBitmap(65536, 65536, RawBitmapForm::Rgb32), nullptr);
    EXPECT_EQ(CreateRawBitmap(40000, 40000, RawBitmapForm::Rgb24), nullptr);
    // An argument of 0xFFFFFFFF and a depth of 12 bits are both refused, not rounded.
    EXPECT_EQ(AllocateRawBitmap(2, 2, 16, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(AllocateRawBitmap(2, 2, 12, 0), nullptr);
    // 65536 x 65536 x 3 bytes is past 32 bits, so the image ends up with no block and a recorded
    // size of 0.
    MCImage image(nullptr, 0x10000, 0x10000, 24, 0, 0, 255, 0, 0);
    EXPECT_EQ(+image.bitmap, nullptr);
    EXPECT_EQ(image.bitmapSize, 0u);
}

TEST(RawBitmap, RawSampleConstructorComputesOrKeepsTheRange)
{
    struct Case {
        std::vector<std::int32_t> samples;
        std::uint8_t isSigned;
        int minIn, maxIn, lo, hi;
    } cases[] = {
        {{3, 100, 254}, 0, 0, 0, 0, 255},        // below 255: widened to a byte
        {{30, 255, 40}, 0, 0, 0, 0, 255},        // exactly 255: minimum 0
        {{12, 4000, 300}, 0, 0, 0, 12, 4000},    // above 255: as found
        {{-1000, 300, 5}, 1, 0, 0, -1000, 300},  // signed: as found
        {{12, 4000, 300}, 0, 0, 255, 0, 255},    // a given range is kept
    };
    for (const Case& c : cases) {
        // Unsigned samples whose maximum is at most 255 get the byte range 0..255. Larger or
        // signed samples get the range found in them. A nonzero range passed in, as in the last
        // case, is kept even when samples exceed it.
        auto image = MakeImage16(c.samples, 3, 1, c.isSigned, c.minIn, c.maxIn);
        ASSERT_TRUE(image->bitmap);
        EXPECT_EQ(+image->bitmap->minValue, c.lo);
        EXPECT_EQ(+image->bitmap->maxValue, c.hi);
    }
}

TEST(RawBitmap, EightBitRawImageGetsTheGreyRamp)
{
    auto image = MakeImage({5, 6, 7}, 3, 1, 8);
    const RawBitmap* b = image->bitmap;
    ASSERT_TRUE(b);
    EXPECT_EQ(+b->paletteCount, 1024u);
    // The samples start right after the 256 ramp entries. Entry i is (i, i, i, 0), which is why
    // the 8-bit image counts as grey.
    EXPECT_EQ(RawBitmapPixelOffset(b), 1074u);
    EXPECT_EQ(image->bitmapSize, 1074u + 3u);
    EXPECT_EQ(+b->minValue, 0);
    EXPECT_EQ(+b->maxValue, 255);
    EXPECT_EQ(RawBitmapBytes(b)[1074], 5);
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t* e = RawBitmapPalette(b) + 4 * i;
        ASSERT_TRUE(e[0] == i && e[1] == i && e[2] == i && e[3] == 0) << i;
    }
    EXPECT_FALSE(IsColorRawBitmap(b));
}

TEST(RawBitmap, ColourTestLooksAtEveryPaletteEntry)
{
    auto image = MakeImage({1}, 1, 1, 8);
    // Changes only the last of the 256 entries, so the image can only be reported as colour if the
    // check reads every entry.
    RawBitmapPalette(image->bitmap)[4 * 255 + 2] = 7;
    EXPECT_TRUE(IsColorRawBitmap(image->bitmap));
    EXPECT_TRUE(image->IsPaletteColor());
    EXPECT_TRUE(IsColorRawBitmap(MakeImage({1, 2, 3}, 1, 1, 24)->bitmap));
    EXPECT_FALSE(IsColorRawBitmap(nullptr));
    // A Grey32 image built with no samples is not colour, and has no palette.
    MCImage grey32(nullptr, 2, 2, 0, 0, 10, 0, 0);
    EXPECT_FALSE(IsColorRawBitmap(grey32.bitmap));
    EXPECT_FALSE(grey32.IsPaletteColor());
}

TEST(RawBitmap, CopyOfPaletteImageTakesHeaderPaletteAndPixels)
{
    std::vector<std::uint8_t> red(4096, 1), green(4096, 2), blue(4096, 3);
    std::vector<std::uint16_t> pixels = {0, 4095, 17, 9, 300, 1};
    MCImage image(pixels.data(), 3, 2, 4096, red.data(), green.data(), blue.data());
    ASSERT_TRUE(image.bitmap);
    EXPECT_EQ(+image.bitmap->sampleKind, RawBitmapKind::Palette16);
    std::uint32_t size = 0;
    RawBitmapPtr copy(CopyRawBitmap(image.bitmap, size));
    ASSERT_TRUE(copy);
    // 4096 palette entries at 4 bytes each is 16384, between the 50-byte header and the 12 sample
    // bytes.
    EXPECT_EQ(size, 50u + 16384u + 12u);
    EXPECT_EQ(std::memcmp(copy.get(), image.bitmap, size), 0);
    MCImage duplicate(image);
    EXPECT_EQ(duplicate.bitmapSize, size);
    // Size holds the earlier copy's length here, so the 0 read next shows a null copy resets it.
    EXPECT_EQ(CopyRawBitmap(nullptr, size), nullptr);
    EXPECT_EQ(size, 0u);

    // With no palette entries, the same sample data is stored as a plain Grey16 block.
    MCImage noEntries(pixels.data(), 3, 2, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(+noEntries.bitmap->sampleKind, RawBitmapKind::Grey16);
}

TEST(RawBitmap, Grey32ConstructorStoresTheRangeAsGiven)
{
    const std::int32_t px[] = {-5, 70000, 3, 9};
    // The given range 11..22 is stored without scanning the samples; ComputeMinMax rescans them
    // and finds -5..70000.
    MCImage image(px, 2, 2, 1, 11, 22, 33, 44);
    ASSERT_TRUE(image.bitmap);
    EXPECT_EQ(+image.bitmap->sampleKind, RawBitmapKind::Grey32);
    EXPECT_EQ(+image.bitmap->minValue, 11);
    EXPECT_EQ(+image.bitmap->maxValue, 22);
    ComputeMinMax(image.bitmap);
    EXPECT_EQ(+image.bitmap->minValue, -5);
    EXPECT_EQ(+image.bitmap->maxValue, 70000);
}

// A window past the fields' 32 bits is read back whole while the fields hold its cut form; once a
// conversion or a viewer writes other values, they are the window. Copies keep it.
TEST(RawBitmap, WideWindowHoldsWhileTheFieldsAreItsCutForm)
{
    const std::int32_t px[] = {-5, 70000, 3, 9};
    struct Case {
        std::uint8_t isSigned;
        std::int64_t centre, width;
        std::int32_t centreField, widthField;
    } cases[] = {{1, 0, 3000000000, 0, INT32_MAX},
                 {1, -3000000000, 4294967296, INT32_MIN, INT32_MAX},
                 {0, 2500000000, 5000000000, std::int32_t(2500000000u), std::int32_t(UINT32_MAX)}};
    // Widths past INT32_MAX saturate the signed fields at INT32_MAX, and a centre of -3e9
    // saturates at INT32_MIN. In the unsigned case the fields hold the bit pattern of the unsigned
    // value, capped at UINT32_MAX.
    for (const Case& c : cases) {
        MCImage image(px, 2, 2, c.isSigned, -5, 70000, 0, 0);
        image.SetWindow(c.centre, c.width);
        EXPECT_EQ(+image.bitmap->windowCentre, c.centreField);
        EXPECT_EQ(+image.bitmap->windowWidth, c.widthField);
        const MCImage copy(image);
        for (const MCImage* i : {static_cast<const MCImage*>(&image), &copy}) {
            EXPECT_EQ(i->ValueRange().windowCentre, c.centre);
            EXPECT_EQ(i->ValueRange().windowWidth, c.width);
        }
        // Writing the field directly replaces the wide width. The untouched centre still reads as
        // whatever WideValueRangeOf gives for the block.
        image.bitmap->windowWidth = 400;
        EXPECT_EQ(image.ValueRange().windowWidth, 400);
        EXPECT_EQ(image.ValueRange().windowCentre, WideValueRangeOf(image.bitmap).windowCentre);
    }
}

}  // namespace
