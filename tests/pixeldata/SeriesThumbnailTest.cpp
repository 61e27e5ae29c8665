// Display pictures of frame views and the series thumbnail made from the first one.

#include <gtest/gtest.h>

#include <string>

#include "imaging/GdiplusBridge.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/DicomSeries.h"
#include "pixeldata/FrameView.h"

namespace {

// Sample files are looked up under the test_files folder of the directory that PYDICOM_DATA_DIR
// names at build time.
const std::string kSamples = std::string(PYDICOM_DATA_DIR) + "/test_files/";

// Uses EXPECT rather than ASSERT, so a file that fails to load is still returned and the series is
// built from it as it stands.
CDicomFile* Loaded(const std::string& name)
{
    auto* file = new CDicomFile;
    EXPECT_TRUE(file->LoadFileEager(kSamples + name, true)) << name;
    return file;
}

TEST(SeriesThumbnail, IsTheFirstViewsDisplayPicture)
{
    CDicomFile* file = Loaded("CT_small.dcm");
    CDicomFile reference;
    ASSERT_TRUE(reference.LoadFileEager(kSamples + "CT_small.dcm", true));
    // The reference picture comes from a second, separately loaded copy, so nothing the series
    // does to its own file can change what it is compared with.
    auto expected = RenderImageToGdiplusBitmap(&reference, reference.GetFrame(0), false, false, 0);
    ASSERT_TRUE(expected);

    CDicomSeries series(file, nullptr);
    ASSERT_TRUE(series.thumbnail);
    EXPECT_EQ(series.thumbnail->width, 128u);
    // For this file the thumbnail has exactly the pixels of frame 0's display picture.
    EXPECT_EQ(series.thumbnail->pixels, expected->pixels);
    FrameView* view = series.GetFrameView(0);
    ASSERT_NE(view, nullptr);
    // After the series is built the view holds no picture; GetBitmap makes it again, and the
    // remade one must equal the reference.
    EXPECT_EQ(view->displayBitmap, nullptr);  // let go once copied
    EXPECT_TRUE(view->GetBitmap());
    EXPECT_EQ(view->displayBitmap->pixels, expected->pixels);
}

TEST(SeriesThumbnail, ColourFramesAndFramesThatCannotBeShown)
{
    CDicomSeries colour(Loaded("SC_rgb_rle_2frame.dcm"), nullptr);
    ASSERT_TRUE(colour.thumbnail);
    EXPECT_EQ(colour.thumbnail->width, 100u);

    // No pixel data: the stand-in picture.
    CDicomSeries plan(Loaded("rtplan.dcm"), nullptr);
    ASSERT_TRUE(plan.thumbnail);
    EXPECT_EQ(plan.thumbnail->width, 142u);
    EXPECT_EQ(plan.thumbnail->height, 163u);
    // A null file gives no thumbnail at all, whereas a file without pixel data gets the 142 x 163
    // picture.
    EXPECT_EQ(MakeSeriesThumbnail(nullptr), nullptr);

    FrameView empty(nullptr, nullptr, 0, nullptr, 0);
    EXPECT_FALSE(empty.GetBitmap());
}

}  // namespace
