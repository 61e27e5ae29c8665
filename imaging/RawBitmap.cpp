/*
 * Builds and describes image blocks: one C-allocator block holding a header, an optional palette
 * and the pixels. NewRawBitmap sets the geometry; CreateRawBitmap adds the sample kind, window,
 * range and grey palette for each form. The rest copy blocks, judge colour, compute grey ranges,
 * decode samples that keep their value in a bit field, and convert 32-bit fields to and from
 * 64-bit numbers for unsigned 32-bit samples.
 */
#include "imaging/RawBitmap.h"

#include <algorithm>
#include <limits>

namespace {

// The block of the given geometry: zero-filled whole, or (pixels left for the caller) header and
// palette only.
RawBitmap* NewRawBitmap(std::uint32_t width, std::uint32_t height, std::uint8_t bitsPerPixel,
                        std::uint32_t paletteCount, bool zeroPixels)
{
    if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) return nullptr;
    // The product is taken in 64 bits: 65536 x 65536 at 32 bits gives 2^34 bytes, refused by the
    // cap below instead of wrapping.
    const std::uint64_t pixelBytes = std::uint64_t(bitsPerPixel / 8) * width * height;
    std::uint64_t offset = RawBitmapHeaderSize;
    // 8-bit blocks use a fixed pixel offset whatever paletteCount is; 16-bit blocks put
    // paletteCount 4-byte entries after the header; 24 and 32 bits have no palette.
    if (bitsPerPixel == 8) offset = RawBitmapPalette8Offset;
    else if (bitsPerPixel == 16) offset += 4ull * paletteCount;
    const std::uint64_t total = offset + pixelBytes;
    if (total > RawBitmapMaxBytes) return nullptr;
    auto* b = static_cast<RawBitmap*>(zeroPixels ? std::calloc(1, static_cast<std::size_t>(total))
                                                 : std::malloc(static_cast<std::size_t>(total)));
    if (!b) return nullptr;
    // With the pixels left to the caller, the header and palette are still zeroed, so every field
    // not set below reads 0.
    if (!zeroPixels) std::memset(b, 0, static_cast<std::size_t>(offset));
    b->width = width;
    b->height = height;
    b->bitsPerPixel = bitsPerPixel;
    b->dataSize = static_cast<std::uint32_t>(pixelBytes);
    b->paletteCount = paletteCount;
    b->aspectMarker = 0.0;
    return b;
}

}  // namespace

RawBitmap* AllocateRawBitmap(std::uint32_t width, std::uint32_t height, std::uint8_t bitsPerPixel,
                             std::uint32_t paletteCount)
{
    return NewRawBitmap(width, height, bitsPerPixel, paletteCount, true);
}

RawBitmap* AllocateRawBitmapToFill(std::uint32_t width, std::uint32_t height, std::uint8_t bitsPerPixel,
                                   std::uint32_t paletteCount)
{
    return NewRawBitmap(width, height, bitsPerPixel, paletteCount, false);
}

// Entry i becomes (i, i, i, 0). paletteCount is not touched here; the caller sets it.
void WriteGreyRamp(RawBitmap* b)
{
    std::uint8_t* pal = RawBitmapPalette(b);
    for (int i = 0; i < 256; ++i) {
        pal[4 * i] = pal[4 * i + 1] = pal[4 * i + 2] = static_cast<std::uint8_t>(i);
        pal[4 * i + 3] = 0;
    }
}

RawBitmap* CreateRawBitmap(std::uint32_t width, std::uint32_t height, RawBitmapForm form)
{
    std::uint8_t bits = 8;
    std::uint32_t kind = RawBitmapKind::Plain;
    switch (form) {
    case RawBitmapForm::Grey8: bits = 8; kind = RawBitmapKind::Plain; break;
    case RawBitmapForm::Grey16: bits = 16; kind = RawBitmapKind::Grey16; break;
    case RawBitmapForm::Rgb24: bits = 24; kind = RawBitmapKind::Rgb24; break;
    case RawBitmapForm::Rgb32: bits = 32; kind = RawBitmapKind::Rgbx32; break;
    case RawBitmapForm::Grey32: bits = 32; kind = RawBitmapKind::Grey32; break;
    }
    RawBitmap* b = AllocateRawBitmap(width, height, bits, 0);
    if (!b) return nullptr;
    b->sampleKind = kind;
    if (form == RawBitmapForm::Grey16) return b;  // window and range all 0
    b->windowCentre = 128;
    b->windowWidth = 256;
    b->minValue = 0;
    b->maxValue = 255;
    // With the full grey ramp, HasGreyPalette8 finds the block grey, so IsColorRawBitmap reports
    // it as not colour.
    if (form == RawBitmapForm::Grey8) {
        b->paletteCount = 256;
        WriteGreyRamp(b);
    }
    return b;
}

RawBitmap* CopyRawBitmap(const RawBitmap* source, std::uint32_t& size)
{
    // size is 0 on every failure and is set only once the copy is made.
    size = 0;
    if (!source) return nullptr;
    const std::uint64_t total = RawBitmapSize(source);
    if (total > RawBitmapMaxBytes) return nullptr;
    auto* b = static_cast<RawBitmap*>(std::malloc(static_cast<std::size_t>(total)));
    if (!b) return nullptr;
    std::memcpy(b, source, static_cast<std::size_t>(total));
    size = static_cast<std::uint32_t>(total);
    return b;
}

RawBitmap* CopyRawBitmap(const RawBitmap* source)
{
    std::uint32_t size = 0;
    return CopyRawBitmap(source, size);
}

// All 256 entries are read whatever paletteCount says, and only the first three bytes of each are
// compared.
bool HasGreyPalette8(const RawBitmap* b)
{
    const std::uint8_t* pal = RawBitmapPalette(b);
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t* e = pal + 4 * i;
        if (e[0] != e[1] || e[1] != e[2]) return false;
    }
    return true;
}

bool IsColorRawBitmap(const RawBitmap* b)
{
    if (!b) return false;
    switch (b->bitsPerPixel) {
    case 8: return !HasGreyPalette8(b);
    case 16: return b->sampleKind == RawBitmapKind::Quantized8 || b->sampleKind == RawBitmapKind::Palette16;
    case 24: return true;
    case 32: return b->sampleKind != RawBitmapKind::Grey32;
    default: return false;
    }
}

namespace {

// Unsigned ranges that stay within a byte are widened to the full 0..255.
void AdjustUnsignedRange(RawBitmap* b, std::uint32_t lo, std::uint32_t hi)
{
    // For example, lo 10 and hi 200 give 0/255, lo 10 and hi 255 give 0/255, and lo 10 and hi 300
    // stay 10/300.
    if (hi < 255) {
        lo = 0;
        hi = 255;
    } else if (hi == 255) {
        lo = 0;
    }
    b->minValue = static_cast<std::int32_t>(lo);
    b->maxValue = static_cast<std::int32_t>(hi);
}

}  // namespace

void ComputeMinMax(RawBitmap* b)
{
    if (!b) return;
    const std::uint64_t n = RawBitmapPixelCount(b);
    const std::uint8_t* p = RawBitmapPixels(b);
    // A 16-bit block with a palette holds indices, not grey values, so it falls through to the
    // 0..255 range at the end.
    if (b->bitsPerPixel == 16 && b->paletteCount == 0) {
        const GreyValueReader value = GreyValuesOf(b);
        if (b->isSigned) {
            // An empty signed 16-bit image keeps these start values, so min ends above max.
            std::int32_t lo = 65535, hi = -65535;
            for (std::uint64_t i = 0; i < n; ++i) {
                const auto s = static_cast<std::int32_t>(value(LoadU16(p + 2 * i)));
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
            b->minValue = lo;
            b->maxValue = hi;
        } else {
            std::uint32_t lo = 65535, hi = 0;
            for (std::uint64_t i = 0; i < n; ++i) {
                const auto s = static_cast<std::uint32_t>(value(LoadU16(p + 2 * i)));
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
            AdjustUnsignedRange(b, lo, hi);
        }
        return;
    }
    if (b->bitsPerPixel == 32 && b->sampleKind == RawBitmapKind::Grey32) {
        // Start from the full type range so that samples beyond 2^28 are not
        // lost; an empty image keeps the customary start values.
        const GreyValueReader value = GreyValuesOf(b);
        if (b->isSigned) {
            std::int32_t lo = std::numeric_limits<std::int32_t>::max();
            std::int32_t hi = std::numeric_limits<std::int32_t>::min();
            for (std::uint64_t i = 0; i < n; ++i) {
                const auto s = static_cast<std::int32_t>(value(LoadU32(p + 4 * i)));
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
            b->minValue = n ? lo : 268435455;
            b->maxValue = n ? hi : -268435455;
        } else {
            std::uint32_t lo = std::numeric_limits<std::uint32_t>::max(), hi = 0;
            for (std::uint64_t i = 0; i < n; ++i) {
                const auto s = static_cast<std::uint32_t>(value(LoadU32(p + 4 * i)));
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
            AdjustUnsignedRange(b, n ? lo : 268435455u, hi);
        }
        return;
    }
    // 8-bit, 24-bit, colour 32-bit and palette 16-bit blocks all get the byte range.
    b->minValue = 0;
    b->maxValue = 255;
}

GreyValueReader GreyValueReaderFor(unsigned sampleBits, unsigned storedBits, unsigned lowBit, bool isSigned)
{
    unsigned bits = storedBits, shift = lowBit;
    // A field that is empty, too wide or shifted past the sample falls back to the whole sample.
    // For example, 12 bits from bit 4 of 16 give shift 4, mask 0xFFF and top bit 0x800; 12 bits
    // from bit 6 become all 16 bits from bit 0.
    if (bits == 0 || bits > sampleBits || shift > sampleBits - bits) bits = sampleBits, shift = 0;
    // The width of 32 is handled on its own because 1u << 32 is undefined.
    const std::uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return {shift, mask, 1u << (bits - 1), isSigned};
}

GreyValueReader GreyValuesOf(const RawBitmap* b)
{
    // 32-bit blocks are read as 32-bit samples; every other depth as 16.
    return GreyValueReaderFor(b->bitsPerPixel == 32 ? 32 : 16, b->storedBits, b->lowBit, b->isSigned != 0);
}

RawBitmap* CopyAsGreyValues(const RawBitmap* source)
{
    RawBitmap* b = CopyRawBitmap(source);
    if (!b) return nullptr;
    // The reader is taken from the source, so clearing the copy's field description below does not
    // change how its samples are decoded. After the rewrite, later readers take each whole sample.
    const GreyValueReader value = GreyValuesOf(source);
    b->storedBits = 0;
    b->lowBit = 0;
    std::uint8_t* p = RawBitmapPixels(b);
    const std::uint64_t n = RawBitmapPixelCount(b);
    if (b->bitsPerPixel == 32) {
        for (std::uint64_t i = 0; i < n; ++i) StoreU32(p + 4 * i, std::uint32_t(value(LoadU32(p + 4 * i))));
    } else {
        for (std::uint64_t i = 0; i < n; ++i) StoreU16(p + 2 * i, std::uint16_t(value(LoadU16(p + 2 * i))));
    }
    return b;
}

void SetGreyValueBits(RawBitmap* b, unsigned storedBits, unsigned lowBit)
{
    const unsigned sampleBits = b->bitsPerPixel == 32 ? 32 : 16;
    const bool fits = storedBits >= 1 && storedBits <= sampleBits && lowBit <= sampleBits - storedBits;
    // A field as wide as the sample is stored as 0, meaning the whole sample: 16 of 16 bits gives
    // 0, and lowBit is then 0 as well.
    b->storedBits = std::uint8_t(fits && storedBits < sampleBits ? storedBits : 0);
    b->lowBit = std::uint16_t(b->storedBits != 0 ? lowBit : 0);
}

bool HoldsUnsigned32(const RawBitmap* b)
{
    return b->bitsPerPixel == 32 && b->sampleKind == RawBitmapKind::Grey32 && !b->isSigned;
}

WideValueRange WideValueRangeOf(const RawBitmap* b)
{
    const bool unsigned32 = HoldsUnsigned32(b);
    const auto wide = [unsigned32](std::int32_t field) {
        // For unsigned 32-bit samples the field's bits are read as uint32, so a stored -1 becomes
        // 4294967295.
        return unsigned32 ? std::int64_t(std::uint32_t(field)) : std::int64_t(field);
    };
    return {wide(b->minValue), wide(b->maxValue), wide(b->windowCentre), wide(b->windowWidth)};
}

std::int32_t RawBitmapValueField(std::int64_t value, bool unsigned32)
{
    // This is the inverse of WideValueRangeOf. Unsigned 5000000000 clamps to 4294967295 and is
    // stored as -1; signed 3000000000 clamps to INT32_MAX.
    if (unsigned32)
        return std::int32_t(std::uint32_t(std::clamp<std::int64_t>(value, 0, UINT32_MAX)));
    return std::int32_t(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}
