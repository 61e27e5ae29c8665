#pragma once
// One decoded frame as a 24-bit picture through the frame's own window, with the header text burnt in
// when the export asks for it.

#include <cstdint>
#include <memory>

#include "imaging/Rgb24Bitmap.h"
#include "media/ImageExportJob.h"

class CDicomFile;
class MCImage;

// The window bounds of a frame: every level at or below low maps to 0, at or above high to 255.
struct ExportWindow {
    std::int64_t low = 0;
    std::int64_t high = 1;
};
ExportWindow ComputeExportWindow(std::int64_t centre, std::int64_t width, std::int64_t minValue,
                                 std::int64_t maxValue);
// The level of a sample value: single-precision division, then as the table kind asks.
std::uint8_t ExportLevel8(std::int64_t value, const ExportWindow& window);   // the 256-entry table's rule
std::uint8_t ExportLevelWide(std::int64_t value, const ExportWindow& window); // the grey value table's rule

// Null for no image or when the picture or a table cannot be had. invert: MONOCHROME1.
std::unique_ptr<Rgb24Bitmap> ImageToGdiplusBitmap(const MCImage* image, bool invert);

class OverlayResources;

// The frame's picture, annotated for a burn-in job unless the file is ultrasound (with the file's shared
// overlay resources when given); null as above.
std::unique_ptr<Rgb24Bitmap> RenderFrameBitmap(const ImageExportJob& job, CDicomFile* file, const MCImage* image,
                                               std::uint32_t index, OverlayResources* overlay = nullptr);
