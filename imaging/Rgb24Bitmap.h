#pragma once
// A 24-bit picture in memory, the form every rendered frame takes before it is
// drawn on or saved: rows top-down, `stride` bytes apart, pixels B, G, R.

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// An allocator whose resize leaves new bytes as they come, for buffers that are written whole
// before they are read: a frame-sized buffer is not zero-filled only to be overwritten.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Pixel bytes of a picture or frame.
using PixelBuffer = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

struct Rgb24Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t stride = 0;  // bytes per row: 3 x width rounded up to 4
    PixelBuffer pixels;         // height x stride bytes

    std::uint8_t* Row(std::uint32_t y) { return pixels.data() + y * stride; }
    const std::uint8_t* Row(std::uint32_t y) const { return pixels.data() + y * stride; }
};

// A zero-filled (black) picture, or null when the size cannot be had.
std::unique_ptr<Rgb24Bitmap> CreateRgb24Bitmap(std::uint32_t width, std::uint32_t height);
// A picture whose caller writes the 3 x width bytes of every row before anything reads it; only the
// padding at the ends of the rows is zeroed. Null when the size cannot be had.
std::unique_ptr<Rgb24Bitmap> CreateRgb24BitmapToFill(std::uint32_t width, std::uint32_t height);
