// One frame on demand: the frame's image, decoded into its slot on first use.

#include <cstdlib>
#include <mutex>
#include <utility>

#include "dataset/DicomTag7FE0.h"
#include "dataset/ProcessObjects.h"
#include "imaging/RawBitmap.h"
#include "pixeldata/CodecGlue.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/FrameCodecs.h"
#include "pixeldata/FrameExtraction.h"
#include "pixeldata/FramePipeline.h"

MCImage* CDicomFile::GetFrame(uint32_t index)
{
    const int32_t count = numberOfFrames;
    // Single-frame files are decoded without the process-wide lock, so the
    // series model can ask for frame 0 of many files at once.
    std::unique_lock<std::recursive_mutex> lock(FrameCodecMutex, std::defer_lock);
    if (count > 1) lock.lock();
    if (count <= 0 || index >= uint32_t(count)) return nullptr;
    if (uint32_t(count) > kMaxFrames) return nullptr;
    if (index < frames.size() && frames[index]) return frames[index];
    // A frame claimed past the data is missing: no slot, no decode. The slots, once made, are the
    // frames present.
    if (index >= frames.size()) {
        const uint32_t present = FramesToDecode();
        if (index >= present) return nullptr;
        frames.resize(present, nullptr);
    }
    DecodeOneFrame(this, index);
    return frames[index];
}

namespace {

// A frame whose decoded bytes are the image's pixels as they stand is decoded straight into the
// image's block, with no buffer of its own to copy from. False, with nothing done, for every other
// frame; true once the frame was tried (its slot then holds the image when it decoded).
bool DecodeIntoImage(CDicomFile* file, uint32_t index, const FrameCodec* codec, int depth)
{
    if (!codec || !codec->decodeFrameAt || VariantFor(file, codec->nativeLayout, depth) != FrameVariant::Byte)
        return false;
    const uint64_t pixels = uint64_t(uint32_t(file->rows)) * uint32_t(file->columns);
    const uint32_t bytes = JpegBytesAsImage(file);
    if (bytes == 0 || file->rows <= 0 || file->columns <= 0 || int(bytes) * 8 != depth ||
        DecodedFrameSize(file) != pixels * bytes)
        return false;
    RawBitmapPtr block;
    const bool decoded = codec->decodeFrameAt(file, index, [&](uint64_t frameSize) -> uint8_t* {
        block.reset(NewByteImageBlock(file, depth));
        return block && block->dataSize == frameSize ? RawBitmapPixels(block.get()) : nullptr;
    });
    if (decoded) StoreByteImageBlock(file, index, block.release(), depth);
    return true;
}

}  // namespace

bool DecodeOneFrame(CDicomFile* file, uint32_t index)
{
    if (!file || file->frames.empty() || file->numberOfFrames <= 0 || index >= uint32_t(file->numberOfFrames) ||
        index >= file->frames.size())
        return false;
    const int depth = FrameDepth(file);
    const FrameCodec* codec = nullptr;
    switch (FindFrameSource(file->compressionLabel, &codec)) {
    case FrameSource::Native: {
        // A frame left in the file is read for its decoding alone: its buffer is this caller's slot.
        CDicomTag7FE0* pixelData = file->PixelDataElement();
        const bool fromFile = pixelData && pixelData->framesFile && index < pixelData->buffers.size() &&
                              !pixelData->buffers[index];
        if (fromFile && !(pixelData->buffers[index] = pixelData->ReadFrameFromFile(index))) break;
        FrameToImage(file, index, VariantFor(file, true, depth), depth);
        if (fromFile) std::free(std::exchange(pixelData->buffers[index], nullptr));
        break;
    }
    case FrameSource::Encapsulated: {
        if (DecodeIntoImage(file, index, codec, depth)) break;
        uint8_t* buffer = nullptr;
        uint64_t size = 0;
        if (!codec || !codec->decodeFrame || !codec->decodeFrame(file, index, &buffer, &size) || !buffer) {
            std::free(buffer);
            break;
        }
        uint64_t outSize = 0;
        const FrameVariant variant = VariantFor(file, codec->nativeLayout, depth);
        if (variant == FrameVariant::Grey32) {
            StoreGrey32Image(file, index, buffer, size);
        } else if (variant == FrameVariant::Byte) {
            uint8_t* bytes = YbrToRgb(file, buffer, size, &outSize);
            std::free(buffer);
            StoreByteImage(file, index, bytes, outSize, depth);
        } else {
            uint8_t* words = file->WidenFrameToWords(buffer, size, &outSize);
            std::free(buffer);
            StoreWordImage(file, index, words, outSize);
        }
        break;
    }
    case FrameSource::Unsupported:
        break;
    }
    const double ratio = file->pixelAspectRatio;
    if (file->applyPixelAspect && ratio != 1.0 && ratio != 0.0) ApplyPixelAspect(file, index, ratio);
    return file->frames[index] != nullptr;
}
