/*
 * Puts image attributes and native pixel data into a CDicomFile, and turns buffers and images back
 * into byte vectors for comparison. Describe writes the pixel-module elements from an ImageSpec,
 * whose defaults describe a 2 × 2, 8-bit, single-frame MONOCHROME2 image. SetFrames adds pixel
 * data holding one fragment per frame. Put deletes its tag once PutTag returns, while SetFrames
 * hands its tag over through AdoptTag. Take and Pixels copy results into vectors.
 */
#pragma once
// Builds image file objects in memory: pixel-module attributes and native
// frame buffers, as the reader leaves them after a load.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dataset/DataSetTestBuilders.h"
#include "pixeldata/DicomFile.h"

// Cases name only the fields they change with designated initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace pixtest {

struct ImageSpec {
    int rows = 2;
    int columns = 2;
    int bitsAllocated = 8;
    int bitsStored = -1;  // -1: same as bitsAllocated
    int samples = 1;
    std::string photometric = "MONOCHROME2";
    int planar = -1;  // -1: no element
    int pixelRepresentation = 0;
    int frames = 1;
    std::string transferSyntax;  // empty: no (0002,0010)
};

// The unique_ptr deletes the tag once PutTag returns, and also if PutTag throws.
inline void Put(CDicomFile& file, CDicomTag* tag)
{
    std::unique_ptr<CDicomTag> owned(tag);
    file.PutTag(owned.get());
}

// Odd-length text gets one pad character; for example, "MONOCHROME2" (11 characters) becomes 12
// with a trailing space.
inline std::string Even(std::string text, char pad = ' ')
{
    if (text.size() % 2) text += pad;
    return text;
}

inline void Describe(CDicomFile& file, const ImageSpec& s)
{
    using namespace testbuild;
    // A UID value is padded with '\0' rather than the space used for the other text elements.
    if (!s.transferSyntax.empty()) Put(file, Text(0x0002, 0x0010, L"UI", Even(s.transferSyntax, '\0')));
    Put(file, U16(0x0028, 0x0002, uint16_t(s.samples)));
    Put(file, Text(0x0028, 0x0004, L"CS", Even(s.photometric)));
    if (s.planar >= 0) Put(file, U16(0x0028, 0x0006, uint16_t(s.planar)));
    Put(file, Text(0x0028, 0x0008, L"IS", Even(std::to_string(s.frames))));
    Put(file, U16(0x0028, 0x0010, uint16_t(s.rows)));
    Put(file, U16(0x0028, 0x0011, uint16_t(s.columns)));
    // When bitsStored is -1, it takes the value of bitsAllocated. High bit is stored − 1 (for
    // example, 12 stored gives 11), with 0 used when stored is 0 so the value cannot go below
    // zero.
    const int stored = s.bitsStored < 0 ? s.bitsAllocated : s.bitsStored;
    Put(file, U16(0x0028, 0x0100, uint16_t(s.bitsAllocated)));
    Put(file, U16(0x0028, 0x0101, uint16_t(stored)));
    Put(file, U16(0x0028, 0x0102, uint16_t(stored > 0 ? stored - 1 : 0)));
    Put(file, U16(0x0028, 0x0103, uint16_t(s.pixelRepresentation)));
}

// Pixel data whose frame buffers hold exactly the given bytes.
inline void SetFrames(CDicomFile& file, const std::vector<std::vector<uint8_t>>& frames)
{
    auto* pixel = new CDicomTag7FE0(0x7FE0, 0x0010);
    pixel->SetVR(L"OW");
    for (const auto& bytes : frames) {
        // An empty frame still gets a one-byte block, because malloc(0) may return null; the
        // fragment's recorded size stays 0.
        auto* block = static_cast<unsigned char*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
        if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
        pixel->AddFragment(block, int32_t(bytes.size()));
    }
    // Here the file receives the pointer itself, unlike Put, which deletes its tag afterwards.
    file.AdoptTag(pixel);
}

// The words are copied in the host's byte order, so 0x0102 becomes 02 01 on a little-endian host.
inline std::vector<uint8_t> Words(const std::vector<uint16_t>& words)
{
    std::vector<uint8_t> bytes(words.size() * 2);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// A new buffer result as bytes, freed here.
inline std::vector<uint8_t> Take(uint8_t* buffer, uint64_t size)
{
    // A null buffer gives an empty vector; free(nullptr) does nothing.
    std::vector<uint8_t> out;
    if (buffer) out.assign(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The result is empty when the image or its bitmap is null. Otherwise it copies
// RawBitmapPixelBytes bytes from the start of the pixels.
inline std::vector<uint8_t> Pixels(const MCImage* image)
{
    if (!image || !image->bitmap) return {};
    const uint8_t* p = RawBitmapPixels(image->bitmap);
    return std::vector<uint8_t>(p, p + RawBitmapPixelBytes(image->bitmap));
}

}  // namespace pixtest
