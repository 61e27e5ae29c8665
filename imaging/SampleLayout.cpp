#include "imaging/SampleLayout.h"

#include <algorithm>

namespace {

bool IsRgbSource(const RawBitmap* s) { return s && (s->bitsPerPixel == 24 || s->bitsPerPixel == 32); }

// A result block: 8 bits per sample, no palette, full byte range.
RawBitmap* NewLayoutBlock(const RawBitmap* source, std::uint8_t bits, std::uint8_t planar)
{
    RawBitmap* b = AllocateRawBitmap(source->width, source->height, bits, 0);
    if (!b) return nullptr;
    b->planar = planar ? 1 : 0;
    b->windowCentre = 128;
    b->windowWidth = 256;
    b->minValue = 0;
    b->maxValue = 255;
    return b;
}

// One of the YBR transforms: each output is ((R*r + G*g) + B*b) + offset in
// double precision, truncated. The products are tabulated per byte value; the
// same products summed in the same order give the same results.
struct YbrTransform {
    double t[3][3][256];  // [output Y, Cb, Cr][input R, G, B][value]
    double offset[3];
    YbrTransform(const double (&coef)[3][3], const double (&off)[3])
    {
        for (int o = 0; o < 3; ++o) {
            offset[o] = off[o];
            for (int c = 0; c < 3; ++c)
                for (int v = 0; v < 256; ++v) t[o][c][v] = v * coef[o][c];
        }
    }
    std::uint8_t Out(int o, const std::uint8_t* p) const
    {
        const double v = ((t[o][0][p[0]] + t[o][1][p[1]]) + t[o][2][p[2]]) + offset[o];
        return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
};

const YbrTransform& FullTransform()
{
    static const YbrTransform t({{0.299, 0.587, 0.114}, {-0.1687, -0.3313, 0.5}, {0.5, -0.4187, -0.0813}},
                                {0.0, 128.0, 128.0});
    return t;
}

const YbrTransform& PartialTransform()
{
    static const YbrTransform t({{0.2568, 0.5041, 0.0979}, {-0.1482, -0.291, 0.4392}, {0.4392, -0.3678, -0.0714}},
                                {16.0, 128.0, 128.0});
    return t;
}

// Chroma samples per component of a 4:2:2 block: N / 2, made even.
std::uint64_t ChromaCount(std::uint64_t n)
{
    const std::uint64_t half = n / 2;
    return half + (half & 1);
}

RawBitmap* Ybr422(const RawBitmap* source, std::uint8_t planar, const YbrTransform& tf)
{
    if (!IsRgbSource(source)) return nullptr;
    RawBitmap* b = NewLayoutBlock(source, 24, planar);
    if (!b) return nullptr;
    const std::uint64_t w = source->width, h = source->height, n = w * h;
    const std::uint64_t nc = ChromaCount(n);
    b->dataSize = static_cast<std::uint32_t>(n + 2 * nc);  // inside the 3N bytes allocated
    const int stride = source->bitsPerPixel / 8;
    const std::uint8_t* src = RawBitmapPixels(source);
    std::uint8_t* dst = RawBitmapPixels(b);
    if (planar) {
        // Y plane, then one Cb and one Cr per pixel pair taken from the pair's
        // second pixel, pairs running through the image in pixel order.
        std::uint8_t* cb = dst + n;
        std::uint8_t* cr = cb + nc;
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint8_t* p = src + i * stride;
            dst[i] = tf.Out(0, p);
            if (i & 1) {
                cb[i / 2] = tf.Out(1, p);
                cr[i / 2] = tf.Out(2, p);
            }
        }
        return b;
    }
    // Rows of 2W bytes; a pair is Y0, Y1, Cb, Cr with the second pixel's chroma
    // (it overwrites the first's). The unpaired last pixel of an odd row keeps
    // its Y and its Cb in the row's last two bytes.
    for (std::uint64_t y = 0; y < h; ++y) {
        std::uint8_t* row = dst + y * 2 * w;
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint8_t* p = src + (y * w + x) * stride;
            std::uint8_t* pair = row + 4 * (x / 2);
            pair[x & 1] = tf.Out(0, p);
            if (x + 1 == w && !(x & 1)) {
                pair[1] = tf.Out(1, p);
            } else {
                pair[2] = tf.Out(1, p);
                pair[3] = tf.Out(2, p);
            }
        }
    }
    return b;
}

// The samples of one pixel in the order of layout L.
template <SampleLayout L>
inline void LayoutSamples(const std::uint8_t* p, bool four, std::uint8_t (&s)[4])
{
    const std::uint8_t r = p[0], g = p[1], b = p[2], a = four ? p[3] : 0;
    if constexpr (L == SampleLayout::Argb) {
        s[0] = a; s[1] = r; s[2] = g; s[3] = b;
    } else if constexpr (L == SampleLayout::Cmyk) {
        const std::uint8_t k = std::uint8_t(255 - std::max({r, g, b}));
        s[0] = std::uint8_t(255 - r - k);
        s[1] = std::uint8_t(255 - g - k);
        s[2] = std::uint8_t(255 - b - k);
        s[3] = k;
    } else {
        s[0] = r; s[1] = g; s[2] = b; s[3] = a;
    }
}

// Sample k of pixel i goes to byte k of its group, or to plane k.
template <SampleLayout L>
void WriteLayout(const RawBitmap* source, RawBitmap* d, bool four, bool planar)
{
    constexpr int outBytes = L == SampleLayout::Rgb ? 3 : 4;
    const int stride = four ? 4 : 3;
    const std::uint64_t n = RawBitmapPixelCount(source);
    const std::uint8_t* src = RawBitmapPixels(source);
    std::uint8_t* dst = RawBitmapPixels(d);
    std::uint8_t s[4];
    if (planar) {
        for (std::uint64_t i = 0; i < n; ++i, src += stride) {
            LayoutSamples<L>(src, four, s);
            for (int k = 0; k < outBytes; ++k) dst[k * n + i] = s[k];
        }
    } else {
        for (std::uint64_t i = 0; i < n; ++i, src += stride, dst += outBytes) {
            LayoutSamples<L>(src, four, s);
            for (int k = 0; k < outBytes; ++k) dst[k] = s[k];
        }
    }
}

}  // namespace

RawBitmap* InterleavedToPlanar(const RawBitmap* source, SampleLayout layout, std::uint8_t planar)
{
    if (!IsRgbSource(source)) return nullptr;
    RawBitmap* b = NewLayoutBlock(source, layout == SampleLayout::Rgb ? 24 : 32, planar);
    if (!b) return nullptr;
    const bool four = source->bitsPerPixel == 32;
    switch (layout) {
    case SampleLayout::Rgb: WriteLayout<SampleLayout::Rgb>(source, b, four, planar != 0); break;
    case SampleLayout::Argb: WriteLayout<SampleLayout::Argb>(source, b, four, planar != 0); break;
    case SampleLayout::Rgba: WriteLayout<SampleLayout::Rgba>(source, b, four, planar != 0); break;
    case SampleLayout::Cmyk: WriteLayout<SampleLayout::Cmyk>(source, b, four, planar != 0); break;
    }
    return b;
}

RawBitmap* ConvertRgbToYbrFull(const RawBitmap* source, std::uint8_t planar)
{
    if (!IsRgbSource(source)) return nullptr;
    RawBitmap* b = NewLayoutBlock(source, 24, planar);
    if (!b) return nullptr;
    const YbrTransform& tf = FullTransform();
    const int stride = source->bitsPerPixel / 8;
    const std::uint64_t n = RawBitmapPixelCount(source);
    const std::uint8_t* src = RawBitmapPixels(source);
    std::uint8_t* dst = RawBitmapPixels(b);
    const std::uint64_t pixelStep = planar ? 1 : 3;
    const std::uint64_t sampleStep = planar ? n : 1;
    for (std::uint64_t i = 0; i < n; ++i, src += stride) {
        std::uint8_t* out = dst + i * pixelStep;
        out[0] = tf.Out(0, src);
        out[sampleStep] = tf.Out(1, src);
        out[2 * sampleStep] = tf.Out(2, src);
    }
    return b;
}

RawBitmap* ConvertRgbToYbrFull422(const RawBitmap* source, std::uint8_t planar)
{
    return Ybr422(source, planar, FullTransform());
}

RawBitmap* ConvertRgbToYbrPartial422(const RawBitmap* source, std::uint8_t planar)
{
    return Ybr422(source, planar, PartialTransform());
}

RawBitmap* ConvertBgrx32ToRgb24(const RawBitmap* source)
{
    if (!source || source->bitsPerPixel != 32) return nullptr;
    RawBitmap* b = CreateRawBitmap(source->width, source->height, RawBitmapForm::Rgb24);
    if (!b) return nullptr;
    const std::uint64_t n = RawBitmapPixelCount(source);
    const std::uint8_t* src = RawBitmapPixels(source);
    std::uint8_t* dst = RawBitmapPixels(b);
    for (std::uint64_t i = 0; i < n; ++i, src += 4, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
    ComputeMinMax(b);
    return b;
}
