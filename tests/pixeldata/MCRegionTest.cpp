// Region-of-interest masks: rectangles clipped and written back, ellipses with their contour,
// bounds from contour bytes, clones and the history.

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "pixeldata/MCRegion.h"

namespace {

uint8_t At(const MCRegion& r, int32_t x, int32_t y)
{
    return r.mask[std::size_t(x) + std::size_t(y) * std::size_t(r.width)];
}

int CountBytes(const MCRegion& r, uint8_t value)
{
    int n = 0;
    for (uint8_t m : r.mask) n += m == value;
    return n;
}

TEST(MCRegion, Rectangle)
{
    MCRegion r;
    r.Init(100, 100);
    int32_t l = 10, t = 10, rt = 19, b = 19;
    r.SetRectangle(l, t, rt, b);
    EXPECT_EQ(CountBytes(r, 128), 36);
    EXPECT_EQ(CountBytes(r, 255), 64);
    EXPECT_EQ(r.pixelCount, 100);
    EXPECT_EQ(r.centreX, 14);
    EXPECT_EQ(r.centreY, 14);
    EXPECT_EQ(r.points.size(), 40u);  // corners twice
    EXPECT_EQ(r.points.front(), (PixelPoint{10, 10}));
    EXPECT_EQ(r.points[10], (PixelPoint{19, 10}));  // the right edge starts at its top corner
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.right, 19);
    EXPECT_EQ(r.bottom, 19);
    EXPECT_EQ(r.history.size(), 1u);
    EXPECT_EQ(r.historyPosition, 0);

    // Put in order and clipped, in place.
    struct Case {
        int32_t in[4];
        int32_t out[4];
        int32_t pixels;
    };
    const Case cases[] = {
        {{30, 40, 10, 20}, {10, 20, 30, 40}, 21 * 21},
        {{-5, -5, 200, 200}, {0, 0, 99, 99}, 10000},
        {{5, 5, 5, 20}, {5, 5, 5, 20}, 0},          // no width: no mask, no history copy
        {{150, 150, 300, 300}, {99, 99, 99, 99}, 0},  // wholly outside
    };
    for (const Case& c : cases) {
        MCRegion q;
        q.Init(100, 100);
        int32_t v[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        q.SetRectangle(v[0], v[1], v[2], v[3]);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.out[i]) << c.in[0] << "," << c.in[1] << " field " << i;
        EXPECT_EQ(q.pixelCount, c.pixels);
        EXPECT_EQ(q.HasMask(), c.pixels > 0);
        EXPECT_EQ(q.history.size(), c.pixels > 0 ? 1u : 0u);
    }
}

TEST(MCRegion, Ellipse)
{
    MCRegion r;
    r.Init(100, 100);
    r.SetEllipse(50, 50, 10, 5);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 45);
    EXPECT_EQ(r.right, 60);
    EXPECT_EQ(r.bottom, 55);
    EXPECT_EQ(r.centreX, 50);
    EXPECT_EQ(r.centreY, 50);
    EXPECT_EQ(At(r, 50, 45), 128);
    EXPECT_EQ(At(r, 40, 50), 128);
    EXPECT_EQ(At(r, 60, 50), 128);
    EXPECT_EQ(At(r, 50, 50), 255);
    EXPECT_EQ(At(r, 39, 50), 0);
    EXPECT_EQ(At(r, 41, 46), 0);  // v = 0.81 + 0.64 > 1.02
    EXPECT_EQ(r.pixelCount, CountBytes(r, 128) + CountBytes(r, 255));
    EXPECT_EQ(r.history.size(), 1u);

    // At the corner: bounds start at 0, and row 0 and column 0 inside the ellipse are contour.
    MCRegion corner;
    corner.Init(100, 100);
    corner.SetEllipse(0, 0, 10, 10);
    EXPECT_EQ(corner.left, 0);
    EXPECT_EQ(corner.top, 0);
    EXPECT_EQ(At(corner, 0, 0), 128);
    EXPECT_EQ(At(corner, 5, 0), 128);
    EXPECT_EQ(At(corner, 0, 7), 128);
    EXPECT_EQ(At(corner, 3, 3), 255);

    // A zero half-axis: an all-zero mask, no pixels, no history copy.
    MCRegion flat;
    flat.Init(100, 100);
    flat.SetEllipse(50, 50, 10, 0);
    EXPECT_TRUE(flat.HasMask());
    EXPECT_EQ(CountBytes(flat, 0), 10000);
    EXPECT_EQ(flat.pixelCount, 0);
    EXPECT_TRUE(flat.history.empty());
}

TEST(MCRegion, EllipseFarOutsideCostsNothing)
{
    // A stored centre far outside the image with huge half-axes: only the image is visited. Judged by
    // the processor time the process spent, which a busy machine does not stretch: visiting the
    // ellipse's box takes seconds of it, the image a few microseconds.
    const std::clock_t start = std::clock();
    MCRegion r;
    r.Init(64, 64);
    r.SetEllipse(60000, 60000, 30000, 30000);
    EXPECT_EQ(r.pixelCount, 0);
    r.SetEllipse(-60000, 40, 10, 10);
    EXPECT_EQ(r.pixelCount, 0);
    // Centred outside, reaching in: the part inside is measured.
    r.SetEllipse(-5, 32, 20, 20);
    EXPECT_GT(r.pixelCount, 0);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(At(r, 0, 32), 128);  // column 0 is the bounds' edge
    EXPECT_LT(double(std::clock() - start) / CLOCKS_PER_SEC, 1.0);
}

TEST(MCRegion, BoundsCloneAndHistory)
{
    MCRegion r;
    r.Init(8, 6);
    std::vector<uint8_t> noContour(48, 255);
    EXPECT_FALSE(r.UpdateBounds(noContour.data()));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 7);
    EXPECT_EQ(r.bottom, 5);
    EXPECT_FALSE(r.UpdateBounds(nullptr));
    std::vector<uint8_t> two(48, 0);
    two[3 + 1 * 8] = 128;
    two[6 + 4 * 8] = 128;
    EXPECT_TRUE(r.UpdateBounds(two.data()));
    EXPECT_EQ(r.left, 3);
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.right, 6);
    EXPECT_EQ(r.bottom, 4);

    int32_t l = 1, t = 1, rt = 4, b = 3;
    r.SetRectangle(l, t, rt, b);
    std::unique_ptr<MCRegion> copy(r.Clone());
    EXPECT_EQ(copy->mask, r.mask);
    EXPECT_EQ(copy->pixelCount, r.pixelCount);
    EXPECT_EQ(copy->right, 4);
    EXPECT_EQ(copy->centreX, -1);
    EXPECT_EQ(copy->centreY, -1);
    EXPECT_TRUE(copy->history.empty());

    // Each shape adds a copy; a degenerate one after shapes adds an empty copy too.
    r.SetEllipse(4, 3, 2, 2);
    EXPECT_EQ(r.history.size(), 2u);
    l = t = rt = b = 2;
    r.SetRectangle(l, t, rt, b);
    EXPECT_EQ(r.history.size(), 3u);
    EXPECT_EQ(r.historyPosition, 2);
    EXPECT_FALSE(r.HasMask());
    // Init frees the history and keeps the new size.
    r.Init(3, 2);
    EXPECT_TRUE(r.history.empty());
    EXPECT_EQ(r.historyPosition, -1);
    EXPECT_EQ(r.width, 3);
}

}  // namespace
