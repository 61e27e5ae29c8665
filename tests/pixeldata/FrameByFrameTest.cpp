// Frames decoded side by side share their file: each may read it, and store on it only in its own slot or
// under the file's lock (the window of its samples), never a field a decode of another frame writes too.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FrameImageSamples.h"
#include "dataset/DicomTag7FE0.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/FrameByFrame.h"
#include "pixeldata/PythonFixture.h"

namespace {

// What a decode could store on the file besides its frame slots and its window.
struct FileState {
    std::string dataSet;  // as written
    uint32_t j2kCodecFormat = 0;
    uint32_t undecodedFrames = 0;
    size_t scratchSlots = 0;
    size_t frameBuffers = 0;
    size_t items = 0;
    int32_t numberOfFrames = 0;
    std::wstring photometricAsStored;

    bool operator==(const FileState& other) const
    {
        return dataSet == other.dataSet && j2kCodecFormat == other.j2kCodecFormat &&
               undecodedFrames == other.undecodedFrames && scratchSlots == other.scratchSlots &&
               frameBuffers == other.frameBuffers && items == other.items && numberOfFrames == other.numberOfFrames &&
               photometricAsStored == other.photometricAsStored;
    }
};

FileState StateOf(CDicomFile& file)
{
    FileState state;
    char* text = nullptr;
    size_t size = 0;
    if (FILE* out = open_memstream(&text, &size)) {
        file.WriteFile(out);
        std::fclose(out);
        state.dataSet.assign(text, size);
    }
    std::free(text);
    state.j2kCodecFormat = file.j2kCodecFormat;
    state.undecodedFrames = file.undecodedFrames;
    state.scratchSlots = file.decodedBuffers.size() + file.decodedSizes.size();
    const CDicomTag7FE0* pixels = file.PixelDataElement();
    state.frameBuffers = pixels ? pixels->buffers.size() : 0;
    state.items = pixels ? pixels->children.size() : 0;
    state.numberOfFrames = file.numberOfFrames;
    state.photometricAsStored = file.photometricAsStored;
    return state;
}

// Every frame of every coding decoded alone, all three in flight at once, leaves the file as it was (a
// field the full decode records, such as the JPEG 2000 format, marked beforehand so that any store shows),
// and each frame is the frame the full decode gives.
TEST(FrameByFrame, FramesDecodedSideBySideStoreNothingOnTheirFile)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    ASSERT_TRUE(pyfixture::RunPythonScript("frame_codings.py", {temp / "f"}, temp / "log.txt"))
        << pyfixture::ReadText(temp / "log.txt");
    for (const char* name : {"native", "rgb", "rle", "jpeg", "jpeg_lossless", "jpegls", "j2k", "j2k_jp2", "rgb_j2k"}) {
        const std::string path = temp / (std::string("f/") + name + ".dcm");
        CDicomFile whole, alone;
        ASSERT_TRUE(whole.LoadFile(path, true)) << name;
        ASSERT_TRUE(alone.LoadFile(path, false)) << name;
        ASSERT_EQ(alone.numberOfFrames, 3) << name;
        PrepareFrameSlots(alone);
        alone.j2kCodecFormat = 99;
        const FileState before = StateOf(alone);
        std::vector<std::vector<uint32_t>> frames(3);
        ForEachDecodedFrame(
            alone, 3, 3, [&](uint32_t, MCImage* image) { return frameimages::Samples(image); },
            [&](uint32_t index, const std::vector<uint32_t>& samples) {
                frames[index] = samples;
                return true;
            });
        EXPECT_TRUE(StateOf(alone) == before) << name;
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_FALSE(frames[i].empty()) << name << " " << i;
            EXPECT_EQ(frames[i], frameimages::Samples(whole.GetFrame(i))) << name << " " << i;
        }
    }
}

}  // namespace
