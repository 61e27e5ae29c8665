// Under an address-space limit (`ulimit -v`, as on shared compute nodes) a run never ends by a signal:
// a thread that cannot be started leaves its work to fewer threads, memory that runs out fails its file
// alone, video libraries that cannot be loaded name each file, and every file of the run gets its line
// and its part in what the run does after its files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PeakMemoryRun.h"
#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "SampleFiles.h"
#include "ToolOutput.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kCine = KESTROVA_SOURCE_DIR "/tests/cli/long_cine.py";

// Lines of text, without their line ends.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace

// Five files, multi-frame cines and single files in JPEG Baseline, RLE, JPEG-LS and JPEG 2000 (all coded,
// so that every command here has work for each), run by each command under limits that leave room for
// few threads or none beside the program, and too little for the video libraries. Each run exits, and
// names each file once: its line on standard output, or a note on standard error, which holds notes
// alone (no library's own message).
TEST(AddressSpaceLimit, EveryFileIsTreatedOrNamedWithoutASignal)
{
    if (!kAddressLimitWorks) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path inputs = fs::path(temp.Path()) / "inputs";
    fs::create_directories(inputs);
    ASSERT_EQ(RunPythonCheck(kCine, {"cine", (inputs / "cine.dcm").string(), "16", "640", "480"}), "");
    for (const char* name :
         {"SC_rgb_rle_2frame.dcm", "MR_small_jpeg_ls_lossless.dcm", "JPEG2000.dcm", "MR_small_RLE.dcm"})
        fs::copy_file(kPydicomTestFiles / name, inputs / name);
    const std::vector<std::vector<std::string>> commands = {{"-E"}, {"-I", "png"}, {"-x"}, {"-u"}};
    for (const long megabytes : {120L, 200L}) {
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(std::to_string(megabytes) + " MB, " + command.front());
            // A folder of its own for each run: no run's outputs become another's inputs.
            const fs::path folder = fs::path(temp.Path()) / (std::to_string(megabytes) + command.front());
            fs::copy(inputs, folder);
            std::vector<std::string> args = {"-c", "ulimit -v " + std::to_string(megabytes * 1024) + "; exec \"$0\" \"$@\"",
                                             KestrovaPath()};
            args.insert(args.end(), command.begin(), command.end());
            args.insert(args.end(), {"-F", folder.string()});
            const ProgramResult run = RunProgram("/bin/sh", args, folder.string(), {"DISPLAY", "WAYLAND_DISPLAY"});
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            const std::vector<std::string> out = Lines(run.out), err = Lines(run.err);
            for (const auto& entry : fs::directory_iterator(inputs)) {
                const std::string path = (folder / entry.path().filename()).string();
                int named = 0;
                for (const std::vector<std::string>* lines : {&out, &err})
                    for (const std::string& line : *lines)
                        named += line.find(path) != std::string::npos ? 1 : 0;
                EXPECT_EQ(named, 1) << path << "\n" << run.out << run.err;
            }
            for (const std::string& line : out)
                EXPECT_TRUE(line.rfind("The file ", 0) == 0 || line.rfind("Finished in ", 0) == 0) << line;
            for (const std::string& line : err)
                EXPECT_EQ(line.rfind("kestrova: ", 0), 0u) << line;
        }
    }
}

// Files whose decoding takes more memory than a limit of 300 MB leaves, which the program fits several
// times over: a JPEG 2000 and a JPEG-LS file of one 16384 x 16384 frame coded in a few hundred bytes (the
// memory runs out in the library for JPEG 2000, for the frame's buffer for JPEG-LS), and a progressive
// JPEG whose frame of 100 MB fits but whose coefficients libjpeg holds whole do not. Each, run alone, is
// named for the memory that ran out, never as pixel data that does not decode, while files of those
// codings whose streams are damaged still are.
TEST(AddressSpaceLimit, ADecoderWhoseMemoryRunsOutSaysSo)
{
    if (!kAddressLimitWorks) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path root = temp.Path();
    ASSERT_EQ(RunPythonCheck(KESTROVA_SOURCE_DIR "/tests/cli/codec_memory.py", {"make", (root / "in").string()}), "");
    const char* const ranOut = " could not be treated: memory ran out; nothing was written for it\n";
    const char* const damaged = " could not be decoded; the file was not written\n";
    for (const auto& [name, reason] : std::vector<std::pair<std::string, const char*>>{
             {"j2k_damaged.dcm", damaged}, {"j2k_large.dcm", ranOut}, {"jls_damaged.dcm", damaged},
             {"jls_large.dcm", ranOut}, {"jpeg_codec.dcm", ranOut}}) {
        // Alone, so that no other file's memory decides where it runs out.
        const fs::path folder = root / name.substr(0, name.size() - 4);
        fs::create_directories(folder);
        fs::copy_file(root / "in" / name, folder / name);
        const ProgramResult run =
            RunProgram("/bin/sh", {"-c", "ulimit -v 307200; exec \"$0\" \"$@\"", KestrovaPath(), "-u", "-F", folder.string()},
                       folder.string(), {"DISPLAY", "WAYLAND_DISPLAY"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;
        const std::string path = (folder / name).string();
        EXPECT_EQ(run.err, "kestrova: " + (reason == damaged ? "the pixel data of " + path : path) + reason);
    }
}

// A 1024 x 1024 16-bit file coded in JPEG 2000 by a row, and the same in JPEG 2000 and in RLE painted by
// a rectangle (decoded, then coded again in its own syntax), each alone under a sweep of limits over
// those where its memory runs out at one step or another (reading its items, decoding, coding: the JPEG
// 2000 encoder fails some allocations without a word; RLE decodes through a plane of its own). Each run
// either writes the file in the syntax asked for, as dcmtk reads its header, or names the memory that ran
// out and writes nothing: never a data set "damaged or cut short", pixel data that "could not be decoded"
// or "encoded", nor a file written in another syntax.
TEST(AddressSpaceLimit, RecodingWhoseMemoryRunsOutSaysSo)
{
    if (!kAddressLimitWorks) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path root = temp.Path();
    ASSERT_EQ(RunPythonCheck(KESTROVA_SOURCE_DIR "/tests/cli/codec_memory.py", {"encoders", (root / "in").string()}), "");
    std::ofstream(root / "row90.txt") << "m 0002 0010 UI 1.2.840.10008.1.2.4.90\n";
    std::ofstream(root / "paint.txt") << "r 0 0 9 9\n";
    struct Case {
        const char* input;
        const char* option;
        const char* rows;
        const char* output;
        const char* syntax;  // as dcmdump names it
        long fromKilobytes, toKilobytes, stepKilobytes;
    };
    for (const Case& c : {Case{"native16.dcm", "-m", "row90.txt", "native16_mod.dcm", "=JPEG2000LosslessOnly ", 56 << 10, 64 << 10, 2 << 10},
                          Case{"j2k16.dcm", "-a", "paint.txt", "j2k16_anon.dcm", "=JPEG2000LosslessOnly ", 56 << 10, 64 << 10, 2 << 10},
                          Case{"rle16.dcm", "-a", "paint.txt", "rle16_anon.dcm", "=RLELossless ", 44 << 10, 47 << 10, 512}})
        for (long kilobytes = c.fromKilobytes; kilobytes <= c.toKilobytes; kilobytes += c.stepKilobytes) {
            SCOPED_TRACE(std::string(c.input) + " " + c.option + " under " + std::to_string(kilobytes) + " kB");
            const fs::path folder = root / (c.input + std::to_string(kilobytes));
            fs::create_directories(folder);
            fs::copy_file(root / "in" / c.input, folder / c.input);
            const ProgramResult run = RunProgram(
                "/bin/sh",
                {"-c", "ulimit -v " + std::to_string(kilobytes) + "; exec \"$0\" \"$@\"", KestrovaPath(), c.option,
                 (root / c.rows).string(), "-F", folder.string()},
                folder.string(), {"DISPLAY", "WAYLAND_DISPLAY"});
            EXPECT_EQ(run.exitCode, 0) << run.err;
            const fs::path output = folder / c.output;
            if (fs::exists(output)) {
                EXPECT_EQ(run.err, "") << run.out;
                EXPECT_NE(ToolOutput("dcmdump -s +P 0002,0010 " + output.string()).find(c.syntax), std::string::npos);
            } else {
                const std::vector<std::string> err = Lines(run.err);
                ASSERT_EQ(err.size(), 1u) << run.err;
                EXPECT_EQ(err[0].rfind("kestrova: " + (folder / c.input).string() + " could not be ", 0), 0u) << err[0];
                EXPECT_NE(err[0].find(": memory ran out; "), std::string::npos) << err[0];
            }
        }
}

// The work of one file of a folder ends in a throw (its JPEG 2000 frame's memory runs out under the limit)
// beside a file that is anonymised: the folder's DICOMDIR is written all the same, after the last file of
// the folder however it ended, and lists the file written. Both inputs are kept as they were.
TEST(AddressSpaceLimit, AFileWhoseMemoryRunsOutLeavesItsFolderDicomDir)
{
    if (!kAddressLimitWorks) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path root = temp.Path();
    ASSERT_EQ(RunPythonCheck(KESTROVA_SOURCE_DIR "/tests/cli/codec_memory.py", {"make", (root / "made").string()}), "");
    const fs::path folder = root / "study";
    fs::create_directories(folder);
    fs::copy_file(root / "made/j2k_large.dcm", folder / "a_large.dcm");
    fs::copy_file(kPydicomTestFiles / "CT_small.dcm", folder / "b_small.dcm");
    const std::string large = ReadBytes(folder / "a_large.dcm"), small = ReadBytes(folder / "b_small.dcm");
    const fs::path parameters = root / "rows.txt";
    std::ofstream(parameters) << "r 0 0 10 10\n0010 0010 PN Anonymous\n0010 0020 LO 000000\n";

    const ProgramResult run =
        RunProgram("/bin/sh", {"-c", "ulimit -v 307200; exec \"$0\" \"$@\"", KestrovaPath(), "-a", parameters.string(), "-F",
                               folder.string()},
                   root.string(), {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find("kestrova: " + (folder / "a_large.dcm").string() +
                           " could not be treated: memory ran out; nothing was written for it\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("The file b_small.dcm anonymized successfully."), std::string::npos) << run.out;
    EXPECT_EQ(RunPythonCheck(KESTROVA_SOURCE_DIR "/tests/cli/anon_check.py",
                             {"dicomdir", (folder / "DICOMDIR").string(), "b_small_anon.dcm"}),
              "ok\n");
    EXPECT_EQ(ReadBytes(folder / "a_large.dcm"), large);
    EXPECT_EQ(ReadBytes(folder / "b_small.dcm"), small);
}

// A file of 94 MB of native frames does not load under a limit of 60 MB: the split names it for the memory
// that ran out as the other commands do, keeps it as it was, and goes on with the next file.
TEST(AddressSpaceLimit, AFileThatCannotBeLoadedIsNamedForTheMemoryByEveryCommand)
{
    if (!kAddressLimitWorks) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path root = temp.Path();
    const fs::path made = root / "made";
    fs::create_directories(made);
    ASSERT_EQ(RunPythonCheck(kCine, {"native", (made / "big.dcm").string(), "30", "1024", "1024"}), "");
    const std::string big = ReadBytes(made / "big.dcm");
    const struct {
        const char* command;
        std::string after;  // the note of big.dcm, after its path
        std::string line;   // of the small file
    } cases[] = {
        {"-s", " was not split: it could not be loaded as a DICOM file: memory ran out\n", " splitted successfully."},
        {"-u", " could not be loaded as a DICOM file: memory ran out; the file was not written\n",
         " copied to uncompressed file successfully."},
    };
    for (const auto& c : cases) {
        const fs::path folder = root / (std::string("run") + c.command);
        fs::create_directories(folder);
        fs::copy_file(made / "big.dcm", folder / "big.dcm");
        fs::copy_file(kPydicomTestFiles / "SC_rgb_rle_2frame.dcm", folder / "small.dcm");
        const ProgramResult run =
            RunProgram("/bin/sh", {"-c", "ulimit -v 61440; exec \"$0\" \"$@\"", KestrovaPath(), c.command, "-F", folder.string()},
                       root.string(), {"DISPLAY", "WAYLAND_DISPLAY"});
        EXPECT_EQ(run.exitCode, 0) << c.command;
        EXPECT_EQ(run.err, "kestrova: " + (folder / "big.dcm").string() + c.after) << c.command;
        EXPECT_NE(run.out.find("The file " + (folder / "small.dcm").string() + c.line), std::string::npos)
            << c.command << run.out;
        EXPECT_TRUE(ReadBytes(folder / "big.dcm") == big) << c.command;
    }
}
