#pragma once
// Steps shared by the glue between encapsulated pixel data and the codecs: frame size
// and items on the decoding side; on the encoding side finding each frame's image,
// bringing it to the samples a codec codes, putting the attributes they change, and
// wrapping the coded frames with their offset table.

#include <cstdint>
#include <functional>
#include <vector>

#include "imaging/RawBitmap.h"
#include "pixeldata/EncapsulatedPixelData.h"

class CDicomFile;
class CDicomHeader;
class CDicomTag7FE0;
class MCImage;

// Samples per pixel of a decoded native frame: samples per pixel (1 when 0), 3 for one sample
// outside MONOCHROME1, MONOCHROME2 and PALETTE COLOR.
uint32_t DecodedSamplesPerPixel(const CDicomHeader* dataSet);

// Bytes of one decoded native frame: Rows x Columns x DecodedSamplesPerPixel x Bits Allocated / 8.
// 0 when that is not a whole number of bytes or too large for a frame buffer, and for samples per
// pixel other than 1, 3 and 4 or Bits Allocated other than 1, 8, 12, 16 and 32, which no frame
// reader takes.
uint64_t DecodedFrameSize(const CDicomHeader* dataSet);

// What a coded stream's own header says of its frame.
struct CodedFrameShape {
    uint64_t width = 0;
    uint64_t height = 0;
    uint32_t components = 0;
    uint32_t precision = 0;  // bits per sample
};

// The coding of a frame's stream, for what its decoder does with a stream that codes more than the frame.
enum class FrameCoding {
    Jpeg,     // the image goes whole into the frame's buffer: one larger than the frame never fits
    JpegLs,   // the image is decoded whole into a buffer of its own size, then cut to the frame
    Jpeg2000  // the library lays out the image's tiles, then decodes the frame's part alone
};

// A decoder that lays a coded image out at its own size before the frame's part is taken spends on
// that size: an image of more than 16 times the frame's area (with a few thousand pixels to spare) is
// never handed to one.
bool CodedImageWithinReach(uint64_t width, uint64_t height, uint64_t rows, uint64_t columns);

// What of a coded stream's own header keeps it from being a frame of rows x columns pixels of `samples`
// samples of at most `allocated` bits as its decoder takes one, the first found: its component count,
// its precision (1 .. allocated bits; not checked for allocated 0) or its size (not checked for rows or
// columns of 0). A stream larger than the frame is taken only where its decoder can: a JPEG image must
// be the frame itself (its decoder would write past the frame), a JPEG-LS or JPEG 2000 image within
// reach of the frame (CodedImageWithinReach), which is read as far as the frame reaches. With
// exactSize every image must be the frame itself: a frame joined to others is never taken as its corner.
enum class CodedFrameMismatch { None, Components, Precision, Size };
CodedFrameMismatch CodedFrameMismatchOf(uint64_t rows, uint64_t columns, uint32_t samples, uint32_t allocated,
                                        const CodedFrameShape& shape, FrameCoding coding, bool exactSize = false);

// True when the stream carries the frame the data set describes, so that the data set may size its
// buffer: Bits Allocated 8 or 16 (what the JPEG, JPEG-LS and JPEG 2000 decoders write), and no
// mismatch (CodedFrameMismatchOf) with Rows, Columns, the decoded samples per pixel and Bits Allocated.
// All of it is read from the stream's own header, before anything is decoded or sized for it.
bool StreamCarriesFrame(const CDicomHeader* dataSet, const CodedFrameShape& shape, FrameCoding coding);

// The compressed bytes of frame index (item index + 1 of the element); false when the
// item is missing or empty. With joinSingleFrame, a single-frame data set whose
// stream is split over several items gets them joined into *joined (malloc'ed, the
// caller frees it), and *bytes points there.
bool FrameStream(const CDicomHeader* dataSet, const CDicomTag7FE0* element, uint32_t index, bool joinSingleFrame,
                 const uint8_t** bytes, uint64_t* length, uint8_t** joined);

// The samples a codec is handed.
enum class EncoderSamples {
    Grey8,        // one byte per pixel
    Grey16,       // one 16-bit sample per pixel (machine order), as the image holds it
    Grey16Values, // the value of each 16-bit grey sample as its image records it (GreyValuesOf), from bit 0,
                  // a signed one sign-extended through the 16 bits: read at any Bits Stored from bit 0
                  // that holds it, or as a 16-bit number, it is the same value
    Rgb24         // R, G, B bytes
};

// Entry j of the list, else the file's own frame j (decoded on demand, owned by the
// file). Null when neither gives an image with a bitmap.
MCImage* EncoderFrameImage(CDicomFile* file, const std::vector<MCImage*>& images, uint32_t j);

// A new block of exactly columns x rows pixels in the requested form: the image's
// bitmap, resampled bilinearly when its size differs, then converted. Null when the
// image cannot be brought there (no bitmap, a size the resampler refuses, a depth
// without a conversion). The caller frees the block.
RawBitmap* PrepareEncoderFrame(const MCImage* image, uint32_t columns, uint32_t rows, EncoderSamples form);

// For grey samples coded from bit 0 as their values (Grey16Values, GreyValueSamples): High Bit
// becomes Bits Stored - 1 where it was not, so that the data set reads the values where they are.
void PutValuesFromBitZero(CDicomHeader* dataSet);

// Puts a one-value US element.
void PutUnsignedShort(CDicomHeader* dataSet, uint16_t group, uint16_t element, uint16_t value);
// Puts a text element with the dictionary's VR, padded to even length.
void PutText(CDicomHeader* dataSet, uint16_t group, uint16_t element, const char* text);

// Frees the blocks of the coded frames and empties the list.
void FreeCompressedFrames(std::vector<CompressedFrame>& frames);

// A new encapsulated (7FE0,0010) element (VR OB, as DICOM requires for encapsulated
// data) holding the coded frames, one item per frame, with the basic offset table in
// item 0. The element takes over the blocks; on failure (null) they are freed. The
// list must hold one frame per frame of the data set.
CDicomTag7FE0* EncapsulateCodedFrames(const CDicomHeader* dataSet, std::vector<CompressedFrame>& frames);

// --- coding stored frames (the frames DecodeStoredFrames leaves in the element's buffers) ---
// Codes one frame of stored samples into a malloc'ed stream (*stream, *length) the caller takes over.
using StoredFrameCoder = std::function<bool(const uint8_t* frame, uint8_t** stream, uint64_t* length)>;
// Every frame of the pixel-data element (one buffer of at least frameSize bytes per frame) coded
// through code, frames side by side, and wrapped with its offset table into a new element owned by
// the caller. Null when a frame is missing or short, or one does not code.
CDicomTag7FE0* CodeStoredFrames(CDicomFile* file, uint64_t frameSize, const StoredFrameCoder& code);
// How the data set reads a stored grey sample of 8 or 16 bits as a value: its Bits Stored bits ending at
// High Bit, signed by Pixel Representation. Taken before a coding changes those attributes.
GreyValueReader StoredGreyValues(const CDicomFile* file);
// The frame's count grey samples of sampleBytes (1 or 2) bytes as their values, read by value and
// written from bit 0, a signed one sign-extended through the sample: a coding that writes them at
// another Bits Stored, or codes the whole sample, carries the same values. Written into scratch.
const uint8_t* GreyValueSamples(const uint8_t* frame, uint64_t count, uint32_t sampleBytes,
                                const GreyValueReader& value, std::vector<uint8_t>& scratch);
// The frame's samples interleaved by pixel: a planar frame is copied into scratch.
const uint8_t* InterleavedSamples(const uint8_t* frame, bool planar, uint64_t pixels, uint32_t samples,
                                  uint32_t sampleBytes, std::vector<uint8_t>& scratch);
