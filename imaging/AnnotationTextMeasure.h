#pragma once
// Pixel extents of annotation texts (FreeType at 96 dpi through the font layer of MCFont): the
// note of a text annotation in its own font size, measurement labels in a size that scales
// with the image width. Safe to call from several threads.

#include <cstdint>
#include <string>

#include "imaging/AnnotationRegion.h"
#include "imaging/MCFont.h"

// The text's advance width by the font's ascender plus descent, the text decoded with the
// character set (the value of Specific Character Set). (0, 0) for a line, a region without text
// or a face that cannot be loaded. Labels (every kind but text) take FitAnnotationFontSize of the
// region's reference width, or of its rectangle's width when that is 0.
TextExtent MeasureAnnotationText(const AnnotationRegion& region, const std::wstring& charset);

// The largest pixel size from 144 down to 4 at which the sample line
// "Anonymous^Anonymous, M, 01/01/2000" in regular Verdana is at most 40 % of width; 3 when
// none is. Remembered per width.
int32_t FitAnnotationFontSize(int32_t width);
