// One frame on demand, and the process-wide lock around it.

#include <gtest/gtest.h>

#include <thread>

#include "ImageFileBuilder.h"
#include "dataset/ProcessObjects.h"

using pixtest::Describe;
using pixtest::Pixels;
using pixtest::SetFrames;
using Bytes = std::vector<uint8_t>;

namespace {

bool FrameLockIsFree()
{
    bool free = false;
    std::thread probe([&] {
        free = FrameCodecMutex.try_lock();
        if (free) FrameCodecMutex.unlock();
    });
    probe.join();
    return free;
}

void MakeThreeFrames(CDicomFile& file)
{
    Describe(file, {.rows = 1, .columns = 2, .bitsAllocated = 32, .frames = 3});
    std::vector<Bytes> frames;
    for (int32_t f = 0; f < 3; ++f) {
        const int32_t values[2] = {1000 * f, 1000 * f + 1};
        frames.emplace_back(reinterpret_cast<const uint8_t*>(values), reinterpret_cast<const uint8_t*>(values) + 8);
    }
    SetFrames(file, frames);
}

}  // namespace

TEST(GetFrame, DecodesOnlyTheFrameAskedFor)
{
    CDicomFile file;
    MakeThreeFrames(file);
    file.dropPixelData = false;
    MCImage* image = file.GetFrame(2);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(file.frames.size(), 3u);
    EXPECT_EQ(file.frames[0], nullptr);
    EXPECT_EQ(file.frames[1], nullptr);
    EXPECT_EQ(image->bitmap->sampleKind, RawBitmapKind::Grey32);
    const int32_t expected[2] = {2000, 2001};
    EXPECT_EQ(Pixels(image), Bytes(reinterpret_cast<const uint8_t*>(expected),
                                   reinterpret_cast<const uint8_t*>(expected) + 8));
    // Asked again: the same image, not a second decode.
    EXPECT_EQ(file.GetFrame(2), image);
    EXPECT_TRUE(FrameLockIsFree());
}

TEST(GetFrame, IndexAtTheFrameCountGivesNullAndReleasesTheLock)
{
    for (int frames : {1, 3}) {
        SCOPED_TRACE(frames);
        CDicomFile file;
        Describe(file, {.rows = 1, .columns = 1, .frames = frames});
        SetFrames(file, std::vector<Bytes>(size_t(frames), Bytes{4}));
        EXPECT_EQ(file.GetFrame(uint32_t(frames)), nullptr);
        EXPECT_TRUE(FrameLockIsFree());
        EXPECT_NE(file.GetFrame(0), nullptr);
    }
    CDicomFile empty;
    EXPECT_EQ(empty.GetFrame(0), nullptr);
}

TEST(GetFrame, ClearWithoutOwnershipLeavesTheImages)
{
    CDicomFile file;
    MakeThreeFrames(file);
    MCImage* image = file.GetFrame(1);
    ASSERT_NE(image, nullptr);
    file.ownsFrames = false;
    file.Clear();
    EXPECT_TRUE(file.frames.empty());
    EXPECT_EQ(file.numberOfFrames, 0);
    EXPECT_NE(image->bitmap, nullptr);  // still alive: the caller owns it now
    delete image;
}

// Different file objects decode their frames at the same time; the sanitizer
// build checks that nothing is shared unguarded.
TEST(GetFrame, ThreadsOnDifferentFiles)
{
    constexpr int kThreads = 8;
    std::vector<std::unique_ptr<CDicomFile>> files;
    for (int t = 0; t < kThreads; ++t) {
        auto file = std::make_unique<CDicomFile>();
        Describe(*file, {.rows = 16, .columns = 16, .bitsAllocated = 16, .frames = 1 + t % 3});
        SetFrames(*file, std::vector<Bytes>(size_t(1 + t % 3), Bytes(512, uint8_t(t))));
        file->dropPixelData = false;
        files.push_back(std::move(file));
    }
    std::vector<std::thread> threads;
    std::vector<int> decoded(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t f = 0; f < uint32_t(1 + t % 3); ++f) decoded[t] += files[t]->GetFrame(f) != nullptr;
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(decoded[t], 1 + t % 3);
}
