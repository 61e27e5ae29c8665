// Colour files whose frames came out scrambled or in wrong colours, loaded through
// the frame pipeline (all frames, and one frame on demand) and judged against the
// pixels pydicom (and GDCM and dcmtk, which made some of them) give.

#include "pixeldata/DicomFile.h"

#include "FrameImageSamples.h"
#include "PythonFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

class ColourFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new pyfixture::TempFolder;
        made_ = dir_->Ok() && pyfixture::RunPythonScript("colour_fixtures.py", {dir_->Path()}, *dir_ / "log.txt");
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(made_) << pyfixture::ReadText(*dir_ / "log.txt"); }

    static std::string Path(const std::string& name) { return *dir_ / (name + ".dcm"); }
    static std::vector<uint8_t> Reference(const std::string& name) { return pyfixture::ReadBytes(*dir_ / (name + ".raw")); }

    static pyfixture::TempFolder* dir_;
    static bool made_;
};

pyfixture::TempFolder* ColourFrames::dir_ = nullptr;
bool ColourFrames::made_ = false;

// R G B of every pixel of a frame image: 24-bit images as they are, 8-bit images
// through their palette.
std::vector<uint8_t> Colours(const MCImage* image)
{
    std::vector<uint8_t> out;
    if (!image || !image->bitmap)
        return out;
    const RawBitmap* b = image->bitmap;
    if (b->bitsPerPixel == 24) {
        for (uint32_t v : frameimages::Samples(image))
            out.push_back(uint8_t(v));
    } else if (b->bitsPerPixel == 8) {
        const uint8_t* palette = RawBitmapPalette(b);
        const uint8_t* pixels = RawBitmapPixels(b);
        for (uint64_t i = 0; i < RawBitmapPixelCount(b); ++i)
            out.insert(out.end(), palette + 4 * pixels[i], palette + 4 * pixels[i] + 3);
    }
    return out;
}

int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size())
        return 1000;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Every frame of the file, decoded all at once and one at a time on demand, against
// the reference frames within `tolerance`.
void ExpectFrames(const std::string& path, const std::vector<uint8_t>& reference, uint32_t frames, int tolerance)
{
    ASSERT_FALSE(reference.empty());
    const size_t frameBytes = reference.size() / frames;
    for (const bool all : {true, false}) {
        SCOPED_TRACE(all ? "all frames" : "on demand");
        CDicomFile file;
        ASSERT_TRUE(file.LoadFile(path, all));
        ASSERT_EQ(file.numberOfFrames, int32_t(frames));
        for (uint32_t i = 0; i < frames; ++i) {
            const std::vector<uint8_t> want(reference.begin() + i * frameBytes, reference.begin() + (i + 1) * frameBytes);
            EXPECT_LE(MaxDifference(Colours(file.GetFrame(i)), want), tolerance) << "frame " << i;
        }
    }
}

// 16- and 32-bit RGB, RLE and native (either byte order), become 8-bit colour of the top 8 stored bits of
// each sample: never grey of the first third, or colour of the first quarter, of the samples.
TEST_F(ColourFrames, DeepColourAsItsTopStoredBits)
{
    const struct {
        const char* name;
        uint32_t frames;
    } cases[] = {{"rgb16_rle", 1}, {"rgb16_2frame_rle", 2}, {"rgb16", 1}, {"rgb16_be", 1},
                 {"rgb32_rle", 1}, {"rgb32_2frame_rle", 2}, {"rgb32", 1}, {"rgb32_be", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectFrames(Path(c.name), Reference(c.name), c.frames, 0);
    }
}

// A JPEG stream is interleaved whatever Planar Configuration says.
TEST_F(ColourFrames, JpegIgnoresPlanarConfiguration)
{
    ExpectFrames(Path("jpeg_planar"), Reference("jpeg_planar"), 1, 0);
}

// A JPEG 2000 stream coded without a colour transform holds the YBR_FULL components
// its data set names: they become RGB as the native YBR_FULL file's do.
TEST_F(ColourFrames, Jpeg2000YbrFullWithoutColourTransform)
{
    ExpectFrames(Path("ybr"), Reference("ybr"), 1, 2);
    ExpectFrames(Path("ybr_j2k"), Reference("ybr_j2k"), 1, 2);
    CDicomFile native, coded;
    ASSERT_TRUE(native.LoadFile(Path("ybr"), true));
    ASSERT_TRUE(coded.LoadFile(Path("ybr_j2k"), true));
    EXPECT_EQ(Colours(coded.GetFrame(0)), Colours(native.GetFrame(0)));
}

// Segmented tables whose descriptors give different entry counts: the file reads and
// every index takes its colours from the expanded tables, past a table's end its last entry.
TEST_F(ColourFrames, SegmentedPaletteTables)
{
    ExpectFrames(Path("palette_segmented"), Reference("palette_segmented"), 1, 0);
}

}  // namespace
