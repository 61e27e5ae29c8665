#include "imaging/Rgb24Bitmap.h"

#include <new>

#include "imaging/RawBitmap.h"

std::unique_ptr<Rgb24Bitmap> CreateRgb24Bitmap(std::uint32_t width, std::uint32_t height)
{
    const std::uint64_t stride = (3ull * width + 3) & ~3ull;
    const std::uint64_t bytes = stride * height;
    if (bytes > RawBitmapMaxBytes) return nullptr;
    auto bitmap = std::make_unique<Rgb24Bitmap>();
    try {
        bitmap->pixels.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    bitmap->width = width;
    bitmap->height = height;
    bitmap->stride = stride;
    return bitmap;
}
