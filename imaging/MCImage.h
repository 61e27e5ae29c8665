// One decoded frame or imported picture: an owned RawBitmap block and its size.
#pragma once

#include <cstdint>

#include "imaging/RawBitmap.h"

struct Rgb24Bitmap;
struct RegionData;

class MCImage {
public:
    // Copy of another image's block and palette mark.
    MCImage(const MCImage& other);
    // Raw samples of 8, 16, 24 or 32 bits (null pixels: zeros). A range of 0/0
    // is computed from the pixels.
    MCImage(const void* pixels, std::uint32_t width, std::uint32_t height, std::uint8_t bitsPerPixel,
            std::uint8_t isSigned, std::int32_t minValue, std::int32_t maxValue, std::int32_t windowCentre,
            std::int32_t windowWidth);
    // 32-bit grey integers (sample kind 6); the range is stored as given.
    MCImage(const std::int32_t* pixels, std::uint32_t width, std::uint32_t height, std::uint8_t isSigned,
            std::int32_t minValue, std::int32_t maxValue, std::int32_t windowCentre, std::int32_t windowWidth);
    // 16-bit palette indices with entryCount entries taken from three arrays.
    MCImage(const std::uint16_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t entryCount,
            const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue);
    // 24-bit R, G, B copy of a rendered picture (B, G, R rows); null gives an empty image.
    explicit MCImage(const Rgb24Bitmap* picture);
    // Takes over a block of the C allocator as it is; null gives an empty image.
    explicit MCImage(RawBitmap* block);
    // 24-bit R, G, B from a plain top-down buffer of rows `stride` bytes apart: 8 bits grey,
    // 24 bits B, G, R, 32 bits B, G, R, X; other depths give black. Empty for 4 bits or a
    // stride too short for the width.
    MCImage(const void* pixels, std::uint32_t width, std::uint32_t height, std::uint64_t stride,
            std::uint32_t bitsPerPixel);
    virtual ~MCImage();

    // The block the raw-samples constructor makes (header, window, range, grey ramp for 8 bits), its
    // pixels left for the caller to write whole, as a decoder does in place; the constructor taking a
    // block then adopts it. Null when it cannot be had.
    static RawBitmap* NewSampleBlock(std::uint32_t width, std::uint32_t height, std::uint8_t bitsPerPixel,
                                     std::uint8_t isSigned, std::int32_t minValue, std::int32_t maxValue,
                                     std::int32_t windowCentre, std::int32_t windowWidth);
    MCImage& operator=(const MCImage&) = delete;

    // Depth and palette conversions: the new block size, 0 on failure with the
    // image unchanged, the current size when nothing needs doing.
    std::uint32_t ConvertTo8Bit();
    std::uint32_t ConvertTo16Bit();
    std::uint32_t ConvertTo24Bit();
    std::uint32_t ConvertTo32Bit();
    std::uint32_t ConvertToGrey();
    std::uint32_t ConvertToPaletteColor();
    // Makes the image 8-bit palette indices with these 256 entries (4 bytes
    // each); false, with the image empty, when the conversion fails.
    bool ApplyPalette(const std::uint8_t* palette);
    bool IsPaletteColor() const;

    // 16-bit blocks through their own window (or palette); a new block or null.
    static RawBitmap* Convert16To8(const RawBitmap* source);
    static RawBitmap* Convert16ToRgb32(const RawBitmap* source);

    // Sets the block's window and keeps it in 64 bits as well: the block's 32-bit fields hold it cut
    // to their range (a 32-bit sample's window can be wider than 2^31, or 2^32 unsigned).
    void SetWindow(std::int64_t centre, std::int64_t width);
    // The block's range and window as wide numbers; the window SetWindow gave, uncut, while the block's
    // fields still hold its cut form (a conversion or a viewer that changes them has its own).
    WideValueRange ValueRange() const;

    // Sample layouts for pixel-data writers (non-zero planar: one plane per
    // component). Same return protocol as the conversions.
    std::uint32_t ConvertToRgbSamples(std::uint8_t planar);
    std::uint32_t ConvertToArgbSamples(std::uint8_t planar);
    std::uint32_t ConvertToRgbaSamples(std::uint8_t planar);
    std::uint32_t ConvertToCmykSamples(std::uint8_t planar);
    std::uint32_t ConvertToYbrFull(std::uint8_t planar);
    std::uint32_t ConvertToYbrFull422(std::uint8_t planar);
    std::uint32_t ConvertToYbrPartial422(std::uint8_t planar);
    std::uint32_t ConvertBgrxTo24Bit();

    // Resamples to width x height: method 0 nearest, 1 bilinear, 2 cubic
    // B-spline. The image is left empty on failure or for another method.
    bool Resize(std::uint32_t width, std::uint32_t height, int method);

    // Population standard deviation of the values inside the region (see RegionStatistics.h),
    // around the mean over this image's own block.
    double ComputeRegionStdDev(const RawBitmap* block, const RegionData* region) const;

    RawBitmap* bitmap = nullptr;
    std::uint32_t bitmapSize = 0;
    std::int32_t paletteMark = 0;

private:
    struct WideWindow {
        bool set = false;
        std::int64_t centre = 0, width = 0;
    };
    WideWindow wideWindow_;

    // Frees the current block and takes the new one (null leaves the image empty).
    void Adopt(RawBitmap* block);
    // Conversion protocol: a null result keeps the old block and gives 0.
    std::uint32_t SwapIn(RawBitmap* block);
};
