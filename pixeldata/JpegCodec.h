#pragma once
// JPEG coding of frames held in memory over the three libjpeg builds (8-, 12- and
// 16-bit samples, lossless extension included).
//
// Samples are rows from top to bottom, interleaved by pixel; 16-bit samples are in
// the machine's byte order. Every call builds its own library objects, so frames
// can be coded from several threads at once.

#include <cstddef>
#include <cstdint>

#include "imaging/RawBitmap.h"
#include "pixeldata/StreamBytes.h"

// What the frame header (SOFn) of a JPEG stream says.
struct JpegFrameHeader {
    int marker = 0;          // 0xC0 .. 0xCF: the SOF marker's second byte
    int precision = 0;       // sample precision in bits
    bool lossless = false;   // SOF3, SOF7, SOF11, SOF15
    bool progressive = false;
    bool arithmetic = false; // SOF9 .. SOF15
    int components = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // The fewest coded bits any stream of this frame holds, so that a stream too short for the size its
    // header claims is known before anything is sized from it. JPEG counts the component with the
    // fewest samples (a stream may leave the others to scans that never come): one bit per 8 x 8 block
    // of a DCT frame (each block has a Huffman DC code, progressive or not), one per sample of a
    // lossless frame (a Huffman code per sample, whatever the predictor and point transform); an
    // arithmetic coder may put about 32 768 decisions in a bit, so there each counts 1/65 536 bit.
    // JPEG-LS counts its largest component, which it codes whole: one bit per 32 768 samples of each
    // line, rounded up (run mode codes at most that many samples a bit and ends its run at every
    // line's end, at any NEAR and interleave).
    uint64_t leastCodedBits = 0;
};

// Reads the first frame header of a stream that starts with SOI, however far into the stream it lies:
// the segments before it are skipped by their lengths. False when the stream is not JPEG, holds no
// frame header before its first scan or its end, or ends before a complete frame header (component
// entries included, as many as it counts).
bool JpegReadFrameHeader(CStreamBytes& stream, JpegFrameHeader& header);
bool JpegReadFrameHeader(const uint8_t* stream, uint64_t length, JpegFrameHeader& header);
// The same for the frame header of a JPEG-LS stream (SOF55, marker 0xF7).
bool JpegLsReadFrameHeader(CStreamBytes& stream, JpegFrameHeader& header);
bool JpegLsReadFrameHeader(const uint8_t* stream, uint64_t length, JpegFrameHeader& header);

// Whether the libjpeg builds decode a stream of this frame header: Huffman-coded sequential and
// progressive DCT of 8 or 12 bits, and Huffman-coded lossless (they have no arithmetic decoder and
// no hierarchical process).
bool JpegDecodes(const JpegFrameHeader& header);

// Compresses one frame. depth: 8 grey or 24 R, G, B (8-bit build), 12 (12-bit
// build: the low 12 bits of each sample are coded), 14 or 16 (16-bit build, lossless
// only: any other quality gives false); 12, 14 and 16 take one 16-bit sample per
// pixel, 48 three (R, G, B or any three components; 16-bit build, lossless only).
// quality 0 codes lossless (predictor 1, no point transform; colour without colour
// transform; coded by JpegLosslessEncode, which gives the library build's bytes),
// 1..100 baseline-limited DCT at that quality (colour as YCbCr 4:2:2, or with keepRgb
// as R, G, B without a colour transform or subsampling, as a data set labelled RGB
// codes it). On true *out is a malloc'ed stream the caller frees with free() and
// *outLength its length. A depth outside the table, a library error or a failed
// allocation gives false and nothing to free; memory that runs out in the library
// throws std::bad_alloc, nothing to free.
bool JpegEncodeByDepth(const void* pixels, uint32_t width, uint32_t height, int depth, uint8_t quality,
                       uint8_t** out, uint64_t* outLength, bool keepRgb = false);

// Decompresses one stream into out, capacity bytes long. The library build is chosen
// from the stream's own frame header (lossy 8-bit: 8-bit build, lossy 12-bit: 12-bit
// build, lossless of any precision: 16-bit build). depth only tells the layout of
// the caller's buffer: 8, 24 or 32 (or any value below 8) one byte per sample,
// 9..16 and 48 two bytes per sample; other values give false. Rows come out as output
// width x components samples: R, G, B for colour, one sample for grey.
//
// assumeRgb: the data set says RGB. A three-component lossy stream that carries
// neither a JFIF nor an Adobe marker is then taken as R, G, B as coded, instead of
// the library's YCbCr guess. Lossless colour streams are always taken as coded.
//
// False for a stream that cannot be decoded, a stream that ends before its last row
// (the rows decoded so far stay in out), a stream of more than 8 bits into a
// one-byte layout, or an image larger than the buffer (out then holds what fits;
// nothing is ever written past capacity). On true, written (when given) receives the
// bytes of out the image filled, from the start; the rest of out is not touched.
// Memory that runs out in the library throws std::bad_alloc.
//
// Huffman-coded sequential 8-bit streams of one scan whose chroma is not subsampled or
// subsampled 2:1 across or 2:1 both ways are decoded by the SIMD library
// (JpegDecompressSimd8), which gives the 8-bit build's samples for them; every other
// stream, and every one of those the SIMD library does not decode cleanly, by the build.
bool JpegDecodeByDepth(const uint8_t* stream, uint64_t length, int depth, void* out, uint64_t capacity,
                       bool assumeRgb = false, uint64_t* written = nullptr);

// Whether a lossy stream brings a sample back at the other end of its range. Signed samples are coded
// as their two's complement bit patterns, in which the most negative and the most positive value are
// neighbours: an error of one there turns black into white. The stream is decoded as JpegDecodeByDepth
// decodes it and compared with the samples it was coded from, as JpegEncodeByDepth took them (depth 8
// or 24: one byte a sample; 12: one 16-bit sample, of which the low 12 bits were coded), each read as
// a value by `value`: a value decoded more than half its range away from the value coded wrapped. A
// stream that does not decode counts as wrapped, and so does a depth outside those three.
bool JpegStreamWrapsValues(const uint8_t* stream, uint64_t length, const void* samples, uint32_t width,
                           uint32_t height, int depth, const GreyValueReader& value);

// Per-build workers behind the two dispatchers (the library's own coding, lossless included).
bool JpegCompress8(const void* pixels, uint32_t width, uint32_t height, int depth, uint8_t quality,
                   uint8_t** out, uint64_t* outLength, bool keepRgb);
bool JpegCompress12(const void* pixels, uint32_t width, uint32_t height, int depth, uint8_t quality,
                    uint8_t** out, uint64_t* outLength, bool keepRgb);
bool JpegCompress16(const void* pixels, uint32_t width, uint32_t height, int depth, uint8_t quality,
                    uint8_t** out, uint64_t* outLength, bool keepRgb);
// sampleBytes: 1 or 2, the width of each output sample in the caller's buffer; written as for
// JpegDecodeByDepth.
bool JpegDecompress8(const uint8_t* stream, uint64_t length, void* out, uint64_t capacity, int sampleBytes,
                     bool assumeRgb, uint64_t* written = nullptr);
bool JpegDecompress12(const uint8_t* stream, uint64_t length, void* out, uint64_t capacity, int sampleBytes,
                      bool assumeRgb, uint64_t* written = nullptr);
bool JpegDecompress16(const uint8_t* stream, uint64_t length, void* out, uint64_t capacity, int sampleBytes,
                      bool assumeRgb, uint64_t* written = nullptr);

// The same decoding of an 8-bit stream into one byte a sample by the SIMD library, for the streams
// it decodes exactly as the 8-bit build does: Huffman-coded sequential, 8 bits, one scan, one or
// three components, each sampled at 1:1, 2:1 across or 2:1 both ways of the largest, every table the
// scan uses defined in the stream. True only when the stream decoded whole without a single warning
// from the library and the image fits out; false for every other stream, which out may then hold
// any part of: the caller decodes it with the 8-bit build, which tells a damaged stream.
bool JpegDecompressSimd8(const uint8_t* stream, uint64_t length, void* out, uint64_t capacity, bool assumeRgb,
                         uint64_t* written = nullptr);
