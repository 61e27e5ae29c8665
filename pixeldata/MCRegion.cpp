/*
 * Builds rectangle and ellipse regions in a width x height byte mask. Edge pixels are marked
 * Contour and appended to points; the rest are marked Interior. Both setters start from Reset,
 * fill the mask, recompute the box from the contour bytes with UpdateBounds, set the centre and
 * count the marked pixels. PushHistory then stores a Clone as the newest undo entry. Reset leaves
 * the history alone, while Init and the destructor free it.
 */
#include "pixeldata/MCRegion.h"

#include <algorithm>

MCRegion::~MCRegion()
{
    Reset();
    FreeHistory();
}

void MCRegion::Init(int32_t newWidth, int32_t newHeight)
{
    Reset();
    FreeHistory();
    width = std::max(newWidth, 0);
    height = std::max(newHeight, 0);
}

void MCRegion::Reset()
{
    points.clear();
    points.shrink_to_fit();
    mask.clear();
    mask.shrink_to_fit();
    pixelCount = 0;
    centreX = centreY = -1;
}

MCRegion* MCRegion::Clone() const
{
    auto* copy = new MCRegion();
    copy->width = width;
    copy->height = height;
    copy->pixelCount = pixelCount;
    copy->points = points;
    copy->left = left;
    copy->top = top;
    copy->right = right;
    copy->bottom = bottom;
    copy->mask = mask;
    return copy;
}

// Precondition: the mask is allocated and (x, y) lies inside the image, since nothing here checks
// bounds. A pixel marked twice is appended to points twice.
void MCRegion::MarkContour(int32_t x, int32_t y)
{
    mask[std::size_t(x) + std::size_t(y) * std::size_t(width)] = RegionMask::Contour;
    points.push_back({x, y});
}

// Counts only inside left..right and top..bottom, so the box must already cover every marked byte.
void MCRegion::CountMaskPixels()
{
    int64_t count = 0;
    for (int32_t y = top; y <= bottom; ++y)
        for (int32_t x = left; x <= right; ++x) {
            const uint8_t m = mask[std::size_t(x) + std::size_t(y) * std::size_t(width)];
            if (m == RegionMask::Contour || m == RegionMask::Interior) ++count;
        }
    pixelCount = int32_t(count);
}

void MCRegion::SetRectangle(int32_t& l, int32_t& t, int32_t& r, int32_t& b)
{
    Reset();
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    // With a width of 0, l is clamped first to 0 and then to -1, and the width check below skips
    // the fill.
    if (l < 0) l = 0;
    if (l >= width) l = width - 1;
    if (t >= height) t = height - 1;
    if (t < 0) t = 0;
    if (r < 0) r = 0;
    if (r >= width) r = width - 1;
    if (b >= height) b = height - 1;
    if (b < 0) b = 0;
    // One column or one row (l == r or t == b) marks nothing, so the region stays empty.
    if (l != r && t != b && width > 0 && height > 0) {
        mask.assign(std::size_t(width) * std::size_t(height), RegionMask::Outside);
        // Each edge starts on the corner where the previous one ended, so corners enter points
        // twice. For l=2, t=3, r=5, b=6 that gives 16 points for 12 contour pixels.
        for (int32_t x = l; x <= r; ++x) MarkContour(x, t);
        for (int32_t y = t; y <= b; ++y) MarkContour(r, y);
        for (int32_t x = r; x >= l; --x) MarkContour(x, b);
        for (int32_t y = b; y >= t; --y) MarkContour(l, y);
        // Fills columns l+1..r-1 of rows t+1..b-1. In the example that is 2 bytes in each of 2
        // rows, so the count becomes 12 + 4 = 16.
        for (int32_t y = t + 1; y < b; ++y)
            std::fill_n(mask.begin() + std::ptrdiff_t(std::size_t(l + 1) + std::size_t(y) * std::size_t(width)),
                        r - l - 1, RegionMask::Interior);
        left = l;
        top = t;
        right = r;
        bottom = b;
        UpdateBounds(mask.data());
        // Integer halving rounds toward the top left: l=2 and r=5 give centreX 3.
        centreX = l + (r - l) / 2;
        centreY = t + (b - t) / 2;
        CountMaskPixels();
        if (pixelCount == 0) Reset();
    }
    PushHistory();
}

void MCRegion::SetEllipse(int32_t cx, int32_t cy, int32_t a, int32_t b)
{
    Reset();
    if (width <= 0 || height <= 0) {
        PushHistory();
        return;
    }
    mask.assign(std::size_t(width) * std::size_t(height), RegionMask::Outside);
    if (a > 0 && b > 0) {
        // Bounds in 64 bits: a stored centre may lie anywhere.
        const int64_t L = std::max<int64_t>(int64_t(cx) - a, 0);
        // R and B have no lower clamp. With cx=-10 and a=5, L=0 and R=-5, so no scan visits
        // anything and the region is reset.
        const int64_t R = int64_t(cx) + a < width ? int64_t(cx) + a : width - 1;
        const int64_t T = std::max<int64_t>(int64_t(cy) - b, 0);
        const int64_t B = int64_t(cy) + b < height ? int64_t(cy) + b : height - 1;
        const double a2 = double(a) * a;
        const double b2 = double(b) * b;
        // Marks one pixel; true when it ends the current scan.
        auto visit = [&](int64_t x, int64_t y) {
            const double dx = double(x - cx);
            const double dy = double(y - cy);
            const double v = dx * dx / a2 + dy * dy / b2;
            // Inside pixels lying on the clipped bounds become contour, so an ellipse cut by the
            // image edge is closed along that edge.
            if (v < 1.0) {
                if (L < x && x < R && T < y && y < B)
                    mask[std::size_t(x) + std::size_t(y) * std::size_t(width)] = RegionMask::Interior;
                else
                    MarkContour(int32_t(x), int32_t(y));
                return false;
            }
            // The band 1 <= v < 1.02 is the outline and ends the scan in that direction. Around
            // (5,5) with a=2, b=1: (7,5) has v=1.0 and becomes contour, (6,5) has v=0.25 and is
            // interior, and (4,4) has v=1.25 and is skipped without stopping the scan.
            if (v < 1.02) {
                MarkContour(int32_t(x), int32_t(y));
                return true;
            }
            return false;
        };
        // Scans start at the centre and move outward; only pixels inside the bounds are visited,
        // so each loop starts at the nearest one of them.
        auto scanY = [&](int64_t x) {
            for (int64_t y = std::min<int64_t>(cy, B); y >= T; --y)
                if (visit(x, y)) break;
            for (int64_t y = std::max<int64_t>(cy, T); y <= B; ++y)
                if (visit(x, y)) break;
        };
        auto scanX = [&](int64_t y) {
            for (int64_t x = std::min<int64_t>(cx, R); x >= L; --x)
                if (visit(x, y)) break;
            for (int64_t x = std::max<int64_t>(cx, L); x <= R; ++x)
                if (visit(x, y)) break;
        };
        // Vertical scans stop at the first band pixel above and below the centre, and horizontal
        // scans at the first one left and right. A contour pixel reached by several scans is
        // appended each time.
        for (int64_t x = std::min<int64_t>(cx, R); x >= L; --x) scanY(x);
        for (int64_t x = std::max<int64_t>(cx, L); x <= R; ++x) scanY(x);
        for (int64_t y = std::min<int64_t>(cy, B); y >= T; --y) scanX(y);
        for (int64_t y = std::max<int64_t>(cy, T); y <= B; ++y) scanX(y);
        if (L <= R && T <= B) {
            left = int32_t(L);
            top = int32_t(T);
            right = int32_t(R);
            bottom = int32_t(B);
            centreX = cx;
            centreY = cy;
            UpdateBounds(mask.data());
            CountMaskPixels();
        }
        if (pixelCount == 0) Reset();
    }
    PushHistory();
}

bool MCRegion::UpdateBounds(const uint8_t* m)
{
    auto whole = [this] {
        left = 0;
        top = 0;
        right = width - 1;
        bottom = height - 1;
    };
    if (!m || width <= 0 || height <= 0) {
        whole();
        return false;
    }
    const std::size_t w = std::size_t(width);
    auto at = [&](int32_t x, int32_t y) { return m[std::size_t(x) + std::size_t(y) * w] == RegionMask::Contour; };
    // The first row (or column) from `from` towards `to` holding a contour byte, or -1.
    auto firstRow = [&](int32_t from, int32_t to) {
        for (int32_t y = from;; y += from < to ? 1 : -1) {
            for (int32_t x = 0; x < width; ++x)
                if (at(x, y)) return y;
            if (y == to) return -1;
        }
    };
    auto firstColumn = [&](int32_t from, int32_t to) {
        for (int32_t x = from;; x += from < to ? 1 : -1) {
            for (int32_t y = 0; y < height; ++y)
                if (at(x, y)) return x;
            if (x == to) return -1;
        }
    };
    // With no contour byte, the whole image is reported. Once a top row exists, the other three
    // scans each find a byte.
    const int32_t t = firstRow(0, height - 1);
    if (t < 0) {
        whole();
        return false;
    }
    const int32_t b = firstRow(height - 1, 0);
    const int32_t l = firstColumn(0, width - 1);
    const int32_t r = firstColumn(width - 1, 0);
    left = l;
    top = t;
    right = r;
    bottom = b;
    return true;
}

void MCRegion::PushHistory()
{
    if (history.empty() && pixelCount == 0) return;
    // Entries after historyPosition are dropped first. With 5 entries at position 2, entries 3 and
    // 4 are deleted and the copy lands at index 3. A position of -1 clears the whole list.
    const std::size_t keep = std::size_t(historyPosition + 1);
    while (history.size() > keep) {
        delete history.back();
        history.pop_back();
    }
    // The position is 16-bit: the oldest copy makes room for a new one at the end.
    if (history.size() >= 0x7FFF) {
        delete history.front();
        history.erase(history.begin());
    }
    history.push_back(Clone());
    historyPosition = int16_t(history.size() - 1);
}

void MCRegion::FreeHistory()
{
    for (MCRegion* copy : history) delete copy;
    history.clear();
    historyPosition = -1;
}
