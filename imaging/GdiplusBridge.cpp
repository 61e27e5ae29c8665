/*
 * Renders an MCImage's raw block into a new 24-bit picture, using twelve fixed 256-entry colour
 * maps built on first use. RenderImageToGdiplusBitmap derives a display window from the image's
 * value range and turns it into a byte lookup. 16-bit grey and 32-bit grey-integer samples instead
 * go through a ValueTable over their value range, optionally after the file's VOI LUT, and the
 * resulting byte selects an entry of the colour map chosen by the image's palette mark. Palette
 * images use their own palette, colour blocks are mapped channel by channel, and rows are
 * converted independently.
 */
#include "imaging/GdiplusBridge.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include <tbb/parallel_for.h>

#include "dataset/DicomHeader.h"
#include "imaging/MCImage.h"

namespace {

// A colour placed at one map entry; FromKnots fills the entries between consecutive knots.
struct Knot {
    int at;
    std::uint8_t r, g, b;
};

// Entries between knots are the rounded linear interpolation of the two knot colours.
DisplayColourMap FromKnots(std::initializer_list<Knot> knots)
{
    // Zero-initialised, so entries outside every segment and each fourth byte stay 0.
    DisplayColourMap map{};
    const Knot* k = knots.begin();
    for (std::size_t n = 0; n + 1 < knots.size(); ++n) {
        const Knot& a = k[n];
        const Knot& b = k[n + 1];
        for (int i = a.at; i <= b.at; ++i) {
            // Both ends of a segment are written, so a shared knot gets the same colour from
            // either side; knots at one position give t = 0. Example: knots at 0 with red 0 and at
            // 10 with red 100 give red 40 at entry 4.
            const double t = b.at == a.at ? 0.0 : double(i - a.at) / double(b.at - a.at);
            map[4 * i] = std::uint8_t(std::lround(a.r + (b.r - a.r) * t));
            map[4 * i + 1] = std::uint8_t(std::lround(a.g + (b.g - a.g) * t));
            map[4 * i + 2] = std::uint8_t(std::lround(a.b + (b.b - a.b) * t));
        }
    }
    return map;
}

DisplayColourMap GreyRamp()
{
    DisplayColourMap map{};
    for (int i = 0; i < 256; ++i) map[4 * i] = map[4 * i + 1] = map[4 * i + 2] = std::uint8_t(i);
    return map;
}

std::array<DisplayColourMap, 12> BuildColourMaps()
{
    std::array<DisplayColourMap, 12> maps{};
    maps[0] = GreyRamp();
    maps[1] = FromKnots({{0, 0, 0, 0}, {85, 255, 0, 0}, {170, 255, 255, 0}, {255, 255, 255, 255}});
    maps[2] = FromKnots({{0, 72, 192, 0},    {16, 45, 223, 131}, {31, 0, 233, 255},  {47, 0, 127, 255},
                         {66, 2, 61, 255},   {79, 15, 15, 255},  {97, 20, 0, 228},   {111, 31, 0, 207},
                         {144, 163, 0, 124}, {159, 223, 0, 64},  {175, 225, 31, 0},  {223, 255, 239, 0},
                         {240, 169, 221, 11}, {255, 71, 191, 0}});
    {
        // Five ramps from black, each 51 entries of 5 per step (the last one reaches 255).
        static constexpr std::uint8_t bands[5][3] = {{0, 0, 1}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {1, 1, 1}};
        for (int i = 0; i < 256; ++i) {
            // Example: entry 100 lies in ramp 1 at level 5 * 49 = 245, entry 51 starts that ramp
            // at 0, and entry 255, where i / 51 is 5, stays in ramp 4.
            const int b = std::min(i / 51, 4);
            const int level = 5 * (i - 51 * b);
            // A channel takes the level where the band's flag is 1 and stays 0 otherwise.
            for (int c = 0; c < 3; ++c) maps[3][4 * i + c] = std::uint8_t(bands[b][c] * level);
        }
    }
    maps[4] = FromKnots({{0, 32, 200, 255}, {60, 17, 20, 255}, {63, 17, 20, 255}, {127, 0, 0, 0},
                         {191, 255, 2, 0}, {223, 255, 128, 0}, {255, 255, 255, 255}});
    {
        static constexpr std::uint8_t ends[16][3] = {
            {0, 31, 31},    {0, 63, 63},    {0, 95, 95},     {0, 127, 127},   {31, 95, 159},  {63, 63, 191},
            {95, 31, 223},  {127, 0, 255},  {159, 191, 31},  {191, 63, 128},  {223, 95, 63},  {255, 127, 3},
            {255, 159, 63}, {255, 191, 127}, {255, 223, 191}, {255, 255, 255}};
        for (int b = 0; b < 16; ++b)
            for (int k = 0; k < 16; ++k)
                for (int c = 0; c < 3; ++c) maps[5][4 * (16 * b + k) + c] = std::uint8_t(ends[b][c] * k / 15);
    }
    maps[6] = FromKnots({{0, 0, 0, 0}, {63, 0, 127, 126}, {127, 127, 0, 255}, {191, 255, 127, 0}, {255, 255, 255, 255}});
    maps[7] = GreyRamp();
    {
        static constexpr std::uint8_t markers[15][3] = {
            {175, 0, 255}, {95, 0, 255},  {15, 0, 255},  {0, 64, 255},  {0, 143, 255},
            {0, 223, 255}, {0, 255, 207}, {0, 255, 128}, {0, 255, 47},  {31, 255, 0},
            {111, 255, 0}, {192, 255, 0}, {255, 239, 0}, {255, 159, 0}, {255, 79, 0}};
        for (int m = 0; m < 15; ++m)
            for (int c = 0; c < 3; ++c) maps[7][4 * (16 * (m + 1)) + c] = markers[m][c];
    }
    maps[8] = FromKnots({{0, 0, 0, 0}, {128, 255, 0, 0}, {191, 255, 126, 0}, {255, 255, 255, 255}});
    maps[9] = FromKnots({{0, 0, 0, 0},     {15, 85, 0, 170},   {31, 0, 0, 85},     {63, 0, 0, 255},
                         {79, 0, 85, 255}, {95, 0, 170, 170},  {111, 0, 255, 170}, {127, 0, 255, 0},
                         {143, 127, 255, 85}, {159, 255, 255, 0}, {217, 255, 0, 0}, {255, 171, 0, 0}});
    maps[10] = FromKnots({{0, 255, 0, 255}, {51, 0, 0, 255}, {102, 0, 255, 255}, {153, 0, 255, 0},
                          {204, 255, 255, 0}, {255, 255, 0, 0}});
    maps[11] = FromKnots({{0, 0, 0, 8}, {31, 0, 0, 255}, {63, 0, 255, 255}, {127, 0, 255, 0},
                          {159, 255, 255, 0}, {191, 255, 128, 0}, {255, 255, 0, 0}});
    return maps;
}

std::uint8_t ClampTrunc(double v)
{
    // Truncates toward zero, then clamps: 255.7 gives 255, and -3.2 gives -3, clamped to 0.
    return std::uint8_t(std::clamp(double(std::int64_t(v)), 0.0, 255.0));
}

// Value tables wider than this are refused: no real sample range needs one.
constexpr std::int64_t kMaxValueTable = std::int64_t(1) << 26;

// One entry per value of [first, last], mapped between low and high, inverted when asked; the
// padding value (when it lies in the span) gives 0, never inverted. Empty when too wide.
struct ValueTable {
    std::int64_t first = 0;
    std::int64_t last = -1;
    std::vector<std::uint8_t> entries;

    bool Build(std::int64_t from, std::int64_t to, std::int64_t low, std::int64_t high, bool invert,
               const std::int64_t* padding)
    {
        // Reversed or oversized spans fail before allocating; a failed allocation also returns
        // false and leaves first and last unchanged.
        if (to < from || to - from + 1 > kMaxValueTable) return false;
        try {
            entries.resize(std::size_t(to - from + 1));
        } catch (const std::bad_alloc&) {
            return false;
        }
        first = from;
        last = to;
        for (std::int64_t x = from; x <= to; ++x) {
            std::uint8_t e;
            // A zero-width window maps values to themselves, clamped to 0..255.
            if (high == low) {
                e = std::uint8_t(std::clamp<std::int64_t>(x, 0, 255));
            } else {
                // Example: low 100, high 200 and x = 150 give 0.5 * 255 + 0.5 = 128; values below
                // low go negative and clamp to 0, values above high clamp to 255.
                const float ratio = float(x - low) / float(high - low);
                e = ClampTrunc(double(ratio) * 255.0 + 0.5);
            }
            entries[std::size_t(x - from)] = invert ? std::uint8_t(255 - e) : e;
        }
        // Set after inversion, so padding pixels stay 0 either way.
        if (padding && *padding >= from && *padding <= to) entries[std::size_t(*padding - from)] = 0;
        return true;
    }
    // Samples outside [first, last] take the edge entries; in this file it is only called on a
    // table whose Build succeeded.
    std::uint8_t operator()(std::int64_t x) const { return entries[std::size_t(std::clamp(x, first, last) - first)]; }
};

// Writes the three bytes in reverse order, rgb[2] first.
void PutColour(std::uint8_t* out, const std::uint8_t* rgb) { out[0] = rgb[2], out[1] = rgb[1], out[2] = rgb[0]; }

}  // namespace

const std::array<DisplayColourMap, 12>& DisplayColourMaps()
{
    // Built on the first call; the language guarantees this initialisation runs once even with
    // concurrent callers.
    static const std::array<DisplayColourMap, 12> maps = BuildColourMaps();
    return maps;
}

const DisplayColourMap& SelectDisplayColourMap(std::int32_t paletteMark)
{
    // Marks outside 1..11 fall back to map 0.
    return DisplayColourMaps()[paletteMark >= 1 && paletteMark <= 11 ? paletteMark : 0];
}

DisplayWindow ComputeDisplayWindow(std::int64_t centre, std::int64_t width, std::int64_t minValue,
                                   std::int64_t maxValue)
{
    // width / 2 truncates, so widths 80 and 81 give the same half.
    const std::int64_t lo = std::int64_t(centre) - width / 2;
    const std::int64_t hi = std::int64_t(centre) + width / 2;
    DisplayWindow w;
    // Example: centre 40, width 80, maxValue 255 give lo 0, hi 80, low 1 and high 81; low never
    // exceeds maxValue - 1.
    w.low = std::min(std::min(lo, hi) + 1, std::int64_t(maxValue) - 1);
    std::int64_t top = std::max(lo, hi);
    // Keeps the window from collapsing: centre 10, width 0 give low 11 and top 10, raised to 11,
    // so high is 12.
    if (top + 1 == w.low) ++top;
    w.high = std::max(top, std::int64_t(minValue)) + 1;
    // A window of exactly 0..0 is replaced by the sample limits.
    if (w.low == 0 && w.high == 0) {
        w.low = minValue;
        w.high = maxValue;
    }
    return w;
}

std::unique_ptr<Rgb24Bitmap> RenderImageToGdiplusBitmap(const CDicomHeader* file, const MCImage* image,
                                                         bool invert, bool useVoiLut, std::int32_t voiLutIndex)
{
    if (!image || !image->bitmap) return nullptr;
    const RawBitmap* b = image->bitmap;
    const std::uint32_t width = b->width, height = b->height;
    auto picture = CreateRgb24Bitmap(width, height);
    if (!picture) return nullptr;
    const WideValueRange range = image->ValueRange();
    const DisplayWindow window = ComputeDisplayWindow(range.windowCentre, range.windowWidth, range.minValue,
                                                      range.maxValue);
    std::uint8_t lut[256];
    for (int v = 0; v < 256; ++v) {
        // Example with window 1..81: v = 41 gives 40 / 80 * 255 + 0.5 = 128; an empty window
        // leaves bytes unchanged.
        if (window.high == window.low) {
            lut[v] = std::uint8_t(v);
        } else {
            const float scaled = float(v - window.low) / float(window.high - window.low) * 255.0f;
            lut[v] = ClampTrunc(double(scaled) + 0.5);
        }
    }
    std::uint8_t invertedLut[256];
    // invert reaches 8-bit grey indices and 24/32-bit colour channels through this table; 8-bit
    // colour palettes and 16-bit palette images use lut and are never inverted.
    for (int v = 0; v < 256; ++v) invertedLut[v] = invert ? std::uint8_t(255 - lut[v]) : lut[v];
    const DisplayColourMap& map = SelectDisplayColourMap(image->paletteMark);

    std::vector<std::int32_t> voi;
    std::int32_t firstMapped = 0;
    // The VOI LUT counts only when asked for, present and non-empty; voiValue treats firstMapped
    // as the sample value of its entry 0.
    const bool haveVoi = useVoiLut && file && file->GetVoiLut(unsigned(voiLutIndex), voi, firstMapped) && !voi.empty();
    std::int64_t paddingValue = 0;
    std::int32_t padding32 = 0;
    // paddingValue takes padding32 in any case but is read only when havePadding.
    const bool havePadding = file && file->GetPixelPaddingValue(padding32);
    paddingValue = padding32;

    const std::uint8_t* pixels = RawBitmapPixels(b);
    const std::uint8_t bits = b->bitsPerPixel;
    const bool isSigned = b->isSigned != 0;
    const bool colour8 = bits == 8 && IsColorRawBitmap(b);
    // Only 32-bit grey integers are read as integers: a 24- or 32-bit colour block of a MONOCHROME2
    // file stays colour.
    const bool grey32 = bits == 32 && b->sampleKind == RawBitmapKind::Grey32;
    const bool palette16 = bits == 16 && (b->sampleKind == RawBitmapKind::Quantized8 || b->sampleKind == RawBitmapKind::Palette16);
    const GreyValueReader value = GreyValuesOf(b);
    // The padding value is read as a sample's value is: from as many bits, signed as the samples are
    // (a US element on signed samples holds the bits of a negative value).
    if (havePadding && (grey32 || (bits == 16 && !palette16)))
        paddingValue = value.FromLowBits(std::uint32_t(padding32));
    ValueTable table;
    // Only 16-bit grey and 32-bit grey-integer samples use a ValueTable; a failed Build discards
    // the picture by returning null.
    if ((bits == 16 && !palette16) || grey32) {
        if (haveVoi) {
            const auto [lowest, highest] = std::minmax_element(voi.begin(), voi.end());
            // With a VOI LUT the table spans the LUT's output values, stretched over their own
            // minimum and maximum, with no padding entry.
            if (!table.Build(*lowest, *highest, *lowest, *highest, invert, nullptr)) return nullptr;
        } else {
            // Without one it spans the sample range, mapped through the display window; last is
            // never below first.
            std::int64_t first = range.minValue, last = std::max(range.minValue, range.maxValue);
            if (bits == 16) {
                // 16-bit samples cannot lie outside their type's range, whatever the header says.
                first = std::clamp<std::int64_t>(first, isSigned ? -32768 : 0, isSigned ? 32767 : 65535);
                last = std::clamp<std::int64_t>(last, first, isSigned ? 32767 : 65535);
            }
            if (!table.Build(first, last, window.low, window.high, invert, havePadding ? &paddingValue : nullptr))
                return nullptr;
        }
    }
    const auto voiValue = [&](std::int64_t s) {
        // Example: with firstMapped -100, a sample of -200 clamps to entry 0, and any sample past
        // the end takes the last entry.
        const std::int64_t i = std::clamp<std::int64_t>(s - firstMapped, 0, std::int64_t(voi.size()) - 1);
        return table(voi[std::size_t(i)]);
    };

    const auto convertRow = [&](std::uint32_t y) {
        // Each call writes only row y and reads tables fixed before this point, so rows can be
        // converted concurrently.
        std::uint8_t* out = picture->Row(y);
        const std::uint64_t rowStart = std::uint64_t(y) * width;
        for (std::uint32_t x = 0; x < width; ++x, out += 3) {
            const std::uint64_t i = rowStart + x;
            if (bits == 8) {
                const std::uint8_t s = pixels[i];
                if (colour8) {
                    const std::uint8_t* e = RawBitmapPalette(b) + 4u * s;
                    // Each channel of the palette entry goes through lut.
                    const std::uint8_t rgb[3] = {lut[e[0]], lut[e[1]], lut[e[2]]};
                    PutColour(out, rgb);
                } else {
                    PutColour(out, &map[4u * invertedLut[s]]);
                }
            } else if (bits == 16) {
                const std::uint16_t word = LoadU16(pixels + 2 * i);
                if (palette16) {
                    const std::uint8_t* e = Palette16Entry(b, word);
                    const std::uint8_t rgb[3] = {lut[e[0]], lut[e[1]], lut[e[2]]};
                    PutColour(out, rgb);
                    continue;
                }
                const std::int64_t s = value(word);
                // The table byte selects a four-byte colour map entry.
                PutColour(out, &map[4u * (haveVoi ? voiValue(s) : table(s))]);
            } else if (grey32) {
                const std::int64_t s = value(LoadU32(pixels + 4 * i));
                PutColour(out, &map[4u * (haveVoi ? voiValue(s) : table(s))]);
            } else {
                // 24- and 32-bit colour: bytes 0 to 2 of the pixel, each through invertedLut.
                const std::uint8_t* p = pixels + i * (bits / 8);
                const std::uint8_t rgb[3] = {invertedLut[p[0]], invertedLut[p[1]], invertedLut[p[2]]};
                PutColour(out, rgb);
            }
        }
    };
    // Other depths return the picture with no row written.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return picture;
    // Zero or one row runs inline; taller pictures hand their rows to tbb::parallel_for.
    if (height <= 1) {
        for (std::uint32_t y = 0; y < height; ++y) convertRow(y);
    } else {
        tbb::parallel_for(std::uint32_t(0), height, convertRow);
    }
    return picture;
}
