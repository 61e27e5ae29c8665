// Resampling of a block to a new size, and canvas changes without resampling.
// Each returns a new block owned by the caller, or null; the source is never
// changed. The owner image is not read (it may be null).
#pragma once

#include <cstdint>

#include "imaging/RawBitmap.h"

class MCImage;

// The resamplers refuse sources and targets narrower or lower than 2 pixels.
RawBitmap* ResizeNearest(MCImage* owner, const RawBitmap* source, std::uint32_t width, std::uint32_t height);
// Palette images are resized by ResizeNearest; grey 8-bit images go through R, G, B.
RawBitmap* ResizeBilinear(MCImage* owner, const RawBitmap* source, std::uint32_t width, std::uint32_t height);
// Cubic B-spline smoothing (not interpolating); border taps are not renormalised.
RawBitmap* ResizeBicubic(MCImage* owner, const RawBitmap* source, std::uint32_t width, std::uint32_t height);

// Places the source on a canvas of the new size at one of nine anchors (0 top
// left ... 4 centre ... 8 bottom right); an anchor above 8 gives a copy.
RawBitmap* ResizeCanvas(MCImage* owner, const RawBitmap* source, std::int32_t width, std::int32_t height,
                        std::uint32_t anchor);

double CubicBSplineKernel(double x);
