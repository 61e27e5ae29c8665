// The frame rate of the video export, and the label of the video's overlay.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dataset/DicomHeader.h"
#include "media/BurntInOverlay.h"
#include "media/VideoFrameRendering.h"
#include "pixeldata/CodecGlue.h"

// The cases pin the rule: 1000 / 40 ms gives 25 and 33.33 ms gives 30. Very short frame times such
// as 1e-12 ms are capped at 1000, and 3000 ms is floored at 1. Zero falls back to 30, while
// negative and NaN frame times give 1.
TEST(VideoFramesPerSecond, TheRateIsHeldToOneToAThousand)
{
    const struct {
        double frameTimeMs;
        int rate;
    } cases[] = {
        {0, 30}, {33.333333333333336, 30}, {40, 25}, {100, 10}, {2000, 1}, {3000, 1}, {1e9, 1},
        {1, 1000}, {1e-12, 1000}, {-40, 1}, {std::numeric_limits<double>::quiet_NaN(), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoFramesPerSecond(c.frameTimeMs), c.rate) << c.frameTimeMs;
}

TEST(OverlayVariant, TheVideoLabelsTheRepetitionTimeInCapitals)
{
    CDicomHeader mr;
    PutText(&mr, 0x0008, 0x0060, "MR");
    PutText(&mr, 0x0018, 0x0080, "500");
    OverlayDetails image, video;
    ModalityDetailsText(&mr, image);
    ModalityDetailsText(&mr, video, OverlayVariant::Video);
    bool found = false;
    // The two lists are compared index by index, so both variants must give the same entries in
    // the same order. Only the prefix of the repetition time (0018,0080) differs, and only in
    // letter case.
    for (size_t i = 0; i < image.size(); ++i) {
        if (image[i].group == 0x0018 && image[i].element == 0x0080) {
            found = true;
            EXPECT_EQ(image[i].prefix, L"tr: ");
            EXPECT_EQ(video[i].prefix, L"TR: ");
        } else {
            EXPECT_EQ(image[i].prefix, video[i].prefix);
        }
    }
    EXPECT_TRUE(found);
}
