#pragma once
// Decoding the frames of encapsulated pixel data into native frame buffers, the
// part the codec glue shares: which frames are there, whether their streams' own
// headers bear out the frame size before anything is allocated, and one zero-filled
// buffer of the frame size per frame, which the codec fills as far as the stream allows.

#include <cstdint>
#include <functional>
#include <vector>

#include "pixeldata/EncapsulatedPixelData.h"
#include "pixeldata/StreamBytes.h"

class CDicomFile;

// Decodes one frame's stream into a buffer of frameSize bytes; false when the frame could
// not be decoded whole. Whatever it leaves in the buffer is the frame: the buffer is
// zero-filled first unless the decoder is one that writes every byte (DecoderFill).
using FrameStreamDecoder =
    std::function<bool(const uint8_t* stream, uint64_t length, uint8_t* buffer, uint64_t frameSize)>;

// How a decoder leaves the buffer of a frame it decoded.
enum class DecoderFill {
    Partly,  // it may leave bytes as they were: they must be zero
    Whole    // it writes every byte of the frame: nothing to zero first
};

// Where a frame a DecoderFill::Whole decoder writes is to go: frameSize bytes the caller owns (the
// pixels of the image the frame becomes), or null when they cannot be had.
using FrameBufferPlace = std::function<uint8_t*(uint64_t frameSize)>;

// Whether one frame's stream carries the frame the data set describes, read from the stream's own
// header (false too when the header cannot be read). The data set sizes a buffer only once a
// stream has borne it out.
using FrameStreamCheck = std::function<bool(const uint8_t* stream, uint64_t length)>;

// How the fragments of encapsulated pixel data make frames.
enum class FrameFragments {
    OnePerFrame,     // frame i is item i + 1
    JoinSingle,      // the same, but a single-frame data set's fragments are joined
    SpanningFrames   // as JoinSingle, and a multi-frame data set with more fragments than frames has
                     // them assigned by its basic offset table, or else by the fragments that start a
                     // JPEG stream (FF D8)
};

// The frames of encapsulated pixel data that hold coded bytes (a frame whose item is empty, or whose
// assigned fragments all are, is not there), never more than claimed, and the frames up to the last
// of them: those a decode keeps in their places. With oneStream (a video, HoldsVideoStream) the
// fragments are one stream of every frame claimed: all of them are there once any fragment holds bytes.
struct CodedFrameCount {
    uint32_t held = 0;
    uint32_t extent = 0;
};
CodedFrameCount CountCodedFrames(const CDicomTag7FE0* pixelData, uint32_t claimed, bool oneStream = false);

// Reads the header of each of the count frames a decode makes a buffer for (CDicomFile::FramesToDecode)
// before any is allocated. True when at least one stream carries the frame and the frames that would stand as
// zero frames (no stream, a header that cannot be read or that contradicts the data set) are no more
// than those that carry it: the data set's frame size is borne out by the streams, and the zero frames
// cost no more than the frames decoded.
bool FrameStreamsFit(const CDicomFile* file, uint32_t count, FrameFragments fragments, const FrameStreamCheck& check);

// Decodes every frame of the file to decode (one task per frame, in parallel for more than
// one frame) and appends the buffers, in frame order, to the pixel-data element, replacing
// the frames of an earlier decode: a frame whose item is missing or whose stream does not
// carry the frame or not decode is a zero frame in its place, counted in the file's
// undecodedFrames with the frames claimed past the last one there. The file's
// decodedBuffers and decodedSizes are the per-frame slots meanwhile. Frames take their
// fragments as `fragments` says. False, with nothing appended, when there is no
// pixel-data element, it has no item, the frame size is 0 or the streams do not bear the
// frame size out (FrameStreamsFit: every claimed frame then counts as undecoded). Memory
// that runs out, for a buffer or in a decoder, throws std::bad_alloc, nothing appended.
bool DecodeAllFramesInto(CDicomFile* file, FrameFragments fragments, const FrameStreamCheck& check,
                         const FrameStreamDecoder& decode, DecoderFill fill = DecoderFill::Partly);

// Hands frame `index`'s stream (fragments as above) to use. False when the frame has no stream, else what
// use returns.
bool WithFrameStream(const CDicomFile* file, uint32_t index, FrameFragments fragments, const FrameStreamCheck& use);

// Hands the stream of each of the first count frames (fragments as above), in frame order, to use with the
// frame's index, as bytes read where they lie (in memory or in the file the frames were left in) only as
// far as use asks for them: a header reader finds its header however far into the frame it lies, at the
// cost of the segment heads it skips. use returns false to end the walk. A frame without a stream is
// passed over; one whose bytes the file no longer gives leaves the stream Unreadable.
using FrameBytesUse = std::function<bool(uint32_t index, CStreamBytes& stream)>;
void ForEachFrameStream(const CDicomFile* file, uint32_t count, FrameFragments fragments, const FrameBytesUse& use);

// Frame `index` alone (fragments as above): a new malloc'd buffer of the frame size that
// the caller frees. False (nothing allocated) when the pixel data or the item is missing,
// check refuses the stream or decode returns false; std::bad_alloc (nothing allocated)
// when memory runs out.
bool DecodeOneFrameInto(CDicomFile* file, uint32_t index, FrameFragments fragments, uint8_t** buffer,
                        uint64_t* size, const FrameStreamCheck& check, const FrameStreamDecoder& decode,
                        DecoderFill fill = DecoderFill::Partly);

// The same for a decoder that writes the whole frame, into the buffer place gives once check has
// accepted the stream. False when there is no such stream or buffer, or decode returns false (the
// buffer then holds any part of the frame: the caller lets it go).
bool DecodeOneFrameAt(CDicomFile* file, uint32_t index, FrameFragments fragments, const FrameStreamCheck& check,
                      const FrameStreamDecoder& decode, const FrameBufferPlace& place);

// Appends a coded frame (a malloc'd block the list takes over), padded to even length
// with one 0x00 byte. False, with the block freed, when it is empty or too long for an
// item; memory that runs out throws std::bad_alloc, the block freed.
bool AppendCodedFrame(std::vector<CompressedFrame>& frames, uint8_t* stream, uint64_t length);

// The coded stream of every frame, each copied once into a malloc'd block padded to an even length, one
// per frame of the data set, which the caller takes over: its item, the fragments of a single-frame data
// set joined, or (JPEG, fragmentedFrames) the fragments the basic offset table or the stream starts
// assign to it. False, with frames empty, when a frame has no stream, or the data set has more
// fragments than frames that cannot be assigned to them; memory that runs out throws std::bad_alloc,
// frames empty.
bool CopyFrameStreams(const CDicomFile* file, bool fragmentedFrames, std::vector<CompressedFrame>& frames);
