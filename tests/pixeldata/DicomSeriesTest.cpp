// The series model over small series made with pydicom: Instance Number order, members that went
// missing or do not load, one view per frame with the views owning the frames, distinct files,
// ultrasound frame ranges, the localizer search and the frame list's edges. Frame views on their own
// at the end.

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PythonFixture.h"
#include "dicomdir/DicomDir.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/DicomSeries.h"
#include "pixeldata/FrameView.h"

namespace fs = std::filesystem;

namespace {

class SeriesModel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new pyfixture::TempFolder();
        made_ = folder_->Ok() &&
                pyfixture::RunPythonScript("series_fixtures.py", {folder_->Path()}, *folder_ / "log.txt");
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(made_) << pyfixture::ReadText(*folder_ / "log.txt"); }

    static std::string Folder(const std::string& name) { return *folder_ / name; }

    // The tree of the folder and the series of its first (or the given) tree series.
    bool Load(const std::string& name, CDicomSeries& series, std::size_t seriesIndex = 0)
    {
        tree_.LoadFolder(Folder(name), false, false);
        series.tree = &tree_;
        return series.Load(0, 0, seriesIndex);
    }

    static std::vector<int32_t> InstanceNumbers(CDicomSeries& series)
    {
        std::vector<int32_t> numbers;
        for (uint64_t i = 0; i < series.CountFiles(); ++i)
            numbers.push_back(series.GetFile(i)->instanceNumber);
        return numbers;
    }

    CDicomDir tree_;
    static pyfixture::TempFolder* folder_;
    static bool made_;
};

pyfixture::TempFolder* SeriesModel::folder_ = nullptr;
bool SeriesModel::made_ = false;

TEST_F(SeriesModel, FilesFollowTheirInstanceNumbersAsSignedValues)
{
    CDicomSeries series;
    ASSERT_TRUE(Load("order", series));
    // The tree puts -1 last (unsigned order); the series sorts it first.
    EXPECT_EQ(tree_.GetSelectedSeries()->GetImageFileName(2), "a.dcm");
    EXPECT_EQ(InstanceNumbers(series), (std::vector<int32_t>{-1, 1, 2}));
    // Header copies go with their files and hold no pixel data; the files, whose frames are all
    // images now, no longer hold their coded pixels either.
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_NE(series.GetHeaderCopy(i), nullptr);
        EXPECT_EQ(series.GetHeaderCopy(i)->instanceNumber, series.GetFile(i)->instanceNumber);
        EXPECT_EQ(series.GetHeaderCopy(i)->FindTag(0x7FE0, 0x0010), nullptr);
        EXPECT_NE(series.GetFile(i)->GetFrame(0), nullptr);
        EXPECT_EQ(series.GetFile(i)->FindTag(0x7FE0, 0x0010), nullptr);
    }
}

TEST_F(SeriesModel, OneFileWithoutInstanceNumberKeepsTheTreeOrder)
{
    CDicomSeries series;
    ASSERT_TRUE(Load("unnumbered", series));
    ASSERT_EQ(series.CountFiles(), 3u);
    for (uint64_t i = 0; i < 3; ++i)
        EXPECT_EQ(series.GetFile(i)->fileName, tree_.GetSelectedSeries()->GetImageFileName(i)) << i;
}

TEST_F(SeriesModel, MembersThatAreGoneOrDoNotLoadAreDropped)
{
    const fs::path members = Folder("members");
    CDicomSeries series;
    tree_.LoadFolder(members.string(), false, false);
    fs::remove(members / "m1.dcm");
    fs::remove(members / "m3.dcm");
    pyfixture::WriteBytes((members / "m4.dcm").string(), "not DICOM", 9);
    series.tree = &tree_;
    ASSERT_TRUE(series.Load(0, 0, 0));
    EXPECT_EQ(series.CountFiles(), 2u);
    EXPECT_EQ(series.GetFrameViewCount(), 2u);
    EXPECT_EQ(InstanceNumbers(series), (std::vector<int32_t>{1, 3}));

    // With every file gone a load fails and the series keeps what it held.
    fs::remove(members / "m0.dcm");
    fs::remove(members / "m2.dcm");
    fs::remove(members / "m4.dcm");
    EXPECT_FALSE(series.Load(0, 0, 0));
    EXPECT_EQ(series.CountFiles(), 2u);
    EXPECT_TRUE(series.IsLoaded());
}

TEST_F(SeriesModel, OneViewPerFrameAndTheViewsOwnTheFrames)
{
    CDicomSeries series;
    ASSERT_TRUE(Load("stack", series));
    EXPECT_TRUE(series.IsMultiFrame());
    ASSERT_EQ(series.GetFrameViewCount(), 11u);
    ASSERT_EQ(series.CountFiles(), 2u);
    EXPECT_EQ(series.GetFile(0)->numberOfFrames, 10);
    EXPECT_EQ(series.GetFile(1)->fileName, "single.dcm");
    EXPECT_EQ(series.GetFile(2), nullptr);
    for (int32_t p = 0; p < 11; ++p) {
        FrameView* view = series.GetFrameView(p);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->fileIndex, p < 10 ? 0 : 1);
        EXPECT_EQ(view->frameIndex, p < 10 ? p : 0);
        ASSERT_NE(view->GetImage(), nullptr);
        // The file hands out the very image the view owns.
        EXPECT_EQ(view->GetImage(), series.GetFile(view->fileIndex)->GetFrame(uint32_t(view->frameIndex)));
        EXPECT_EQ(view->width, 64);
    }
    EXPECT_FALSE(series.GetFile(0)->ownsFrames);
    EXPECT_EQ(series.GetFrameView(11), nullptr);
    EXPECT_EQ(series.GetFrameView(-1), nullptr);
    EXPECT_EQ(series.GetCurrentFrameView(), series.GetFrameView(0));
    EXPECT_EQ(series.GetFirstFrameIndex(), 0);
    EXPECT_EQ(series.GetLastFrameIndex(), 10);
    EXPECT_EQ(series.GetFrameRanges(), (std::vector<std::pair<int64_t, int64_t>>{{0, 10}}));
    EXPECT_EQ(series.GetCalibrationKind(), 1);  // MR_small has pixel spacing
    std::string folder;
    EXPECT_EQ(series.GetFolder(folder), Folder("stack") + "/");
}

TEST_F(SeriesModel, AFileWithoutFramesHasOneViewWithoutImage)
{
    CDicomSeries series;
    ASSERT_TRUE(Load("noframes", series));
    ASSERT_EQ(series.GetFrameViewCount(), 2u);
    FrameView* empty = series.GetFrameView(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->file->FindTag(0x7FE0, 0x0010), nullptr);
    EXPECT_EQ(empty->GetImage(), nullptr);
    // Its size comes from the data set.
    EXPECT_EQ(empty->width, 64);
    EXPECT_EQ(empty->height, 64);
    EXPECT_NE(series.GetFrameView(1)->GetImage(), nullptr);
}

TEST_F(SeriesModel, UltrasoundStacksFromDimensionIndexValues)
{
    using Ranges = std::vector<std::pair<int64_t, int64_t>>;
    const struct {
        const char* folder;
        Ranges ranges;
    } cases[] = {
        {"us4", {{0, 1}, {2, 3}}},
        {"us3", {{0, 1}, {2, 2}}},
        {"usempty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        CDicomSeries series;
        ASSERT_TRUE(Load(c.folder, series));
        EXPECT_TRUE(series.IsUltrasound());
        EXPECT_EQ(series.GetFrameRanges(), c.ranges);
    }
}

TEST_F(SeriesModel, LocalizerOfTheSameFrameOfReference)
{
    for (const char* name : {"localizer", "selfscout"}) {
        SCOPED_TRACE(name);
        tree_.LoadFolder(Folder(name), false, false);
        const CDicomDirStudy* study = tree_.GetPatient(0)->GetStudy(0);
        std::size_t axial = study->GetSeriesCount();
        for (std::size_t s = 0; s < study->GetSeriesCount(); ++s)
            if (study->GetSeries(s)->GetImageCount() == 2)
                axial = s;
        ASSERT_LT(axial, study->GetSeriesCount());
        CDicomSeries series;
        series.tree = &tree_;
        ASSERT_TRUE(series.Load(0, 0, axial));
        EXPECT_TRUE(series.IsCT());
        if (std::string(name) == "selfscout") {
            // A series that calls itself a scout looks for no localizer.
            EXPECT_EQ(series.GetLocalizer(), nullptr);
            continue;
        }
        // The "topogram" series has another frame of reference; the "SCOUT" one is taken.
        CDicomSeries* localizer = series.GetLocalizer();
        ASSERT_NE(localizer, nullptr);
        ASSERT_EQ(localizer->CountFiles(), 1u);
        EXPECT_EQ(localizer->GetFile(0)->fileName, "scout.dcm");
        EXPECT_EQ(localizer->GetFrameViewCount(), 1u);
        std::string folder;
        EXPECT_EQ(localizer->GetFolder(folder), Folder(name) + "/");
    }
}

TEST(SeriesModelEmpty, EdgesOfAnEmptySeries)
{
    CDicomSeries first;
    CDicomSeries second;
    EXPECT_EQ(second.GetSeriesId(), first.GetSeriesId() + 1);
    EXPECT_EQ(first.GetFrameViewCount(), 0u);
    EXPECT_EQ(first.CountFiles(), 0u);
    EXPECT_EQ(first.GetFile(0), nullptr);
    EXPECT_EQ(first.GetCurrentFrameView(), nullptr);
    EXPECT_FALSE(first.IsUltrasound());
    EXPECT_FALSE(first.Load(0, 0, 0));  // no tree
    CDicomDir tree;
    first.tree = &tree;
    EXPECT_FALSE(first.Load(0, 0, 0));  // no such series
    std::string folder = "x";
    EXPECT_EQ(first.GetFolder(folder), "");

    FrameList list;
    list.Rebuild({});
    EXPECT_EQ(list.lastIndex, -1);
    // A one-file series of no file is empty too.
    CDicomSeries none(nullptr, nullptr);
    EXPECT_FALSE(none.IsLoaded());
    EXPECT_EQ(none.GetFrameViewCount(), 0u);
}

// --- frame views ---

TEST(FrameViewWindow, FromTheImage)
{
    CDicomFile file;
    auto* image = new MCImage(nullptr, 512, 512, 16, 1, -1024, 3071, 40, 400);
    FrameView view(&file, nullptr, 3, image, 2);
    EXPECT_FALSE(file.ownsFrames);
    EXPECT_EQ(view.GetImage(), image);
    EXPECT_EQ(view.width, 512);
    EXPECT_EQ(view.windowCentre, 40);
    EXPECT_EQ(view.initialWindowWidth, 400);
    EXPECT_EQ(view.minimumValue, -1024);
    EXPECT_EQ(view.lowestWindowWidth, 1);
    EXPECT_EQ(view.highestWindowWidth, 8191);
    EXPECT_EQ(view.fileIndex, 3);
    EXPECT_EQ(view.frameIndex, 2);
    // The whole 32-bit range does not wrap.
    int32_t wide[1] = {0};
    FrameView full(&file, nullptr, 0, new MCImage(wide, 1, 1, 1, INT32_MIN, INT32_MAX, 0, 1), 0);
    EXPECT_EQ(full.highestWindowWidth, 2 * int64_t(UINT32_MAX) + 1);
}

TEST(FrameViewWindow, FromTheDataSetThroughTheRescale)
{
    CDicomFile file;  // no frames to decode
    file.columns = 7;
    file.rows = 5;
    file.windowCentre = 600;
    file.windowWidth = 300;
    file.widthLow = 2;
    file.widthHigh = 900;
    file.rescaleInUse = 1;
    file.rescaleSlope = 2.0;
    file.rescaleIntercept = -1000.0;
    FrameView view(&file, nullptr, 0, nullptr, 0);
    EXPECT_EQ(view.GetImage(), nullptr);
    EXPECT_EQ(view.width, 7);
    EXPECT_EQ(view.height, 5);
    EXPECT_EQ(view.windowCentre, 200);
    EXPECT_EQ(view.windowWidth, 300);
    EXPECT_EQ(view.lowestWindowWidth, 2);
    EXPECT_EQ(view.highestWindowWidth, 900);

    // Without a file the defaults stay.
    FrameView empty(nullptr, nullptr, 5, nullptr, 1);
    EXPECT_EQ(empty.fileIndex, -1);
    EXPECT_EQ(empty.windowCentre, 128);
    EXPECT_EQ(empty.highestWindowWidth, 256);
    EXPECT_EQ(empty.GetImage(), nullptr);
}

}  // namespace
