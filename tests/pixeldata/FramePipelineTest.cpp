// The full decode: frame depth, variants, palettes, pixel aspect and the drop
// of the pixel data.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ImageFileBuilder.h"
#include "dataset/DicomTag7FE0.h"

using pixtest::Describe;
using pixtest::ImageSpec;
using pixtest::Pixels;
using pixtest::Put;
using pixtest::SetFrames;
using Bytes = std::vector<uint8_t>;

namespace {

// Palette tables of 16-bit values, colour c holding stored[c] entries; a
// colour with stored < 0 has a descriptor of `entries` and no table.
void PutPalette(CDicomFile& file, int entries, const int stored[3])
{
    for (uint16_t c = 0; c < 3; ++c) {
        const uint16_t descriptor[3] = {uint16_t(stored[c] < 0 ? entries : stored[c]), 0, 16};
        Put(file, testbuild::Bytes(0x0028, uint16_t(0x1101 + c), L"US",
                                   Bytes(reinterpret_cast<const uint8_t*>(descriptor),
                                         reinterpret_cast<const uint8_t*>(descriptor) + 6)));
        if (stored[c] < 0) continue;
        std::vector<uint16_t> lut(size_t(stored[c]));
        // Component c of entry i: (i + 10 c) in the high byte.
        for (size_t i = 0; i < lut.size(); ++i) lut[i] = uint16_t(((i + 10 * c) & 0xFF) << 8);
        Put(file, testbuild::Bytes(0x0028, uint16_t(0x1201 + c), L"OW", pixtest::Words(lut)));
    }
    file.ParsePalette(file.Tags());
}

const uint8_t* PaletteEntry(const MCImage* image, uint32_t i)
{
    return RawBitmapPalette(image->bitmap) + 4 * i;
}

}  // namespace

TEST(DecodeAllFrames, BitsStoredAboveBitsAllocatedChangesNothing)
{
    CDicomFile file;
    Describe(file, {.rows = 1, .columns = 1, .bitsAllocated = 16});
    SetFrames(file, {pixtest::Words({7})});
    file.dropPixelData = false;
    ASSERT_TRUE(file.DecodeAllFrames());
    MCImage* before = file.frames.at(0);
    Put(file, testbuild::U16(0x0028, 0x0101, 17));
    EXPECT_FALSE(file.DecodeAllFrames());
    ASSERT_EQ(file.frames.size(), 1u);
    EXPECT_EQ(file.frames[0], before);
}

TEST(DecodeAllFrames, NativeVariantsGiveTheirDepths)
{
    struct Case {
        const char* name;
        ImageSpec spec;
        size_t frameBytes;
        int bits;
        uint32_t kind;
    };
    const Case cases[] = {
        {"8-bit grey", {.rows = 2, .columns = 3}, 6, 8, RawBitmapKind::Plain},
        {"8-bit RGB", {.rows = 2, .columns = 3, .samples = 3, .photometric = "RGB", .planar = 0}, 18, 24, 0},
        {"8-bit ARGB", {.rows = 2, .columns = 3, .samples = 4, .photometric = "ARGB"}, 24, 32, 0},
        {"8-bit CMYK", {.rows = 2, .columns = 3, .samples = 4, .photometric = "CMYK"}, 24, 32, 0},
        {"12-bit packed", {.rows = 2, .columns = 3, .bitsAllocated = 12}, 9, 16, 0},
        {"16-bit", {.rows = 2, .columns = 3, .bitsAllocated = 16}, 12, 16, 0},
        {"32-bit grey", {.rows = 2, .columns = 3, .bitsAllocated = 32}, 24, 32, RawBitmapKind::Grey32},
        {"UNKNOWN label is native",
         {.rows = 2, .columns = 3, .bitsAllocated = 16, .transferSyntax = "1.2.3.4"},
         12, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDicomFile file;
        Describe(file, c.spec);
        Bytes bytes(c.frameBytes);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
        SetFrames(file, {bytes});
        ASSERT_TRUE(file.DecodeAllFrames());
        ASSERT_EQ(file.frames.size(), 1u);
        ASSERT_NE(file.frames[0], nullptr);
        const RawBitmap* b = file.frames[0]->bitmap;
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->bitsPerPixel, c.bits);
        EXPECT_EQ(b->width, 3u);
        EXPECT_EQ(b->height, 2u);
        if (c.kind == RawBitmapKind::Grey32) {
            EXPECT_EQ(b->sampleKind, RawBitmapKind::Grey32);
        }
        // Every frame is held as an image, so the pixel data is gone.
        EXPECT_EQ(file.FindTag(0x7FE0, 0x0010), nullptr);
    }
}

TEST(DecodeAllFrames, MultiFrameKeepsFrameOrderAndMonochrome1Flag)
{
    CDicomFile file;
    Describe(file, {.rows = 2, .columns = 2, .bitsAllocated = 16, .photometric = "MONOCHROME1", .frames = 5});
    std::vector<Bytes> frames;
    for (uint16_t f = 0; f < 5; ++f) frames.push_back(pixtest::Words({f, uint16_t(f + 100), 3, 4}));
    SetFrames(file, frames);
    file.dropPixelData = false;
    ASSERT_TRUE(file.DecodeAllFrames());
    ASSERT_EQ(file.frames.size(), 5u);
    for (size_t f = 0; f < 5; ++f) {
        SCOPED_TRACE(f);
        ASSERT_NE(file.frames[f], nullptr);
        EXPECT_EQ(Pixels(file.frames[f]), frames[f]);
        EXPECT_EQ(file.frames[f]->bitmap->inverse, 1);
        EXPECT_EQ(int32_t(file.frames[f]->bitmap->maxValue), int32_t(f + 100));
    }
    EXPECT_NE(file.FindTag(0x7FE0, 0x0010), nullptr);

    // A second call decodes everything afresh.
    ASSERT_TRUE(file.DecodeAllFrames());
    ASSERT_EQ(file.frames.size(), 5u);
    EXPECT_EQ(Pixels(file.frames[4]), frames[4]);
}

// A missing or undecodable frame stays a null slot in its place; the pixel
// data is kept so the frame can be asked for again.
TEST(DecodeAllFrames, UndecodableFrameKeepsItsPlaceAndThePixelData)
{
    CDicomFile file;
    Describe(file, {.rows = 1, .columns = 2, .frames = 3});
    SetFrames(file, {{1, 2}, {3}, {5, 6}});
    ASSERT_TRUE(file.DecodeAllFrames());
    ASSERT_EQ(file.frames.size(), 3u);
    EXPECT_EQ(Pixels(file.frames[0]), (Bytes{1, 2}));
    EXPECT_EQ(file.frames[1], nullptr);
    EXPECT_EQ(Pixels(file.frames[2]), (Bytes{5, 6}));
    EXPECT_FALSE(file.dropPixelData);
    EXPECT_NE(file.FindTag(0x7FE0, 0x0010), nullptr);
}

// Pixel data that holds no frame buffer gets no frame slot, whatever Number of Frames says; the
// claimed frames count as undecoded.
TEST(DecodeAllFrames, EncapsulatedWithoutItsCodecLeavesNoSlots)
{
    CDicomFile file;
    Describe(file, {.rows = 1, .columns = 2, .frames = 2, .transferSyntax = "1.2.840.10008.1.2.4.70"});
    SetFrames(file, {});
    EXPECT_STREQ(file.compressionLabel, "JPEG Lossless");
    ASSERT_TRUE(file.DecodeAllFrames());
    EXPECT_TRUE(file.frames.empty());
    EXPECT_EQ(file.undecodedFrames, 2u);
    EXPECT_EQ(file.GetFrame(0), nullptr);
    EXPECT_FALSE(file.dropPixelData);
    EXPECT_NE(file.FindTag(0x7FE0, 0x0010), nullptr);
}

TEST(DecodeAllFrames, NoFramesDropsThePixelData)
{
    CDicomFile file;
    SetFrames(file, {});
    ASSERT_EQ(file.numberOfFrames, 0);
    EXPECT_TRUE(file.DecodeAllFrames());
    EXPECT_TRUE(file.frames.empty());
    EXPECT_EQ(file.FindTag(0x7FE0, 0x0010), nullptr);
}

TEST(DecodeAllFrames, PixelAspectResamplesUnlessTheStoredGridIsAsked)
{
    struct Case {
        const char* ratio;
        int rows, columns;
        uint32_t width, height;
    };
    const Case cases[] = {{"2\\1 ", 50, 100, 100, 100}, {"1\\2 ", 100, 50, 100, 100}};
    for (const Case& c : cases) {
        for (const bool aspect : {true, false}) {
            for (const bool onDemand : {false, true}) {
                SCOPED_TRACE(std::string(c.ratio) + (aspect ? " stretched" : " stored grid") +
                             (onDemand ? " on demand" : " full decode"));
                CDicomFile file;
                file.applyPixelAspect = aspect;
                Describe(file, {.rows = c.rows, .columns = c.columns});
                Put(file, testbuild::Text(0x0028, 0x0034, L"IS", c.ratio));
                SetFrames(file, {Bytes(size_t(c.rows * c.columns), 9)});
                if (!onDemand) {
                    ASSERT_TRUE(file.DecodeAllFrames());
                }
                ASSERT_NE(file.GetFrame(0), nullptr);
                EXPECT_EQ(file.GetFrame(0)->bitmap->width, aspect ? c.width : uint32_t(c.columns));
                EXPECT_EQ(file.GetFrame(0)->bitmap->height, aspect ? c.height : uint32_t(c.rows));
            }
        }
    }
}

TEST(DecodeAllFrames, EightBitPaletteColour)
{
    CDicomFile file;
    Describe(file, {.rows = 1, .columns = 3, .photometric = "PALETTE COLOR"});
    const int stored[3] = {256, 256, 256};
    PutPalette(file, 256, stored);
    SetFrames(file, {{0, 1, 255}});
    ASSERT_TRUE(file.DecodeAllFrames());
    const MCImage* image = file.GetFrame(0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->bitmap->bitsPerPixel, 8);
    EXPECT_EQ(image->paletteMark, -1);
    EXPECT_EQ(Pixels(image), (Bytes{0, 1, 255}));
    EXPECT_EQ(PaletteEntry(image, 1)[0], 1);
    EXPECT_EQ(PaletteEntry(image, 1)[1], 11);
    EXPECT_EQ(PaletteEntry(image, 1)[2], 21);
}

TEST(DecodeAllFrames, SixteenBitPaletteColour)
{
    CDicomFile file;
    Describe(file, {.rows = 1, .columns = 2, .bitsAllocated = 16, .photometric = "PALETTE COLOR"});
    const int stored[3] = {300, 300, 300};
    PutPalette(file, 300, stored);
    SetFrames(file, {pixtest::Words({0, 299})});
    ASSERT_TRUE(file.DecodeAllFrames());
    const MCImage* image = file.GetFrame(0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->bitmap->bitsPerPixel, 16);
    EXPECT_EQ(image->bitmap->sampleKind, RawBitmapKind::Palette16);
    EXPECT_EQ(uint32_t(image->bitmap->paletteCount), 300u);
    EXPECT_EQ(PaletteEntry(image, 299)[2], uint8_t(299 + 20));
}

// A table shorter than its descriptor or than the others, or missing, never makes
// the palette read past a table: the palette holds the longest table's entries,
// each shorter table repeats its own last entry, a missing one gives 0, and the
// full and the single-frame decode agree.
TEST(DecodeAllFrames, ShortOrMissingPaletteTablesOnBothPaths)
{
    struct Case {
        const char* name;
        int bits;
        int stored[3];
        uint32_t count;
    };
    const Case cases[] = {
        {"8-bit, short green", 8, {256, 40, 256}, 256},
        {"8-bit, missing blue", 8, {256, 256, -1}, 256},
        {"16-bit, short red", 16, {100, 300, 300}, 300},
        {"16-bit, missing green", 16, {300, -1, 300}, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> palettes;
        for (bool full : {true, false}) {
            CDicomFile file;
            const ImageSpec spec = {.rows = 1, .columns = 2, .bitsAllocated = c.bits, .photometric = "PALETTE COLOR"};
            Describe(file, spec);
            PutPalette(file, c.bits == 8 ? 256 : 300, c.stored);
            SetFrames(file, {c.bits == 8 ? Bytes{0, 200} : pixtest::Words({0, 299})});
            if (full) {
                ASSERT_TRUE(file.DecodeAllFrames());
            }
            const MCImage* image = file.GetFrame(0);
            ASSERT_NE(image, nullptr);
            const RawBitmap* b = image->bitmap;
            if (c.bits == 16) {
                EXPECT_EQ(uint32_t(b->paletteCount), c.count);
            }
            palettes.emplace_back(RawBitmapPalette(b), RawBitmapPalette(b) + RawBitmapPixelOffset(b) - 50);
            for (int comp = 0; comp < 3; ++comp) {
                const int stored = c.stored[comp];
                if (stored < 0) {
                    EXPECT_EQ(PaletteEntry(image, 5)[comp], 0);
                } else {
                    // Entry i of component comp is (i + 10 comp), up to the table's own last entry.
                    const uint32_t last = uint32_t(stored) - 1;
                    EXPECT_EQ(PaletteEntry(image, c.count - 1)[comp], uint8_t(last + 10 * comp));
                    EXPECT_EQ(PaletteEntry(image, 20)[comp], uint8_t(20 + 10 * comp));
                }
            }
        }
        EXPECT_EQ(palettes[0], palettes[1]);
    }
}

// A damaged item of a real compressed file: the frame is a zero frame in its
// place, counted as undecoded; the other frames are as from the whole file, and
// on demand the damaged frame gives no image at all.  A frame whose header is
// garbled is a zero frame only beside a frame whose stream bears out its size, and
// a JPEG 2000 frame only beside one that decodes.
TEST(DecodeAllFrames, DamagedItemOfARealFileIsCountedAndStaysInItsPlace)
{
    enum class Damage { Garble, Truncate };
    struct Case {
        const char* file;
        uint32_t frame;
        Damage damage;
    };
    const Case cases[] = {
        {"SC_rgb_jpeg_gdcm.dcm", 0, Damage::Garble},         {"SC_rgb_jpeg_gdcm.dcm", 0, Damage::Truncate},
        {"SC_rgb_jpeg_dcmtk.dcm", 0, Damage::Truncate},      {"MR_small_RLE.dcm", 0, Damage::Garble},
        {"SC_rgb_rle_2frame.dcm", 0, Damage::Garble},        {"SC_rgb_rle_2frame.dcm", 1, Damage::Truncate},
        {"MR_small_jp2klossless.dcm", 0, Damage::Garble},    {"MR_small_jp2klossless.dcm", 0, Damage::Truncate},
        {"MR_small_jpeg_ls_lossless.dcm", 0, Damage::Garble}, {"MR_small_jpeg_ls_lossless.dcm", 0, Damage::Truncate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.damage == Damage::Garble ? " garbled" : " truncated"));
        const std::string path = std::string(PYDICOM_DATA_DIR) + "/test_files/" + c.file;
        CDicomFile whole;
        ASSERT_TRUE(whole.LoadFile(path, true));
        EXPECT_EQ(whole.undecodedFrames, 0u);

        CDicomFile file;
        ASSERT_TRUE(file.LoadFile(path, false));
        CDicomTag7FE0* element = file.PixelDataElement();
        ASSERT_NE(element, nullptr);
        ASSERT_GT(element->children.size(), c.frame + 1);
        CTagData& item = element->children[c.frame + 1]->value;
        ASSERT_GE(item.GetLength(), 64u);
        if (c.damage == Damage::Garble)
            std::fill(item.bytes, item.bytes + 64, uint8_t(0));
        else
            item.longLength = item.GetLength() / 2 & ~1u, item.shortLength = 0;  // the block keeps its size

        const uint32_t n = uint32_t(whole.numberOfFrames);
        EXPECT_EQ(file.GetFrame(c.frame), nullptr);
        for (uint32_t i = 0; i < n; ++i) {
            if (i != c.frame) {
                EXPECT_EQ(Pixels(file.GetFrame(i)), Pixels(whole.frames.at(i))) << "frame " << i;
            }
        }

        file.dropPixelData = true;
        ASSERT_TRUE(file.DecodeAllFrames());
        EXPECT_EQ(file.undecodedFrames, 1u);
        ASSERT_EQ(file.frames.size(), n);
        // A garbled header leaves no stream to bear out the frame size in a file of one frame, and a
        // JPEG 2000 header bears out nothing before its stream decodes: nothing is allocated for it,
        // and the frame has no image.
        const bool jpeg2000 = std::string(c.file).find("jp2k") != std::string::npos;
        if ((c.damage == Damage::Garble || jpeg2000) && n == 1) {
            EXPECT_EQ(file.frames[0], nullptr);
            file.Clear();
            continue;
        }
        for (uint32_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            ASSERT_NE(file.frames[i], nullptr);
            const Bytes pixels = Pixels(file.frames[i]);
            if (i != c.frame) {
                EXPECT_EQ(pixels, Pixels(whole.frames[i]));
            } else if (c.damage == Damage::Garble) {
                // Zero samples, whatever colour model the file's data uses (a cut JPEG
                // stream keeps the rows it had).
                ASSERT_FALSE(pixels.empty());
                EXPECT_EQ(std::count(pixels.begin(), pixels.end(), pixels[0]), std::ptrdiff_t(pixels.size()));
            }
        }
        file.Clear();
        EXPECT_EQ(file.undecodedFrames, 0u);
    }
}
