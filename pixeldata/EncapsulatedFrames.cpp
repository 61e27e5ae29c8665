#include "pixeldata/EncapsulatedFrames.h"

#include <cstdlib>

#include <tbb/parallel_for.h>

#include "dataset/DicomTag7FE0.h"
#include "pixeldata/CodecGlue.h"
#include "pixeldata/DicomFile.h"

namespace {

// Decodes item index (or the joined fragments) into buffer; false when there is no stream.
bool DecodeItem(CDicomFile* file, const CDicomTag7FE0* pixelData, uint32_t index, bool join, uint8_t* buffer,
                uint64_t frameSize, const FrameStreamDecoder& decode)
{
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    uint8_t* joined = nullptr;
    if (!FrameStream(file, pixelData, index, join, &bytes, &length, &joined)) return false;
    const bool decoded = decode(bytes, length, buffer, frameSize);
    std::free(joined);
    return decoded;
}

}  // namespace

bool DecodeAllFramesInto(CDicomFile* file, bool joinSingleFrame, const FrameStreamDecoder& decode)
{
    CDicomTag7FE0* pixelData = file ? file->PixelDataElement() : nullptr;
    if (!pixelData || pixelData->children.empty()) return false;
    const uint64_t frameSize = DecodedFrameSize(file);
    const uint32_t count = file->numberOfFrames > 0 ? uint32_t(file->numberOfFrames) : 0;
    if (frameSize == 0 || count > CDicomFile::kMaxFrames) return false;

    file->decodedBuffers.assign(count, nullptr);
    file->decodedSizes.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        file->decodedBuffers[i] = static_cast<uint8_t*>(std::calloc(frameSize, 1));
        if (!file->decodedBuffers[i]) {
            for (uint8_t*& b : file->decodedBuffers) std::free(b);
            file->decodedBuffers.clear();
            file->decodedSizes.clear();
            return false;
        }
        file->decodedSizes[i] = frameSize;
    }

    auto task = [&](uint32_t i) {
        DecodeItem(file, pixelData, i, joinSingleFrame, file->decodedBuffers[i], frameSize, decode);
    };
    if (count == 1)
        task(0);
    else if (count > 1)
        tbb::parallel_for(uint32_t(0), count, task);

    // The element owns the buffers from here on; the slots keep stale pointers.
    pixelData->ReleaseFragments();
    for (uint32_t i = 0; i < count; ++i) pixelData->AddFragment(file->decodedBuffers[i], int32_t(frameSize));
    return true;
}

bool DecodeOneFrameInto(CDicomFile* file, uint32_t index, bool joinSingleFrame, uint8_t** buffer, uint64_t* size,
                        const FrameStreamDecoder& decode)
{
    if (!buffer || !size) return false;
    *buffer = nullptr;
    *size = 0;
    const CDicomTag7FE0* pixelData = file ? file->PixelDataElement() : nullptr;
    const uint64_t frameSize = DecodedFrameSize(file);
    if (!pixelData || frameSize == 0) return false;
    auto* out = static_cast<uint8_t*>(std::calloc(frameSize, 1));
    if (!out) return false;
    if (!DecodeItem(file, pixelData, index, joinSingleFrame, out, frameSize, decode)) {
        std::free(out);
        return false;
    }
    *buffer = out;
    *size = frameSize;
    return true;
}

bool AppendCodedFrame(std::vector<CompressedFrame>& frames, uint8_t* stream, uint64_t length)
{
    if (!stream || length == 0 || length >= 0xFFFFFFFEu) {
        std::free(stream);
        return false;
    }
    if (length % 2) {
        auto* grown = static_cast<uint8_t*>(std::realloc(stream, length + 1));
        if (!grown) {
            std::free(stream);
            return false;
        }
        stream = grown;
        stream[length++] = 0x00;
    }
    frames.push_back({uint32_t(length), stream});
    return true;
}
