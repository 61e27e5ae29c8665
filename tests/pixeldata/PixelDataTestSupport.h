/*
 * Write pixel-module elements into a CDicomHeader as little-endian binary values or text, build
 * MCImage objects from vectors, and read element values back as bytes. Tests describe a data set
 * with PutPixelModule, supply pixels through Image, Image16 or PaletteImage8, and compare results
 * with ValueOf.
 */
#pragma once
// Data sets and images made in memory for the pixel-data encoding tests.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dataset/DicomHeader.h"
#include "imaging/MCImage.h"

namespace pixeltest {

// The VR is set directly and guessedVR cleared so the given VR stands; an empty vector leaves the
// element without a value.
inline void PutBytes(CDicomHeader& set, uint16_t group, uint16_t element, const wchar_t* vr,
                     const std::vector<uint8_t>& bytes)
{
    CDicomTag tag(group, element);
    tag.SetVR(vr);
    tag.vr.guessedVR.clear();
    if (!bytes.empty()) tag.SetValueBytes(uint32_t(bytes.size()), bytes.data());
    set.PutTag(&tag);
}

inline void PutU16(CDicomHeader& set, uint16_t group, uint16_t element, uint16_t value)
{
    // Stored little endian: 16 becomes {16, 0}.
    PutBytes(set, group, element, L"US", {uint8_t(value), uint8_t(value >> 8)});
}

inline void PutText(CDicomHeader& set, uint16_t group, uint16_t element, const std::string& text)
{
    CDicomTag tag(group, element, text.c_str());
    set.PutTag(&tag);
}

// Pixel module of a native image data set.
inline void PutPixelModule(CDicomHeader& set, const std::string& photometric, uint16_t rows, uint16_t columns,
                           uint16_t bitsAllocated, uint16_t samples, uint16_t planar = 0)
{
    PutU16(set, 0x0028, 0x0002, samples);
    // An empty photometric leaves the element out, and Planar Configuration is only written for
    // more than one sample.
    if (!photometric.empty()) PutText(set, 0x0028, 0x0004, photometric);
    if (samples > 1) PutU16(set, 0x0028, 0x0006, planar);
    PutU16(set, 0x0028, 0x0010, rows);
    PutU16(set, 0x0028, 0x0011, columns);
    PutU16(set, 0x0028, 0x0100, bitsAllocated);
    PutU16(set, 0x0028, 0x0101, bitsAllocated == 32 ? 32 : bitsAllocated);
    // High Bit is one below Bits Allocated, e.g. 15 for 16.
    PutU16(set, 0x0028, 0x0102, uint16_t(bitsAllocated - 1));
    PutU16(set, 0x0028, 0x0103, 0);
}

inline std::unique_ptr<MCImage> Image(const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h, uint8_t bits)
{
    // bits is the pixel depth: 8 for one byte a pixel, 24 for three.
    return std::make_unique<MCImage>(pixels.data(), w, h, bits, 0, 0, 0, 0, 0);
}

inline std::unique_ptr<MCImage> Image16(const std::vector<uint16_t>& samples, uint32_t w, uint32_t h,
                                        uint8_t isSigned = 0)
{
    return std::make_unique<MCImage>(samples.data(), w, h, 16, isSigned, 0, 0, 0, 0);
}

// An 8-bit image whose palette entry k is (k, 255 - k, k / 2).
inline std::unique_ptr<MCImage> PaletteImage8(const std::vector<uint8_t>& indices, uint32_t w, uint32_t h)
{
    // Each palette entry takes four bytes with the last set to 0; entry 200 is (200, 55, 100).
    auto image = Image(indices, w, h, 8);
    uint8_t* pal = RawBitmapPalette(image->bitmap);
    for (int k = 0; k < 256; ++k) {
        pal[4 * k] = uint8_t(k);
        pal[4 * k + 1] = uint8_t(255 - k);
        pal[4 * k + 2] = uint8_t(k / 2);
        pal[4 * k + 3] = 0;
    }
    return image;
}

inline std::vector<uint8_t> ValueOf(const CDicomTag* tag)
{
    // A null tag or a tag with no value bytes gives an empty vector; otherwise GetLength bytes are
    // copied.
    if (!tag || !tag->value.bytes) return {};
    return std::vector<uint8_t>(tag->value.bytes, tag->value.bytes + tag->GetLength());
}

}  // namespace pixeltest
