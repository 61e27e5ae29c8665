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

// Runs the action (args, then "-F" and the folder) over eight copies of one grey JPEG cine of `frames`
// frames of side x side under an address-space limit, and expects every file written: one line each, in
// order, and no note. The parameter file of the action, when it has one, is written as `parameters`.
void ExpectEveryFileWritten(const std::string& frames, const std::string& side, std::vector<std::string> args,
                            const std::string& parameters, long limitKilobytes, const std::string& verb)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path folder = fs::path(temp.Path()) / "cines";
    fs::create_directories(folder);
    const fs::path first = folder / "c1.dcm";
    ASSERT_EQ(RunPythonCheck(kCine, {"cine", first.string(), frames, side, side, "grey"}), "");
    std::string lines = "The file " + first.string() + " " + verb + " successfully.\r\n";
    for (const char* name : {"c2.dcm", "c3.dcm", "c4.dcm", "c5.dcm", "c6.dcm", "c7.dcm", "c8.dcm"}) {
        fs::copy_file(first, folder / name);
        lines += "The file " + (folder / name).string() + " " + verb + " successfully.\r\n";
    }
    if (!parameters.empty()) {
        WriteBytes(temp / "parameters.txt", parameters);
        args.push_back(temp / "parameters.txt");
    }
    args.insert(args.end(), {"-F", folder.string()});
    const PeakRun run = RunKestrovaPeak(temp.Path(), args, limitKilobytes);
    EXPECT_EQ(run.exitCode, 0) << run.text;
    EXPECT_EQ(run.text.compare(0, lines.size(), lines), 0) << run.text;
    EXPECT_EQ(run.text.find("kestrova:"), std::string::npos) << run.text;
}

}  // namespace

// A row of the pixel module decodes every frame of a file at once: 24 frames of 1536 x 1536 take some
// 100 MB each file, from a file of 1 MB.
TEST(SideBySideBudget, ModifyOfThePixelModuleCountsTheDecodedFrames)
{
    if (!kAddressLimitWorks) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    ExpectEveryFileWritten("24", "1536", {"-m"}, "m 0002 0010 1.2.840.10008.1.2.5\n", 500L * 1024, "modified");
}

// A picture export holds a file's frames in flight besides the file: one frame of 4000 x 4000 takes some
// 90 MB between its decoding and its picture, from a file of 1 MB.
TEST(SideBySideBudget, PictureExportsCountTheirFramesInFlight)
{
    if (!kAddressLimitWorks) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    ExpectEveryFileWritten("1", "4000", {"-I", "jpeg"}, "", 420L * 1024, "converted");
}
