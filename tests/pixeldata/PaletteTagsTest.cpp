/*
 * Tests WritePaletteTags, which fills a header's red, green and blue palette descriptors
 * (0028,1101-1103) and tables (0028,1201-1203) from an image's palette. The fixture describes a 2
 * x 2, 8-bit PALETTE COLOR image. The cases check that entries default to 16 bits with the palette
 * byte in the high byte, and that an existing descriptor sets the entry width. They also check
 * that a table already present blocks any writing, and that other photometrics, images without a
 * palette and null arguments are refused.
 */
#include "pixeldata/PaletteTags.h"

#include <gtest/gtest.h>

#include "PixelDataTestSupport.h"

namespace {

using pixeltest::ValueOf;

// Lays out the three descriptor values as little-endian 16-bit words: entry count, first mapped
// value, bits per entry; Descriptor(256, 0, 16) gives {0, 1, 0, 0, 16, 0}.
std::vector<uint8_t> Descriptor(uint16_t count, uint16_t first, uint16_t bits)
{
    return {uint8_t(count), uint8_t(count >> 8), uint8_t(first), uint8_t(first >> 8), uint8_t(bits),
            uint8_t(bits >> 8)};
}

struct PaletteSet : ::testing::Test {
    CDicomHeader set;
    void SetUp() override { pixeltest::PutPixelModule(set, "PALETTE COLOR", 2, 2, 8, 1); }
};

TEST_F(PaletteSet, EightBitImageGivesSixteenBitTablesOfItsPalette)
{
    auto image = pixeltest::PaletteImage8({0, 1, 2, 3}, 2, 2);
    ASSERT_TRUE(WritePaletteTags(&set, image.get()));
    for (int c = 0; c < 3; ++c) {
        // Adding c to 0x1101 and 0x1201 steps through the red, green and blue descriptor and table
        // in turn.
        EXPECT_EQ(ValueOf(set.FindTag(0x0028, uint16_t(0x1101 + c))), Descriptor(256, 0, 16));
        const CDicomTag* table = set.FindTag(0x0028, uint16_t(0x1201 + c));
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->vr.vr, L"OW");
        const auto bytes = ValueOf(table);
        // 256 entries of two bytes each.
        ASSERT_EQ(bytes.size(), 512u);
        for (int k = 0; k < 256; ++k) {
            // Palette entries are four bytes, so component c of entry k sits at 4 * k + c.
            const uint8_t component = RawBitmapPalette(image->bitmap)[4 * k + c];
            // Each entry is a little-endian word with the 8-bit component in the high byte, so
            // entry 7 of red reads 0x0700: bytes {0, 7}.
            ASSERT_EQ(bytes[2 * k], 0) << c << " " << k;
            ASSERT_EQ(bytes[2 * k + 1], component) << c << " " << k;
        }
    }
    // The cached tables follow the new elements.
    EXPECT_EQ(set.redEntries, 256);
    EXPECT_NE(set.blueLut, nullptr);
}

TEST_F(PaletteSet, SixteenBitPaletteImageWritesOnlyTheEntriesItHolds)
{
    const uint8_t red[3] = {10, 20, 30}, green[3] = {1, 2, 3}, blue[3] = {7, 8, 9};
    const uint16_t pixels[4] = {0, 1, 2, 1};
    MCImage image(pixels, 2, 2, 3, red, green, blue);
    // Bits Allocated becomes 16, matching the 16-bit pixels of this image.
    pixeltest::PutU16(set, 0x0028, 0x0100, 16);
    ASSERT_TRUE(WritePaletteTags(&set, &image));
    // The count follows the image's three palette entries, not 256.
    EXPECT_EQ(ValueOf(set.FindTag(0x0028, 0x1101)), Descriptor(3, 0, 16));
    EXPECT_EQ(ValueOf(set.FindTag(0x0028, 0x1201)), (std::vector<uint8_t>{0, 10, 0, 20, 0, 30}));
    EXPECT_EQ(ValueOf(set.FindTag(0x0028, 0x1203)), (std::vector<uint8_t>{0, 7, 0, 8, 0, 9}));
}

// A descriptor already present is kept and its 8 bits make the red table OB, one byte per entry;
// entry 200 is 200 because red equals the index.
TEST_F(PaletteSet, ExistingDescriptorDecidesTheEntryWidth)
{
    // An 8-bit descriptor claiming 4096 entries: the table still holds only the palette's 256.
    pixeltest::PutBytes(set, 0x0028, 0x1101, L"US", Descriptor(4096, 0, 8));
    auto image = pixeltest::PaletteImage8({0, 1, 2, 3}, 2, 2);
    ASSERT_TRUE(WritePaletteTags(&set, image.get()));
    EXPECT_EQ(ValueOf(set.FindTag(0x0028, 0x1101)), Descriptor(4096, 0, 8));
    const CDicomTag* red = set.FindTag(0x0028, 0x1201);
    EXPECT_EQ(red->vr.vr, L"OB");
    const auto bytes = ValueOf(red);
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_EQ(bytes[200], 200);
    EXPECT_EQ(ValueOf(set.FindTag(0x0028, 0x1202)).size(), 512u);  // green keeps the 16-bit default
}

// A red table already there makes the call succeed without writing anything, not even a
// descriptor.
TEST_F(PaletteSet, PresentTablesAreKeptAndOtherDataSetsRefused)
{
    pixeltest::PutBytes(set, 0x0028, 0x1201, L"OW", {1, 2});
    auto image = pixeltest::PaletteImage8({0, 1, 2, 3}, 2, 2);
    EXPECT_TRUE(WritePaletteTags(&set, image.get()));
    EXPECT_EQ(ValueOf(set.FindTag(0x0028, 0x1201)), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(set.FindTag(0x0028, 0x1101), nullptr);

    CDicomHeader grey;
    pixeltest::PutPixelModule(grey, "MONOCHROME2", 2, 2, 8, 1);
    EXPECT_FALSE(WritePaletteTags(&grey, image.get()));
    EXPECT_EQ(grey.FindTag(0x0028, 0x1201), nullptr);

    CDicomHeader palette;
    pixeltest::PutPixelModule(palette, "PALETTE COLOR", 2, 2, 8, 1);
    auto rgb = pixeltest::Image(std::vector<uint8_t>(12, 9), 2, 2, 24);  // no palette to write
    EXPECT_FALSE(WritePaletteTags(&palette, rgb.get()));
    EXPECT_FALSE(WritePaletteTags(&palette, nullptr));
    EXPECT_FALSE(WritePaletteTags(nullptr, image.get()));
    EXPECT_EQ(palette.FindTag(0x0028, 0x1201), nullptr);
}

}  // namespace
