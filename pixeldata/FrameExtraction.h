#pragma once
// Per-frame routines between the pixel-data element and an image: colour
// conversion of 8-bit frames and the pixel range and window of a data set.

#include <cstdint>

class CDicomFile;

// A native 8-bit or 32-bit frame of frameSize bytes in the layout the image
// constructors want: grey or palette bytes, R G B triplets, or four-byte
// pixels. Colour stored in 16 or 32 bits a sample comes out as 8-bit colour
// of the top 8 stored bits of each sample. Null when the photometric interpretation is not handled or the frame
// holds fewer bytes than its header implies. The caller frees the result.
uint8_t* YbrToRgb(const CDicomFile* file, const uint8_t* frame, uint64_t frameSize, uint64_t* outSize = nullptr);

// Bytes a pixel of a decoded 8-bit JPEG frame that YbrToRgb takes over as they stand (grey or
// palette bytes, or R G B triplets the decoder gave), or 0 when it converts them or takes none.
uint32_t JpegBytesAsImage(const CDicomFile* file);

// YBR_FULL samples of an 8-bit frame of `pixels` pixels (interleaved, or three
// planes) turned into R G B in place, as native YBR_FULL frames are read.
// Nothing happens when the frame holds fewer bytes than that.
void YbrFullToRgbInPlace(uint8_t* frame, uint64_t frameSize, uint64_t pixels, bool planar);

// Where the 8-bit value of a 16- or 32-bit sample lies: the top 8 of its stored
// bits, placed by High Bit (all of them when fewer than 8 are stored).
struct TopByte {
    unsigned shift;
    uint32_t mask;
    uint8_t Of(uint32_t sample) const { return uint8_t((sample >> shift) & mask); }
};
TopByte TopByteOf(const CDicomFile* file);

// Where a sample of the file's frames holds its value: Bits Stored bits whose highest is High Bit (a
// High Bit that would put them outside the sample is taken as Bits Stored - 1, as other readers do).
struct StoredBits {
    unsigned bits;    // 1 to Bits Allocated
    unsigned lowBit;  // High Bit + 1 - Bits Stored
};
StoredBits StoredBitsOf(const CDicomFile* file);

// Colour (three or four samples a pixel) stored in 16 or 32 bits a sample.
bool IsDeepColour(const CDicomFile* file);

// The window that one SetPixelRangeAndWindow call stored, before the data set's 32-bit fields
// held it (unsigned 32-bit values reach past them).
struct PixelWindow {
    int64_t centre = 0;
    int64_t width = 0;
};

// Stores the pixel range and default window of the data set, and the bounds a
// viewer may move the window within, under the data set's own mutex. Returns
// the centre and width it stored, so parallel callers never re-read the
// shared fields.
PixelWindow SetPixelRangeAndWindow(CDicomFile* file, int64_t max, int64_t min);
