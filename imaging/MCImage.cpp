/*
 * MCImage holds one RawBitmap block and re-expresses it in other depths, sample layouts and sizes.
 * Each constructor builds a block from caller data and hands it to Adopt, which frees the previous
 * block and records the new size. The conversions ask a converter for a new block and install it
 * through SwapIn, so a failed conversion returns 0 and keeps the old block. Resize and
 * ApplyPalette call Adopt directly instead, and leave the image empty when they fail. SetWindow
 * keeps the 64-bit window beside the block's own fields, and ValueRange restores it while the two
 * still agree.
 */
#include "imaging/MCImage.h"

#include "imaging/ColorQuantizer.h"
#include "imaging/DepthConversion.h"
#include "imaging/Resize.h"
#include "imaging/Rgb24Bitmap.h"
#include "imaging/SampleLayout.h"

MCImage::MCImage(const MCImage& other)
{
    // The palette mark and the full 64-bit window travel with the copy, so ValueRange on the copy
    // reports the same window.
    paletteMark = other.paletteMark;
    wideWindow_ = other.wideWindow_;
    if (other.bitmap) bitmap = CopyRawBitmap(other.bitmap, bitmapSize);
}

RawBitmap* MCImage::NewSampleBlock(std::uint32_t width, std::uint32_t height, std::uint8_t bitsPerPixel,
                                   std::uint8_t isSigned, std::int32_t minValue, std::int32_t maxValue,
                                   std::int32_t windowCentre, std::int32_t windowWidth)
{
    RawBitmap* b = AllocateRawBitmapToFill(width, height, bitsPerPixel, 0);
    if (!b) return nullptr;
    b->isSigned = isSigned;
    b->windowCentre = windowCentre;
    b->windowWidth = windowWidth;
    b->minValue = minValue;
    b->maxValue = maxValue;
    // Only 8-bit blocks get a palette here: a grey ramp, so the samples index grey values until
    // another palette is applied.
    if (bitsPerPixel == 8) {
        b->paletteCount = 1024;  // the palette's size in bytes, as the palette writers expect
        WriteGreyRamp(b);
    }
    return b;
}

MCImage::MCImage(const void* pixels, std::uint32_t width, std::uint32_t height, std::uint8_t bitsPerPixel,
                 std::uint8_t isSigned, std::int32_t minValue, std::int32_t maxValue, std::int32_t windowCentre,
                 std::int32_t windowWidth)
{
    RawBitmap* b = NewSampleBlock(width, height, bitsPerPixel, isSigned, minValue, maxValue, windowCentre, windowWidth);
    // If allocation fails the image is left without a block, and its size reads 0.
    if (!b) return;
    // The copy takes dataSize bytes, the new block's whole pixel area, so `pixels` must hold at
    // least that many; without pixels the block is zeroed.
    if (pixels)
        std::memcpy(RawBitmapPixels(b), pixels, b->dataSize);
    else
        std::memset(RawBitmapPixels(b), 0, b->dataSize);
    // A range of 0 to 0 means none was given, so the range is computed from the samples just
    // stored.
    if (minValue == 0 && maxValue == 0) ComputeMinMax(b);
    Adopt(b);
}

namespace {

// The block of the picture and buffer constructors: 24-bit colour, window 128/256, range 0/0.
RawBitmap* CreatePictureBlock(std::uint32_t width, std::uint32_t height)
{
    RawBitmap* b = CreateRawBitmap(width, height, RawBitmapForm::Rgb24);
    if (b) b->minValue = b->maxValue = 0;
    return b;
}

}  // namespace

MCImage::MCImage(const Rgb24Bitmap* picture)
{
    // Each row must hold at least width B, G, R triples; a null picture or a shorter stride leaves
    // the image empty.
    if (!picture || picture->stride < 3ull * picture->width) return;
    RawBitmap* b = CreatePictureBlock(picture->width, picture->height);
    if (!b) return;
    std::uint8_t* out = RawBitmapPixels(b);
    // The output is one packed run of R, G, B triples, row after row, while each input row is
    // found through Row and may carry padding.
    for (std::uint32_t y = 0; y < picture->height; ++y) {
        const std::uint8_t* in = picture->Row(y);
        for (std::uint32_t x = 0; x < picture->width; ++x, out += 3, in += 3)
            out[0] = in[2], out[1] = in[1], out[2] = in[0];
    }
    Adopt(b);
}

MCImage::MCImage(RawBitmap* block)
{
    Adopt(block);
}

MCImage::MCImage(const void* pixels, std::uint32_t width, std::uint32_t height, std::uint64_t stride,
                 std::uint32_t bitsPerPixel)
{
    // 4-bit buffers are refused outright, and the stride must cover a row's bits rounded up to
    // bytes: width 10 at 24 bits needs 30 bytes.
    if (!pixels || bitsPerPixel == 4 || stride < (std::uint64_t(bitsPerPixel) * width + 7) / 8) return;
    RawBitmap* b = CreatePictureBlock(width, height);
    if (!b) return;
    std::uint8_t* out = RawBitmapPixels(b);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Rows are stepped by the caller's stride, so padded buffers work.
        const std::uint8_t* in = static_cast<const std::uint8_t*>(pixels) + y * stride;
        for (std::uint32_t x = 0; x < width; ++x, out += 3) {
            if (bitsPerPixel == 8) {
                // An 8-bit sample is taken as grey and repeated in all three channels.
                out[0] = out[1] = out[2] = in[x];
            } else if (bitsPerPixel == 24 || bitsPerPixel == 32) {
                // 32-bit pixels use their first three bytes as B, G, R and drop the fourth.
                const std::uint8_t* p = in + x * (bitsPerPixel / 8);
                out[0] = p[2], out[1] = p[1], out[2] = p[0];
            }  // any other depth stays black
        }
    }
    Adopt(b);
}

MCImage::MCImage(const std::int32_t* pixels, std::uint32_t width, std::uint32_t height, std::uint8_t isSigned,
                 std::int32_t minValue, std::int32_t maxValue, std::int32_t windowCentre, std::int32_t windowWidth)
{
    // A 32-bit grey block whose window and range are stored as given, with no range computed; null
    // pixels leave the block as CreateRawBitmap made it.
    RawBitmap* b = CreateRawBitmap(width, height, RawBitmapForm::Grey32);
    if (!b) return;
    b->isSigned = isSigned;
    b->windowCentre = windowCentre;
    b->windowWidth = windowWidth;
    b->minValue = minValue;
    b->maxValue = maxValue;
    if (pixels) std::memcpy(RawBitmapPixels(b), pixels, b->dataSize);
    Adopt(b);
}

MCImage::MCImage(const std::uint16_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t entryCount,
                 const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue)
{
    // The block is allocated with room for entryCount palette entries; with none, the samples are
    // grey.
    RawBitmap* b = AllocateRawBitmap(width, height, 16, entryCount);
    if (!b) return;
    b->sampleKind = entryCount ? RawBitmapKind::Palette16 : RawBitmapKind::Grey16;
    std::uint8_t* pal = RawBitmapPalette(b);
    // Each entry is 4 bytes: R, G and B come from the three arrays, a missing array gives 0 in its
    // channel, and the fourth byte is not written.
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        pal[4 * i] = red ? red[i] : 0;
        pal[4 * i + 1] = green ? green[i] : 0;
        pal[4 * i + 2] = blue ? blue[i] : 0;
    }
    if (pixels) std::memcpy(RawBitmapPixels(b), pixels, b->dataSize);
    Adopt(b);
}

MCImage::~MCImage()
{
    std::free(bitmap);
    bitmap = nullptr;
}

void MCImage::Adopt(RawBitmap* block)
{
    // Adopting the block already held must not free it; any other block held is released first.
    if (block != bitmap) std::free(bitmap);
    bitmap = block;
    // The size is narrowed to 32 bits to fit bitmapSize; a null block gives 0 and leaves the image
    // empty.
    bitmapSize = block ? static_cast<std::uint32_t>(RawBitmapSize(block)) : 0;
}

std::uint32_t MCImage::SwapIn(RawBitmap* block)
{
    // A failed conversion returns null, so the current block stays and the caller sees 0.
    if (!block) return 0;
    Adopt(block);
    return bitmapSize;
}

std::uint32_t MCImage::ConvertTo8Bit()
{
    if (!bitmap) return 0;
    switch (bitmap->bitsPerPixel) {
    case 8: return bitmapSize;
    case 16: return SwapIn(Convert16To8(bitmap));
    case 24: return SwapIn(DesaturateRawBitmap(bitmap));  // stays 24-bit, now grey
    // 32-bit blocks are brought to an 8-bit palette by quantizing.
    case 32: return SwapIn(QuantizeToPalette8(bitmap));
    default: return 0;
    }
}

std::uint32_t MCImage::ConvertTo16Bit()
{
    if (!bitmap) return 0;
    switch (bitmap->bitsPerPixel) {
    case 8: return SwapIn(ConvertPalette8ToGrey16(bitmap));
    case 16: return bitmapSize;
    case 24: return SwapIn(ConvertRgb24ToGrey16(bitmap));
    case 32: return SwapIn(ConvertRgb32ToGrey16(bitmap));
    default: return 0;
    }
}

std::uint32_t MCImage::ConvertTo24Bit()
{
    if (!bitmap) return 0;
    switch (bitmap->bitsPerPixel) {
    case 8: return SwapIn(ConvertPalette8ToRgb24(bitmap));
    case 16: return SwapIn(Convert16ToRgb24(bitmap));
    case 24: return bitmapSize;
    // 32-bit blocks hold either grey values or colour, and the sample kind picks the converter.
    case 32:
        return SwapIn(bitmap->sampleKind == RawBitmapKind::Grey32 ? ConvertGrey32ToRgb24(bitmap)
                                                                  : ConvertRgb32ToRgb24(bitmap));
    default: return 0;
    }
}

std::uint32_t MCImage::ConvertTo32Bit()
{
    if (!bitmap) return 0;
    switch (bitmap->bitsPerPixel) {
    case 8: return SwapIn(ConvertPalette8ToRgb32(bitmap));
    case 16: return SwapIn(Convert16ToRgb32(bitmap));
    case 24: return SwapIn(ConvertRgb24ToRgb32(bitmap));
    case 32: return bitmapSize;
    default: return 0;
    }
}

std::uint32_t MCImage::ConvertToGrey()
{
    if (!bitmap) return 0;
    // Every depth, 8-bit included, goes through the converter.
    return SwapIn(ConvertToGrey8(bitmap));
}

std::uint32_t MCImage::ConvertToPaletteColor()
{
    if (!bitmap) return 0;
    switch (bitmap->bitsPerPixel) {
    // An 8-bit block is already in palette form; a copy is swapped in and Adopt frees the
    // original.
    case 8: return SwapIn(CopyRawBitmap(bitmap));
    case 16: return SwapIn(ConvertToPalette16(bitmap));
    case 24:
    case 32: return SwapIn(QuantizeToPalette8(bitmap));
    default: return 0;
    }
}

void MCImage::SetWindow(std::int64_t centre, std::int64_t width)
{
    if (!bitmap) return;
    // The block's fields take the value as narrowed by RawBitmapValueField for unsigned 32-bit
    // samples or the rest; the exact 64-bit pair is kept in wideWindow_.
    bitmap->windowCentre = RawBitmapValueField(centre, HoldsUnsigned32(bitmap));
    bitmap->windowWidth = RawBitmapValueField(width, HoldsUnsigned32(bitmap));
    wideWindow_ = {true, centre, width};
}

WideValueRange MCImage::ValueRange() const
{
    if (!bitmap) return {};
    WideValueRange range = WideValueRangeOf(bitmap);
    const bool unsigned32 = HoldsUnsigned32(bitmap);
    // The wide values are reported only while the block still holds exactly what SetWindow stored;
    // once a new block or another writer changes those fields, the block's own values win.
    if (wideWindow_.set && bitmap->windowCentre == RawBitmapValueField(wideWindow_.centre, unsigned32) &&
        bitmap->windowWidth == RawBitmapValueField(wideWindow_.width, unsigned32)) {
        range.windowCentre = wideWindow_.centre;
        range.windowWidth = wideWindow_.width;
    }
    return range;
}

bool MCImage::ApplyPalette(const std::uint8_t* palette)
{
    RawBitmap* result = nullptr;
    if (bitmap) {
        result = ConvertToPalette8(bitmap);
        // The palette is 1024 bytes, 256 entries of 4 bytes each; a null palette keeps the one
        // ConvertToPalette8 produced.
        if (result && palette) std::memcpy(RawBitmapPalette(result), palette, 1024);
    }
    // Adopt runs even on failure, so a failed conversion, or having no block, leaves the image
    // empty and returns false.
    Adopt(result);
    return bitmap != nullptr;
}

bool MCImage::IsPaletteColor() const
{
    // 24- and 32-bit blocks are direct colour, never palette; lower depths are left to
    // IsColorRawBitmap.
    if (!bitmap || bitmap->bitsPerPixel == 24 || bitmap->bitsPerPixel == 32) return false;
    return IsColorRawBitmap(bitmap);
}

std::uint32_t MCImage::ConvertToRgbSamples(std::uint8_t planar)
{
    // The planar flag is passed through to the converter; as with every SwapIn call, failure keeps
    // the current block.
    return bitmap ? SwapIn(InterleavedToPlanar(bitmap, SampleLayout::Rgb, planar)) : 0;
}

std::uint32_t MCImage::ConvertToArgbSamples(std::uint8_t planar)
{
    return bitmap ? SwapIn(InterleavedToPlanar(bitmap, SampleLayout::Argb, planar)) : 0;
}

std::uint32_t MCImage::ConvertToRgbaSamples(std::uint8_t planar)
{
    return bitmap ? SwapIn(InterleavedToPlanar(bitmap, SampleLayout::Rgba, planar)) : 0;
}

std::uint32_t MCImage::ConvertToCmykSamples(std::uint8_t planar)
{
    return bitmap ? SwapIn(InterleavedToPlanar(bitmap, SampleLayout::Cmyk, planar)) : 0;
}

std::uint32_t MCImage::ConvertToYbrFull(std::uint8_t planar)
{
    return bitmap ? SwapIn(ConvertRgbToYbrFull(bitmap, planar)) : 0;
}

std::uint32_t MCImage::ConvertToYbrFull422(std::uint8_t planar)
{
    return bitmap ? SwapIn(ConvertRgbToYbrFull422(bitmap, planar)) : 0;
}

std::uint32_t MCImage::ConvertToYbrPartial422(std::uint8_t planar)
{
    return bitmap ? SwapIn(ConvertRgbToYbrPartial422(bitmap, planar)) : 0;
}

std::uint32_t MCImage::ConvertBgrxTo24Bit()
{
    return bitmap ? SwapIn(ConvertBgrx32ToRgb24(bitmap)) : 0;
}

bool MCImage::Resize(std::uint32_t width, std::uint32_t height, int method)
{
    RawBitmap* result = nullptr;
    // Method 0 is nearest neighbour, 1 bilinear and 2 bicubic; the image itself is passed along
    // with its block.
    switch (method) {
    case 0: result = ResizeNearest(this, bitmap, width, height); break;
    case 1: result = ResizeBilinear(this, bitmap, width, height); break;
    case 2: result = ResizeBicubic(this, bitmap, width, height); break;
    default: break;
    }
    // Unlike the conversions, the result is adopted even when null, so an unknown method or a
    // failed resize empties the image and returns false.
    Adopt(result);
    return bitmap != nullptr;
}
