// Reduction of a 24-bit or 32-bit colour block to at most 256 palette colours:
// exact when the image has no more than 256 distinct colours, otherwise the
// 256 most populated cells of a 16 x 16 x 16 grid. No state is kept between
// calls, so frames may be quantised on several threads at once.
#pragma once

#include "imaging/RawBitmap.h"

// 8-bit palette indices (sample kind 1); null for another depth or no memory.
RawBitmap* QuantizeToPalette8(const RawBitmap* source);
// The same indices as 16-bit values after a 256-entry palette (sample kind 3).
RawBitmap* QuantizeToPalette16(const RawBitmap* source);
