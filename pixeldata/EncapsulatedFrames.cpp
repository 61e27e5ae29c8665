#include "pixeldata/EncapsulatedFrames.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tbb/parallel_for.h>

#include "dataset/DicomTag7FE0.h"
#include "pixeldata/CodecGlue.h"
#include "pixeldata/DicomFile.h"

namespace {

uint64_t UsableLength(const CDicomTag* item)
{
    return item && item->value.bytes && !item->value.IsUndefinedLength() ? item->value.GetLength() : 0;
}

// The first fragment (0-based, item k + 1) of every frame of a multi-frame data set
// whose frames span several fragments: from the basic offset table when it points at
// fragment starts, else from the fragments that begin a JPEG stream (FF D8). Empty
// when the fragments are one per frame or cannot be assigned to frames.
std::vector<size_t> FrameStarts(const CDicomTag7FE0* pixelData, uint32_t count)
{
    if (pixelData->children.empty()) return {};
    const size_t fragments = pixelData->children.size() - 1;
    if (count <= 1 || fragments <= count) return {};
    std::vector<size_t> starts;
    const CDicomTag* table = pixelData->children[0].get();
    if (UsableLength(table) == 4ull * count) {
        uint64_t offset = 0;
        size_t k = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t entry;
            std::memcpy(&entry, table->value.bytes + 4ull * i, 4);
            while (k < fragments && offset < entry) offset += 8 + pixelData->children[++k]->value.GetLength();
            if (k >= fragments || offset != entry || (i > 0 && k <= starts.back())) break;
            starts.push_back(k);
        }
        if (starts.size() == count) return starts;
        starts.clear();
    }
    for (size_t k = 0; k < fragments; ++k) {
        const CDicomTag* item = pixelData->children[k + 1].get();
        if (UsableLength(item) >= 2 && item->value.bytes[0] == 0xFF && item->value.bytes[1] == 0xD8)
            starts.push_back(k);
    }
    if (starts.size() == count && starts[0] == 0) return starts;
    return {};
}

// Decodes frame index into buffer: its item, the joined fragments of a single
// frame, or the fragments starts assigns to it. False when there is no stream.
bool DecodeItem(CDicomFile* file, const CDicomTag7FE0* pixelData, uint32_t index, bool join,
                const std::vector<size_t>& starts, uint8_t* buffer, uint64_t frameSize,
                const FrameStreamDecoder& decode)
{
    if (!starts.empty()) {
        const size_t first = starts[index] + 1;
        const size_t end = index + 1 < starts.size() ? starts[index + 1] + 1 : pixelData->children.size();
        std::vector<uint8_t> stream;
        for (size_t k = first; k < end; ++k) {
            const CDicomTag* item = pixelData->children[k].get();
            stream.insert(stream.end(), item->value.bytes, item->value.bytes + UsableLength(item));
        }
        return !stream.empty() && decode(stream.data(), stream.size(), buffer, frameSize);
    }
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    uint8_t* joined = nullptr;
    if (!FrameStream(file, pixelData, index, join, &bytes, &length, &joined)) return false;
    const bool decoded = decode(bytes, length, buffer, frameSize);
    std::free(joined);
    return decoded;
}

}  // namespace

bool DecodeAllFramesInto(CDicomFile* file, bool fragmentedFrames, const FrameStreamDecoder& decode)
{
    CDicomTag7FE0* pixelData = file ? file->PixelDataElement() : nullptr;
    if (!pixelData || pixelData->children.empty()) return false;
    const uint64_t frameSize = DecodedFrameSize(file);
    const uint32_t claimed = file->numberOfFrames > 0 ? uint32_t(file->numberOfFrames) : 0;
    // Buffers only for the frames that have items: the frames claimed past them are missing.
    const uint32_t count = file->FramesPresent();
    if (frameSize == 0 || claimed > CDicomFile::kMaxFrames) return false;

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

    const std::vector<size_t> starts = fragmentedFrames ? FrameStarts(pixelData, count) : std::vector<size_t>();
    // One verdict per frame, each written by its own task only.
    std::vector<char> decoded(count, 0);
    auto task = [&](uint32_t i) {
        decoded[i] =
            DecodeItem(file, pixelData, i, fragmentedFrames, starts, file->decodedBuffers[i], frameSize, decode);
        // A frame that fails stays zero in its place, whatever its decoder wrote before it gave up.
        if (!decoded[i])
            std::memset(file->decodedBuffers[i], 0, frameSize);
    };
    if (count == 1)
        task(0);
    else if (count > 1)
        tbb::parallel_for(uint32_t(0), count, task);

    // The element owns the buffers from here on; the slots keep stale pointers.
    pixelData->ReleaseFragments();
    for (uint32_t i = 0; i < count; ++i) pixelData->AddFragment(file->decodedBuffers[i], int32_t(frameSize));
    file->undecodedFrames = uint32_t(std::count(decoded.begin(), decoded.end(), 0)) + file->FramesMissing();
    return true;
}

bool DecodeOneFrameInto(CDicomFile* file, uint32_t index, bool fragmentedFrames, uint8_t** buffer, uint64_t* size,
                        const FrameStreamDecoder& decode)
{
    if (!buffer || !size) return false;
    *buffer = nullptr;
    *size = 0;
    const CDicomTag7FE0* pixelData = file ? file->PixelDataElement() : nullptr;
    const uint64_t frameSize = DecodedFrameSize(file);
    if (!pixelData || pixelData->children.empty() || frameSize == 0) return false;
    auto* out = static_cast<uint8_t*>(std::calloc(frameSize, 1));
    if (!out) return false;
    const uint32_t count = file->numberOfFrames > 0 ? uint32_t(file->numberOfFrames) : 0;
    const std::vector<size_t> starts = fragmentedFrames ? FrameStarts(pixelData, count) : std::vector<size_t>();
    if ((!starts.empty() && index >= starts.size()) ||
        !DecodeItem(file, pixelData, index, fragmentedFrames, starts, out, frameSize, decode)) {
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

bool CopyFrameStreams(const CDicomFile* file, bool fragmentedFrames, std::vector<CompressedFrame>& frames)
{
    frames.clear();
    const CDicomTag7FE0* pixelData = file ? file->PixelDataElement() : nullptr;
    const uint32_t count = file && file->numberOfFrames > 0 ? uint32_t(file->numberOfFrames) : 0;
    if (!pixelData || pixelData->children.empty() || count == 0) return false;
    // A multi-frame data set whose fragments cannot be told apart by frame has no stream per frame.
    const std::vector<size_t> starts = fragmentedFrames ? FrameStarts(pixelData, count) : std::vector<size_t>();
    if (starts.empty() && count > 1 && pixelData->children.size() - 1 != count) return false;
    frames.reserve(count);
    for (uint32_t index = 0; index < count; ++index) {
        uint8_t* stream = nullptr;
        uint64_t length = 0;
        if (!starts.empty()) {
            const size_t end = index + 1 < starts.size() ? starts[index + 1] + 1 : pixelData->children.size();
            for (size_t k = starts[index] + 1; k < end; ++k)
                length += UsableLength(pixelData->children[k].get());
            stream = length ? static_cast<uint8_t*>(std::malloc(length)) : nullptr;
            uint64_t at = 0;
            for (size_t k = starts[index] + 1; stream && k < end; ++k) {
                const CDicomTag* item = pixelData->children[k].get();
                const uint64_t part = UsableLength(item);
                if (part) std::memcpy(stream + at, item->value.bytes, part);
                at += part;
            }
        } else {
            const uint8_t* at = nullptr;
            uint8_t* joined = nullptr;
            if (FrameStream(file, pixelData, index, true, &at, &length, &joined) && length) {
                stream = static_cast<uint8_t*>(std::malloc(length));
                if (stream) std::memcpy(stream, at, length);
            }
            std::free(joined);
        }
        // AppendCodedFrame frees the block it refuses (none, or too long for an item).
        if (!stream || !AppendCodedFrame(frames, stream, length)) {
            FreeCompressedFrames(frames);
            return false;
        }
    }
    return true;
}
