// "-a" and "-A" run by the program on copies of pydicom's samples: exact lines, every output judged by
// pydicom (emptied and set elements at every depth, frames equal to the input with the rectangles
// painted), dciodvfy, DICOMDIRs rewritten with the output names; failures keep their input.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "Dciodvfy.h"
#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "RunOutput.h"
#include "SampleFiles.h"
#include "cli/Anonymize.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

std::string Script(const char* name)
{
    return std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/" + name;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::size_t Lines(const std::string& text)
{
    std::size_t count = 0;
    for (char c : text)
        count += c == '\n';
    return count;
}

// The rows of the task's example with the table's rectangles and the rows that must be ignored.
constexpr char kParameters[] =
    "r 0 0 511 40\nri 400 480 511 511\n0010 0010 PN Anonymous\n0010 0020 LO 000000\n0010 0030\n0008 0050\n"
    "r 10 10 200 40\nr 200 40 10 10\nr -5 -5 20 20\nrv 30 5 50 60\nr 5 0 5 100\nr 0 7 100 7\nr 10 10 20\n"
    "rv 1 2 3 4 5\n0008 0000\n0010 0040 PNX Doe\n7FE0 0010 OB 00\nzz 0010\n0010 1000 lo  X    Y\n";

class Anonymize : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        root_ = temp_.Path();
        params_ = (root_ / "anon.txt").string();
        std::ofstream(params_, std::ios::binary) << kParameters;
    }

    std::string Judge(const fs::path& input, const fs::path& output)
    {
        return RunPythonCheck(Script("anon_check.py"), {"anon", params_, input.string(), output.string()});
    }

    // dciodvfy's error lines for a file, without the file names.
    static std::set<std::string> Errors(const fs::path& file)
    {
        const std::vector<std::string> errors = DciodvfyErrors(file);
        return {errors.begin(), errors.end()};
    }

    // dcentvfy's findings on the images of a tree.
    static std::multiset<std::string> TreeFindings(const fs::path& tree)
    {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(tree))
            if (entry.is_regular_file() && entry.path().filename() != "DICOMDIR")
                files.push_back(entry.path().string());
        return EntityFindings(files);
    }

    // The text without the notes that name the rows of kParameters that give nothing (the first test
    // checks them).
    std::string WithoutRowNotes(const std::string& text) const
    {
        const std::string note = "kestrova: the parameter file " + params_ + ", line ";
        std::string kept;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
            if (text.compare(at, note.size(), note) != 0)
                kept.append(text, at, end - at);
            at = end;
        }
        return kept;
    }

    pyfixture::TempFolder temp_;
    fs::path root_;
    std::string params_;
};

TEST(AnonOutputName, FollowsTheThreeCharacterExtensionRule)
{
    const std::pair<const char*, const char*> cases[] = {
        {"CT0001.dcm", "CT0001_anon.dcm"}, {"IM0001", "IM0001_anon"},       {"image.dicom", "image.dicom_anon"},
        {"1.2.3.456", "1.2.3_anon.456"},   {"ab", "ab_anon"},               {".dcm", ".dcm_anon"},
        {"a.b/cd", "a.b/cd_anon"},          {"x/y.dcm", "x/y_anon.dcm"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(MakeAnonOutputName(name), expected) << name;
}

TEST_F(Anonymize, SamplesOfEveryKindAreAnonymisedExactly)
{
    const fs::path folder = root_ / "in";
    const fs::path pristine = root_ / "pristine";
    fs::create_directories(folder);
    ASSERT_EQ(RunPythonCheck(Script("anon_check.py"), {"fixtures", folder.string()}), "ok\n");
    fs::remove(folder / "damaged.dcm");
    for (const char* name : {"CT_small.dcm", "MR_small_RLE.dcm", "SC_rgb_rle_2frame.dcm", "SC_rgb_jpeg_dcmtk.dcm",
                             "rtdose.dcm", "rtdose_rle.dcm"})
        if (fs::exists(kPydicomTestFiles / name))
            fs::copy_file(kPydicomTestFiles / name, folder / name);
    fs::copy(folder, pristine, fs::copy_options::recursive);

    const ProgramResult result = RunKestrova({"-a", params_, "-F", "in"}, root_.string());
    std::vector<std::string> names;
    ASSERT_TRUE(FileLines(result.out, "anonymized", names)) << result.out;
    // The rows that must be ignored are named, by line, and nothing else.
    const std::string note = "kestrova: the parameter file " + params_ + ", line ";
    EXPECT_EQ(result.err, note + "13: a rectangle row holds four numbers; that row is ignored\n" + note +
                              "14: a rectangle row holds four numbers; that row is ignored\n" + note +
                              "15: it names (0008,0000), a group length; that row is ignored\n" + note +
                              "16: the VR \"PNX\" takes no value from a parameter file; that row is ignored\n" + note +
                              "17: the VR \"OB\" takes no value from a parameter file; that row is ignored\n" + note +
                              "18: it gives no group and element as two hexadecimal fields; that row is ignored\n");
    std::set<std::string> expected;
    for (const auto& entry : fs::directory_iterator(pristine))
        expected.insert(entry.path().filename().string());
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    for (const std::string& name : names) {
        const fs::path output = folder / MakeAnonOutputName(name);
        const std::string judged = Judge(pristine / name, output);
        EXPECT_TRUE(EndsWith(judged, "ok\n")) << name << ": " << judged;
        EXPECT_EQ(ReadBytes(folder / name), ReadBytes(pristine / name)) << name;
    }
    // dciodvfy finds nothing new but the attributes the rows empty. It stops on an assertion over
    // rtdose.dcm's 32-bit dose grid (the input's too), so that file has no verdict of it.
    for (const std::string& name : names) {
        if (name == "rtdose.dcm")
            continue;
        for (const std::string& error : Errors(folder / MakeAnonOutputName(name))) {
            const bool emptied =
                error.find("Birth Date") != std::string::npos || error.find("Accession") != std::string::npos;
            if (!emptied) {
                EXPECT_EQ(Errors(pristine / name).count(error), 1u) << name << ": " << error;
            }
        }
    }
}

// The note of the one pixel fixture the folder's DICOMDIR can have no record of.
std::string NoStudyNote(const fs::path& folder)
{
    return "kestrova: " + (folder / "htj2k-rgb8_anon.dcm").string() + " has no record in " +
           (folder / "DICOMDIR").string() + ": it has no Study Instance UID\n";
}

// The pixel fixtures (anon_pixels.py) in folder, with the damaged RLE frame of anon_check.py beside them.
// The high-throughput JPEG 2000 file has no Study Instance UID.
void MakePixelFixtures(const fs::path& folder, const fs::path& scratch)
{
    fs::create_directories(folder);
    fs::create_directories(scratch);
    ASSERT_EQ(RunPythonCheck(Script("anon_pixels.py"),
                             {"fixtures", folder.string(),
                              std::string(KESTROVA_SOURCE_DIR) + "/tests/pixeldata/data/htj2k_rgb8.j2c"}),
              "ok\n");
    ASSERT_EQ(RunPythonCheck(Script("anon_check.py"), {"fixtures", scratch.string()}), "ok\n");
    fs::copy_file(scratch / "damaged.dcm", folder / "damaged.dcm");
}

std::set<std::string> FileNames(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

struct KeptPixelsCase {
    const char* name;
    const char* extraRows;
    std::set<std::string> refused;
};

// Lossy codings, palette colour in every lossless coding, YBR, deep and 32-bit colour, 1-bit data,
// high-throughput JPEG 2000 and a frame that does not decode: none of them is decoded. A rectangle that
// lies beyond every frame touches nothing either. Headers that claim frames the file does not hold are
// refused either way: no file is written whose header contradicts its pixel data. A test a case, so that
// each stays short on a busy machine.
class AnonymizeKeepsPixels : public Anonymize, public ::testing::WithParamInterface<KeptPixelsCase> {};

void PrintTo(const KeptPixelsCase& c, std::ostream* out)
{
    *out << c.name;
}

TEST_P(AnonymizeKeepsPixels, ElementRowsWriteEveryFileWithItsPixelDataAsRead)
{
    const KeptPixelsCase& c = GetParam();
    const fs::path folder = root_ / "in";
    const fs::path pristine = root_ / "pristine";
    MakePixelFixtures(folder, root_ / "scratch");
    fs::copy(folder, pristine, fs::copy_options::recursive);
    std::ofstream(root_ / "rows.txt") << "0010 0010 PN Anonymous\n0010 0020 LO 000000\n0008 0050\n" << c.extraRows;
    const ProgramResult result = RunKestrova({"-a", "rows.txt", "-F", "in"}, root_.string());
    std::vector<std::string> names;
    ASSERT_TRUE(FileLines(result.out, "anonymized", names)) << result.out;
    EXPECT_EQ(Lines(result.err), c.refused.size() + 1) << result.err;
    EXPECT_NE(result.err.find(NoStudyNote(folder)), std::string::npos) << result.err;
    std::set<std::string> expected = FileNames(pristine);
    for (const std::string& name : c.refused)
        expected.erase(name);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    for (const std::string& name : names)
        EXPECT_EQ(RunPythonCheck(Script("anon_pixels.py"),
                                 {"kept", (pristine / name).string(), (folder / MakeAnonOutputName(name)).string()}),
                  "ok\n")
            << name;
}

INSTANTIATE_TEST_SUITE_P(Rows, AnonymizeKeepsPixels,
                         ::testing::Values(KeptPixelsCase{"ElementRows", "", {"claims-frames.dcm", "claims-rows.dcm"}},
                                           KeptPixelsCase{"RectangleBeyondTheFrames", "r 5000 6000 5100 6100\n",
                                                          {"claims-frames.dcm", "claims-rows.dcm"}}),
                         [](const ::testing::TestParamInfo<KeptPixelsCase>& info) { return std::string(info.param.name); });

TEST_F(Anonymize, RectanglesArePaintedOnTheStoredSamplesInTheFilesOwnCoding)
{
    const fs::path folder = root_ / "in";
    const fs::path pristine = root_ / "pristine";
    MakePixelFixtures(folder, root_ / "scratch");
    for (const char* name : {"damaged.dcm", "claims-frames.dcm", "claims-rows.dcm"})
        fs::remove(folder / name);
    fs::copy(folder, pristine, fs::copy_options::recursive);
    const std::string rows = (root_ / "rectangles.txt").string();
    // One rectangle for every file, one for single frames, one for multi-frame files, each from another corner.
    std::ofstream(rows) << "0010 0010 PN Anonymous\nr 2 3 6 4\nri 3 2 1 0\nrv 0 4 2 1\n";

    const ProgramResult result = RunKestrova({"-a", rows, "-F", "in"}, root_.string());
    std::vector<std::string> names;
    ASSERT_TRUE(FileLines(result.out, "anonymized", names)) << result.out;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), FileNames(pristine));
    // No coder here writes high-throughput JPEG 2000 or 12-bit lossy colour: those frames go uncompressed,
    // at their full depth, and standard error says so, once per file.
    const std::set<std::string> uncompressed{"htj2k-rgb8.dcm", "ybr12-jpeg-extended.dcm"};
    EXPECT_EQ(Lines(result.err), uncompressed.size() + 1) << result.err;
    EXPECT_NE(result.err.find(NoStudyNote(folder)), std::string::npos) << result.err;
    for (const std::string& name : uncompressed)
        EXPECT_NE(result.err.find((folder / name).string() + " cannot be coded again in its transfer syntax; it was "
                                                            "written uncompressed"),
                  std::string::npos)
            << result.err;
    for (const std::string& name : names) {
        std::vector<std::string> args{"painted", rows, (pristine / name).string(),
                                      (folder / MakeAnonOutputName(name)).string()};
        if (uncompressed.count(name) != 0)
            args.push_back("--native");
        if (name == "htj2k-rgb8.dcm")
            args.insert(args.end(), {"--reference", (root_ / "htj2k-rgb8.reference.dcm").string()});
        EXPECT_EQ(RunPythonCheck(Script("anon_pixels.py"), args), "ok\n") << name;
    }
}

TEST_F(Anonymize, SingleFileLineShowsTheTargetAsTypedAndNamesFollowTheTable)
{
    fs::create_directories(root_ / "sub");
    for (const char* name : {"CT0001.dcm", "IM0001", "image.dicom", "1.2.3.456", "ab"})
        fs::copy_file(kPydicomTestFiles / "MR_small.dcm", root_ / "sub" / name);
    for (const auto& [name, output] : std::vector<std::pair<std::string, std::string>>{
             {"CT0001.dcm", "CT0001_anon.dcm"}, {"IM0001", "IM0001_anon"}, {"image.dicom", "image.dicom_anon"},
             {"1.2.3.456", "1.2.3_anon.456"}, {"ab", "ab_anon"}}) {
        const ProgramResult result = RunKestrova({"-a", params_, "-F", "sub/" + name}, root_.string());
        EXPECT_EQ(result.out.substr(0, result.out.find("Finished in ")),
                  "The file sub/" + name + " anonymized successfully.\r\n");
        EXPECT_TRUE(fs::exists(root_ / "sub" / output)) << output;
    }
    const std::string before = ReadBytes(root_ / "sub/IM0001");
    const ProgramResult replaced = RunKestrova({"-A", params_, "-F", "./sub/IM0001"}, root_.string());
    EXPECT_EQ(replaced.out.substr(0, replaced.out.find("Finished in ")),
              "The file ./sub/IM0001 anonymized successfully.\r\n");
    EXPECT_NE(ReadBytes(root_ / "sub/IM0001"), before);
    EXPECT_EQ(ReadBytes(root_ / "sub/IM0001"), ReadBytes(root_ / "sub/IM0001_anon"));
}

TEST_F(Anonymize, FolderDicomDirListsTheOutputsAndTheFailedFileAsItStands)
{
    const fs::path folder = root_ / "study";
    fs::create_directories(folder);
    fs::copy_file(kPydicomTestFiles / "dicomdirtests/98892003/MR700/4467", folder / "IM1");
    fs::copy_file(kPydicomTestFiles / "dicomdirtests/98892003/MR700/4528", folder / "IM2");
    WriteBytes(folder / "BAD", UndecodableFile());
    ASSERT_EQ(RunKestrova({"-d", "-F", folder.string()}, root_.string()).exitCode, 0);
    const std::string bad = ReadBytes(folder / "BAD");

    const ProgramResult result = RunKestrova({"-a", params_, "-F", "study"}, root_.string());
    std::vector<std::string> names;
    ASSERT_TRUE(FileLines(result.out, "anonymized", names)) << result.out;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"IM1", "IM2"}));
    EXPECT_EQ(Lines(WithoutRowNotes(result.err)), 1u) << result.err;
    EXPECT_NE(result.err.find("BAD"), std::string::npos) << result.err;
    EXPECT_EQ(ReadBytes(folder / "BAD"), bad);
    // The file passed over still holds its identity, and the DICOMDIR says so.
    EXPECT_EQ(RunPythonCheck(Script("anon_check.py"),
                             {"dicomdir", (folder / "DICOMDIR").string(), "IM1_anon,IM2_anon,BAD", "BAD"}),
              "ok\n");
}

TEST_F(Anonymize, MediaTreeReplacedInPlaceGetsEveryDicomDirAnew)
{
    const fs::path tree = root_ / "TINY_ALPHA";
    fs::copy(kPydicomTestFiles / "dicomdirtests/TINY_ALPHA", tree, fs::copy_options::recursive);
    fs::permissions(tree, fs::perms::owner_all, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    const fs::path pristine = root_ / "pristine";
    fs::copy(tree, pristine, fs::copy_options::recursive);

    const ProgramResult result = RunKestrova({"-A", params_, "-f", "TINY_ALPHA"}, root_.string());
    std::vector<std::string> names;
    ASSERT_TRUE(FileLines(result.out, "anonymized", names)) << result.out;
    EXPECT_EQ(names.size(), 50u);
    EXPECT_EQ(names.front(), "IM000000");
    for (const fs::path& dicomdir : {tree / "DICOMDIR", tree / "PT000000/ST000000/SE000000/DICOMDIR"}) {
        EXPECT_EQ(RunPythonCheck(Script("anon_check.py"), {"dicomdir", dicomdir.string(), "50"}), "ok\n") << dicomdir;
        EXPECT_TRUE(Errors(dicomdir).empty()) << dicomdir;
    }
    EXPECT_EQ(TreeFindings(tree), TreeFindings(pristine));
}

TEST_F(Anonymize, FailuresKeepTheInputAndSayWhyOnce)
{
    ASSERT_EQ(RunPythonCheck(Script("anon_check.py"), {"fixtures", root_.string()}), "ok\n");
    fs::copy_file(kPydicomTestFiles / "MR_small.dcm", root_ / "big.dcm");
    fs::copy_file(kPydicomTestFiles / "dicomdirtests/DICOMDIR", root_ / "DICOMDIR");
    const std::string modify = (root_ / "mod.txt").string();
    std::ofstream(modify) << "m 0010 0010 DOE^JOHN\n";
    const std::string program = KestrovaPath();
    const auto limited = [&](const std::string& action, const std::string& parameters) {
        return std::vector<std::string>{"-c", "ulimit -f 4; exec \"$0\" \"$@\"", program, action,
                                        parameters, "-F", "big.dcm"};
    };
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> command;  // run through bash when it starts with "-c"
    };
    const Case cases[] = {
        {"damaged frame", "damaged.dcm", {"-A", params_, "-F", "damaged.dcm"}},
        {"a DICOMDIR", "DICOMDIR", {"-A", params_, "-F", "DICOMDIR"}},
        {"-A cut short", "big.dcm", limited("-A", params_)},
        {"-M cut short", "big.dcm", limited("-M", modify)},
    };
    for (const Case& c : cases) {
        const std::string before = ReadBytes(root_ / c.file);
        ProgramResult result;
        if (c.command.front() == "-c") {
            // The limit applies to the program only; bash runs it in its place.
            result = RunProgram("/bin/bash", c.command, root_.string(), {"DISPLAY", "WAYLAND_DISPLAY"});
        } else {
            result = RunKestrova(c.command, root_.string());
        }
        EXPECT_EQ(ReadBytes(root_ / c.file), before) << c.what;
        EXPECT_EQ(result.out.find("The file"), std::string::npos) << c.what << ": " << result.out;
        EXPECT_EQ(result.out.rfind("Finished in ", 0), 0u) << c.what << ": " << result.out;
        EXPECT_EQ(Lines(WithoutRowNotes(result.err)), 1u) << c.what << ": " << result.err;
    }
    EXPECT_EQ(fs::directory_iterator(root_) == fs::directory_iterator(), false);
    EXPECT_EQ(HiddenEntries(root_), std::vector<std::string>{});
}

// Identity rows for the files of identity_check.py.
constexpr char kIdentityRows[] = "0010 0010 PN Anonymous\n0010 0020 LO 000000\n0010 0030\n";

TEST_F(Anonymize, IdentityInValuesReadAsItemsIsReachedInEveryEncoding)
{
    const fs::path folder = root_ / "in";
    fs::create_directories(folder);
    ASSERT_EQ(RunPythonCheck(Script("identity_check.py"), {"fixtures", folder.string()}), "ok\n");
    std::ofstream(params_, std::ios::binary) << kIdentityRows;

    const ProgramResult result = RunKestrova({"-a", params_, "-F", "in"}, root_.string());
    std::vector<std::string> names;
    ASSERT_TRUE(FileLines(result.out, "anonymized", names)) << result.out;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"explicit.dcm", "implicit.dcm", "bigendian.dcm", "nema.dcm"}));
    for (const std::string& name : names)
        EXPECT_EQ(RunPythonCheck(Script("identity_check.py"),
                                 {"judge", (folder / name).string(), (folder / MakeAnonOutputName(name)).string()}),
                  "ok\n")
            << name;
    // A value that begins with an item but is no item list may hide identity: that file is not written.
    EXPECT_EQ(Lines(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find("broken.dcm could not be anonymised safely"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(folder / "broken_anon.dcm"));
}

TEST_F(Anonymize, MediaTreeDicomDirListsAFilePassedOverAsItStands)
{
    const fs::path series = root_ / "tree/IMG";
    fs::create_directories(series);
    ASSERT_EQ(RunPythonCheck(Script("identity_check.py"), {"fixtures", series.string()}), "ok\n");
    fs::remove(series / "implicit.dcm");
    fs::remove(series / "bigendian.dcm");
    ASSERT_EQ(RunKestrova({"-d", "-f", "tree"}, root_.string()).exitCode, 0);
    std::ofstream(params_, std::ios::binary) << kIdentityRows;

    const ProgramResult result = RunKestrova({"-A", params_, "-f", "tree"}, root_.string());
    std::vector<std::string> names;
    ASSERT_TRUE(FileLines(result.out, "anonymized", names)) << result.out;
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(Lines(result.err), 1u) << result.err;
    EXPECT_EQ(RunPythonCheck(Script("anon_check.py"), {"dicomdir", (root_ / "tree/DICOMDIR").string(), "3",
                                                        "IMG/broken.dcm"}),
              "ok\n");
    EXPECT_EQ(RunPythonCheck(Script("anon_check.py"),
                             {"dicomdir", (series / "DICOMDIR").string(), "3", "broken.dcm"}),
              "ok\n");
}

// The folders of a tree run side by side, yet the program says everything folder by folder: each
// folder's lines, then the note of its DICOMDIR that could not be written (a folder holds that name),
// before the next folder's lines; the other folders get theirs.
TEST_F(Anonymize, FoldersReportInTheirOrderWithTheNoteOfAnUnwritableDicomDir)
{
    const fs::path tree = root_ / "tree";
    const char* const folders[] = {"A", "B", "C"};
    for (const char* folder : folders) {
        fs::create_directories(tree / folder);
        // One image twice: one series, in the order of the names.
        fs::copy_file(kPydicomTestFiles / "dicomdirtests/98892003/MR700/4467", tree / folder / "IM1");
        fs::copy_file(kPydicomTestFiles / "dicomdirtests/98892003/MR700/4467", tree / folder / "IM2");
    }
    fs::create_directories(tree / "B/DICOMDIR");

    const ProgramResult result = RunProgram(
        "/bin/bash", {"-c", "exec \"$0\" \"$@\" 2>&1", KestrovaPath(), "-A", params_, "-f", "tree"}, root_.string(),
        {"DISPLAY", "WAYLAND_DISPLAY"});
    const std::string line = " anonymized successfully.\r\n";
    std::string wanted;
    for (const char* folder : folders) {
        wanted += "The file IM1" + line + "The file IM2" + line;
        if (std::string(folder) == "B")
            wanted += "kestrova: the DICOMDIR of " + (tree / "B").string() +
                      "/ could not be written: a folder holds its name; the old one, if any, is kept\n";
    }
    EXPECT_EQ(WithoutRowNotes(WithoutFinishedLine(result.out)), wanted);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(fs::is_regular_file(tree / "A/DICOMDIR"));
    EXPECT_TRUE(fs::is_directory(tree / "B/DICOMDIR"));
    EXPECT_TRUE(fs::is_regular_file(tree / "C/DICOMDIR"));
}

TEST_F(Anonymize, ParameterFileWithoutRowsWritesNothing)
{
    fs::copy_file(kPydicomTestFiles / "MR_small.dcm", root_ / "a.dcm");
    fs::create_directories(root_ / "folder.txt");
    std::ofstream(root_ / "blank.txt") << "  \n\nr 1 2 3\nzz yy\n";
    // The two rows of blank.txt that give nothing are named before the note that nothing was done.
    for (const auto& [parameters, notes] : {std::pair{"folder.txt", 1u}, std::pair{"blank.txt", 3u}}) {
        const ProgramResult result = RunKestrova({"-a", parameters, "-F", "."}, root_.string());
        EXPECT_EQ(result.out.rfind("Finished in ", 0), 0u) << result.out;
        EXPECT_EQ(Lines(result.err), notes) << result.err;
        EXPECT_FALSE(fs::exists(root_ / "a_anon.dcm")) << parameters;
    }
}

// Parameter files as editors and users write them, for "-a" and "-m": a UTF-8 byte-order mark, Latin-1
// values, and rows the format cannot read, each named with its line while the other rows apply. pydicom
// judges the elements written.
TEST_F(Anonymize, ParameterRowsAreReadOrNamedWithTheirLine)
{
    fs::copy_file(kPydicomTestFiles / "MR_small.dcm", root_ / "a.dcm");
    const auto row = [](int line, const std::string& reason) {
        return "kestrova: the parameter file rows.txt, line " + std::to_string(line) + ": " + reason +
               "; that row is ignored\n";
    };
    const std::string unreadable = "it gives no group and element as two hexadecimal fields";
    struct Case {
        const char* what;
        const char* action;
        std::string rows;
        std::string err;
        std::vector<std::string> elements;  // as the judge takes them: TAG=VALUE, TAG=- for absent
    };
    const Case cases[] = {
        {"byte-order mark", "-a", "\xEF\xBB\xBF" "0010 0010 PN Anonymous\r\n0010 0020 LO 000000\r\n", "",
         {"00100010=Anonymous", "00100020=000000"}},
        {"byte-order mark", "-m", "\xEF\xBB\xBFm 0010 0010 DOE^JOHN\n", "", {"00100010=DOE^JOHN"}},
        {"unreadable rows", "-a",
         "(0010,0010)\n0010 0020 LO 000000\n\n(0010,0040) PN X\nr 1 2 3\n0010 zz\n0010 0040 XY M\n0008 0000\n",
         row(1, "(0010,0010) is one field; the group and the element are written as two: 0010 0010") +
             row(4, "(0010,0040) is one field; the group and the element are written as two: 0010 0040") +
             row(5, "a rectangle row holds four numbers") + row(6, unreadable) +
             row(7, "the VR \"XY\" takes no value from a parameter file") + row(8, "it names (0008,0000), a group length"),
         {"00100010=CompressedSamples^MR1", "00100020=000000", "00100040=F"}},
        {"unreadable rows", "-m", "m (0010,0010) DOE\r\nm 0010 0020 X1\r\nq 0010 0010 X\r\nm 0010\r\nm 0008 1140 X\r\n",
         row(1, "(0010,0010) is one field; the group and the element are written as two: 0010 0010") +
             row(3, "it begins with neither i, m nor r") + row(4, unreadable) +
             row(5, "the dictionary's VR SQ of (0008,1140) takes no value from a parameter file"),
         {"00100010=CompressedSamples^MR1", "00100020=X1"}},
        // The judge reads the value's bytes as Latin-1 and takes its argument as UTF-8.
        {"Latin-1 value", "-a", "0010 0010 PN M\xFCller\n", "", {"00100010=M\xC3\xBCller"}},
        {"Latin-1 value", "-m", "m 0010 0010 PN M\xFCller\n", "", {"00100010=M\xC3\xBCller"}},
    };
    for (const Case& c : cases) {
        const std::string output = std::string("-a") == c.action ? "a_anon.dcm" : "a_mod.dcm";
        fs::remove(root_ / output);
        WriteBytes(root_ / "rows.txt", c.rows);
        const ProgramResult result = RunKestrova({c.action, "rows.txt", "-F", "a.dcm"}, root_.string());
        EXPECT_EQ(result.err, c.err) << c.what << " " << c.action;
        EXPECT_NE(result.out.find("The file a.dcm "), std::string::npos) << c.what << " " << c.action << result.out;
        std::vector<std::string> args{"modified", (root_ / output).string(), "PART10", "64"};
        args.insert(args.end(), c.elements.begin(), c.elements.end());
        EXPECT_EQ(RunPythonCheck(Script("anon_check.py"), args), "ok\n") << c.what << " " << c.action;
    }
}

// A row naming the transfer syntax would label the pixel data a coding it is not in: "-a" and "-A" ignore
// it with a note, whatever it names, and every file keeps the coding it was read in. pydicom, dcmdump,
// dcmtk's or GDCM's decoder and dciodvfy judge the outputs against the samples.
TEST_F(Anonymize, TransferSyntaxRowsAreIgnoredAndEveryFileKeepsItsCoding)
{
    const std::set<std::string> samples{"CT_small.dcm", "JPEG2000.dcm", "SC_rgb_rle.dcm"};
    const std::pair<const char*, const char*> cases[] = {
        {"-A", "0002 0010 UI 1.2.840.10008.1.2"},
        {"-a", "0002 0010 UI 1.2.840.10008.1.2.5"},
        {"-A", "0002 0010 UI 1.2.840.10008.1.2.1.99"},
        {"-a", "0002 0010"},
    };
    const std::string note = "kestrova: the parameter file rows.txt, line 1: it names (0002,0010), the transfer "
                             "syntax, which follows the coding of the pixel data as written (\"-m\" codes files "
                             "anew); that row is ignored\n";
    std::vector<std::string> args{"syntax"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& [action, row] = cases[i];
        SCOPED_TRACE(std::string(action) + " " + row);
        const fs::path folder = root_ / std::to_string(i);
        fs::create_directories(folder);
        for (const std::string& name : samples)
            fs::copy_file(kPydicomTestFiles / name, folder / name);
        WriteBytes(root_ / "rows.txt", std::string(row) + "\n0010 0010 PN Anonymous\n");
        const ProgramResult result = RunKestrova({action, "rows.txt", "-F", folder.string()}, root_.string());
        EXPECT_EQ(result.err, note);
        std::vector<std::string> names;
        ASSERT_TRUE(FileLines(result.out, "anonymized", names)) << result.out;
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), samples);
        for (const std::string& name : samples) {
            const fs::path output = folder / (action[1] == 'A' ? name : MakeAnonOutputName(name));
            args.insert(args.end(), {"-", (kPydicomTestFiles / name).string(), output.string()});
            for (const std::string& error : Errors(output))
                EXPECT_EQ(Errors(kPydicomTestFiles / name).count(error), 1u) << name << ": " << error;
        }
    }
    EXPECT_EQ(RunPythonCheck(Script("anon_check.py"), args), "ok\n");
}

TEST_F(Anonymize, ParameterFilesThatAreNoSmallRegularTextFilesAreRefusedByName)
{
    fs::copy_file(kPydicomTestFiles / "MR_small.dcm", root_ / "a.dcm");
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    std::ofstream(root_ / "large.txt") << "0010 0010\n";
    fs::resize_file(root_ / "large.txt", (16u << 20) + 1);
    // Random bytes (a NUL among them), and rows saved as UTF-16.
    std::string random(65536, '\0');
    std::mt19937 generator(7);
    for (char& byte : random)
        byte = static_cast<char>(generator());
    random[4000] = '\0';
    WriteBytes(root_ / "random.bin", random);
    WriteBytes(root_ / "utf16.txt", std::string("\xFF\xFE" "0\0" "0\0" "1\0" "0\0" " \0" "0\0" "0\0" "1\0" "0\0", 20));
    const char* const notText = "is not a text file (it holds NUL bytes)";
    const std::pair<const char*, const char*> cases[] = {
        {"fifo", "is not a regular file"}, {"/dev/zero", "is not a regular file"}, {"large.txt", "is larger than 16 MB"},
        {"random.bin", notText},           {"utf16.txt", notText}};
    for (const auto& [parameters, why] : cases) {
        for (const char* action : {"-a", "-m"}) {
            const ProgramResult result = RunKestrova({action, parameters, "-F", "a.dcm"}, root_.string());
            EXPECT_EQ(result.exitCode, 0) << action << " " << parameters;
            EXPECT_EQ(result.out.find("The file"), std::string::npos) << result.out;
            EXPECT_EQ(Lines(result.err), 1u) << result.err;
            EXPECT_EQ(result.err.rfind(std::string("kestrova: the parameter file ") + parameters + " " + why, 0), 0u)
                << result.err;
        }
    }
    EXPECT_FALSE(fs::exists(root_ / "a_anon.dcm"));
    EXPECT_FALSE(fs::exists(root_ / "a_mod.dcm"));
}

}  // namespace
