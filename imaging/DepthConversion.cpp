/*
 * Converts raw bitmap blocks between 8-bit palette, 16-bit grey or palette, 24-bit and 32-bit
 * colour, and 32-bit grey integers. Public entry points check the source depth, create the result,
 * then run a shared pixel loop. Colour bytes go through GreyOf, 16-bit grey through a Grey16Table
 * filled from a window or sample-range interval, 32-bit grey through MapGreyDifference, and
 * palette indices through their four-byte entries. ConvertToPalette8, ConvertToPalette16 and
 * ConvertToGrey8 dispatch on bitsPerPixel to the narrower converters. Every GreyOf call here
 * follows a BuildGreyLut call in the same function.
 */
#include "imaging/DepthConversion.h"

#include <memory>

#include "imaging/ColorQuantizer.h"
#include "imaging/GreyLut.h"
#include "imaging/GreyMapping.h"
#include "imaging/MCImage.h"

namespace {

// sampleKind decides whether 16-bit samples are palette indices; every other 16-bit block is
// handled as grey samples.
bool IsPalette16(const RawBitmap* b)
{
    return b->bitsPerPixel == 16 &&
           (b->sampleKind == RawBitmapKind::Quantized8 || b->sampleKind == RawBitmapKind::Palette16);
}

// A 16-bit grey result holding byte values.
RawBitmap* NewGrey16Result(const RawBitmap* source)
{
    RawBitmap* b = CreateRawBitmap(source->width, source->height, RawBitmapForm::Grey16);
    if (!b) return nullptr;
    // Set directly rather than by ComputeMinMax, since every sample written is a single byte.
    b->windowCentre = 127;
    b->windowWidth = 256;
    b->minValue = 0;
    b->maxValue = 255;
    return b;
}

// Grey level of every entry of an 8-bit block's palette.
void PaletteGreyLevels(const RawBitmap* b, std::uint8_t (&grey)[256])
{
    BuildGreyLut();
    const std::uint8_t* pal = RawBitmapPalette(b);
    // Only the first three bytes of each four-byte entry feed GreyOf.
    for (int i = 0; i < 256; ++i) grey[i] = GreyOf(pal[4 * i], pal[4 * i + 1], pal[4 * i + 2]);
}

// Maps every 16-bit sample of source through its interval into dst, writing
// the mapped byte Repeat times per pixel followed by Pad zero bytes.
template <int Repeat, int Pad>
void MapGrey16(const RawBitmap* source, const GreyInterval& iv, std::uint8_t* dst)
{
    // The table is heap-allocated; Fill prepares it once from the interval and the source's value
    // reader, so each pixel below costs one lookup.
    auto table = std::make_unique<Grey16Table>();
    table->Fill(iv, GreyValuesOf(source));
    const std::uint8_t* src = RawBitmapPixels(source);
    const std::uint64_t n = RawBitmapPixelCount(source);
    // dst advances Repeat + Pad bytes a pixel: with <3, 1> a sample mapped to 90 becomes 90, 90,
    // 90, 0, and with <1, 0> a single grey byte.
    for (std::uint64_t i = 0; i < n; ++i, dst += Repeat + Pad) {
        const std::uint8_t v = table->value[LoadU16(src + 2 * i)];
        for (int k = 0; k < Repeat; ++k) dst[k] = v;
        for (int k = 0; k < Pad; ++k) dst[Repeat + k] = 0;
    }
}

// 16-bit palette indices to their entries' first three bytes (plus a zero
// fourth byte when pad is 1).
void MapPalette16(const RawBitmap* source, std::uint8_t* dst, int pad)
{
    const std::uint8_t* src = RawBitmapPixels(source);
    const std::uint64_t n = RawBitmapPixelCount(source);
    for (std::uint64_t i = 0; i < n; ++i) {
        // The raw 16-bit word selects the entry; its fourth byte is never copied.
        const std::uint8_t* e = Palette16Entry(source, LoadU16(src + 2 * i));
        *dst++ = e[0];
        *dst++ = e[1];
        *dst++ = e[2];
        if (pad) *dst++ = 0;
    }
}

// 16-bit samples to 24-bit or 32-bit colour: palette images through their
// palette, grey samples through the interval into R = G = B.
RawBitmap* Convert16ToColour(const RawBitmap* source, RawBitmapForm form, const GreyInterval& grey)
{
    RawBitmap* b = CreateRawBitmap(source->width, source->height, form);
    if (!b) return nullptr;
    // Only Rgb32 gets the zero fourth byte.
    const int pad = form == RawBitmapForm::Rgb32 ? 1 : 0;
    if (IsPalette16(source)) MapPalette16(source, RawBitmapPixels(b), pad);
    else if (pad) MapGrey16<3, 1>(source, grey, RawBitmapPixels(b));
    else MapGrey16<3, 0>(source, grey, RawBitmapPixels(b));
    // The result's limits are recomputed from the written pixels.
    ComputeMinMax(b);
    return b;
}

// 32-bit grey samples through the sample range; the difference to lo wraps as
// a 32-bit two's-complement value. store(i, v) writes pixel i.
template <typename Store>
void MapGrey32(const RawBitmap* source, Store store)
{
    const GreyInterval iv = RangeInterval(source);
    const std::int64_t span = iv.hi - iv.lo;
    // Example: lo = -10 and a sample of 5 give 5 - 0xFFFFFFF6, which wraps to 15, the sample's
    // distance above lo.
    const std::uint32_t lo = static_cast<std::uint32_t>(iv.lo);
    const GreyValueReader value = GreyValuesOf(source);
    const std::uint8_t* src = RawBitmapPixels(source);
    const std::uint64_t n = RawBitmapPixelCount(source);
    for (std::uint64_t i = 0; i < n; ++i)
        store(i, MapGreyDifference(static_cast<std::int32_t>(std::uint32_t(value(LoadU32(src + 4 * i))) - lo), span));
}

// Colour pixels of `stride` bytes to grey levels, stored as 16-bit or 8-bit.
template <typename Store>
void ColourToGrey(const RawBitmap* source, int stride, Store store)
{
    BuildGreyLut();
    const std::uint8_t* src = RawBitmapPixels(source);
    const std::uint64_t n = RawBitmapPixelCount(source);
    // Only bytes 0 to 2 are read, so the fourth byte of a 32-bit pixel plays no part.
    for (std::uint64_t i = 0; i < n; ++i, src += stride) store(i, GreyOf(src[0], src[1], src[2]));
}

RawBitmap* ColourToGrey16(const RawBitmap* source, int stride)
{
    RawBitmap* b = NewGrey16Result(source);
    if (!b) return nullptr;
    std::uint8_t* dst = RawBitmapPixels(b);
    // Grey bytes stored as 16-bit samples, inside the 0..255 limits NewGrey16Result set.
    ColourToGrey(source, stride, [dst](std::uint64_t i, std::uint8_t v) { StoreU16(dst + 2 * i, v); });
    return b;
}

RawBitmap* ColourToGrey8(const RawBitmap* source, int stride)
{
    RawBitmap* b = CreateRawBitmap(source->width, source->height, RawBitmapForm::Grey8);
    if (!b) return nullptr;
    std::uint8_t* dst = RawBitmapPixels(b);
    ColourToGrey(source, stride, [dst](std::uint64_t i, std::uint8_t v) { dst[i] = v; });
    return b;
}

// Copies `take` bytes of every source pixel (of srcStride bytes) into pixels
// of dstStride bytes; the bytes beyond stay zero.
RawBitmap* RepackPixels(const RawBitmap* source, RawBitmapForm form, int srcStride, int dstStride, int take)
{
    RawBitmap* b = CreateRawBitmap(source->width, source->height, form);
    if (!b) return nullptr;
    const std::uint8_t* src = RawBitmapPixels(source);
    std::uint8_t* dst = RawBitmapPixels(b);
    const std::uint64_t n = RawBitmapPixelCount(source);
    // With take 3, widening leaves each new fourth byte as CreateRawBitmap left it, and narrowing
    // drops the source's fourth byte.
    for (std::uint64_t i = 0; i < n; ++i, src += srcStride, dst += dstStride)
        for (int k = 0; k < take; ++k) dst[k] = src[k];
    ComputeMinMax(b);
    return b;
}

// 8-bit indices to their palette entries, bytes per pixel 3 or 4.
RawBitmap* Palette8ToColour(const RawBitmap* source, RawBitmapForm form, int bytes)
{
    if (!source || source->bitsPerPixel != 8) return nullptr;
    RawBitmap* b = CreateRawBitmap(source->width, source->height, form);
    if (!b) return nullptr;
    const std::uint8_t* pal = RawBitmapPalette(source);
    const std::uint8_t* src = RawBitmapPixels(source);
    std::uint8_t* dst = RawBitmapPixels(b);
    const std::uint64_t n = RawBitmapPixelCount(source);
    for (std::uint64_t i = 0; i < n; ++i, dst += bytes) {
        // src[i] selects a four-byte entry; with bytes 4 the entry's fourth byte is copied too.
        const std::uint8_t* e = pal + 4 * src[i];
        for (int k = 0; k < bytes; ++k) dst[k] = e[k];
    }
    ComputeMinMax(b);
    return b;
}

}  // namespace

RawBitmap* ConvertPalette8ToGrey16(const RawBitmap* source)
{
    if (!source || source->bitsPerPixel != 8) return nullptr;
    RawBitmap* b = NewGrey16Result(source);
    if (!b) return nullptr;
    std::uint8_t grey[256];
    // 256 grey levels are computed once; each pixel then costs one lookup.
    PaletteGreyLevels(source, grey);
    const std::uint8_t* src = RawBitmapPixels(source);
    std::uint8_t* dst = RawBitmapPixels(b);
    const std::uint64_t n = RawBitmapPixelCount(source);
    for (std::uint64_t i = 0; i < n; ++i) StoreU16(dst + 2 * i, grey[src[i]]);
    return b;
}

RawBitmap* ConvertRgb24ToGrey16(const RawBitmap* source)
{
    if (!source || source->bitsPerPixel != 24) return nullptr;
    return ColourToGrey16(source, 3);
}

RawBitmap* ConvertRgb32ToGrey16(const RawBitmap* source)
{
    if (!source || source->bitsPerPixel != 32) return nullptr;
    // 32-bit blocks of any other kind are read as colour, four bytes a pixel.
    if (source->sampleKind != RawBitmapKind::Grey32) return ColourToGrey16(source, 4);
    // Grey integers are not colour bytes: map them through their range.
    RawBitmap* b = NewGrey16Result(source);
    if (!b) return nullptr;
    std::uint8_t* dst = RawBitmapPixels(b);
    MapGrey32(source, [dst](std::uint64_t i, std::uint8_t v) { StoreU16(dst + 2 * i, v); });
    return b;
}

RawBitmap* ConvertPalette8ToRgb24(const RawBitmap* source)
{
    return Palette8ToColour(source, RawBitmapForm::Rgb24, 3);
}

RawBitmap* ConvertPalette8ToRgb32(const RawBitmap* source)
{
    return Palette8ToColour(source, RawBitmapForm::Rgb32, 4);
}

RawBitmap* ConvertRgb24ToRgb32(const RawBitmap* source)
{
    if (!source || source->bitsPerPixel != 24) return nullptr;
    return RepackPixels(source, RawBitmapForm::Rgb32, 3, 4, 3);
}

RawBitmap* ConvertRgb32ToRgb24(const RawBitmap* source)
{
    if (!source || source->bitsPerPixel != 32) return nullptr;
    return RepackPixels(source, RawBitmapForm::Rgb24, 4, 3, 3);
}

RawBitmap* MCImage::Convert16To8(const RawBitmap* source)
{
    if (!source || source->bitsPerPixel != 16) return nullptr;
    RawBitmap* b = CreateRawBitmap(source->width, source->height, RawBitmapForm::Grey8);
    if (!b) return nullptr;
    std::uint8_t* dst = RawBitmapPixels(b);
    // Palette samples become the grey level of their entry; grey samples are mapped through the
    // window.
    if (IsPalette16(source)) {
        const std::uint8_t* src = RawBitmapPixels(source);
        const std::uint64_t n = RawBitmapPixelCount(source);
        BuildGreyLut();
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint8_t* e = Palette16Entry(source, LoadU16(src + 2 * i));
            dst[i] = GreyOf(e[0], e[1], e[2]);
        }
    } else {
        // The window interval here, while Convert16ToRgb24 maps grey through the sample range.
        MapGrey16<1, 0>(source, WindowInterval(source), dst);
    }
    ComputeMinMax(b);
    return b;
}

RawBitmap* Convert16ToRgb24(const RawBitmap* source)
{
    if (!source || source->bitsPerPixel != 16) return nullptr;
    return Convert16ToColour(source, RawBitmapForm::Rgb24, RangeInterval(source));
}

RawBitmap* MCImage::Convert16ToRgb32(const RawBitmap* source)
{
    if (!source || source->bitsPerPixel != 16) return nullptr;
    // Window interval, where Convert16ToRgb24 uses the sample range.
    return Convert16ToColour(source, RawBitmapForm::Rgb32, WindowInterval(source));
}

RawBitmap* ConvertGrey32ToRgb24(const RawBitmap* source)
{
    if (!source || source->bitsPerPixel != 32 || source->sampleKind != RawBitmapKind::Grey32) return nullptr;
    RawBitmap* b = CreateRawBitmap(source->width, source->height, RawBitmapForm::Rgb24);
    if (!b) return nullptr;
    std::uint8_t* dst = RawBitmapPixels(b);
    // Each mapped byte fills all three channels.
    MapGrey32(source, [dst](std::uint64_t i, std::uint8_t v) { dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = v; });
    ComputeMinMax(b);
    return b;
}

RawBitmap* ConvertPalette8ToPalette16(const RawBitmap* source)
{
    if (!source || source->bitsPerPixel != 8) return nullptr;
    RawBitmap* b = AllocateRawBitmap(source->width, source->height, 16, 256);
    if (!b) return nullptr;
    b->sampleKind = RawBitmapKind::Palette16;
    b->windowCentre = source->windowCentre;
    b->windowWidth = source->windowWidth;
    // The whole palette (256 entries of 4 bytes) is copied when the source has entries; otherwise
    // WriteGreyRamp fills it.
    if (source->paletteCount != 0) std::memcpy(RawBitmapPalette(b), RawBitmapPalette(source), 1024);
    else WriteGreyRamp(b);
    const std::uint8_t* src = RawBitmapPixels(source);
    std::uint8_t* dst = RawBitmapPixels(b);
    const std::uint64_t n = RawBitmapPixelCount(source);
    // Indices keep their values, widened to 16 bits.
    for (std::uint64_t i = 0; i < n; ++i) StoreU16(dst + 2 * i, src[i]);
    return b;
}

RawBitmap* ConvertGrey16ToPalette16(const RawBitmap* source)
{
    if (!source) return nullptr;
    // 8-bit colour blocks and blocks already holding 16-bit palette indices are returned as
    // copies; an 8-bit grey block falls through to the depth test and gives null.
    if ((source->bitsPerPixel == 8 && IsColorRawBitmap(source)) || IsPalette16(source))
        return CopyRawBitmap(source);
    if (source->bitsPerPixel != 16) return nullptr;
    RawBitmap* b = AllocateRawBitmap(source->width, source->height, 16, 256);
    if (!b) return nullptr;
    b->sampleKind = RawBitmapKind::Palette16;
    b->minValue = 0;
    b->maxValue = 255;
    WriteGreyRamp(b);
    auto table = std::make_unique<Grey16Table>();
    // Each grey sample becomes a byte through the window and is stored as an index into the
    // palette WriteGreyRamp just filled.
    table->Fill(WindowInterval(source), GreyValuesOf(source));
    const std::uint8_t* src = RawBitmapPixels(source);
    std::uint8_t* dst = RawBitmapPixels(b);
    const std::uint64_t n = RawBitmapPixelCount(source);
    for (std::uint64_t i = 0; i < n; ++i) StoreU16(dst + 2 * i, table->value[LoadU16(src + 2 * i)]);
    return b;
}

RawBitmap* ConvertToPalette8(const RawBitmap* source)
{
    if (!source) return nullptr;
    switch (source->bitsPerPixel) {
    // 8-bit blocks are copied as they are, palette included.
    case 8: return CopyRawBitmap(source);
    // Both 16-bit grey and 16-bit palette blocks go to Convert16To8, which gives 8-bit grey.
    case 16: return MCImage::Convert16To8(source);
    case 24:
    case 32: return QuantizeToPalette8(source);
    default: return nullptr;
    }
}

RawBitmap* ConvertToPalette16(const RawBitmap* source)
{
    if (!source) return nullptr;
    switch (source->bitsPerPixel) {
    case 8: return ConvertPalette8ToPalette16(source);
    // Palette blocks are copied here, so ConvertGrey16ToPalette16 only receives 16-bit grey.
    case 16: return IsPalette16(source) ? CopyRawBitmap(source) : ConvertGrey16ToPalette16(source);
    case 24:
    case 32: return QuantizeToPalette16(source);
    default: return nullptr;
    }
}

RawBitmap* ConvertToGrey8(const RawBitmap* source)
{
    if (!source) return nullptr;
    RawBitmap* b = nullptr;
    switch (source->bitsPerPixel) {
    case 8:
        b = CopyRawBitmap(source);
        // Only the palette is replaced; indices keep their values, so pixels are read through the
        // new palette rather than converted from their old colours.
        if (b && !HasGreyPalette8(b)) WriteGreyRamp(b);
        break;
    // 16-bit blocks, grey or palette, are copied unchanged.
    case 16: b = CopyRawBitmap(source); break;
    case 24: b = ColourToGrey8(source, 3); break;
    case 32:
        b = source->sampleKind == RawBitmapKind::Grey32 ? CopyRawBitmap(source) : ColourToGrey8(source, 4);
        break;
    default: return nullptr;
    }
    // Limits are recomputed for every kind of result.
    ComputeMinMax(b);
    return b;
}

RawBitmap* DesaturateRawBitmap(const RawBitmap* source)
{
    if (!source) return nullptr;
    // 16-bit palette blocks change depth: each sample becomes the grey of its entry in an 8-bit
    // grey block.
    if (IsPalette16(source)) {
        RawBitmap* b = CreateRawBitmap(source->width, source->height, RawBitmapForm::Grey8);
        if (!b) return nullptr;
        const std::uint8_t* src = RawBitmapPixels(source);
        std::uint8_t* dst = RawBitmapPixels(b);
        const std::uint64_t n = RawBitmapPixelCount(source);
        BuildGreyLut();
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint8_t* e = Palette16Entry(source, LoadU16(src + 2 * i));
            dst[i] = GreyOf(e[0], e[1], e[2]);
        }
        return b;
    }
    RawBitmap* b = CopyRawBitmap(source);
    if (!b) return nullptr;
    const std::uint64_t n = RawBitmapPixelCount(b);
    std::uint8_t* px = RawBitmapPixels(b);
    // An 8-bit block with a colour palette: each index is replaced by its entry's grey level, then
    // the palette is rewritten as i, i, i so that each pixel shows that grey; each entry's fourth
    // byte is left as it was.
    if (b->bitsPerPixel == 8 && !HasGreyPalette8(b)) {
        std::uint8_t grey[256];
        PaletteGreyLevels(b, grey);
        for (std::uint64_t i = 0; i < n; ++i) px[i] = grey[px[i]];
        std::uint8_t* pal = RawBitmapPalette(b);
        for (int i = 0; i < 256; ++i) pal[4 * i] = pal[4 * i + 1] = pal[4 * i + 2] = static_cast<std::uint8_t>(i);
    } else if (b->bitsPerPixel == 24 || (b->bitsPerPixel == 32 && b->sampleKind != RawBitmapKind::Grey32)) {
        // Single precision, as the desaturation has always been computed.
        float rw[256], gw[256], bw[256];
        // Per-value products are precomputed once; each pixel then sums three lookups.
        for (int i = 0; i < 256; ++i) {
            rw[i] = static_cast<float>(i) * 0.299f;
            gw[i] = static_cast<float>(i) * 0.587f;
            bw[i] = static_cast<float>(i) * 0.114f;
        }
        const int stride = b->bitsPerPixel / 8;
        for (std::uint64_t i = 0; i < n; ++i, px += stride) {
            // The parentheses fix the order of float additions, which decides rounding. Example:
            // 100, 50, 200 give 29.9 + 29.35 + 22.8 + 0.5 = 82.55, truncated to 82; white reaches
            // about 255.5 and is capped at 255.
            const float v = ((rw[px[0]] + gw[px[1]]) + bw[px[2]]) + 0.5f;
            const std::uint8_t g = v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
            px[0] = px[1] = px[2] = g;
        }
    }
    // 8-bit grey, 16-bit grey and 32-bit grey-integer blocks come back as unchanged copies.
    return b;
}
