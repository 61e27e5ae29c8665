/*
 * Lays frame images out as native frame buffers shaped by a pixel module. NativeFrameSize fixes
 * the byte count, where 0 means the layout is refused. LayoutNativeFrame converts the bitmap step
 * by step through a Block to the layout's depth, resizes it bilinearly to the module's columns and
 * rows, and copies or packs the samples into a malloc'd buffer that the caller releases with free.
 * LayoutPaletteFrame does the same for palette colour by converting the MCImage itself and
 * resizing it by nearest neighbour. Any failed step returns null.
 */
#include "pixeldata/NativeFrameLayout.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "dataset/PixelModule.h"
#include "imaging/ColorQuantizer.h"
#include "imaging/DepthConversion.h"
#include "imaging/MCImage.h"
#include "imaging/Resize.h"
#include "imaging/SampleLayout.h"

namespace {

// Buffers come from malloc, so the unique_ptr releases them with free on every early return.
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

// Non-positive rows or columns give 0 pixels and so a frame size of 0, which every layout refuses.
uint64_t PixelCount(const CPixelModule& d)
{
    if (d.rows <= 0 || d.columns <= 0) return 0;
    return uint64_t(uint32_t(d.rows)) * uint32_t(d.columns);
}

// A frame's block on its way to a layout: the image's own block until a step makes a new one, so
// a frame that needs no conversion or resize is never copied.
class Block {
public:
    // The Block never owns the image it starts from. Each conversion reads the current block
    // before Step frees the previous intermediate.
    explicit Block(const RawBitmap* image) : current_(image) {}
    const RawBitmap* get() const { return current_; }
    const RawBitmap* operator->() const { return current_; }
    // Takes next in place of the current block; a conversion without result fails the frame.
    bool Step(RawBitmap* next)
    {
        if (!next) return false;
        owned_.reset(next);
        current_ = next;
        return true;
    }

private:
    const RawBitmap* current_;
    RawBitmapPtr owned_;
};

bool Step(Block& block, RawBitmap* next)
{
    return block.Step(next);
}

// 32-bit grey integers have no colour bytes: they go through their window.
bool IsGrey32(const RawBitmap* b) { return b->bitsPerPixel == 32 && b->sampleKind == RawBitmapKind::Grey32; }

bool ToRgb24(Block& b)
{
    switch (b->bitsPerPixel) {
    case 8: return Step(b, ConvertPalette8ToRgb24(b.get()));
    case 16: return Step(b, Convert16ToRgb24(b.get()));
    case 24: return true;
    case 32: return Step(b, IsGrey32(b.get()) ? ConvertGrey32ToRgb24(b.get()) : ConvertRgb32ToRgb24(b.get()));
    default: return false;
    }
}

// Grey 32-bit integers take the window path through 24 bits first. Other 32-bit blocks are already
// in this layout.
bool ToRgb32(Block& b)
{
    switch (b->bitsPerPixel) {
    case 8: return Step(b, ConvertPalette8ToRgb32(b.get()));
    case 16: return Step(b, MCImage::Convert16ToRgb32(b.get()));
    case 24: return Step(b, ConvertRgb24ToRgb32(b.get()));
    case 32:
        return !IsGrey32(b.get()) ||
               (Step(b, ConvertGrey32ToRgb24(b.get())) && Step(b, ConvertRgb24ToRgb32(b.get())));
    default: return false;
    }
}

bool ToGrey8(Block& b)
{
    switch (b->bitsPerPixel) {
    case 8:
        // Colour palette entries by their luma, not by their index.
        if (!HasGreyPalette8(b.get()) && !Step(b, DesaturateRawBitmap(b.get()))) return false;
        break;
    case 16:
        if (!Step(b, MCImage::Convert16To8(b.get()))) return false;
        break;
    case 24: if (!Step(b, DesaturateRawBitmap(b.get()))) return false; break;
    case 32:
        // Grey integers through their window; colour pixels by their luma (palette
        // indices of a quantised copy are no grey levels).
        if (!Step(b, IsGrey32(b.get()) ? ConvertGrey32ToRgb24(b.get()) : DesaturateRawBitmap(b.get()))) return false;
        break;
    default: return false;
    }
    // Every depth ends in ConvertToGrey8, and the result must really be 8 bits per pixel.
    return Step(b, ConvertToGrey8(b.get())) && b->bitsPerPixel == 8;
}

bool ToGrey16(Block& b)
{
    switch (b->bitsPerPixel) {
    case 8: return Step(b, ConvertPalette8ToGrey16(b.get()));
    case 16: return true;
    case 24: return Step(b, ConvertRgb24ToGrey16(b.get()));
    // 32-bit grey integers have no 16-bit grey conversion here, so they fail the frame.
    case 32: return !IsGrey32(b.get()) && Step(b, ConvertRgb32ToGrey16(b.get()));
    default: return false;
    }
}

// 12 and 16 bits allocated both use 16-bit grey samples. 32 bits allocated takes 32-bit or
// non-palette 16-bit blocks unconverted, and CopySamples32 widens the latter. Palette colour goes
// through LayoutPaletteFrame instead.
bool ConvertForLayout(const CPixelModule& d, NativeLayout layout, Block& b)
{
    switch (layout) {
    case NativeLayout::Rgb: return ToRgb24(b);
    case NativeLayout::Argb: return ToRgb32(b);
    case NativeLayout::Monochrome:
        switch (d.bitsAllocated) {
        case 8: return ToGrey8(b);
        case 12:
        case 16: return ToGrey16(b);
        case 32: return b->bitsPerPixel == 32 || (b->bitsPerPixel == 16 && b->sampleKind != RawBitmapKind::Palette16);
        default: return false;
        }
    case NativeLayout::PaletteColor: return false;
    }
    return false;
}

// Output is low byte first on any host: a plain copy on little-endian hosts, byte by byte
// otherwise.
void CopySamples16(uint8_t* out, const uint8_t* samples, uint64_t n)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, samples, 2 * n);
    } else {
        for (uint64_t i = 0; i < n; ++i) {
            const uint16_t s = LoadU16(samples + 2 * i);
            out[2 * i] = uint8_t(s);
            out[2 * i + 1] = uint8_t(s >> 8);
        }
    }
}

// Two 12-bit samples in three bytes; a last unpaired sample in two.
void Pack12(uint8_t* out, const uint8_t* samples, uint64_t n)
{
    // Example: s0=0xABC and s1=0x123 give 0xBC, 0x3A, 0x12. Three samples take 5 bytes, matching
    // NativeFrameSize's (3*12+7)/8. Bits above 12 are dropped.
    uint64_t i = 0;
    for (; i + 1 < n; i += 2, out += 3) {
        const uint16_t s0 = LoadU16(samples + 2 * i), s1 = LoadU16(samples + 2 * i + 2);
        out[0] = uint8_t(s0);
        out[1] = uint8_t(((s0 >> 8) & 0x0F) | ((s1 & 0x0F) << 4));
        out[2] = uint8_t(s1 >> 4);
    }
    if (i < n) {
        const uint16_t s0 = LoadU16(samples + 2 * i);
        out[0] = uint8_t(s0);
        out[1] = uint8_t((s0 >> 8) & 0x0F);
    }
}

// 32-bit samples: grey integers as they are, 16-bit grey samples widened.
void CopySamples32(uint8_t* out, const RawBitmap* b, uint64_t n)
{
    const uint8_t* src = RawBitmapPixels(b);
    if (b->bitsPerPixel == 32) {
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t v = LoadU32(src + 4 * i);
            for (int k = 0; k < 4; ++k) out[4 * i + k] = uint8_t(v >> (8 * k));
        }
        return;
    }
    for (uint64_t i = 0; i < n; ++i) {
        const uint16_t s = LoadU16(src + 2 * i);
        // Signed samples are sign-extended, so 0xFFFF becomes 0xFFFFFFFF, while unsigned ones
        // become 0x0000FFFF.
        const uint32_t v = b->isSigned ? uint32_t(int32_t(int16_t(s))) : s;
        for (int k = 0; k < 4; ++k) out[4 * i + k] = uint8_t(v >> (8 * k));
    }
}

}  // namespace

uint64_t NativeFrameSize(const CPixelModule& d, NativeLayout layout)
{
    const uint64_t n = PixelCount(d);
    uint64_t size = 0;
    switch (layout) {
    // Frame images hold colour as 8-bit samples: deeper colour samples would be
    // cut to 8 bits (and laid out against the data set's own depth), so they are refused.
    case NativeLayout::Rgb: size = d.bitsAllocated == 8 ? 3 * n : 0; break;
    case NativeLayout::Argb: size = d.bitsAllocated == 8 ? 4 * n : 0; break;
    case NativeLayout::Monochrome:
        switch (d.bitsAllocated) {
        case 8:
        case 16:
        case 32: size = n * d.bitsAllocated / 8; break;
        // Rounded up to whole bytes: 3 pixels need 36 bits and are stored in 5 bytes.
        case 12: size = (n * 12 + 7) / 8; break;
        default: size = 0; break;
        }
        break;
    case NativeLayout::PaletteColor: {
        // A Samples per Pixel of 0 counts as 1.
        const uint64_t samples = d.samplesPerPixel == 0 ? 1 : d.samplesPerPixel;
        size = uint64_t(d.bitsAllocated) * samples * n / 8;
        break;
    }
    }
    // Frame buffers carry signed 32-bit sizes.
    return size > RawBitmapMaxBytes ? 0 : size;
}

uint8_t* LayoutNativeFrame(const CPixelModule& d, NativeLayout layout, const RawBitmap* image)
{
    const uint64_t size = NativeFrameSize(d, layout);
    // The size is checked first, so a refused layout converts and allocates nothing.
    if (size == 0 || !image || layout == NativeLayout::PaletteColor) return nullptr;
    Block b(image);
    if (!ConvertForLayout(d, layout, b)) return nullptr;
    const uint32_t columns = uint32_t(d.columns), rows = uint32_t(d.rows);
    // Depth is converted before the resize, so the resize works at the target depth.
    if (b->width != columns || b->height != rows) {
        if (!Step(b, ResizeBilinear(nullptr, b.get(), columns, rows))) return nullptr;
    }
    const uint64_t n = PixelCount(d);
    // Checked again because the resize is not relied on to return the requested size.
    if (b->width != columns || b->height != rows) return nullptr;

    Buffer out(static_cast<uint8_t*>(std::malloc(size)));
    if (!out) return nullptr;
    // Any nonzero Planar Configuration is treated as 1.
    const uint8_t planar = d.planarConfiguration ? 1 : 0;
    switch (layout) {
    case NativeLayout::Rgb:
    case NativeLayout::Argb: {
        const bool rgb = layout == NativeLayout::Rgb;
        if (b->bitsPerPixel != (rgb ? 24 : 32)) return nullptr;
        // Interleaved R, G, B is the block's own order: no laid-out copy between them.
        if (rgb && !planar) {
            std::memcpy(out.get(), RawBitmapPixels(b.get()), size);
            break;
        }
        // ARGB in either configuration, and planar RGB, go through InterleavedToPlanar, which lays
        // out the samples according to `planar`.
        RawBitmapPtr laid(InterleavedToPlanar(b.get(), rgb ? SampleLayout::Rgb : SampleLayout::Argb, planar));
        if (!laid) return nullptr;
        std::memcpy(out.get(), RawBitmapPixels(laid.get()), size);
        break;
    }
    case NativeLayout::Monochrome:
        switch (d.bitsAllocated) {
        case 8:
            // Each depth checks the block's bits per pixel again before copying, so a conversion
            // that returned another depth fails the frame.
            if (b->bitsPerPixel != 8) return nullptr;
            std::memcpy(out.get(), RawBitmapPixels(b.get()), size);
            break;
        case 12:
            if (b->bitsPerPixel != 16) return nullptr;
            Pack12(out.get(), RawBitmapPixels(b.get()), n);
            break;
        case 16:
            if (b->bitsPerPixel != 16) return nullptr;
            CopySamples16(out.get(), RawBitmapPixels(b.get()), n);
            break;
        case 32:
            if (b->bitsPerPixel != 32 && b->bitsPerPixel != 16) return nullptr;
            CopySamples32(out.get(), b.get(), n);
            break;
        default: return nullptr;
        }
        break;
    case NativeLayout::PaletteColor: return nullptr;
    }
    return out.release();
}

// Changes the caller's image: it is converted to palette colour in place, and when its size
// differs its bitmap is replaced by a resized copy.
uint8_t* LayoutPaletteFrame(const CPixelModule& d, MCImage* image)
{
    const uint64_t size = NativeFrameSize(d, NativeLayout::PaletteColor);
    if (size == 0 || !image || !image->bitmap || image->ConvertToPaletteColor() == 0) return nullptr;
    const uint32_t columns = uint32_t(d.columns), rows = uint32_t(d.rows);
    if (image->bitmap->width != columns || image->bitmap->height != rows) {
        // Nearest neighbour keeps every pixel an existing palette index, where interpolation would
        // blend indices.
        RawBitmap* resized = ResizeNearest(image, image->bitmap, columns, rows);
        if (!resized) return nullptr;
        std::free(image->bitmap);
        image->bitmap = resized;
        image->bitmapSize = uint32_t(RawBitmapSize(resized));
    }
    const RawBitmap* b = image->bitmap;
    const uint64_t n = PixelCount(d);
    const uint8_t* src = RawBitmapPixels(b);
    Buffer out(static_cast<uint8_t*>(std::malloc(size)));
    if (!out) return nullptr;
    // The allocated depth, read from size, picks the copy. 8-bit indices go into 8 bits, 16-bit
    // indices into 16 bits, and 8-bit indices are zero-extended into 16 bits (index 200 becomes
    // bytes 200, 0). Any other pair returns null.
    if (b->bitsPerPixel == 8 && size == n) {
        std::memcpy(out.get(), src, n);
    } else if (b->bitsPerPixel == 16 && size == 2 * n) {
        CopySamples16(out.get(), src, n);
    } else if (b->bitsPerPixel == 8 && size == 2 * n) {
        for (uint64_t i = 0; i < n; ++i) {
            out.get()[2 * i] = src[i];
            out.get()[2 * i + 1] = 0;
        }
    } else {
        return nullptr;
    }
    return out.release();
}
