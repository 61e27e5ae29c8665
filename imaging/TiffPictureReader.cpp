// TIFF pictures through libtiff's RGBA reader, over the file in memory, in their true colour
// whatever their alpha. The library's messages go to handlers of this handle only, which silence them.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <tiffio.h>

#include "imaging/PictureReaders.h"
#include "imaging/RawBitmap.h"

namespace {

struct TiffSource {
    const std::uint8_t* data;
    std::uint64_t size;
    std::uint64_t position;
};

tmsize_t TiffSourceRead(thandle_t h, void* out, tmsize_t n)
{
    auto* source = static_cast<TiffSource*>(h);
    if (n <= 0 || source->position >= source->size) return 0;
    const std::uint64_t count = std::min<std::uint64_t>(std::uint64_t(n), source->size - source->position);
    std::memcpy(out, source->data + source->position, count);
    source->position += count;
    return tmsize_t(count);
}
tmsize_t TiffSourceWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t TiffSourceSeek(thandle_t h, toff_t offset, int whence)
{
    auto* source = static_cast<TiffSource*>(h);
    const std::uint64_t base = whence == SEEK_CUR ? source->position : whence == SEEK_END ? source->size : 0;
    source->position = base + offset;
    return source->position;
}
int TiffSourceClose(thandle_t) { return 0; }
toff_t TiffSourceSize(thandle_t h) { return static_cast<TiffSource*>(h)->size; }
int TiffSourceMap(thandle_t, void**, toff_t*) { return 0; }
void TiffSourceUnmap(thandle_t, void*, toff_t) {}

// Handled: the message is not passed on to the process-wide handlers.
int TiffSilent(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffOptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// Uncompressed strips or tiles need their bytes in the file; the library would
// otherwise fail only after the whole raster has been allocated.
bool UncompressedDataFits(TIFF* tiff, std::uint32_t height, std::uint64_t fileSize)
{
    std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_NONE) return true;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const std::uint64_t line = TIFFScanlineSize64(tiff);
    const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    return line != 0 && line <= fileSize && line * height <= fileSize / planes;
}

// libtiff's RGBA reader multiplies colour by an unassociated alpha, which darkens the picture: the
// alpha is declared associated in the handle's copy of the directory, so that the reader hands the
// stored colour out as it is. Returns whether the stored colour is itself multiplied by its alpha
// (associated alpha), which the caller then divides out.
bool KeepStraightColour(TIFF* tiff)
{
    std::uint16_t count = 0;
    std::uint16_t* kinds = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count == 0 || !kinds) return false;
    if (kinds[0] == EXTRASAMPLE_ASSOCALPHA) return true;
    if (kinds[0] != EXTRASAMPLE_UNASSALPHA) return false;
    std::vector<std::uint16_t> associated(kinds, kinds + count);
    associated[0] = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, count, associated.data());
    return false;
}

// A colour sample multiplied by alpha, divided back; nothing to divide at alpha 0.
std::uint8_t Unpremultiplied(std::uint32_t sample, std::uint32_t alpha)
{
    if (alpha == 0 || alpha == 255) return std::uint8_t(sample);
    return std::uint8_t(std::min<std::uint32_t>(255, (sample * 255 + alpha / 2) / alpha));
}

}  // namespace

std::unique_ptr<Rgb24Bitmap> ReadTiffPicture(const std::uint8_t* data, std::uint64_t size)
{
    if (!data || size < 8) return nullptr;
    std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffSilent, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffSilent, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(RawBitmapMaxBytes));
    TiffSource source{data, size, 0};
    // "m": never map the file; the bytes are already in memory.
    std::unique_ptr<TIFF, TiffClose> tiff(TIFFClientOpenExt("picture", "rm", &source, TiffSourceRead,
                                                            TiffSourceWrite, TiffSourceSeek, TiffSourceClose,
                                                            TiffSourceSize, TiffSourceMap, TiffSourceUnmap,
                                                            options.get()));
    if (!tiff) return nullptr;

    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) ||
        width == 0 || height == 0)
        return nullptr;
    char message[1024];
    if (!TIFFRGBAImageOK(tiff.get(), message)) return nullptr;
    // The reader's raster takes four bytes a pixel.
    if (4ull * width * height > RawBitmapMaxBytes || !UncompressedDataFits(tiff.get(), height, size)) return nullptr;
    std::unique_ptr<Rgb24Bitmap> picture = CreateRgb24Bitmap(width, height);
    if (!picture) return nullptr;
    std::vector<std::uint32_t> raster;
    try {
        raster.resize(std::uint64_t(width) * height);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const bool premultiplied = KeepStraightColour(tiff.get());
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1)) return nullptr;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t* in = raster.data() + std::uint64_t(y) * width;
        std::uint8_t* out = picture->Row(y);
        for (std::uint32_t x = 0; x < width; ++x, out += 3) {
            const std::uint32_t alpha = premultiplied ? TIFFGetA(in[x]) : 255;
            out[0] = Unpremultiplied(TIFFGetB(in[x]), alpha);
            out[1] = Unpremultiplied(TIFFGetG(in[x]), alpha);
            out[2] = Unpremultiplied(TIFFGetR(in[x]), alpha);
        }
    }
    return picture;
}
