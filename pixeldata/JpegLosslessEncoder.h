#pragma once
// Our own coder of JPEG lossless frames (process 14, first-order prediction from the
// left, no point transform), written to give exactly the bytes the libjpeg builds give
// for the same frame: SOI, a JFIF (grey) or Adobe (R, G, B) marker, SOF3, one Huffman
// table optimised for the frame, one interleaved scan, EOI. The library does the same
// work in two full passes through its general machinery; here one pass stores the
// differences and counts their categories, the next writes the bits.

#include <cstdint>

// Largest row count or width the libjpeg builds accept; the coder takes the same.
constexpr uint32_t JpegLosslessMaxDimension = 65500;

// Compresses one frame. components: 1 (grey) or 3 (R, G, B, interleaved by pixel).
// sampleBytes: 1 (8-bit samples) or 2 (16-bit samples in the machine's byte order).
// precision: the sample precision written in the frame header, 2..16 (8 at most for
// one-byte samples); samples are taken modulo 2^precision, as the library builds take
// them. On true *out is a malloc'ed stream the caller frees with free() and
// *outLength its length. False, with nothing to free, for a shape outside these limits
// (width or height 0 or above JpegLosslessMaxDimension) or a failed allocation.
bool JpegLosslessEncode(const void* pixels, uint32_t width, uint32_t height, int components, int sampleBytes,
                        int precision, uint8_t** out, uint64_t* outLength);
