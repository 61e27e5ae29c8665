// Files in the high-throughput JPEG 2000 transfer syntaxes load through the JPEG 2000
// decoder, all frames and one frame on demand.

#include "pixeldata/DicomFile.h"

#include "FrameImageSamples.h"
#include "PythonFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One stored code stream, the Rows, Columns, samples and bits stored that the wrapping script
// writes beside it, and the function that gives each expected sample.
struct HtCase {
    const char* stream;
    uint32_t rows, cols, samples, stored;
    uint32_t (*expected)(uint32_t x, uint32_t y, uint32_t c);
};

// The streams hold these generated patterns, coded losslessly.
uint32_t Grey12(uint32_t x, uint32_t y, uint32_t) { return (x * 37 + y * 101 + (x * y) % 17) & 0x0FFF; }
// Each colour component is offset by 50 before wrapping at 256; for example, x = 1, y = 0, c = 1
// gives 20 + 50 = 70.
uint32_t Rgb8(uint32_t x, uint32_t y, uint32_t c) { return (x * 20 + c * 50 + y * 7) & 255; }

TEST(HighThroughputFile, LoadsThroughTheJpeg2000Decoder)
{
    // The sizes must match the ones the streams were coded with, because the expected samples are
    // generated over exactly rows × cols × samples.
    const HtCase cases[] = {{"htj2k_grey12.j2c", 20, 24, 1, 12, Grey12}, {"htj2k_rgb8.j2c", 11, 13, 3, 8, Rgb8}};
    pyfixture::TempFolder dir;
    ASSERT_TRUE(dir.Ok());
    const std::string data = std::string(KESTROVA_SOURCE_DIR) + "/tests/pixeldata/data/";
    for (const HtCase& c : cases) {
        SCOPED_TRACE(c.stream);
        const std::string path = dir / (std::string(c.stream) + ".dcm");
        // The script wraps the raw stream into a file at path; if it fails, its log is printed
        // with the failure.
        ASSERT_TRUE(pyfixture::RunPythonScript(
            "wrap_htj2k.py",
            {data + c.stream, path, std::to_string(c.rows), std::to_string(c.cols), std::to_string(c.samples),
             std::to_string(c.stored)},
            dir / "log.txt"))
            << pyfixture::ReadText(dir / "log.txt");
        // The expected samples run row by row, pixel by pixel, with the samples of a pixel
        // innermost, so the frame must come back in that interleaved order.
        std::vector<uint32_t> want;
        for (uint32_t y = 0; y < c.rows; ++y)
            for (uint32_t x = 0; x < c.cols; ++x)
                for (uint32_t s = 0; s < c.samples; ++s)
                    want.push_back(c.expected(x, y, s));
        // The same file is loaded twice, with LoadFile's second argument true and then false;
        // frame 0 must hold the same samples both ways.
        CDicomFile all, single;
        ASSERT_TRUE(all.LoadFile(path, true));
        ASSERT_TRUE(single.LoadFile(path, false));
        EXPECT_EQ(frameimages::Samples(all.GetFrame(0)), want);
        EXPECT_EQ(frameimages::Samples(single.GetFrame(0)), want);
    }
}

} // namespace
