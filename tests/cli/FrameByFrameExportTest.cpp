// The picture and video exports decode a file's frames a few at a time: a long cine is exported within
// an address space its frames decoded all at once would overflow many times over, and a frame that does
// not decode ends the export at that frame, naming what was written.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

// "-I png" and then "-E" on the one multi-frame file of its folder (named "<title>.dcm"), each within the
// address-space limit: the file's line alone, a picture per frame (`check` judges those of the frames
// listed: "same\n" when the picture holds its frame) and a video of every frame at 25 per second.
void ExpectBothExportsFit(const fs::path& file, unsigned frames, long limitKilobytes, const std::string& checkCommand,
                          const std::vector<unsigned>& checked)
{
    const fs::path folder = file.parent_path();
    const std::string title = file.stem().string();
    const std::string line = "The file " + file.string() + " converted successfully.\r\n";

    const PeakRun pictures = RunKestrovaPeak(folder.string(), {"-I", "png", "-F", folder.string()}, limitKilobytes);
    EXPECT_EQ(pictures.exitCode, 0) << pictures.text;
    EXPECT_EQ(pictures.text.compare(0, line.size(), line), 0) << pictures.text;
    EXPECT_EQ(pictures.text.find("kestrova:"), std::string::npos) << pictures.text;
    EXPECT_EQ(CountFiles(folder, ".png"), frames);
    for (const unsigned frame : checked)
        EXPECT_EQ(RunPythonCheck(kCine, {checkCommand, file.string(), std::to_string(frame),
                                         PictureName(folder, title + "_dcm", frame + 1, ".png")}),
                  "same\n")
            << frame;

    const PeakRun video = RunKestrovaPeak(folder.string(), {"-E", "-F", folder.string()}, limitKilobytes);
    EXPECT_EQ(video.exitCode, 0) << video.text;
    EXPECT_EQ(video.text.compare(0, line.size(), line), 0) << video.text;
    EXPECT_EQ(video.text.find("kestrova:"), std::string::npos) << video.text;
    EXPECT_EQ(RunPythonCheck(kVideoCheck, {"probe", (folder / (title + ".wmv")).string()}),
              title + ".wmv wmv2 asf 640x480 " + std::to_string(frames) + " 25/1\n");
}

}  // namespace

TEST(FrameByFrameExport, ALongCineFitsAnAddressSpaceItsFramesTogetherWouldNot)
{
    const fs::path folder = videoclips::ScratchFolder("long_cine");
    const fs::path cine = folder / "cine.dcm";
    ASSERT_EQ(RunPythonCheck(kCine, {"cine", cine.string(), std::to_string(kFrames), "640", "480"}), "");
    ExpectBothExportsFit(cine, kFrames, kAddressLimitKilobytes, "frame", {0u, kFrames / 2, kFrames - 1});
    fs::remove_all(folder);
}

// An RLE file of 690 MB: its frames are read from it one at a time, so the exports fit an address space
// that the file's coded bytes held whole, let alone twice, would overflow. Every frame's picture holds
// that frame (frame k's levels are 7 k above frame 0's), so no frame is read from another's bytes.
TEST(FrameByFrameExport, ALargeRleFileIsNeverHeldWhole)
{
    constexpr unsigned kRleFrames = kAddressLimitWorks ? 750 : 20;
    // Far above what the exports need beside the codec libraries, far below the file held twice.
    constexpr long kRleLimitKilobytes = 1280L * 1024;
    const fs::path folder = videoclips::ScratchFolder("large_rle");
    const fs::path file = folder / "large.dcm";
    ASSERT_EQ(RunPythonCheck(kCine, {"rle", file.string(), std::to_string(kRleFrames), "640", "480"}), "");
    if (kAddressLimitWorks) {
        EXPECT_GT(fs::file_size(file), uint64_t(650) << 20);
    }
    ExpectBothExportsFit(file, kRleFrames, kRleLimitKilobytes, "rleframe", {0u, 1u, kRleFrames / 2, kRleFrames - 1});
    fs::remove_all(folder);
}

// Frames of 2800 x 2800 in colour take some 70 MB each between their decoding and their picture, so the
// exports hold one at a time. Judged under address-space limits that leave room for a few such frames
// beside the program (the video's libraries take some 200 MB of their own): the frames the worker
// threads would decode side by side, were the export's window dropped or not held to its memory cap, do
// not fit, while one at a time the runs stay far below the limits. (The cine of small frames above
// cannot judge this: its pictures are small, and its frames come out of their decoding no faster than
// they are written, so an unbounded window holds few of them at once.)
TEST(FrameByFrameExport, LargeFramesAreExportedOneAtATime)
{
    if (!kAddressLimitWorks) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    const fs::path folder = videoclips::ScratchFolder("large_frames");
    const fs::path cine = folder / "cine.dcm";
    ASSERT_EQ(RunPythonCheck(kCine, {"cine", cine.string(), "10", "2800", "2800"}), "");
    const std::string line = "The file " + cine.string() + " converted successfully.\r\n";
    const PeakRun pictures = RunKestrovaPeak(folder.string(), {"-I", "jpeg", "-F", folder.string()}, 300L * 1024);
    EXPECT_EQ(pictures.exitCode, 0) << pictures.text;
    EXPECT_EQ(pictures.text.compare(0, line.size(), line), 0) << pictures.text;
    EXPECT_EQ(pictures.text.find("kestrova:"), std::string::npos) << pictures.text;
    EXPECT_EQ(CountFiles(folder, ".jpg"), 10u);

    const PeakRun video = RunKestrovaPeak(folder.string(), {"-E", "-F", folder.string()}, 500L * 1024);
    EXPECT_EQ(video.exitCode, 0) << video.text;
    EXPECT_EQ(video.text.compare(0, line.size(), line), 0) << video.text;
    EXPECT_EQ(video.text.find("kestrova:"), std::string::npos) << video.text;
    EXPECT_EQ(RunPythonCheck(kVideoCheck, {"probe", (folder / "cine.wmv").string()}),
              "cine.wmv wmv2 asf 2800x2800 10 25/1\n");
    fs::remove_all(folder);
}

// The exports' peak follows the frames in flight, not the cores. Frames of 2048 x 2048 in colour take 12 MB
// at each step (decoded, as an image, as a picture), and an export holds three of them in flight on any
// machine. Were each thread that decodes frames to keep what it freed for itself (an allocator arena of
// its own), the peak would grow with the threads taking part: on eight cores 290 MB and more for the
// video and 150 MB and more for the pictures, against at most some 155 MB and 95 MB held to the frames in
// flight, on two cores as on eight. Judged by peak resident memory with no address-space limit (under
// which the runs keep one arena); the C library's allocator only.
TEST(FrameByFrameExport, ThePeakFollowsTheFramesInFlightNotTheCores)
{
    if (!kAddressLimitWorks) GTEST_SKIP() << "AddressSanitizer's allocator";
    const fs::path folder = videoclips::ScratchFolder("peak_by_frames");
    const fs::path cine = folder / "cine.dcm";
    ASSERT_EQ(RunPythonCheck(kCine, {"cine", cine.string(), "32", "2048", "2048"}), "");
    const std::string line = "The file " + cine.string() + " converted successfully.\r\n";
    struct Case {
        std::vector<std::string> action;
        long ceilingKilobytes;
    };
    for (const Case& c : {Case{{"-E"}, 210L * 1024}, Case{{"-I", "jpeg"}, 125L * 1024}}) {
        std::vector<std::string> args = c.action;
        args.insert(args.end(), {"-F", folder.string()});
        const PeakRun run = RunKestrovaPeak(folder.string(), args);
        EXPECT_EQ(run.exitCode, 0) << run.text;
        EXPECT_EQ(run.text.compare(0, line.size(), line), 0) << run.text;
        EXPECT_EQ(run.text.find("kestrova:"), std::string::npos) << run.text;
        EXPECT_LT(run.peakKilobytes, c.ceilingKilobytes) << c.action[0];
    }
    EXPECT_EQ(CountFiles(folder, ".jpg"), 32u);
    EXPECT_EQ(RunPythonCheck(kVideoCheck, {"probe", (folder / "cine.wmv").string()}),
              "cine.wmv wmv2 asf 2048x2048 32 25/1\n");
    fs::remove_all(folder);
}

// The cost of a frame does not grow with the file. After a block larger than the C library's largest
// adaptive mapping threshold (32 MiB) has been read and let go, it would map, fault in and unmap the
// buffers of every frame; the exports fix its thresholds themselves. Counted in minor page faults, which
// the machine's load does not change: a cine read as 40 MB is exported with 100 and with 400 frames, and
// the 300 frames more may cost a few faults each (a file a little longer, pages of the outputs), not the
// 20 and more a frame's buffers would, as the threads of an export share one arena (70 on eight cores).
// The C library's allocator only: AddressSanitizer has its own.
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
    EXPECT_LT(faults[1] - faults[0], 300 * 10) << faults[0] << " and " << faults[1] << " minor faults";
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

// A file written into while the exports read its frames (a preloaded library writes one of its bytes
// back in place as the fourth frame's bytes are read) ends each export at the frame where the change was
// found, whichever of the frames read side by side that is: the line says the file changed, the pictures
// before that frame stay and are named, none after is written, and no video is.
TEST(FrameByFrameExport, AFileChangedWhileItIsReadEndsTheExportAndSaysSo)
{
    const fs::path folder = videoclips::ScratchFolder("changed_cine");
    const fs::path cine = folder / "cine.dcm";
    ASSERT_EQ(RunPythonCheck(kCine, {"cine", cine.string(), "6", "64", "48", "grey"}), "");
    std::string offset = RunPythonCheck(kCine, {"offset", cine.string(), "3"});
    offset.erase(offset.find_last_not_of('\n') + 1);
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const auto runChanging = [&](std::vector<std::string> args) {
        // The preloaded library comes ahead of a sanitizer's runtime, which that runtime allows when told.
        std::vector<std::string> all{std::string("LD_PRELOAD=") + KESTROVA_CHANGE_DURING_READ,
                                     "KESTROVA_CHANGE_FILE=" + cine.string(), "KESTROVA_CHANGE_AT=" + offset,
                                     "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0",
                                     KestrovaPath()};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram("/usr/bin/env", all, folder.string(), {"DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD"});
    };
    const std::string changed = "kestrova: " + cine.string() + " changed while it was read: frame ";

    ProgramResult run = runChanging({"-I", "png", "-F", folder.string()});
    EXPECT_EQ(WithoutFinishedLine(run.out), "");
    ASSERT_EQ(run.err.rfind(changed, 0), 0u) << run.err;
    // The frame where the change was found: the one whose bytes were being read, or one read beside it.
    const unsigned stop = unsigned(std::stoul(run.err.substr(changed.size())));
    ASSERT_TRUE(stop >= 2 && stop <= 4) << run.err;
    const std::string written = stop == 2 ? PictureName(folder, "cine_dcm", 1, ".png")
                                          : PictureName(folder, "cine_dcm", 1, ".png") + " to " +
                                                PictureName(folder, "cine_dcm", stop - 1, ".png");
    EXPECT_EQ(run.err, changed + std::to_string(stop) + " was not read from it; of its 6 pictures only " + written +
                           " were written\n");
    for (unsigned frame = 1; frame <= 6; ++frame)
        EXPECT_EQ(fs::exists(PictureName(folder, "cine_dcm", frame, ".png")), frame < stop) << frame;

    run = runChanging({"-E", "-F", folder.string()});
    EXPECT_EQ(WithoutFinishedLine(run.out), "");
    ASSERT_EQ(run.err.rfind(changed, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" was not read from it; no video was written\n"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(folder / "cine.wmv"));
    fs::remove_all(folder);
}
