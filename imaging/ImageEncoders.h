#pragma once
// The picture writers, found by MIME type: "image/tiff" (libtiff, 8-bit RGB,
// uncompressed), "image/jpeg" (libjpeg-turbo at a quality of 1 to 99),
// "image/png" (libpng, 8-bit RGB) and "image/bmp" (file header + 24-bit DIB).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/Rgb24Bitmap.h"

struct ImageEncoder {
    const char* mimeType;
    // Codes the picture into `out`; quality is read by the JPEG writer only.
    bool (*encode)(const Rgb24Bitmap& picture, int quality, std::vector<std::uint8_t>& out);
};

// Index of the writer whose MIME type equals the text exactly (case counts),
// with the writer in *encoder; -1 (and null) when there is none.
int FindImageEncoder(std::string_view mimeType, const ImageEncoder** encoder);

// Codes the picture and writes it through a temporary file renamed over the
// path, so a failure leaves no half file and an older file whole.
bool SaveImageFile(const Rgb24Bitmap& picture, const std::string& path, const ImageEncoder& encoder,
                   int quality);

bool EncodeTiff(const Rgb24Bitmap& picture, int quality, std::vector<std::uint8_t>& out);
bool EncodeJpeg(const Rgb24Bitmap& picture, int quality, std::vector<std::uint8_t>& out);
bool EncodePng(const Rgb24Bitmap& picture, int quality, std::vector<std::uint8_t>& out);
bool EncodeBmp(const Rgb24Bitmap& picture, int quality, std::vector<std::uint8_t>& out);

// JPEG Baseline coding of video frames through libjpeg-turbo: height rows of width x 3 bytes (R, G,
// B), colour transformed to YCbCr with chroma halved horizontally only (4:2:2), the standard tables at
// quality 1..100. Every call builds its own library objects, so frames can be coded on several threads
// at once. On true *out is a malloc'ed stream the caller frees with free() and *outLength its length;
// false (nothing to free) for an empty or oversized frame, a quality outside 1..100 or a library error.
bool EncodeRgbFrameJpeg422(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, int quality,
                           std::uint8_t** out, std::uint64_t* outLength);
