// Every frame that "-x" writes over the variant sweep's inputs is the stream the JPEG library's own
// lossless coder writes for the same samples: each frame is decoded by the library and coded again by
// it, and the two must agree byte for byte.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "SweepCache.h"
#include "pixeldata/JpegCodec.h"
#include "pixeldata/PythonFixture.h"

namespace {

struct FreeDeleter {
    void operator()(uint8_t* p) const { free(p); }
};

// The library's coding of the samples stream decodes to, at the depth its frame header gives.
std::string LibraryDisagreement(pyfixture::Bytes stream)
{
    // A fragment of odd length is padded to an even one after its end marker.
    if (stream.size() >= 3 && stream.back() == 0 && stream[stream.size() - 3] == 0xFF &&
        stream[stream.size() - 2] == 0xD9)
        stream.pop_back();
    JpegFrameHeader h;
    if (!JpegReadFrameHeader(stream.data(), stream.size(), h) || !h.lossless)
        return "no lossless frame header";
    const bool colour = h.components == 3;
    const int depth = h.precision == 8 ? (colour ? 24 : 8) : h.precision == 12 ? 12 : (colour ? 48 : 16);
    const uint64_t size = uint64_t(h.width) * h.height * h.components * (h.precision == 8 ? 1 : 2);
    std::vector<uint8_t> samples(size);
    if (!JpegDecodeByDepth(stream.data(), stream.size(), depth, samples.data(), size))
        return "the library does not decode it";
    uint8_t* out = nullptr;
    uint64_t length = 0;
    const bool ok = h.precision == 8    ? JpegCompress8(samples.data(), h.width, h.height, depth, 0, &out, &length, false)
                    : h.precision == 12 ? JpegCompress12(samples.data(), h.width, h.height, depth, 0, &out, &length, false)
                                        : JpegCompress16(samples.data(), h.width, h.height, depth, 0, &out, &length, false);
    std::unique_ptr<uint8_t, FreeDeleter> owned(out);
    if (!ok)
        return "the library does not code its samples";
    if (pyfixture::Bytes(out, out + length) != stream)
        return "differs from the library's " + std::to_string(length) + " bytes (ours " +
               std::to_string(stream.size()) + ")";
    return {};
}

} // namespace

// The sweep's inputs, made once into the sweeps' cache, are shared out among tests of their own (as the
// variant sweep's), which together check every frame of one sweep over all of them and each stay far from
// their time limit on a busy machine.
constexpr int kShares = 2;

class LosslessSweepIdentity : public ::testing::TestWithParam<int> {};

TEST_P(LosslessSweepIdentity, EveryFrameIsTheLibrarysStream)
{
    pyfixture::TempFolder frames;
    ASSERT_TRUE(frames.Ok());
    const std::string text =
        RunPythonCheck(KESTROVA_SOURCE_DIR "/tests/cli/lossless_frames.py",
                       {KestrovaPath(), frames.Path(), std::to_string(GetParam()) + "/" + std::to_string(kShares),
                        "--cache", SweepCacheFolder()});
    ASSERT_NE(text.find(" frames of "), std::string::npos) << text;
    EXPECT_EQ(text.find("wrote over its input"), std::string::npos) << text;
    // The counts go to the log, so that the shares' can be added up.
    std::printf("%s", text.c_str());

    int checked = 0;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(frames.Path()))
        files.push_back(entry.path());
    for (const auto& file : files) {
        const std::string why = LibraryDisagreement(pyfixture::ReadBytes(file.string()));
        EXPECT_TRUE(why.empty()) << file.filename() << ": " << why;
        ++checked;
    }
    // The sweep holds grey and colour samples of 8 to 16 bits in hundreds of files, each share its part.
    EXPECT_GT(checked, 300 / kShares) << text;
}

INSTANTIATE_TEST_SUITE_P(Shares, LosslessSweepIdentity, ::testing::Range(0, kShares));
