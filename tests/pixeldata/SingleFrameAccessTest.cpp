// One frame on demand, and the process-wide lock around it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ImageFileBuilder.h"
#include "TestSamples.h"
#include "dataset/ProcessObjects.h"
#include "pixeldata/EncapsulatedPixelData.h"

using pixtest::Describe;
using pixtest::ImageSpec;
using pixtest::Pixels;
using pixtest::Put;
using pixtest::SetFrames;
using Bytes = std::vector<uint8_t>;

namespace {

// The lock is tried from a new thread, so a lock still held by the test thread shows as taken and
// is never reported as free.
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
    // One row of two 32-bit samples per frame, so each frame is 8 bytes and there are three of
    // them.
    Describe(file, {.rows = 1, .columns = 2, .bitsAllocated = 32, .frames = 3});
    std::vector<Bytes> frames;
    for (int32_t f = 0; f < 3; ++f) {
        // Frame f holds 1000*f and 1000*f + 1, so frame 2 is {2000, 2001}; the bytes go in in host
        // order.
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
    // The frame table has one slot per frame even though only slot 2 was asked for, and the slots
    // not asked for stay null.
    ASSERT_EQ(file.frames.size(), 3u);
    EXPECT_EQ(file.frames[0], nullptr);
    EXPECT_EQ(file.frames[1], nullptr);
    EXPECT_EQ(image->bitmap->sampleKind, RawBitmapKind::Grey32);
    const int32_t expected[2] = {2000, 2001};
    EXPECT_EQ(Pixels(image), Bytes(reinterpret_cast<const uint8_t*>(expected),
                                   reinterpret_cast<const uint8_t*>(expected) + 8));
    // Asked again: the same image, not a second decode.
    EXPECT_EQ(file.GetFrame(2), image);
    // The lock must be released on the success path as well as on the failure path tested below.
    EXPECT_TRUE(FrameLockIsFree());
}

TEST(GetFrame, IndexAtTheFrameCountGivesNullAndReleasesTheLock)
{
    // An index equal to the frame count is one past the last frame; it is tried with one frame and
    // with several.
    for (int frames : {1, 3}) {
        SCOPED_TRACE(frames);
        CDicomFile file;
        Describe(file, {.rows = 1, .columns = 1, .frames = frames});
        SetFrames(file, std::vector<Bytes>(size_t(frames), Bytes{4}));
        EXPECT_EQ(file.GetFrame(uint32_t(frames)), nullptr);
        EXPECT_TRUE(FrameLockIsFree());
        // A valid index still decodes after the rejected one, so the failed call left the lock and
        // the file usable.
        EXPECT_NE(file.GetFrame(0), nullptr);
    }
    CDicomFile empty;
    // A file with no pixel data gives null for frame 0.
    EXPECT_EQ(empty.GetFrame(0), nullptr);
}

TEST(GetFrame, ClearWithoutOwnershipLeavesTheImages)
{
    CDicomFile file;
    MakeThreeFrames(file);
    MCImage* image = file.GetFrame(1);
    ASSERT_NE(image, nullptr);
    // With ownsFrames false, Clear empties the table and resets the count but does not destroy the
    // images, so this test deletes the image itself.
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
        // Frame counts cycle 1, 2, 3 across the threads; each 16 x 16 frame of 16-bit samples is
        // 512 bytes filled with the thread's index.
        Describe(*file, {.rows = 16, .columns = 16, .bitsAllocated = 16, .frames = 1 + t % 3});
        SetFrames(*file, std::vector<Bytes>(size_t(1 + t % 3), Bytes(512, uint8_t(t))));
        file->dropPixelData = false;
        files.push_back(std::move(file));
    }
    std::vector<std::thread> threads;
    std::vector<int> decoded(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread touches only its own file and its own counter, so anything the threads
            // share is reached only inside GetFrame.
            for (uint32_t f = 0; f < uint32_t(1 + t % 3); ++f) decoded[t] += files[t]->GetFrame(f) != nullptr;
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(decoded[t], 1 + t % 3);
}

// One frame at a time, JPEG frames whose decoded samples are the image's bytes as they stand are decoded
// straight into their images. In every layout, those and the ones converted, the image is the one the
// full decode gives (it converts every frame from a buffer of its own): header, palette and pixels alike.
// A frame that does not decode gives no image.
namespace {

// Each stream is copied into its own malloc block and becomes one compressed frame; an ASSERT here
// ends only this helper, not the calling test.
void SetItems(CDicomFile& file, const std::vector<Bytes>& streams)
{
    std::vector<CompressedFrame> frames;
    for (const Bytes& s : streams) {
        auto* block = static_cast<uint8_t*>(std::malloc(s.size()));
        std::memcpy(block, s.data(), s.size());
        frames.push_back({uint32_t(s.size()), block});
    }
    CDicomTag7FE0* element = BuildEncapsulatedPixelData(&file, frames);
    ASSERT_NE(element, nullptr);
    ASSERT_TRUE(file.AdoptTag(element));
}

// 8-bit tables of 256 entries in 16-bit words, each colour its own ramp.
void PutPalette(CDicomFile& file)
{
    for (uint16_t c = 0; c < 3; ++c) {
        // Each descriptor gives 256 entries, a first mapped value of 0 and 16 bits per entry.
        const uint16_t descriptor[3] = {256, 0, 16};
        Put(file, testbuild::Bytes(0x0028, uint16_t(0x1101 + c), L"US",
                                   Bytes(reinterpret_cast<const uint8_t*>(descriptor),
                                         reinterpret_cast<const uint8_t*>(descriptor) + 6)));
        std::vector<uint16_t> lut(256);
        // The 8-bit value sits in the top byte of each word; for example colour 1 at entry 10
        // gives (10*2 + 40) & 0xFF = 60, stored as 0x3C00.
        for (size_t i = 0; i < lut.size(); ++i) lut[i] = uint16_t(((i * (c + 1) + 40 * c) & 0xFF) << 8);
        Put(file, testbuild::Bytes(0x0028, uint16_t(0x1201 + c), L"OW", pixtest::Words(lut)));
    }
    // The palette is parsed only after all six elements of the three colours are in the data set.
    file.ParsePalette(file.Tags());
}

// A null image or bitmap gives an empty block, so a missing frame cannot compare equal to one that
// was decoded.
Bytes Block(const MCImage* image)
{
    if (!image || !image->bitmap) return {};
    const uint8_t* b = RawBitmapBytes(image->bitmap);
    return Bytes(b, b + RawBitmapSize(image->bitmap));
}

TEST(SingleFrameAccess, JpegFramesOnDemandAreTheFullDecodesImagesInEveryLayout)
{
    struct Layout {
        const char* photometric;
        const char* syntax;
        int samples;
        uint8_t quality;
    };
    // Transfer syntax 1.2.840.10008.1.2.4.50 is JPEG baseline (lossy) and 1.2.840.10008.1.2.4.70
    // is JPEG lossless, first-order prediction.
    const char* lossy = "1.2.840.10008.1.2.4.50";
    const char* lossless = "1.2.840.10008.1.2.4.70";
    const Layout layouts[] = {
        {"MONOCHROME2", lossy, 1, 90},    {"MONOCHROME1", lossy, 1, 90},    {"PALETTE COLOR", lossy, 1, 90},
        {"YBR_FULL_422", lossy, 3, 90},   {"YBR_PARTIAL_422", lossy, 3, 90}, {"RGB", lossy, 3, 90},
        {"YBR_FULL", lossy, 3, 90},       {"MONOCHROME2", lossless, 1, 0},  {"RGB", lossless, 3, 0},
        {"YBR_FULL", lossless, 3, 0},
    };
    // Neither 13 nor 7 is a multiple of 8, so every stream ends in partial blocks on the right and
    // at the bottom.
    const uint32_t w = 13, h = 7;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(std::string(l.photometric) + (l.quality ? " lossy" : " lossless"));
        std::vector<Bytes> streams;
        for (int f = 0; f < 3; ++f)
            streams.push_back(testsamples::JpegStream(testsamples::Make(w, h, uint16_t(l.samples), 8, false, false, f + 1), w, h,
                                         l.samples == 3 ? 24 : 8, l.quality));
        // The last frame's stream ends halfway.
        streams[2].resize(streams[2].size() / 2);
        CDicomFile whole, onDemand;
        // Both files get the same description, palette and streams, so any difference between them
        // can only come from how they are decoded.
        for (CDicomFile* file : {&whole, &onDemand}) {
            const ImageSpec spec = {.rows = int(h), .columns = int(w), .samples = l.samples,
                                    .photometric = l.photometric, .planar = l.samples == 3 ? 0 : -1,
                                    .frames = 3, .transferSyntax = l.syntax};
            Describe(*file, spec);
            if (std::string(l.photometric) == "PALETTE COLOR") PutPalette(*file);
            SetItems(*file, streams);
        }
        whole.dropPixelData = false;
        // The full decode still succeeds with one frame that fails to decode, and counts that
        // frame in undecodedFrames.
        ASSERT_TRUE(whole.DecodeAllFrames());
        EXPECT_EQ(whole.undecodedFrames, 1u);
        for (uint32_t i = 0; i < 2; ++i) {
            const Bytes block = Block(onDemand.GetFrame(i));
            EXPECT_FALSE(block.empty()) << "frame " << i;
            EXPECT_EQ(block, Block(whole.frames.at(i))) << "frame " << i;
        }
        // The truncated third frame gives no image when asked for on its own.
        EXPECT_EQ(onDemand.GetFrame(2), nullptr);
    }
}

}  // namespace
