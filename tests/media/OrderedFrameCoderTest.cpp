// The video frames coded side by side: delivered in frame order as JPEG Baseline 4:2:2, and a failure
// ends the run at its own frame with the frames before it delivered and nothing after.

#include "media/OrderedFrameCoder.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "pixeldata/JpegCodec.h"

namespace {

struct Delivered {
    std::vector<int> greys;  // the decoded grey of each frame, in delivery order
    std::vector<int> chroma; // horizontal sampling factor of the first component
};

// Frames of one flat grey each, 3 x the frame number, so the order shows in the decoded samples.
std::vector<uint8_t> FlatFrame(uint32_t width, uint32_t height, int number)
{
    return std::vector<uint8_t>(size_t(width) * height * 3, uint8_t(3 * number));
}

int FirstSamplingFactor(const uint8_t* stream, uint64_t length)
{
    for (uint64_t i = 2; i + 11 < length; ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xC0)
            return stream[i + 11] >> 4;  // SOF0: length, precision, rows, columns, count, id, factors
    return 0;
}

COrderedFrameCoder::Deliver Collect(Delivered& out, int failAt = -1)
{
    return [&out, failAt](uint8_t* stream, uint64_t length, uint32_t width, uint32_t height) {
        std::vector<uint8_t> rgb(size_t(width) * height * 3);
        const bool decoded = JpegDecodeByDepth(stream, length, 24, rgb.data(), rgb.size());
        out.chroma.push_back(FirstSamplingFactor(stream, length));
        std::free(stream);
        out.greys.push_back(decoded ? rgb[rgb.size() / 2] : -1);
        return int(out.greys.size()) - 1 == failAt ? kVideoSpoolWriteFailed : 0;
    };
}

int Feed(COrderedFrameCoder& coder, int frames, uint32_t width, uint32_t height, int oversizedAt = -1)
{
    for (int n = 0; n < frames; ++n) {
        const uint32_t w = n == oversizedAt ? 65501 : width;
        const std::vector<uint8_t> pixels = FlatFrame(w, height, n);
        if (const int result = coder.Add(RgbFrame{pixels.data(), w, height, n + 1}); result != 0)
            return result;
    }
    return coder.Finish();
}

}  // namespace

TEST(OrderedFrameCoder, DeliversEveryFrameInOrderAsBaseline422)
{
    // More frames than the window holds on any machine, so deliveries interleave with coding.
    const int frames = 80;
    Delivered got;
    {
        COrderedFrameCoder coder(90, Collect(got));
        EXPECT_EQ(Feed(coder, frames, 24, 10), 0);
    }
    ASSERT_EQ(int(got.greys.size()), frames);
    for (int n = 0; n < frames; ++n) {
        EXPECT_NEAR(got.greys[n], 3 * n, 2) << "frame " << n;
        EXPECT_EQ(got.chroma[n], 2) << "frame " << n;
    }
}

TEST(OrderedFrameCoder, AFailureEndsTheRunAtItsFrame)
{
    struct Case {
        const char* what;
        int deliveryFailsAt;
        int oversizedAt;
        int error;
        size_t delivered;
    };
    const Case cases[] = {
        {"delivery refused", 6, -1, kVideoSpoolWriteFailed, 7},
        {"frame not coded", -1, 9, kVideoJpegFailed, 9},
        {"first frame not coded", -1, 0, kVideoJpegFailed, 0},
    };
    for (const Case& c : cases) {
        Delivered got;
        {
            COrderedFrameCoder coder(90, Collect(got, c.deliveryFailsAt));
            EXPECT_EQ(Feed(coder, 60, 16, 8, c.oversizedAt), c.error) << c.what;
            // Once failed, the coder takes nothing more.
            const std::vector<uint8_t> pixels = FlatFrame(16, 8, 0);
            EXPECT_EQ(coder.Add(RgbFrame{pixels.data(), 16, 8, 99}), c.error) << c.what;
            EXPECT_EQ(coder.Finish(), c.error) << c.what;
        }
        EXPECT_EQ(got.greys.size(), c.delivered) << c.what;
        for (size_t n = 0; n < got.greys.size(); ++n)
            EXPECT_NEAR(got.greys[n], 3 * int(n), 2) << c.what << ", frame " << n;
    }
}

// With TBB allowed no worker (under an address-space limit that leaves no room for one) every frame is
// still coded and delivered in order: the delivery never waits for a worker that is not there. Judged in
// a process of its own, which a hang ends (an alarm) instead of holding the suite.
TEST(OrderedFrameCoderDeathTest, CodesEveryFrameWithoutAWorker)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(30);
            const tbb::global_control alone(tbb::global_control::max_allowed_parallelism, 1);
            const int frames = 40;
            Delivered got;
            int result = 0;
            {
                COrderedFrameCoder coder(90, Collect(got));
                result = Feed(coder, frames, 24, 10);
            }
            bool ordered = int(got.greys.size()) == frames;
            for (int n = 0; ordered && n < frames; ++n)
                ordered = std::abs(got.greys[n] - 3 * n) <= 2;
            std::_Exit(result == 0 && ordered ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
