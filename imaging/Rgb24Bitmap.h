#pragma once
// A 24-bit picture in memory, the form every rendered frame takes before it is
// drawn on or saved: rows top-down, `stride` bytes apart, pixels B, G, R.

#include <cstdint>
#include <memory>
#include <vector>

struct Rgb24Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t stride = 0;          // bytes per row: 3 x width rounded up to 4
    std::vector<std::uint8_t> pixels;  // height x stride bytes

    std::uint8_t* Row(std::uint32_t y) { return pixels.data() + y * stride; }
    const std::uint8_t* Row(std::uint32_t y) const { return pixels.data() + y * stride; }
};

// A zero-filled (black) picture, or null when the size cannot be had.
std::unique_ptr<Rgb24Bitmap> CreateRgb24Bitmap(std::uint32_t width, std::uint32_t height);
