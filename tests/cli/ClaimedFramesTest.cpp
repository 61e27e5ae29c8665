// Files whose Number of Frames claims thousands (or a billion) frames over one: every command that
// decodes frames fails such a file at the cost of the frames it holds, and "-j" merges the other
// series of the run.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PeakMemoryRun.h"
#include "PythonCheck.h"
#include "pixeldata/PythonFixture.h"

namespace {

namespace fs = std::filesystem;

std::string Script()
{
    return std::string(KESTROVA_SOURCE_DIR) + "/tests/pixeldata/claimed_frames.py";
}

std::string Listing(const fs::path& folder)
{
    std::string names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names += entry.path().filename().string() + " ";
    return names;
}

void ExpectCleanRun(const PeakRun& run, const std::string& what)
{
    EXPECT_EQ(run.exitCode, 0) << what << "\n" << run.text;
    EXPECT_EQ(run.text.find("Sanitizer"), std::string::npos) << what << "\n" << run.text;
    EXPECT_EQ(run.text.find("runtime error"), std::string::npos) << what << "\n" << run.text;
}

// Each command over the lying file peaks near its run over the honest twin (a few MB for the one
// frame's images; the claimed frames came to 2 GB), and writes nothing for it.
TEST(ClaimedFrames, CommandsCostWhatTheFileHolds)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    ASSERT_EQ(RunPythonCheck(Script(), {"make", temp / "x"}), "");
    const char* commands[][2] = {{"-I", "png"}, {"-E", nullptr}, {"-s", nullptr},
                                 {"-u", nullptr}, {"-x", nullptr}, {"-z", nullptr}};
    for (const char* name : {"jpeg.dcm", "rle.dcm"}) {
        for (const auto& command : commands) {
            const std::string what = std::string(command[0]) + " " + name;
            PeakRun runs[2];
            int k = 0;
            for (const char* kind : {"honest", "lie"}) {
                const fs::path folder = fs::path(temp / "run") / kind;
                fs::remove_all(folder);
                fs::create_directories(folder);
                fs::copy_file(fs::path(temp / "x") / kind / name, folder / name);
                std::vector<std::string> args{command[0]};
                if (command[1]) args.push_back(command[1]);
                args.insert(args.end(), {"-f", folder.string()});
                runs[k++] = RunKestrovaPeak(folder.string(), args);
                ExpectCleanRun(runs[k - 1], what + " " + kind);
            }
            const fs::path lie = fs::path(temp / "run") / "lie";
            EXPECT_EQ(Listing(lie), std::string(name) + " ") << what;
            EXPECT_EQ(pyfixture::ReadBytes((lie / name).string()),
                      pyfixture::ReadBytes((fs::path(temp / "x") / "lie" / name).string()))
                << what;
            EXPECT_GT(runs[0].peakKilobytes, 0) << what;
            EXPECT_LT(runs[1].peakKilobytes, runs[0].peakKilobytes + 32 * 1024)
                << what << ": " << runs[1].peakKilobytes << " kB against " << runs[0].peakKilobytes << " kB";
        }
    }
}

// A file claiming 999 999 999 frames once made a view per claimed frame and ended the run. Under a
// 4 GB address-space limit the series beside it is still merged, and the file is named.
TEST(ClaimedFrames, MergeGoesPastABillionClaimedFrames)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    ASSERT_EQ(RunPythonCheck(Script(), {"make", temp.Path()}), "");
    const PeakRun run = RunKestrovaPeak(temp.Path(), {"-j", "-f", temp / "merge"}, 4L * 1024 * 1024);
    ExpectCleanRun(run, "-j");
    EXPECT_NE(run.text.find("kestrova: " + temp / "merge/a/f1.dcm"), std::string::npos) << run.text;
    EXPECT_EQ(RunPythonCheck(Script(), {"merged", temp / "merge"}), "b/f1 (2 Frames).dcm 2\n");
}

}  // namespace
