#pragma once
// What the codecs of encapsulated pixel data share: the size of a decoded frame,
// the fragment item of a frame, decoding every frame into the pixel-data element,
// the working copy of a frame image for an encoder, and the builder of a new
// encapsulated element.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/RawBitmap.h"

class CDicomFile;
class CDicomHeader;
class CDicomTag;
class CDicomTag7FE0;
class MCImage;

// Bytes of one decoded frame: Rows x Columns x samples (0 counts as 1) x Bits
// Allocated / 8, three times that when the data set says at most one sample but
// is neither monochrome nor PALETTE COLOR. 0 for an empty geometry or a frame
// larger than any image block can hold.
uint64_t EncapsulatedFrameSize(const CDicomHeader* dataSet);

// The bytes of the item of frame `index` (item index + 1); false when the item is
// missing or empty.
bool FrameFragment(const CDicomTag7FE0* pixelData, uint32_t index, const uint8_t*& bytes, uint64_t& length);

// Decodes one frame into a zero-filled buffer of frameSize bytes. Whatever it
// leaves there is the frame: an undecodable frame stays zero.
using FrameDecoder = std::function<void(uint32_t index, uint8_t* buffer, uint64_t frameSize)>;

// Decodes every frame of the file (one task per frame, in parallel for more than
// one frame) and appends the buffers, in frame order, to the pixel-data element,
// so a frame that cannot be decoded is a zero frame in its place. The file's
// decodedBuffers and decodedSizes are the per-frame slots meanwhile. False, with
// nothing appended, when there is no pixel-data element, it has no item, the
// frame size is 0 or a buffer cannot be allocated.
bool DecodeAllFramesInto(CDicomFile* file, const FrameDecoder& decode);

// One frame for single-frame access: a new zero-filled malloc'd buffer of the
// frame size, filled by decode; false (nothing allocated) when there is no item
// 0 (pixel data without items), the frame size is 0 or memory runs out.
bool DecodeOneFrameInto(CDicomFile* file, uint32_t index, uint8_t** buffer, uint64_t* size,
                        const std::function<bool(uint8_t* buffer, uint64_t frameSize)>& decode);

// The image of frame j for an encoder: entry j of the list, else the file's own
// frame (decoded on demand), copied and resampled to Columns x Rows. Null when
// there is no such image, it has no bitmap, or the copy or resampling fails.
std::unique_ptr<MCImage> EncoderWorkingCopy(CDicomFile* file, const std::vector<MCImage*>& images, uint32_t j);

// Brings a working copy to grey samples of 8, 16 or 32 bits (32: only from 32-bit
// grey integers), or to 24-bit R, G, B. False when the image cannot be brought
// there; the image may then be changed.
bool PrepareGreySamples(MCImage& image, int bits);
bool PrepareRgbSamples(MCImage& image);

// Element puts for the encoders' data set changes; the pixel module is re-read.
void PutUnsigned16(CDicomHeader* dataSet, uint16_t group, uint16_t element, uint16_t value);
void PutText(CDicomHeader* dataSet, uint16_t group, uint16_t element, const char* text);
// (0028,0008) and the cached number of frames.
void SetFrameCount(CDicomHeader* dataSet, uint32_t count);

// Builds a new encapsulated (7FE0,0010): item 0 for the basic offset table and
// one item per frame. The element keeps the dictionary's VR.
class EncapsulatedElementBuilder {
public:
    explicit EncapsulatedElementBuilder(uint32_t frames);
    ~EncapsulatedElementBuilder();
    EncapsulatedElementBuilder(const EncapsulatedElementBuilder&) = delete;
    EncapsulatedElementBuilder& operator=(const EncapsulatedElementBuilder&) = delete;

    // Frame j's stream: a malloc'd block that the element takes over, padded to
    // even length with 0x00. False (the block freed) when padding fails or the
    // stream is too long for an item.
    bool SetFrame(uint32_t j, uint8_t* stream, uint64_t length);
    // Writes the basic offset table into item 0 and hands the element over.
    // Null when the table cannot be allocated.
    CDicomTag7FE0* Finish();

private:
    std::unique_ptr<CDicomTag7FE0> element_;
    uint32_t frames_;
};
