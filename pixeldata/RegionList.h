#pragma once
// The annotation regions of a frame, owned by the list, all sized to the frame.

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/AnnotationRegion.h"

struct AnnotationRegionDelete {
    void operator()(AnnotationRegion* region) const;  // FreeRegion, then delete
};
using AnnotationRegionPtr = std::unique_ptr<AnnotationRegion, AnnotationRegionDelete>;

struct RegionList {
    std::vector<AnnotationRegionPtr> regions;
    uint32_t width = 0;
    uint32_t height = 0;
};

// A smaller size in either direction drops every region; the size then goes to the list and to
// the rectangle (0, 0, width, height) of every region left.
void SetRegionListSize(RegionList& list, uint32_t width, uint32_t height);
// A text region (green, "Verdana" 12 px) holding a copy of text (may be null).
AnnotationRegion* AddTextRegion(RegionList& list, const char* text);
AnnotationRegion* AddLineRegion(RegionList& list, PixelPoint p1, PixelPoint p2);
// A ruler labelled with its length in pixels counting both end pixels, e.g. "11.00".
AnnotationRegion* AddRulerRegion(RegionList& list, PixelPoint p1, PixelPoint p2);
// An angle at p1 labelled with its degrees, e.g. "45.0".
AnnotationRegion* AddAngleRegion(RegionList& list, PixelPoint p1, PixelPoint p2, PixelPoint p3);
void ClearRegionList(RegionList& list);
void FreeRegionList(RegionList& list);
