/*
 * Checks that BuildEncapsulatedPixelData wraps compressed frames in an undefined-length Pixel Data
 * element (7FE0,0010) with no native buffers. Its items are an empty offset table followed by one
 * FFFE,E000 item per frame, in order. The second test ties the VR to the described image and
 * covers zero frames and a frame count below the declared one.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ImageFileBuilder.h"
#include "dataset/DicomTag7FE0.h"
#include "pixeldata/EncapsulatedPixelData.h"

namespace {

// Fills every byte with 0xAB so that reading an item's last byte shows the item holds the frame's
// data.
CompressedFrame Frame(uint32_t length)
{
    CompressedFrame f;
    f.length = length;
    f.bytes = static_cast<uint8_t*>(std::malloc(length));
    std::memset(f.bytes, 0xAB, length);
    return f;
}

}  // namespace

TEST(BuildEncapsulatedPixelData, ItemsPerFrameAndAnEmptyOffsetTable)
{
    CDicomFile file;
    pixtest::Describe(file, {.rows = 8, .columns = 8, .samples = 3, .photometric = "RGB", .frames = 3});
    std::unique_ptr<CDicomTag7FE0> element(BuildEncapsulatedPixelData(&file, {Frame(1000), Frame(1002), Frame(998)}));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->group, 0x7FE0);
    EXPECT_EQ(element->element, 0x0010);
    EXPECT_TRUE(element->value.IsUndefinedLength());
    EXPECT_EQ(element->vr.vr, L"OW");
    EXPECT_TRUE(element->buffers.empty());
    ASSERT_EQ(element->children.size(), 4u);
    EXPECT_EQ(element->children[0]->GetLength(), 0u);
    EXPECT_EQ(element->children[1]->GetLength(), 1000u);
    EXPECT_EQ(element->children[3]->GetLength(), 998u);
    // Index 1001 is the last byte of the 1002-byte second frame, so its item keeps the frame's
    // full length.
    EXPECT_EQ(element->children[2]->value.bytes[1001], 0xAB);
    EXPECT_EQ(element->children[2]->group, 0xFFFE);
    EXPECT_EQ(element->children[2]->element, 0xE000);
}

TEST(BuildEncapsulatedPixelData, VrAndEdgeCounts)
{
    CDicomFile grey16;
    pixtest::Describe(grey16, {.rows = 1, .columns = 1, .bitsAllocated = 16, .frames = 1});
    std::unique_ptr<CDicomTag7FE0> element(BuildEncapsulatedPixelData(&grey16, {Frame(2)}));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->vr.vr, L"OB");

    CDicomFile none;
    // A file with nothing described and no frames still gets an element, holding only the empty
    // offset table.
    element.reset(BuildEncapsulatedPixelData(&none, {}));
    ASSERT_NE(element, nullptr);
    ASSERT_EQ(element->children.size(), 1u);

    // Fewer frames than the data set declares: nothing built.
    EXPECT_EQ(BuildEncapsulatedPixelData(&grey16, {}), nullptr);
}
