#pragma once
// One frame of native (uncompressed) pixel data from a decoded frame image:
// the image brought to the depth, size and sample layout the data set
// declares, laid out in a buffer of exactly one frame.

#include <cstdint>

class CPixelModule;
class MCImage;
struct RawBitmap;

// The four layouts of native pixel data, one per photometric family.
enum class NativeLayout { Rgb, Argb, Monochrome, PaletteColor };

// Bytes of one frame as the data set declares it:
//   Rgb: Rows x Columns x 3; Argb: Rows x Columns x 4;
//   Monochrome: Rows x Columns x Bits Allocated / 8 for 8, 16 and 32 bits,
//   packed 12-bit pairs (an odd last sample takes two bytes) for 12;
//   PaletteColor: Bits Allocated x Samples per Pixel x Rows x Columns / 8.
// 0 when the writer cannot lay out such a frame (no pixels, Rgb or Argb with
// Bits Allocated other than 8, a Monochrome depth other than 8, 12, 16 or 32,
// or more bytes than a frame buffer holds).
uint64_t NativeFrameSize(const CPixelModule& dataSet, NativeLayout layout);

// Rgb, Argb and Monochrome: converts a copy of the image to the layout's
// depth, resamples it bilinearly to Columns x Rows when its size differs and
// lays its samples out (planar configuration followed for Rgb and Argb;
// 16-bit samples low byte first). The image is not changed. Returns a new
// malloc'd buffer of NativeFrameSize bytes, or null when a conversion or the
// resampling fails or the converted image does not fit the layout.
uint8_t* LayoutNativeFrame(const CPixelModule& dataSet, NativeLayout layout, const RawBitmap* image);

// PaletteColor: converts the image itself to palette indices
// (MCImage::ConvertToPaletteColor), resamples it in place by nearest neighbour
// to Columns x Rows when its size differs, and copies its indices into a new
// malloc'd buffer of NativeFrameSize bytes (8-bit indices are widened for 16
// bits allocated). Null when a step fails or the indices do not fit the frame.
uint8_t* LayoutPaletteFrame(const CPixelModule& dataSet, MCImage* image);
