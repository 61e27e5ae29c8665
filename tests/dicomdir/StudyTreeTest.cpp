// The folder scan and the study tree on their own: which names a scan lists and in which order, how
// files are grouped into patients, studies and series and ordered, and the series operations the
// anonymise command and the series model use.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/PythonCheck.h"
#include "cli/SampleFiles.h"
#include "dicomdir/DicomDir.h"
#include "dicomdir/FileNames.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

void Touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

std::vector<std::string> Names(const CFileNames& names)
{
    std::vector<std::string> list;
    for (std::size_t i = 0; i < names.GetCount(); ++i)
        list.push_back(names.GetAt(i));
    return list;
}

// One line per node: patients by name and ID, studies by UID, series by number and size, images by
// file name.
std::string Outline(const CDicomDir& tree)
{
    std::string text;
    const auto add = [&text](const std::wstring& w) { text.append(w.begin(), w.end()); };
    for (std::size_t p = 0; p < tree.GetPatientCount(); ++p) {
        const CDicomDirPatient* patient = tree.GetPatient(p);
        text.append("P ");
        add(patient->GetPatientName());
        text.append("/");
        add(patient->GetPatientID());
        text.append("\n");
        for (std::size_t s = 0; s < patient->GetStudyCount(); ++s) {
            const CDicomDirStudy* study = patient->GetStudy(s);
            text.append(" S ");
            add(study->GetStudyInstanceUID());
            text.append("\n");
            for (std::size_t r = 0; r < study->GetSeriesCount(); ++r) {
                const CDicomDirSeries* series = study->GetSeries(r);
                text.append("  R ");
                add(series->GetSeriesNumber());
                text.append(" ").append(std::to_string(series->GetRows())).append(":");
                for (std::size_t i = 0; i < series->GetImageCount(); ++i)
                    text.append(" ").append(series->GetImageFileName(i));
                text.append("\n");
            }
        }
    }
    return text;
}

class StudyTree : public ::testing::Test {
protected:
    void MakeTreeFiles(const std::string& folder)
    {
        const std::string out = RunPythonCheck(std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/tree_fixtures.py",
                                               {"tree", folder});
        ASSERT_EQ(out, "");
    }
    pyfixture::TempFolder temp_;
};

TEST_F(StudyTree, ScanListsFilesByLengthThenCodeUnitsAndLeavesOutDirectoriesAndNotes)
{
    const fs::path root = temp_.Path();
    for (const char* name : {"IM10", "IM2", "IM1", "DICOMDIR", "dicomdir.old", "report.txt", "A/X", "A/B/Y",
                             "notes.TXT/Z", "DicomDir/W", "B.txt.old/V"})
        Touch(root / name);
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    fs::create_directory_symlink(root / "A", root / "linked");
    fs::create_symlink(root / "IM1", root / "L1");

    CFileNames names;
    ASSERT_TRUE(names.Collect(temp_.Path() + "/", true));
    EXPECT_EQ(Names(names), (std::vector<std::string>{"L1", "A/X", "IM1", "IM2", "IM10", "A/B/Y", "report.txt"}));
    ASSERT_TRUE(names.Collect(temp_.Path() + "/", false));
    EXPECT_EQ(Names(names), (std::vector<std::string>{"L1", "IM1", "IM2", "IM10", "report.txt"}));
    EXPECT_EQ(names.GetAt(names.GetCount()), "");

    // Names of one length are ordered by UTF-16 code units: a surrogate pair (D83D DE00) sorts before
    // U+FF01, though its UTF-8 bytes sort after; and it counts two units.
    names.Clear();
    for (const char* name : {"\xEF\xBC\x81" "a", "\xF0\x9F\x98\x80", "\xEE\x80\x80"})
        names.AddIfNew(name);
    names.SortByLength();
    EXPECT_EQ(Names(names), (std::vector<std::string>{"\xEE\x80\x80", "\xF0\x9F\x98\x80", "\xEF\xBC\x81" "a"}));

    EXPECT_TRUE(names.AddIfNew("\xEE\x80\x80"));
    EXPECT_EQ(names.GetCount(), 3u);
    names.AddIfNew("im1");
    names.AddIfNew("IM1");
    EXPECT_EQ(names.GetCount(), 5u);

    const fs::path empty = root / "empty";
    fs::create_directory(empty);
    EXPECT_FALSE(names.Collect(empty.string() + "/", true));
    EXPECT_EQ(names.GetCount(), 0u);
    EXPECT_FALSE(names.Collect(temp_.Path() + "/none/", true));
}

TEST_F(StudyTree, GroupsByPatientStudySeriesAndSizeAndOrdersByNumbers)
{
    ASSERT_NO_FATAL_FAILURE(MakeTreeFiles(temp_.Path()));
    // DICOMDIRs are no part of a tree, one with an empty record sequence included; other files that do
    // not read as DICOM are left out too.
    fs::copy_file(kPydicomTestFiles / "dicomdirtests/DICOMDIR-empty.dcm", temp_ / "emptydir");
    fs::copy_file(kPydicomTestFiles / "dicomdirtests/DICOMDIR", temp_ / "dir2");
    Touch(temp_ / "zz.txt");

    CDicomDir tree;
    tree.LoadFolder(temp_.Path(), false, false);
    EXPECT_EQ(tree.GetRootFolder(), temp_.Path() + "/");
    // Series Numbers A (0), 2, 10; within a series no Instance Number first, -1 last; other Rows and
    // Columns (h) a series of its own with the same UID; the same SOP Instance UID (a, i) twice listed;
    // files without Series Instance UID (j, k) one series; names differing in case (f) another patient.
    EXPECT_EQ(Outline(tree), "P Doe^J/1\n"
                             " S 1.1\n"
                             "  R A 8: c\n"
                             "  R 2 8: b\n"
                             "  R 10 8: a i g\n"
                             "  R 10 16: h\n"
                             " S 1.2\n"
                             "  R 1 8: d\n"
                             " S 1.4\n"
                             "  R 1 8: k j\n"
                             "P Doe^J/2\n"
                             " S 1.3\n"
                             "  R 1 8: e\n"
                             "P DOE^J/1\n"
                             " S 1.1\n"
                             "  R 1 8: f\n");

    // A list builds the same tree with the paths as names and no root folder.
    CDicomDir listed;
    std::vector<std::string> paths;
    for (const char* name : {"c", "b", "a", "i", "g", "emptydir"})
        paths.push_back(temp_ / name);
    listed.BuildFromList(paths);
    EXPECT_EQ(listed.GetRootFolder(), "");
    ASSERT_EQ(listed.GetPatientCount(), 1u);
    EXPECT_EQ(listed.GetPatient(0)->GetStudy(0)->GetSeries(2)->GetImageFileName(0), temp_ / "a");
    EXPECT_EQ(listed.GetPatient(1), nullptr);
}

TEST_F(StudyTree, RelativeToParentNamesStartWithTheFolderAndTheRootHasNoParent)
{
    const fs::path folder = fs::path(temp_.Path()) / "Case1";
    fs::create_directories(folder / "SER2");
    fs::copy_file(kPydicomTestFiles / "CT_small.dcm", folder / "IM0001");
    fs::copy_file(kPydicomTestFiles / "MR_small.dcm", folder / "SER2" / "IM0001");

    for (const std::string& spelling : {folder.string(), folder.string() + "/", folder.string() + "/SER2/.."}) {
        CDicomDir tree;
        tree.LoadFolder(spelling, true, true);
        EXPECT_EQ(tree.GetRootFolder(), temp_.Path() + "/");
        ASSERT_EQ(tree.GetPatientCount(), 2u) << spelling;
        EXPECT_EQ(tree.GetPatient(0)->GetStudy(0)->GetSeries(0)->GetImageFileName(0), "Case1/IM0001");
        EXPECT_EQ(tree.GetPatient(1)->GetStudy(0)->GetSeries(0)->GetImageFileName(0), "Case1/SER2/IM0001");
    }
    // A relative folder is taken from the current folder.
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    CDicomDir here;
    here.LoadFolder(".", false, true);
    fs::current_path(before);
    ASSERT_EQ(here.GetPatientCount(), 1u);
    EXPECT_EQ(here.GetPatient(0)->GetStudy(0)->GetSeries(0)->GetImageFileName(0), "Case1/IM0001");

    CDicomDir root;
    root.LoadFolder("/", true, true);
    EXPECT_EQ(root.GetPatientCount(), 0u);
    root.LoadFolder("", true, false);
    EXPECT_EQ(root.GetPatientCount(), 0u);
}

TEST_F(StudyTree, SeriesCopyRenameRemoveAndSelection)
{
    ASSERT_NO_FATAL_FAILURE(MakeTreeFiles(temp_.Path()));
    CDicomDir tree;
    tree.LoadFolder(temp_.Path(), false, false);
    ASSERT_TRUE(tree.SelectSeries(0, 0, 2));
    CDicomDirSeries* series = tree.GetSelectedSeries();
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->GetImageCount(), 3u);
    EXPECT_FALSE(tree.SelectSeries(0, 0, 4));
    EXPECT_FALSE(tree.SelectSeries(3, 0, 0));
    EXPECT_EQ(series->GetImageType(0), L"DERIVED\\SECONDARY\\OTHER");
    EXPECT_EQ(series->GetImageFileName(3), "");
    EXPECT_EQ(series->GetImageType(3), L"");

    CDicomDirSeries copy(series->owner);
    copy.CopyFrom(*series);
    EXPECT_EQ(copy.GetImageCount(), 3u);
    EXPECT_EQ(copy.GetImageType(0), L"");
    EXPECT_EQ(copy.GetImage(2)->sopClassUid, L"1.2.840.10008.5.1.4.1.1.4");
    EXPECT_EQ(copy.GetImage(2)->orderKey, 0xFFFFFFFFu);
    EXPECT_EQ(copy.GetRootFolder(), temp_.Path() + "/");

    // Names differing in case are other files on this system.
    series->RenameImage("A", "x");
    EXPECT_EQ(series->GetImageFileName(0), "a");
    series->RenameImage("a", "x");
    EXPECT_EQ(series->GetImageFileName(0), "x");
    series->RemoveImage("I");
    EXPECT_EQ(series->GetImageCount(), 3u);
    for (const char* name : {"x", "i", "g"})
        series->RemoveImage(name);
    EXPECT_EQ(series->GetImageCount(), 0u);
    EXPECT_EQ(tree.GetSelectedSeries(), nullptr);
    EXPECT_FALSE(tree.SelectSeries(0, 0, 2));
    // Without records the class comes from the modality (MR), else from the first table record, whose
    // modality is empty and whose class is empty.
    EXPECT_EQ(series->GetSOPClassUID(), L"1.2.840.10008.5.1.4.1.1.4");
    CDicomDirSeries blank(nullptr);
    EXPECT_EQ(blank.GetSOPClassUID(), L"");
    EXPECT_EQ(blank.GetRootFolder(), "");
}

}  // namespace
