// Every command of the program, over a folder of varied inputs and along its failure roads, with
// LeakSanitizer on: the other tests run the program without it (ChildEnvironment.h), so this is where a
// block a command forgets to free is found. Only the sanitizer build has the check.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ChildEnvironment.h"
#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "SampleFiles.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

// What a sanitizer prints when it finds something; a leak report also ends the run abnormally.
bool SanitizerSpoke(const std::string& err)
{
    return err.find("LeakSanitizer") != std::string::npos || err.find("AddressSanitizer") != std::string::npos ||
           err.find("runtime error:") != std::string::npos;
}

TEST(LeakCheck, EveryCommandFreesWhatItTakesOnEveryRoad)
{
    if (!kLeakCheckBuild)
        GTEST_SKIP() << "LeakSanitizer is in the sanitizer build only";
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path root = temp.Path();
    const fs::path inputs = root / "inputs";
    ASSERT_EQ(RunPythonCheck(KESTROVA_SOURCE_DIR "/tests/cli/leak_inputs.py", {inputs.string()}), "");
    // A file that loads but whose frames do not decode.
    WriteBytes(inputs / "dicom" / "undecodable.dcm", UndecodableFile());

    const auto rows = [&root](const std::string& name, const std::string& text) {
        std::ofstream(root / name) << text;
        return (root / name).string();
    };
    const std::string anonymise = rows("anon.txt", "0010 0010 PN Anonymous\n0008 0018\n");
    const std::string rectangle = rows("rect.txt", "0010 0010 PN Anonymous\nr 0 0 9 5\n");
    const std::string names = rows("names.txt", "i 0010 1010 AS 045Y\nm 0010 0010 DOE^JOHN\nr 0010 0020\n");
    std::vector<std::string> syntaxRows;
    for (const char* syntax : {"1.2.840.10008.1.2", "1.2.840.10008.1.2.5", "1.2.840.10008.1.2.4.57",
                               "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81", "1.2.840.10008.1.2.4.90",
                               "1.2.840.10008.1.2.4.91"})
        syntaxRows.push_back(rows(std::string("syntax") + syntax + ".txt", std::string("m 0002 0010 ") + syntax + "\n"));

    struct Run {
        Run(std::vector<std::string> args, std::string input, int fileSizeLimit = 0, std::string written = {})
            : args(std::move(args)), input(std::move(input)), fileSizeLimit(fileSizeLimit), written(std::move(written))
        {
        }
        std::vector<std::string> args;  // before "-F folder"
        std::string input;              // the inputs' folder the run works on a copy of
        int fileSizeLimit;              // blocks of `ulimit -f`, 0 for none: no output can be saved whole
        std::string written;            // a file the run writes, for the commands that print no line
    };
    std::vector<Run> runs = {
        {{"-z"}, "dicom"}, {{"-Z"}, "dicom"}, {{"-x"}, "dicom"}, {{"-X"}, "dicom"}, {{"-u"}, "dicom"},
        {{"-U"}, "dicom"}, {{"-b"}, "dicom"}, {{"-B"}, "dicom"}, {{"-l"}, "dicom"}, {{"-L"}, "dicom"},
        {{"-n"}, "dicom"}, {{"-N"}, "dicom"}, {{"-p"}, "dicom"}, {{"-P"}, "dicom"}, {{"-y"}, "dicom"},
        {{"-Y"}, "dicom"}, {{"-a", anonymise}, "dicom"}, {{"-A", rectangle}, "dicom"},
        {{"-a", rectangle}, "dicom"}, {{"-m", names}, "dicom"}, {{"-M", names}, "dicom"},
        // Text, pictures, videos and the DICOMDIR write nothing another of them reads: one run.
        {{"-t", "-i", "png", "-I", "jpeg2000", "-e", "-E", "-d"}, "dicom"},
        {{"-I", "tiff", "-I", "jpeg", "-I", "bmp", "-D"}, "dicom"},
        // Split, then merge what was split.
        {{"-s", "-j"}, "dicom"}, {{"-w"}, "pictures", 0, "b.dcm"}, {{"-W"}, "pictures", 0, "a.dcm"}, {{"-v"}, "videos"},
        {{"-x"}, "dicom", 4}, {{"-i", "png"}, "dicom", 1}, {{"-e"}, "dicom", 1}, {{"-v"}, "videos", 1},
    };
    for (const std::string& syntax : syntaxRows)
        runs.push_back({{"-m", syntax}, "dicom"});

    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        std::string label;
        for (const std::string& arg : run.args)
            label += (label.empty() ? "" : " ") + fs::path(arg).filename().string();
        SCOPED_TRACE(label + (run.fileSizeLimit ? " under ulimit -f " + std::to_string(run.fileSizeLimit) : ""));
        // In a folder of its own below the run's, where "-D" writes.
        const fs::path folder = root / ("run" + std::to_string(i)) / "data";
        fs::create_directories(folder.parent_path());
        fs::copy(inputs / run.input, folder);
        std::vector<std::string> args = run.args;
        args.insert(args.end(), {"-F", folder.string()});
        ProgramResult result;
        if (run.fileSizeLimit == 0) {
            result = RunKestrovaLeakChecked(args, root.string());
        } else {
            args.insert(args.begin(), {"-c", "ulimit -f " + std::to_string(run.fileSizeLimit) + "; exec \"$0\" \"$@\"",
                                       KestrovaPath()});
            result = RunProgram("/bin/sh", args, root.string(), {"DISPLAY", "WAYLAND_DISPLAY"}, true);
        }
        EXPECT_FALSE(SanitizerSpoke(result.err)) << result.err;
        EXPECT_GE(result.exitCode, 0) << result.err;
        // The run did its work, and on the failure roads named what failed: every command but "-l" and
        // "-p", which pass over a little-endian Part 10 file unread, names the file that does not load.
        if (run.fileSizeLimit != 0) {
            EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
        } else if (!run.written.empty()) {
            EXPECT_TRUE(fs::exists(folder / run.written)) << result.out << result.err;
        } else {
            EXPECT_NE(result.out.find("successfully"), std::string::npos) << result.out << result.err;
        }
        if (run.input == "dicom" && std::string("lLpP").find(run.args[0][1]) == std::string::npos) {
            EXPECT_NE(result.err.find("MR_truncated.dcm"), std::string::npos) << result.err;
        }
    }
}

}  // namespace
