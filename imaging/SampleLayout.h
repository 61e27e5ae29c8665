// Colour samples laid out as a DICOM photometric interpretation expects them,
// interleaved or one plane per component. The pixel area of each result is
// copied unchanged into pixel data, so these byte layouts are fixed.
#pragma once

#include "imaging/RawBitmap.h"

enum class SampleLayout { Rgb, Argb, Rgba, Cmyk };

// From 24-bit or 32-bit R, G, B(, A) pixels; a missing fourth byte reads as 0.
RawBitmap* InterleavedToPlanar(const RawBitmap* source, SampleLayout layout, std::uint8_t planar);

// From 24-bit (or 32-bit) R, G, B pixels.
RawBitmap* ConvertRgbToYbrFull(const RawBitmap* source, std::uint8_t planar);
RawBitmap* ConvertRgbToYbrFull422(const RawBitmap* source, std::uint8_t planar);
RawBitmap* ConvertRgbToYbrPartial422(const RawBitmap* source, std::uint8_t planar);

// Video frames of B, G, R, X bytes to 24-bit R, G, B.
RawBitmap* ConvertBgrx32ToRgb24(const RawBitmap* source);
