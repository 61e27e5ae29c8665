#pragma once
// A packed device-independent bitmap: the bytes a .bmp file holds after its
// 14-byte file header (a 40-byte little-endian header, or the 12-byte core
// header, then the palette, then bottom-up rows padded to 4 bytes). The plain
// DIB functions below take the block together with the number of bytes that
// are really there, because DIB blocks also come from files: a header that
// promises more than the block holds is refused, never read past.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "imaging/Rgb24Bitmap.h"

class MCImage;

struct DibFree {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using DibPtr = std::unique_ptr<std::uint8_t, DibFree>;

// The geometry a DIB header describes, every size in 64 bits.
struct DibLayout {
    std::uint32_t headerSize = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;       // rows, bottom-up
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint64_t paletteEntries = 0;
    std::uint32_t entryBytes = 4;   // 3 for the core header
    std::uint64_t pixelOffset = 0;  // header + palette (+ 12 bytes of masks for compression 3)
    std::uint64_t stride = 0;       // 0 for an unsupported bit count
    std::uint64_t totalSize = 0;    // pixelOffset + stride x height
};

// Reads and checks the header: false when the block is too short for its
// header, palette or rows, the width is negative (or the height, top-down rows
// being unsupported), or a palette of more than 2^bits entries is claimed.
bool ReadDibLayout(const std::uint8_t* dib, std::uint64_t available, DibLayout& layout);

// Total size the header describes (0 for null or a block that fails the checks).
std::uint64_t GetDibSize(const std::uint8_t* dib, std::uint64_t available);

// A new 24-bit bottom-up DIB of 40-byte header and uninitialised rows, or null.
std::uint8_t* CreateDib24(std::int32_t width, std::uint32_t height);

// New 24-bit DIBs of the same size (C allocator, caller frees), or null.
// Palette indices past the palette take its last entry.
std::uint8_t* ConvertDib4To24(const std::uint8_t* dib, std::uint64_t available);
std::uint8_t* ConvertDib8To24(const std::uint8_t* dib, std::uint64_t available);
std::uint8_t* ConvertDib16To24(const std::uint8_t* dib, std::uint64_t available);
std::uint8_t* ConvertDib32To24(const std::uint8_t* dib, std::uint64_t available);

// Top-down rows without padding (C allocator, caller frees), or null: R, G, B
// for 24 bits; R, G, B and a fourth byte for 4, 8, 16 and 32 bits.
std::uint8_t* DibToRgbPixels(const std::uint8_t* dib, std::uint64_t available);

class MCBitmap {
public:
    // A 24-bit DIB of the picture's pixels; the picture stays the caller's.
    // A null picture, or one whose DIB cannot be had, gives no DIB.
    explicit MCBitmap(const Rgb24Bitmap* picture);
    // Takes over a DIB block of `size` bytes allocated with the C allocator.
    MCBitmap(std::uint8_t* dib, std::uint64_t size);
    MCBitmap(const MCBitmap&) = delete;
    MCBitmap& operator=(const MCBitmap&) = delete;
    virtual ~MCBitmap();

    // Brings the DIB to 24 bits: the new size (the old one when it is already
    // 24-bit), 0 on failure with the DIB kept.
    std::uint64_t ConvertTo24Bit();
    // A new image of the DIB's pixels (caller owns it), or null. 4-, 8- and
    // 16-bit DIBs are brought to 24 bits first.
    MCImage* CreateImage() const;

    std::uint8_t* dib = nullptr;
    std::uint64_t dibSize = 0;
};
