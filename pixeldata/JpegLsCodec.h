#pragma once
// JPEG-LS coding of frames held in memory through CharLS. The library keeps no state
// between calls, so frames can be coded from several threads at once.

#include <cstdint>

// Decodes one stream into out (capacity bytes, zero-filled by the caller): samples of
// more than 8 bits take 2 bytes each (machine order). Colour samples come out
// interleaved by pixel, or one plane per component when planar is true, whatever
// interleave mode the stream was coded with. A decoded image larger than the buffer
// fills only what fits. False when the stream cannot be decoded (a stream that does
// not end with its end-of-image marker, a cut one, is not tried); the buffer may then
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
