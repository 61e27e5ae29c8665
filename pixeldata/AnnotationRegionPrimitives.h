#pragma once
// Setting up, changing and tearing down annotation regions (imaging/AnnotationRegion.h): a text,
// a line, a ruler with its length label or an angle with its degree label.

#include <cstdint>

#include "imaging/AnnotationRegion.h"

// Clears every field (nothing held before is freed), gives the region the next id (the first is
// 1), the colour 45, 151, 251, and by kind: 2 points for a line (no font), 2 points and the
// default font for a ruler, 3 points and the default font for an angle, the default font alone
// for a text. The default font is "Verdana", 12 px, weight 400, upright, angle 0.
AnnotationRegion* InitRegion(AnnotationRegion* region, int32_t kind);
// Frees the font, points and text and clears every field; the record stays.
void FreeRegion(AnnotationRegion* region);
// End marks of a line or ruler with two distinct points: a stroke of the given width across
// each end, perpendicular to the line. False, with the marks unchanged, otherwise.
bool LineEndTicks(AnnotationRegion* region, int32_t width);
// A new default font with this face and text angle, and the colour; the text is not touched.
void SetRegionText(AnnotationRegion* region, const wchar_t* faceName, double angle, AnnotationColour colour);
// Moves one point (an index outside the points moves none), then recomputes what depends on the
// points: the label angle and end marks of a two-point region with a font, or the degree label
// and its box of an angle.
void SetRegionPoint(AnnotationRegion* region, int32_t index, PixelPoint point);
// The angle at a between the rays a -> b and a -> c, 0 to 180 degrees; 0 when b or c is a.
double AngleBetweenLines(PixelPoint a, PixelPoint b, PixelPoint c);
