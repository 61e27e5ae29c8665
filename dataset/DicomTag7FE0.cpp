#include "dataset/DicomTag7FE0.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <unistd.h>

#include "dataset/ValueByteOrder.h"

namespace {

// Copies every block of source into target; false (target emptied) when one
// cannot be allocated, so a caller never gets a silently shorter copy.
bool CopyBuffers(const CDicomTag7FE0& source, CDicomTag7FE0& target)
{
    target.ReleaseFragments();
    target.framesFile = source.framesFile;
    target.framesOffset = source.framesOffset;
    target.framesValueBytes = source.framesValueBytes;
    target.frameStride = source.frameStride;
    target.framesSwapUnit = source.framesSwapUnit;
    target.fragmentHeads = source.fragmentHeads;
    target.buffers.reserve(source.buffers.size());
    target.sizes.reserve(source.sizes.size());
    for (size_t i = 0; i < source.buffers.size(); ++i) {
        const int32_t size = i < source.sizes.size() ? source.sizes[i] : 0;
        const size_t bytes = size > 0 ? static_cast<size_t>(size) : 0;
        if (source.buffers[i] == nullptr && source.framesFile) {
            // A frame left in the file stays there in the copy too.
            target.AddFragment(nullptr, size);
            continue;
        }
        auto* block = static_cast<unsigned char*>(std::malloc(bytes == 0 ? 1 : bytes));
        if (block == nullptr) {
            target.ReleaseFragments();
            return false;
        }
        if (bytes != 0 && source.buffers[i] != nullptr)
            std::memcpy(block, source.buffers[i], bytes);
        target.AddFragment(block, size);
    }
    return true;
}

// count bytes at offset of the descriptor, all of them or false.
bool ReadAt(int descriptor, uint64_t offset, uint8_t* out, uint64_t count)
{
    while (count > 0) {
        const ssize_t got = ::pread(descriptor, out, static_cast<size_t>(count), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        offset += uint64_t(got);
        count -= uint64_t(got);
    }
    return true;
}

// count bytes at offset of a file that is, before and after they are read, the file the data set was
// read from, unchanged: bytes of a file changed in place or replaced are never taken for its frames,
// and a file known to have changed is not read at all.
bool ReadWhileUnchanged(const CFileDescriptor& file, uint64_t offset, uint8_t* out, uint64_t count,
                        const std::function<void()>& beforeRead)
{
    if (!file.Unchanged()) return false;
    if (beforeRead) beforeRead();
    return ReadAt(file.Get(), offset, out, count) && file.Unchanged();
}

}  // namespace

CDicomTag7FE0::CDicomTag7FE0() = default;

CDicomTag7FE0::CDicomTag7FE0(uint16_t group_, uint16_t element_) : CDicomTag(group_, element_) {}

CDicomTag7FE0::CDicomTag7FE0(const CDicomTag7FE0& source) : CDicomTag()
{
    CopyFragments(&source);
}

CDicomTag7FE0::~CDicomTag7FE0()
{
    ReleaseFragments();
}

void CDicomTag7FE0::AddFragment(unsigned char* block, int32_t size)
{
    buffers.push_back(block);
    sizes.push_back(size);
}

void CDicomTag7FE0::ReleaseFragments()
{
    for (unsigned char* block : buffers)
        std::free(block);
    buffers.clear();
    sizes.clear();
}

bool CDicomTag7FE0::CopyFragments(const CDicomTag7FE0* source)
{
    if (source == this)
        return true;
    ReleaseFragments();
    if (source == nullptr)
        return false;
    CopyFrom(source);
    valueFile = source->valueFile;
    valueFileOffset = source->valueFileOffset;
    return CopyBuffers(*source, *this);
}

CDicomTag* CDicomTag7FE0::CloneShallow() const
{
    auto* copy = new CDicomTag7FE0();
    copy->CopyOwnData(*this);
    copy->valueFile = valueFile;
    copy->valueFileOffset = valueFileOffset;
    CopyBuffers(*this, *copy);
    return copy;
}

uint8_t* CDicomTag7FE0::ReadFrameFromFile(size_t i) const
{
    if (!framesFile || i >= sizes.size() || sizes[i] <= 0) return nullptr;
    const uint64_t size = uint64_t(sizes[i]);
    const uint64_t start = uint64_t(i) * frameStride;
    const uint64_t copy = start < framesValueBytes ? std::min(size, framesValueBytes - start) : 0;
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (!block) return nullptr;
    if (copy != 0 && !ReadWhileUnchanged(*framesFile, framesOffset + start, block, copy, beforeFrameRead)) {
        std::free(block);
        return nullptr;
    }
    std::memset(block + copy, 0, static_cast<size_t>(size - copy));
    // As the reader swaps a frame read from the file: whole units of the value (frames begin on units).
    const uint64_t unit = uint64_t(framesSwapUnit);
    const uint64_t swapLimit = unit ? framesValueBytes - framesValueBytes % unit : 0;
    if (unit && start < swapLimit && start % unit == 0) {
        const uint64_t inFrame = std::min(copy, swapLimit - start);
        SwapBytesInUnits(block, static_cast<size_t>(inFrame - inFrame % unit), framesSwapUnit);
    }
    return block;
}

bool CDicomTag7FE0::AppendItemFromFile(const CDicomTag* item, std::vector<uint8_t>& out, uint64_t limit,
                                       uint64_t from) const
{
    if (!framesFile || !item || item->value.IsUndefinedLength() || item->valueOffset < 0) return false;
    const uint64_t held = item->value.GetLength();
    const uint64_t length = std::min<uint64_t>(from < held ? held - from : 0, limit);
    const size_t at = out.size();
    try {
        out.resize(at + static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ReadWhileUnchanged(*framesFile, uint64_t(item->valueOffset) + from, out.data() + at, length,
                            beforeFrameRead)) {
        out.resize(at);
        return false;
    }
    return true;
}

uint64_t CDicomTag7FE0::ItemLength(const CDicomTag* item) const
{
    if (!item || item->value.IsUndefinedLength()) return 0;
    return item->value.bytes || (framesFile && item->valueOffset >= 0) ? item->value.GetLength() : 0;
}

bool CDicomTag7FE0::FramesFileChanged() const
{
    return framesFile && !framesFile->Unchanged();
}
