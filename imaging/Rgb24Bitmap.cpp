/*
 * Allocates the 24-bit pictures behind the two public creators, which differ only in whether the
 * whole buffer or just each row's padding is zeroed. The size is checked against RawBitmapMaxBytes
 * and the allocation is caught, so an oversized or failed request gives null instead of throwing.
 */
#include "imaging/Rgb24Bitmap.h"

#include <cstring>
#include <new>

#include "imaging/RawBitmap.h"

namespace {

std::unique_ptr<Rgb24Bitmap> NewRgb24Bitmap(std::uint32_t width, std::uint32_t height, bool zeroPixels)
{
    // Rounds 3 x width up to a multiple of 4 in 64-bit arithmetic; width 5 gives 15 + 3 = 18,
    // masked to 16.
    const std::uint64_t stride = (3ull * width + 3) & ~3ull;
    const std::uint64_t bytes = stride * height;
    if (bytes > RawBitmapMaxBytes) return nullptr;
    auto bitmap = std::make_unique<Rgb24Bitmap>();
    try {
        if (zeroPixels)
            bitmap->pixels.assign(bytes, 0);
        else
            bitmap->pixels.resize(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    bitmap->width = width;
    bitmap->height = height;
    bitmap->stride = stride;
    // Only the padding is cleared here; width 5 leaves one such byte per row.
    if (!zeroPixels && stride > 3ull * width)
        for (std::uint32_t y = 0; y < height; ++y)
            std::memset(bitmap->Row(y) + 3ull * width, 0, stride - 3ull * width);
    return bitmap;
}

}  // namespace

std::unique_ptr<Rgb24Bitmap> CreateRgb24Bitmap(std::uint32_t width, std::uint32_t height)
{
    return NewRgb24Bitmap(width, height, true);
}

std::unique_ptr<Rgb24Bitmap> CreateRgb24BitmapToFill(std::uint32_t width, std::uint32_t height)
{
    return NewRgb24Bitmap(width, height, false);
}
