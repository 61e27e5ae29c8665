#pragma once
// The (7FE0,0010) Pixel Data element with its frame buffers.

#include <cstdint>
#include <memory>
#include <vector>

#include "dataset/DicomTag.h"
#include "dataset/FileDescriptor.h"

class CDicomTag7FE0 : public CDicomTag {
public:
    CDicomTag7FE0();
    CDicomTag7FE0(uint16_t group, uint16_t element);
    // Deep copy including the buffers (CopyFragments).
    CDicomTag7FE0(const CDicomTag7FE0& source);
    ~CDicomTag7FE0() override;

    // Appends a C-allocator block; ownership passes to the element.
    void AddFragment(unsigned char* block, int32_t size);
    // Releases every buffer; both lists empty.
    void ReleaseFragments();
    // Releases the own buffers, CopyFrom(source), then copies every buffer of
    // source. False (with both lists empty) when source is null or a buffer
    // cannot be allocated.
    bool CopyFragments(const CDicomTag7FE0* source);

    size_t GetFragmentCount() const { return buffers.size(); }

    std::vector<unsigned char*> buffers;  // owned C-allocator blocks
    std::vector<int32_t> sizes;           // byte size of each block
    // A native value left in the file it was read from (CDicomHeader::leavePixelValueInFile): that file,
    // open, and where the value's GetLength() bytes begin in it, in little-endian order. The writer
    // copies them from there; copies of the element share the file. Null for a value held in memory.
    std::shared_ptr<const CFileDescriptor> valueFile;
    uint64_t valueFileOffset = 0;

protected:
    CDicomTag* CloneShallow() const override;
};
