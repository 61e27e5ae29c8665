#include "pixeldata/EncapsulatedFrames.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <tbb/parallel_for.h>

#include "dataset/DicomTag7FE0.h"
#include "pixeldata/CodecGlue.h"
#include "pixeldata/DicomFile.h"

namespace {

// The bytes of an item's value, held in memory or left in the file.
uint64_t UsableLength(const CDicomTag7FE0* pixelData, const CDicomTag* item)
{
    return pixelData->ItemLength(item);
}

// Fragment k (item k + 1) begins a JPEG stream (FF D8).
bool BeginsJpegStream(const CDicomTag7FE0* pixelData, size_t k)
{
    const CDicomTag* item = pixelData->children[k + 1].get();
    if (UsableLength(pixelData, item) < 2) return false;
    if (item->value.bytes) return item->value.bytes[0] == 0xFF && item->value.bytes[1] == 0xD8;
    return k < pixelData->fragmentHeads.size() && pixelData->fragmentHeads[k] == 0xD8FF;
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
    if (UsableLength(pixelData, table) == 4ull * count && table->value.bytes) {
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
    for (size_t k = 0; k < fragments; ++k)
        if (BeginsJpegStream(pixelData, k)) starts.push_back(k);
    if (starts.size() == count && starts[0] == 0) return starts;
    return {};
}

uint32_t ClaimedFrames(const CDicomFile* file)
{
    return file->numberOfFrames > 0 ? uint32_t(file->numberOfFrames) : 0;
}

// The stream of a frame's items [first, end) as its header readers ask for it: bytes inside one item held
// in memory where they lie, others copied into a window of a few KiB from the items in memory or in the
// file, so that a walk over the stream's segments reads little more than the segments' heads.
class FrameItemBytes final : public CStreamBytes {
public:
    FrameItemBytes(const CDicomTag7FE0* pixelData, size_t first, size_t end) : pixelData_(pixelData)
    {
        for (size_t k = first; k < end; ++k) {
            const CDicomTag* item = pixelData->children[k].get();
            const uint64_t length = UsableLength(pixelData, item);
            if (length == 0) continue;
            items_.push_back({item, length_});
            length_ += length;
        }
    }

    uint64_t Length() const override { return length_; }

    const uint8_t* At(uint64_t offset, uint64_t count) override
    {
        if (count == 0 || offset >= length_ || count > length_ - offset) return nullptr;
        size_t k = ItemAt(offset);
        const CDicomTag* item = items_[k].item;
        if (item->value.bytes && offset + count <= End(k)) return item->value.bytes + (offset - items_[k].start);
        if (offset >= windowStart_ && offset + count <= windowStart_ + window_.size())
            return window_.data() + (offset - windowStart_);
        // A window reaches past what is asked for: the segment heads a walk reads next mostly lie in it.
        const uint64_t want = std::min(std::max(count, kWindowBytes), length_ - offset);
        window_.clear();
        windowStart_ = offset;
        for (uint64_t at = offset; window_.size() < want; at = End(k++)) {
            const CDicomTag* part = items_[k].item;
            const uint64_t from = at - items_[k].start;
            const uint64_t take = std::min(End(k) - at, want - window_.size());
            if (part->value.bytes) {
                window_.insert(window_.end(), part->value.bytes + from, part->value.bytes + from + take);
            } else if (!pixelData_->AppendItemFromFile(part, window_, take, from)) {
                window_.clear();
                unreadable_ = true;
                return nullptr;
            }
        }
        return window_.data();
    }

private:
    static constexpr uint64_t kWindowBytes = 4 * 1024;
    struct Item {
        const CDicomTag* item;
        uint64_t start;  // within the stream
    };

    uint64_t End(size_t k) const { return k + 1 < items_.size() ? items_[k + 1].start : length_; }
    // The item that holds byte offset (< length_).
    size_t ItemAt(uint64_t offset) const
    {
        const auto after = std::upper_bound(items_.begin(), items_.end(), offset,
                                            [](uint64_t at, const Item& item) { return at < item.start; });
        return size_t(after - items_.begin()) - 1;
    }

    const CDicomTag7FE0* pixelData_;
    std::vector<Item> items_;
    uint64_t length_ = 0;
    std::vector<uint8_t> window_;
    uint64_t windowStart_ = 0;
};

// Where the frames of a file find their streams: frames are assigned their fragments by the
// frames the file claims.
class FrameStreams {
public:
    FrameStreams(const CDicomFile* file, FrameFragments fragments)
        : file_(file),
          pixelData_(file ? file->PixelDataElement() : nullptr),
          join_(fragments != FrameFragments::OnePerFrame)
    {
        if (pixelData_ && fragments == FrameFragments::SpanningFrames)
            starts_ = FrameStarts(pixelData_, ClaimedFrames(file));
    }

    // Hands frame index's stream to use: its item, the joined fragments of a single frame, or the
    // fragments the frame starts assign to it. False when there is no stream, else what use returns.
    bool With(uint32_t index, const FrameStreamCheck& use) const
    {
        if (!pixelData_) return false;
        if (pixelData_->framesFile) return WithFromFile(index, use);
        if (!starts_.empty()) {
            if (index >= starts_.size()) return false;
            const size_t first = starts_[index] + 1;
            const size_t end = index + 1 < starts_.size() ? starts_[index + 1] + 1 : pixelData_->children.size();
            std::vector<uint8_t> stream;
            for (size_t k = first; k < end; ++k) {
                const CDicomTag* item = pixelData_->children[k].get();
                stream.insert(stream.end(), item->value.bytes, item->value.bytes + UsableLength(pixelData_, item));
            }
            return !stream.empty() && use(stream.data(), stream.size());
        }
        const uint8_t* bytes = nullptr;
        uint64_t length = 0;
        uint8_t* joined = nullptr;
        if (!FrameStream(file_, pixelData_, index, join_, &bytes, &length, &joined)) return false;
        // Freed on every way out, a decoder's std::bad_alloc included.
        const std::unique_ptr<uint8_t, decltype(&std::free)> owned(joined, &std::free);
        return use(bytes, length);
    }

    // Hands frame index's stream to use as bytes read where they lie, only as far as use asks for them.
    // False when the frame has no stream, else what use returns.
    bool Bytes(uint32_t index, const std::function<bool(CStreamBytes&)>& use) const
    {
        size_t first = 0, end = 0;
        if (!pixelData_ || !FrameItems(index, first, end)) return false;
        FrameItemBytes bytes(pixelData_, first, end);
        return bytes.Length() > 0 && use(bytes);
    }

private:
    // The items of frame index, as With takes them: [first, end) of the element's children; false when
    // the frame has none.
    bool FrameItems(uint32_t index, size_t& first, size_t& end) const
    {
        const size_t items = pixelData_->children.size();
        if (!starts_.empty()) {
            if (index >= starts_.size()) return false;
            first = starts_[index] + 1;
            end = index + 1 < starts_.size() ? starts_[index + 1] + 1 : items;
            return true;
        }
        if (uint64_t(index) + 1 >= items) return false;
        if (join_ && index == 0 && file_->numberOfFrames == 1 && items > 2) {
            first = 1;
            end = items;
            return true;
        }
        first = index + 1;
        end = index + 2;
        return true;
    }

    // With for fragments left in the file: the frame's items are read when its turn comes, and a frame
    // the file no longer holds whole (it changed or shrank) is not decoded at all.
    bool WithFromFile(uint32_t index, const FrameStreamCheck& use) const
    {
        size_t first = 0, end = 0;
        if (!FrameItems(index, first, end)) return false;
        std::vector<uint8_t> stream;
        for (size_t k = first; k < end; ++k)
            if (!pixelData_->AppendItemFromFile(pixelData_->children[k].get(), stream)) return false;
        return !stream.empty() && use(stream.data(), stream.size());
    }

    const CDicomFile* file_;
    const CDicomTag7FE0* pixelData_;
    bool join_;
    std::vector<size_t> starts_;
};

// As FrameStreamsFit, over the streams given.
bool StreamsBearFrames(const FrameStreams& streams, uint32_t count, const FrameStreamCheck& check)
{
    uint32_t carried = 0;
    for (uint32_t i = 0; i < count; ++i) carried += streams.With(i, check) ? 1 : 0;
    return carried > 0 && carried >= count - carried;
}

}  // namespace

CodedFrameCount CountCodedFrames(const CDicomTag7FE0* pixelData, uint32_t claimed, bool oneStream)
{
    CodedFrameCount count;
    if (!pixelData || pixelData->children.size() < 2 || claimed == 0) return count;
    const size_t items = pixelData->children.size();
    const auto holds = [&](size_t first, size_t end) {
        for (size_t k = first; k < end; ++k)
            if (UsableLength(pixelData, pixelData->children[k].get()) > 0) return true;
        return false;
    };
    const auto there = [&count](uint32_t frame) {
        ++count.held;
        count.extent = frame + 1;
    };
    if (oneStream) {
        if (holds(1, items)) count.held = count.extent = claimed;
        return count;
    }
    const std::vector<size_t> starts = FrameStarts(pixelData, claimed);
    if (!starts.empty()) {
        for (uint32_t i = 0; i < claimed; ++i)
            if (holds(starts[i] + 1, i + 1 < claimed ? starts[i + 1] + 1 : items)) there(i);
    } else if (claimed == 1) {
        // A single frame may be spread over every fragment.
        if (holds(1, items)) there(0);
    } else {
        for (size_t k = 1; k < items && k <= claimed; ++k)
            if (holds(k, k + 1)) there(uint32_t(k - 1));
    }
    return count;
}

bool FrameStreamsFit(const CDicomFile* file, uint32_t count, FrameFragments fragments, const FrameStreamCheck& check)
{
    return file && StreamsBearFrames(FrameStreams(file, fragments), count, check);
}

bool DecodeAllFramesInto(CDicomFile* file, FrameFragments fragments, const FrameStreamCheck& check,
                         const FrameStreamDecoder& decode, DecoderFill fill)
{
    CDicomTag7FE0* pixelData = file ? file->PixelDataElement() : nullptr;
    if (!pixelData || pixelData->children.empty()) return false;
    const uint64_t frameSize = DecodedFrameSize(file);
    const uint32_t claimed = ClaimedFrames(file);
    // Buffers only up to the last frame that holds coded bytes: the frames claimed past it are missing.
    const uint32_t count = file->FramesToDecode();
    if (frameSize == 0 || claimed > CDicomFile::kMaxFrames) return false;
    const FrameStreams streams(file, fragments);
    // The data set sizes no buffer before the streams bear it out.
    if (!StreamsBearFrames(streams, count, check)) {
        file->undecodedFrames = claimed;
        return false;
    }

    file->decodedBuffers.assign(count, nullptr);
    file->decodedSizes.assign(count, 0);
    // Memory that runs out, here or in a decoder, fails the file as that: the buffers go, and the
    // std::bad_alloc goes on to the caller.
    const auto releaseAndThrow = [file] {
        for (uint8_t*& b : file->decodedBuffers) std::free(b);
        file->decodedBuffers.clear();
        file->decodedSizes.clear();
        throw;
    };
    try {
        for (uint32_t i = 0; i < count; ++i) {
            // A frame that fails is zeroed below, whatever its decoder wrote.
            file->decodedBuffers[i] = static_cast<uint8_t*>(fill == DecoderFill::Whole ? std::malloc(frameSize)
                                                                                       : std::calloc(frameSize, 1));
            if (!file->decodedBuffers[i]) throw std::bad_alloc();
            file->decodedSizes[i] = frameSize;
        }
    } catch (const std::bad_alloc&) {
        releaseAndThrow();
    }

    // One verdict per frame, each written by its own task only.
    std::vector<char> decoded(count, 0);
    auto task = [&](uint32_t i) {
        uint8_t* buffer = file->decodedBuffers[i];
        decoded[i] = streams.With(i, [&](const uint8_t* stream, uint64_t length) {
            return check(stream, length) && decode(stream, length, buffer, frameSize);
        });
        // A frame that fails stays zero in its place, whatever its decoder wrote before it gave up.
        if (!decoded[i])
            std::memset(buffer, 0, frameSize);
    };
    try {
        if (count == 1)
            task(0);
        else if (count > 1)
            tbb::parallel_for(uint32_t(0), count, task);
    } catch (const std::bad_alloc&) {
        releaseAndThrow();
    }

    // The element owns the buffers from here on; the slots keep stale pointers.
    pixelData->ReleaseFragments();
    for (uint32_t i = 0; i < count; ++i) pixelData->AddFragment(file->decodedBuffers[i], int32_t(frameSize));
    file->undecodedFrames = uint32_t(std::count(decoded.begin(), decoded.end(), 0)) + (claimed - count);
    return true;
}

bool WithFrameStream(const CDicomFile* file, uint32_t index, FrameFragments fragments, const FrameStreamCheck& use)
{
    return file && FrameStreams(file, fragments).With(index, use);
}

void ForEachFrameStream(const CDicomFile* file, uint32_t count, FrameFragments fragments, const FrameBytesUse& use)
{
    if (!file) return;
    const FrameStreams streams(file, fragments);
    for (uint32_t i = 0; i < count; ++i) {
        bool next = true;
        streams.Bytes(i, [&](CStreamBytes& stream) {
            next = use(i, stream);
            return true;
        });
        if (!next) return;
    }
}

bool DecodeOneFrameAt(CDicomFile* file, uint32_t index, FrameFragments fragments, const FrameStreamCheck& check,
                      const FrameStreamDecoder& decode, const FrameBufferPlace& place)
{
    const CDicomTag7FE0* pixelData = file ? file->PixelDataElement() : nullptr;
    const uint64_t frameSize = DecodedFrameSize(file);
    if (!pixelData || pixelData->children.empty() || frameSize == 0) return false;
    // The stream's header is read before the frame's buffer is had.
    return FrameStreams(file, fragments).With(index, [&](const uint8_t* stream, uint64_t length) {
        if (!check(stream, length)) return false;
        uint8_t* out = place(frameSize);
        return out && decode(stream, length, out, frameSize);
    });
}

bool DecodeOneFrameInto(CDicomFile* file, uint32_t index, FrameFragments fragments, uint8_t** buffer,
                        uint64_t* size, const FrameStreamCheck& check, const FrameStreamDecoder& decode,
                        DecoderFill fill)
{
    if (!buffer || !size) return false;
    *buffer = nullptr;
    *size = 0;
    std::unique_ptr<uint8_t, decltype(&std::free)> out(nullptr, &std::free);
    uint64_t frameSize = 0;
    const bool decoded = DecodeOneFrameAt(file, index, fragments, check, decode, [&](uint64_t bytes) {
        out.reset(static_cast<uint8_t*>(fill == DecoderFill::Whole ? std::malloc(bytes) : std::calloc(bytes, 1)));
        if (!out) throw std::bad_alloc();
        frameSize = bytes;
        return out.get();
    });
    if (!decoded) return false;
    *buffer = out.release();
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
            throw std::bad_alloc();
        }
        stream = grown;
        stream[length++] = 0x00;
    }
    try {
        frames.push_back({uint32_t(length), stream});
    } catch (const std::bad_alloc&) {
        std::free(stream);
        throw;
    }
    return true;
}

namespace {

// Appends frame index's stream, copied once into a malloc'd block (see CopyFrameStreams); false when it has
// none or its block is refused. A block that cannot be allocated throws std::bad_alloc.
bool CopyFrameStream(const CDicomFile* file, const CDicomTag7FE0* pixelData, const std::vector<size_t>& starts,
                     uint32_t index, std::vector<CompressedFrame>& frames)
{
    uint8_t* stream = nullptr;
    uint64_t length = 0;
    if (!starts.empty()) {
        const size_t end = index + 1 < starts.size() ? starts[index + 1] + 1 : pixelData->children.size();
        for (size_t k = starts[index] + 1; k < end; ++k)
            length += UsableLength(pixelData, pixelData->children[k].get());
        stream = length ? static_cast<uint8_t*>(std::malloc(length)) : nullptr;
        if (length && !stream) throw std::bad_alloc();
        uint64_t at = 0;
        for (size_t k = starts[index] + 1; stream && k < end; ++k) {
            const CDicomTag* item = pixelData->children[k].get();
            const uint64_t part = UsableLength(pixelData, item);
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
        if (length && !stream) throw std::bad_alloc();
    }
    // AppendCodedFrame frees the block it refuses (none, or too long for an item).
    return stream && AppendCodedFrame(frames, stream, length);
}

}  // namespace

bool CopyFrameStreams(const CDicomFile* file, bool fragmentedFrames, std::vector<CompressedFrame>& frames)
{
    frames.clear();
    const CDicomTag7FE0* pixelData = file ? file->PixelDataElement() : nullptr;
    const uint32_t count = file && file->numberOfFrames > 0 ? uint32_t(file->numberOfFrames) : 0;
    if (!pixelData || pixelData->children.empty() || count == 0) return false;
    // A multi-frame data set whose fragments cannot be told apart by frame has no stream per frame.
    const std::vector<size_t> starts = fragmentedFrames ? FrameStarts(pixelData, count) : std::vector<size_t>();
    if (starts.empty() && count > 1 && pixelData->children.size() - 1 != count) return false;
    // Memory that runs out throws std::bad_alloc, with the blocks copied so far freed.
    try {
        frames.reserve(count);
        for (uint32_t index = 0; index < count; ++index)
            if (!CopyFrameStream(file, pixelData, starts, index, frames)) {
                FreeCompressedFrames(frames);
                return false;
            }
    } catch (const std::bad_alloc&) {
        FreeCompressedFrames(frames);
        throw;
    }
    return true;
}
