// Every path that writes pixel data or pictures holds the file it read to one header check before it
// decodes, codes or relabels anything, judged by pydicom: a Number of Frames of "0" or "-1", read as one
// frame, is written as the one frame held; a file whose photometric interpretation needs other samples
// per pixel than it says, that says 0 samples per pixel, or whose JPEG or JPEG-LS frame codes other samples
// per pixel than it says, is named with that reason and nothing is written for it (the input stays as it was); a
// file of 1-bit samples that a command cannot take is named for that, never as undecodable; a file whose
// coded frames no decoder here reads (Deflated Image Frame Compression) is named as undecodable by "-n"
// and "-p" too, which would otherwise write its bytes as they are, and by "-u", which would otherwise pass
// it over as uncompressed.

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

std::string Contradiction(const std::string& name, const std::string& why)
{
    return name + " does not describe its pixel data: " + why + "; ";
}

const std::vector<std::string> kCountStems = {"ct_nf0", "ct_nfneg", "jls_nf0", "jls_nfneg"};
const std::string kWrongSamples =
    Contradiction("rgb_spp1.dcm", "its photometric interpretation RGB needs 3 samples per pixel, not 1");
const std::string kThreeForOne =
    Contradiction("spp3.dcm", "its photometric interpretation MONOCHROME2 needs 1 sample per pixel, not 3");
const std::string kNoSamples =
    Contradiction("spp0.dcm", "its photometric interpretation MONOCHROME2 needs 1 sample per pixel, not 0");
const std::string kColourOnOne =
    Contradiction("ybr_spp1.dcm", "its photometric interpretation YBR_FULL needs 3 samples per pixel, not 1");
const std::string kCodedColour = Contradiction("jpeg_mono.dcm", "its JPEG frames code 3 samples per pixel, not 1");
const std::string kLsColour = Contradiction("jls_mono.dcm", "its JPEG-LS frames code 3 samples per pixel, not 1");
const std::string kJpegBits = "bit.dcm holds 1-bit samples, which JPEG cannot code; the file was not written";
const std::string kPictureBits = "bit.dcm holds 1-bit samples, which are not drawn as pictures; the file was not written";
const std::string kDeflated = "deflated.dcm could not be decoded; the file was not written";
const std::string kDeflatedBare = "bare.dcm could not be decoded; the file was not written";

// The native files whose header is wrong, and the colour JPEG and JPEG-LS ones.
const std::vector<std::string> kNative = {kWrongSamples, kThreeForOne, kNoSamples};
const std::vector<std::string> kCoded = {kColourOnOne, kCodedColour, kLsColour};

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct Case {
    std::vector<std::string> args;       // before "-F folder"; parameter files are named from the root
    std::string suffix;                  // of the DICOM outputs; "=" where inputs are replaced
    std::vector<std::string> written;    // outputs judged by pydicom: stems, or whole names without suffix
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
    // A pixel attribute, set as it stands in the sound files: their frames go the image road.
    std::ofstream(root / "bits.txt") << "m 0028 0102 US 15\n";
    std::ofstream(root / "anon.txt") << "0010 0010 PN Anonymous\n";
    std::ofstream(root / "paint.txt") << "0010 0010 PN Anonymous\nr 0 0 1 1\n";

    const std::vector<std::string> jls = {"jls_nf0", "jls_nfneg"};
    const std::vector<Case> cases = {
        {{"-u"}, "_uc", jls, Join({kCoded, {kDeflated}})},
        {{"-x"}, "_jpl", kCountStems, Join({kNative, kCoded, {kDeflated}})},
        {{"-z"}, "_jp", kCountStems, Join({kNative, {kLsColour, kJpegBits}})},
        {{"-b"}, "_be", kCountStems, Join({kNative, kCoded, {kDeflated}})},
        {{"-n"}, "_n2", {}, Join({kNative, kCoded, {kDeflated, kDeflatedBare}})},
        {{"-p"}, "_p10", {}, {kDeflatedBare}},
        {{"-m", "rows.txt"}, "_mod", kCountStems, Join({kNative, kCoded})},
        {{"-m", "jls.txt"}, "_mod", kCountStems, Join({kNative, kCoded})},
        {{"-m", "bits.txt"}, "_mod", kCountStems, Join({kNative, kCoded})},
        {{"-a", "anon.txt"}, "_anon", kCountStems, Join({kNative, kCoded})},
        {{"-a", "paint.txt"}, "_anon", kCountStems, Join({kNative, kCoded})},
        {{"-A", "anon.txt"}, "=", kCountStems, Join({kNative, kCoded})},
        {{"-y"}, "_uid", kCountStems, Join({kNative, kCoded})},
        {{"-s"}, "", {"partner-frame001.dcm", "partner-frame002.dcm"}, {kThreeForOne, kNoSamples}},
        {{"-j"}, "", {"partner (2 Frames).dcm"}, Join({{kThreeForOne, kNoSamples}, kCoded})},
        {{"-I", "png"}, "", {}, Join({kNative, kCoded, {kPictureBits, kDeflated}})},
        {{"-E"}, "", {}, Join({kNative, kCoded})},
    };
    // Every case runs in a folder of its own; pydicom judges all the outputs at once.
    std::vector<std::string> judged{"check"};
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const std::string what = c.args[0] + " " + c.args.back();
        const fs::path folder = root / ("run" + std::to_string(n));
        fs::copy(pristine, folder);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-F", folder.filename().string()});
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
        for (const std::string& output : c.written) {
            const fs::path path =
                folder / (c.suffix.empty() ? output : output + (c.suffix == "=" ? "" : c.suffix) + ".dcm");
            EXPECT_TRUE(fs::exists(path)) << what << " " << path << "\n" << result.err;
            judged.push_back(path.string());
        }
    }
    EXPECT_EQ(RunPythonCheck(Script(), judged), "");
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
