/*
 * Reduces a 24-bit or 32-bit colour block to at most 256 palette indices in two passes over the
 * pixels. Quantizer::Run scans once. It counts every pixel into a 4096-cell histogram, using the
 * top nibble of each channel, and it marks each exact colour in a one-bit-per-colour set until
 * more than 256 colours are seen. It then either ranks the exact colours or picks the most
 * populated cells. MapPixels must follow a successful Run, because IndexOf reads the colour set,
 * rank table or cell table that Run left behind. The two public functions share this path and
 * differ only in the result block and in how each index is stored.
 */
#include "imaging/ColorQuantizer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <memory>

namespace {

// 2^24 colours at 64 bits a word give 262,144 words, so the set takes 2 MiB and colour c lives in
// word c >> 6, bit c & 63.
constexpr std::size_t ColourWords = (1u << 24) / 64;  // one bit per 24-bit colour
// 16 x 16 x 16 cells, one per combination of the three channels' top nibbles.
constexpr int BinCount = 4096;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Packs the first three bytes into one 24-bit value, the first byte highest; ascending order of
// these values is the palette order of the exact path.
inline std::uint32_t ColourOf(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]; }
// Example: bytes 0xAB, 0xCD, 0xEF fall in cell 0xACE (2766).
inline std::uint32_t BinOf(const std::uint8_t* p) { return ((p[0] >> 4) << 8) | ((p[1] >> 4) << 4) | (p[2] >> 4); }

// The palette found for one image, and how to find a pixel's index in it.
class Quantizer {
public:
    // Only Quantize functions construct this, after IsQuantizable, so stride_ is 3 or 4; only the
    // first three bytes of a pixel are ever read.
    explicit Quantizer(const RawBitmap* source)
        : src_(RawBitmapPixels(source)), n_(RawBitmapPixelCount(source)), stride_(source->bitsPerPixel / 8) {}

    // Fills palette (4 bytes an entry) and the lookup state; false when the
    // working tables cannot be allocated. `entries` tells how many were set.
    bool Run(std::uint8_t* palette, int& entries)
    {
        // calloc gives a zeroed set, which the not-yet-seen test below relies on.
        seen_.reset(static_cast<std::uint64_t*>(std::calloc(ColourWords, sizeof(std::uint64_t))));
        if (!seen_) return false;
        std::uint32_t histogram[BinCount] = {};
        std::uint32_t distinct = 0;
        const std::uint8_t* p = src_;
        for (std::uint64_t i = 0; i < n_; ++i, p += stride_) {
            // Counted before the early continue so that the popularity path sees every pixel.
            ++histogram[BinOf(p)];
            // Marking stops once the 257th distinct colour is counted, which already rules out the
            // exact path.
            if (distinct > 256) continue;  // only the histogram matters from here on
            const std::uint32_t c = ColourOf(p);
            std::uint64_t& word = seen_.get()[c >> 6];
            const std::uint64_t bit = std::uint64_t(1) << (c & 63);
            if (!(word & bit)) {
                word |= bit;
                ++distinct;
            }
        }
        exact_ = distinct <= 256;
        if (exact_) return RunExact(palette, entries);
        // The cell table answers IndexOf from here on, so the colour set is freed.
        seen_.reset();
        RunPopularity(histogram, palette);
        // Always 256, even with fewer occupied cells: the extra entries repeat cell 0.
        entries = 256;
        return true;
    }

    std::uint8_t IndexOf(const std::uint8_t* p) const
    {
        // binIndex_ was written for every occupied cell, and every pixel's cell is occupied
        // because the histogram came from these same pixels.
        if (!exact_) return binIndex_[BinOf(p)];
        const std::uint32_t c = ColourOf(p);
        // Example: with colours 5, 70 and 72 present, rank_[1] is 1 and colour 72 sits at bit 8 of
        // word 1; only bit 6 (colour 70) lies below it, so the index is 1 + 1 = 2.
        const std::uint64_t below = seen_.get()[c >> 6] & ((std::uint64_t(1) << (c & 63)) - 1);
        return static_cast<std::uint8_t>(rank_.get()[c >> 6] + std::popcount(below));
    }

    // Writes the index of every pixel through store(i, index).
    template <typename Store>
    void MapPixels(Store store) const
    {
        const std::uint8_t* p = src_;
        for (std::uint64_t i = 0; i < n_; ++i, p += stride_) store(i, IndexOf(p));
    }

private:
    // Colours in ascending R, G, B order get indices 0, 1, ...; a colour's index
    // is the number of colours present below it.
    bool RunExact(std::uint8_t* palette, int& entries)
    {
        // Left unzeroed because the loop below writes every word's entry; 16 bits suffice as the
        // running count never passes 256.
        rank_.reset(static_cast<std::uint16_t*>(std::malloc(ColourWords * sizeof(std::uint16_t))));
        if (!rank_) return false;
        int next = 0;
        for (std::size_t w = 0; w < ColourWords; ++w) {
            // Stored before this word's own colours are counted, so it holds the number of colours
            // in earlier words, as IndexOf expects.
            rank_.get()[w] = static_cast<std::uint16_t>(next);
            // bits &= bits - 1 clears the lowest set bit, so each word yields its colours in
            // ascending order.
            for (std::uint64_t bits = seen_.get()[w]; bits; bits &= bits - 1) {
                const std::uint32_t c = std::uint32_t(w * 64) + std::uint32_t(std::countr_zero(bits));
                std::uint8_t* e = palette + 4 * next++;
                e[0] = std::uint8_t(c >> 16);
                e[1] = std::uint8_t(c >> 8);
                e[2] = std::uint8_t(c);
                e[3] = 0;
            }
        }
        entries = next;
        return true;
    }

    void RunPopularity(const std::uint32_t (&histogram)[BinCount], std::uint8_t* palette)
    {
        // Occupied cells in ascending order.
        int listed[BinCount];
        int listedCount = 0;
        for (int bin = 0; bin < BinCount; ++bin)
            if (histogram[bin]) listed[listedCount++] = bin;
        // The most populated bins, the lowest first on equal counts; when the
        // list runs out, bin 0.
        bool taken[BinCount] = {};
        int chosen[256];
        for (int k = 0; k < 256; ++k) {
            int best = -1;
            for (int j = 0; j < listedCount; ++j) {
                const int bin = listed[j];
                if (!taken[bin] && (best < 0 || histogram[bin] > histogram[best])) best = bin;
            }
            // With fewer than 256 occupied cells the remaining picks are cell 0, possibly
            // alongside a real pick of cell 0.
            if (best < 0) best = 0;
            else taken[best] = true;
            chosen[k] = best;
        }
        // Sorting orders the palette by cell number; repeated cell-0 picks end up at the front.
        std::sort(chosen, chosen + 256);
        for (int u = 0; u < 256; ++u) {
            std::uint8_t* e = palette + 4 * u;
            // Each entry is its cell's lowest corner, nibble n becoming 16n: cell 0xACE gives 160,
            // 192, 224.
            e[0] = std::uint8_t((chosen[u] >> 8) * 16);
            e[1] = std::uint8_t(((chosen[u] >> 4) & 15) * 16);
            e[2] = std::uint8_t((chosen[u] & 15) * 16);
            e[3] = 0;
        }
        // A chosen bin maps to its own entry; any other to the nearest entry by
        // city-block distance, the lowest index on equal distance.
        for (int j = 0; j < listedCount; ++j) {
            const int bin = listed[j];
            std::uint32_t bestDistance = ~0u;
            int choice = 0;
            for (int u = 0; u < 256; ++u) {
                const int other = chosen[u];
                // In sorted order the first match is the lowest index, also among repeated cell-0
                // entries.
                if (other == bin) {
                    choice = u;
                    break;
                }
                // Example: cell 0x123 against chosen cell 0x145 differs by 0, 2 and 2 nibbles,
                // giving 16 * 4 = 64.
                const std::uint32_t d = 16u * std::uint32_t(std::abs((bin >> 8) - (other >> 8)) +
                                                            std::abs(((bin >> 4) & 15) - ((other >> 4) & 15)) +
                                                            std::abs((bin & 15) - (other & 15)));
                if (d < bestDistance) {
                    bestDistance = d;
                    choice = u;
                }
            }
            // Empty cells keep index 0; no pixel looks them up.
            binIndex_[bin] = std::uint8_t(choice);
        }
    }

    const std::uint8_t* src_;
    std::uint64_t n_;
    int stride_;
    bool exact_ = false;
    std::unique_ptr<std::uint64_t, FreeDeleter> seen_;
    std::unique_ptr<std::uint16_t, FreeDeleter> rank_;
    std::uint8_t binIndex_[BinCount] = {};
};

bool IsQuantizable(const RawBitmap* source)
{
    return source && (source->bitsPerPixel == 24 || source->bitsPerPixel == 32);
}

}  // namespace

RawBitmap* QuantizeToPalette8(const RawBitmap* source)
{
    if (!IsQuantizable(source)) return nullptr;
    RawBitmapPtr b(CreateRawBitmap(source->width, source->height, RawBitmapForm::Grey8));
    if (!b) return nullptr;
    b->sampleKind = RawBitmapKind::Quantized8;
    // The quantizer reads the source pixels in place, so source must outlive MapPixels.
    Quantizer q(source);
    int entries = 0;
    if (!q.Run(RawBitmapPalette(b.get()), entries)) return nullptr;  // unused entries keep the grey ramp
    std::uint8_t* dst = RawBitmapPixels(b.get());
    q.MapPixels([dst](std::uint64_t i, std::uint8_t index) { dst[i] = index; });
    // Fixed at the full index range whatever number of entries Run set.
    b->minValue = 0;
    b->maxValue = 255;
    return b.release();
}

RawBitmap* QuantizeToPalette16(const RawBitmap* source)
{
    if (!IsQuantizable(source)) return nullptr;
    // A 16-bit block with 256 palette entries, so every index Run can produce has an entry.
    RawBitmapPtr b(AllocateRawBitmap(source->width, source->height, 16, 256));
    if (!b) return nullptr;
    b->sampleKind = RawBitmapKind::Palette16;
    Quantizer q(source);
    int entries = 0;
    if (!q.Run(RawBitmapPalette(b.get()), entries)) return nullptr;  // unused entries stay 0, 0, 0, 0
    std::uint8_t* dst = RawBitmapPixels(b.get());
    // Each byte index is widened into a 16-bit sample.
    q.MapPixels([dst](std::uint64_t i, std::uint8_t index) { StoreU16(dst + 2 * i, index); });
    b->minValue = 0;
    b->maxValue = 255;
    return b.release();
}
