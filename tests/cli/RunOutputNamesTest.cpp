// Every output is written once per run: inputs whose outputs would share a name (files named by UID,
// names that differ only in extension) each get outputs of their own, judged on disk by independent
// readers; all of an input's outputs are checked before the first is written; and the names are given
// out in list order, however the worker threads finish.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "SampleFiles.h"
#include "cli/OutputNames.h"
#include "cli/RunOutputNames.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kScript = KESTROVA_SOURCE_DIR "/tests/cli/output_names.py";

class RunOutputNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        root_ = fs::canonical(temp_.Path());
    }

    pyfixture::TempFolder temp_;
    fs::path root_;
};

// Every command on sets whose inputs collide by name: each input ends with its own outputs (as many as
// the command makes per input) and each output holds its own input's data; the in-place forms leave
// every input holding its own data and write nothing else. Every input whose outputs were renamed is
// told where they went and why, truly; the merge names its files without notes.
TEST_F(RunOutputNames, EveryCommandWritesEachOutputOncePerRun)
{
    const fs::path sets = root_ / "sets";
    ASSERT_EQ(RunPythonCheck(kScript, {"make", sets.string()}), "");
    const fs::path anonymise = root_ / "anon.txt";
    std::ofstream(anonymise) << "0010 0010 PN Anonymous\n";
    const fs::path modify = root_ / "modify.txt";
    std::ofstream(modify) << "m 0010 0010 DOE^JOHN\n";
    struct Case {
        std::vector<std::string> args;  // before "-F folder"
        std::string set;                // the input set the folder is a copy of
        std::string expect;             // outputs per input: a number, or "only:NAME"
    };
    const std::vector<Case> cases = {
        {{"-z"}, "little", "1"},        {{"-Z"}, "little", "0"},       {{"-x"}, "little", "1"},
        {{"-X"}, "little", "0"},        {{"-u"}, "rle", "1"},          {{"-U"}, "rle", "0"},
        {{"-b"}, "little", "1"},        {{"-B"}, "little", "0"},       {{"-l"}, "big", "1"},
        {{"-L"}, "big", "0"},           {{"-n"}, "little", "1"},       {{"-N"}, "little", "0"},
        {{"-p"}, "nema", "1"},          {{"-P"}, "nema", "0"},         {{"-y"}, "little", "1"},
        {{"-Y"}, "little", "0"},        {{"-t"}, "little", "1"},       {{"-s"}, "little", "2"},
        {{"-a", anonymise.string()}, "little", "1"},                   {{"-A", anonymise.string()}, "little", "0"},
        {{"-m", modify.string()}, "little", "1"},                      {{"-M", modify.string()}, "little", "0"},
        {{"-I", "tiff"}, "little", "2"}, {{"-I", "jpeg"}, "little", "2"}, {{"-I", "jpeg2000"}, "little", "2"},
        {{"-I", "bmp"}, "little", "2"}, {{"-I", "png"}, "little", "2"}, {{"-i", "png"}, "little", "2"},
        {{"-e"}, "little", "1"},        {{"-E"}, "little", "1"},       {{"-j"}, "series", "1"},
        {{"-w"}, "pictures", "1"},      {{"-W"}, "pictures", "only:scan.jpg"}, {{"-v"}, "videos", "1"},
    };
    std::vector<std::string> judge = {"judge"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const fs::path folder = root_ / ("run" + std::to_string(i) + c.args[0]);
        fs::copy(sets / c.set, folder);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-F", folder.string()});
        const ProgramResult run = RunKestrova(args, root_.string());
        EXPECT_EQ(run.exitCode, 0) << c.args[0] << run.err;
        const fs::path notes = root_ / ("notes" + std::to_string(i));
        std::ofstream(notes) << run.err;
        judge.insert(judge.end(), {c.set, folder.string(), c.expect, c.args[0] == "-j" ? "-" : notes.string()});
    }
    EXPECT_EQ(RunPythonCheck(kScript, judge), "");
}

// One name that must be kept among the frame files of "-s" or the pictures of "-I": none of the
// input's outputs is written, the kept file is untouched and named, and the input gets no line.
TEST_F(RunOutputNames, AKeptNameAmongAnInputsOutputsLeavesNoneWritten)
{
    struct Case {
        std::vector<std::string> args;
        std::string prefix, extension;  // of the 15 outputs of F.dcm: prefix + number + extension
        std::string numberFormat;
        bool folder;  // the kept name is a folder; else a link
    };
    for (const Case& c : std::vector<Case>{{{"-s"}, "F-frame", ".dcm", "%03d", false},
                                           {{"-I", "png"}, "F_dcm_", ".png", "%04d", true}}) {
        const fs::path folder = root_ / ("kept" + c.args[0]);
        fs::create_directories(folder);
        fs::copy_file(kPydicomTestFiles / "rtdose.dcm", folder / "F.dcm");
        const auto output = [&](int number) {
            char digits[16];
            std::snprintf(digits, sizeof digits, c.numberFormat.c_str(), number);
            return folder / (c.prefix + digits + c.extension);
        };
        const fs::path kept = output(8);
        std::ofstream(root_ / "target") << "not yours";
        if (c.folder)
            fs::create_directory(kept);
        else
            fs::create_symlink(root_ / "target", kept);

        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-F", folder.string()});
        const ProgramResult run = RunKestrova(args, root_.string());
        for (int number = 1; number <= 15; ++number) {
            if (number != 8) {
                EXPECT_FALSE(fs::exists(output(number))) << output(number);
            }
        }
        EXPECT_EQ(fs::is_directory(kept), c.folder);
        EXPECT_EQ(ReadBytes(root_ / "target"), "not yours");
        EXPECT_NE(run.err.find(kept.string() + " is kept ("), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing was written for " + (folder / "F.dcm").string()), std::string::npos)
            << run.err;
        EXPECT_EQ(run.out.find("The file "), std::string::npos) << run.out;
    }
}

// Inputs worked on side by side take their names in list order: the threads come in reverse, some
// inputs end their turn without names, and each input still gets the name its place gives it.
TEST(RunOutputNamesTurns, NamesFollowTheListWhateverOrderTheThreadsCome)
{
    CRunOutputNames names;
    constexpr std::size_t kInputs = 24;
    std::vector<std::string> given(kInputs);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kInputs; ++i) {
        threads.emplace_back([&, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * (kInputs - i)));
            if (i % 5 == 3) {
                names.EndTurn(i);
                return;
            }
            given[i] = names
                           .TakeInTurn(i, "in" + std::to_string(i),
                                       [](unsigned k) { return std::vector<std::string>{"/d/a" + NameNumber(k) + ".png"}; },
                                       [](const std::vector<std::string>&) { return std::string(); })
                           .names.front();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    unsigned rank = 0;
    for (std::size_t i = 0; i < kInputs; ++i) {
        if (i % 5 == 3)
            continue;
        EXPECT_EQ(given[i], "/d/a" + NameNumber(++rank) + ".png") << i;
    }
}

}  // namespace
