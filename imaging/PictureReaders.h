#pragma once
// Readers of the picture files the image import takes (JPEG, PNG, TIFF and BMP),
// each over the whole file in memory. Each gives an 8-bit R, G, B picture or null:
// a picture the reader cannot hold whole (a size past the file's bytes or the
// largest image block, a cut or corrupt stream, a library error) is refused, never
// half read. Alpha is dropped; no gamma conversion is applied.

#include <cstdint>
#include <memory>

#include "imaging/RawBitmap.h"
#include "imaging/Rgb24Bitmap.h"

// libjpeg-turbo: grey, YCbCr and RGB, CMYK and YCCK (Adobe's inverted CMYK too).
// A stream that ends before its last scan is refused.
std::unique_ptr<Rgb24Bitmap> ReadJpegPicture(const std::uint8_t* data, std::uint64_t size);

// libpng: palette, grey, grey with alpha, RGB and RGBA of 1 to 16 bits; 16-bit
// channels keep their high byte.
std::unique_ptr<Rgb24Bitmap> ReadPngPicture(const std::uint8_t* data, std::uint64_t size);
// The same picture decoded straight into a 24-bit R, G, B image block (the caller frees it), with
// no picture in between: a large picture is held once.
RawBitmap* ReadPngBlock(const std::uint8_t* data, std::uint64_t size);

// libtiff's RGBA reader over the first directory, rows from the top left.
std::unique_ptr<Rgb24Bitmap> ReadTiffPicture(const std::uint8_t* data, std::uint64_t size);

// Windows bitmaps: headers of 12, 40, 52, 56, 108 and 124 bytes; 1, 4, 8, 16, 24 and
// 32 bits; uncompressed, bit fields (masks in or after the header), RLE8 and RLE4;
// bottom-up and top-down rows; pixels from the file header's offset.
std::unique_ptr<Rgb24Bitmap> ReadBmpPicture(const std::uint8_t* data, std::uint64_t size);
