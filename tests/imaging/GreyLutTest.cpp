#include "imaging/GreyLut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "imaging/MCImage.h"

namespace {

TEST(GreyLut, ConcurrentImageConstructionBuildsTheTableOnce)
{
    constexpr int threads = 16;
    std::latch start(threads);
    std::atomic<int> sawIncomplete{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            start.arrive_and_wait();
            const std::uint8_t px[4] = {1, 2, 3, 4};
            MCImage image(px, 2, 2, 8, 0, 0, 0, 0, 0);
            // Every constructor returns only once the table is complete.
            if (!GreyLutBuilt.load() || GreyOf(255, 255, 255) != 255 || GreyOf(0, 255, 0) != 150) ++sawIncomplete;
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
