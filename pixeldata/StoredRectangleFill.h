#pragma once
// Rectangles painted into frames of stored samples, as native pixel data lays them out: each sample
// keeps its stored form (palette index, YBR or RGB sample at its full depth, single bit), so painting
// touches nothing but the rectangle.

#include <cstdint>

// A rectangle of a frame, corners included, already clamped to the frame.
struct StoredRectangle {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
};

struct StoredFrameShape {
    uint32_t rows = 0;
    uint32_t columns = 0;
    uint16_t samples = 1;        // samples per pixel
    uint16_t bitsAllocated = 8;  // 1, or a whole number of bytes
    bool planar = false;         // planar configuration 1: one plane per sample
    // YBR_FULL_422 and YBR_PARTIAL_422: each pair of pixels stores Y, Y, Cb, Cr (8 bits a sample).
    bool pairedChroma = false;
};

// Bits of one frame of the shape (0 when the shape has no pixels).
uint64_t StoredFrameBits(const StoredFrameShape& shape);

// True when frames of the shape can be painted: one bit or whole bytes per sample; paired chroma
// in 8-bit samples of an even number of columns.
bool CanFillStoredFrames(const StoredFrameShape& shape);

// Paints the rectangle of frame `frame` of a stream holding frames one after the other (a frame of
// 1-bit samples may start inside a byte; the first pixel is in the lowest bit) with the value of the
// rectangle's top-left pixel, every sample of it. Nothing happens when the frame lies past the end of
// the stream or the shape cannot be painted. With paired chroma every pixel takes the corner's Y, and
// every pair wholly inside the rectangle the corner pair's Cb and Cr (a pair that reaches outside keeps
// its own: they are samples of the pixel outside too).
void FillStoredRectangle(uint8_t* stream, uint64_t streamBytes, const StoredFrameShape& shape, uint32_t frame,
                         const StoredRectangle& rectangle);
