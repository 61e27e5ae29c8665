/*
 * Checks the resamplers of imaging/Resize: the cubic B-spline weights, nearest, bilinear and
 * bicubic scaling of 8- to 32-bit, palette and 16- and 32-bit grey bitmaps, the anchored canvas
 * resize, and MCImage::Resize, which picks a resampler by a method number (0 to 2 are accepted, 3
 * is refused). Each test builds a small source with MakeImage or MakeImage16, resizes it into an
 * owned RawBitmapPtr and compares exact bytes or samples. The expected values are traced by hand
 * through truncating arithmetic, so any change of rounding shows up as a byte difference.
 */
#include "imaging/Resize.h"

#include <gtest/gtest.h>

#include "ImageTestHelpers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Resize, CubicBSplineKernelValues)
{
    // These are points of the standard cubic B-spline, (4 - 6x² + 3|x|³) / 6 within one unit and
    // (2 - |x|)³ / 6 out to two; at 0.5 that is (4 - 1.5 + 0.375) / 6 = 23/48.
    EXPECT_DOUBLE_EQ(CubicBSplineKernel(0), 2.0 / 3);
    EXPECT_DOUBLE_EQ(CubicBSplineKernel(1), 1.0 / 6);
    EXPECT_DOUBLE_EQ(CubicBSplineKernel(-1), 1.0 / 6);
    EXPECT_DOUBLE_EQ(CubicBSplineKernel(2), 0);
    EXPECT_DOUBLE_EQ(CubicBSplineKernel(-2), 0);
    EXPECT_DOUBLE_EQ(CubicBSplineKernel(0.5), 23.0 / 48);
}

TEST(Resize, NearestPicksRoundedSourceColumns)
{
    // From 2 to 3 columns the middle output column takes source column 1, so each row reads a, b,
    // b; from 3 to 2 columns the outer columns 0 and 2 are kept.
    auto two = MakeImage({10, 20, 30, 40}, 2, 2, 8);
    RawBitmapPtr three(ResizeNearest(nullptr, two->bitmap, 3, 2));
    ASSERT_TRUE(three);
    EXPECT_EQ(PixelBytes(three.get()), (Bytes{10, 20, 20, 30, 40, 40}));
    auto wide = MakeImage({1, 2, 3, 4, 5, 6}, 3, 2, 8);
    RawBitmapPtr narrow(ResizeNearest(nullptr, wide->bitmap, 2, 2));
    EXPECT_EQ(PixelBytes(narrow.get()), (Bytes{1, 3, 4, 6}));
}

TEST(Resize, SizesBelowTwoAreRefusedByTheResamplers)
{
    auto image = MakeImage({1, 2, 3, 4}, 2, 2, 8);
    auto row = MakeImage({1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 1, 24);
    // Each resampler returns null for a target width or height of 1, a source only one row high, a
    // null source and a target 65536 on a side.
    for (auto fn : {ResizeNearest, ResizeBilinear, ResizeBicubic}) {
        EXPECT_EQ(fn(nullptr, image->bitmap, 1, 4), nullptr);
        EXPECT_EQ(fn(nullptr, image->bitmap, 4, 1), nullptr);
        EXPECT_EQ(fn(nullptr, row->bitmap, 4, 4), nullptr);
        EXPECT_EQ(fn(nullptr, nullptr, 4, 4), nullptr);
        EXPECT_EQ(fn(nullptr, image->bitmap, 0x10000, 0x10000), nullptr);  // too large: refused
    }
    // The canvas resize has no such limit: a 1 x 1 canvas at anchor 4, the centre, over a 3 x 1
    // row keeps the middle pixel, bytes 4, 5, 6.
    RawBitmapPtr canvas(ResizeCanvas(nullptr, row->bitmap, 1, 1, 4));
    ASSERT_TRUE(canvas);
    EXPECT_EQ(PixelBytes(canvas.get()), (Bytes{4, 5, 6}));

    // A refused MCImage::Resize returns false and leaves the image without a bitmap, with a size
    // of 0, rather than keeping the old pixels.
    MCImage third(*image);
    EXPECT_FALSE(third.Resize(4, 4, 3));
    EXPECT_EQ(third.bitmap, nullptr);
    EXPECT_EQ(third.bitmapSize, 0u);
    MCImage tiny(*image);
    EXPECT_FALSE(tiny.Resize(1, 1, 0));
    EXPECT_EQ(tiny.bitmap, nullptr);
}

// A loaded picture may leave its grey range at 0 and 0; its colours still come through the resamplers.
TEST(Resize, ColourIgnoresTheGreyRange)
{
    const Bytes colour = {200, 100, 50, 200, 100, 50, 200, 100, 50, 200, 100, 50};
    for (auto fn : {ResizeBilinear, ResizeBicubic}) {
        auto image = MakeImage(colour, 2, 2, 24);
        // A zeroed minValue and maxValue must not clamp the colour channels.
        image->bitmap->minValue = image->bitmap->maxValue = 0;
        RawBitmapPtr big(fn(nullptr, image->bitmap, 5, 4));
        ASSERT_TRUE(big);
        const Bytes px = PixelBytes(big.get());
        // The blend truncates (199.99 is 199); the cubic spline loses weight at the borders.
        for (std::size_t i = 0; i < px.size(); ++i)
            EXPECT_GE(px[i] + (fn == ResizeBilinear ? 1 : colour[i % 3] / 2), colour[i % 3]) << i;
    }
}

TEST(Resize, BilinearTruncatesTheBlend)
{
    // Black and white columns on two rows; at 3 x 3 the middle column is half of 255, 127.5,
    // stored as 127.
    auto image = MakeImage({0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255}, 2, 2, 24);
    ASSERT_TRUE(image->Resize(3, 3, 1));
    const Bytes px = PixelBytes(image->bitmap);
    EXPECT_EQ(Bytes(px.begin() + 3, px.begin() + 6), (Bytes{127, 127, 127}));
    EXPECT_EQ(Bytes(px.begin() + 12, px.begin() + 15), (Bytes{127, 127, 127}));
    // bitmapSize follows the new pixels: the 27 bytes of a 3 x 3 24-bit bitmap on top of 50.
    EXPECT_EQ(image->bitmapSize, 50u + 27u);

    // Grey 8-bit goes through R, G, B and comes back grey with its window.
    auto grey = MakeImage({0, 200, 0, 200}, 2, 2, 8, 0, 0, 0, 90, 180);
    grey->bitmap->inverse = 1;
    RawBitmapPtr g(ResizeBilinear(nullptr, grey->bitmap, 3, 2));
    ASSERT_TRUE(g);
    // 0 and 200 give 100 between them; the window centre and the inverse flag are copied to the
    // result, which stays grey.
    EXPECT_EQ(PixelBytes(g.get()), (Bytes{0, 100, 200, 0, 100, 200}));
    EXPECT_EQ(+g->windowCentre, 90);
    EXPECT_EQ(+g->inverse, 1);
    EXPECT_FALSE(IsColorRawBitmap(g.get()));
}

TEST(Resize, InterpolatorsResizePaletteImagesAsNearestDoes)
{
    auto colour = MakeImage({0, 1, 2, 3, 4, 5, 6, 7, 8}, 3, 3, 8);
    // One altered palette byte; the resized copies must still report colour, as checked below.
    RawBitmapPalette(colour->bitmap)[4] = 99;
    const std::uint8_t red[] = {1, 2, 3}, green[] = {4, 5, 6}, blue[] = {7, 8, 9};
    const std::uint16_t idx[] = {0, 1, 2, 2, 1, 0};
    MCImage palette16(idx, 3, 2, 3, red, green, blue);
    // For palette sources all three resamplers must give the nearest-neighbour result byte for
    // byte: an index between two others names an unrelated colour, so indices are picked, not
    // blended.
    for (const RawBitmap* src : {static_cast<const RawBitmap*>(colour->bitmap), static_cast<const RawBitmap*>(palette16.bitmap)}) {
        RawBitmapPtr nearest(ResizeNearest(nullptr, src, 5, 4));
        RawBitmapPtr bilinear(ResizeBilinear(nullptr, src, 5, 4));
        RawBitmapPtr bicubic(ResizeBicubic(nullptr, src, 5, 4));
        ASSERT_TRUE(nearest && bilinear && bicubic);
        const auto size = RawBitmapSize(nearest.get());
        EXPECT_EQ(std::memcmp(nearest.get(), bilinear.get(), size), 0);
        EXPECT_EQ(std::memcmp(nearest.get(), bicubic.get(), size), 0);
        EXPECT_TRUE(IsColorRawBitmap(nearest.get()));
    }
    // A 3 x 2 16-bit palette image shrunk to 2 x 2 keeps its three palette entries and holds 8
    // bytes, two per index.
    RawBitmapPtr kept(ResizeNearest(nullptr, palette16.bitmap, 2, 2));
    EXPECT_EQ(+kept->paletteCount, 3u);
    EXPECT_EQ(+kept->dataSize, 8u);
    EXPECT_EQ(RawBitmapPalette(kept.get())[4], 2);
}

TEST(Resize, BicubicSmoothsAndLimitsToTheSourceRange)
{
    std::vector<std::int32_t> corner(16, 360);
    corner[15] = 0;
    auto image = MakeImage16(corner, 4, 4);
    // At the same size each output sample sits on a source sample, with taps at -1, 0, 1 weighted
    // 1/6, 2/3, 1/6. At corner 0 the -1 taps fall outside and are dropped without renormalising:
    // (5/6)² = 25/36 of 360 = 250. The 0 at the far corner lies beyond the taps.
    RawBitmapPtr same(ResizeBicubic(nullptr, image->bitmap, 4, 4));
    ASSERT_TRUE(same);
    EXPECT_EQ(Samples16(same.get())[0], 250);  // 25/36 of 360: border taps skipped

    auto rows = MakeImage16({0, 0, 0, 0, 0, 0, 0, 0, 600, 600, 600, 600, 600, 600, 600, 600}, 4, 4);
    RawBitmapPtr smooth(ResizeBicubic(nullptr, rows->bitmap, 4, 4));
    // Row 1 is all zeros, but its neighbour row 2 holds 600, so the spline lifts it above 0.
    EXPECT_GT(Samples16(smooth.get())[4], 0);

    auto flat = MakeImage16(std::vector<std::int32_t>(9, 1000), 3, 3, 0, 1000, 1000);
    // Upscaling a flat 1000 whose range is 1000 to 1000: the weight lost at the borders would give
    // less than 1000, and the limit to the source range brings every sample back.
    RawBitmapPtr up(ResizeBicubic(nullptr, flat->bitmap, 5, 7));
    ASSERT_TRUE(up);
    for (std::int32_t v : Samples16(up.get())) ASSERT_EQ(v, 1000);

    auto signedImage = MakeImage16({-500, 500, -500, 500}, 2, 2, 1);
    RawBitmapPtr s(ResizeBicubic(nullptr, signedImage->bitmap, 3, 3));
    ASSERT_TRUE(s);
    // Results stay inside the source's -500 to 500, and the result keeps the signed flag.
    for (std::int32_t v : Samples16(s.get())) ASSERT_TRUE(v >= -500 && v <= 500);
    EXPECT_EQ(+s->isSigned, 1);
}

TEST(Resize, CanvasAnchorsPlaceOrCropTheSource)
{
    std::vector<std::uint8_t> px(16);
    for (int i = 0; i < 16; ++i) px[i] = std::uint8_t(i + 1);
    auto image = MakeImage(px, 4, 4, 8);
    // Anchors 0 to 8 form a 3 x 3 grid read by rows; 4 centres the 4 x 4 source in 6 x 6 with a
    // border of zeros one pixel wide, so pixel 1 lands at (1, 1) and 16 at (4, 4).
    RawBitmapPtr centre(ResizeCanvas(nullptr, image->bitmap, 6, 6, 4));
    const Bytes c = PixelBytes(centre.get());
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1 * 6 + 1], 1);
    EXPECT_EQ(c[4 * 6 + 4], 16);
    EXPECT_EQ(c[5 * 6 + 5], 0);

    // A smaller canvas crops around the same anchor: 2 x 2 from the centre is rows 1 and 2,
    // columns 1 and 2, pixels 6, 7, 10, 11.
    RawBitmapPtr crop(ResizeCanvas(nullptr, image->bitmap, 2, 2, 4));
    EXPECT_EQ(PixelBytes(crop.get()), (Bytes{6, 7, 10, 11}));

    // Anchor 8 puts the source at the bottom right, offset 2 on each axis.
    RawBitmapPtr corner(ResizeCanvas(nullptr, image->bitmap, 6, 6, 8));
    const Bytes k = PixelBytes(corner.get());
    EXPECT_EQ(k[2 * 6 + 2], 1);
    EXPECT_EQ(k[5 * 6 + 5], 16);
    EXPECT_EQ(k[1 * 6 + 5], 0);

    auto wide = MakeImage16({100, 300, 200, 400}, 2, 2);
    // 16-bit source at anchor 0, the top left: the added row and column hold 100, equal to the
    // lowest sample, not 0 as in the 8-bit cases.
    RawBitmapPtr padded(ResizeCanvas(nullptr, wide->bitmap, 3, 3, 0));
    EXPECT_EQ(Samples16(padded.get()), (std::vector<std::int32_t>{100, 300, 100, 200, 400, 100, 100, 100, 100}));

    // Anchor 9 lies outside the grid: the result is a byte-for-byte copy of the source, and the 9
    // x 9 size is ignored.
    RawBitmapPtr copy(ResizeCanvas(nullptr, image->bitmap, 9, 9, 9));
    ASSERT_TRUE(copy);
    EXPECT_EQ(std::memcmp(copy.get(), image->bitmap, image->bitmapSize), 0);
}

TEST(Resize, EveryDepthAtSmallAndOddSizes)
{
    // Every depth with each of methods 0 to 2, up to 5 x 3 and down to 2 x 2; bitmapSize must
    // match RawBitmapSize after each resize.
    for (int bits : {8, 16, 24, 32}) {
        std::vector<std::uint8_t> px(std::size_t(3 * 2 * (bits / 8)));
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i * 41);
        auto image = MakeImage(px, 3, 2, std::uint8_t(bits));
        for (int method = 0; method < 3; ++method) {
            MCImage copy(*image);
            ASSERT_TRUE(copy.Resize(5, 3, method)) << bits << " " << method;
            EXPECT_EQ(copy.bitmap->width, 5u);
            EXPECT_EQ(copy.bitmapSize, RawBitmapSize(copy.bitmap));
            MCImage down(*image);
            EXPECT_TRUE(down.Resize(2, 2, method));
        }
        for (std::uint32_t anchor = 0; anchor < 9; ++anchor) {
            // A canvas one pixel wide is accepted at every anchor and every depth.
            RawBitmapPtr c(ResizeCanvas(nullptr, image->bitmap, 1, 5, anchor));
            ASSERT_TRUE(c);
        }
    }
    const std::int32_t grey[] = {-3, 7, 100000, 5, 0, 1};
    // 32-bit grey with a range from -3 to 100000: bilinear keeps the Grey32 kind and copies the
    // range unchanged.
    MCImage g32(grey, 3, 2, 1, -3, 100000, 0, 0);
    RawBitmapPtr up(ResizeBilinear(nullptr, g32.bitmap, 4, 3));
    ASSERT_TRUE(up);
    EXPECT_EQ(+up->sampleKind, RawBitmapKind::Grey32);
    EXPECT_EQ(+up->minValue, -3);
    EXPECT_EQ(+up->maxValue, 100000);
}

}  // namespace
