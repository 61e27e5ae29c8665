// The picture and video exports decode a file's frames a few at a time: a long cine is exported within
// an address space its frames decoded all at once would overflow many times over, and a frame that does
// not decode ends the export at that frame, naming what was written.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "PeakMemoryRun.h"
#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "RunOutput.h"
#include "SampleFiles.h"
#include "media/VideoClips.h"

namespace fs = std::filesystem;

namespace {

const std::string kCine = KESTROVA_SOURCE_DIR "/tests/cli/long_cine.py";
const std::string kVideoCheck = KESTROVA_SOURCE_DIR "/tests/cli/video_export_check.py";

// 640 x 480 colour frames: each takes 1.8 MB decoded (its samples and its image), so the cine's frames
// all at once take 2.4 GB, while one frame at a time the run stays far below the limit. Under
// AddressSanitizer no limit applies (its shadow memory needs more); the outputs are still judged, on
// fewer frames.
constexpr unsigned kFrames = kAddressLimitWorks ? 1300 : 40;
constexpr long kAddressLimitKilobytes = 1536L * 1024;

std::size_t CountFiles(const fs::path& folder, const std::string& extension)
{
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        count += entry.path().extension() == extension ? 1 : 0;
    return count;
}

std::string PictureName(const fs::path& folder, const std::string& base, unsigned frame, const char* extension)
{
    char number[16];
    std::snprintf(number, sizeof number, "_%04u", frame);
    return (folder / (base + number + extension)).string();
}

}  // namespace

TEST(FrameByFrameExport, ALongCineFitsAnAddressSpaceItsFramesTogetherWouldNot)
{
    const fs::path folder = videoclips::ScratchFolder("long_cine");
    const fs::path cine = folder / "cine.dcm";
    ASSERT_EQ(RunPythonCheck(kCine, {"cine", cine.string(), std::to_string(kFrames), "640", "480"}), "");
    const std::string line = "The file " + cine.string() + " converted successfully.\r\n";

    const PeakRun pictures = RunKestrovaPeak(folder.string(), {"-I", "png", "-F", folder.string()}, kAddressLimitKilobytes);
    EXPECT_EQ(pictures.exitCode, 0) << pictures.text;
    EXPECT_EQ(pictures.text.compare(0, line.size(), line), 0) << pictures.text;
    EXPECT_EQ(pictures.text.find("kestrova:"), std::string::npos) << pictures.text;
    EXPECT_EQ(CountFiles(folder, ".png"), kFrames);
    for (const unsigned frame : {0u, kFrames / 2, kFrames - 1})
        EXPECT_EQ(RunPythonCheck(kCine, {"frame", cine.string(), std::to_string(frame),
                                         PictureName(folder, "cine_dcm", frame + 1, ".png")}),
                  "same\n")
            << frame;

    const PeakRun video = RunKestrovaPeak(folder.string(), {"-E", "-F", folder.string()}, kAddressLimitKilobytes);
    EXPECT_EQ(video.exitCode, 0) << video.text;
    EXPECT_EQ(video.text.compare(0, line.size(), line), 0) << video.text;
    EXPECT_EQ(video.text.find("kestrova:"), std::string::npos) << video.text;
    EXPECT_EQ(RunPythonCheck(kVideoCheck, {"probe", (folder / "cine.wmv").string()}),
              "cine.wmv wmv2 asf 640x480 " + std::to_string(kFrames) + " 25/1\n");
    fs::remove_all(folder);
}

// The cost of a frame does not grow with the file. After a block larger than the C library's largest
// adaptive mapping threshold (32 MiB) has been read and let go, it would map, fault in and unmap the
// buffers of every frame; the program fixes its thresholds itself. Counted in minor page faults, which
// the machine's load does not change: a cine read as 40 MB is exported with 100 and with 400 frames, and
// the 300 frames more may cost a few faults each (a file a little longer, pages of the outputs), not the
// 225 and more a frame's buffers would. The C library's allocator only: AddressSanitizer has its own.
TEST(FrameByFrameExport, AFramesCostStaysFlatPastAFileOf32Megabytes)
{
    if (!kAddressLimitWorks) GTEST_SKIP() << "AddressSanitizer's allocator";
    long faults[2] = {};
    for (const int frames : {100, 400}) {
        const fs::path folder = videoclips::ScratchFolder("padded_cine_" + std::to_string(frames));
        const fs::path cine = folder / "cine.dcm";
        ASSERT_EQ(RunPythonCheck(kCine, {"cine", cine.string(), std::to_string(frames), "640", "480", "40"}), "");
        const PeakRun run = RunKestrovaPeak(folder.string(), {"-I", "jpeg", "-F", folder.string()});
        EXPECT_EQ(run.exitCode, 0) << run.text;
        EXPECT_EQ(CountFiles(folder, ".jpg"), std::size_t(frames));
        faults[frames == 400] = run.minorFaults;
        fs::remove_all(folder);
    }
    EXPECT_LT(faults[1] - faults[0], 300 * 60) << faults[0] << " and " << faults[1] << " minor faults";
}

// Frames are written in frame order: a frame that does not decode ends the export there, the pictures
// before it stay (each whole) and are named, none after it is written, and no line says the file was
// converted. A video is written whole or not at all.
TEST(FrameByFrameExport, AFrameThatDoesNotDecodeEndsTheExportThere)
{
    const fs::path folder = videoclips::ScratchFolder("damaged_cine");
    const fs::path middle = folder / "middle.dcm";
    const fs::path first = folder / "first.dcm";
    ASSERT_EQ(RunPythonCheck(kCine, {"damaged", middle.string(), "6", "4"}), "");
    ASSERT_EQ(RunPythonCheck(kCine, {"damaged", first.string(), "6", "1"}), "");
    // Pictures of an earlier run, and a video, that a stopped export leaves as they were.
    WriteBytes(PictureName(folder, "middle_dcm", 5, ".png"), "an older picture");
    WriteBytes(folder / "middle.wmv", "an older video");

    ProgramResult run = RunKestrova({"-I", "png", "-F", folder.string()}, folder.string());
    EXPECT_EQ(WithoutFinishedLine(run.out), "");
    EXPECT_EQ(run.err, "kestrova: the pixel data of " + first.string() + " could not be decoded; the file was not written\n"
                       "kestrova: the pixel data of " + middle.string() + " could not be decoded: frame 4 does not "
                       "decode; of its 6 pictures only " + PictureName(folder, "middle_dcm", 1, ".png") + " to " +
                       PictureName(folder, "middle_dcm", 3, ".png") + " were written\n");
    for (unsigned frame = 1; frame <= 3; ++frame)
        EXPECT_EQ(RunPythonCheck(kCine, {"frame", middle.string(), std::to_string(frame - 1),
                                         PictureName(folder, "middle_dcm", frame, ".png")}),
                  "same\n")
            << frame;
    EXPECT_FALSE(fs::exists(PictureName(folder, "middle_dcm", 4, ".png")));
    EXPECT_EQ(ReadBytes(PictureName(folder, "middle_dcm", 5, ".png")), "an older picture");
    EXPECT_FALSE(fs::exists(PictureName(folder, "middle_dcm", 6, ".png")));
    EXPECT_FALSE(fs::exists(PictureName(folder, "first_dcm", 1, ".png")));

    run = RunKestrova({"-E", "-F", folder.string()}, folder.string());
    EXPECT_EQ(WithoutFinishedLine(run.out), "");
    EXPECT_EQ(run.err, "kestrova: the pixel data of " + first.string() + " could not be decoded; the file was not written\n"
                       "kestrova: the pixel data of " + middle.string() + " could not be decoded; the file was not written\n");
    EXPECT_EQ(ReadBytes(folder / "middle.wmv"), "an older video");
    EXPECT_FALSE(fs::exists(folder / "first.wmv"));
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    fs::remove_all(folder);
}
