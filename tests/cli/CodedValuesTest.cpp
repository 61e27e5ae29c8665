// Samples through the codings that write them otherwise than they were stored, judged by pydicom and by
// dcmtk or GDCM: signed grey stored with zeros above High Bit keeps its values where a coding widens
// Bits Stored or codes the whole sample, signed grey never comes back from lossy JPEG at the other end of
// its range, palette colour is coded as colour by every lossy coding, and 8-bit grey becomes three equal
// JPEG 2000 components.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "ToolOutput.h"

namespace fs = std::filesystem;

namespace {

const std::string kScript = KESTROVA_SOURCE_DIR "/tests/cli/coded_values.py";

// A run of the program over a copy of one folder of sources.
struct Case {
    std::vector<std::string> args;  // before "-F folder"; parameter files are named from the root
    std::string sources;            // the folder of sources it runs on
    std::string suffix;             // of its outputs
    std::string extra;              // what the judge is told besides (may be empty)
    // The sources whose signed samples lossy JPEG would bring back at the other end of their range: the
    // run notes that they were coded lossless, and nothing else.
    std::vector<std::string> codedLossless = {};
};

// The lines of a text, sorted: files are handled side by side, so their notes come in any order.
std::vector<std::string> SortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

class CodedValues : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/kestrova-coded-values-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = new fs::path(fs::canonical(pattern));
        ASSERT_EQ(RunPythonCheck(kScript, {"make", (*root_ / "sources").string()}), "");
        for (const char* syntax : {"50", "51", "57", "70", "80", "81", "90", "91"})
            std::ofstream(*root_ / (std::string("row") + syntax + ".txt"))
                << "m 0002 0010 UI 1.2.840.10008.1.2.4." << syntax << "\n";
        std::ofstream(*root_ / "paint.txt") << "r 0 0 9 9\n";
    }
    static void TearDownTestSuite()
    {
        if (root_) fs::remove_all(*root_);
        delete root_;
        root_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(root_, nullptr); }

    // Runs every case on its own copy of its sources (every file written, nothing on standard error but
    // the notes of the files coded lossless), then the judge once: command, then the sources and, per
    // case, its folder, suffix and extra.
    static std::string RunAndJudge(const std::string& judge, const std::string& sources, const std::vector<Case>& cases)
    {
        std::vector<std::string> judged{judge, (*root_ / "sources" / sources).string()};
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const fs::path folder = *root_ / (judge + std::to_string(i));
            fs::remove_all(folder);
            fs::copy(*root_ / "sources" / c.sources, folder);
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-F", folder.string()});
            const ProgramResult run = RunKestrova(args, root_->string());
            std::vector<std::string> notes;
            for (const std::string& name : c.codedLossless)
                notes.push_back("kestrova: the signed samples of " + (folder / name).string() +
                                " would come back at the other end of their range in lossy JPEG; its pixel data was "
                                "coded lossless (1.2.840.10008.1.2.4.70) instead");
            std::sort(notes.begin(), notes.end());
            EXPECT_EQ(SortedLines(run.err), notes) << c.args[0] << " " << c.args.back();
            judged.insert(judged.end(), {folder.string(), c.suffix});
            if (!c.extra.empty()) judged.push_back(c.extra);
        }
        return RunPythonCheck(kScript, judged);
    }

    static fs::path* root_;
};

fs::path* CodedValues::root_ = nullptr;

// A signed 13-bit ramp and a signed 15-bit JPEG-LS file, both of whose samples a reader gets with zeros
// above High Bit: JPEG lossless codes them under Bits Stored 16, JPEG-LS from images in 16 bits, JPEG
// 2000 as signed numbers.
TEST_F(CodedValues, SignedSamplesKeepTheirValuesWhereACodingWidensThem)
{
    const std::vector<Case> cases = {
        {{"-x"}, "signed", "_jpl", ""},
        {{"-z"}, "signed", "_jp", ""},  // lossless above 12 bits
        {{"-m", "row57.txt"}, "signed", "_mod", ""},
        {{"-m", "row70.txt"}, "signed", "_mod", ""},
        {{"-m", "row80.txt"}, "signed", "_mod", ""},
        {{"-m", "row81.txt"}, "signed", "_mod", ""},  // coded without loss
        {{"-m", "row90.txt"}, "signed", "_mod", ""},
        {{"-m", "row91.txt"}, "signed", "_mod", "near"},
    };
    EXPECT_EQ(RunAndJudge("values", "signed", cases), "");
}

// Lossy JPEG codes the two's complement patterns of signed samples, in which both ends of the range are
// neighbours: samples over the whole range are coded lossless instead, with a note, by every road that
// codes lossy JPEG (images, and the stored samples a painted rectangle is coded again from), while values
// well inside the range stay lossy.
TEST_F(CodedValues, LossyJpegNeverBringsASignedSampleBackAtTheOtherEnd)
{
    const std::vector<std::string> full = {"full12.dcm", "full8.dcm"};
    const std::vector<Case> cases = {
        {{"-z"}, "wrap", "_jp", "", full},
        {{"-m", "row50.txt"}, "wrap", "_mod", "", full},
        {{"-m", "row51.txt"}, "wrap", "_mod", "", full},
    };
    EXPECT_EQ(RunAndJudge("wrap", "wrap", cases), "");
    EXPECT_EQ(RunAndJudge("wrap", "lossyjpeg",
                          {{{"-a", "paint.txt"}, "lossyjpeg", "_anon", "painted", {"full12j.dcm", "full8j.dcm"}}}),
              "");
}

// Noise codes larger than its samples in JPEG-LS: grey of 8 and 16 bits and RGB are coded all the same,
// lossless and near-lossless by a row, and painted in their own JPEG-LS coding, and decode to their
// values exactly (outside the rectangle where painted).
TEST_F(CodedValues, JpegLsCodesFramesLargerThanTheirSamples)
{
    // The judge reads any coding: each file of a case's folder must be in the one asked for (dcmtk's name).
    const auto expectSyntax = [](const char* folder, const char* suffix, const char* syntax) {
        for (const char* name : {"noise8", "noise16", "rgb8"}) {
            const fs::path path = *root_ / folder / (std::string(name) + suffix + ".dcm");
            EXPECT_NE(ToolOutput("dcmdump -s +P 0002,0010 " + path.string()).find(syntax), std::string::npos) << path;
        }
    };
    const std::vector<Case> cases = {
        {{"-m", "row80.txt"}, "noise", "_mod", ""},
        {{"-m", "row81.txt"}, "noise", "_mod", ""},
    };
    EXPECT_EQ(RunAndJudge("values", "noise", cases), "");
    expectSyntax("values0", "_mod", "=JPEGLSLossless ");
    expectSyntax("values1", "_mod", "=JPEGLSLossy ");
    EXPECT_EQ(RunAndJudge("values", "noisejls", {{{"-a", "paint.txt"}, "noisejls", "_anon", "painted"}}), "");
    expectSyntax("values0", "_anon", "=JPEGLSLossless ");
}

TEST_F(CodedValues, PaintingJpegLosslessFilesKeepsTheValuesAroundTheRectangle)
{
    EXPECT_EQ(RunAndJudge("values", "jpl", {{{"-a", "paint.txt"}, "jpl", "_anon", "painted"}}), "");
}

// Indices coded lossily would be other colours: every lossy coding codes the colours (8- and 16-bit
// indices), and so does lossless JPEG 2000.
TEST_F(CodedValues, PaletteColourIsCodedAsColourWithoutItsTables)
{
    const std::vector<Case> cases = {
        {{"-z"}, "palette", "_jp", ""},
        {{"-m", "row50.txt"}, "palette", "_mod", ""},
        {{"-m", "row51.txt"}, "palette", "_mod", ""},
        {{"-m", "row81.txt"}, "palette", "_mod", ""},
        {{"-m", "row90.txt"}, "palette", "_mod", ""},
        {{"-m", "row91.txt"}, "palette", "_mod", ""},
    };
    EXPECT_EQ(RunAndJudge("palette", "palette", cases), "");
}

TEST_F(CodedValues, EightBitGreyBecomesThreeEqualJpeg2000Components)
{
    const std::vector<Case> cases = {
        {{"-m", "row90.txt"}, "grey8", "_mod", "YBR_RCT"},
        {{"-m", "row91.txt"}, "grey8", "_mod", "YBR_ICT"},
    };
    EXPECT_EQ(RunAndJudge("grey8", "grey8", cases), "");
}

}  // namespace
