// Float and double-float pixel data (parametric maps) have no encapsulated form: the switches and the
// transfer-syntax rows that would code them name each such file and write nothing for it (the replacing
// forms leave it as it was), while the native ones write them value for value, judged by pydicom and
// dcmdump. The exports name each such file for the samples they do not draw.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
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
    const char* name;
    std::vector<std::string> switches;  // "ROWS" stands for the parameter file of the row
    std::string row;                     // the transfer syntax a "-m"/"-M" row names; empty: none
    std::string suffix;                  // of the outputs; empty for a refusal
    bool picture = false;                // an export, which names the samples it does not draw
};

void PrintTo(const FloatCase& c, std::ostream* out)
{
    *out << c.name;
}

// A test a case, so that each stays short on a busy machine.
class FloatPixelData : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatPixelData, StaysNative)
{
    const FloatCase& c = GetParam();
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path root(temp.Path()), inputs = root / "inputs", folder = root / "run";
    fs::create_directories(inputs);
    ASSERT_EQ(RunPythonCheck(kScript, {"make", inputs.string()}), "");
    fs::copy(inputs, folder);
    std::vector<std::string> args;
    for (const std::string& word : c.switches) {
        if (word != "ROWS") {
            args.push_back(word);
            continue;
        }
        std::ofstream(root / "rows.txt") << "m 0002 0010 " << c.row << "\n";
        args.push_back((root / "rows.txt").string());
    }
    args.insert(args.end(), {"-F", folder.string()});
    const ProgramResult run = RunKestrova(args, root.string());
    std::string notes;
    for (const std::string& name : kMaps) {
        const fs::path input = folder / name;
        if (!c.suffix.empty()) {
            const fs::path output = folder / (fs::path(name).stem().string() + c.suffix + ".dcm");
            EXPECT_EQ(RunPythonCheck(kScript, {"check", (inputs / name).string(), output.string()}), "");
        } else {
            notes += c.picture ? "kestrova: the pixel data of " + input.string() +
                                     " holds float samples, which are not drawn as pictures; the file was not written\n"
                               : "kestrova: " + input.string() +
                                     " holds float pixel data, which is only ever stored uncompressed; the file was "
                                     "not written\n";
            EXPECT_TRUE(ReadBytes(input) == ReadBytes(inputs / name)) << name << " was written over";
        }
    }
    EXPECT_EQ(run.err, notes);
    if (c.suffix.empty()) {
        EXPECT_EQ(run.out.find("The file"), std::string::npos) << run.out;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2) << "outputs written";
    }
    if (c.suffix != "_be")
        return;
    // The big-endian copies come back to little endian as they were.
    ASSERT_EQ(RunKestrova({"-l", "-F", folder.string()}, root.string()).err, "");
    for (const std::string& name : kMaps)
        EXPECT_EQ(RunPythonCheck(kScript, {"check", (inputs / name).string(),
                                           (folder / (fs::path(name).stem().string() + "_be_le.dcm")).string()}),
                  "");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FloatPixelData,
    ::testing::Values(FloatCase{"JpegLossless", {"-x"}, "", ""}, FloatCase{"JpegBaseline", {"-z"}, "", ""},
                      FloatCase{"JpegLosslessReplacing", {"-X"}, "", ""},
                      FloatCase{"RowRle", {"-m", "ROWS"}, "1.2.840.10008.1.2.5", ""},
                      FloatCase{"RowJpegBaseline", {"-m", "ROWS"}, "1.2.840.10008.1.2.4.50", ""},
                      FloatCase{"RowJpegLossless", {"-m", "ROWS"}, "1.2.840.10008.1.2.4.70", ""},
                      FloatCase{"RowJpegLs", {"-m", "ROWS"}, "1.2.840.10008.1.2.4.80", ""},
                      FloatCase{"RowJpeg2000", {"-m", "ROWS"}, "1.2.840.10008.1.2.4.90", ""},
                      FloatCase{"RowJpeg2000LossyReplacing", {"-M", "ROWS"}, "1.2.840.10008.1.2.4.91", ""},
                      FloatCase{"BigEndianAndBack", {"-b"}, "", "_be"},
                      FloatCase{"RowImplicit", {"-m", "ROWS"}, "1.2.840.10008.1.2", "_mod"},
                      FloatCase{"RowExplicit", {"-m", "ROWS"}, "1.2.840.10008.1.2.1", "_mod"},
                      FloatCase{"RowBigEndian", {"-m", "ROWS"}, "1.2.840.10008.1.2.2", "_mod"},
                      FloatCase{"Pictures", {"-I", "png"}, "", "", true},
                      FloatCase{"PicturesWithText", {"-i", "jpeg"}, "", "", true},
                      FloatCase{"Video", {"-E"}, "", "", true}),
    [](const ::testing::TestParamInfo<FloatCase>& info) { return std::string(info.param.name); });

}  // namespace
