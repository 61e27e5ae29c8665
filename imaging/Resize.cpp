/*
 * Resizes raster blocks by nearest neighbour, bilinear or cubic B-spline sampling, or places them
 * on a canvas of another size. Each path builds its target with NewResizedBlock, which carries the
 * source's kind, palette, window and grey flags, then fills the pixels and ends in FinishResized,
 * which recomputes the range from the new pixels. Interpolate sends palette images to
 * ResizeNearest, runs 8-bit grey through a 24-bit round trip, and turns grey samples with stored
 * bits into plain values before FillByDepth picks the sample type. Results are new malloc blocks
 * for the caller to free, and null on failure.
 */
#include "imaging/Resize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "imaging/DepthConversion.h"

namespace {

// Palette indices cannot be blended, since the mean of two indices names an unrelated entry, so
// these images are resized only by copying pixels.
bool IsPaletteImage(const RawBitmap* b)
{
    if (b->bitsPerPixel == 8) return IsColorRawBitmap(b);
    return b->bitsPerPixel == 16 &&
           (b->sampleKind == RawBitmapKind::Quantized8 || b->sampleKind == RawBitmapKind::Palette16);
}

bool IsGrey32(const RawBitmap* b) { return b->bitsPerPixel == 32 && b->sampleKind == RawBitmapKind::Grey32; }

// An empty block of the new size and the source's depth, carrying the source's
// kind, palette, window, and the signed and inverse flags where they apply.
RawBitmap* NewResizedBlock(const RawBitmap* s, std::uint32_t width, std::uint32_t height)
{
    RawBitmap* b = nullptr;
    switch (s->bitsPerPixel) {
    case 8: b = CreateRawBitmap(width, height, RawBitmapForm::Grey8); break;
    case 16:
        if (s->paletteCount > 0) {
            // The whole header and palette come along, so the palette survives.
            b = AllocateRawBitmap(width, height, 16, s->paletteCount);
            if (!b) return nullptr;
            // The memcpy brings the source's dataSize, which belongs to the old size, so the new
            // block's value is kept and restored.
            const std::uint32_t dataSize = b->dataSize;
            std::memcpy(b, s, RawBitmapHeaderSize + 4ull * s->paletteCount);
            b->width = width;
            b->height = height;
            b->dataSize = dataSize;
            return b;
        }
        b = CreateRawBitmap(width, height, RawBitmapForm::Grey16);
        break;
    case 24: b = CreateRawBitmap(width, height, RawBitmapForm::Rgb24); break;
    case 32: b = CreateRawBitmap(width, height, IsGrey32(s) ? RawBitmapForm::Grey32 : RawBitmapForm::Rgb32); break;
    default: return nullptr;
    }
    if (!b) return nullptr;
    // Setting paletteCount here cannot shift the pixels: only a 16-bit block's pixel offset reads
    // it, and a 16-bit block reaches this line only with 0.
    b->sampleKind = s->sampleKind;
    b->paletteCount = s->paletteCount;
    b->windowCentre = s->windowCentre;
    b->windowWidth = s->windowWidth;
    b->inverse = s->inverse;  // a MONOCHROME1 frame stays one at any size
    b->isSigned = (s->bitsPerPixel == 16 || IsGrey32(s)) ? s->isSigned : 0;
    if (s->bitsPerPixel == 16 || IsGrey32(s)) SetGreyValueBits(b, s->storedBits, s->lowBit);
    if (s->bitsPerPixel == 8) std::memcpy(RawBitmapPalette(b), RawBitmapPalette(s), 1024);
    return b;
}

void FinishResized(RawBitmap* b, const RawBitmap* s)
{
    b->windowCentre = s->windowCentre;
    b->windowWidth = s->windowWidth;
    // The new minValue and maxValue matter: SampleLimits of a later resize and the canvas fill
    // read them.
    ComputeMinMax(b);
}

// Scale from target to source coordinates: the first and last output columns
// land on the first and last source columns.
double ScaleOf(std::uint32_t from, std::uint32_t to) { return double(from - 1) / double(to - 1); }

// ScaleOf divides by to - 1, so every side needs two columns and rows. Example: 4 columns to 7
// gives 3 / 6 = 0.5, and output column 6 lands on source column 3.
bool ResamplerSizesOk(const RawBitmap* s, std::uint32_t width, std::uint32_t height)
{
    return s->width >= 2 && s->height >= 2 && width >= 2 && height >= 2;
}

// Interpolating resamplers treat a grey 8-bit image as R, G, B and come back
// to 8-bit grey.
using Resampler = RawBitmap* (*)(MCImage*, const RawBitmap*, std::uint32_t, std::uint32_t);
RawBitmap* ResizeGrey8ThroughRgb(Resampler resample, MCImage* owner, const RawBitmap* s, std::uint32_t width,
                                 std::uint32_t height)
{
    // RawBitmapPtr frees the intermediate blocks on every return, and resample is the calling
    // resizer, so the 24-bit block re-enters Interpolate.
    RawBitmapPtr rgb(ConvertPalette8ToRgb24(s));
    if (!rgb) return nullptr;
    RawBitmapPtr resized(resample(owner, rgb.get(), width, height));
    if (!resized) return nullptr;
    RawBitmap* b = ConvertToGrey8(resized.get());
    if (!b) return nullptr;
    b->isSigned = 0;
    b->inverse = s->inverse;
    b->windowCentre = s->windowCentre;
    b->windowWidth = s->windowWidth;
    return b;
}

// Sample access for one depth: storage type T, C channels per pixel.
template <typename T, int C>
struct Samples {
    const std::uint8_t* base;
    std::uint64_t width;
    double Get(std::uint64_t x, std::uint64_t y, int c) const
    {
        T v;
        std::memcpy(&v, base + ((y * width + x) * C + c) * sizeof(T), sizeof(T));
        return double(v);
    }
};

// The source's [minValue, maxValue] within what T holds; an inverted range
// (a stale header) falls back on T's full range. The range is one of grey
// values: colour samples (C > 1) take T's full range, whatever a loader left
// in minValue and maxValue (0 and 0 would paint the picture black).
template <typename T, int C>
void SampleLimits(const RawBitmap* s, double& lo, double& hi)
{
    const double tmin = double(std::numeric_limits<T>::min()), tmax = double(std::numeric_limits<T>::max());
    if (C > 1) {
        lo = tmin;
        hi = tmax;
        return;
    }
    // Example: a signed 16-bit block with minValue -1000 and maxValue 3000 clamps every output to
    // [-1000, 3000].
    double a = double(s->minValue), b = double(s->maxValue);
    if (sizeof(T) == 1) {
        a = std::max(a, 0.0);
        b = std::min(b, 255.0);
    }
    lo = std::max(a, tmin);
    hi = std::min(b, tmax);
    if (lo > hi) {
        lo = tmin;
        hi = tmax;
    }
}

template <typename T>
void StoreSample(std::uint8_t* p, double v)
{
    const T t = static_cast<T>(v);
    std::memcpy(p, &t, sizeof(T));
}

template <typename T, int C>
void BilinearFill(const RawBitmap* s, RawBitmap* d)
{
    const Samples<T, C> src{RawBitmapPixels(s), s->width};
    std::uint8_t* out = RawBitmapPixels(d);
    double lo, hi;
    SampleLimits<T, C>(s, lo, hi);
    const double sx = ScaleOf(s->width, d->width), sy = ScaleOf(s->height, d->height);
    std::vector<std::uint32_t> x0(d->width), x1(d->width);
    std::vector<double> fx(d->width);
    // Per output column, the two source columns and the right one's weight are computed once. With
    // scale 0.5, column 3 lands at 1.5 and reads columns 1 and 2 at 0.5 each; column 6 lands at
    // 3.0, where x1 is held to 3.
    for (std::uint32_t j = 0; j < d->width; ++j) {
        const double x = j * sx;
        x0[j] = std::min(static_cast<std::uint32_t>(x), s->width - 1);
        x1[j] = std::min(x0[j] + 1, s->width - 1);
        fx[j] = x - x0[j];
    }
    for (std::uint32_t i = 0; i < d->height; ++i) {
        const double y = i * sy;
        const std::uint32_t y0 = std::min(static_cast<std::uint32_t>(y), s->height - 1);
        const std::uint32_t y1 = std::min(y0 + 1, s->height - 1);
        const double fy = y - y0;
        for (std::uint32_t j = 0; j < d->width; ++j) {
            const double ax = fx[j];
            for (int c = 0; c < C; ++c) {
                double v = src.Get(x0[j], y0, c) * (1 - ax) * (1 - fy) + src.Get(x1[j], y0, c) * ax * (1 - fy) +
                           src.Get(x0[j], y1, c) * (1 - ax) * fy + src.Get(x1[j], y1, c) * ax * fy;
                // Truncation goes toward zero, so -2.7 stores -2. Output runs in row order with
                // channels interleaved, matching the packed rows, so out needs no row arithmetic.
                v = std::clamp(std::trunc(v), lo, hi);
                StoreSample<T>(out, v);
                out += sizeof(T);
            }
        }
    }
}

template <typename T, int C>
void BicubicFill(const RawBitmap* s, RawBitmap* d)
{
    const Samples<T, C> src{RawBitmapPixels(s), s->width};
    std::uint8_t* out = RawBitmapPixels(d);
    double lo, hi;
    SampleLimits<T, C>(s, lo, hi);
    const double sx = ScaleOf(s->width, d->width), sy = ScaleOf(s->height, d->height);
    // Per output column: the first tap column and the four weights K(l - fx).
    std::vector<std::int64_t> x0(d->width);
    std::vector<double> wx(4ull * d->width);
    for (std::uint32_t j = 0; j < d->width; ++j) {
        const double x = j * sx;
        x0[j] = static_cast<std::int64_t>(x);
        const double fx = x - double(x0[j]);
        // The kernel is even, so the row weights K(fy - k) match these. At fx 0 the taps weigh
        // 1/6, 4/6, 1/6 and 0, so the spline smooths rather than passes through samples: 0, 60, 0
        // becomes 10, 40, 10.
        for (int l = -1; l <= 2; ++l) wx[4ull * j + (l + 1)] = CubicBSplineKernel(l - fx);
    }
    const std::int64_t sw = s->width, sh = s->height;
    for (std::uint32_t i = 0; i < d->height; ++i) {
        const double y = i * sy;
        const std::int64_t y0 = static_cast<std::int64_t>(y);
        const double fy = y - double(y0);
        double wy[4];
        for (int k = -1; k <= 2; ++k) wy[k + 1] = CubicBSplineKernel(fy - k);
        for (std::uint32_t j = 0; j < d->width; ++j) {
            for (int c = 0; c < C; ++c) {
                double sum = 0.0;
                for (int k = -1; k <= 2; ++k) {
                    const std::int64_t yy = y0 + k;
                    if (yy < 0 || yy >= sh) continue;
                    for (int l = -1; l <= 2; ++l) {
                        const std::int64_t xx = x0[j] + l;
                        if (xx < 0 || xx >= sw) continue;
                        sum += wx[4ull * j + (l + 1)] * src.Get(std::uint64_t(xx), std::uint64_t(yy), c) * wy[k + 1];
                    }
                }
                StoreSample<T>(out, std::trunc(std::clamp(sum, lo, hi)));
                out += sizeof(T);
            }
        }
    }
}

// Runs Fill<T, C> for the depth and signedness of the source.
template <template <typename, int> class Fill>
void FillByDepth(const RawBitmap* s, RawBitmap* d)
{
    // 8-bit blocks never get here, because Interpolate sends them through 24-bit first.
    switch (s->bitsPerPixel) {
    case 16:
        if (s->isSigned) Fill<std::int16_t, 1>::Run(s, d);
        else Fill<std::uint16_t, 1>::Run(s, d);
        break;
    case 24: Fill<std::uint8_t, 3>::Run(s, d); break;
    case 32:
        if (!IsGrey32(s)) Fill<std::uint8_t, 4>::Run(s, d);
        else if (s->isSigned) Fill<std::int32_t, 1>::Run(s, d);
        else Fill<std::uint32_t, 1>::Run(s, d);
        break;
    default: break;
    }
}

// A function template cannot be a template template argument, so each fill is wrapped in a class
// template with a static Run.
template <typename T, int C>
struct BilinearPass {
    static void Run(const RawBitmap* s, RawBitmap* d) { BilinearFill<T, C>(s, d); }
};
template <typename T, int C>
struct BicubicPass {
    static void Run(const RawBitmap* s, RawBitmap* d) { BicubicFill<T, C>(s, d); }
};

template <template <typename, int> class Fill>
RawBitmap* Interpolate(Resampler self, MCImage* owner, const RawBitmap* s, std::uint32_t width, std::uint32_t height)
{
    // Palette images leave before the size check, since ResizeNearest applies its own.
    if (!s) return nullptr;
    if (IsPaletteImage(s)) return ResizeNearest(owner, s, width, height);
    if (!ResamplerSizesOk(s, width, height)) return nullptr;
    if (s->bitsPerPixel == 8) return ResizeGrey8ThroughRgb(self, owner, s, width, height);
    if (s->bitsPerPixel != 16 && s->bitsPerPixel != 24 && s->bitsPerPixel != 32) return nullptr;
    // Grey samples whose value is only some of their bits are interpolated as the values they hold.
    RawBitmapPtr values;
    // Interpolating raw samples would blend the bits outside the value. The copy is freed when
    // values goes out of scope, and both the target and its window come from it.
    if ((s->bitsPerPixel == 16 || IsGrey32(s)) && s->storedBits != 0) {
        values.reset(CopyAsGreyValues(s));
        if (!values) return nullptr;
        s = values.get();
    }
    RawBitmap* d = NewResizedBlock(s, width, height);
    if (!d) return nullptr;
    // The per-column tables grow with the width; running short of memory for
    // them is a failed resize, not the end of the process.
    try {
        // No owner holds d yet, so a bad_alloc from the column tables must free it here.
        FillByDepth<Fill>(s, d);
    } catch (const std::bad_alloc&) {
        std::free(d);
        return nullptr;
    }
    FinishResized(d, s);
    return d;
}

}  // namespace

// A cubic B-spline from truncated powers: nonzero on (-2, 2), 4/6 at 0 and 1/6 at 1 and -1, and
// the four taps for any offset sum to 1.
double CubicBSplineKernel(double x)
{
    auto p3 = [](double t) { return t > 0.0 ? t * t * t : 0.0; };
    return (p3(x + 2) - 4 * p3(x + 1) + 6 * p3(x) - 4 * p3(x - 1)) / 6.0;
}

RawBitmap* ResizeNearest(MCImage*, const RawBitmap* s, std::uint32_t width, std::uint32_t height)
{
    if (!s || !ResamplerSizesOk(s, width, height)) return nullptr;
    const int bytes = s->bitsPerPixel / 8;
    if (bytes < 1 || bytes > 4 || s->bitsPerPixel % 8) return nullptr;
    RawBitmap* d = NewResizedBlock(s, width, height);
    if (!d) return nullptr;
    const double sx = ScaleOf(s->width, width), sy = ScaleOf(s->height, height);
    // Source offset of every output column, computed once.
    std::vector<std::uint64_t> column;
    try {
        column.resize(width);
    } catch (const std::bad_alloc&) {
        std::free(d);
        return nullptr;
    }
    for (std::uint32_t j = 0; j < width; ++j)
        column[j] = std::min(static_cast<std::uint32_t>(j * sx + 0.5), s->width - 1) * std::uint64_t(bytes);
    const std::uint8_t* src = RawBitmapPixels(s);
    std::uint8_t* out = RawBitmapPixels(d);
    const std::uint64_t srcRow = std::uint64_t(s->width) * bytes;
    for (std::uint32_t i = 0; i < height; ++i) {
        const std::uint32_t row = std::min(static_cast<std::uint32_t>(i * sy + 0.5), s->height - 1);
        const std::uint8_t* line = src + row * srcRow;
        // Pixels are copied byte for byte, so palette indices, colour channels and the bits
        // outside a grey value all stay exact.
        for (std::uint32_t j = 0; j < width; ++j, out += bytes) std::memcpy(out, line + column[j], bytes);
    }
    FinishResized(d, s);
    return d;
}

RawBitmap* ResizeBilinear(MCImage* owner, const RawBitmap* source, std::uint32_t width, std::uint32_t height)
{
    return Interpolate<BilinearPass>(&ResizeBilinear, owner, source, width, height);
}

RawBitmap* ResizeBicubic(MCImage* owner, const RawBitmap* source, std::uint32_t width, std::uint32_t height)
{
    return Interpolate<BicubicPass>(&ResizeBicubic, owner, source, width, height);
}

RawBitmap* ResizeCanvas(MCImage*, const RawBitmap* s, std::int32_t width, std::int32_t height, std::uint32_t anchor)
{
    if (!s) return nullptr;
    // An anchor past 8 gives an unchanged copy. Anchors 0 to 8 pick a 3 x 3 position: anchor % 3
    // gives the column (left, centre, right) and anchor / 3 the row.
    if (anchor > 8) return CopyRawBitmap(s);
    if (width < 1 || height < 1) return nullptr;
    const int bytes = s->bitsPerPixel / 8;
    RawBitmap* d = NewResizedBlock(s, std::uint32_t(width), std::uint32_t(height));
    if (!d) return nullptr;
    // Offset of the source's first column (row) on the canvas; a negative one
    // crops that many source columns (rows) instead.
    auto place = [](std::int64_t from, std::int64_t to, std::uint32_t where, std::int64_t& srcStart,
                    std::int64_t& dstStart) {
        const std::int64_t delta = to - from;
        // Example: a 10-column source centred on 6 columns gives delta -4 and offset -2, so source
        // columns 2 to 7 fill the canvas. On 14 columns anchored right, the offset is 4 and canvas
        // columns 0 to 3 stay fill. An odd delta halves toward zero.
        const std::int64_t offset = where == 0 ? 0 : (where == 1 ? delta / 2 : delta);
        srcStart = offset < 0 ? -offset : 0;
        dstStart = offset < 0 ? 0 : offset;
    };
    std::int64_t sx0, dx0, sy0, dy0;
    place(s->width, width, anchor % 3, sx0, dx0);
    place(s->height, height, anchor / 3, sy0, dy0);
    // cols and rows are the overlap past both starts; an empty source makes cols 0, so nothing is
    // copied.
    const std::int64_t cols = std::min<std::int64_t>(width - dx0, std::int64_t(s->width) - sx0);
    const std::int64_t rows = std::min<std::int64_t>(height - dy0, std::int64_t(s->height) - sy0);

    std::uint8_t* out = RawBitmapPixels(d);
    const std::uint64_t n = RawBitmapPixelCount(d);
    if (s->bitsPerPixel == 16) {
        // Grey canvases take the source's minValue placed in its stored bits, and a palette canvas
        // takes minValue as a raw index.
        const std::uint16_t fill = static_cast<std::uint16_t>(
            s->paletteCount == 0 ? GreyValuesOf(s).Sample(s->minValue) : std::uint32_t(s->minValue));
        for (std::uint64_t i = 0; i < n; ++i) StoreU16(out + 2 * i, fill);
    } else if (IsGrey32(s)) {
        const std::uint32_t fill = GreyValuesOf(s).Sample(s->minValue);
        for (std::uint64_t i = 0; i < n; ++i) StoreU32(out + 4 * i, fill);
    }  // 8-bit, 24-bit and 32-bit colour canvases stay 0
    const std::uint8_t* src = RawBitmapPixels(s);
    for (std::int64_t r = 0; r < rows && cols > 0; ++r) {
        // One memcpy per overlapping row, with strides of the canvas width and the source width.
        std::memcpy(out + (std::uint64_t(dy0 + r) * std::uint32_t(width) + std::uint64_t(dx0)) * bytes,
                    src + (std::uint64_t(sy0 + r) * s->width + std::uint64_t(sx0)) * bytes,
                    std::size_t(cols) * bytes);
    }
    FinishResized(d, s);
    return d;
}
