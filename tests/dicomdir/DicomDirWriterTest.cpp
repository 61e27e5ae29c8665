// The DICOMDIR writer reads each file of the tree again: a file that changed since the tree read it is
// handed back with the reason and has no record, and the DICOMDIR of the rest loads in pydicom.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/PythonCheck.h"
#include "cli/SampleFiles.h"
#include "dicomdir/DicomDir.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

// Between the tree's read and the writer's, each file but the last of one series turns into something
// the writer cannot take: gone, a pipe (which must not hold the writer up), a folder, a link to a
// folder, text. The first of them would have given the series its upper records.
TEST(DicomDirWriter, FilesThatChangedSinceTheTreeReadThemAreNamedWithTheReason)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path folder = fs::path(temp.Path()) / "series";
    fs::create_directory(folder);
    ASSERT_EQ(RunPythonCheck(std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/tree_fixtures.py",
                             {"series", folder.string(), "6"}),
              "");
    CDicomDir tree;
    tree.LoadFolder(folder.string(), false, false);
    ASSERT_EQ(tree.GetPatientCount(), 1u);
    ASSERT_TRUE(tree.GetPassedOver().empty());

    fs::remove(folder / "im1");
    fs::remove(folder / "im2");
    ASSERT_EQ(::mkfifo((folder / "im2").c_str(), 0600), 0);
    fs::remove(folder / "im3");
    fs::create_directory(folder / "im3");
    fs::remove(folder / "im4");
    fs::create_directory_symlink(temp.Path(), folder / "im4");
    WriteBytes(folder / "im5", "not DICOM\n");

    std::vector<PassedOver> leftOut;
    ::alarm(60);  // a writer that opened the pipe would wait for ever
    const bool written = tree.WriteDicomDir(leftOut);
    ::alarm(0);
    ASSERT_TRUE(written);
    const std::pair<const char*, std::string> expected[] = {
        {"im1", "No such file or directory"}, {"im2", kNotRegularFileReason}, {"im3", kNotRegularFileReason},
        {"im4", kNotRegularFileReason},       {"im5", "its data set is damaged or cut short"},
    };
    ASSERT_EQ(leftOut.size(), std::size(expected));
    for (std::size_t i = 0; i < leftOut.size(); ++i) {
        EXPECT_EQ(leftOut[i].path, (folder / expected[i].first).string());
        EXPECT_EQ(leftOut[i].reason, expected[i].second) << expected[i].first;
    }
    EXPECT_EQ(RunPythonCheck(std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/dicomdir_check.py",
                             {"layout", (folder / "DICOMDIR").string(), "1"}),
              "");
}

}  // namespace
