// The display path through a VOI LUT of the data set, against pydicom's reading of the same LUT.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "imaging/GdiplusBridge.h"
#include "pixeldata/DicomFile.h"

namespace fs = std::filesystem;

TEST(VoiLutRendering, WithinOneOfPydicomsLut)
{
    // mkdtemp rewrites the XXXXXX in place, so after a successful call pattern holds the path of
    // the folder it created.
    char pattern[] = "/tmp/kestrova-voi-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const fs::path file = root / "voi.dcm", expected = root / "expected.raw";
    // KESTROVA_SOURCE_DIR must expand to a string literal so it joins the script path at compile
    // time. The script gets both output paths, and the test then reads the data set from one and
    // the expected grey bytes from the other.
    const std::string command = "/usr/bin/python3 " KESTROVA_SOURCE_DIR "/tests/media/voi_lut.py " + file.string() +
                                " " + expected.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(expected, std::ios::binary);
    const std::string want{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    CDicomFile dicom;
    ASSERT_TRUE(dicom.LoadFileEager(file.string(), true));
    const MCImage* frame = dicom.GetFrame(0);
    ASSERT_NE(frame, nullptr);
    auto picture = RenderImageToGdiplusBitmap(&dicom, frame, false, true, 0);
    ASSERT_TRUE(picture);
    ASSERT_EQ(want.size(), std::size_t(picture->width) * picture->height);
    int worst = 0;
    // Only the first of each rendered pixel's three bytes is checked, against one expected byte
    // per pixel in row-major order. A difference of 1 is tolerated for rounding.
    for (std::uint32_t y = 0; y < picture->height; ++y)
        for (std::uint32_t x = 0; x < picture->width; ++x)
            worst = std::max(worst, std::abs(int(picture->Row(y)[3 * x]) -
                                             int(std::uint8_t(want[std::size_t(y) * picture->width + x]))));
    EXPECT_LE(worst, 1);
    // Without the LUT the frame goes through its window and looks different.
    auto windowed = RenderImageToGdiplusBitmap(&dicom, frame, false, false, 0);
    // Rendering with the LUT flag off must change the pixels, which shows that the first picture
    // really went through the LUT.
    EXPECT_NE(windowed->pixels, picture->pixels);
    fs::remove_all(root);
}
