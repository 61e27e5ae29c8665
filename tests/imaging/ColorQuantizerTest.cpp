#include "imaging/ColorQuantizer.h"

#include <gtest/gtest.h>

#include <thread>

#include "ImageTestHelpers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Entry(const RawBitmap* b, int i)
{
    const std::uint8_t* e = RawBitmapPalette(b) + 4 * i;
    return Bytes(e, e + 4);
}

// n distinct colours (0, i / 256, i % 256), each once, then the extra pixels.
Bytes DistinctColours(int n, const Bytes& extra = {})
{
    Bytes px;
    for (int i = 0; i < n; ++i) px.insert(px.end(), {0, std::uint8_t(i / 256), std::uint8_t(i % 256)});
    px.insert(px.end(), extra.begin(), extra.end());
    return px;
}

TEST(ColorQuantizer, ExactPaletteListsColoursInAscendingOrder)
{
    auto image = MakeImage({0, 255, 0, 0, 0, 255, 0, 255, 0, 7, 7, 7}, 4, 1, 24);
    RawBitmapPtr q(QuantizeToPalette8(image->bitmap));
    ASSERT_TRUE(q);
    EXPECT_EQ(+q->sampleKind, RawBitmapKind::Quantized8);
    EXPECT_EQ(+q->paletteCount, 256u);
    EXPECT_EQ(Entry(q.get(), 0), (Bytes{0, 0, 255, 0}));
    EXPECT_EQ(Entry(q.get(), 1), (Bytes{0, 255, 0, 0}));
    EXPECT_EQ(Entry(q.get(), 2), (Bytes{7, 7, 7, 0}));
    EXPECT_EQ(Entry(q.get(), 200), (Bytes{200, 200, 200, 0}));  // unused entries keep the ramp
    EXPECT_EQ(PixelBytes(q.get()), (Bytes{1, 0, 1, 2}));

    RawBitmapPtr q16(QuantizeToPalette16(image->bitmap));
    ASSERT_TRUE(q16);
    EXPECT_EQ(+q16->sampleKind, RawBitmapKind::Palette16);
    EXPECT_EQ(RawBitmapPixelOffset(q16.get()), 1074u);
    EXPECT_EQ(Samples16(q16.get()), (std::vector<std::int32_t>{1, 0, 1, 2}));
    EXPECT_EQ(Entry(q16.get(), 200), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(+q16->windowWidth, 0);
}

TEST(ColorQuantizer, TwoHundredFiftySixColoursStayExactOneMoreDoesNot)
{
    // 256 colours, the last of them repeated 256 times, are still exact.
    Bytes repeated;
    for (int i = 0; i < 256; ++i) repeated.insert(repeated.end(), {0, 0, 255});
    auto exact = MakeImage(DistinctColours(256, repeated), 512, 1, 24);
    RawBitmapPtr q(QuantizeToPalette8(exact->bitmap));
    ASSERT_TRUE(q);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(Entry(q.get(), i), (Bytes{0, std::uint8_t(i / 256), std::uint8_t(i), 0}));
    EXPECT_EQ(PixelBytes(q.get())[511], 255);

    // 257 colours over 16 bins: those bins plus 240 more copies of bin 0,
    // which sort first.
    auto popular = MakeImage(DistinctColours(257), 257, 1, 24);
    RawBitmapPtr p(QuantizeToPalette8(popular->bitmap));
    ASSERT_TRUE(p);
    for (int i = 0; i <= 240; ++i) ASSERT_EQ(Entry(p.get(), i), (Bytes{0, 0, 0, 0})) << i;
    EXPECT_EQ(Entry(p.get(), 241), (Bytes{0, 0, 16, 0}));
    EXPECT_EQ(Entry(p.get(), 255), (Bytes{0, 0, 240, 0}));
    const Bytes idx = PixelBytes(p.get());
    EXPECT_EQ(idx[0], 0);      // (0, 0, 0) in bin 0
    EXPECT_EQ(idx[17], 241);   // (0, 0, 17) in bin 1: its own entry
    EXPECT_EQ(idx[255], 255);  // (0, 0, 255) in bin 15
    EXPECT_EQ(idx[256], 0);    // (0, 1, 0) is in bin 0 again
}

TEST(ColorQuantizer, PopularBinsAndTheirLowerCorners)
{
    // 300 distinct colours of bin (12, 6, 2) plus a few others: a pixel of a
    // chosen bin becomes the lower corner of its own cell.
    Bytes px;
    for (int i = 0; i < 300; ++i) px.insert(px.end(), {std::uint8_t(192 + i % 16), std::uint8_t(96 + (i / 16) % 16), 37});
    px.insert(px.end(), {200, 100, 37, 255, 255, 255, 255, 255, 254, 0, 0, 0});
    auto image = MakeImage(px, std::uint32_t(px.size() / 3), 1, 24);
    RawBitmapPtr q(QuantizeToPalette8(image->bitmap));
    ASSERT_TRUE(q);
    const Bytes idx = PixelBytes(q.get());
    EXPECT_EQ(Entry(q.get(), idx[300]), (Bytes{192, 96, 32, 0}));
    EXPECT_EQ(Entry(q.get(), idx[301]), (Bytes{240, 240, 240, 0}));
    EXPECT_EQ(idx[301], idx[302]);
    EXPECT_EQ(Entry(q.get(), idx[303]), (Bytes{0, 0, 0, 0}));
}

TEST(ColorQuantizer, EqualCountsChooseTheLowerBin)
{
    // 258 bins of one pixel each, all distinct colours: the 256 lowest are chosen,
    // and the two highest map to their nearest chosen neighbours.
    Bytes px;
    for (int bin = 0; bin < 258; ++bin)
        px.insert(px.end(), {std::uint8_t((bin >> 8) * 16), std::uint8_t(((bin >> 4) & 15) * 16), std::uint8_t((bin & 15) * 16)});
    auto image = MakeImage(px, 258, 1, 24);
    RawBitmapPtr q(QuantizeToPalette8(image->bitmap));
    ASSERT_TRUE(q);
    EXPECT_EQ(Entry(q.get(), 255), (Bytes{0, 240, 240, 0}));  // bin 255 is the last chosen
    const Bytes idx = PixelBytes(q.get());
    EXPECT_EQ(idx[256], 0);   // bin 256 (16, 0, 0): distance 16 to bin 0
    EXPECT_EQ(idx[257], 1);   // bin 257 (16, 0, 16): distance 16 to bin 1
}

TEST(ColorQuantizer, FramesQuantisedInParallelAgree)
{
    Bytes px;
    for (int i = 0; i < 4096; ++i) px.insert(px.end(), {std::uint8_t(i * 7), std::uint8_t(i * 13), std::uint8_t(i * 29)});
    auto image = MakeImage(px, 64, 64, 24);
    RawBitmapPtr reference(QuantizeToPalette8(image->bitmap));
    ASSERT_TRUE(reference);
    std::vector<RawBitmapPtr> results(6);
    std::vector<std::thread> pool;
    for (auto& r : results) pool.emplace_back([&r, &image] { r.reset(QuantizeToPalette8(image->bitmap)); });
    for (auto& t : pool) t.join();
    for (auto& r : results) {
        ASSERT_TRUE(r);
        EXPECT_EQ(std::memcmp(r.get(), reference.get(), RawBitmapSize(reference.get())), 0);
    }
    RawBitmapPtr q16(QuantizeToPalette16(image->bitmap));
    std::vector<std::int32_t> wide = Samples16(q16.get());
    const Bytes narrow = PixelBytes(reference.get());
    EXPECT_TRUE(std::equal(narrow.begin(), narrow.end(), wide.begin()));
    EXPECT_EQ(QuantizeToPalette8(nullptr), nullptr);
    EXPECT_EQ(QuantizeToPalette8(MakeImage({1}, 1, 1, 8)->bitmap), nullptr);
}

}  // namespace
