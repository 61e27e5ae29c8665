// Every file a command writes has a header that describes its pixel data, judged by pydicom: a Number of
// Frames of "0" or "-1", read as one frame, is written as the one frame held; a file whose photometric
// interpretation needs other samples per pixel than it says is named with that reason and left; a file
// of 1-bit samples that a command cannot take is named for that, never as undecodable.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "SampleFiles.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

std::string Script()
{
    return std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/header_agreement.py";
}

const std::vector<std::string> kCountStems = {"ct_nf0", "ct_nfneg", "jls_nf0", "jls_nfneg"};
const std::string kWrongSamples =
    "rgb_spp1.dcm does not describe its pixel data: its photometric interpretation RGB needs 3 samples per "
    "pixel, not 1; the file was not written";
const std::string kJpegBits = "bit.dcm holds 1-bit samples, which JPEG cannot code; the file was not written";
const std::string kPictureBits = "bit.dcm holds 1-bit samples, which are not drawn as pictures; the file was not written";

struct Case {
    std::vector<std::string> args;       // before "-F folder"; parameter files are named from the root
    std::string suffix;                  // of the DICOM outputs; "" where none is judged, "=" where inputs are replaced
    std::vector<std::string> written;    // stems whose output is judged
    std::vector<std::string> refusals;   // texts standard error holds, each for a file left as it was
};

TEST(HeaderAgreement, OutputsDescribeTheirPixelDataOrTheFileIsNamed)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path root = temp.Path();
    const fs::path pristine = root / "pristine";
    fs::create_directories(pristine);
    ASSERT_EQ(RunPythonCheck(Script(), {"make", pristine.string()}), "");
    std::ofstream(root / "rows.txt") << "m 0010 0010 X\n";
    std::ofstream(root / "jls.txt") << "m 0002 0010 UI 1.2.840.10008.1.2.4.80\n";
    std::ofstream(root / "anon.txt") << "0010 0010 PN Anonymous\n";

    const std::vector<std::string> jls = {"jls_nf0", "jls_nfneg"};
    const std::vector<Case> cases = {
        {{"-u"}, "_uc", jls, {}},
        {{"-z"}, "_jp", kCountStems, {kWrongSamples, kJpegBits}},
        {{"-m", "rows.txt"}, "_mod", kCountStems, {kWrongSamples}},
        {{"-m", "jls.txt"}, "_mod", kCountStems, {kWrongSamples}},
        {{"-a", "anon.txt"}, "_anon", kCountStems, {kWrongSamples}},
        {{"-A", "anon.txt"}, "=", kCountStems, {kWrongSamples}},
        {{"-I", "png"}, "", {}, {kWrongSamples, kPictureBits}},
    };
    for (const Case& c : cases) {
        const std::string what = c.args[0] + " " + c.args.back();
        const fs::path folder = root / "run";
        fs::remove_all(folder);
        fs::copy(pristine, folder);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-F", "run"});
        const ProgramResult result = RunKestrova(args, root.string());
        EXPECT_EQ(result.exitCode, 0) << what;

        for (const std::string& refusal : c.refusals) {
            EXPECT_NE(result.err.find(refusal), std::string::npos) << what << "\n" << result.err;
            const std::string name = refusal.substr(0, refusal.find(' '));
            EXPECT_EQ(ReadBytes(folder / name), ReadBytes(pristine / name)) << what << " " << name;
            const std::string stem = fs::path(name).stem().string();
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_TRUE(entry.path().filename() == name || entry.path().filename().string().rfind(stem, 0) != 0)
                    << what << ": " << entry.path() << " was written";
        }

        std::vector<std::string> judged{"check"};
        for (const std::string& stem : c.written) {
            const fs::path output = folder / (stem + (c.suffix == "=" ? "" : c.suffix) + ".dcm");
            EXPECT_TRUE(fs::exists(output)) << what << " " << output << "\n" << result.err;
            judged.push_back(output.string());
        }
        EXPECT_EQ(RunPythonCheck(Script(), judged), "") << what;
    }
}

// Only the native syntaxes hold 1-bit samples: "-x" and every row naming a coded syntax name the file for
// the coding, lossless ones too, and leave it; a native row writes it.
TEST(HeaderAgreement, OneBitFilesAreNamedForEveryCodingThatCannotHoldThem)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path root = temp.Path();
    const fs::path folder = root / "run";
    fs::create_directories(folder);
    fs::copy_file(kPydicomTestFiles / "liver_1frame.dcm", folder / "bit.dcm");
    const std::string pristine = ReadBytes(folder / "bit.dcm");
    const auto refusal = [](const std::string& coding) {
        return "bit.dcm holds 1-bit samples, which " + coding + " cannot code; the file was not written";
    };
    const struct {
        std::string syntax;  // the row's; empty for "-x"
        std::string coding;  // named in the refusal; empty where the file is written
    } cases[] = {
        {"", "JPEG"},
        {"1.2.840.10008.1.2.4.57", "JPEG"},
        {"1.2.840.10008.1.2.4.70", "JPEG"},
        {"1.2.840.10008.1.2.4.51", "JPEG"},
        {"1.2.840.10008.1.2.4.80", "JPEG-LS"},
        {"1.2.840.10008.1.2.4.90", "JPEG 2000"},
        {"1.2.840.10008.1.2.4.91", "JPEG 2000"},
        {"1.2.840.10008.1.2.5", "RLE"},
        {"1.2.840.10008.1.2.2", ""},
    };
    for (const auto& c : cases) {
        const std::string what = c.syntax.empty() ? "-x" : c.syntax;
        std::ofstream(root / "row.txt") << "m 0002 0010 UI " << c.syntax << "\n";
        const std::vector<std::string> args = c.syntax.empty() ? std::vector<std::string>{"-x", "-F", "run"}
                                                               : std::vector<std::string>{"-m", "row.txt", "-F", "run"};
        const ProgramResult result = RunKestrova(args, root.string());
        const fs::path output = folder / (c.syntax.empty() ? "bit_jpl.dcm" : "bit_mod.dcm");
        if (c.coding.empty()) {
            EXPECT_EQ(result.err, "") << what;
            EXPECT_TRUE(fs::exists(output)) << what;
        } else {
            EXPECT_NE(result.err.find(refusal(c.coding)), std::string::npos) << what << "\n" << result.err;
            EXPECT_FALSE(fs::exists(output)) << what;
        }
        EXPECT_EQ(ReadBytes(folder / "bit.dcm"), pristine) << what;
        fs::remove(output);
    }
}

}  // namespace
