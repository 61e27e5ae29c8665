// "-y" and "-Y" run by the program: one line per file in tree order, the grouping of studies and series
// kept, SOP Instance UIDs base.k in Instance Number order, nothing else changed (judged by pydicom and
// dcentvfy), DICOMDIRs left alone, and UIDs that stay valid, short enough and unique with long roots, a
// large series and a second run.

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "RunOutput.h"
#include "SampleFiles.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

std::string Script(const char* name)
{
    return std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/" + name;
}

constexpr const char* kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// Runs argv as process 1 of new process and mount namespaces (their own /proc), every clock it reads
// (real time and monotonic) frozen at one instant by the preloaded faketime library: each such run
// sees the same process id and the same readings, as two containers started together do.
ProgramResult RunFrozen(const std::vector<std::string>& argv, const std::string& folder)
{
    // For a sanitizer build: the preloaded library comes ahead of the runtime, which the runtime
    // allows only when told to, and the leak check cannot stop the threads of process 1 of a new
    // namespace (it then reports false leaks); the runs outside the namespace check for leaks.
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> args{"--pid", "--fork", "--kill-child", "--mount-proc", "env",
                                  std::string("LD_PRELOAD=") + kFakeTimeLibrary, "FAKETIME=2026-06-01 12:00:00",
                                  "ASAN_OPTIONS=" + std::string(sanitizerOptions ? sanitizerOptions : "") +
                                      ":verify_asan_link_order=0:detect_leaks=0"};
    args.insert(args.end(), argv.begin(), argv.end());
    return RunProgram("/usr/bin/unshare", args, folder,
                      {"DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD", "FAKETIME_DONT_FAKE_MONOTONIC"});
}

// True when frozen runs work here: a shell run twice that way is process 1 and reads the same time to
// the nanosecond both times.
bool FrozenRunsWork(const std::string& folder)
{
    const std::vector<std::string> probe{"/bin/sh", "-c", "echo $$ $(date +%s.%N)"};
    const ProgramResult first = RunFrozen(probe, folder);
    usleep(20000);
    const ProgramResult second = RunFrozen(probe, folder);
    return first.exitCode == 0 && first.out.rfind("1 ", 0) == 0 && first.out == second.out;
}

class NewUids : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        root_ = temp_.Path();
    }

    // The three patient folders of pydicom's dicomdirtests, a file without meta group and a DICOMDIR.
    void MakePatients(const fs::path& folder)
    {
        const fs::path source = kPydicomTestFiles / "dicomdirtests";
        fs::create_directories(folder);
        for (const char* name : {"77654033", "98892001", "98892003"})
            fs::copy(source / name, folder / name, fs::copy_options::recursive);
        fs::copy_file(kPydicomTestFiles / "ExplVR_LitEndNoMeta.dcm", folder / "ExplVR_LitEndNoMeta.dcm");
        fs::copy_file(source / "DICOMDIR", folder / "DICOMDIR");
    }

    // Runs the action on the folder and writes the manifest of its lines: the untouched copy of each
    // input (under pristine) and the file written. Returns the manifest's path.
    // With `sameProcessAndClock` the program runs as process 1 of its own namespace with every clock
    // it reads frozen at one instant, as two runs in fresh containers started together are.
    std::string RunAndList(const std::string& action, const fs::path& folder, const fs::path& pristine,
                           std::vector<std::string>& inputs, const std::string& name,
                           bool sameProcessAndClock = false)
    {
        const ProgramResult result =
            sameProcessAndClock ? RunFrozen({KestrovaPath(), action, "-f", folder.string()}, root_.string())
                                : RunKestrova({action, "-f", folder.string()}, root_.string());
        EXPECT_TRUE(FileLines(result.out, "modified", inputs)) << result.out;
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const std::string manifest = (root_ / name).string();
        std::ofstream list(manifest);
        for (const std::string& input : inputs) {
            const fs::path original = pristine / fs::relative(input, folder);
            const fs::path written = action == "-y" ? fs::path(input).parent_path() /
                                                          (fs::path(input).stem().string() + "_uid" +
                                                           fs::path(input).extension().string())
                                                    : fs::path(input);
            list << original.string() << '\t' << written.string() << '\n';
        }
        return manifest;
    }

    // Judges the files of the manifest (uid_check.py check) and returns their new UIDs, from one python run.
    std::set<std::string> CheckedUids(const std::string& manifest)
    {
        const std::string listed = manifest + ".uids";
        EXPECT_EQ(RunPythonCheck(Script("uid_check.py"), {"check", manifest, listed}), "");
        std::ifstream lines(listed);
        std::set<std::string> uids;
        for (std::string line; std::getline(lines, line);)
            uids.insert(line);
        return uids;
    }

    pyfixture::TempFolder temp_;
    fs::path root_;
};

TEST_F(NewUids, CopiesKeepTheGroupingAndChangeOnlyTheUids)
{
    const fs::path folder = root_ / "data";
    const fs::path pristine = root_ / "pristine";
    MakePatients(folder);
    MakePatients(pristine);
    std::vector<std::string> inputs;
    const std::string manifest = RunAndList("-y", folder, pristine, inputs, "copies.txt");
    // 31 images and the bare data set; the DICOMDIR is listed by the walk but is no part of the tree.
    EXPECT_EQ(inputs.size(), 32u);
    EXPECT_EQ(std::count(inputs.begin(), inputs.end(), (folder / "ExplVR_LitEndNoMeta.dcm").string()), 1);
    EXPECT_EQ(RunPythonCheck(Script("uid_check.py"), {"check", manifest}), "");
    EXPECT_EQ(ReadBytes(folder / "DICOMDIR"), ReadBytes(pristine / "DICOMDIR"));
    EXPECT_FALSE(fs::exists(folder / "DICOMDIR_uid"));
    for (const std::string& input : inputs)
        EXPECT_EQ(ReadBytes(input), ReadBytes(pristine / fs::relative(input, folder))) << input;
    // Lines follow the tree: the first patient folder's CR series, then its CT series in order.
    EXPECT_EQ(inputs[0], (folder / "77654033/CR1/6154").string());
    EXPECT_EQ(inputs[3], (folder / "77654033/CT2/17106").string());
}

TEST_F(NewUids, InPlaceTwiceGivesNewUidsEachRunAndTheSameEntities)
{
    const fs::path folder = root_ / "data";
    const fs::path pristine = root_ / "pristine";
    MakePatients(folder);
    MakePatients(pristine);
    std::vector<std::string> first;
    const std::string firstManifest = RunAndList("-Y", folder, pristine, first, "first.txt");
    EXPECT_EQ(first.size(), 32u);
    const std::set<std::string> a = CheckedUids(firstManifest);
    EXPECT_EQ(ReadBytes(folder / "DICOMDIR"), ReadBytes(pristine / "DICOMDIR"));

    // dcentvfy reports on the rewritten files what it reports on the originals.
    std::vector<std::string> originals;
    for (const std::string& input : first)
        if (input.find("ExplVR") == std::string::npos)
            originals.push_back((pristine / fs::relative(input, folder)).string());
    std::vector<std::string> rewritten(first.begin(), first.end());
    rewritten.erase(std::remove_if(rewritten.begin(), rewritten.end(),
                                   [](const std::string& path) { return path.find("ExplVR") != std::string::npos; }),
                    rewritten.end());
    const std::multiset<std::string> before = EntityFindings(originals);
    EXPECT_EQ(EntityFindings(rewritten), before);
    EXPECT_EQ(before.size(), 3u);

    std::vector<std::string> second;
    const std::string secondManifest = RunAndList("-Y", folder, pristine, second, "second.txt");
    EXPECT_EQ(second, first);
    const std::set<std::string> b = CheckedUids(secondManifest);
    EXPECT_EQ(b.size(), a.size());
    std::vector<std::string> common;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
    EXPECT_TRUE(common.empty()) << common.front();
}

// The tree splits the localizer (other Rows and Columns) and the file with another Patient ID into
// series and patients of their own; they still share the one new Study and Series UID of their old ones.
TEST_F(NewUids, SplitTreeNodesShareTheNewUidsOfTheirOldOnes)
{
    const fs::path folder = root_ / "data";
    const fs::path pristine = root_ / "pristine";
    fs::create_directories(folder);
    ASSERT_EQ(RunPythonCheck(Script("tree_fixtures.py"), {"grouping", folder.string()}), "");
    fs::copy(folder, pristine, fs::copy_options::recursive);
    std::vector<std::string> inputs;
    const std::string manifest = RunAndList("-y", folder, pristine, inputs, "grouping.txt");
    EXPECT_EQ(inputs.size(), 5u);
    const std::set<std::string> uids = CheckedUids(manifest);
    // One study, one series, and an instance UID per file.
    EXPECT_EQ(uids.size(), 2u + 5u);
}

// Two runs as process 1 at one frozen instant, the default roots leaving room for all the run digits:
// the files they write (read by pydicom) share no new UID.
TEST_F(NewUids, RunsOfOneProcessIdAndInstantShareNoUid)
{
    ASSERT_TRUE(FrozenRunsWork(root_.string())) << "a process namespace and faketime are needed";
    std::set<std::string> runs[2];
    for (int run = 0; run < 2; ++run) {
        const fs::path folder = root_ / ("data" + std::to_string(run));
        const fs::path pristine = root_ / ("pristine" + std::to_string(run));
        fs::create_directories(folder);
        for (const char* name : {"MR_small.dcm", "CT_small.dcm"})
            fs::copy_file(kPydicomTestFiles / name, folder / name);
        fs::copy(folder, pristine);
        std::vector<std::string> inputs;
        const std::string manifest =
            RunAndList("-y", folder, pristine, inputs, "run" + std::to_string(run) + ".txt", true);
        EXPECT_EQ(inputs.size(), 2u);
        runs[run] = CheckedUids(manifest);
        EXPECT_EQ(runs[run].size(), 6u);
    }
    std::vector<std::string> common;
    std::set_intersection(runs[0].begin(), runs[0].end(), runs[1].begin(), runs[1].end(),
                          std::back_inserter(common));
    EXPECT_TRUE(common.empty()) << common.front();
}

// 52-character roots and a series of 1 200 files: every SOP Instance UID base.k stays within 64
// characters, and two runs share no UID, even as the same process id at the same clock reading.
TEST_F(NewUids, LongRootsAndLargeSeriesStayWithin64CharactersAndUnique)
{
    ASSERT_TRUE(FrozenRunsWork(root_.string())) << "a process namespace and faketime are needed";
    std::string base = "1.2.826.0.1.3680043.10.543.";
    while (base.size() < 50)
        base += '7';
    std::ofstream(root_ / "uidroot.txt") << base << ".1\n" << base << ".2\n" << base << ".3\n";
    const fs::path folder = root_ / "data";
    const fs::path pristine = root_ / "pristine";
    fs::create_directories(folder);
    fs::create_directories(pristine);
    fs::copy_file(kPydicomTestFiles / "MR_small.dcm", pristine / "IM1");
    for (int i = 1; i <= 1200; ++i) {
        fs::copy_file(pristine / "IM1", folder / ("IM" + std::to_string(i)));
        if (i > 1)
            fs::create_symlink(pristine / "IM1", pristine / ("IM" + std::to_string(i)));
    }
    std::vector<std::string> first;
    const std::string firstManifest = RunAndList("-Y", folder, pristine, first, "first.txt", true);
    EXPECT_EQ(first.size(), 1200u);
    const std::set<std::string> a = CheckedUids(firstManifest);
    std::vector<std::string> second;
    const std::string secondManifest = RunAndList("-Y", folder, pristine, second, "second.txt", true);
    const std::set<std::string> b = CheckedUids(secondManifest);
    EXPECT_EQ(a.size(), 1202u);
    std::size_t longest = 0;
    for (const std::string& uid : a) {
        EXPECT_EQ(uid.compare(0, base.size(), base), 0) << uid;
        longest = std::max(longest, uid.size());
    }
    EXPECT_LE(longest, 64u);
    std::vector<std::string> common;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
    EXPECT_TRUE(common.empty()) << common.front();
}

}  // namespace
