#pragma once
// Decoding the frames of encapsulated pixel data into native frame buffers, the
// part the JPEG and RLE glue share: one zero-filled buffer of the frame size per
// frame, which the codec fills as far as the stream allows.

#include <cstdint>
#include <functional>
#include <vector>

#include "pixeldata/EncapsulatedPixelData.h"

class CDicomFile;

// Decodes one frame's stream into a zero-filled buffer of frameSize bytes; false when
// the frame could not be decoded whole. Whatever it leaves in the buffer is the frame.
using FrameStreamDecoder =
    std::function<bool(const uint8_t* stream, uint64_t length, uint8_t* buffer, uint64_t frameSize)>;

// Decodes every frame of the file (one task per frame, in parallel for more than one
// frame) and appends the buffers, in frame order, to the pixel-data element, replacing
// the frames of an earlier decode: a frame whose item is missing or whose stream does
// not decode is a zero frame in its place, counted in the file's undecodedFrames
// (decode returned false for it). The file's decodedBuffers and decodedSizes
// are the per-frame slots meanwhile. Frame i is item i + 1, unless fragmentedFrames
// allows frames of several fragments (JPEG): a single-frame data set is then decoded
// from all its fragments joined, and a multi-frame data set with more fragments than
// frames has them assigned by its basic offset table, or else by the fragments that
// start a JPEG stream. False, with nothing appended, when there is no pixel-data
// element, it has no item, the frame size is 0 or a buffer cannot be allocated.
bool DecodeAllFramesInto(CDicomFile* file, bool fragmentedFrames, const FrameStreamDecoder& decode);

// Frame `index` alone (fragments as above): a new zero-filled malloc'd buffer of the
// frame size that the caller frees. False (nothing allocated) when the pixel data, the item or memory is
// missing or decode returns false.
bool DecodeOneFrameInto(CDicomFile* file, uint32_t index, bool fragmentedFrames, uint8_t** buffer, uint64_t* size,
                        const FrameStreamDecoder& decode);

// Appends a coded frame (a malloc'd block the list takes over), padded to even length
// with one 0x00 byte. False, with the block freed, when it cannot be padded or is too
// long for an item.
bool AppendCodedFrame(std::vector<CompressedFrame>& frames, uint8_t* stream, uint64_t length);

// The coded stream of every frame, each copied once into a malloc'd block padded to an even length, one
// per frame of the data set, which the caller takes over: its item, the fragments of a single-frame data
// set joined, or (JPEG, fragmentedFrames) the fragments the basic offset table or the stream starts
// assign to it. False, with frames empty, when a frame has no stream, or the data set has more
// fragments than frames that cannot be assigned to them.
bool CopyFrameStreams(const CDicomFile* file, bool fragmentedFrames, std::vector<CompressedFrame>& frames);
