// The DIB wrapper: layouts read from the header, conversions to 24 bits, rows turned top-down, and
// blocks whose header promises more than they hold.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/MCBitmap.h"
#include "imaging/MCImage.h"

namespace {

// A 40-byte-header DIB with the given palette entries (B, G, R, 0 each) and rows (bottom-up, padded).
std::vector<std::uint8_t> MakeDib(std::int32_t width, std::int32_t height, std::uint16_t bits,
                                  const std::vector<std::uint32_t>& palette, const std::vector<std::uint8_t>& rows,
                                  std::uint32_t colorsUsed = 0, std::uint32_t compression = 0)
{
    std::vector<std::uint8_t> dib(40, 0);
    auto put32 = [&dib](std::size_t at, std::uint32_t v) { std::memcpy(&dib[at], &v, 4); };
    put32(0, 40);
    put32(4, std::uint32_t(width));
    put32(8, std::uint32_t(height));
    dib[12] = 1;
    dib[14] = std::uint8_t(bits);
    put32(16, compression);
    put32(32, colorsUsed);
    for (std::uint32_t entry : palette)
        for (int k = 0; k < 4; ++k) dib.push_back(std::uint8_t(entry >> (8 * k)));
    if (compression == 3) dib.insert(dib.end(), 12, 0);
    dib.insert(dib.end(), rows.begin(), rows.end());
    return dib;
}

struct Freed {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<std::uint8_t, Freed>;

TEST(MCBitmap, OnePixelPictureGivesA44ByteDibWithItsColour)
{
    auto picture = CreateRgb24Bitmap(1, 1);
    picture->Row(0)[0] = 10, picture->Row(0)[1] = 20, picture->Row(0)[2] = 30;  // B, G, R
    MCBitmap dib(picture.get());
    ASSERT_NE(dib.dib, nullptr);
    EXPECT_EQ(dib.dibSize, 44u);
    EXPECT_EQ(GetDibSize(dib.dib, dib.dibSize), 44u);
    EXPECT_EQ(dib.ConvertTo24Bit(), 44u);  // already 24-bit: unchanged
    std::unique_ptr<MCImage> image(dib.CreateImage());
    ASSERT_TRUE(image && image->bitmap);
    EXPECT_EQ(image->bitmap->bitsPerPixel, 24);
    const std::uint8_t* rgb = RawBitmapPixels(image->bitmap);
    EXPECT_EQ(rgb[0], 30);
    EXPECT_EQ(rgb[1], 20);
    EXPECT_EQ(rgb[2], 10);
    MCBitmap none(static_cast<const Rgb24Bitmap*>(nullptr));
    EXPECT_EQ(none.dib, nullptr);
    EXPECT_EQ(none.dibSize, 0u);
}

TEST(MCBitmap, StridesAndPixelOffsetsFollowTheHeader)
{
    struct Case {
        std::uint16_t bits;
        std::uint64_t stride;
    };
    for (const Case c : {Case{24, 16}, Case{4, 4}, Case{16, 12}, Case{8, 8}, Case{32, 20}}) {
        const std::uint64_t palette = c.bits <= 8 ? (1u << c.bits) : 0;
        auto dib = MakeDib(5, 2, c.bits, std::vector<std::uint32_t>(palette, 0), std::vector<std::uint8_t>(2 * c.stride));
        DibLayout l;
        ASSERT_TRUE(ReadDibLayout(dib.data(), dib.size(), l)) << c.bits;
        EXPECT_EQ(l.stride, c.stride) << c.bits;
        EXPECT_EQ(l.totalSize, dib.size()) << c.bits;
    }
    // Colours used 16 on an 8-bit DIB: rows 64 bytes after the header; compression 3 adds 12 bytes of masks.
    auto used = MakeDib(4, 1, 8, std::vector<std::uint32_t>(16, 0), {1, 2, 3, 4}, 16);
    DibLayout l;
    ASSERT_TRUE(ReadDibLayout(used.data(), used.size(), l));
    EXPECT_EQ(l.pixelOffset, 40u + 64u);
    auto masks = MakeDib(2, 1, 16, {}, {0, 0, 0, 0}, 0, 3);
    ASSERT_TRUE(ReadDibLayout(masks.data(), masks.size(), l));
    EXPECT_EQ(l.pixelOffset, 52u);
}

TEST(MCBitmap, ConvertersGiveTheDefinedColours)
{
    // 16-bit 5-5-5: 0x7FFF is white at 248, bit 15 is ignored.
    auto dib16 = MakeDib(2, 1, 16, {}, {0xFF, 0x7F, 0x00, 0x80});
    Block wide(ConvertDib16To24(dib16.data(), dib16.size()));
    ASSERT_TRUE(wide);
    const std::uint8_t expected16[6] = {248, 248, 248, 0, 0, 0};
    EXPECT_EQ(std::memcmp(wide.get() + 40, expected16, 6), 0);

    // 4-bit, 3 pixels wide: high nibble first, the low nibble of the second byte unused; two rows,
    // the last stored row first in the output.
    std::vector<std::uint32_t> palette(16, 0);
    palette[1] = 0x00112233;  // B 0x33, G 0x22, R 0x11
    palette[2] = 0x00445566;
    palette[15] = 0x00FFFFFF;
    auto dib4 = MakeDib(3, 2, 4, palette, {0x12, 0x1F, 0, 0, 0x21, 0x20, 0, 0});
    Block rgba(DibToRgbPixels(dib4.data(), dib4.size()));
    ASSERT_TRUE(rgba);
    const std::uint8_t top[12] = {0x44, 0x55, 0x66, 0, 0x11, 0x22, 0x33, 0, 0x44, 0x55, 0x66, 0};
    const std::uint8_t bottom[12] = {0x11, 0x22, 0x33, 0, 0x44, 0x55, 0x66, 0, 0x11, 0x22, 0x33, 0};
    EXPECT_EQ(std::memcmp(rgba.get(), top, 12), 0);
    EXPECT_EQ(std::memcmp(rgba.get() + 12, bottom, 12), 0);

    // 8-bit with a short palette: an index past it takes the last entry.
    auto dib8 = MakeDib(2, 1, 8, {0x00000000, 0x00010203}, {1, 200, 0, 0}, 2);
    Block rgb8(ConvertDib8To24(dib8.data(), dib8.size()));
    ASSERT_TRUE(rgb8);
    const std::uint8_t expected8[6] = {3, 2, 1, 3, 2, 1};
    EXPECT_EQ(std::memcmp(rgb8.get() + 40, expected8, 6), 0);

    // MCBitmap keeps a DIB it cannot convert (1 bit) and converts a 32-bit one.
    auto dib1 = MakeDib(8, 1, 1, {0, 0xFFFFFF}, {0xAA, 0, 0, 0});
    auto* copy1 = static_cast<std::uint8_t*>(std::malloc(dib1.size()));
    std::memcpy(copy1, dib1.data(), dib1.size());
    MCBitmap one(copy1, dib1.size());
    EXPECT_EQ(one.ConvertTo24Bit(), 0u);
    EXPECT_EQ(one.dib, copy1);
    auto dib32 = MakeDib(1, 1, 32, {}, {9, 8, 7, 6});
    auto* copy32 = static_cast<std::uint8_t*>(std::malloc(dib32.size()));
    std::memcpy(copy32, dib32.data(), dib32.size());
    MCBitmap deep(copy32, dib32.size());
    EXPECT_EQ(deep.ConvertTo24Bit(), 44u);
    EXPECT_EQ(deep.dib[40], 9);
    EXPECT_EQ(deep.dib[42], 7);
}

TEST(MCBitmap, HeadersThatPromiseMoreThanTheBlockAreRefused)
{
    auto good = MakeDib(4, 4, 24, {}, std::vector<std::uint8_t>(48));
    for (std::uint64_t cut : {std::uint64_t(0), std::uint64_t(11), std::uint64_t(39), good.size() - 1})
        EXPECT_EQ(DibToRgbPixels(good.data(), cut), nullptr) << cut;
    auto huge = MakeDib(0x7FFFFFFF, 0x7FFFFFFF, 24, {}, std::vector<std::uint8_t>(16));
    EXPECT_EQ(ConvertDib8To24(huge.data(), huge.size()), nullptr);
    EXPECT_EQ(DibToRgbPixels(huge.data(), huge.size()), nullptr);
    EXPECT_EQ(GetDibSize(huge.data(), huge.size()), 0u);
    auto topDown = MakeDib(2, -2, 24, {}, std::vector<std::uint8_t>(16));
    EXPECT_EQ(DibToRgbPixels(topDown.data(), topDown.size()), nullptr);
    auto tooManyColours = MakeDib(2, 1, 4, std::vector<std::uint32_t>(17, 0), {0, 0, 0, 0}, 17);
    EXPECT_EQ(ConvertDib4To24(tooManyColours.data(), tooManyColours.size()), nullptr);
    EXPECT_EQ(GetDibSize(nullptr, 100), 0u);
    EXPECT_EQ(CreateDib24(-1, 1), nullptr);
}

TEST(MCImagePictures, PictureAndBufferConstructorsGiveRgb)
{
    auto picture = CreateRgb24Bitmap(2, 1);
    const std::uint8_t bgr[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(picture->Row(0), bgr, 6);
    MCImage fromPicture(picture.get());
    ASSERT_NE(fromPicture.bitmap, nullptr);
    EXPECT_EQ(std::uint32_t(fromPicture.bitmap->sampleKind), RawBitmapKind::Rgb24);
    EXPECT_EQ(std::int32_t(fromPicture.bitmap->windowCentre), 128);
    const std::uint8_t rgb[6] = {3, 2, 1, 6, 5, 4};
    EXPECT_EQ(std::memcmp(RawBitmapPixels(fromPicture.bitmap), rgb, 6), 0);

    // Rows at a stride wider than the pixels: 8-bit grey, 32-bit B, G, R, X; 4 bits and short strides refused.
    const std::uint8_t grey[8] = {7, 9, 0xEE, 0xEE, 11, 13, 0xEE, 0xEE};
    MCImage fromGrey(grey, 2, 2, 4, 8);
    ASSERT_NE(fromGrey.bitmap, nullptr);
    const std::uint8_t greyRgb[12] = {7, 7, 7, 9, 9, 9, 11, 11, 11, 13, 13, 13};
    EXPECT_EQ(std::memcmp(RawBitmapPixels(fromGrey.bitmap), greyRgb, 12), 0);
    const std::uint8_t bgrx[4] = {1, 2, 3, 4};
    MCImage fromDeep(bgrx, 1, 1, 4, 32);
    ASSERT_NE(fromDeep.bitmap, nullptr);
    EXPECT_EQ(RawBitmapPixels(fromDeep.bitmap)[0], 3);
    EXPECT_EQ(MCImage(grey, 2, 2, 4, 4).bitmap, nullptr);
    EXPECT_EQ(MCImage(grey, 2, 2, 5, 24).bitmap, nullptr);
    EXPECT_EQ(MCImage(static_cast<const Rgb24Bitmap*>(nullptr)).bitmap, nullptr);
}

}  // namespace
