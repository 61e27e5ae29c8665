#include "dataset/DicomTag7FE0.h"

#include <cstdlib>
#include <cstring>

namespace {

// Copies every block of source into target; false (target emptied) when one
// cannot be allocated, so a caller never gets a silently shorter copy.
bool CopyBuffers(const CDicomTag7FE0& source, CDicomTag7FE0& target)
{
    target.ReleaseFragments();
    target.buffers.reserve(source.buffers.size());
    target.sizes.reserve(source.sizes.size());
    for (size_t i = 0; i < source.buffers.size(); ++i) {
        const int32_t size = i < source.sizes.size() ? source.sizes[i] : 0;
        const size_t bytes = size > 0 ? static_cast<size_t>(size) : 0;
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
