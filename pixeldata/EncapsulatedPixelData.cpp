/*
 * Builds an undefined-length (7FE0,0010) element from compressed frames: it creates n + 1 empty
 * items, leaves item 0 as the empty offset table, and passes frame i's block to item i + 1 through
 * AdoptBytes.
 */
#include "pixeldata/EncapsulatedPixelData.h"

#include <cstdlib>

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag7FE0.h"

CDicomTag7FE0* BuildEncapsulatedPixelData(const CDicomHeader* dataSet, const std::vector<CompressedFrame>& frames)
{
    if (!dataSet) return nullptr;
    // A negative or zero frame count gives n = 0, so only the offset-table item is made.
    const uint32_t n = dataSet->numberOfFrames > 0 ? uint32_t(dataSet->numberOfFrames) : 0;
    if (frames.size() < n) return nullptr;
    auto* element = new CDicomTag7FE0(0x7FE0, 0x0010);
    element->value.shortLength = 0;
    element->value.longLength = 0xFFFFFFFFu;
    if (dataSet->bitsAllocated > 8 && !dataSet->IsPaletteColor()) element->SetVR(L"OB");
    for (uint32_t i = 0; i <= n; ++i) {
        auto* item = new CDicomTag(0xFFFE, 0xE000);
        item->parent = element;
        element->AddChild(item);
    }
    for (uint32_t i = 0; i < n; ++i) {
        CDicomTag* item = element->children[i + 1].get();
        item->value.Release();
        item->value.AdoptBytes(frames[i].bytes);
        item->value.shortLength = 0;
        // A null block gives a zero-length item whatever length it records.
        item->value.longLength = frames[i].bytes ? frames[i].length : 0;
    }
    return element;
}
