// Runs the built program and compares its standard output byte for byte, and its exit code.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ProgramRunner.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Drops the "Finished in N.NN sec" lines of batch commands that ran (on a folder without DICOM files),
// so the table does not depend on which commands this build has.
std::string WithoutTimes(std::string text)
{
    const std::string head = "Finished in ";
    for (std::size_t at; (at = text.find(head)) != std::string::npos;) {
        const std::size_t end = text.find(" sec\r\n", at);
        if (end == std::string::npos)
            break;
        text.erase(at, end + 6 - at);
    }
    return text;
}

const std::string kUsage = "The program requires arguments\r\nfor help, run: kestrova -h\r\nor: kestrova -H\r\n";
const std::string kVersionLines =
    "Orvel Kestrova version 3.9.0 (64 bit)\r\nCopyright (c) Quillmoor. All rights reserved.\r\n"
    "https://kestrova.example/\r\n";
const std::string kVersion = kVersionLines + "\r\n";

struct Case {
    const char* name;
    std::vector<std::string> args;  // "@DIR" stands for the test folder, "@FILE" for a file in it
    std::string out;                // "@HELP" stands for the whole help text
    int exitCode;
};

class KestrovaProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/kestrova-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        std::ofstream(folder_ / "params.txt") << "0010 0010 Anonymous\n";
        std::ofstream(folder_ / "plain.txt") << "not a folder\n";
        help_ = ReadFileBytes(fs::path(KESTROVA_SOURCE_DIR) / "tests/cli/data/help.golden");
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    static std::string Expand(std::string text)
    {
        const std::pair<std::string, std::string> marks[] = {
            {"@HELP", help_}, {"@DIR", folder_.string()}, {"@FILE", (folder_ / "plain.txt").string()}};
        for (const auto& [mark, value] : marks)
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), value);
        return text;
    }

    static ProgramResult Run(std::vector<std::string> args)
    {
        for (std::string& arg : args)
            arg = Expand(arg);
        return RunKestrova(args, folder_.string());
    }

    static inline fs::path folder_;
    static inline std::string help_;
};

TEST_F(KestrovaProgram, HelpGoldenHoldsFortyRows)
{
    std::size_t rows = 0;
    for (std::size_t at = 0; (at = help_.find("\r\nExample: ", at)) != std::string::npos; ++at)
        ++rows;
    EXPECT_EQ(rows, 40u);
}

TEST_F(KestrovaProgram, OutputAndExitCodeTable)
{
    const std::string longWord(300, 'w');
    const Case cases[] = {
        {"no argument", {}, kUsage, 0},
        // Parser errors: the first argument that cannot be placed ends the run before any action.
        {"lone hyphen", {"-"}, "Invalid switch: -", 1},
        {"double hyphen", {"--"}, "Unknown switch: --", 1},
        {"key with tail", {"-hx"}, "Invalid switch: -hx", 1},
        {"parameter glued", {"-fC:\\Images"}, "Invalid switch: -fC:\\Images", 1},
        {"unknown letter", {"-T"}, "Unknown switch: -T", 1},
        {"unknown letter V", {"-c", "-V"}, "Unknown switch: -V", 1},
        {"word first", {"x"}, "Syntax error: x", 1},
        {"empty argument", {""}, "Syntax error: ", 1},
        {"stray word", {"-z", "extra", "-f", "@DIR"}, "Syntax error: extra", 1},
        {"format characters shown as text", {"%s%n%d"}, "Syntax error: %s%n%d", 1},
        {"format characters in a switch", {"-x%s"}, "Invalid switch: -x%s", 1},
        {"long argument kept whole", {longWord}, "Syntax error: " + longWord, 1},
        {"missing parameter before switch", {"-f", "-q", "50"},
         "switch -f requires a parameter\r\n\nExample: -f C:\\Dicom_Images\r\n\r\n", 1},
        {"missing parameter at end", {"-c", "-a"},
         "switch -a requires a parameter\r\n\nExample: -a parameterfile.txt\r\n\r\n", 1},
        {"missing quality", {"-q"}, "switch -q requires a parameter\r\n\nExample: -q 75\r\n\r\n", 1},
        {"missing image type", {"-I", "-f", "@DIR"}, "switch -I requires a parameter\r\n\nExample: -I jpeg\r\n\r\n",
         1},
        // Help and version.
        {"help", {"-h"}, "@HELP", 0},
        {"version", {"-c"}, kVersion, 0},
        {"help then version", {"-h", "-c"}, "@HELP" + kVersion, 0},
        {"version then help", {"-c", "-h"}, kVersion + "@HELP", 0},
        {"repeated switches run once", {"-c", "-c", "-h", "-c", "-h"}, kVersion + "@HELP", 0},
        {"settings only", {"-f", "@DIR", "-q", "abc"}, "", 0},
        // Without a display the dialog texts go to standard output and nothing waits.
        {"help dialog without display", {"-H"}, "@HELP", 0},
        {"message box without display", {"-C"}, kVersionLines, 0},
        {"dialogs in order", {"-C", "-c", "-H"}, kVersionLines + kVersion + "@HELP", 0},
        // Run-ending checks of the batch actions.
        {"missing target", {"-z"}, "Directory is not specified", 0},
        {"missing target ends the run", {"-z", "-h", "-c"}, "Directory is not specified", 0},
        {"help before missing target", {"-h", "-x"}, "@HELP" "Directory is not specified", 0},
        {"missing target for image export", {"-i", "jpeg"}, "Folder or file is not specified", 0},
        {"missing target for video export", {"-c", "-E"}, kVersion + "Folder or file is not specified", 0},
        {"missing target for DICOMDIR", {"-D"}, "Directory is not specified", 0},
        {"unknown image type", {"-i", "gif", "-f", "@DIR", "-c"}, "Invalid Image Type gif", 0},
        {"unknown image type without target", {"-I", "gif"}, "Folder or file is not specified", 0},
        {"image type judged without case", {"-I", "TIFF", "-F", "@DIR", "-i", "Tif", "-c"}, kVersion, 0},
        {"missing parameter file", {"-a", "nothere.txt", "-f", "@DIR", "-c"},
         "The parameter file nothere.txt does not exist", 0},
        {"missing parameter file shown as text", {"-M", "%s.txt", "-F", "@DIR"},
         "The parameter file %s.txt does not exist", 0},
        {"target looked up before parameter file", {"-m", "nothere.txt"}, "Directory is not specified", 0},
        {"existing parameter file passes", {"-A", "params.txt", "-f", "@DIR", "-c"}, kVersion, 0},
        {"DICOMDIR target that is a file", {"-d", "-f", "@FILE", "-c"}, "Invalid Directory\r\n@FILE", 0},
        {"DICOMDIR target that does not exist", {"-D", "-F", "@DIR/none"}, "Invalid Directory\r\n@DIR/none", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult result = Run(c.args);
        EXPECT_EQ(WithoutTimes(result.out), Expand(c.out));
        EXPECT_EQ(result.exitCode, c.exitCode);
    }
}

TEST_F(KestrovaProgram, DicomDirTargetThatCanBeEnteredPassesTheCheck)
{
    const ProgramResult result = Run({"-d", "-f", "@DIR", "-c"});
    EXPECT_EQ(result.out.rfind("Invalid Directory", 0), std::string::npos) << result.out;
    EXPECT_TRUE(result.out.ends_with(kVersion)) << result.out;
    EXPECT_EQ(result.exitCode, 0);
}

// A display that is named but not there: the texts go to standard output once and the run ends normally.
TEST_F(KestrovaProgram, DialogsWithAnUnreachableDisplayFallBackToText)
{
    const char* previous = std::getenv("DISPLAY");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("DISPLAY", ":987", 1);  // no server listens there
    const ProgramResult help = RunKestrova({"-H"}, folder_.string(), {"WAYLAND_DISPLAY"});
    const ProgramResult version = RunKestrova({"-C", "-c"}, folder_.string(), {"WAYLAND_DISPLAY"});
    if (previous != nullptr)
        ::setenv("DISPLAY", saved.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, help_);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, kVersionLines + kVersion);
}

// A batch action whose command this build lacks says so in one line on standard error, prints no
// "Finished in" line, writes nothing, and the run goes on. The first switch of the list whose command
// is missing is tried, on a folder with a two-frame DICOM file its command would work on.
TEST_F(KestrovaProgram, CommandNotBuiltSaysSoAndRunsNothing)
{
    const fs::path sample = fs::path(PYDICOM_DATA_DIR) / "test_files" / "SC_rgb_rle_2frame.dcm";
    for (const char* action : {"-s", "-j", "-y", "-w"}) {
        // A folder of its own for each action: the commands that are built write into theirs.
        const fs::path tree = folder_ / (std::string("not-built") + action);
        fs::create_directory(tree);
        fs::copy_file(sample, tree / "two.dcm");
        const std::string before = ReadFileBytes(tree / "two.dcm");
        const ProgramResult result = Run({action, "-f", tree.string(), "-c"});
        if (result.err.empty())
            continue;  // this build has the command
        SCOPED_TRACE(action);
        EXPECT_EQ(result.out, kVersion);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        EXPECT_NE(result.err.find(std::string(" ") + action + " "), std::string::npos) << result.err;
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(tree))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"two.dcm"});
        EXPECT_TRUE(ReadFileBytes(tree / "two.dcm") == before);
        return;
    }
    GTEST_SKIP() << "every command of the list is built";
}

}  // namespace
