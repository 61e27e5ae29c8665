// Display rendering: window range, inversion, padding, colour maps and the paths that never take a map.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "imaging/GdiplusBridge.h"
#include "imaging/MCImage.h"

namespace {

// R, G, B of a rendered pixel.
std::array<int, 3> At(const Rgb24Bitmap& p, std::uint32_t x, std::uint32_t y = 0)
{
    // Each pixel takes three bytes in B, G, R order, so byte 2 is red and byte 0 is blue; a
    // pixel's bytes start 3 * x bytes into its row.
    const std::uint8_t* px = p.Row(y) + 3 * x;
    return {px[2], px[1], px[0]};
}

std::array<int, 3> MapEntry(int map, int i)
{
    // Each map entry is four bytes wide; only the first three are read as R, G, B, so the fourth
    // byte is never compared.
    const auto& m = DisplayColourMaps()[std::size_t(map)];
    return {m[4 * i], m[4 * i + 1], m[4 * i + 2]};
}

TEST(DisplayWindow, DocumentedRanges)
{
    // In each case the low end is centre minus half the width plus one and the span equals the
    // width: 40 - 200 + 1 = -159 and -159 + 400 = 241.
    DisplayWindow w = ComputeDisplayWindow(40, 400, -1024, 3071);
    EXPECT_EQ(w.low, -159);
    EXPECT_EQ(w.high, 241);
    w = ComputeDisplayWindow(128, 256, 0, 255);
    EXPECT_EQ(w.low, 1);
    EXPECT_EQ(w.high, 257);
    // A width of 0 still gives a span of one, 101 to 102, so the low end stays below the high end.
    w = ComputeDisplayWindow(100, 0, 0, 4095);
    EXPECT_EQ(w.low, 101);
    EXPECT_EQ(w.high, 102);
    // At the int extremes only the order of the two ends is checked, not their values.
    w = ComputeDisplayWindow(INT_MAX, INT_MAX, INT_MIN, INT_MAX);  // no wrap in 64 bits
    EXPECT_LT(w.low, w.high);
}

TEST(RenderForDisplay, EightBitGreyWindowInversionAndMaps)
{
    const std::uint8_t samples[3] = {1, 255, 128};
    // With centre 128 and width 256 the window runs from 1 to 257, as checked above, so sample 1
    // sits at its bottom and shows black, while 255 sits just under its top and shows 253.
    MCImage image(samples, 3, 1, 8, 0, 0, 255, 128, 256);
    auto plain = RenderImageToGdiplusBitmap(nullptr, &image, false, false, 0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(At(*plain, 0), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(At(*plain, 1), (std::array<int, 3>{253, 253, 253}));
    // The inverted level is 255 minus the plain one: 255 - 253 = 2, even after minValue is moved
    // to 77.
    image.bitmap->minValue = 77;  // inversion does not depend on the range
    auto inverted = RenderImageToGdiplusBitmap(nullptr, &image, true, false, 0);
    EXPECT_EQ(At(*inverted, 1), (std::array<int, 3>{2, 2, 2}));

    // In the maps test below, map 0 is a grey ramp and the maps run from 0 to 11. Marks 0, -1 and
    // 12 must all leave the pixel grey.
    for (int mark : {0, -1, 12}) {
        image.paletteMark = mark;
        auto grey = RenderImageToGdiplusBitmap(nullptr, &image, false, false, 0);
        const auto c = At(*grey, 2);
        EXPECT_TRUE(c[0] == c[1] && c[1] == c[2]) << mark;
    }
    image.paletteMark = 8;
    auto mapped = RenderImageToGdiplusBitmap(nullptr, &image, false, false, 0);
    // A map is indexed by the grey level of the plain render, so the mapped pixel must equal map
    // 8's entry at that level.
    const int level = At(*plain, 2)[0];
    EXPECT_EQ(At(*mapped, 2), MapEntry(8, level));

    // One row goes on the calling thread with the same result as many rows.
    const std::uint8_t tall[3] = {1, 255, 128};
    // A 1 x 3 column holds the same three samples, so its pixel at row y is compared with pixel y
    // of the 3 x 1 row.
    MCImage column(tall, 1, 3, 8, 0, 0, 255, 128, 256);
    auto down = RenderImageToGdiplusBitmap(nullptr, &column, false, false, 0);
    for (std::uint32_t y = 0; y < 3; ++y) EXPECT_EQ(At(*down, 0, y), At(*plain, y));
}

TEST(RenderForDisplay, PaddingShowsBlackAndVoiFallsBackToTheWindow)
{
    CDicomHeader file;
    CDicomTag photometric(0x0028, 0x0004, L"MONOCHROME2", L"ISO_IR 100");
    file.InsertOrUpdateTag(&photometric);
    const std::int16_t samples[3] = {-2000, 500, -1999};
    // The image is signed 16-bit with range -2000 to 1000 and a window of centre 0, width 100, so
    // both -2000 and -1999 lie far below the window.
    MCImage image(samples, 3, 1, 16, 1, -2000, 1000, 0, 100);
    // The padding of signed samples is their value, however its element is written (US holds its bits).
    for (const wchar_t* vr : {L"SS", L"US"}) {
        // 63536 is 65536 - 2000, the same 16 bits as -2000.
        CDicomTag padding(0x0028, 0x0120, vr, vr == std::wstring(L"SS") ? L"-2000" : L"63536", L"ISO_IR 100");
        file.InsertOrUpdateTag(&padding);
        for (bool invert : {false, true}) {
            auto p = RenderImageToGdiplusBitmap(&file, &image, invert, false, 0);
            ASSERT_TRUE(p);
            // A padded pixel shows black whether or not the render is inverted.
            EXPECT_EQ(At(*p, 0), (std::array<int, 3>{0, 0, 0})) << invert << ' ' << (vr[0] == L'U');
            // -1999 is one above the padding value, so it is an ordinary pixel: it clamps to black
            // and inverts to white.
            EXPECT_EQ(At(*p, 2)[0], invert ? 255 : 0);
        }
    }
    CDicomTag padding(0x0028, 0x0120, L"SS", L"-2000", L"ISO_IR 100");
    file.InsertOrUpdateTag(&padding);
    auto withVoi = RenderImageToGdiplusBitmap(&file, &image, false, true, 0);  // the file has no VOI LUT
    auto without = RenderImageToGdiplusBitmap(&file, &image, false, false, 0);
    // Without a VOI LUT in the file, the VOI flag must change no byte of the output.
    EXPECT_EQ(withVoi->pixels, without->pixels);

    // A padding value outside the range has no entry: such pixels clamp like any other.
    const std::int16_t below[1] = {-2000};
    MCImage other(below, 1, 1, 16, 1, -1000, 1000, 0, 100);
    auto q = RenderImageToGdiplusBitmap(&file, &other, true, false, 0);
    // The render is inverted, so a pixel treated as padding would show 0; this one shows 255
    // because it clamps like any other.
    EXPECT_EQ(At(*q, 0)[0], 255);
}

TEST(RenderForDisplay, PaletteAndColourAreNeverMappedOrPaletteInverted)
{
    const std::uint16_t indices[2] = {0, 500};  // 500: past the palette, the last entry
    const std::uint8_t red[2] = {200, 10}, green[2] = {100, 20}, blue[2] = {50, 30};
    MCImage palette(indices, 2, 1, 2, red, green, blue);
    palette.bitmap->windowCentre = 128;
    palette.bitmap->windowWidth = 256;
    palette.bitmap->maxValue = 255;
    palette.paletteMark = 8;
    // Inversion, a window and map 8 are all set here, and the expected colours show that none of
    // them is applied to palette pixels.
    auto p = RenderImageToGdiplusBitmap(nullptr, &palette, true, false, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(At(*p, 0), (std::array<int, 3>{198, 99, 49}));
    // Index 500 shows 9, 19, 29, the same as index 1 (entry 10, 20, 30).
    EXPECT_EQ(At(*p, 1), (std::array<int, 3>{9, 19, 29}));

    const std::uint8_t rgb[3] = {200, 100, 50};
    MCImage colour(rgb, 1, 1, 24, 0, 0, 255, 128, 256);
    colour.paletteMark = 3;
    auto c = RenderImageToGdiplusBitmap(nullptr, &colour, false, false, 0);
    // A 24-bit pixel of 200, 100, 50 under map 3 gives the same 198, 99, 49 as the palette entry
    // with those values, so no map is applied.
    EXPECT_EQ(At(*c, 0), (std::array<int, 3>{198, 99, 49}));
    EXPECT_EQ(RenderImageToGdiplusBitmap(nullptr, nullptr, false, false, 0), nullptr);

    // A 32-bit grey block whose range no table can span gives null, never a wrapped size.
    const std::int32_t dose[1] = {5};
    // The block is signed, with a range from INT_MIN to INT_MAX: 2^32 values, one more than a
    // 32-bit count can hold.
    MCImage wide(dose, 1, 1, 1, INT_MIN, INT_MAX, 0, 100);
    EXPECT_EQ(RenderImageToGdiplusBitmap(nullptr, &wide, false, false, 0), nullptr);
}

TEST(DisplayColourMaps, KnotsAndRampsAsDefined)
{
    struct Case {
        int map, entry, r, g, b;
    };
    const Case cases[] = {
        {0, 77, 77, 77, 77},     {1, 85, 255, 0, 0},     {1, 42, 126, 0, 0},     {1, 255, 255, 255, 255},
        {2, 8, 58, 208, 66},     {2, 255, 71, 191, 0},   {3, 50, 0, 0, 250},     {3, 51, 0, 0, 0},
        {3, 152, 250, 250, 0},   {3, 255, 255, 255, 255}, {4, 61, 17, 20, 255},  {4, 127, 0, 0, 0},
        {5, 31, 0, 63, 63},      {5, 24, 0, 33, 33},     {6, 95, 64, 63, 191},  {7, 16, 175, 0, 255},
        {7, 17, 17, 17, 17},     {8, 160, 255, 63, 0},    {9, 198, 255, 84, 0},  {10, 25, 130, 0, 255},
        {11, 0, 0, 0, 8},        {11, 223, 255, 64, 0},
    };
    // Each channel may differ by up to 2 from the listed value. Adjacent entries such as map 3 at
    // 50 and 51 (blue 250, then black) check a jump between bands.
    for (const Case& c : cases) {
        const auto e = MapEntry(c.map, c.entry);
        EXPECT_NEAR(e[0], c.r, 2) << c.map << "/" << c.entry;
        EXPECT_NEAR(e[1], c.g, 2) << c.map << "/" << c.entry;
        EXPECT_NEAR(e[2], c.b, 2) << c.map << "/" << c.entry;
    }
}

}  // namespace
