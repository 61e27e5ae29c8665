/*
 * Builds the annotation regions of a RegionList and keeps them sized to it. Each Add function
 * allocates a region, initialises it, hands ownership to the list's vector and stamps the list's
 * size on it as its rect, returning a raw pointer that lasts while the list holds the region.
 * Regions are destroyed through AnnotationRegionDelete.
 */
#include "pixeldata/RegionList.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pixeldata/AnnotationRegionPrimitives.h"

namespace {

void WriteListSize(const RegionList& list, AnnotationRegion* region)
{
    region->rect = {0, 0, int32_t(list.width), int32_t(list.height)};
}

AnnotationRegion* AppendRegion(RegionList& list, int32_t kind)
{
    auto* region = new AnnotationRegion();
    InitRegion(region, kind);
    list.regions.emplace_back(region);
    return region;
}

AnnotationRegion* AppendTwoPointRegion(RegionList& list, int32_t kind, PixelPoint p1, PixelPoint p2)
{
    AnnotationRegion* region = AppendRegion(list, kind);
    WriteListSize(list, region);
    SetRegionPoint(region, 0, p1);
    SetRegionPoint(region, 1, p2);
    return region;
}

}  // namespace

void AnnotationRegionDelete::operator()(AnnotationRegion* region) const
{
    // FreeRegion runs on the live object first; delete then pairs with the new in AppendRegion.
    FreeRegion(region);
    delete region;
}

void SetRegionListSize(RegionList& list, uint32_t width, uint32_t height)
{
    // Growing keeps the regions, shrinking either side drops them all: 512x512 to 512x256 clears
    // the list.
    if (width < list.width || height < list.height) list.regions.clear();
    list.width = width;
    list.height = height;
    for (auto& region : list.regions) WriteListSize(list, region.get());
}

AnnotationRegion* AddTextRegion(RegionList& list, const char* text)
{
    AnnotationRegion* region = AppendRegion(list, AnnotationKind::Text);
    FreeRegion(region);
    if (text) region->text = strdup(text);
    region->kind = AnnotationKind::Text;
    SetRegionText(region, L"Verdana", 0.0, {0, 255, 0, 0});
    WriteListSize(list, region);
    return region;
}

AnnotationRegion* AddLineRegion(RegionList& list, PixelPoint p1, PixelPoint p2)
{
    return AppendTwoPointRegion(list, AnnotationKind::Line, p1, p2);
}

AnnotationRegion* AddRulerRegion(RegionList& list, PixelPoint p1, PixelPoint p2)
{
    AnnotationRegion* region = AppendTwoPointRegion(list, AnnotationKind::Ruler, p1, p2);
    // Both end pixels count, so (0,0) to (10,0) gives dx 11, dy 1, sqrt(122) = 11.05, plus 0.5
    // truncated to 11, label "11.00".
    const double dy = std::fabs(double(p2.y) - p1.y) + 1.0;
    const double dx = std::fabs(double(p2.x) - p1.x) + 1.0;
    char label[64];
    std::snprintf(label, sizeof label, "%.2f", std::trunc(std::sqrt(dy * dy + dx * dx) + 0.5));
    // If strdup fails, the region keeps the text it had.
    if (char* copy = strdup(label)) {
        std::free(region->text);
        region->text = copy;
    }
    return region;
}

AnnotationRegion* AddAngleRegion(RegionList& list, PixelPoint p1, PixelPoint p2, PixelPoint p3)
{
    AnnotationRegion* region = AppendRegion(list, AnnotationKind::Angle);
    WriteListSize(list, region);
    SetRegionPoint(region, 0, p1);
    SetRegionPoint(region, 1, p2);
    SetRegionPoint(region, 2, p3);
    return region;
}

void ClearRegionList(RegionList& list)
{
    // Keeps the vector's capacity for reuse; FreeRegionList also releases it.
    list.regions.clear();
}

void FreeRegionList(RegionList& list)
{
    list.regions.clear();
    list.regions.shrink_to_fit();
}
