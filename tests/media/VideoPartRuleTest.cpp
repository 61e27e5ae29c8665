// The rule that splits a video into parts, and the names of the parts.

#include <gtest/gtest.h>

#include "media/VideoPartRule.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;

struct RuleCase {
    bool last;
    bool inMemory;
    int sizeLimitFlag;
    uint64_t partBytes;
    std::optional<uint64_t> freeBytes;
    PartClose expected;
};

}  // namespace

TEST(VideoPartRule, TheFirstTestThatHoldsDecides)
{
    const std::optional<uint64_t> ample = 4096 * kMiB, none;
    const RuleCase cases[] = {
        {true, false, 1, 5 * kMiB, 0, PartClose::WithFrame},            // the last frame comes first
        {true, true, 1, 5 * kMiB, 0, PartClose::WithFrame},
        {false, false, 0, 5 * kMiB, ample, PartClose::None},            // no limit, memory enough
        {false, false, 1, kMiB, ample, PartClose::None},                // at the limit is not over it
        {false, false, 1, kMiB + 1, ample, PartClose::WithFrame},       // over: spooled keeps the frame
        {false, true, 1, kMiB + 1, ample, PartClose::BeforeFrame},      // in memory moves it on
        {false, true, 1, kMiB + 1, 0, PartClose::BeforeFrame},          // size before memory
        {false, false, 0, 10, none, PartClose::WithFrame},              // the memory query failed
        {false, true, 0, 10, 65536000 - 1, PartClose::WithFrame},       // below 62.5 MiB
        {false, true, 0, 10, 65536000, PartClose::None},                // 62.5 MiB exactly is enough
    };
    for (const RuleCase& c : cases) {
        const VideoPartSettings settings{c.sizeLimitFlag, 1, nullptr};
        EXPECT_EQ(ApplyPartRule(c.last, c.inMemory, c.partBytes, settings, c.freeBytes), c.expected)
            << c.last << c.inMemory << c.sizeLimitFlag << " " << c.partBytes;
    }
}

TEST(VideoPartRule, PartsAreNamedAfterTheVideoWithoutItsExtension)
{
    EXPECT_EQ(VideoPartPath("/v/clip.mp4", 0), "/v/clip.dcm");
    EXPECT_EQ(VideoPartPath("/v/clip.MP4", 1), "/v/clip_part_0001.dcm");
    EXPECT_EQ(VideoPartPath("/v/a.b.mpeg", 12), "/v/a.b_part_0012.dcm");
    EXPECT_EQ(VideoPartPath("/v.d/clip", 0), "/v.d/clip.dcm");
}

TEST(VideoPartRule, AvailableMemoryIsReadFromTheKernel)
{
    const std::optional<uint64_t> bytes = AvailableMemoryBytes();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_GT(*bytes, 0u);
}
