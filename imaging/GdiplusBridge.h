#pragma once
// Frames rendered for display: grey samples through the image's window (or a VOI LUT of the data set),
// optionally inverted and coloured by one of twelve display colour maps; palette and colour images
// through the window per channel. Rows are converted in parallel.

#include <array>
#include <cstdint>
#include <memory>

#include "imaging/Rgb24Bitmap.h"

class CDicomHeader;
class MCImage;

// Twelve maps of 256 entries (R, G, B, 0), chosen by the image's paletteMark: 1..11 select maps
// 1..11, every other value map 0 (the grey ramp).
using DisplayColourMap = std::array<std::uint8_t, 1024>;
const std::array<DisplayColourMap, 12>& DisplayColourMaps();
const DisplayColourMap& SelectDisplayColourMap(std::int32_t paletteMark);

// The display window of a block: levels at or below low show as 0, at or above high as 255.
struct DisplayWindow {
    std::int64_t low = 0;
    std::int64_t high = 0;
};
DisplayWindow ComputeDisplayWindow(std::int64_t centre, std::int64_t width, std::int64_t minValue,
                                   std::int64_t maxValue);

// A new picture of the image, or null for no image or block, or a value table too wide to have.
// file may be null (no VOI LUT, padding value or MONOCHROME2 test then).
std::unique_ptr<Rgb24Bitmap> RenderImageToGdiplusBitmap(const CDicomHeader* file, const MCImage* image,
                                                         bool invert, bool useVoiLut, std::int32_t voiLutIndex);
