// "-j" over a series whose files carry well-formed and hostile private annotation blocks: the merge
// reads every block into its frame views without a fault, skips what would cost memory out of
// proportion, and writes the same file as for the series without the blocks.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PeakMemoryRun.h"
#include "PythonCheck.h"
#include "dicomdir/DicomDir.h"
#include "pixeldata/DicomSeries.h"
#include "pixeldata/FrameView.h"
#include "pixeldata/PythonFixture.h"

namespace {

std::string Script()
{
    return std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/hostile_annotations.py";
}

PeakRun RunMerge(const std::string& folder, const std::string& target)
{
    return RunKestrovaPeak(folder, {"-j", "-f", target});
}

TEST(HostileAnnotations, MergeReadsBlocksWithoutHarm)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    ASSERT_EQ(RunPythonCheck(Script(), {"make", temp.Path()}), "");

    // What the views hold: the hostile file keeps only what costs nothing out of proportion, the
    // zig-zag polyline is skipped, the well-formed file keeps everything.
    {
        CDicomDir tree;
        tree.LoadFolder(temp / "with", false, false);
        CDicomSeries series;
        series.tree = &tree;
        ASSERT_TRUE(series.Load(0, 0, 0));
        ASSERT_EQ(series.GetFrameViewCount(), 3u);
        const FrameView& hostile = *series.GetFrameView(0);
        EXPECT_EQ(hostile.annotationRegions.regions.size(), 4u);
        ASSERT_EQ(hostile.roiMeasurements.size(), 3u);
        for (const RoiMeasurement& roi : hostile.roiMeasurements) {
            EXPECT_EQ(roi.pixelCount, 0);
            EXPECT_EQ(roi.area, 0.0);
        }
        EXPECT_TRUE(hostile.polylines.empty());
        EXPECT_TRUE(hostile.lineGroups.empty());
        const FrameView& zigzag = *series.GetFrameView(1);
        EXPECT_TRUE(zigzag.polylines.empty());
        const FrameView& good = *series.GetFrameView(2);
        EXPECT_EQ(good.annotationRegions.regions.size(), 5u);
        EXPECT_EQ(good.roiMeasurements.size(), 2u);
        EXPECT_EQ(good.polylines.size(), 1u);
        EXPECT_EQ(good.lineGroups.size(), 1u);
    }

    const PeakRun without = RunMerge(temp.Path(), temp / "without");
    const PeakRun with = RunMerge(temp.Path(), temp / "with");
    for (const PeakRun* run : {&without, &with}) {
        EXPECT_EQ(run->exitCode, 0) << run->text;
        EXPECT_EQ(run->text.rfind("Finished in ", 0), 0u) << run->text;
        EXPECT_EQ(run->text.find("Sanitizer"), std::string::npos) << run->text;
        EXPECT_EQ(run->text.find("runtime error"), std::string::npos) << run->text;
    }
    const std::string check = RunPythonCheck(Script(), {"check", temp.Path()});
    EXPECT_EQ(check, "OK\n") << check;
    // The blocks cost the font set-up and little else: a few MB, more under the sanitizer, which
    // keeps freed blocks aside (a kept zig-zag alone would take 32 MB, twice that under it).
    EXPECT_GT(without.peakKilobytes, 0);
    EXPECT_LT(with.peakKilobytes, without.peakKilobytes + 16 * 1024)
        << with.peakKilobytes << " kB against " << without.peakKilobytes << " kB";
}

// The views read a block only as far as they use it, yet the merged file carries the first file's
// block as it was, more rulers than a view reads included, whatever its lengths' form.
TEST(HostileAnnotations, MergedFileCarriesTheFirstFilesWholeBlock)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    ASSERT_EQ(RunPythonCheck(Script(), {"make-counts", temp.Path()}), "");
    for (const char* sub : {"honest", "defined", "undefined"}) {
        const PeakRun run = RunMerge(temp.Path(), temp / sub);
        EXPECT_EQ(run.exitCode, 0) << sub << ": " << run.text;
        EXPECT_EQ(run.text.rfind("Finished in ", 0), 0u) << sub << ": " << run.text;
    }
    const std::string check = RunPythonCheck(Script(), {"check-counts", temp.Path()});
    EXPECT_EQ(check, "OK\n") << check;
}

}  // namespace
