#pragma once
// Encapsulated pixel data: one (7FE0,0010) element of undefined length whose
// children are items (FFFE,E000): item 0 the basic offset table, item i + 1
// the compressed bytes of frame i.

#include <cstdint>
#include <cstdlib>
#include <vector>

class CDicomHeader;
class CDicomTag7FE0;

// One compressed frame: a malloc'd block and its byte length.
struct CompressedFrame {
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
};

// Frees the blocks a list of coded frames still holds when the scope it guards is left, on every way
// out: an encoder's std::bad_alloc leaves none behind. A list whose blocks were handed on is empty
// (EncapsulateCodedFrames takes them over).
struct CompressedFramesGuard {
    explicit CompressedFramesGuard(std::vector<CompressedFrame>& guarded) : frames(guarded) {}
    CompressedFramesGuard(const CompressedFramesGuard&) = delete;
    CompressedFramesGuard& operator=(const CompressedFramesGuard&) = delete;
    ~CompressedFramesGuard()
    {
        for (CompressedFrame& frame : frames)
            std::free(frame.bytes);
        frames.clear();
    }

    std::vector<CompressedFrame>& frames;
};

// Wraps already compressed frames into a new element owned by the caller:
// items for the first n frames (n = the data set's number of frames), an
// empty offset table, VR "OB" for more than 8 bits allocated unless the data
// set is PALETTE COLOR. The element takes over the frames' blocks. Null when
// the list holds fewer than n frames (nothing is taken over then).
CDicomTag7FE0* BuildEncapsulatedPixelData(const CDicomHeader* dataSet, const std::vector<CompressedFrame>& frames);
