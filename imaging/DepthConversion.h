// Block converters between depths, palettes and grey forms. Each returns a new
// block owned by the caller, or null for a null or unsuitable source or when
// memory runs out; the source is never changed. MCImage::Convert16To8 and
// MCImage::Convert16ToRgb32 belong to this family too (see MCImage.h).
#pragma once

#include "imaging/RawBitmap.h"

RawBitmap* ConvertToPalette8(const RawBitmap* source);
RawBitmap* ConvertToPalette16(const RawBitmap* source);

// To 16-bit grey (values 0..255, window 127/256) through GreyLut.
RawBitmap* ConvertPalette8ToGrey16(const RawBitmap* source);
RawBitmap* ConvertRgb24ToGrey16(const RawBitmap* source);
RawBitmap* ConvertRgb32ToGrey16(const RawBitmap* source);

RawBitmap* ConvertPalette8ToRgb24(const RawBitmap* source);
RawBitmap* ConvertPalette8ToRgb32(const RawBitmap* source);
RawBitmap* ConvertRgb24ToRgb32(const RawBitmap* source);
RawBitmap* ConvertRgb32ToRgb24(const RawBitmap* source);
// 16-bit grey through its sample range, palette images through their palette.
RawBitmap* Convert16ToRgb24(const RawBitmap* source);
// 32-bit grey integers (kind 6) through their sample range.
RawBitmap* ConvertGrey32ToRgb24(const RawBitmap* source);

RawBitmap* ConvertPalette8ToPalette16(const RawBitmap* source);
RawBitmap* ConvertGrey16ToPalette16(const RawBitmap* source);

// Any depth to grey: 8-bit blocks get the grey ramp, 16-bit and 32-bit grey
// blocks are copied, colour blocks become 8-bit grey.
RawBitmap* ConvertToGrey8(const RawBitmap* source);
// A grey copy at the same depth (16-bit palette images become 8-bit grey).
RawBitmap* DesaturateRawBitmap(const RawBitmap* source);
