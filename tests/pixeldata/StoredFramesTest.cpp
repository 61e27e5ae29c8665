// The exact road of the transcoding commands on data sets built here: the precision JPEG lossless
// codes stored grey words at, and a failed coding that leaves the data set as it was.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PixelDataTestSupport.h"
#include "dataset/DicomTag7FE0.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/JpegCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each frame becomes one fragment of a new pixel data element from its own malloc copy; the frame
// count is set only after the element has been adopted.
void AdoptFrames(CDicomFile& file, const std::vector<Bytes>& frames)
{
    auto* pixels = new CDicomTag7FE0(0x7FE0, 0x0010);
    for (const Bytes& frame : frames) {
        auto* block = static_cast<unsigned char*>(std::malloc(frame.size()));
        std::memcpy(block, frame.data(), frame.size());
        pixels->AddFragment(block, int32_t(frame.size()));
    }
    ASSERT_TRUE(file.AdoptTag(pixels));
    file.numberOfFrames = int32_t(frames.size());
}

// Tests call this between DecodeStoredFrames and EncodeStoredFrames, and the flags are recomputed
// from the new transfer syntax UID.
void SetSyntax(CDicomFile& file, const char* uid)
{
    pixeltest::PutText(file, 0x0002, 0x0010, uid);
    file.ApplyTransferSyntaxFlags();
}

// Little endian: 0x1234 becomes the bytes 0x34, 0x12.
Bytes Words(const std::vector<uint16_t>& values)
{
    Bytes bytes;
    for (uint16_t v : values) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    return bytes;
}

// A signed 12-bit data set of 2 x 2 words, native and as read.
void TwelveBitSigned(CDicomFile& file, const std::vector<uint16_t>& words)
{
    pixeltest::PutPixelModule(file, "MONOCHROME2 ", 2, 2, 16, 1);
    // Bits Stored 12, High Bit 11 and Pixel Representation 1 (signed), over 16-bit allocated
    // words.
    pixeltest::PutU16(file, 0x0028, 0x0101, 12);
    pixeltest::PutU16(file, 0x0028, 0x0102, 11);
    pixeltest::PutU16(file, 0x0028, 0x0103, 1);
    AdoptFrames(file, {Words(words)});
}

TEST(StoredFrames, GreyWordsAreCodedAtAPrecisionThatHoldsEveryBitTheyUse)
{
    struct Case {
        const char* what;
        std::vector<uint16_t> words;
        int precision;
    };
    const Case cases[] = {
        {"within 12 bits", {0, 100, 2047, 4095}, 12},
        {"sign-extended negative values", {0xFFFF, 0xF800, 5, 2047}, 16},
        {"a bit above Bits Stored", {0x1000, 1, 2, 3}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDicomFile file;
        TwelveBitSigned(file, c.words);
        ASSERT_TRUE(file.DecodeStoredFrames());
        SetSyntax(file, "1.2.840.10008.1.2.4.70");
        ASSERT_TRUE(file.EncodeStoredFrames());
        EXPECT_EQ(file.bitsStored, 12);  // the data set still describes the pixel values
        const CDicomTag7FE0* pixels = file.PixelDataElement();
        ASSERT_NE(pixels, nullptr);
        // In encapsulated pixel data item 0 is the offset table, so the first frame's stream is
        // item 1.
        ASSERT_GE(pixels->children.size(), 2u);
        const CTagData& item = pixels->children[1]->value;
        JpegFrameHeader header;
        ASSERT_TRUE(JpegReadFrameHeader(item.bytes, item.GetLength(), header));
        EXPECT_TRUE(header.lossless);
        EXPECT_EQ(header.precision, c.precision);
        // The 0xAA fill makes any byte the decoder does not write show up as a mismatch.
        Bytes decoded(8, 0xAA);
        ASSERT_TRUE(JpegDecodeByDepth(item.bytes, item.GetLength(), 16, decoded.data(), decoded.size()));
        EXPECT_EQ(decoded, Words(c.words));
    }
}

TEST(StoredFrames, ColourOfEitherPlanarConfigurationIsCodedInterleaved)
{
    // Two pixels of 16-bit R, G, B: (1, 2, 3) and (40000, 50000, 60000).
    const Bytes interleaved = Words({1, 2, 3, 40000, 50000, 60000});
    for (const uint16_t planar : {uint16_t(0), uint16_t(1)}) {
        SCOPED_TRACE(planar);
        CDicomFile file;
        pixeltest::PutPixelModule(file, "RGB ", 1, 2, 16, 3, planar);
        // Planar configuration 1 stores the whole R plane, then the G plane, then the B plane: R =
        // 1, 40000 and so on.
        AdoptFrames(file, {planar ? Words({1, 40000, 2, 50000, 3, 60000}) : interleaved});
        ASSERT_TRUE(file.StoredFramesFit(CDicomFile::StoredTarget::JpegLossless));
        ASSERT_TRUE(file.DecodeStoredFrames());
        SetSyntax(file, "1.2.840.10008.1.2.4.70");
        ASSERT_TRUE(file.EncodeStoredFrames());
        // Whichever configuration went in, the coded data set is marked interleaved.
        EXPECT_EQ(file.planarConfiguration, 0);
        const CTagData& item = file.PixelDataElement()->children[1]->value;
        Bytes decoded(interleaved.size(), 0xAA);
        ASSERT_TRUE(JpegDecodeByDepth(item.bytes, item.GetLength(), 16, decoded.data(), decoded.size()));
        EXPECT_EQ(decoded, interleaved);
    }
}

TEST(StoredFrames, DeepColourCodedLossyKeepsTheTopStoredBitsThatHighBitPlaces)
{
    // 8 x 8 pixels of one colour, 12 bits stored in the top of each word (High Bit 15) over
    // low bits that are no part of the sample: R, G, B 200, 100, 50 as 8-bit values.
    const uint16_t colour[3] = {0xC8F0, 0x64AB, 0x320F};
    std::vector<uint16_t> words;
    for (int p = 0; p < 64; ++p) words.insert(words.end(), colour, colour + 3);
    CDicomFile file;
    pixeltest::PutPixelModule(file, "RGB ", 8, 8, 16, 3);
    pixeltest::PutU16(file, 0x0028, 0x0101, 12);
    pixeltest::PutU16(file, 0x0028, 0x0102, 15);
    AdoptFrames(file, {Words(words)});
    ASSERT_TRUE(file.StoredFramesFit(CDicomFile::StoredTarget::JpegBaseline));
    ASSERT_TRUE(file.DecodeStoredFrames());
    SetSyntax(file, "1.2.840.10008.1.2.4.50");
    ASSERT_TRUE(file.EncodeStoredFrames());
    const CTagData& item = file.PixelDataElement()->children[1]->value;
    Bytes decoded(3 * 64, 0);
    ASSERT_TRUE(JpegDecodeByDepth(item.bytes, item.GetLength(), 24, decoded.data(), decoded.size()));
    const int expected[3] = {200, 100, 50};
    // Lossy coding allows each decoded 8-bit sample to be off by up to 3.
    for (size_t i = 0; i < decoded.size(); ++i) EXPECT_NEAR(decoded[i], expected[i % 3], 3) << i;
}

TEST(StoredFrames, ColourThatJpegCannotCodeLeavesTheDataSetAsItWas)
{
    CDicomFile file;
    // One pixel of three 32-bit samples in separate planes gives a 12-byte frame.
    pixeltest::PutPixelModule(file, "RGB ", 1, 1, 32, 3, 1);
    const Bytes frame(12, 7);
    AdoptFrames(file, {frame});
    ASSERT_TRUE(file.DecodeStoredFrames());
    SetSyntax(file, "1.2.840.10008.1.2.4.70");
    const CDicomTag7FE0* before = file.PixelDataElement();
    const size_t count = file.GetTagCount();
    EXPECT_FALSE(file.EncodeStoredFrames());
    // After the failed coding, the element, its only buffer, the tag count, the planar
    // configuration, the depth and the lossless flag all stay as they were before.
    EXPECT_EQ(file.PixelDataElement(), before);
    ASSERT_EQ(before->buffers.size(), 1u);
    EXPECT_EQ(Bytes(before->buffers[0], before->buffers[0] + before->sizes[0]), frame);
    EXPECT_EQ(file.GetTagCount(), count);
    EXPECT_EQ(file.planarConfiguration, 1);
    EXPECT_EQ(file.bitsAllocated, 32);
    EXPECT_TRUE(file.IsJpegLossless());
}

}  // namespace
