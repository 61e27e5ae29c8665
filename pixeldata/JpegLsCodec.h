#pragma once
// JPEG-LS coding of frames held in memory through CharLS. The library keeps no state
// between calls, so frames can be coded from several threads at once. A decode or an
// encode whose memory runs out, in the library (its not_enough_memory) or for a buffer
// of its own, throws std::bad_alloc; nothing is left to free.

#include <cstdint>
#include <vector>

class CDicomFile;
class CDicomTag7FE0;
class MCImage;

// Decodes one stream into out (capacity bytes, zero-filled by the caller): samples of
// more than 8 bits take 2 bytes each (machine order). Colour samples come out
// interleaved by pixel, or one plane per component when planar is true, whatever
// interleave mode the stream was coded with. A decoded image larger than the buffer
// fills only what fits. False when the stream cannot be decoded (a stream whose last
// bytes hold no end-of-image marker, a cut one, is not tried); the buffer may then
// hold part of the image.
bool JpegLsDecodeStream(const uint8_t* stream, uint64_t length, uint8_t* out, uint64_t capacity, bool planar);

// Encodes one frame without loss: width x height pixels of components samples,
// interleaved by pixel, bitsPerSample 2..16 (more than 8: 2 bytes per sample,
// machine order). One component is coded without interleave, more sample-interleaved.
// On true *out is a malloc'ed stream of even length (an odd stream gets one 0x00
// byte) that the caller frees and *outLength its length. False when the library
// refuses the frame; nothing is then left to free.
bool JpegLsEncodeFrame(const uint8_t* pixels, uint32_t width, uint32_t height, int bitsPerSample, int components,
                       uint8_t** out, uint64_t* outLength);

// --- the glue between a file's encapsulated pixel data and the codec ---

// Decodes every frame of the file's (7FE0,0010) element (item i + 1 is frame i),
// frames in parallel, and appends one zero-filled native frame buffer per frame to the
// element's frame buffers in the data set's layout: a frame that does not decode stays
// zero in its place. False when there is no pixel-data element or it has no item.
bool JpegLsDecodeAll(CDicomFile* file);

// Decodes frame index into a new malloc'ed native buffer (*buffer, *size) that the
// caller frees. False, with nothing allocated, when the element, the item or its bytes
// are missing or the stream does not decode.
bool JpegLsDecodeFrame(CDicomFile* file, uint32_t index, uint8_t** buffer, uint64_t* size);

// Codes the frame images (entry j, else the file's frame j) of the file's data set without loss into a new
// encapsulated (7FE0,0010) element owned by the caller, after bringing the data set's
// attributes to what is coded: colour (palette and four-sample data included) becomes
// three sample-interleaved 8-bit RGB components, grey one component of Bits Allocated
// bits (16-bit grey as the frames' values from bit 0, High Bit Bits Stored - 1). A list of another length than the data set's frame count sets the count.
// quality only decides how Bits Stored 10 is recorded (12 when not 0, else 16). Null
// when a frame has no image or cannot be coded; the attribute changes stay.
CDicomTag7FE0* JpegLsEncodeAll(CDicomFile* file, const std::vector<MCImage*>& images, uint8_t quality);

// Codes the stored frames of the pixel-data element (one native frame buffer per frame, in the data
// set's layout) without loss into a new encapsulated element owned by the caller, leaving the data set
// as it is: one or three components of 8 or 16 bits, coded at Bits Stored unless a sample needs more.
// Null when the frames cannot be coded.
CDicomTag7FE0* JpegLsEncodeStoredFrames(CDicomFile* file);
