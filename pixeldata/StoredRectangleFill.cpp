/*
 * Paints a rectangle of one frame, in a stream of back-to-back frames, with the value of the
 * rectangle's top-left pixel, keeping every sample in its stored layout. StoredFrameBits sizes a
 * frame so FillStoredRectangle can find where its frame starts, and CanFillStoredFrames limits the
 * shapes it accepts. The fill then takes one of three paths: paired-chroma rows of Y, Y, Cb, Cr;
 * single-bit samples set or cleared bit by bit; or whole-byte samples copied in place, interleaved
 * or planar.
 */
#include "pixeldata/StoredRectangleFill.h"

#include <cstring>

uint64_t StoredFrameBits(const StoredFrameShape& shape)
{
    // Paired chroma stores four bytes for two pixels, so it counts two samples a pixel whatever
    // samples says: 4 rows of 6 columns at 8 bits give 4 * 6 * 2 * 8 = 384 bits.
    const uint64_t samples = shape.pairedChroma ? 2 : shape.samples == 0 ? 1 : shape.samples;
    return uint64_t(shape.rows) * shape.columns * samples * shape.bitsAllocated;
}

bool CanFillStoredFrames(const StoredFrameShape& shape)
{
    if (shape.pairedChroma)
        return shape.bitsAllocated == 8 && shape.samples == 3 && shape.columns % 2 == 0;
    return shape.bitsAllocated == 1 || (shape.bitsAllocated > 0 && shape.bitsAllocated % 8 == 0);
}

void FillStoredRectangle(uint8_t* stream, uint64_t streamBytes, const StoredFrameShape& shape, uint32_t frame,
                         const StoredRectangle& rectangle)
{
    const uint64_t frameBits = StoredFrameBits(shape);
    if (stream == nullptr || frameBits == 0 || !CanFillStoredFrames(shape) || rectangle.right >= shape.columns ||
        rectangle.bottom >= shape.rows || rectangle.left > rectangle.right || rectangle.top > rectangle.bottom)
        return;
    const uint64_t start = frameBits * frame;
    // The whole frame must lie within the stream; start counts bits, since a frame of 1-bit
    // samples may begin inside a byte.
    if (start + frameBits > streamBytes * 8)
        return;
    if (shape.pairedChroma) {
        // Pixel x of a row: its Y at 4 * (x / 2) + x % 2, its pair's Cb and Cr at 4 * (x / 2) + 2 and + 3.
        uint8_t* base = stream + start / 8;
        const uint64_t rowBytes = uint64_t(shape.columns) * 2;
        const uint8_t* corner = base + rectangle.top * rowBytes + 4 * (rectangle.left / 2);
        // The corner's samples are copied out before the loops, which overwrite the corner too.
        const uint8_t y = corner[rectangle.left % 2];
        const uint8_t cb = corner[2];
        const uint8_t cr = corner[3];
        // A pair that reaches outside the rectangle keeps its chroma: it is a sample of the pixel outside too.
        for (uint64_t row = rectangle.top; row <= rectangle.bottom; ++row)
            for (uint64_t x = rectangle.left; x <= rectangle.right; ++x) {
                uint8_t* pair = base + row * rowBytes + 4 * (x / 2);
                pair[x % 2] = y;
                // x - x % 2 is the first pixel of x's pair: with left 3 and right 6, only the pair
                // 4, 5 lies wholly inside and takes the corner's chroma.
                if (x - x % 2 >= rectangle.left && x - x % 2 + 1 <= rectangle.right) {
                    pair[2] = cb;
                    pair[3] = cr;
                }
            }
        return;
    }
    const uint64_t samples = shape.samples == 0 ? 1 : shape.samples;
    const uint64_t pixels = uint64_t(shape.rows) * shape.columns;
    // The position of sample c of pixel p within the frame, in samples.
    const auto sampleIndex = [&](uint64_t p, uint64_t c) { return shape.planar ? c * pixels + p : p * samples + c; };
    const uint64_t corner = uint64_t(rectangle.top) * shape.columns + rectangle.left;

    if (shape.bitsAllocated == 1) {
        const auto bitAt = [&](uint64_t bit) { return (stream[bit / 8] >> (bit % 8)) & 1u; };
        for (uint64_t c = 0; c < samples; ++c) {
            // Bits are read lowest first, so stream bit 10 is bit 2 of byte 1.
            const bool set = bitAt(start + sampleIndex(corner, c)) != 0;
            for (uint64_t y = rectangle.top; y <= rectangle.bottom; ++y)
                for (uint64_t x = rectangle.left; x <= rectangle.right; ++x) {
                    const uint64_t bit = start + sampleIndex(y * shape.columns + x, c);
                    const auto mask = uint8_t(1u << (bit % 8));
                    stream[bit / 8] = set ? uint8_t(stream[bit / 8] | mask) : uint8_t(stream[bit / 8] & ~mask);
                }
        }
        return;
    }
    const uint64_t sampleBytes = shape.bitsAllocated / 8;
    // A frame of whole-byte samples has a multiple of 8 bits, so start / 8 is exact here.
    uint8_t* base = stream + start / 8;
    for (uint64_t c = 0; c < samples; ++c) {
        uint8_t value[8] = {};
        const uint64_t kept = sampleBytes < sizeof value ? sampleBytes : sizeof value;
        std::memcpy(value, base + sampleIndex(corner, c) * sampleBytes, kept);
        for (uint64_t y = rectangle.top; y <= rectangle.bottom; ++y)
            for (uint64_t x = rectangle.left; x <= rectangle.right; ++x)
                std::memcpy(base + sampleIndex(y * shape.columns + x, c) * sampleBytes, value, kept);
    }
}
