#pragma once
// JPEG pixel data of a data set (baseline, extended and lossless, 8 to 16 bits):
// decoding its frames into native frame buffers and encoding frame images into a
// new encapsulated (7FE0,0010).

#include <cstdint>
#include <vector>

#include "pixeldata/EncapsulatedFrames.h"

class CDicomFile;
class CDicomTag7FE0;
class MCImage;

// Decodes every frame (frames in parallel) and appends the native frames to the
// pixel-data element's frame buffers: 1 byte per sample for 8 bits allocated, 2
// bytes (machine order) above; colour as R, G, B (lossy YCbCr converted, lossless
// as coded). A frame whose item is missing or whose stream does not decode is a
// zero frame in its place. A single-frame data set with several fragments is
// decoded from their concatenation. False when there is no pixel-data element or
// it has no item.
bool JpegDecodeAll(CDicomFile* file);

// Whether a stream's frame header (SOFn, or with jpegLs SOF55) carries the frame the data set
// describes (StreamCarriesFrame, precision compared), the stream holds at least the coded bits its
// header's frame needs (JpegFrameHeader::leastCodedBits) and, for JPEG, the library decodes its
// process: read before a buffer is allocated for it.
FrameStreamCheck JpegFrameHeaderCheck(const CDicomFile* file, bool jpegLs);

// Frame `index` alone into a new malloc'd buffer of the frame size (the caller
// frees it); false when the pixel data or the item is missing or the stream does not
// decode; std::bad_alloc when memory runs out.
bool JpegDecodeFrame(CDicomFile* file, uint32_t index, uint8_t** buffer, uint64_t* size);

// The same into the buffer place gives (DecodeOneFrameAt), which the decoder fills whole.
bool JpegDecodeFrameAt(CDicomFile* file, uint32_t index, const FrameBufferPlace& place);

// Encodes the frame images (entry j, or the file's own frame j when the entry is
// null) at quality 0 (lossless) or 1..100 (baseline). Changes the data set first:
// more than 12 stored bits code lossless under 1.2.840.10008.1.2.4.70, a lossy
// 12-bit stream is labelled 1.2.840.10008.1.2.4.51; palette and
// four-sample data become three samples; colour becomes 8-bit planar configuration
// 0, "RGB" (lossless syntax) or "YBR_FULL_422"; grey becomes 8 or 16 bits
// allocated with 8, 12 or 16 stored bits, 16-bit grey coded as the frames' values
// from bit 0 (High Bit Bits Stored - 1). The list's length sets the number of
// frames. Signed grey that a lossy coding would bring back at the other end of its
// range (JpegStreamWrapsValues, checked on every frame) is coded lossless instead,
// under 1.2.840.10008.1.2.4.70, with the attributes the lossy coding changed put back
// first and the file's signedSamplesCodedLossless set. Null when any frame cannot be
// encoded (the data set stays changed).
CDicomTag7FE0* JpegEncodeAll(CDicomFile* file, const std::vector<MCImage*>& images, uint8_t quality);

// Codes the stored frames of the pixel-data element (one native frame buffer per
// frame) sample for sample at quality 0: 8- or 16-bit grey, or three 8- or 16-bit
// samples of either planar configuration, colour left as the data set names it (no
// colour transform) with planar configuration 0; 16-bit grey is coded at 12 bits only
// when no word uses a bit above them, else with the 16-bit build, and 16-bit colour
// always with it. Bits Stored is kept, except that 8-bit grey stores 8 bits and 16-bit
// grey 12 or 16 as the lossless coding of images does: such grey is coded as its
// values (signed ones sign-extended), which the new Bits Stored reads as the old one
// read the stored samples. At quality 1..100, R, G, B of
// 16 or 32 bits are reduced to the top 8 of their stored bits and coded baseline as
// "YBR_FULL_422", as colour images are; 8-bit grey, and 12-bit grey in the extended
// syntax, are coded as stored. Signed grey that the lossy coding would bring back at the
// other end of its range is coded lossless instead, as JpegEncodeAll does. Null when the
// frames cannot be coded (the data set may be changed).
CDicomTag7FE0* JpegEncodeStoredFrames(CDicomFile* file, uint8_t quality);
