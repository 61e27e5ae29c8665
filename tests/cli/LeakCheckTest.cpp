// Every command of the program, over a folder of varied inputs and along its failure roads, with
// LeakSanitizer on: the other tests run the program without it (ChildEnvironment.h), so this is where a
// block a command forgets to free is found. Only the sanitizer build has the check.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// What a sanitizer prints when it finds something; a leak report also ends the run abnormally. The warning
// of an allocation refused under max_allocation_size_mb is the road a run was sent down, no finding.
bool SanitizerSpoke(const std::string& err)
{
    std::string said;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.find("WARNING: AddressSanitizer failed to allocate") == std::string::npos) said += line + "\n";
    return said.find("LeakSanitizer") != std::string::npos || said.find("AddressSanitizer") != std::string::npos ||
           said.find("runtime error:") != std::string::npos;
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
    for (const char* syntax : {"1.2.840.10008.1.2", "1.2.840.10008.1.2.5", "1.2.840.10008.1.2.4.51",
                               "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81",
                               "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"})
        syntaxRows.push_back(rows(std::string("syntax") + syntax + ".txt", std::string("m 0002 0010 ") + syntax + "\n"));

    struct Run {
        Run(std::vector<std::string> args, std::string input, int fileSizeLimit = 0, std::string written = {},
            std::string named = {}, std::vector<std::string> environment = {})
            : args(std::move(args)), input(std::move(input)), fileSizeLimit(fileSizeLimit), written(std::move(written)),
              named(std::move(named)), environment(std::move(environment))
        {
        }
        std::vector<std::string> args;  // before "-F folder"
        std::string input;              // the inputs' folder the run works on a copy of
        int fileSizeLimit;              // blocks of `ulimit -f`, 0 for none: no output can be saved whole
        std::string written;            // a file the run writes, for the commands that print no line
        std::string named;              // what standard error says of the road the run takes, when it is told
        std::vector<std::string> environment;  // "NAME=VALUE" the run gets besides; FOLDER stands for its folder
    };
    // The roads some files of the folder take, each named by the runs that take it.
    const std::string wraps = "would come back at the other end of their range in lossy JPEG";
    const std::string video = "no decoder here reads its coding (1.2.840.10008.1.2.4.102)";
    const std::string laterFrame = "its JPEG frame 2 codes 3 samples per pixel, not 1";
    // Memory that runs out in the JPEG 2000 library: allocations above 256 MB fail, as under `ulimit -v`
    // (which the sanitizer's shadow memory does not fit in).
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string options = "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + ":detect_leaks=1";
    const std::vector<std::string> memoryRunsOut{options + ":allocator_may_return_null=1:max_allocation_size_mb=256"};
    // A byte of the cine's fourth frame written back in place as the export reads it, after the header check
    // has read its head; the preloaded library comes ahead of the sanitizer's runtime, which that allows when told.
    const std::vector<std::string> changing{std::string("LD_PRELOAD=") + KESTROVA_CHANGE_DURING_READ,
                                            "KESTROVA_CHANGE_FILE=FOLDER/cine.dcm",
                                            "KESTROVA_CHANGE_AT=" + ReadBytes(inputs / "changed.offset"),
                                            "KESTROVA_CHANGE_SKIP=1", options + ":verify_asan_link_order=0"};
    std::vector<Run> runs = {
        {{"-z"}, "dicom", 0, {}, wraps}, {{"-Z"}, "dicom"}, {{"-x"}, "dicom"}, {{"-X"}, "dicom"},
        {{"-u"}, "dicom", 0, {}, video}, {{"-U"}, "dicom", 0, {}, laterFrame}, {{"-b"}, "dicom"}, {{"-B"}, "dicom"},
        {{"-l"}, "dicom"}, {{"-L"}, "dicom"}, {{"-n"}, "dicom"}, {{"-N"}, "dicom"}, {{"-p"}, "dicom"},
        {{"-P"}, "dicom"}, {{"-y"}, "dicom", 0, "video_uid.dcm"}, {{"-Y"}, "dicom"},
        {{"-a", anonymise}, "dicom", 0, "video_anon.dcm"}, {{"-A", rectangle}, "dicom"},
        {{"-a", rectangle}, "dicom"}, {{"-m", names}, "dicom"}, {{"-M", names}, "dicom"},
        // Text, pictures, videos and the DICOMDIR write nothing another of them reads: one run.
        {{"-t", "-i", "png", "-I", "jpeg2000", "-e", "-E", "-d"}, "dicom", 0, {}, laterFrame},
        {{"-I", "tiff", "-I", "jpeg", "-I", "bmp", "-D"}, "dicom"},
        // Split, then merge what was split.
        {{"-s", "-j"}, "dicom"}, {{"-w"}, "pictures", 0, "b.dcm"}, {{"-W"}, "pictures", 0, "a.dcm"}, {{"-v"}, "videos"},
        {{"-x"}, "dicom", 4}, {{"-i", "png"}, "dicom", 1}, {{"-e"}, "dicom", 1}, {{"-v"}, "videos", 1},
        {{"-u"}, "memory", 0, {}, "could not be treated: memory ran out", memoryRunsOut},
        {{"-I", "png"}, "changed", 0, {}, "cine.dcm changed while it was read", changing},
    };
    for (const std::string& syntax : syntaxRows)
        runs.push_back({{"-m", syntax}, "dicom", 0, {}, syntax.find("4.51") != std::string::npos ? wraps : ""});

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
        if (!run.environment.empty()) {
            std::vector<std::string> all;
            for (std::string entry : run.environment) {
                if (const auto at = entry.find("FOLDER"); at != std::string::npos)
                    entry.replace(at, 6, folder.string());
                all.push_back(entry);
            }
            all.push_back(KestrovaPath());
            all.insert(all.end(), args.begin(), args.end());
            result = RunProgram("/usr/bin/env", all, root.string(), {"DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD"}, true);
        } else if (run.fileSizeLimit == 0) {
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
        if (!run.named.empty()) {
            EXPECT_NE(result.err.find(run.named), std::string::npos) << result.err;
        }
        if (run.input == "dicom" && std::string("lLpP").find(run.args[0][1]) == std::string::npos) {
            EXPECT_NE(result.err.find("MR_truncated.dcm"), std::string::npos) << result.err;
        }
    }
}

}  // namespace
