// The video export ("-e", "-E") run by the program on pydicom's samples and files made from them: its
// lines, and every frame of the videos, decoded by ffmpeg, judged against numpy's rendering of pydicom's.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "RunOutput.h"
#include "SampleFiles.h"
#include "cli/VideoExportBatch.h"
#include "media/VideoClips.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/video_export_fixtures.py";
const std::string kCheck = std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/video_export_check.py";

// The fixtures in walk order.
const std::vector<std::string> kNames = {"ct", "dose40", "mono1", "odd", "rgb3000", "us"};

fs::path MakeFixtures(const std::string& name)
{
    const fs::path folder = videoclips::ScratchFolder(name);
    const std::string made = RunPythonCheck(kFixtures, {folder.string()});
    EXPECT_EQ(made, "");
    return folder;
}

std::string Lines(const fs::path& folder, const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += "The file " + (folder / (name + ".dcm")).string() + " converted successfully.\r\n";
    return text;
}

std::vector<std::string> Videos(const fs::path& folder, const std::vector<std::string>& names)
{
    std::vector<std::string> videos{"probe"};
    for (const std::string& name : names)
        videos.push_back((folder / (name + ".wmv")).string());
    return videos;
}

}  // namespace

TEST(VideoExport, EveryFileBecomesAWmv2VideoAtItsFrameRate)
{
    const fs::path folder = MakeFixtures("export");
    const ProgramResult run = RunKestrova({"-E", "-F", folder.string()}, "/");
    EXPECT_EQ(WithoutFinishedLine(run.out), Lines(folder, kNames));
    EXPECT_EQ(RunPythonCheck(kCheck, Videos(folder, kNames)),
              "ct.wmv wmv2 asf 128x128 1 -\n"
              "dose40.wmv wmv2 asf 10x10 15 25/1\n"
              "mono1.wmv wmv2 asf 128x128 1 -\n"
              "odd.wmv wmv2 asf 512x400 12 30/1\n"
              "rgb3000.wmv wmv2 asf 100x100 6 1/1\n"
              "us.wmv wmv2 asf 80x60 1 -\n");

    // Every frame against numpy's rendering of pydicom's frame of the same number, the 513 x 401 file
    // cropped to an even size included. (The small ultrasound picture loses too much colour in WMV for a
    // fair threshold; it is judged against "-e" below.)
    for (const auto& [name, frames] : std::vector<std::pair<std::string, std::string>>{
             {"ct", "1"}, {"mono1", "1"}, {"dose40", "15"}, {"odd", "12"}, {"rgb3000", "6"}})
        EXPECT_EQ(RunPythonCheck(kCheck, {"frames", (folder / (name + ".wmv")).string(),
                                          (folder / (name + ".dcm")).string()}),
                  frames + " frames\n")
            << name;

    // Ultrasound never carries the text: "-e" gives the same frames as "-E".
    const fs::path burnt = folder / "burnt";
    fs::create_directory(burnt);
    fs::copy_file(folder / "us.dcm", burnt / "us.dcm");
    fs::copy_file(folder / "ct.dcm", burnt / "ct.dcm");
    const ProgramResult burntRun = RunKestrova({"-e", "-F", burnt.string()}, "/");
    EXPECT_EQ(WithoutFinishedLine(burntRun.out), Lines(burnt, {"ct", "us"}));
    EXPECT_EQ(RunPythonCheck(kCheck, {"same", (folder / "us.wmv").string(), (burnt / "us.wmv").string()}), "same\n");
    // Elsewhere the text stands on every frame, the last of the 513 x 401 file's twelve too.
    fs::copy_file(folder / "odd.dcm", burnt / "odd.dcm");
    const ProgramResult oddRun = RunKestrova({"-e", "-F", (burnt / "odd.dcm").string()}, "/");
    EXPECT_EQ(WithoutFinishedLine(oddRun.out), Lines(burnt, {"odd"}));
    for (const auto& [name, frames] : std::vector<std::pair<std::string, std::string>>{{"ct", "1"}, {"odd", "12"}})
        EXPECT_EQ(RunPythonCheck(kCheck, {"text", (folder / (name + ".wmv")).string(), (burnt / (name + ".wmv")).string()}),
                  frames + " frames\n")
            << name;
    fs::remove_all(folder);
}

// 16-bit PALETTE COLOR frames show their tables' colours, judged against pydicom's apply_color_lut.
TEST(VideoExport, SixteenBitPaletteFramesShowTheirTables)
{
    const fs::path folder = videoclips::ScratchFolder("palette16");
    ASSERT_EQ(RunPythonCheck(kCheck, {"palette16", (folder / "pal16.dcm").string()}), "");
    const ProgramResult run = RunKestrova({"-E", "-F", folder.string()}, "/");
    EXPECT_EQ(WithoutFinishedLine(run.out), Lines(folder, {"pal16"}));
    const std::string psnr =
        RunPythonCheck(kCheck, {"lutpsnr", (folder / "pal16.wmv").string(), (folder / "pal16.dcm").string()});
    EXPECT_GT(std::atof(psnr.c_str()), 30.0) << psnr;
    fs::remove_all(folder);
}

TEST(VideoExport, AnOlderVideoIsReplacedAndFailuresLeaveNothing)
{
    const fs::path folder = MakeFixtures("export_replace");
    WriteBytes(folder / "ct.wmv", "older");
    fs::permissions(folder / "ct.wmv", fs::perms::owner_read);
    fs::create_directory(folder / "mono1.wmv");
    const ProgramResult run = RunKestrova({"-E", "-F", (folder / "ct.dcm").string()}, "/");
    EXPECT_EQ(WithoutFinishedLine(run.out), Lines(folder, {"ct"}));
    EXPECT_EQ(RunPythonCheck(kCheck, Videos(folder, {"ct"})), "ct.wmv wmv2 asf 128x128 1 -\n");

    const ProgramResult blocked = RunKestrova({"-E", "-F", (folder / "mono1.dcm").string()}, "/");
    EXPECT_EQ(WithoutFinishedLine(blocked.out), "");
    EXPECT_TRUE(fs::is_empty(folder / "mono1.wmv"));
    // A file whose frames do not decode gives no video and no line.
    WriteBytes(folder / "bad.dcm", UndecodableFile());
    const ProgramResult bad = RunKestrova({"-E", "-F", (folder / "bad.dcm").string()}, "/");
    EXPECT_EQ(WithoutFinishedLine(bad.out), "");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++entries;
    EXPECT_EQ(entries, int(kNames.size()) + 3);  // the fixtures, bad.dcm, ct.wmv and the folder: nothing else
    fs::remove_all(folder);
}

TEST(VideoOutputPath, TheTitleLosesTheCharactersNoFileNameHolds)
{
    EXPECT_EQ(VideoOutputPath("/data", "CT 1"), "/data/CT 1.wmv");
    EXPECT_EQ(VideoOutputPath("/data/", " a:b?c|d "), "/data/a b c d.wmv");
    EXPECT_EQ(VideoOutputPath("/data/", "^\\/:<>*\"'?|"), "/data/.wmv");
}
