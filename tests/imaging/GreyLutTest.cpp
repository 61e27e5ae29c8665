#include "imaging/GreyLut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

#include "imaging/MCImage.h"

namespace {

bool ImagesLeaveTheTableUnbuilt()
{
    const std::uint8_t rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    MCImage colour(rgb, 2, 2, 24, 0, 0, 255, 128, 256);
    MCImage grey(rgb, 2, 2, 8, 0, 0, 0, 0, 0);
    return colour.bitmap && grey.bitmap && !GreyLutBuilt.load() && GreyLutBuildCount() == 0;
}

TEST(GreyLut, ImagesAloneDoNotBuildTheTableAndConcurrentConversionsBuildItOnce)
{
    // A frame that never becomes grey does not pay for the table; a process of its own, as other tests
    // of this program may have built it already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(ImagesLeaveTheTableUnbuilt() ? 0 : 1), testing::ExitedWithCode(0), "");
    constexpr int threads = 16;
    std::latch start(threads);
    std::atomic<int> sawIncomplete{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            start.arrive_and_wait();
            const std::uint8_t px[12] = {0, 255, 0, 255, 255, 255, 0, 0, 0, 255, 0, 0};
            MCImage image(px, 2, 2, 24, 0, 0, 255, 128, 256);
            // Every conversion that reads the table returns only once it is complete.
            const bool converted = image.ConvertTo16Bit() != 0;
            if (!converted || !GreyLutBuilt.load() || LoadU16(RawBitmapPixels(image.bitmap)) != 150 ||
                GreyOf(255, 255, 255) != 255)
                ++sawIncomplete;
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(sawIncomplete.load(), 0);
    EXPECT_EQ(GreyLutBuildCount(), 1u);
}

TEST(GreyLut, EntriesFollowTheLumaFormula)
{
    BuildGreyLut();
    EXPECT_EQ(GreyOf(255, 255, 255), 255);
    EXPECT_EQ(GreyOf(0, 0, 0), 0);
    EXPECT_EQ(GreyOf(255, 0, 0), 76);
    EXPECT_EQ(GreyOf(0, 255, 0), 150);
    EXPECT_EQ(GreyOf(0, 0, 255), 29);
    // The whole table against the formula in its own order of additions.
    int mismatches = 0;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                const double v = ((g * 0.587 + r * 0.299) + b * 0.114) + 0.5;
                const int expected = v > 255 ? 255 : int(v);
                mismatches += GreyLut[(r << 16) | (g << 8) | b] != expected;
            }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(GreyLutBuildCount(), 1u);
}

}  // namespace
