// An Extended Offset Table never outlives the fragments it indexes: every output of a command that codes
// the pixel data anew, decodes, splits or merges it carries no (7FE0,0001)/(7FE0,0002)/(7FE0,0003), or
// ones that describe its fragments beside an empty Basic Offset Table. Where the fragments are carried
// as read ("-y", "-a" without a rectangle, "-m" rows that leave the pixels alone) a true table goes with
// them byte for byte, and one whose offsets leave out the items' headers does not. Judged by pydicom
// over the outputs of every writing command on JPEG-LS and RLE files that hold a table.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

TEST(ExtendedOffsetTable, OutputsCarryNoStaleTable)
{
    const std::string script = std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/header_agreement.py";
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path root = temp.Path();
    const fs::path pristine = root / "pristine";
    fs::create_directories(pristine);
    ASSERT_EQ(RunPythonCheck(script, {"make-tables", pristine.string()}), "");
    std::ofstream(root / "rle.txt") << "m 0002 0010 UI 1.2.840.10008.1.2.5\n";
    std::ofstream(root / "name.txt") << "m 0010 0010 PN Renamed\n";
    std::ofstream(root / "paint.txt") << "r 0 0 3 3\n";
    std::ofstream(root / "anon.txt") << "0010 0010 PN Anonymous\n";

    const std::vector<std::vector<std::string>> cases = {
        {"-x"}, {"-z"}, {"-u"}, {"-b"}, {"-n"}, {"-m", "rle.txt"}, {"-m", "name.txt"},
        {"-a", "paint.txt"}, {"-a", "anon.txt"}, {"-y"}, {"-s"}, {"-j"},
    };
    // The commands that carry the fragments as read.
    const std::vector<std::string> carrying[] = {{"-m", "name.txt"}, {"-a", "anon.txt"}, {"-y"}};
    // The judge passes the tables as made.
    std::vector<std::string> judged{"check-tables", (pristine / "jls_a.dcm").string(), (pristine / "rle.dcm").string()};
    std::vector<std::string> kept{"check-kept", pristine.string()};
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const std::string what = cases[n].front();
        const fs::path folder = root / ("run" + std::to_string(n));
        fs::copy(pristine, folder);
        std::vector<std::string> args = cases[n];
        args.insert(args.end(), {"-F", folder.filename().string()});
        const ProgramResult result = RunKestrova(args, root.string());
        EXPECT_EQ(result.exitCode, 0) << what;
        EXPECT_EQ(result.err, "") << what;
        std::size_t outputs = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (fs::exists(pristine / name) || name == "DICOMDIR") continue;
            judged.push_back(entry.path().string());
            if (std::find(std::begin(carrying), std::end(carrying), cases[n]) != std::end(carrying))
                kept.push_back(entry.path().string());
            ++outputs;
        }
        EXPECT_GE(outputs, 1u) << what << "\n" << result.out << result.err;
    }
    EXPECT_EQ(kept.size(), 2 + 3 * 4u);
    EXPECT_EQ(RunPythonCheck(script, judged), "");
    EXPECT_EQ(RunPythonCheck(script, kept), "");
}
