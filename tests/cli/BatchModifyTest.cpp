// "-m" and "-M" run by the program on a Part 10 and a NEMA2 file: the rows of the format and their effect
// judged by pydicom, exact lines, "_mod" names, a DICOMDIR in the folder left alone, values kept as the
// parameter file's bytes, numbers for numeric VRs, frames encoded again only as the new attributes say.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "SampleFiles.h"
#include "ToolOutput.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

std::string Script(const char* name)
{
    return std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/" + name;
}

class BatchModify : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        root_ = temp_.Path();
    }

    // A folder with the Part 10 file p10.dcm, the bare data set nema.dcm (both MR_small with Other Patient
    // IDs) and a DICOMDIR; returns the folder.
    fs::path MakeFolder(const std::string& name)
    {
        const fs::path folder = root_ / name;
        fs::create_directories(folder);
        EXPECT_EQ(RunPythonCheck(Script("anon_check.py"), {"fixtures", folder.string()}), "ok\n");
        fs::remove(folder / "damaged.dcm");
        fs::remove(folder / "nested.dcm");
        fs::rename(folder / "nonsquare.dcm", folder / "p10.dcm");
        fs::copy_file(kPydicomTestFiles / "dicomdirtests/DICOMDIR", folder / "DICOMDIR");
        return folder;
    }

    std::string Parameters(const std::string& name, const std::string& rows)
    {
        const std::string path = (root_ / name).string();
        std::ofstream(path, std::ios::binary) << rows;
        return path;
    }

    std::string Check(const fs::path& file, const std::string& form, const std::string& rows,
                      const std::vector<std::string>& expectations)
    {
        std::vector<std::string> args{"modified", file.string(), form, rows};
        args.insert(args.end(), expectations.begin(), expectations.end());
        return RunPythonCheck(Script("anon_check.py"), args);
    }

    pyfixture::TempFolder temp_;
    fs::path root_;
};

TEST_F(BatchModify, RowsOfTheFormatOnPart10AndNema2Files)
{
    const fs::path toNema = MakeFolder("a");
    const fs::path toPart10 = MakeFolder("b");
    const std::string dicomdir = ReadBytes(toNema / "DICOMDIR");
    const std::string first = Parameters("first.txt",
                                         "i 0010 1010 AS 045Y\nI 0010 1030 DS 70\nm 0010 0010 DOE^JOHN\nr 0010 1000\n"
                                         "r 0002 0010\ni 0010 0000\ni 0010\nm 7FE0 0010 OB 00\nx 0010 0010\n"
                                         "m 0010 0020 zz 1\n");
    const ProgramResult result = RunKestrova({"-m", first, "-F", "a"}, root_.string());
    const std::string folder = fs::canonical(toNema).string();
    EXPECT_EQ(result.out.substr(0, result.out.find("Finished in ")),
              "The file " + folder + "/nema.dcm modified successfully.\r\nThe file " + folder +
                  "/p10.dcm modified successfully.\r\n");
    // Every row that gives nothing is named with its line.
    const std::string note = "kestrova: the parameter file " + first + ", line ";
    EXPECT_EQ(result.err, note + "6: it names (0010,0000), a group length; that row is ignored\n" + note +
                              "7: it gives no group and element as two hexadecimal fields; that row is ignored\n" +
                              note + "8: the VR \"OB\" takes no value from a parameter file; that row is ignored\n" +
                              note + "9: it begins with neither i, m nor r; that row is ignored\n" + note +
                              "10: the VR \"zz\" takes no value from a parameter file; that row is ignored\n");
    // Patient's Weight is there already: the insert leaves it.
    for (const char* name : {"nema_mod.dcm", "p10_mod.dcm"}) {
        EXPECT_EQ(Check(toNema / name, "NEMA2", "64",
                        {"00101010=045Y", "00101030=80.0000", "00100010=DOE^JOHN", "00101000=-", "00100020=4MR1"}),
                  "ok\n")
            << name;
    }
    EXPECT_EQ(RunPythonCheck(Script("anon_check.py"), {"pixels-equal", (toNema / "p10.dcm").string(),
                                                       (toNema / "p10_mod.dcm").string()}),
              "ok\n");
    EXPECT_EQ(ReadBytes(toNema / "DICOMDIR"), dicomdir);
    EXPECT_FALSE(fs::exists(toNema / "DICOMDIR_mod"));

    const std::string second =
        Parameters("second.txt", "i 0002 0010 UI 1.2.840.10008.1.2.1\nm 0028 0010 256\nm 0010 0010 PN DOE   JOHN\n");
    const ProgramResult again = RunKestrova({"-M", second, "-F", "b"}, root_.string());
    EXPECT_EQ(again.err, "");
    for (const char* name : {"nema.dcm", "p10.dcm"}) {
        EXPECT_EQ(Check(toPart10 / name, "PART10", "256", {"00100010=DOE JOHN"}), "ok\n") << name;
        EXPECT_FALSE(fs::exists(toPart10 / (fs::path(name).stem().string() + "_mod.dcm")));
    }
}

TEST_F(BatchModify, StructureRowsAreIgnoredWithANoteAndANema2FileGainsNoGroupLengths)
{
    const fs::path folder = MakeFolder("a");
    const std::string rows = Parameters("rows.txt",
                                        "i FFFE E000 LO x\nm fffe e0dd\ni 0008 0000 UL 4\n"
                                        "i 0002 0010 UI 1.2.840.10008.1.2.1\ni 0010 1010 AS 045Y\n");
    const ProgramResult result = RunKestrova({"-m", rows, "-F", (folder / "nema.dcm").string()}, root_.string());
    EXPECT_NE(result.out.find("modified successfully"), std::string::npos) << result.out;
    const std::string note = "kestrova: the parameter file " + rows + ", line ";
    EXPECT_EQ(result.err, note + "1: it names (FFFE,E000), an item or delimiter tag; that row is ignored\n" + note +
                              "2: it names (FFFE,E0DD), an item or delimiter tag; that row is ignored\n" + note +
                              "3: it names (0008,0000), a group length; that row is ignored\n");
    EXPECT_EQ(Check(folder / "nema_mod.dcm", "PART10", "64", {"00101010=045Y"}), "ok\n");
    // dcmdump's view: no item tag among the elements, no group length but the meta group's own.
    const std::string dump = ToolOutput("dcmdump -q '" + (folder / "nema_mod.dcm").string() + "'");
    EXPECT_EQ(dump.find("(fffe,"), std::string::npos) << dump;
    EXPECT_EQ(dump.find(",0000)"), dump.find("(0002,0000)") + 5) << dump;
    EXPECT_EQ(dump.find(",0000)", dump.find("(0002,0000)") + 6), std::string::npos) << dump;
}

TEST_F(BatchModify, ValuesKeepTheFileBytesAndNumericVRsGetNumbers)
{
    fs::copy_file(kPydicomTestFiles / "MR_small.dcm", root_ / "a.dcm");
    // "ß" in UTF-8 is C3 9F: without a character set both bytes stay; "us" is US; a 4-field row of a
    // US element gives a number; an earlier (0008,0005) row of the same operation encodes later text.
    const std::string rows = Parameters("rows.txt",
                                        "m 0010 0010 PN Stra\xC3\x9F"
                                        "e\nm 0028 0011 us 32\nm 0028 0010 32\n"
                                        "i 0008 0005 CS ISO_IR 100\ni 0010 2180 SH M\xFC"
                                        "ller\nm 0010 0020 Stra\xC3\x9F"
                                        "e\n");
    const ProgramResult result = RunKestrova({"-m", rows, "-F", "a.dcm"}, root_.string());
    EXPECT_EQ(result.out.substr(0, result.out.find("Finished in ")), "The file a.dcm modified successfully.\r\n");
    EXPECT_EQ(Check(root_ / "a_mod.dcm", "PART10", "32",
                    {"00100010=Stra\xC3\x83\xC2\x9F" "e", "00100020=Stra\xC3\x83\xC2\x9F" "e",
                     "00280011=32", "00102180=M\xC3\xBCller"}),
              "ok\n");
}

// A row of the transfer syntax and the files it is run over.
struct SyntaxRowCase {
    const char* syntax;              // empty: "r 0002 0010", a NEMA2 data set
    std::vector<std::string> names;  // the files it writes; any other file of the case it names and leaves
};

void PrintTo(const SyntaxRowCase& c, std::ostream* out)
{
    *out << (*c.syntax ? c.syntax : "r 0002 0010");
}

std::string CaseName(const ::testing::TestParamInfo<SyntaxRowCase>& info)
{
    std::string name = *info.param.syntax ? info.param.syntax : "Nema2";
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

// A test a row, so that each stays short on a busy machine.
class SyntaxRows : public BatchModify, public ::testing::WithParamInterface<SyntaxRowCase> {
protected:
    // Runs "-m" (or the replacing "-M") with the case's row over folder.
    ProgramResult RunRow(const fs::path& folder, const char* command = "-m")
    {
        const char* syntax = GetParam().syntax;
        const std::string rows =
            Parameters("rows.txt", *syntax ? std::string("m 0002 0010 ") + syntax + "\n" : "r 0002 0010\n");
        return RunKestrova({command, rows, "-F", folder.string()}, root_.string());
    }
    // The transfer syntax an output of the case names: a NEMA2 data set is implicit VR little endian.
    std::string Named() const { return *GetParam().syntax ? GetParam().syntax : "1.2.840.10008.1.2"; }
};

// A transfer syntax row codes the pixel data anew in the syntax it names, for every syntax the program
// writes; pydicom, dcmdump, dcmtk and GDCM judge that each file's bytes follow the syntax it names and
// hold the sample's pixels in its colour model (YBR_FULL_422 in RLE as YBR_FULL; a lossy syntax within
// coding error, judged in RGB whatever model each side is stored in, and marked lossy).
class RowsCodeInTheSyntaxNamed : public SyntaxRows {};

TEST_P(RowsCodeInTheSyntaxNamed, EachFileOfTheSamples)
{
    const fs::path folder = root_ / "in";
    fs::create_directories(folder);
    for (const std::string& name : GetParam().names)
        fs::copy_file(kPydicomTestFiles / name, folder / name);
    const ProgramResult result = RunRow(folder);
    EXPECT_EQ(result.err, "");
    std::vector<std::string> args{"syntax"};
    for (const std::string& name : GetParam().names) {
        EXPECT_NE(result.out.find("/" + name + " modified successfully."), std::string::npos) << result.out;
        args.insert(args.end(), {Named(), (kPydicomTestFiles / name).string(),
                                 (folder / (fs::path(name).stem().string() + "_mod.dcm")).string()});
    }
    EXPECT_EQ(RunPythonCheck(Script("anon_check.py"), args), "ok\n");
}

const std::vector<std::string> kSamples{"CT_small.dcm", "JPEG2000.dcm", "SC_rgb_rle.dcm"};
const std::vector<std::string> kWithHalfChroma{"CT_small.dcm", "JPEG2000.dcm", "SC_rgb_rle.dcm",
                                               "SC_ybr_full_422_uncompressed.dcm"};
const std::vector<std::string> kLossy{"CT_small.dcm", "SC_rgb_rle.dcm"};

INSTANTIATE_TEST_SUITE_P(ModifySyntaxes, RowsCodeInTheSyntaxNamed,
                         ::testing::Values(SyntaxRowCase{"1.2.840.10008.1.2", kWithHalfChroma},
                                           SyntaxRowCase{"1.2.840.10008.1.2.2", kWithHalfChroma},
                                           SyntaxRowCase{"1.2.840.10008.1.2.5", kWithHalfChroma},
                                           SyntaxRowCase{"1.2.840.10008.1.2.4.70", kSamples},
                                           SyntaxRowCase{"1.2.840.10008.1.2.4.57", kSamples},
                                           SyntaxRowCase{"1.2.840.10008.1.2.4.80", kSamples},
                                           SyntaxRowCase{"1.2.840.10008.1.2.4.90", kSamples},
                                           SyntaxRowCase{"1.2.840.10008.1.2.4.50", {"SC_rgb_rle.dcm", "image_dfl.dcm"}},
                                           SyntaxRowCase{"1.2.840.10008.1.2.4.81", kLossy},
                                           SyntaxRowCase{"1.2.840.10008.1.2.4.91", kLossy}),
                         CaseName);

// A transfer syntax row carries the stored samples as the switch that writes its syntax does: YBR_FULL
// stays YBR_FULL bit for bit in every lossless syntax, 16- and 32-bit colour and 1-bit grey go through
// the native ones ("r 0002 0010", a NEMA2 data set, included), and 16-bit colour, interleaved or plane
// by plane, through RLE, JPEG lossless, JPEG-LS and JPEG 2000, as pydicom, dcmtk and GDCM decode them. A
// file no coding of the syntax holds is named as "-x" names it (1-bit samples for what they are), and not
// written.
class RowsCarryTheStoredSamples : public SyntaxRows {};

// The coding a syntax names, as a refusal of 1-bit samples words it.
std::string CodingOf(const std::string& syntax)
{
    if (syntax == "1.2.840.10008.1.2.5") return "RLE";
    if (syntax.rfind("1.2.840.10008.1.2.4.8", 0) == 0) return "JPEG-LS";
    if (syntax.rfind("1.2.840.10008.1.2.4.9", 0) == 0) return "JPEG 2000";
    return "JPEG";
}

const std::vector<std::string> kStoredAll{"liver", "rgb16", "rgb16planar", "rgb32", "ybr", "ybrbe"};  // in walk order
const std::vector<std::string> kStoredEight{"rgb16", "rgb16planar", "ybr", "ybrbe"};

TEST_P(RowsCarryTheStoredSamples, OfYbrFullDeepColourAndSingleBits)
{
    const fs::path folder = root_ / "in";
    fs::create_directories(folder);
    ASSERT_EQ(RunPythonCheck(Script("anon_check.py"), {"stored-fixtures", folder.string()}), "ok\n");
    fs::copy(folder, root_ / "inputs");
    const ProgramResult result = RunRow(folder);
    const std::vector<std::string>& written = GetParam().names;
    std::string refused;
    std::vector<std::string> args{"syntax"};
    for (const std::string& name : kStoredAll) {
        const fs::path input = folder / (name + ".dcm"), output = folder / (name + "_mod.dcm");
        if (std::find(written.begin(), written.end(), name) != written.end()) {
            EXPECT_NE(result.out.find(input.string() + " modified successfully."), std::string::npos) << name;
            args.insert(args.end(), {Named(), (root_ / "inputs" / (name + ".dcm")).string(), output.string()});
        } else {
            refused += "kestrova: the pixel data of " + input.string() +
                       (name == "liver" ? " holds 1-bit samples, which " + CodingOf(Named()) + " cannot code"
                                        : std::string(" could not be encoded")) +
                       "; the file was not written\n";
            EXPECT_FALSE(fs::exists(output)) << name;
        }
    }
    EXPECT_EQ(result.err, refused);
    EXPECT_EQ(RunPythonCheck(Script("anon_check.py"), args), "ok\n");
}

INSTANTIATE_TEST_SUITE_P(ModifySyntaxes, RowsCarryTheStoredSamples,
                         ::testing::Values(SyntaxRowCase{"1.2.840.10008.1.2", kStoredAll},
                                           SyntaxRowCase{"1.2.840.10008.1.2.1", kStoredAll},
                                           SyntaxRowCase{"1.2.840.10008.1.2.2", kStoredAll},
                                           SyntaxRowCase{"", kStoredAll},
                                           SyntaxRowCase{"1.2.840.10008.1.2.5",
                                                         {"rgb16", "rgb16planar", "rgb32", "ybr", "ybrbe"}},
                                           SyntaxRowCase{"1.2.840.10008.1.2.4.57", kStoredEight},
                                           SyntaxRowCase{"1.2.840.10008.1.2.4.70", kStoredEight},
                                           SyntaxRowCase{"1.2.840.10008.1.2.4.80", kStoredEight},
                                           SyntaxRowCase{"1.2.840.10008.1.2.4.90", kStoredEight}),
                         CaseName);

// Pixel data inside a sequence (JPEG-LS icons, a native colour icon stored plane by plane, a JPEG 2000
// colour icon with its colour transform) follows a file that a row gives a new transfer syntax, judged
// as the transcoding switches' icons are; an icon that does not decode is left out and named.
class IconsFollowARow : public SyntaxRows {};

TEST_P(IconsFollowARow, IntoItsTransferSyntax)
{
    const fs::path folder = root_ / "in", expected = root_ / "expected";
    fs::create_directories(folder);
    fs::create_directories(expected);
    const std::string script = Script("nested_pixel_data.py");
    ASSERT_EQ(RunPythonCheck(script, {"make", folder.string(), expected.string()}), "");
    fs::remove(folder / "huge.dcm");
    const ProgramResult result = RunRow(folder, "-M");
    EXPECT_EQ(result.err, "kestrova: 1 item(s) of pixel data inside a sequence of " + (folder / "cut.dcm").string() +
                              " could not be decoded or coded and were left out of " +
                              (folder / "cut.dcm").string() + "\n");
    EXPECT_EQ(RunPythonCheck(script, {"leftout", (folder / "cut.dcm").string()}), "");
    for (const std::string name : {"grey", "rgb", "planar", "j2k"})
        EXPECT_EQ(RunPythonCheck(script, {"check", (folder / (name + ".dcm")).string(),
                                          (expected / (name + ".npy")).string()}),
                  "")
            << name;
}

INSTANTIATE_TEST_SUITE_P(ModifySyntaxes, IconsFollowARow,
                         ::testing::Values(SyntaxRowCase{"1.2.840.10008.1.2.1", {}},
                                           SyntaxRowCase{"1.2.840.10008.1.2.5", {}},
                                           SyntaxRowCase{"1.2.840.10008.1.2.4.81", {}},
                                           SyntaxRowCase{"1.2.840.10008.1.2.4.90", {}},
                                           SyntaxRowCase{"1.2.840.10008.1.2.4.91", {}}),
                         CaseName);

// A row that would label files with a syntax their bytes are not written in (a deflated data set, which
// the program reads but does not write, an unknown or retired one, one without a coder here, a value in
// another VR or none) is ignored with a note: alone it writes nothing, and "-M" leaves every input as it
// was; beside other rows, every file keeps the coding it was read in, judged as above.
TEST_F(BatchModify, TransferSyntaxRowsTheWriterCannotHonourAreIgnored)
{
    const std::vector<std::string> samples{"CT_small.dcm", "JPEG2000.dcm", "SC_rgb_rle.dcm"};
    const fs::path folder = root_ / "in";
    fs::create_directories(folder);
    for (const std::string& name : samples)
        fs::copy_file(kPydicomTestFiles / name, folder / name);
    const auto note = [&](int line, const std::string& reason) {
        return "kestrova: the parameter file " + (root_ / "rows.txt").string() + ", line " + std::to_string(line) +
               ": " + reason + "; that row is ignored\n";
    };
    const auto unwritten = [&](int line, const std::string& uid) {
        return note(line, "\"" + uid + "\" is not a transfer syntax this program writes its files in");
    };
    const std::string deflated =
        "\"1.2.840.10008.1.2.1.99\" names a deflated data set, which this program reads but does not write";
    const std::string rows = Parameters("rows.txt",
                                        "m 0002 0010 1.2.840.10008.1.2.1.99\n"
                                        "i 0002 0010 UI 1.2.840.10008.1.2.1.99\n"
                                        "m 0002 0010 UI 1.2.840.10008.1.20\n"
                                        "m 0002 0010 1.2.3.4\n"
                                        "m 0002 0010 1.2.840.10008.1.2.4.201\n"
                                        "m 0002 0010 1.2.840.10008.1.2.4.100\n"
                                        "m 0002 0010 1.2.840.10008.1.2.4.53\n"
                                        "m 0002 0010 LO 1.2.840.10008.1.2\n"
                                        "m 0002 0010\n");
    const std::string notes =
        note(1, deflated) + note(2, deflated) + unwritten(3, "1.2.840.10008.1.20") + unwritten(4, "1.2.3.4") +
        unwritten(5, "1.2.840.10008.1.2.4.201") + unwritten(6, "1.2.840.10008.1.2.4.100") +
        unwritten(7, "1.2.840.10008.1.2.4.53") + note(8, "(0002,0010) takes the VR UI, not LO") +
        note(9, "(0002,0010) without a value names no transfer syntax (\"r 0002 0010\" makes a NEMA2 data set)");
    const ProgramResult alone = RunKestrova({"-M", rows, "-F", folder.string()}, root_.string());
    EXPECT_EQ(alone.err, notes + "kestrova: the parameter file " + rows +
                             " could not be read or gives no element; nothing was modified\n");
    EXPECT_EQ(alone.out.find("The file"), std::string::npos) << alone.out;
    for (const std::string& name : samples)
        EXPECT_EQ(ReadBytes(folder / name), ReadBytes(kPydicomTestFiles / name)) << name;

    std::ofstream(rows, std::ios::app) << "m 0010 0010 DOE^JOHN\n";
    const ProgramResult beside = RunKestrova({"-M", rows, "-F", folder.string()}, root_.string());
    EXPECT_EQ(beside.err, notes);
    std::vector<std::string> args{"syntax"};
    for (const std::string& name : samples) {
        EXPECT_NE(beside.out.find("/" + name + " modified successfully."), std::string::npos) << beside.out;
        args.insert(args.end(), {"-", (kPydicomTestFiles / name).string(), (folder / name).string()});
    }
    EXPECT_EQ(RunPythonCheck(Script("anon_check.py"), args), "ok\n");
}

}  // namespace

// A video is carried as its stream, which holds the frames it was read with: a row that makes the file
// claim other frames (more, fewer, or none, read as one) is refused with the line a native file that
// claims more than it holds gets, by "-m" and by "-a", and the input stays as it was. A row that claims
// as many writes the video.
TEST_F(BatchModify, RowsThatChangeAVideosFrameCountAreRefused)
{
    const fs::path made = root_ / "made";
    fs::create_directories(made);
    ASSERT_EQ(RunPythonCheck(Script("header_agreement.py"), {"videos", made.string()}), "");
    const auto refusal = [](const fs::path& input, const std::string& claims, const std::string& holds) {
        return "kestrova: the header of " + input.string() + " does not describe its pixel data: it claims " + claims +
               " but holds " + holds + "; the file was not written\n";
    };
    struct Case {
        std::string command;  // "-m" or "-a"
        std::string rows;
        std::string source;  // a sample or a made video
        std::string claims;  // empty: written
        std::string holds;
    };
    const std::vector<Case> cases = {
        {"-m", "m 0028 0008 20\n", "SC_rgb_rle_2frame.dcm", "20 frames", "2"},
        {"-m", "m 0028 0008 20\n", "video_h264.dcm", "20 frames", "10"},
        {"-m", "m 0028 0008 4\n", "video_split.dcm", "4 frames", "10"},
        {"-m", "r 0028 0008\n", "video_mpeg2.dcm", "1 frame", "10"},
        {"-a", "0028 0008 IS 20\n", "video_h264.dcm", "20 frames", "10"},
        {"-m", "m 0028 0008 10\n", "video_h264.dcm", "", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string label = c.command + " " + c.rows + c.source;
        const fs::path folder = root_ / ("run" + std::to_string(++n));
        fs::create_directories(folder);
        const fs::path input = folder / c.source;
        fs::copy_file(fs::exists(made / c.source) ? made / c.source : kPydicomTestFiles / c.source, input);
        const std::string before = ReadBytes(input);
        const ProgramResult run =
            RunKestrova({c.command, Parameters("rows" + std::to_string(n) + ".txt", c.rows), "-F", input.string()},
                        root_.string());
        const fs::path output = folder / (input.stem().string() + (c.command == "-m" ? "_mod" : "_anon") + ".dcm");
        EXPECT_EQ(ReadBytes(input), before) << label;
        if (c.claims.empty()) {
            EXPECT_EQ(run.err, "") << label;
            EXPECT_NE(ToolOutput("dcmdump +P 0028,0008 " + output.string()).find("[10]"), std::string::npos) << label;
            continue;
        }
        EXPECT_EQ(run.err, refusal(input, c.claims, c.holds)) << label;
        EXPECT_FALSE(fs::exists(output)) << label;
        EXPECT_EQ(run.out.find("The file "), std::string::npos) << label << run.out;
    }
}
