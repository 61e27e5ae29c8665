// Our lossless coder against the JPEG library's: the same bytes for every frame, whatever its depth,
// shape or content. The library's coder (JpegCompress8/12/16) is the reference.

#include "pixeldata/JpegLosslessEncoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pixeldata/JpegCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct FreeDeleter {
    void operator()(uint8_t* p) const { free(p); }
};

// Runs one coder (a call that fills out and length) and takes its stream.
template <typename Code>
Bytes Take(Code&& code)
{
    uint8_t* out = nullptr;
    uint64_t length = 0;
    const bool ok = code(&out, &length);
    std::unique_ptr<uint8_t, FreeDeleter> owned(out);
    return ok ? Bytes(out, out + length) : Bytes{};
}

// Samples of 8-bit depths are handed over one byte each, all others as 16-bit words.
Bytes Ours(const std::vector<uint16_t>& v, uint32_t w, uint32_t h, int depth)
{
    const Bytes narrow(v.begin(), v.end());
    const void* pixels = depth == 8 || depth == 24 ? static_cast<const void*>(narrow.data()) : v.data();
    return Take([&](uint8_t** out, uint64_t* length) { return JpegEncodeByDepth(pixels, w, h, depth, 0, out, length); });
}

Bytes Library(const std::vector<uint16_t>& v, uint32_t w, uint32_t h, int depth)
{
    const Bytes narrow(v.begin(), v.end());
    return Take([&](uint8_t** out, uint64_t* length) {
        if (depth == 8 || depth == 24)
            return JpegCompress8(narrow.data(), w, h, depth, 0, out, length, false);
        return depth == 12 ? JpegCompress12(v.data(), w, h, depth, 0, out, length, false)
                           : JpegCompress16(v.data(), w, h, depth, 0, out, length, false);
    });
}

int ComponentsOf(int depth) { return depth == 24 || depth == 48 ? 3 : 1; }

// The depth a frame of samples of `bits` bits is coded at.
int DepthFor(int bits, bool colour)
{
    if (colour)
        return bits <= 8 ? 24 : 48;
    return bits <= 8 ? 8 : bits <= 12 ? 12 : 16;
}

enum class Content { AllEqualZero, AllEqualTop, Noise, Ramp, Extremes };

std::vector<uint16_t> MakeFrame(uint32_t w, uint32_t h, int components, int bits, Content content, uint32_t seed)
{
    const uint32_t top = (1u << bits) - 1;
    std::mt19937 rng(seed);
    std::vector<uint16_t> v(size_t(w) * h * components);
    for (size_t i = 0; i < v.size(); ++i) {
        const size_t pixel = i / components;
        switch (content) {
        case Content::AllEqualZero: v[i] = 0; break;
        case Content::AllEqualTop: v[i] = uint16_t(top); break;
        case Content::Noise: v[i] = uint16_t(rng() & top); break;
        case Content::Ramp: v[i] = uint16_t((pixel % w * 7 + pixel / w * 3 + (rng() & 3)) & top); break;
        case Content::Extremes: v[i] = uint16_t((pixel + rng() % 3) % 2 ? top : 0); break;
        }
    }
    return v;
}

const char* Name(Content c)
{
    static const char* names[] = {"all zero", "all top", "noise", "ramp", "extremes"};
    return names[int(c)];
}

} // namespace

// Every sample depth from 2 to 16 bits, grey and colour, over shapes down to one pixel and odd widths,
// and contents from flat to full-range noise (whose differences reach category 16 at 16 bits).
TEST(JpegLosslessEncoder, GivesTheLibrarysBytesForEveryDepthShapeAndContent)
{
    struct Shape {
        uint32_t w, h;
    };
    const Shape shapes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 5}, {17, 3}, {33, 31}, {255, 4}, {64, 64}};
    const Content contents[] = {Content::AllEqualZero, Content::AllEqualTop, Content::Noise, Content::Ramp,
                                Content::Extremes};
    uint32_t seed = 1;
    for (int bits = 2; bits <= 16; ++bits)
        for (bool colour : {false, true}) {
            if (colour && bits != 8 && bits != 16)
                continue;  // colour is coded from 8- or 16-bit samples only
            const int depth = DepthFor(bits, colour);
            for (const Shape& s : shapes)
                for (Content c : contents) {
                    const auto frame = MakeFrame(s.w, s.h, ComponentsOf(depth), bits, c, seed++);
                    const Bytes ours = Ours(frame, s.w, s.h, depth);
                    const Bytes library = Library(frame, s.w, s.h, depth);
                    ASSERT_FALSE(library.empty());
                    EXPECT_EQ(ours, library) << bits << " bits, depth " << depth << ", " << s.w << " x " << s.h
                                             << ", " << Name(c);
                }
        }
}

// Fourteen-bit coding (16-bit build, precision 16) and the stored bits of 12-bit coding: the
// library takes every 16-bit word whole at 14 and the low 12 bits only at 12.
TEST(JpegLosslessEncoder, TakesTheWordsAsTheLibraryBuildsTakeThem)
{
    for (int depth : {12, 14}) {
        const uint32_t w = 41, h = 7;
        auto frame = MakeFrame(w, h, 1, 16, Content::Noise, 99);
        const Bytes ours = Ours(frame, w, h, depth);
        EXPECT_FALSE(ours.empty());
        EXPECT_EQ(ours, Library(frame, w, h, depth)) << depth;
    }
}

// Category counts that follow the Fibonacci numbers give a Huffman tree deeper than 16 levels: the
// table must be cut down to 16-bit codes exactly as the library cuts it.
TEST(JpegLosslessEncoder, CutsCodesLongerThanSixteenBitsAsTheLibraryDoes)
{
    // Counts 1 (the reserved symbol), 1 (category 0: the first sample), 2, 3, 5, ... for categories 1..16.
    std::vector<uint16_t> row;
    uint32_t sample = 0x8000, a = 2, b = 3;
    row.push_back(uint16_t(sample));
    for (int category = 1; category <= 16; ++category) {
        const uint32_t step = 1u << (category - 1);
        for (uint32_t n = 0; n < a; ++n) {
            sample = (sample + step) & 0xFFFF;
            row.push_back(uint16_t(sample));
        }
        const uint32_t next = a + b;
        a = b;
        b = next;
    }
    const auto w = uint32_t(row.size());
    EXPECT_EQ(Ours(row, w, 1, 16), Library(row, w, 1, 16));
}

TEST(JpegLosslessEncoder, RefusesShapesAndLayoutsItDoesNotCode)
{
    const std::vector<uint16_t> pixels(16, 7);
    uint8_t* out = nullptr;
    uint64_t length = 0;
    struct Case {
        uint32_t w, h;
        int components, sampleBytes, precision;
    };
    const Case refused[] = {{0, 1, 1, 2, 16},  {1, 0, 1, 2, 16},     {65501, 1, 1, 2, 16}, {1, 65501, 1, 2, 16},
                            {2, 2, 2, 2, 16},  {2, 2, 4, 2, 16},     {2, 2, 1, 3, 16},     {2, 2, 1, 1, 9},
                            {2, 2, 1, 2, 17},  {2, 2, 1, 2, 1}};
    for (const Case& c : refused) {
        EXPECT_FALSE(JpegLosslessEncode(pixels.data(), c.w, c.h, c.components, c.sampleBytes, c.precision, &out,
                                        &length))
            << c.w << " x " << c.h << " components " << c.components << " bytes " << c.sampleBytes << " precision "
            << c.precision;
    }
    EXPECT_FALSE(JpegLosslessEncode(nullptr, 1, 1, 1, 2, 16, &out, &length));
    // The dispatcher still refuses what neither coder takes.
    EXPECT_FALSE(JpegEncodeByDepth(pixels.data(), 0, 1, 16, 0, &out, &length));
    EXPECT_FALSE(JpegEncodeByDepth(pixels.data(), 2, 2, 32, 0, &out, &length));
}
