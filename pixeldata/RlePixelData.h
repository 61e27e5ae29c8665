#pragma once
// RLE pixel data of a data set (1.2.840.10008.1.2.5): decoding its frames into
// native frame buffers and encoding frame images into a new encapsulated
// (7FE0,0010). Fragments follow the byte-plane rule (RleFragment.h).

#include <cstdint>
#include <vector>

class CDicomFile;
class CDicomTag7FE0;
class MCImage;

// Decodes every frame into the pixel-data element's frame buffers in native
// layout (the data set's planar configuration, little-endian samples). A frame
// whose item is missing or whose fragment cannot be decoded is a zero frame in its
// place. False when there is no pixel-data element or it has no item.
bool RleDecodeAll(CDicomFile* file);

// Frame `index` alone into a new malloc'd buffer of the frame size (the caller
// frees it); false when the pixel data, the item or memory is missing or the
// fragment's header cannot be used.
bool RleDecodeFrame(CDicomFile* file, uint32_t index, uint8_t** buffer, uint64_t* size);

// Encodes the data set's frames from the images (entry j, or the file's own frame
// j when the entry is null). Changes the data set first: colour becomes three
// 8-bit samples with planar configuration 1, "RGB" or else "YBR_FULL"; grey keeps
// 8, 16 or 32 bits allocated (9..15 become 16); a PALETTE COLOR data set gets its
// lookup tables from the first frame. Null when any frame cannot be encoded (the
// data set stays changed).
CDicomTag7FE0* RleEncodeAll(CDicomFile* file, const std::vector<MCImage*>& images);

// Codes the stored frames of the pixel-data element (one native frame buffer per frame, in the data
// set's layout) sample for sample into a new encapsulated element owned by the caller; the data set is
// not changed, but for native YBR_FULL_422 (8 bits, interleaved, an even number of columns), coded as
// the YBR_FULL its chroma gives every pixel and labelled so. Null for samples other than 8, 16 or 32
// bits or when a frame cannot be coded.
CDicomTag7FE0* RleEncodeStoredFrames(CDicomFile* file);
