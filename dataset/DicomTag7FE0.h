#pragma once
// The (7FE0,0010) Pixel Data element with its frame buffers.

#include <cstdint>
#include <functional>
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

    // Frames left in the file they were read from (CDicomHeader::leaveFramesInFile), each read when it is
    // decoded. Encapsulated data: the fragment items after the offset table keep their lengths and the
    // file offsets of their values (valueOffset) without bytes. Native data: every frame buffer is null
    // and ReadFrameFromFile gives it. Null when the frames are held in memory.
    std::shared_ptr<const CFileDescriptor> framesFile;
    // Native frames left in the file: where the value begins, the bytes of it the file held when read,
    // the frame size and the byte-swap unit of a big-endian value (0: none).
    uint64_t framesOffset = 0;
    uint64_t framesValueBytes = 0;
    uint64_t frameStride = 0;
    int framesSwapUnit = 0;
    // The first two bytes of each fragment left in the file (fragment k, item k + 1, at k; 0 for a
    // fragment shorter than two bytes), which tell the frames of JPEG data that span fragments apart.
    std::vector<uint16_t> fragmentHeads;

    // Native buffer i read from the file: a new malloc'd block of sizes[i] bytes, zero past the value,
    // big-endian samples swapped as the reader swaps them. Null when the file is no longer the one the
    // data set was read from, unchanged (CFileDescriptor::Unchanged: written into, copied over, replaced
    // or cut short since), or memory is short.
    uint8_t* ReadFrameFromFile(size_t i) const;
    // Appends the value of a fragment item left in the file to out, or `limit` bytes of it from byte `from`
    // on (as many as it holds). False when the file is no longer the one the data set was read from,
    // unchanged (nothing of the read is kept), or memory is short.
    bool AppendItemFromFile(const CDicomTag* item, std::vector<uint8_t>& out, uint64_t limit = UINT64_MAX,
                            uint64_t from = 0) const;
    // The bytes of a fragment item's value that can be had: held in memory or left in the file.
    uint64_t ItemLength(const CDicomTag* item) const;
    // True when the frames are left in a file that is no longer the one the data set was read from,
    // unchanged: no frame is read from it any more.
    bool FramesFileChanged() const;
    // For tests: called as the bytes of a frame or fragment are read from the file, once the file was
    // found unchanged and before its bytes are read, where another process may write into it.
    std::function<void()> beforeFrameRead;

protected:
    CDicomTag* CloneShallow() const override;
};
