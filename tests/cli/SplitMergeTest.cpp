// "-s" and "-j" run by the program on files made with pydicom, dcmtk and GDCM: every output read by
// pydicom (with GDCM) and dcmdump and compared with its inputs frame by frame (split_merge.py), the
// lines printed, the names written, inputs left byte for byte as they were; the merge base names and
// the folder list of the merge.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "PeakMemoryRun.h"
#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "RunOutput.h"
#include "SampleFiles.h"
#include "cli/CollectDicomFiles.h"
#include "cli/SplitMerge.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

std::string Script()
{
    return std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/split_merge.py";
}

// Every file under the folder with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = ReadBytes(entry.path());
    return files;
}

// The files under the folder that are not in the snapshot, by relative name.
std::set<std::string> Added(const fs::path& folder, const std::map<std::string, std::string>& before)
{
    std::set<std::string> added;
    for (const auto& [name, bytes] : Snapshot(folder))
        if (!before.count(name))
            added.insert(name);
    return added;
}

// True when every file of the snapshot is still there with the same bytes.
bool Unchanged(const fs::path& folder, const std::map<std::string, std::string>& before)
{
    const auto now = Snapshot(folder);
    return std::all_of(before.begin(), before.end(), [&](const auto& file) {
        const auto found = now.find(file.first);
        return found != now.end() && found->second == file.second;
    });
}

// "-j" on the folder, its address space limited to `megabytes` and its work kept on one processor (so
// that no worker threads, and the memory they reserve, depend on the machine).
ProgramResult MergeLimited(const fs::path& folder, long megabytes)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int cpu = 0;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &allowed))
            ++cpu;
    return RunProgram("/bin/sh",
                      {"-c", "ulimit -v " + std::to_string(megabytes * 1024) + "; exec taskset -c " +
                                 std::to_string(cpu) + " \"$0\" \"$@\"",
                       KestrovaPath(), "-j", "-F", folder.string()},
                      folder.string(), {"DISPLAY", "WAYLAND_DISPLAY"});
}

class SplitMerge : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp_.Ok()); }
    fs::path Sub(const std::string& name)
    {
        const fs::path path = fs::path(temp_.Path()) / name;
        fs::create_directories(path);
        return path;
    }
    pyfixture::TempFolder temp_;
};

TEST_F(SplitMerge, SplitWritesEveryFrameInTheSourceCoding)
{
    const fs::path folder = Sub("split");
    ASSERT_EQ(RunPythonCheck(Script(), {"make-split", folder.string()}), "OK\n");
    const auto before = Snapshot(folder);

    const ProgramResult result = RunKestrova({"-s", "-f", folder.string()}, temp_.Path());
    EXPECT_EQ(result.exitCode, 0);
    // One line per multi-frame file in walk order, the 16-bit colour RLE file included (its coded frames
    // are carried as they are); single-frame files get none.
    std::string expected;
    for (const char* name :
         {"MF", "SC_rgb_rle_16bit_2frame.dcm", "SC_rgb_rle_2frame.dcm", "a.b.dcm", "bit1.dcm", "j2k.dcm",
          "j2k_grey8.dcm", "jpeg_baseline.dcm", "jpeg_baseline_rgb.dcm", "jpeg_sv1.dcm", "jpegls.dcm", "native16.dcm",
          "palette_j2k.dcm", "palette_jpeg_lossless.dcm", "palette_jpegls.dcm", "rgb16_native.dcm", "rle_rgb.dcm",
          "rtdose.dcm", "rtdose_expb.dcm", "rtdose_rle.dcm", "ybr12_jpeg_extended.dcm"})
        expected += "The file " + (folder / name).string() + " splitted successfully.\r\n";
    const std::size_t finished = result.out.rfind("Finished in ");
    ASSERT_NE(finished, std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(0, finished), expected);
    EXPECT_TRUE(IsFinishedLine(result.out.substr(finished))) << result.out;

    const std::set<std::string> added = Added(folder, before);
    EXPECT_EQ(added.size(), 2u + 2 + 2 + 15 + 3 + 3 + 3 + 3 + 2 + 3 + 3 + 3 + 3 + 3 + 3 + 2 + 2 + 15 + 15 + 15 + 2);
    for (const char* name : {"MF-frame001.dcm", "a.b-frame015.dcm", "rtdose-frame001.dcm"})
        EXPECT_TRUE(added.count(name)) << name;
    for (const std::string& name : added)
        EXPECT_TRUE(name.rfind("CT_small", 0) != 0) << name;
    EXPECT_TRUE(Unchanged(folder, before));
    const std::string check = RunPythonCheck(Script(), {"check-split", folder.string()});
    EXPECT_EQ(check.substr(check.size() - 3), "OK\n") << check;
}

TEST_F(SplitMerge, SplitOfOneFileAndOfNothing)
{
    const fs::path folder = Sub("one");
    fs::copy_file(kPydicomTestFiles / "SC_rgb_rle_2frame.dcm", folder / "MF.dcm");
    // A file named as the target, relative to the current folder, keeps its name in the line.
    ProgramResult result = RunKestrova({"-s", "-F", "one/MF.dcm"}, temp_.Path());
    EXPECT_EQ(result.out.rfind("The file one/MF.dcm splitted successfully.\r\nFinished in ", 0), 0u) << result.out;
    EXPECT_TRUE(fs::exists(folder / "MF-frame002.dcm"));
    EXPECT_FALSE(fs::exists(folder / "MF-frame003.dcm"));

    result = RunKestrova({"-s", "-F", (folder / "missing").string()}, temp_.Path());
    EXPECT_EQ(result.out.rfind("Invalid Directory\r\n" + (folder / "missing").string() + "Finished in ", 0), 0u)
        << result.out;
}

TEST_F(SplitMerge, MergeWritesOneFilePerSeries)
{
    const fs::path folder = Sub("merge");
    ASSERT_EQ(RunPythonCheck(Script(), {"make-merge", folder.string()}), "OK\n");
    const auto before = Snapshot(folder);

    // "-F" visits the target folder alone, which holds only folders.
    ProgramResult result = RunKestrova({"-j", "-F", folder.string()}, temp_.Path());
    EXPECT_TRUE(IsFinishedLine(result.out)) << result.out;
    EXPECT_TRUE(Added(folder, before).empty());

    result = RunKestrova({"-j", "-f", folder.string()}, temp_.Path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(IsFinishedLine(result.out)) << result.out;
    EXPECT_EQ(Added(folder, before).size(), 15u);
    // Files of another pixel layout are named; a file of another size is a series of its own, one file
    // that is merged with nothing and named nowhere.
    for (const char* name : {"l3.dcm", "l4.dcm"})
        EXPECT_NE(result.err.find("kestrova: " + (folder / "layout" / name).string() +
                                  " is left out of the merge: its pixels are not laid out as those of " +
                                  (folder / "layout" / "l1.dcm").string() + "\n"),
                  std::string::npos)
            << result.err;
    EXPECT_EQ(result.err.find("lone5"), std::string::npos) << result.err;
    EXPECT_TRUE(Unchanged(folder, before));
    const std::string check = RunPythonCheck(Script(), {"check-merge", folder.string()});
    EXPECT_EQ(check.substr(check.size() - 3), "OK\n") << check;
}

TEST_F(SplitMerge, MergeOfTheDicomdirTests)
{
    const fs::path folder = Sub("dicomdirtests");
    fs::copy(kPydicomTestFiles / "dicomdirtests", folder, fs::copy_options::recursive);
    const auto before = Snapshot(folder);
    ProgramResult result = RunKestrova({"-j", "-f", folder.string()}, temp_.Path());
    EXPECT_TRUE(IsFinishedLine(result.out)) << result.out;
    EXPECT_EQ(Added(folder, before),
              (std::set<std::string>{"77654033/CT2/17106 (4 Frames).dcm", "98892001/CT2N/6293 (2 Frames).dcm",
                                     "98892001/CT5N/2062 (5 Frames).dcm", "98892003/MR700/4558 (7 Frames).dcm",
                                     "98892003/MR2/4950 (3 Frames).dcm", "98892003/MR2/6935 (3 Frames).dcm"}));
    EXPECT_TRUE(Unchanged(folder, before));

    // A target that is a file, or nothing at all, merges nothing and says nothing else.
    const auto after = Snapshot(folder);
    for (const fs::path& target : {folder / "DICOMDIR", folder / "missing"}) {
        result = RunKestrova({"-j", "-f", target.string()}, temp_.Path());
        EXPECT_TRUE(IsFinishedLine(result.out)) << result.out;
    }
    EXPECT_TRUE(Added(folder, after).empty());
}

// Files whose meta group names one VR form while their data set is in the other are grouped by what
// their data sets hold, as the full read reads them: the three of one series and size are merged (the
// meta group naming either form, or too short to pass for a data set of its own), and the large one,
// of another size, is a series of its own that is left as it is.
TEST_F(SplitMerge, MergeGroupsFilesByTheVrFormTheirDataSetIsIn)
{
    const fs::path folder = Sub("otherform");
    ASSERT_EQ(RunPythonCheck(std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/tree_fixtures.py",
                             {"otherform", folder.string()}),
              "");
    const auto before = Snapshot(folder);
    const ProgramResult result = RunKestrova({"-j", "-F", folder.string()}, temp_.Path());
    EXPECT_TRUE(IsFinishedLine(result.out)) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Added(folder, before), (std::set<std::string>{"EXPLICIT (3 Frames).dcm"}));
    EXPECT_TRUE(Unchanged(folder, before));
    const std::string check = RunPythonCheck(Script(), {"check-otherform", folder.string()});
    EXPECT_EQ(check.substr(check.size() - 3), "OK\n") << check;
}

// Series coded alike with one member whose stream "-u" refuses (an RLE segment past the frame, a JPEG
// and a JPEG-LS frame header claiming half the rows; the JPEG one first in the series, the JPEG-LS one
// holding a second frame that decodes): the member is named, for the size its frame header claims where
// it does, and left out, and the others are merged
// into a file pydicom, dcmtk and gdcmconv decode to their frames, named after the first member kept.
// Where the files are merged through images, a frame that does not decode is named and the rest of its
// file's frames go in.
TEST_F(SplitMerge, MergeLeavesOutWhatDoesNotDecode)
{
    const fs::path folder = Sub("damaged");
    ASSERT_EQ(RunPythonCheck(Script(), {"make-damaged", folder.string()}), "OK\n");
    const auto before = Snapshot(folder);

    const ProgramResult result = RunKestrova({"-j", "-f", folder.string()}, temp_.Path());
    EXPECT_TRUE(IsFinishedLine(result.out)) << result.out;
    std::multiset<std::string> lines;
    for (std::size_t at = 0, end; (end = result.err.find('\n', at)) != std::string::npos; at = end + 1)
        lines.insert(result.err.substr(at, end - at));
    const auto leftOut = [&](const char* name, const std::string& reason) {
        return "kestrova: " + (folder / name).string() + " is left out of the merge: " + reason;
    };
    // The frame headers that claim half the rows are named from their frames' heads, as every command names them.
    const auto halfRows = [&](const char* name, const std::string& frames) {
        return "kestrova: the header of " + (folder / name).string() + " does not describe its pixel data: its " +
               frames + " 128 x 64 pixels (columns x rows), not 128 x 128; it is left out of the merge";
    };
    EXPECT_EQ(lines, (std::multiset<std::string>{
                         leftOut("rle/IMG2", "its frames could not be decoded"),
                         halfRows("jpeg/A1", "JPEG frames code"),
                         halfRows("jpegls/x.y3.dcm", "JPEG-LS frame 1 codes"),
                         "kestrova: 1 frame(s) of " + (folder / "mixed/scan2.dcm").string() +
                             " could not be decoded and are left out of the merge"}))
        << result.err;
    EXPECT_EQ(Added(folder, before), (std::set<std::string>{"rle/IMG1 (2 Frames).dcm", "jpeg/A2 (2 Frames).dcm",
                                                            "jpegls/x.y (2 Frames).dcm",
                                                            "mixed/scan (2 Frames).dcm"}));
    EXPECT_TRUE(Unchanged(folder, before));
    const std::string check = RunPythonCheck(Script(), {"check-damaged", folder.string()});
    EXPECT_EQ(check.substr(check.size() - 3), "OK\n") << check;
}

// A series whose merge runs out of memory (a member holds a million sequence items, under an address
// space limit 32 MB above what merging the other series alone takes) ends that series only: each of its
// files is named on standard error, the next series is merged (pydicom: its frames and pixels) and the
// run ends normally.
TEST_F(SplitMerge, MergeGoesOnAfterASeriesThatRunsOutOfMemory)
{
    if (!kAddressLimitWorks)
        GTEST_SKIP() << "the sanitizer's shadow memory takes more address space than the limit";
    const fs::path folder = Sub("failing");
    ASSERT_EQ(RunPythonCheck(Script(), {"make-failing", folder.string()}), "OK\n");
    const fs::path alone = Sub("alone");
    for (const char* name : {"b1.dcm", "b2.dcm", "b3.dcm"})
        fs::copy_file(folder / name, alone / name);
    // The least limit (to 4 MB) under which the series alone is merged.
    const auto merges = [&](long megabytes) {
        fs::remove(alone / "b1 (3 Frames).dcm");
        return MergeLimited(alone, megabytes).exitCode == 0 && fs::exists(alone / "b1 (3 Frames).dcm");
    };
    long fails = 8, works = 128;
    while (works <= 4096 && !merges(works))
        works *= 2;
    ASSERT_LE(works, 4096);
    while (works - fails > 4) {
        const long middle = (fails + works) / 2;
        (merges(middle) ? works : fails) = middle;
    }

    const auto before = Snapshot(folder);
    const ProgramResult result = MergeLimited(folder, works + 32);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(IsFinishedLine(result.out)) << result.out;
    for (const char* name : {"a1.dcm", "a2.dcm", "a3.dcm"})
        EXPECT_NE(result.err.find("kestrova: " + (folder / name).string() + " is left out of the merge: "),
                  std::string::npos)
            << result.err;
    for (const char* name : {"b1.dcm", "b2.dcm", "b3.dcm"})
        EXPECT_EQ(result.err.find((folder / name).string()), std::string::npos) << result.err;
    EXPECT_EQ(Added(folder, before), std::set<std::string>{"b1 (3 Frames).dcm"});
    EXPECT_TRUE(Unchanged(folder, before));
    const std::string check = RunPythonCheck(Script(), {"check-failing", folder.string()});
    EXPECT_EQ(check.substr(check.size() - 3), "OK\n") << check;
}

TEST_F(SplitMerge, NoUpperCaseForms)
{
    for (const char* action : {"-S", "-J"}) {
        const ProgramResult result = RunKestrova({action, "-f", temp_.Path()}, temp_.Path());
        EXPECT_EQ(result.out, std::string("Unknown switch: ") + action);
    }
}

TEST(MergeBaseName, FromTheFirstFileName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"IM0001.dcm", "IM0001"}, {"IM.001", "IM"},     {"x.jp", "x"},           {"a.dicom", "a.dicom"},
        {"IM0001", "IM0001"},     {"1234", "1234"},     {"ABCD", "ABCD"},        {"/d/e/IM0001.dcm", "IM0001"},
        {"/d/e.f/0000", "0000"},  {"/d/file.tar.gz", "file.tar"},                {"IMG1", "IMG1"},
        {"A1", "A1"},             {"scan.dcm", "scan"}, {"/d/x.y.dcm", "x.y"},   {".hidden", ".hidden"},
        {".dcm", ".dcm"},         {"x.", "x."},
    };
    for (const auto& [path, base] : cases)
        EXPECT_EQ(MergeBaseName(path), base) << path;
}

TEST(CollectFolders, AbsoluteDepthFirstWithoutLinks)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path root = temp.Path();
    for (const char* folder : {"t/b/x", "t/a", "t/B", "elsewhere/deep"})
        fs::create_directories(root / folder);
    fs::create_directory_symlink(root / "elsewhere", root / "t" / "link");
    const fs::path current = fs::current_path();
    fs::current_path(root);

    std::vector<std::string> folders;
    CollectFolders("t/../t", 1, folders);
    const std::string t = fs::canonical(root / "t").string() + "/";
    EXPECT_EQ(folders, (std::vector<std::string>{t, t + "B/", t + "a/", t + "b/", t + "b/x/"}));
    folders.clear();
    CollectFolders("t", 0, folders);
    EXPECT_EQ(folders, std::vector<std::string>{t});
    folders.clear();
    CollectFolders("missing", 1, folders);
    EXPECT_TRUE(folders.empty());
    EXPECT_EQ(fs::current_path(), root);
    fs::current_path(current);
}

}  // namespace
