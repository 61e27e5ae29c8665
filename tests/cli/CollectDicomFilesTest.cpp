// The target step and the folder walker: which files of a tree are listed, in which order, and what a
// target that is neither a DICOM file nor a folder prints.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/CollectDicomFiles.h"

namespace fs = std::filesystem;

namespace {

// The samples are pydicom's test files, copied into a temporary tree so that no test walks or
// changes the originals.
const fs::path kSamples = fs::path(PYDICOM_DATA_DIR) / "test_files";

// Gives the working folder, or an empty string if getcwd fails, so tests can check that a walk
// leaves the current folder where it was.
std::string CurrentFolder()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// A tree of copied samples:
//   DICOMDIR  a.txt  b.dcm  fifo  link-file.dcm -> b.dcm  link-sub -> sub  sub/c.dcm  sub/deeper/d  z.dcm
class CollectDicomFilesTest : public ::testing::Test {
protected:
    // Builds the tree once for the suite; canonical resolves any link in the mkdtemp path so that
    // the paths built by P match the ones the walker lists. DICOMDIR, a.txt and the fifo are the
    // entries the main walk leaves out.
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/kestrova-walk-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = fs::canonical(pattern);
        fs::create_directories(root_ / "sub" / "deeper");
        fs::copy_file(kSamples / "dicomdirtests" / "DICOMDIR", root_ / "DICOMDIR");
        std::ofstream(root_ / "a.txt") << "not DICOM\n";
        fs::copy_file(kSamples / "CT_small.dcm", root_ / "b.dcm");
        ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0600), 0);
        fs::create_symlink("b.dcm", root_ / "link-file.dcm");
        fs::create_directory_symlink("sub", root_ / "link-sub");
        fs::copy_file(kSamples / "MR_small.dcm", root_ / "sub" / "c.dcm");
        fs::copy_file(kSamples / "ExplVR_LitEndNoMeta.dcm", root_ / "sub" / "deeper" / "d");
        fs::copy_file(kSamples / "MR_small_bigendian.dcm", root_ / "z.dcm");
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }

    static std::string P(const std::string& relative) { return (root_ / relative).string(); }

    static fs::path root_;
};

fs::path CollectDicomFilesTest::root_;

TEST_F(CollectDicomFilesTest, WalksSubFoldersInPlaceOfTheirEntryAndNeverThroughALinkToAFolder)
{
    const std::string before = CurrentFolder();
    std::vector<std::string> list;
    // Depth 1 descends into sub folders, listing each one's files where the folder's own entry
    // sorts (between link-file.dcm and z.dcm). link-file.dcm is listed as a link to a file, while
    // link-sub is never followed.
    ASSERT_TRUE(CollectTargetFiles(list, root_.string(), 1));
    EXPECT_EQ(list, (std::vector<std::string>{P("b.dcm"), P("link-file.dcm"), P("sub/c.dcm"), P("sub/deeper/d"),
                                              P("z.dcm")}));
    EXPECT_EQ(CurrentFolder(), before);

    list.clear();
    // A trailing slash yields the same paths without a doubled separator, and depth 0 keeps only
    // the top level.
    ASSERT_TRUE(CollectTargetFiles(list, root_.string() + "/", 0));
    EXPECT_EQ(list, (std::vector<std::string>{P("b.dcm"), P("link-file.dcm"), P("z.dcm")}));
}

// The header facts the transcoding commands take from the collection instead of reading each header
// again: one per listed file, in list order, for a folder walk and for a single file alike.
TEST_F(CollectDicomFilesTest, HeadersFollowTheListForFoldersAndASingleFile)
{
    std::vector<std::string> list;
    std::vector<CollectedHeader> headers;
    ASSERT_TRUE(CollectTargetFiles(list, root_.string(), 1, DicomWalk::Main, &headers));
    ASSERT_EQ(headers.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(headers[i].fileSize, fs::file_size(list[i])) << list[i];
        EXPECT_GT(headers[i].memoryEstimate, 0u) << list[i];
    }
    struct Expected {
        const char* file;
        bool littleEndian, part10, native;
    };
    // The three samples differ in byte order and Part 10 header. Each is looked up by path, so the
    // check does not depend on where it falls in the list.
    const Expected expected[] = {{"b.dcm", true, true, true},
                                 {"sub/deeper/d", true, false, true},
                                 {"z.dcm", false, true, true}};
    for (const Expected& e : expected) {
        const auto at = std::find(list.begin(), list.end(), P(e.file));
        ASSERT_NE(at, list.end()) << e.file;
        const CollectedHeader& h = headers[size_t(at - list.begin())];
        EXPECT_EQ(h.littleEndian, e.littleEndian) << e.file;
        EXPECT_EQ(h.hasPart10Header, e.part10) << e.file;
        EXPECT_EQ(h.nativeTransferSyntax, e.native) << e.file;
    }

    // A second collection starts the headers afresh; a file as the target gives its own.
    ASSERT_TRUE(CollectTargetFiles(list, P("z.dcm"), 0, DicomWalk::Main, &headers));
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_FALSE(headers[0].littleEndian);
    EXPECT_EQ(headers[0].fileSize, fs::file_size(P("z.dcm")));
}

TEST_F(CollectDicomFilesTest, TheNewUidsWalkKeepsTheDicomdir)
{
    std::vector<std::string> list;
    // AnyKind is the only walk here that lists the DICOMDIR. Unbuffered lists the same files as
    // the main walk.
    CollectDicomFiles(list, root_.string(), 0, DicomWalk::AnyKind);
    EXPECT_EQ(list, (std::vector<std::string>{P("DICOMDIR"), P("b.dcm"), P("link-file.dcm"), P("z.dcm")}));
    list.clear();
    CollectDicomFiles(list, root_.string(), 0, DicomWalk::Unbuffered);
    EXPECT_EQ(list, (std::vector<std::string>{P("b.dcm"), P("link-file.dcm"), P("z.dcm")}));
}

TEST_F(CollectDicomFilesTest, RelativeTargetsAreWalkedLikeAbsoluteOnes)
{
    const std::string before = CurrentFolder();
    // From inside sub, every relative spelling of that folder must give the same absolute paths as
    // the walk from the root.
    ASSERT_EQ(chdir((root_ / "sub").c_str()), 0);
    const std::vector<std::string> expected{P("sub/c.dcm"), P("sub/deeper/d")};
    for (const char* target : {".", "./", "../sub", "deeper/.."}) {
        std::vector<std::string> list;
        EXPECT_TRUE(CollectTargetFiles(list, target, 1));
        EXPECT_EQ(list, expected) << target;
    }
    std::vector<std::string> list;
    EXPECT_TRUE(CollectTargetFiles(list, "..", 0));
    EXPECT_EQ(list, (std::vector<std::string>{P("b.dcm"), P("link-file.dcm"), P("z.dcm")}));
    // A DICOM file as the target is the whole list, exactly as typed (a DICOMDIR too).
    for (const char* target : {"c.dcm", "../DICOMDIR", "./deeper/d"}) {
        // For a single file, the list holds the target exactly as typed, relative and undotted as
        // given.
        EXPECT_TRUE(CollectTargetFiles(list, target, 1));
        EXPECT_EQ(list, std::vector<std::string>{target});
    }
    // The walks must not have moved the working folder; it is restored only after this check.
    EXPECT_EQ(CurrentFolder(), (root_ / "sub").string());
    ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST_F(CollectDicomFilesTest, ATargetThatIsNeitherPrintsInvalidDirectory)
{
    // The list starts non-empty to show that a failure empties it. "%s%n" checks that the target
    // is printed as typed, after the message and without a trailing newline.
    for (const std::string& target : {P("missing"), P("a.txt"), P("fifo"), std::string("%s%n")}) {
        std::vector<std::string> list{"stale"};
        testing::internal::CaptureStdout();
        EXPECT_FALSE(CollectTargetFiles(list, target, 1));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid Directory\r\n" + target);
        EXPECT_TRUE(list.empty());
    }
}

TEST_F(CollectDicomFilesTest, AFolderThatCannotBeEnteredAddsNothing)
{
    // The superuser can still enter a folder whose permissions are none, so the test would prove
    // nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "folder permissions do not bind the superuser";
    const fs::path locked = root_ / "sub" / "deeper";
    fs::permissions(locked, fs::perms::none);
    std::vector<std::string> list;
    CollectDicomFiles(list, (root_ / "sub").string(), 1);
    // Access is restored before the check so that TearDownTestSuite can remove the tree.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(list, std::vector<std::string>{P("sub/c.dcm")});
}

}  // namespace
