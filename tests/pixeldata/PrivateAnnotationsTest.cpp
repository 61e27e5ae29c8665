// The private annotation block read into frame views, on files made with pydicom and loaded through
// the series model: every kind of item, malformed items, frame numbers, manufacturers, and ROI
// statistics judged against numpy.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "PythonFixture.h"
#include "dicomdir/DicomDir.h"
#include "imaging/AnnotationTextMeasure.h"
#include "imaging/MCImage.h"
#include "imaging/RegionStatistics.h"
#include "pixeldata/MCRegion.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/DicomSeries.h"
#include "pixeldata/FrameView.h"

namespace {

class PrivateAnnotations : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new pyfixture::TempFolder();
        made_ = folder_->Ok() &&
                pyfixture::RunPythonScript("annotation_fixtures.py", {folder_->Path()}, *folder_ / "log.txt");
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(made_) << pyfixture::ReadText(*folder_ / "log.txt"); }

    static std::string Folder(const std::string& name) { return *folder_ / name; }

    bool Load(const std::string& name, CDicomSeries& series)
    {
        tree_.LoadFolder(Folder(name), false, false);
        series.tree = &tree_;
        return series.Load(0, 0, 0);
    }

    CDicomDir tree_;
    static pyfixture::TempFolder* folder_;
    static bool made_;
};

pyfixture::TempFolder* PrivateAnnotations::folder_ = nullptr;
bool PrivateAnnotations::made_ = false;

std::size_t ShapeCount(const FrameView& view)
{
    return view.annotationRegions.regions.size() + view.roiMeasurements.size() + view.polylines.size() +
           view.lineGroups.size();
}

TEST_F(PrivateAnnotations, EveryKindOnAFourFrameFile)
{
    CDicomSeries series;
    ASSERT_TRUE(Load("multi", series));
    ASSERT_EQ(series.GetFrameViewCount(), 4u);
    EXPECT_TRUE(series.HasShapes());
    const FrameView& view = *series.GetFrameView(0);
    const auto& regions = view.annotationRegions.regions;

    // Text without auxiliary point or colour, arrow of 6 bytes, ruler of 12 bytes and angle with a
    // 2-byte auxiliary point are skipped.
    ASSERT_EQ(regions.size(), 5u);
    const AnnotationRegion& text = *regions[0];
    EXPECT_EQ(text.kind, AnnotationKind::Text);
    EXPECT_STREQ(text.text, "L\xe9sion");
    EXPECT_EQ(text.textOffset[0], 7);
    EXPECT_EQ(text.textOffset[1], 8);
    EXPECT_EQ(text.colour.red, 0x12);
    EXPECT_EQ(text.colour.green, 0x34);
    EXPECT_EQ(text.colour.blue, 0x56);
    EXPECT_EQ(text.rect.right, 64);
    EXPECT_EQ(text.rect.bottom, 48);
    // Measured in the file's character set: "é" is one Latin-1 character.
    const TextExtent latin1 = MeasureAnnotationText(text, L"ISO_IR 100");
    EXPECT_GT(latin1.cx, 0);
    EXPECT_EQ(text.labelRect.right, latin1.cx);
    EXPECT_EQ(text.labelRect.bottom, latin1.cy);

    const AnnotationRegion& arrow = *regions[1];
    EXPECT_EQ(arrow.kind, AnnotationKind::Line);
    EXPECT_EQ(arrow.points[0], (PixelPoint{1, 2}));
    EXPECT_EQ(arrow.points[1], (PixelPoint{30, 2}));
    EXPECT_EQ(arrow.endMarks[0], (PixelPoint{1, -8}));
    EXPECT_EQ(arrow.endMarks[2], (PixelPoint{30, 12}));
    EXPECT_EQ(arrow.colour.red, 255);
    EXPECT_EQ(arrow.colour.blue, 0);

    const AnnotationRegion& ruler = *regions[2];
    EXPECT_EQ(ruler.kind, AnnotationKind::Ruler);
    EXPECT_STREQ(ruler.text, "10.00");
    EXPECT_EQ(ruler.rulerValue, 0);
    const int32_t tick = int32_t(MeasureAnnotationText(ruler, L"ISO_IR 100").cy * 1.2);
    EXPECT_GT(tick, 0);
    EXPECT_EQ(ruler.endMarks[0], (PixelPoint{0, -(tick / 2)}));
    EXPECT_STREQ(regions[3]->text, "6.00");
    EXPECT_EQ(regions[3]->rulerValue, 7);

    const AnnotationRegion& angle = *regions[4];
    EXPECT_EQ(angle.kind, AnnotationKind::Angle);
    EXPECT_STREQ(angle.text, "45.0");
    EXPECT_EQ(angle.textOffset[0], 1);
    EXPECT_GT(angle.labelRect.right, 0);

    // Rectangle, then two ellipses (shapes 0 and 2); the 8-byte item is skipped.
    ASSERT_EQ(view.roiMeasurements.size(), 3u);
    const RoiMeasurement& rect = view.roiMeasurements[0];
    EXPECT_TRUE(rect.rectangle);
    EXPECT_EQ(rect.pixelCount, 100);
    EXPECT_DOUBLE_EQ(rect.area, 0.25);
    EXPECT_EQ(rect.auxX, 2);
    EXPECT_EQ(rect.auxY, 3);
    MCRegion ellipse;
    ellipse.Init(64, 48);
    ellipse.SetEllipse(20, 30, 10, 10);
    for (int i : {1, 2}) {
        const RoiMeasurement& roi = view.roiMeasurements[std::size_t(i)];
        EXPECT_FALSE(roi.rectangle);
        EXPECT_EQ(roi.left, 10);
        EXPECT_EQ(roi.bottom, 40);
        EXPECT_EQ(roi.pixelCount, ellipse.pixelCount);
        EXPECT_EQ(roi.id, view.roiMeasurements[0].id + i);
    }

    // Polylines: 6 values make 2 segments, 5 values 1; 3 values, no auxiliary point, and points at
    // Columns or Rows are skipped.
    ASSERT_EQ(view.polylines.size(), 2u);
    EXPECT_EQ(view.polylines[0]->segments.size(), 2u);
    EXPECT_EQ(view.polylines[0]->auxX, 9);
    EXPECT_EQ(view.polylines[0]->segments[1]->points.back(), (PixelPoint{10, 10}));
    EXPECT_EQ(view.polylines[1]->segments.size(), 1u);

    // Line groups: 10 values make 2 lines, oriented from the centre, at 90 degrees.
    ASSERT_EQ(view.lineGroups.size(), 2u);
    const AnnotationLineGroup& group = *view.lineGroups[0];
    ASSERT_EQ(group.lines.size(), 2u);
    EXPECT_EQ(group.lines[0]->startX, 40);
    EXPECT_EQ(group.lines[1]->startY, 40);
    EXPECT_TRUE(group.hasAngle);
    EXPECT_NEAR(group.angle, 90.0, 1e-9);
    EXPECT_EQ(group.auxY, 4);
    EXPECT_EQ(view.lineGroups[1]->lines.size(), 1u);

    const FrameView& one = *series.GetFrameView(1);
    ASSERT_EQ(one.annotationRegions.regions.size(), 2u);
    EXPECT_STREQ(one.annotationRegions.regions[0]->text, "frame one");
    EXPECT_EQ(ShapeCount(one), 2u);
    const FrameView& two = *series.GetFrameView(2);
    ASSERT_EQ(two.roiMeasurements.size(), 1u);
    EXPECT_EQ(two.roiMeasurements[0].pixelCount, 64 * 48);
    EXPECT_EQ(ShapeCount(two), 1u);
    EXPECT_EQ(ShapeCount(*series.GetFrameView(3)), 0u);
}

TEST_F(PrivateAnnotations, FrameNumbersAndManufacturers)
{
    CDicomSeries mismatch;
    ASSERT_TRUE(Load("mismatch", mismatch));
    ASSERT_EQ(mismatch.GetFrameViewCount(), 3u);
    EXPECT_EQ(ShapeCount(*mismatch.GetFrameView(0)), 1u);
    EXPECT_EQ(ShapeCount(*mismatch.GetFrameView(1)), 0u);  // its item says frame 2
    EXPECT_EQ(ShapeCount(*mismatch.GetFrameView(2)), 1u);

    struct Case {
        const char* folder;
        std::size_t shapes;
    };
    for (const Case& c : {Case{"man_plain", 2}, Case{"man_blank", 2}, Case{"man_blanks", 0}, Case{"man_lower", 0},
                          Case{"man_other", 0}, Case{"man_absent", 0}}) {
        CDicomSeries series;
        ASSERT_TRUE(Load(c.folder, series)) << c.folder;
        ASSERT_EQ(series.GetFrameViewCount(), 1u);
        const FrameView& view = *series.GetFrameView(0);
        EXPECT_EQ(ShapeCount(view), c.shapes) << c.folder;
        EXPECT_EQ(series.HasShapes(), c.shapes > 0) << c.folder;
        if (c.shapes) {
            // Without Pixel Spacing a measured ROI has no area.
            ASSERT_EQ(view.roiMeasurements.size(), 1u);
            EXPECT_EQ(view.roiMeasurements[0].pixelCount, 100);
            EXPECT_EQ(view.roiMeasurements[0].area, 0.0);
        }
    }
}

TEST_F(PrivateAnnotations, RoiStatisticsOfCtSmallAgreeWithNumpy)
{
    CDicomSeries series;
    ASSERT_TRUE(Load("ct", series));
    ASSERT_EQ(series.GetFrameViewCount(), 1u);
    const FrameView& view = *series.GetFrameView(0);
    std::ifstream reference(Folder("ct") + "/reference.txt");
    std::vector<RoiMeasurement> expected;
    RoiMeasurement r;
    while (reference >> r.pixelCount >> r.minimum >> r.maximum >> r.mean >> r.standardDeviation >> r.area)
        expected.push_back(r);
    ASSERT_EQ(expected.size(), 3u);
    ASSERT_EQ(view.roiMeasurements.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const RoiMeasurement& got = view.roiMeasurements[i];
        EXPECT_TRUE(got.rectangle);
        EXPECT_EQ(got.pixelCount, expected[i].pixelCount) << i;
        EXPECT_EQ(got.minimum, expected[i].minimum) << i;
        EXPECT_EQ(got.maximum, expected[i].maximum) << i;
        EXPECT_NEAR(got.mean, expected[i].mean, 1e-6) << i;
        EXPECT_NEAR(got.standardDeviation, expected[i].standardDeviation, 1e-6) << i;
        EXPECT_NEAR(got.area, expected[i].area, 1e-9) << i;
    }
    // The rectangle is kept as stored, before clipping.
    EXPECT_EQ(view.roiMeasurements[1].right, 140);
    EXPECT_EQ(view.roiMeasurements[2].left, 60);
}

// A block holding more than a view keeps: items, note text and ROI pixels are bounded per view,
// and what is kept is measured as it would be over the whole frame.
TEST_F(PrivateAnnotations, ViewsKeepBoundedWork)
{
    CDicomSeries series;
    ASSERT_TRUE(Load("bounds", series));
    ASSERT_EQ(series.GetFrameViewCount(), 3u);

    EXPECT_EQ(series.GetFrameView(0)->annotationRegions.regions.size(), 256u);
    // The block is held once: the views read it from the file, the header copy leaves it out.
    EXPECT_NE(series.GetFile(0)->FindTag(0x3711, 0x0010), nullptr);
    EXPECT_EQ(series.GetHeaderCopy(0)->FindTag(0x3711, 0x0010), nullptr);
    EXPECT_NE(series.GetHeaderCopy(0)->FindTag(0x0010, 0x0010), nullptr);

    // Each note is cut to 1024 bytes, and the view measures 4096 in all: the fifth note keeps
    // what is left, the sixth nothing.
    std::vector<std::size_t> lengths;
    for (const auto& region : series.GetFrameView(1)->annotationRegions.regions)
        lengths.push_back(std::string(region->text).size());
    EXPECT_EQ(lengths, (std::vector<std::size_t>{1024, 1000, 1000, 1000, 72}));

    // Four frames' worth of ROI pixels: the two ellipses, the rectangle outside (no pixels, no
    // cost) and three whole-frame rectangles.
    FrameView& view = *series.GetFrameView(2);
    ASSERT_EQ(view.roiMeasurements.size(), 6u);
    EXPECT_EQ(view.roiMeasurements[2].pixelCount, 0);
    EXPECT_EQ(view.roiMeasurements[2].mean, 0.0);
    for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(view.roiMeasurements[i].pixelCount, 128 * 96) << i;

    // Each ellipse measured over its window agrees with a region over the whole frame.
    MCImage* image = view.GetImage();
    ASSERT_NE(image, nullptr);
    const int32_t centres[2][2] = {{30, 40}, {120, 90}};
    for (std::size_t i = 0; i < 2; ++i) {
        MCRegion whole;
        whole.Init(128, 96);
        whole.SetEllipse(centres[i][0], centres[i][1], 20, 20);
        const RoiMeasurement& ellipse = view.roiMeasurements[i];
        EXPECT_EQ(ellipse.pixelCount, whole.pixelCount) << i;
        EXPECT_EQ(ellipse.minimum, ComputeRegionMin(*image, image->bitmap, &whole)) << i;
        EXPECT_EQ(ellipse.maximum, ComputeRegionMax(*image, image->bitmap, &whole)) << i;
        EXPECT_DOUBLE_EQ(ellipse.mean, ComputeRegionMean(*image, image->bitmap, &whole)) << i;
        EXPECT_DOUBLE_EQ(ellipse.standardDeviation, image->ComputeRegionStdDev(image->bitmap, &whole)) << i;
    }
}

}  // namespace
