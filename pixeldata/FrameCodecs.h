#pragma once
// Where the decoders of encapsulated pixel data plug into the frame pipeline.
//
// Every codec family has two decode operations of one shape:
//   bool XDecodeAll(CDicomFile* file);
//     decodes every frame of the file's encapsulated (7FE0,0010) element and
//     appends the native frames, in order, to the element's frame buffers
//     (AddFragment). A frame that cannot be decoded is appended as a
//     zero-filled buffer of the full frame size, so later frames keep their
//     index. False only when the pixel data or its items are missing.
//   bool XDecodeFrame(CDicomFile* file, uint32_t index, uint8_t** buffer, uint64_t* size);
//     decodes frame `index` into a new malloc'd native buffer that the caller
//     frees; false (nothing allocated) when the frame cannot be decoded.
// Memory that runs out, in a codec library or for a buffer, throws std::bad_alloc
// from either (nothing appended or allocated): a file is then told as one whose
// memory ran out, never as one whose frames do not decode.
// Native layout: rows top-down, samples interleaved by pixel, 8-bit samples in
// one byte, 9..16-bit samples in two bytes of machine order.
//
// A family whose functions are null is not built yet: its frames stay
// undecoded (null slots), which every caller already handles.

#include <cstdint>

#include "pixeldata/EncapsulatedFrames.h"

class CDicomFile;

using FrameDecodeAllFn = bool (*)(CDicomFile* file);
using FrameDecodeOneFn = bool (*)(CDicomFile* file, uint32_t index, uint8_t** buffer, uint64_t* size);
// Frame `index` decoded whole into the buffer place gives (DecodeOneFrameAt); false as decodeFrame.
using FrameDecodeAtFn = bool (*)(CDicomFile* file, uint32_t index, const FrameBufferPlace& place);

struct FrameCodec {
    const char* name;
    FrameDecodeAllFn decodeAll;
    FrameDecodeOneFn decodeFrame;
    // The decoded frames are exactly the native frames (RLE), so they become images
    // as native frames do: 32-bit grey as 32-bit integers, ARGB and CMYK as bytes.
    bool nativeLayout;
    // Null for a family whose frames are decoded into buffers of their own only.
    FrameDecodeAtFn decodeFrameAt = nullptr;
    // How its frames take their fragments, as its decoders take them.
    FrameFragments fragments = FrameFragments::OnePerFrame;
};

enum class FrameSource {
    Native,        // "NONE", "UNKNOWN" (or no label yet): frames as read
    Encapsulated,  // a codec family (which may not be built yet)
    Unsupported    // any other compression label: nothing is decoded
};

// Classifies a compression label (compared without regard to case); for
// Encapsulated, codec receives the family's entry.
FrameSource FindFrameSource(const char* compressionLabel, const FrameCodec** codec);

// True when the file's pixel data is encapsulated (fragment items) while its transfer syntax names no
// coding a decoder here takes (Deflated Image Frame Compression, the video codings, a syntax not known):
// none of its frames decodes, and no native reading of its bytes is its pixels.
bool HoldsUndecodableCoding(const CDicomFile& file);

// True when the file's pixel data is encapsulated under a video transfer syntax (CTagArray::IsVideo): its
// fragments are one stream that holds every frame the file claims, however many fragments there are.
bool HoldsVideoStream(const CDicomFile& file);
