#pragma once
// One annotation shape drawn over a frame (text, line, ruler or angle) and its font, as plain
// records: the region owns its font block, points and text, all C-allocated, and the operations
// in pixeldata/AnnotationRegionPrimitives.h set them up and free them.

#include <cstdint>

#include "imaging/RegionData.h"

namespace AnnotationKind {
constexpr int32_t None = 0;
constexpr int32_t Text = 1;
constexpr int32_t Line = 2;
constexpr int32_t Ruler = 3;
constexpr int32_t Angle = 4;
}  // namespace AnnotationKind

struct AnnotationFont {
    wchar_t faceName[256];  // NUL-terminated
    int32_t size;           // pixels (the em height)
    uint8_t italic;
    uint8_t underline;
    double angle;           // degrees, the text's escapement
    int32_t weight;         // 400 regular, 700 bold
};

struct AnnotationRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct AnnotationColour {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t extra;
};

struct AnnotationRegion {
    int32_t kind;
    AnnotationRect rect;           // the area the region lives in: (0, 0, image width, image height)
    AnnotationRect labelRect;      // box of the label
    int32_t referenceWidth;        // width label fonts scale with; 0: the width of rect
    PixelPoint endMarks[4];
    int32_t textOffset[2];         // auxiliary point stored with text and angle annotations
    AnnotationColour colour;
    AnnotationFont* font;          // null for a line
    PixelPoint* points;
    int32_t pointCount;
    char* text;                    // bytes in the data set's character set
    int32_t id;
    int64_t rulerValue;
};
