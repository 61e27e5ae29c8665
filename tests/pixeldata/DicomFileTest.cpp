// The image file object: the copy without pixel data, clearing and saving.

#include <gtest/gtest.h>

#include <string>

#include "dataset/DicomTag7FE0.h"
#include "pixeldata/DicomFile.h"

namespace {

std::string Sample(const char* name)
{
    return std::string(PYDICOM_DATA_DIR) + "/test_files/" + name;
}

bool HasGroup(const CDicomFile& file, uint16_t group)
{
    for (const auto& tag : file.Tags()) {
        if (tag && tag->group == group) return true;
    }
    return false;
}

}  // namespace

TEST(DicomFileCopy, LeavesOutGroup7FE0AndFrames)
{
    CDicomFile source;
    ASSERT_TRUE(source.LoadFile(Sample("MR_small.dcm"), false));
    ASSERT_TRUE(HasGroup(source, 0x7FE0));
    ASSERT_NE(source.GetFrame(0), nullptr);
    source.windowCentre = 1234;

    CDicomFile copy(&source);
    EXPECT_FALSE(HasGroup(copy, 0x7FE0));
    EXPECT_TRUE(copy.frames.empty());
    EXPECT_EQ(copy.GetTagCount() + 1, source.GetTagCount());
    EXPECT_EQ(copy.fileName, source.fileName);
    EXPECT_EQ(copy.folder, source.folder);
    EXPECT_EQ(copy.fullPath, source.fullPath);
    EXPECT_EQ(copy.rows, 64);
    EXPECT_EQ(copy.numberOfFrames, 1);
    EXPECT_EQ(copy.windowCentre, 1234);
    EXPECT_FALSE(copy.dropPixelData);
    EXPECT_STREQ(copy.compressionLabel, "NONE");
}

TEST(DicomFileCopy, CompressionLabelComesBackFromTheTransferSyntax)
{
    CDicomFile source;
    ASSERT_TRUE(source.LoadFile(Sample("JPEG-lossy.dcm"), false));
    ASSERT_STREQ(source.compressionLabel, "JPEG");
    CDicomFile copy(&source);
    EXPECT_STREQ(copy.compressionLabel, "JPEG");
    EXPECT_EQ(copy.explicitVR, source.explicitVR);
    EXPECT_EQ(copy.littleEndian, source.littleEndian);

    CDicomFile empty(nullptr);
    EXPECT_EQ(empty.GetTagCount(), 0u);
    EXPECT_TRUE(empty.ownsFrames);
    EXPECT_TRUE(empty.dropPixelData);
}

TEST(DicomFileLoad, WithoutDecodingKeepsPixelDataAndEmptySlots)
{
    CDicomFile file;
    ASSERT_TRUE(file.LoadFile(Sample("rtdose.dcm"), false));
    EXPECT_EQ(file.numberOfFrames, 15);
    EXPECT_TRUE(file.frames.empty());
    EXPECT_FALSE(file.dropPixelData);
    EXPECT_NE(file.FindTag(0x7FE0, 0x0010), nullptr);

    // Loading again into the same object starts afresh.
    ASSERT_TRUE(file.LoadFileEager(Sample("CT_small.dcm"), true));
    EXPECT_EQ(file.numberOfFrames, 1);
    ASSERT_EQ(file.frames.size(), 1u);
    EXPECT_EQ(file.FindTag(0x7FE0, 0x0010), nullptr);
    EXPECT_GT(file.pixelSpacingX, 0.0);
}

TEST(DicomFileLoad, FailuresLeaveTheObjectEmpty)
{
    CDicomFile file;
    EXPECT_FALSE(file.LoadFile("/nonexistent/file.dcm", true));
    EXPECT_EQ(file.GetTagCount(), 0u);
    EXPECT_FALSE(file.LoadFile(std::string(PYDICOM_DATA_DIR) + "/test_files/README.txt", true));
    EXPECT_EQ(file.GetTagCount(), 0u);
    EXPECT_TRUE(file.frames.empty());
}
