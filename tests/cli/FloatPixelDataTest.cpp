// Float and double-float pixel data (parametric maps) have no encapsulated form: the switches and the
// transfer-syntax rows that would code them name each such file and write nothing for it (the replacing
// forms leave it as it was), while the native ones write them value for value, judged by pydicom and
// dcmdump.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "SampleFiles.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kScript = KESTROVA_SOURCE_DIR "/tests/cli/float_maps.py";
const std::vector<std::string> kMaps{"double.dcm", "float.dcm"};  // in walk order

struct FloatCase {
    std::vector<std::string> switches;  // "ROWS" stands for the parameter file of the row
    std::string row;                     // the transfer syntax a "-m"/"-M" row names; empty: none
    std::string suffix;                  // of the outputs; "" for a replacing form or a refusal
    bool written;
};

TEST(FloatPixelData, StaysNativeUnderEveryCommandThatCodesPixelData)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path root(temp.Path()), inputs = root / "inputs";
    fs::create_directories(inputs);
    ASSERT_EQ(RunPythonCheck(kScript, {"make", inputs.string()}), "");
    const FloatCase cases[] = {
        {{"-x"}, "", "", false},
        {{"-z"}, "", "", false},
        {{"-X"}, "", "", false},
        {{"-m", "ROWS"}, "1.2.840.10008.1.2.5", "", false},
        {{"-m", "ROWS"}, "1.2.840.10008.1.2.4.50", "", false},
        {{"-m", "ROWS"}, "1.2.840.10008.1.2.4.70", "", false},
        {{"-m", "ROWS"}, "1.2.840.10008.1.2.4.80", "", false},
        {{"-m", "ROWS"}, "1.2.840.10008.1.2.4.90", "", false},
        {{"-M", "ROWS"}, "1.2.840.10008.1.2.4.91", "", false},
        {{"-b"}, "", "_be", true},
        {{"-m", "ROWS"}, "1.2.840.10008.1.2", "_mod", true},
        {{"-m", "ROWS"}, "1.2.840.10008.1.2.1", "_mod", true},
        {{"-m", "ROWS"}, "1.2.840.10008.1.2.2", "_mod", true},
    };
    int number = 0;
    for (const FloatCase& c : cases) {
        SCOPED_TRACE(c.switches[0] + " " + c.row);
        const fs::path folder = root / ("run" + std::to_string(++number));
        fs::copy(inputs, folder);
        std::vector<std::string> args;
        for (const std::string& word : c.switches) {
            if (word != "ROWS") {
                args.push_back(word);
                continue;
            }
            const fs::path rows = root / ("rows" + std::to_string(number) + ".txt");
            std::ofstream(rows) << "m 0002 0010 " << c.row << "\n";
            args.push_back(rows.string());
        }
        args.insert(args.end(), {"-F", folder.string()});
        const ProgramResult run = RunKestrova(args, root.string());
        std::string notes;
        for (const std::string& name : kMaps) {
            const fs::path input = folder / name;
            if (c.written) {
                const fs::path output = folder / (fs::path(name).stem().string() + c.suffix + ".dcm");
                EXPECT_EQ(RunPythonCheck(kScript, {"check", (inputs / name).string(), output.string()}), "");
            } else {
                notes += "kestrova: " + input.string() +
                         " holds float pixel data, which is only ever stored uncompressed; the file was not written\n";
                EXPECT_TRUE(ReadBytes(input) == ReadBytes(inputs / name)) << name << " was written over";
            }
        }
        EXPECT_EQ(run.err, notes);
        if (!c.written) {
            EXPECT_EQ(run.out.find("The file"), std::string::npos) << run.out;
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2) << "outputs written";
        }
    }
    // The big-endian copies come back to little endian as they were.
    const fs::path bigEndian = root / "run10";
    ASSERT_EQ(RunKestrova({"-l", "-F", bigEndian.string()}, root.string()).err, "");
    for (const std::string& name : kMaps)
        EXPECT_EQ(RunPythonCheck(kScript, {"check", (inputs / name).string(),
                                           (bigEndian / (fs::path(name).stem().string() + "_be_le.dcm")).string()}),
                  "");
}

}  // namespace
