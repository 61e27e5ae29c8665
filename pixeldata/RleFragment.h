#pragma once
// One frame of DICOM RLE pixel data over plain buffers: a 64-byte header (segment
// count and fifteen segment offsets, little endian) followed by PackBits segments.
//
// Segments follow the byte-plane rule: one segment per byte of every sample, samples
// in order, the most significant byte of each sample first. A frame of 3 samples of
// 16 bits thus has 6 segments (R high, R low, G high, G low, B high, B low).
//
// Native layout on our side: samples of more than 8 bits in little-endian order,
// samples interleaved by pixel (planar configuration 0) or one plane per sample
// (planar configuration 1).

#include <cstdint>
#include <vector>

constexpr uint32_t RleHeaderSize = 64;
constexpr uint32_t RleMaxSegments = 15;

// Decodes the PackBits segment in fragment[start, end) into out until target bytes
// have been produced or the segment ends. Bytes beyond capacity are dropped (a run
// may overshoot target by up to 127 bytes). Returns the number of bytes produced,
// counted up to target. Never reads outside [start, end).
uint64_t RleDecodeSegment(const uint8_t* fragment, uint64_t start, uint64_t end, uint8_t* out, uint64_t capacity,
                          uint64_t target);

// Appends the PackBits coding of one row; no run crosses the end of the row.
void RleEncodeRow(const uint8_t* row, uint64_t length, std::vector<uint8_t>& out);

// What a fragment decodes into.
struct RleFrameLayout {
    uint32_t rows = 0;
    uint32_t columns = 0;
    uint16_t samplesPerPixel = 1;  // 0 counts as 1
    uint16_t bitsAllocated = 8;    // 8, 16 or 32 (anything else: bytes per sample rounded up)
    bool planar = false;           // planar configuration 1
};

// Decodes one fragment into out (capacity bytes, zero-filled by the caller). The
// header must give at least 64 bytes, 1..15 segments and offsets with
// 64 <= start <= end <= length for every segment used (end = the next offset, the
// fragment's length for the last). A fragment with fewer segments than the layout
// needs is refused, except one segment of 8-bit data, which then fills the buffer
// in order (a data set whose sample count does not match its single plane).
// A segment that ends before it gave a byte for every pixel (a cut or damaged
// fragment) fails the frame. False may leave out partly written; memory that runs out
// throws std::bad_alloc.
bool RleDecodeFragment(const uint8_t* fragment, uint64_t length, const RleFrameLayout& layout, uint8_t* out,
                       uint64_t capacity);

// True when the fragment's header (read as RleDecodeFragment reads it) names the segments the layout
// needs and each of them is long enough to give the bytes it must: a PackBits segment gives at most
// 64 bytes for each of its own. Judged before a buffer of capacity bytes is allocated for the frame.
bool RleFragmentCarries(const uint8_t* fragment, uint64_t length, const RleFrameLayout& layout, uint64_t capacity);

// Encodes one native frame (layout as above, bitsAllocated 8, 16 or 32) into a
// fragment: header, then samples x bytes-per-sample segments, each coded as rows of
// columns bytes. The fragment is not padded. False when the layout needs more than
// 15 segments or the frame is shorter than the layout says.
bool RleEncodeFragment(const uint8_t* frame, uint64_t frameSize, const RleFrameLayout& layout,
                       std::vector<uint8_t>& fragment);
