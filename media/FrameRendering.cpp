/*
 * Turns a decoded image into a 24-bit picture for export and can burn the header overlay into it.
 * ComputeExportWindow turns the image's window centre and width into a low and a high bound;
 * ExportLevel8 and ExportLevelWide map a value linearly between them onto 0 to 255.
 * ImageToGdiplusBitmap picks a path by bits per pixel and sample kind, windowing through a lookup
 * table where the value range is small and per sample where it is not. RenderFrameBitmap inverts
 * when the file reports MONOCHROME1 and draws the overlay except for ultrasound.
 */
#include "media/FrameRendering.h"

#include <algorithm>
#include <new>
#include <vector>

#include "imaging/MCImage.h"
#include "media/BurntInOverlay.h"
#include "pixeldata/DicomFile.h"

namespace {

std::uint8_t ClampLevel(double v)
{
    const double t = static_cast<double>(static_cast<std::int64_t>(v));  // toward zero
    return static_cast<std::uint8_t>(std::clamp(t, 0.0, 255.0));
}

void PutGrey(std::uint8_t* p, std::uint8_t g) { p[0] = p[1] = p[2] = g; }

}  // namespace

// The result always has high above low: low never exceeds the smaller of a and b, equal bounds get
// one added to high, and raising high to minValue + 1 keeps it above low. Centre 40, width 400,
// range 0 to 1000: half 200, a = -159, b = 240, so low = -159 and high = 240.
ExportWindow ComputeExportWindow(std::int64_t centre, std::int64_t width, std::int64_t minValue,
                                 std::int64_t maxValue)
{
    // In 64 bits: a centre or width near the 32-bit limits must not wrap the bounds.
    const std::int64_t half = width / 2;
    const std::int64_t a = std::int64_t(centre) - half + 1;
    const std::int64_t b = std::int64_t(centre) + half;
    ExportWindow w;
    w.low = std::min({a, b, std::int64_t(maxValue) - 1});
    w.high = std::max(a, b);
    if (w.high == w.low) ++w.high;
    if (w.high < std::int64_t(minValue) + 1) w.high = std::int64_t(minValue) + 1;
    return w;
}

// The ratio and its scaling by 255 are done in float and only the rounding in double: with the
// window -159 to 240, value 40 gives 199/399*255, about 127.18, plus 0.5, so 127.
std::uint8_t ExportLevel8(std::int64_t value, const ExportWindow& w)
{
    const float scaled = float(value - w.low) / float(w.high - w.low) * 255.0f;
    return ClampLevel(double(scaled) + 0.5);
}

// Only the ratio is float; the scaling by 255 and the rounding are done in double.
std::uint8_t ExportLevelWide(std::int64_t value, const ExportWindow& w)
{
    const float ratio = float(value - w.low) / float(w.high - w.low);
    return ClampLevel(double(ratio) * 255.0 + 0.5);
}

// Null for a missing image or bitmap, an unsupported depth or kind, or a failed allocation.
std::unique_ptr<Rgb24Bitmap> ImageToGdiplusBitmap(const MCImage* image, bool invert)
{
    if (!image || !image->bitmap) return nullptr;
    const RawBitmap* b = image->bitmap;
    const std::uint32_t width = b->width, height = b->height;
    // Every branch below writes every pixel, or gives no picture.
    auto picture = CreateRgb24BitmapToFill(width, height);
    if (!picture) return nullptr;
    const WideValueRange range = image->ValueRange();
    const std::int64_t minValue = range.minValue, maxValue = range.maxValue;
    const ExportWindow window = ComputeExportWindow(range.windowCentre, range.windowWidth, minValue, maxValue);
    std::uint8_t table[256];
    // table windows each 8-bit value; inverted adds the inversion. Palette colours go through
    // table only, grey and direct colour samples through inverted.
    for (int u = 0; u < 256; ++u) table[u] = ExportLevel8(u, window);
    std::uint8_t inverted[256];
    for (int u = 0; u < 256; ++u) inverted[u] = invert ? std::uint8_t(255 - table[u]) : table[u];

    const std::uint8_t* pixels = RawBitmapPixels(b);
    const std::uint8_t bits = b->bitsPerPixel;
    const std::uint32_t kind = b->sampleKind;
    if (bits == 8) {
        const bool colour = IsColorRawBitmap(b);
        const std::uint8_t* palette = RawBitmapPalette(b);
        for (std::uint32_t y = 0; y < height; ++y) {
            // Rows of width bytes with no padding between them; palette entries are 4 bytes, taken
            // in the order 2, 1, 0 into the picture's three bytes.
            const std::uint8_t* in = pixels + std::uint64_t(y) * width;
            std::uint8_t* out = picture->Row(y);
            for (std::uint32_t x = 0; x < width; ++x, out += 3) {
                if (colour) {
                    const std::uint8_t* e = palette + 4u * in[x];
                    out[0] = table[e[2]], out[1] = table[e[1]], out[2] = table[e[0]];
                } else {
                    PutGrey(out, inverted[in[x]]);
                }
            }
        }
    } else if (bits == 16 && (kind == RawBitmapKind::Quantized8 || kind == RawBitmapKind::Palette16)) {
        // Each 16-bit sample is a palette index; its entry's bytes go through the uninverted
        // table.
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* in = pixels + 2ull * y * width;
            std::uint8_t* out = picture->Row(y);
            for (std::uint32_t x = 0; x < width; ++x, out += 3) {
                const std::uint8_t* e = Palette16Entry(b, LoadU16(in + 2ull * x));
                out[0] = table[e[2]], out[1] = table[e[1]], out[2] = table[e[0]];
            }
        }
    } else if (bits == 16) {
        // One entry per value of the range, the range held to what 16-bit samples of this
        // signedness can be: a header range never makes the table larger than 65,536 entries.
        const bool isSigned = b->isSigned != 0;
        const GreyValueReader value = GreyValuesOf(b);
        const std::int64_t lowest = isSigned ? -32768 : 0, highest = isSigned ? 32767 : 65535;
        // Both ends are held to the sample type's limits, and max(minValue, maxValue) turns a
        // reversed header range into a one-entry table: signed samples with range -2000 to 5000
        // give 7001 entries, and a sample of -3000 reads entry 0.
        const std::int64_t first = std::clamp<std::int64_t>(minValue, lowest, highest);
        const std::int64_t last = std::clamp<std::int64_t>(std::max(minValue, maxValue), lowest, highest);
        std::vector<std::uint8_t> grey;
        // An allocation failure gives no picture instead of an exception.
        try {
            grey.resize(std::size_t(last - first + 1));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        for (std::int64_t v = first; v <= last; ++v) {
            const std::uint8_t g = ExportLevelWide(v, window);
            grey[std::size_t(v - first)] = invert ? std::uint8_t(255 - g) : g;
        }
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* in = pixels + 2ull * y * width;
            std::uint8_t* out = picture->Row(y);
            for (std::uint32_t x = 0; x < width; ++x, out += 3) {
                // Samples are read through the reader GreyValuesOf gave and clamped into
                // first..last, so the index is always within the table.
                const std::int64_t s = value(LoadU16(in + 2ull * x));
                PutGrey(out, grey[std::size_t(std::clamp(s, first, last) - first)]);
            }
        }
    } else if (bits == 32 && kind == RawBitmapKind::Grey32) {
        // 32-bit grey integers (dose grids): the grey formula per sample, a table over their range
        // could need billions of entries.
        const GreyValueReader value = GreyValuesOf(b);
        // Each sample is clamped to the header range, reversed ranges again reduced to minValue,
        // before windowing.
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* in = pixels + 4ull * y * width;
            std::uint8_t* out = picture->Row(y);
            for (std::uint32_t x = 0; x < width; ++x, out += 3) {
                std::int64_t s = value(LoadU32(in + 4ull * x));
                s = std::clamp<std::int64_t>(s, minValue, std::max(minValue, maxValue));
                const std::uint8_t g = ExportLevelWide(s, window);
                PutGrey(out, invert ? std::uint8_t(255 - g) : g);
            }
        }
    } else if (bits == 24 || bits == 32) {
        // Three or four bytes a pixel; with four the last byte is skipped. Bytes 2, 1, 0 go
        // through inverted, so direct colour is windowed and inverted as grey is.
        const std::uint32_t step = bits / 8;
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* in = pixels + std::uint64_t(step) * y * width;
            std::uint8_t* out = picture->Row(y);
            for (std::uint32_t x = 0; x < width; ++x, out += 3, in += step)
                out[0] = inverted[in[2]], out[1] = inverted[in[1]], out[2] = inverted[in[0]];
        }
    } else {
        // Other depths, and 16-bit kinds not handled above, give no picture.
        return nullptr;
    }
    return picture;
}

// Null for a missing file or image; the overlay needs a picture, job.burnIn and a file that is not
// ultrasound, and uses the same window centre and width the pixels were mapped with, at scale 1.
// With a null overlay DrawAnnotations makes its resources for this picture alone.
std::unique_ptr<Rgb24Bitmap> RenderFrameBitmap(const ImageExportJob& job, CDicomFile* file, const MCImage* image,
                                               std::uint32_t index, OverlayResources* overlay)
{
    if (!file || !image) return nullptr;
    auto picture = ImageToGdiplusBitmap(image, file->IsMonochrome1());
    if (picture && job.burnIn && !IsUltrasound(*file)) {
        const WideValueRange range = image->ValueRange();
        DrawAnnotations(*picture, int(index), file, range.windowCentre, range.windowWidth, int(picture->width),
                        int(picture->height), 1.0, OverlayVariant::Image, overlay);
    }
    return picture;
}
