// A Number of Frames larger than the pixel data: the frames present are the items (or frames of
// fragments) that hold coded bytes (or native buffers), and decoding allocates for those only, counting
// the rest as missing so that no command takes the file for whole.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dataset/DicomTag7FE0.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/Jpeg2000Codec.h"
#include "SharedFixture.h"
#include "pixeldata/PythonFixture.h"

namespace {

class FramesPresent : public ::testing::Test {
protected:
    // The files are made once per run (SharedFixture.h) and only read here.
    static void SetUpTestSuite()
    {
        log_ = new pyfixture::TempFolder();
        const std::string log = *log_ / "log.txt";
        const std::string script = std::string(KESTROVA_SOURCE_DIR) + "/tests/pixeldata/claimed_frames.py";
        // Each call of the script: its command, its folder below x, and what else it is given.
        const std::vector<std::vector<std::string>> calls{
            {"make", ""}, {"hostile", "/hostile"}, {"j2k_sizes", "/j2k", "8000"}, {"reach", "/reach"}};
        std::vector<std::string> arguments;
        for (const auto& call : calls) arguments.insert(arguments.end(), call.begin(), call.end());
        folder_ = SharedFixture("frames-present", {script}, arguments, [&](const std::filesystem::path& folder) {
                      for (std::vector<std::string> call : calls) {
                          call[1] = (folder / "x").string() + call[1];
                          if (!pyfixture::RunPythonScript("claimed_frames.py", call, log)) return false;
                      }
                      return true;
                  }).string();
    }
    static void TearDownTestSuite()
    {
        delete log_;
        log_ = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(folder_.empty()) << pyfixture::ReadText(*log_ / "log.txt"); }

    static std::string Path(const std::string& name) { return folder_ + "/x/" + name; }

    static inline pyfixture::TempFolder* log_ = nullptr;
    static inline std::string folder_;
};

// Loads the file with every frame decoded and expects nothing sized for its frames: the pixel data kept
// without a frame buffer, and `undecoded` frames counted as not decoded.
void ExpectNothingSized(CDicomFile& file, const std::string& path, uint32_t undecoded)
{
    ASSERT_TRUE(file.LoadFile(path, true)) << path;
    ASSERT_NE(file.PixelDataElement(), nullptr) << path;
    EXPECT_EQ(file.PixelDataElement()->buffers.size(), 0u) << path;
    EXPECT_EQ(file.undecodedFrames, undecoded) << path;
}

TEST_F(FramesPresent, CountsWhatThePixelDataHolds)
{
    struct Case {
        const char* name;
        int32_t claimed;
        uint32_t present;
        uint32_t toDecode;  // up to the last frame present
    };
    const Case cases[] = {
        {"lie/jpeg.dcm", 8000, 1, 1},   {"lie/rle.dcm", 8000, 1, 1},       {"honest/jpeg.dcm", 1, 1, 1},
        {"lie/jpegls.dcm", 8000, 1, 1}, {"lie/j2k.dcm", 8000, 1, 1},
        {"other/multi.dcm", 3, 3, 3},     // two items per frame
        {"other/no_items.dcm", 1, 0, 0},  // the offset table alone
        {"other/native.dcm", 3, 3, 3},
        {"other/bot_hole.dcm", 3, 2, 3},  // the second frame's two items are empty
        {"other/last_only.dcm", 3, 1, 3},
        {"hostile/jpeg_empty.dcm", 20000, 1, 1}, {"hostile/rle_empty.dcm", 20000, 1, 1},
    };
    for (const Case& c : cases) {
        CDicomFile file;
        ASSERT_TRUE(file.LoadFile(Path(c.name), false)) << c.name;
        EXPECT_EQ(file.numberOfFrames, c.claimed) << c.name;
        EXPECT_EQ(file.FramesPresent(), c.present) << c.name;
        EXPECT_EQ(file.FramesMissing(), uint32_t(c.claimed) - c.present) << c.name;
        EXPECT_EQ(file.FramesToDecode(), c.toDecode) << c.name;
    }
}

// The one frame there is decodes, whatever the coding; the frames claimed past it (or held in empty
// items after it) get no buffer, no slot and no image, and stand as undecoded.
TEST_F(FramesPresent, FullDecodeAllocatesOnlyThePresentFrames)
{
    struct Case {
        const char* name;
        uint32_t undecoded;
        uint32_t width;
    };
    const Case cases[] = {{"lie/jpeg.dcm", 7999, 512},   {"lie/rle.dcm", 7999, 512},
                          {"lie/jpegls.dcm", 7999, 512}, {"lie/j2k.dcm", 7999, 512},
                          {"hostile/jpeg_empty.dcm", 19999, 100}, {"hostile/rle_empty.dcm", 19999, 100}};
    for (const Case& c : cases) {
        CDicomFile file;
        ASSERT_TRUE(file.LoadFile(Path(c.name), true)) << c.name;
        ASSERT_EQ(file.frames.size(), 1u) << c.name;
        EXPECT_NE(file.frames[0], nullptr) << c.name;  // decoded with the file, not only on demand
        ASSERT_NE(file.PixelDataElement(), nullptr) << c.name;  // kept: not every frame became an image
        EXPECT_LE(file.PixelDataElement()->buffers.size(), 1u) << c.name;
        EXPECT_EQ(file.undecodedFrames, c.undecoded) << c.name;
        const MCImage* first = file.GetFrame(0);
        ASSERT_NE(first, nullptr) << c.name;
        EXPECT_EQ(first->bitmap->width, c.width) << c.name;
        EXPECT_EQ(file.GetFrame(c.undecoded), nullptr) << c.name;
        EXPECT_LE(file.frames.size(), 1u) << c.name;
    }
}

// Frames without bytes before the last frame present stand as zero frames in their places, but never
// more of them than the frames decoded: two empty items before the only frame there is make the full
// decode allocate nothing, and the frame after an empty one keeps its place.
TEST_F(FramesPresent, EmptyFramesCostNoMoreThanTheFramesThere)
{
    CDicomFile last;
    ExpectNothingSized(last, Path("other/last_only.dcm"), 3);
    // On demand the frame there is decoded alone, at its own cost; the empty ones give nothing.
    EXPECT_EQ(last.GetFrame(0), nullptr);
    EXPECT_NE(last.GetFrame(2), nullptr);

    CDicomFile hole;
    ASSERT_TRUE(hole.LoadFile(Path("other/bot_hole.dcm"), true));
    EXPECT_EQ(hole.undecodedFrames, 1u);
    ASSERT_EQ(hole.frames.size(), 3u);
    CDicomFile whole;
    ASSERT_TRUE(whole.LoadFile(Path("other/multi.dcm"), true));
    ASSERT_EQ(whole.frames.size(), 3u);
    for (uint32_t i : {0u, 2u}) {
        ASSERT_NE(hole.frames[i], nullptr) << i;
        ASSERT_NE(whole.frames[i], nullptr) << i;
        const RawBitmap* a = hole.frames[i]->bitmap;
        const RawBitmap* b = whole.frames[i]->bitmap;
        ASSERT_EQ(RawBitmapPixelBytes(a), RawBitmapPixelBytes(b)) << i;
        EXPECT_EQ(std::memcmp(RawBitmapPixels(a), RawBitmapPixels(b), RawBitmapPixelBytes(b)), 0) << i;
    }
}

// A JPEG 2000 header gives no floor on its stream's length, so a frame is sized only once its stream has
// decoded: a frame whose size marker and pixel module claim 8000 x 8000 RGB over coded bytes that do not
// decode gets no buffer and no image, on every road. A frame that does not decode stands as a zero frame
// beside as many frames or more that do (one of two, one of three); two of three outnumber the frame
// decoded, and nothing is sized.
TEST_F(FramesPresent, Jpeg2000FramesAreSizedOnlyOnceTheyDecode)
{
    CDicomFile all;
    ExpectNothingSized(all, Path("j2k/j2k_8000.dcm"), 1);
    EXPECT_EQ(all.GetFrame(0), nullptr);
    CDicomFile stored;
    ASSERT_TRUE(stored.LoadFile(Path("j2k/j2k_8000.dcm"), false));
    EXPECT_FALSE(stored.DecodeStoredFrames());
    EXPECT_EQ(stored.PixelDataElement()->buffers.size(), 0u);
    uint8_t* buffer = reinterpret_cast<uint8_t*>(&stored);
    uint64_t size = 1;
    EXPECT_FALSE(Jpeg2000DecodeFrame(&stored, 0, &buffer, &size));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0u);

    CDicomFile honest;
    ASSERT_TRUE(honest.LoadFile(Path("j2k/j2k_honest.dcm"), true));
    const MCImage* frame = honest.GetFrame(0);
    ASSERT_NE(frame, nullptr);
    const uint64_t bytes = RawBitmapPixelBytes(frame->bitmap);
    for (const auto& [name, count] : {std::pair<const char*, uint32_t>{"j2k/j2k_frames_1_of_3.dcm", 3},
                                      {"j2k/j2k_frames_1_of_2.dcm", 2}}) {
        CDicomFile one;
        ASSERT_TRUE(one.LoadFile(Path(name), true)) << name;
        EXPECT_EQ(one.undecodedFrames, 1u) << name;
        for (uint32_t i = 0; i < count; ++i) {
            const MCImage* image = one.GetFrame(i);
            ASSERT_NE(image, nullptr) << name << " " << i;
            ASSERT_EQ(RawBitmapPixelBytes(image->bitmap), bytes) << name << " " << i;
            const std::vector<uint8_t> zero(bytes, 0);
            const void* want = i + 1 < count ? RawBitmapPixels(frame->bitmap) : static_cast<const void*>(zero.data());
            EXPECT_EQ(std::memcmp(RawBitmapPixels(image->bitmap), want, bytes), 0) << name << " " << i;
        }
    }
    CDicomFile two;
    ExpectNothingSized(two, Path("j2k/j2k_frames_2_of_3.dcm"), 3);
}

// A stream whose own header codes an image far larger than Rows x Columns (a JPEG-LS frame header
// claiming 65535 x 65535 RGB over a 150 x 150 frame: 12 GB for its decoder) or larger than a JPEG decoder
// can write into the frame (a JPEG stream of 16 rows more) is refused from that header: the full decode,
// the stored-sample decode and the frame alone size nothing for it. A JPEG-LS stream only a little larger
// than the frame is read as before, as far as the frame reaches.
TEST_F(FramesPresent, CodedImagesBeyondTheFrameSizeNothing)
{
    for (const char* name : {"reach/jpegls_65535.dcm", "reach/jpeg_taller.dcm"}) {
        CDicomFile all;
        ExpectNothingSized(all, Path(name), 1);
        CDicomFile stored;
        ASSERT_TRUE(stored.LoadFile(Path(name), false)) << name;
        EXPECT_FALSE(stored.DecodeStoredFrames()) << name;
        EXPECT_EQ(stored.PixelDataElement()->buffers.size(), 0u) << name;
        EXPECT_EQ(stored.GetFrame(0), nullptr) << name;
    }
    CDicomFile taller, native;
    ASSERT_TRUE(taller.LoadFile(Path("reach/jpegls_taller.dcm"), true));
    ASSERT_TRUE(native.LoadFile(Path("reach/jpegls_taller_native.dcm"), true));
    EXPECT_EQ(taller.undecodedFrames, 0u);
    const MCImage* frame = taller.GetFrame(0);
    const MCImage* whole = native.GetFrame(0);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(whole, nullptr);
    ASSERT_EQ(frame->bitmap->width, 64u);
    ASSERT_EQ(frame->bitmap->height, 64u);
    // The 64 rows the frame holds are the first 64 of the 80 the stream codes.
    EXPECT_EQ(std::memcmp(RawBitmapPixels(frame->bitmap), RawBitmapPixels(whole->bitmap), 64 * 64), 0);
}

TEST_F(FramesPresent, StoredDecodeRefusesWithoutAllocatingMissingFrames)
{
    CDicomFile file;
    ASSERT_TRUE(file.LoadFile(Path("lie/rle.dcm"), false));
    EXPECT_FALSE(file.DecodeStoredFrames());
    ASSERT_NE(file.PixelDataElement(), nullptr);
    EXPECT_LE(file.PixelDataElement()->buffers.size(), 1u);
}

// Honest files decode every frame and drop their pixel data as before; the count holds after it.
TEST_F(FramesPresent, HonestFilesDecodeWhole)
{
    for (const char* name : {"other/multi.dcm", "other/native.dcm", "honest/rle.dcm"}) {
        CDicomFile file;
        ASSERT_TRUE(file.LoadFile(Path(name), true)) << name;
        EXPECT_EQ(file.undecodedFrames, 0u) << name;
        EXPECT_EQ(file.frames.size(), uint32_t(file.numberOfFrames)) << name;
        EXPECT_EQ(file.PixelDataElement(), nullptr) << name;
        EXPECT_EQ(file.FramesPresent(), uint32_t(file.numberOfFrames)) << name;
    }
}

}  // namespace
