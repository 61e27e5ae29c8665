#pragma once
// What an annotation or a display asks of a stack of frames: its frame views by display position.

#include <cstdint>

class FrameView;

class CDicomAnnotation {
public:
    virtual ~CDicomAnnotation() = default;
    // The view at that display position, or null.
    virtual FrameView* GetFrameView(int32_t position) = 0;
    virtual FrameView* GetCurrentFrameView() = 0;
    virtual uint64_t GetFrameViewCount() = 0;
    virtual int32_t GetCurrentIndex() = 0;
    virtual int64_t GetFirstFrameIndex() = 0;
    virtual int64_t GetLastFrameIndex() = 0;
};
