// "-t": one UTF-16LE text file per DICOM file, each line judged against pydicom's walk of the file, with
// the names, lines and passes-over of the command.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "SampleFiles.h"
#include "cli/HeaderExport.h"

namespace fs = std::filesystem;

namespace {

const std::string kJudge = KESTROVA_SOURCE_DIR "/tests/cli/header_text.py";

// ASCII text as UTF-16LE bytes.
std::string Utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

TEST(HeaderTextPath, ReplacesTheDotsOfTheFileNameOnly)
{
    EXPECT_EQ(HeaderTextPath("/data/IM0001.dcm"), "/data/IM0001_dcm.txt");
    EXPECT_EQ(HeaderTextPath("/data/IM0001"), "/data/IM0001.txt");
    EXPECT_EQ(HeaderTextPath("/data/x.y.dcm"), "/data/x_y_dcm.txt");
    EXPECT_EQ(HeaderTextPath("/scans.old/IM"), "/scans.old/IM.txt");
    EXPECT_EQ(HeaderTextPath("rel/a.b"), "rel/a_b.txt");
    EXPECT_EQ(HeaderTextPath("bare.dcm"), "bare_dcm.txt");
}

TEST(WriteHeaderText, RefusesWithoutADataSetOrAWritableFile)
{
    EXPECT_FALSE(WriteHeaderText("/tmp/kestrova-never-written.txt", nullptr));
    EXPECT_FALSE(fs::exists("/tmp/kestrova-never-written.txt"));
    EXPECT_FALSE(ExportHeaderFile("/nonexistent/IM.dcm"));
}

class HeaderExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kestrova-header-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = fs::canonical(pattern);
        fs::create_directories(root_ / "sub");
        fs::copy_file(kPydicomFiles / "charset_files" / "chrH31.dcm", root_ / "chrH31.dcm");
        fs::copy_file(kPydicomFiles / "test_files" / "rtplan.dcm", root_ / "sub" / "plan.v2.dcm");
        fs::copy_file(kPydicomFiles / "test_files" / "ExplVR_BigEnd.dcm", root_ / "sub" / "bigend");
        fs::copy_file(kPydicomFiles / "test_files" / "dicomdirtests" / "DICOMDIR", root_ / "DICOMDIR");
        std::ofstream(root_ / "notes.txt") << "not DICOM\n";
        WriteBytes(root_ / "bad.dcm", UndecodableFile());
    }
    void TearDown() override { fs::remove_all(root_); }

    std::set<std::string> TextFiles() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(root_))
            if (entry.path().extension() == ".txt" && entry.path().filename() != "notes.txt")
                names.insert(fs::relative(entry.path(), root_).string());
        return names;
    }

    fs::path root_;
};

TEST_F(HeaderExport, WritesOneUtf16TextPerDicomFileThatPydicomConfirms)
{
    // bad.dcm's frames do not decode; its header is exported all the same.
    const std::string expected = "The file " + (root_ / "bad.dcm").string() + " exported successfully.\r\n" +
                                 "The file " + (root_ / "chrH31.dcm").string() + " exported successfully.\r\n" +
                                 "The file " + (root_ / "sub/bigend").string() + " exported successfully.\r\n" +
                                 "The file " + (root_ / "sub/plan.v2.dcm").string() + " exported successfully.\r\n";
    for (int run = 0; run < 2; ++run) {  // the second run overwrites, and does not list the text files
        const ProgramResult result = RunKestrova({"-t", "-f", root_.string()}, root_.string());
        ASSERT_EQ(result.out.rfind(expected + "Finished in ", 0), 0u) << result.out;
        EXPECT_EQ(result.out.find("The file ", expected.size()), std::string::npos) << result.out;
    }
    EXPECT_EQ(TextFiles(),
              (std::set<std::string>{"bad_dcm.txt", "chrH31_dcm.txt", "sub/bigend.txt", "sub/plan_v2_dcm.txt"}));

    // Every line against pydicom's walk of its file: the pixel data group is not listed, the Japanese
    // name comes out as UTF-16 text, a big-endian file's numbers as they are.
    for (const auto& [text, dicom] : std::vector<std::pair<std::string, std::string>>{
             {"bad_dcm.txt", "bad.dcm"},
             {"chrH31_dcm.txt", "chrH31.dcm"},
             {"sub/bigend.txt", "sub/bigend"},
             {"sub/plan_v2_dcm.txt", "sub/plan.v2.dcm"}})
        EXPECT_EQ(RunPythonCheck(kJudge, {(root_ / text).string(), (root_ / dicom).string()}), "") << text;

    // Nested items are indented by a tab per level; the first line has none.
    const std::string plan = ReadBytes(root_ / "sub/plan_v2_dcm.txt");
    EXPECT_EQ(plan.substr(0, 6), "\xFF\xFE" + Utf16("(0"));
    EXPECT_NE(plan.find(Utf16("\r\n\t(FFFE,E000)\t")), std::string::npos);
    EXPECT_NE(plan.find(Utf16("\r\n\t\t(300A,0012)\t")), std::string::npos);
}

TEST_F(HeaderExport, ATextFileThatCannotBeWrittenGetsNoLine)
{
    fs::create_directory(root_ / "chrH31_dcm.txt");  // stands where the text file would go
    const ProgramResult result = RunKestrova({"-t", "-F", root_.string() + "/"}, root_.string());
    EXPECT_EQ(result.out.rfind("The file " + (root_ / "bad.dcm").string() + " exported successfully.\r\nFinished in ", 0),
              0u)
        << result.out;
    EXPECT_TRUE(fs::is_empty(root_ / "chrH31_dcm.txt"));
    EXPECT_NE(result.err.find((root_ / "chrH31_dcm.txt").string() + " is kept (a folder); nothing was written for " +
                              (root_ / "chrH31.dcm").string()),
              std::string::npos)
        << result.err;

    const ProgramResult one = RunKestrova({"-t", "-F", "sub/bigend"}, root_.string());
    EXPECT_EQ(one.out.rfind("The file sub/bigend exported successfully.\r\nFinished in ", 0), 0u) << one.out;
    EXPECT_TRUE(fs::exists(root_ / "sub/bigend.txt"));
}

TEST_F(HeaderExport, ListsTheHeaderWhateverThePixelDataHolds)
{
    const std::string mr = ReadBytes(kPydicomTestFiles / "MR_small.dcm");
    const std::string jpeg = ReadBytes(kPydicomTestFiles / "JPEG2000.dcm");
    const std::string nopixels = WithoutPixelData(mr);
    const std::string damaged = WithDamagedFragment(jpeg, 0, FragmentDamage::Garble);
    ASSERT_FALSE(nopixels.empty());
    ASSERT_FALSE(damaged.empty());
    const fs::path folder = root_ / "pixels";
    fs::create_directory(folder);
    WriteBytes(folder / "mr", mr);
    WriteBytes(folder / "nopixels", nopixels);
    WriteBytes(folder / "jpeg", jpeg);
    WriteBytes(folder / "damaged", damaged);

    const ProgramResult result = RunKestrova({"-t", "-F", folder.string()}, root_.string());
    for (const char* name : {"damaged", "jpeg", "mr", "nopixels"})
        EXPECT_NE(result.out.find("The file " + (folder / name).string() + " exported successfully."),
                  std::string::npos)
            << name << "\n" << result.out;
    EXPECT_EQ(result.err, "");

    // The pixel data is never listed, so the texts do not tell these files apart.
    const std::string mrText = ReadBytes(folder / "mr.txt");
    EXPECT_NE(mrText.find(Utf16("(0028,0010)")), std::string::npos);
    EXPECT_EQ(mrText.find(Utf16("(7FE0,0010)")), std::string::npos);
    EXPECT_TRUE(ReadBytes(folder / "nopixels.txt") == mrText);
    EXPECT_TRUE(ReadBytes(folder / "damaged.txt") == ReadBytes(folder / "jpeg.txt"));
}

// Values stored as UN are shown as their dictionary VR reads them (Rows as its number), the VR as stored.
TEST_F(HeaderExport, ValuesStoredAsUnknownShowAsTheirDictionaryVrReadsThem)
{
    const fs::path folder = root_ / "unknown";
    fs::create_directory(folder);
    ASSERT_EQ(RunPythonCheck(KESTROVA_SOURCE_DIR "/tests/cli/image_export.py", {"unknown", folder.string()}), "");
    RunKestrova({"-t", "-F", folder.string()}, root_.string());
    EXPECT_EQ(RunPythonCheck(kJudge, {(folder / "un_dcm.txt").string(), (folder / "un.dcm").string()}), "");
    const std::string text = ReadBytes(folder / "un_dcm.txt");
    EXPECT_NE(text.find(Utf16("VR: UN\tLength: 2\t Value: 128 \r\n")), std::string::npos);
}

// UL values at and past 2^31 as the unsigned numbers they are, stored as UL or as UN; tags of AT stored as
// UN as tags; a deflated file's meta group as the file holds it, not as its inflated copy reads.
TEST_F(HeaderExport, ValuesShowAsTheFileStoresThem)
{
    const fs::path folder = root_ / "values";
    fs::create_directory(folder);
    ASSERT_EQ(RunPythonCheck(kJudge, {"values", folder.string()}), "");
    RunKestrova({"-t", "-F", folder.string()}, root_.string());
    for (const std::string name : {"explicit", "unknown", "deflated"})
        EXPECT_EQ(RunPythonCheck(kJudge, {(folder / (name + "_dcm.txt")).string(), (folder / (name + ".dcm")).string()}),
                  "")
            << name;
}

TEST_F(HeaderExport, NeverWritesOverADicomFile)
{
    // "IM1.txt" is the text file name of "IM1", and here it is a DICOM file of the run.
    const fs::path folder = root_ / "clash";
    fs::create_directory(folder);
    fs::copy_file(kPydicomTestFiles / "MR_small.dcm", folder / "IM1");
    fs::copy_file(kPydicomTestFiles / "CT_small.dcm", folder / "IM1.txt");
    const std::string dicom = ReadBytes(folder / "IM1.txt");

    const ProgramResult result = RunKestrova({"-t", "-F", folder.string()}, root_.string());
    EXPECT_EQ(ReadBytes(folder / "IM1.txt"), dicom);
    EXPECT_EQ(result.out.find("The file " + (folder / "IM1").string() + " exported"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("The file " + (folder / "IM1.txt").string() + " exported successfully."),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(fs::exists(folder / "IM1_txt.txt"));
    EXPECT_NE(result.err.find((folder / "IM1.txt").string() + " is kept (an input of this run); nothing was written for " +
                              (folder / "IM1").string()),
              std::string::npos)
        << result.err;

    // The same when IM1 is the one target: IM1.txt is a DICOM file all the same.
    const ProgramResult one = RunKestrova({"-t", "-F", "clash/IM1"}, root_.string());
    EXPECT_EQ(ReadBytes(folder / "IM1.txt"), dicom);
    EXPECT_NE(one.err.find("clash/IM1.txt"), std::string::npos) << one.err;
}

}  // namespace
