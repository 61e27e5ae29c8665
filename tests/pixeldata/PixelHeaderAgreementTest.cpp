// The samples per pixel a coded frame holds are read from its own header (JPEG and JPEG-LS SOF, JPEG 2000
// SIZ, the RLE segment count) and held against Samples per Pixel, for frames held in memory and for frames
// left in the file alike; a Samples per Pixel of 0 contradicts any pixel data. Sound files made by other
// coders contradict nothing. A later frame that codes other samples than the first is named by the check,
// which reads every frame's head (JPEG frames of two fragments, a frame header behind 6000 bytes of an
// application segment), and still refused when it is decoded, whole file or frame by frame.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "PythonFixture.h"
#include "imaging/MCImage.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/FrameByFrame.h"
#include "pixeldata/PixelHeaderAgreement.h"

TEST(PixelHeaderAgreement, CodedFramesHoldTheSamplesTheHeaderSays)
{
    pyfixture::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    ASSERT_TRUE(pyfixture::RunPythonScript("coded_samples.py", {folder.Path()}, folder / "log.txt"))
        << pyfixture::ReadText(folder / "log.txt");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"jpeg.dcm", ""},
        {"jls.dcm", ""},
        {"rle.dcm", ""},
        {"j2k.dcm", ""},
        {"jpeg_relabelled.dcm", "its JPEG frames code 3 samples per pixel, not 1"},
        {"jls_relabelled.dcm", "its JPEG-LS frames code 3 samples per pixel, not 1"},
        {"rle_relabelled.dcm", "its RLE frames hold 3 segments, more than the 1 of 1 sample per pixel of 8 bits"},
        {"j2k_relabelled.dcm", "its JPEG 2000 frames code 1 sample per pixel, not 3"},
        {"spp0.dcm", "it gives 0 samples per pixel"},
    };
    for (const auto& [name, why] : cases)
        for (const bool leftInFile : {false, true}) {
            CDicomFile file;
            file.leaveFramesInFile = leftInFile;
            ASSERT_TRUE(file.LoadFile(folder / name, false)) << name;
            EXPECT_EQ(PixelDataContradiction(file), why) << name << (leftInFile ? " (frames left in the file)" : "");
        }
}

TEST(PixelHeaderAgreement, ALaterFrameCodingOtherSamplesIsNamedAndNotDecoded)
{
    pyfixture::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    ASSERT_TRUE(pyfixture::RunPythonScript("coded_samples.py", {folder.Path()}, folder / "log.txt"))
        << pyfixture::ReadText(folder / "log.txt");
    for (const auto& [name, coding] : {std::pair<const char*, std::string>{"jls_mixed.dcm", "JPEG-LS"},
                                       {"j2k_mixed.dcm", "JPEG 2000"},
                                       {"jpeg_mixed.dcm", "JPEG"}}) {
        const std::string why = "its " + coding + " frame 2 codes 3 samples per pixel, not 1";
        CDicomFile whole;
        ASSERT_TRUE(whole.LoadFile(folder / name, false)) << name;
        EXPECT_EQ(PixelDataContradiction(whole), why) << name;
        EXPECT_TRUE(!whole.DecodeAllFrames() || whole.undecodedFrames > 0) << name;

        CDicomFile alone;
        alone.leaveFramesInFile = true;
        ASSERT_TRUE(alone.LoadFile(folder / name, false)) << name;
        EXPECT_EQ(PixelDataContradiction(alone), why) << name << " (frames left in the file)";
        PrepareFrameSlots(alone);
        EXPECT_NE(DecodeFrameAlone(alone, 0), nullptr) << name;
        EXPECT_EQ(DecodeFrameAlone(alone, 1), nullptr) << name;
    }
}
