// Files run side by side as far as their working memory fits in the run's budget, which keeps within
// the process's address-space limit. Each command's count is judged by a run over eight files that are
// small on disk and large once decoded, under a limit that leaves room for about one file's work: counted
// right, the files take turns and every one is written; counted by their size on disk, all eight would
// run at once and overflow the limit.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PeakMemoryRun.h"
#include "PythonCheck.h"
#include "SampleFiles.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kCine = KESTROVA_SOURCE_DIR "/tests/cli/long_cine.py";

// Eight copies of one grey JPEG cine in folder.
std::vector<std::string> EightCines(const fs::path& folder, const std::string& frames, const std::string& side)
{
    fs::create_directories(folder);
    const fs::path first = folder / "c1.dcm";
    EXPECT_EQ(RunPythonCheck(kCine, {"cine", first.string(), frames, side, side, "grey"}), "");
    std::vector<std::string> paths{first.string()};
    for (const char* name : {"c2.dcm", "c3.dcm", "c4.dcm", "c5.dcm", "c6.dcm", "c7.dcm", "c8.dcm"}) {
        const fs::path copy = folder / name;
        fs::copy_file(first, copy);
        paths.push_back(copy.string());
    }
    return paths;
}

// A run that wrote every file: one line each, in order, and no note.
void ExpectEveryFile(const PeakRun& run, const std::vector<std::string>& paths, const std::string& verb)
{
    EXPECT_EQ(run.exitCode, 0) << run.text;
    std::string lines;
    for (const std::string& path : paths) lines += "The file " + path + " " + verb + " successfully.\r\n";
    EXPECT_EQ(run.text.compare(0, lines.size(), lines), 0) << run.text;
    EXPECT_EQ(run.text.find("kestrova:"), std::string::npos) << run.text;
}

}  // namespace

// A row of the pixel module decodes every frame of a file at once: 24 frames of 1536 x 1536 take some
// 100 MB each file, from a file of 1 MB.
TEST(SideBySideBudget, ModifyOfThePixelModuleCountsTheDecodedFrames)
{
    if (!kAddressLimitWorks) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path folder = fs::path(temp.Path()) / "cines";
    const std::vector<std::string> paths = EightCines(folder, "24", "1536");
    const fs::path rows = fs::path(temp.Path()) / "rows.txt";
    WriteBytes(rows, "m 0002 0010 1.2.840.10008.1.2.5\n");
    const PeakRun run = RunKestrovaPeak(temp.Path(), {"-m", rows.string(), "-F", folder.string()}, 500L * 1024);
    ExpectEveryFile(run, paths, "modified");
}

// A picture export holds a file's frames in flight besides the file: one frame of 4000 x 4000 takes some
// 90 MB between its decoding and its picture, from a file of 1 MB.
TEST(SideBySideBudget, PictureExportsCountTheirFramesInFlight)
{
    if (!kAddressLimitWorks) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path folder = fs::path(temp.Path()) / "cines";
    const std::vector<std::string> paths = EightCines(folder, "1", "4000");
    const PeakRun run = RunKestrovaPeak(temp.Path(), {"-I", "jpeg", "-F", folder.string()}, 420L * 1024);
    ExpectEveryFile(run, paths, "converted");
}
