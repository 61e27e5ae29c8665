// A Number of Frames larger than the pixel data: the frames present are what the items (or native
// buffers) hold, and decoding allocates for those only, counting the rest as missing so that no
// command takes the file for whole.

#include <gtest/gtest.h>

#include <string>

#include "dataset/DicomTag7FE0.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/PythonFixture.h"

namespace {

class FramesPresent : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        temp_ = new pyfixture::TempFolder();
        made_ = temp_->Ok() && pyfixture::RunPythonScript("claimed_frames.py", {"make", temp_->Path() + "/x"},
                                                          temp_->Path() + "/log.txt");
    }
    static void TearDownTestSuite()
    {
        delete temp_;
        temp_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(made_) << pyfixture::ReadText(*temp_ / "log.txt"); }

    static std::string Path(const std::string& name) { return temp_->Path() + "/x/" + name; }

    static pyfixture::TempFolder* temp_;
    static bool made_;
};

pyfixture::TempFolder* FramesPresent::temp_ = nullptr;
bool FramesPresent::made_ = false;

TEST_F(FramesPresent, CountsWhatThePixelDataHolds)
{
    struct Case {
        const char* name;
        int32_t claimed;
        uint32_t present;
    };
    const Case cases[] = {
        {"lie/jpeg.dcm", 8000, 1},     {"lie/rle.dcm", 8000, 1},   {"honest/jpeg.dcm", 1, 1},
        {"other/multi.dcm", 3, 3},     // two items per frame
        {"other/no_items.dcm", 1, 0},  // the offset table alone
        {"other/native.dcm", 3, 3},
    };
    for (const Case& c : cases) {
        CDicomFile file;
        ASSERT_TRUE(file.LoadFile(Path(c.name), false)) << c.name;
        EXPECT_EQ(file.numberOfFrames, c.claimed) << c.name;
        EXPECT_EQ(file.FramesPresent(), c.present) << c.name;
        EXPECT_EQ(file.FramesMissing(), uint32_t(c.claimed) - c.present) << c.name;
    }
}

// The one frame there is decodes; the 7999 claimed past it get no buffer, no slot and no image, and
// stand as undecoded.
TEST_F(FramesPresent, FullDecodeAllocatesOnlyThePresentFrames)
{
    for (const char* name : {"lie/jpeg.dcm", "lie/rle.dcm"}) {
        CDicomFile file;
        ASSERT_TRUE(file.LoadFile(Path(name), true)) << name;
        EXPECT_LE(file.frames.size(), 1u) << name;
        ASSERT_NE(file.PixelDataElement(), nullptr) << name;  // kept: not every frame became an image
        EXPECT_LE(file.PixelDataElement()->buffers.size(), 1u) << name;
        EXPECT_EQ(file.undecodedFrames, 7999u) << name;
        const MCImage* first = file.GetFrame(0);
        ASSERT_NE(first, nullptr) << name;
        EXPECT_EQ(first->bitmap->width, 512u) << name;
        EXPECT_EQ(file.GetFrame(7999), nullptr) << name;
        EXPECT_LE(file.frames.size(), 1u) << name;
    }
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
