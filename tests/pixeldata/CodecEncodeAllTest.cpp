// What Jpeg2000EncodeAll and JpegLsEncodeAll make of a data set: the attributes they
// rewrite, the element and offset table they build, and their failures.

#include "pixeldata/CodecGlue.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/Jpeg2000Codec.h"
#include "pixeldata/JpegLsCodec.h"

#include "FrameImageSamples.h"
#include "TestSamples.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dataset/DicomTag7FE0.h"

namespace {

// Inputs for Build. A null photometric leaves out (0028,0004). Pixel representation and frame
// count default to 0 and 1.
struct Attributes {
    const char* syntax;
    uint16_t samples;
    const char* photometric; // null: no element
    uint16_t allocated, stored;
    uint16_t pixelRepresentation = 0;
    uint32_t frames = 1;
};

// Writes the transfer syntax and image attributes, with the high bit set to stored minus one. It
// sets numberOfFrames alongside the (0028,0008) text so the member and the element agree.
void Build(CDicomFile& f, const Attributes& a, uint16_t rows, uint16_t cols)
{
    PutText(&f, 0x0002, 0x0010, a.syntax);
    PutUnsignedShort(&f, 0x0028, 0x0002, a.samples);
    if (a.photometric)
        PutText(&f, 0x0028, 0x0004, a.photometric);
    PutText(&f, 0x0028, 0x0008, std::to_string(a.frames).c_str());
    PutUnsignedShort(&f, 0x0028, 0x0010, rows);
    PutUnsignedShort(&f, 0x0028, 0x0011, cols);
    PutUnsignedShort(&f, 0x0028, 0x0100, a.allocated);
    PutUnsignedShort(&f, 0x0028, 0x0101, a.stored);
    PutUnsignedShort(&f, 0x0028, 0x0102, uint16_t(a.stored - 1));
    PutUnsignedShort(&f, 0x0028, 0x0103, a.pixelRepresentation);
    f.numberOfFrames = int32_t(a.frames);
}

using Images = std::vector<std::unique_ptr<MCImage>>;

// A bpp of 24 makes three 8-bit components; any other value makes one component of that depth. The
// seed 100 + i makes each frame's pixels differ.
Images MakeImages(uint32_t count, uint32_t w, uint32_t h, int bpp, bool isSigned = false)
{
    Images images;
    for (uint32_t i = 0; i < count; ++i) {
        const int components = bpp == 24 ? 3 : 1;
        const auto pixels = testsamples::Make(w, h, components, bpp == 24 ? 8 : bpp, isSigned, false, 100 + i);
        images.push_back(std::make_unique<MCImage>(pixels.data(), w, h, uint8_t(bpp), uint8_t(isSigned), 0, 0, 0, 0));
    }
    return images;
}

// Hands the encoders raw pointers while the Images vector keeps ownership.
std::vector<MCImage*> List(const Images& images)
{
    std::vector<MCImage*> list;
    for (const auto& i : images)
        list.push_back(i.get());
    return list;
}

uint32_t US(const CDicomFile& f, uint16_t element) { return uint32_t(f.FindTag(0x0028, element)->GetUInt()); }

// Item count, even item lengths, and offset table entries that add up.
void ExpectWellFormed(const CDicomTag7FE0* e, uint32_t frames)
{
    ASSERT_NE(e, nullptr);
    // The element must have undefined length. Its first child is the offset table, with 4 bytes
    // per frame, and each entry is the previous one plus an 8-byte item header plus that item's
    // length. For example, lengths 100 and 50 give offsets 0 and 108.
    EXPECT_EQ(e->value.longLength, 0xFFFFFFFFu);
    EXPECT_EQ(e->vr.GetEffective(), L"OB");
    ASSERT_EQ(e->children.size(), frames + 1u);
    const CTagData& table = e->children[0]->value;
    ASSERT_EQ(table.GetLength(), 4 * frames);
    uint32_t offset = 0;
    for (uint32_t j = 0; j < frames; ++j) {
        EXPECT_EQ(LoadU32(table.bytes + 4 * j), offset);
        const uint32_t length = e->children[j + 1]->GetLength();
        EXPECT_GT(length, 0u);
        EXPECT_EQ(length % 2, 0u);
        offset += 8 + length;
    }
}

// Decodes the element's frames back through the file's own pipeline.
std::vector<MCImage*> DecodeBack(CDicomFile& f, CDicomTag7FE0* element)
{
    // dropPixelData is cleared so the adopted element's data is kept for decoding. The test
    // branches that do not decode back delete the element themselves.
    f.dropPixelData = false;
    EXPECT_TRUE(f.AdoptTag(element));
    EXPECT_TRUE(f.DecodeAllFrames());
    return f.frames;
}

TEST(Jpeg2000EncodeAll, EightBitGreyBecomesThreeComponents)
{
    // Syntax .90 is coded with quality 100 and .91 with 96. In both, 8-bit grey becomes three
    // components, labelled YBR_RCT or YBR_ICT with planar configuration 0. Only the lossless .90
    // result is decoded and compared pixel for pixel.
    for (const char* syntax : {"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"}) {
        SCOPED_TRACE(syntax);
        CDicomFile f;
        Build(f, {syntax, 1, "MONOCHROME2", 8, 8}, 6, 5);
        const Images images = MakeImages(1, 5, 6, 8);
        CDicomTag7FE0* e = Jpeg2000EncodeAll(&f, List(images), std::string(syntax).back() == '0' ? 100 : 96);
        ExpectWellFormed(e, 1);
        EXPECT_EQ(f.samplesPerPixel, 3);
        EXPECT_EQ(f.GetPhotometricInterpretation(), std::string(syntax).back() == '0' ? L"YBR_RCT" : L"YBR_ICT");
        EXPECT_EQ(US(f, 0x0006), 0u);
        EXPECT_EQ(US(f, 0x0100), 8u);
        if (std::string(syntax).back() == '0') {
            const std::vector<MCImage*> back = DecodeBack(f, e);
            EXPECT_TRUE(frameimages::SamePixels(images[0].get(), back.at(0)));
        } else {
            delete e;
        }
    }
}

TEST(Jpeg2000EncodeAll, DeeperGreyIsOneSixteenBitComponent)
{
    struct Case {
        uint16_t allocated, stored;
        uint32_t wantStored;
    } cases[] = {{12, 12, 16}, {16, 10, 16}, {16, 12, 12}, {16, 16, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.allocated << "/" << c.stored);
        CDicomFile f;
        Build(f, {"1.2.840.10008.1.2.4.90", 1, "MONOCHROME2", c.allocated, c.stored, 1, 3}, 7, 9);
        const Images images = MakeImages(3, 9, 7, 16, true);
        CDicomTag7FE0* e = Jpeg2000EncodeAll(&f, List(images), 100);
        ExpectWellFormed(e, 3);
        EXPECT_EQ(f.samplesPerPixel, 1);
        EXPECT_EQ(US(f, 0x0100), 16u);
        EXPECT_EQ(US(f, 0x0101), c.wantStored);
        const std::vector<MCImage*> back = DecodeBack(f, e);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(frameimages::SamePixels(images[i].get(), back.at(i))) << i;
    }
}

TEST(Jpeg2000EncodeAll, ColourLabels)
{
    // A data set already labelled YBR_ICT keeps it in the lossless syntax too; four
    // samples become three.
    CDicomFile ict;
    // A YBR_ICT label survives the lossless syntax. The ARGB case shows four samples reduced to
    // three and relabelled YBR_RCT.
    Build(ict, {"1.2.840.10008.1.2.4.90", 3, "YBR_ICT", 8, 8}, 4, 4);
    const Images rgb = MakeImages(1, 4, 4, 24);
    delete Jpeg2000EncodeAll(&ict, List(rgb), 100);
    EXPECT_EQ(ict.GetPhotometricInterpretation(), L"YBR_ICT");

    CDicomFile argb;
    Build(argb, {"1.2.840.10008.1.2.4.90", 4, "ARGB", 8, 8}, 4, 4);
    CDicomTag7FE0* e = Jpeg2000EncodeAll(&argb, List(rgb), 100);
    ExpectWellFormed(e, 1);
    delete e;
    EXPECT_EQ(argb.samplesPerPixel, 3);
    EXPECT_EQ(US(argb, 0x0002), 3u);
    EXPECT_EQ(argb.GetPhotometricInterpretation(), L"YBR_RCT");
}

TEST(Jpeg2000EncodeAll, ImagesOfAnotherSizeAreResampled)
{
    CDicomFile f;
    // The attributes say 20 rows by 30 columns, so the 15 x 10 image is resampled and decodes as
    // 30 x 20.
    Build(f, {"1.2.840.10008.1.2.4.90", 3, "RGB", 8, 8}, 20, 30);
    const Images images = MakeImages(1, 15, 10, 24);
    CDicomTag7FE0* e = Jpeg2000EncodeAll(&f, List(images), 100);
    ExpectWellFormed(e, 1);
    const std::vector<MCImage*> back = DecodeBack(f, e);
    ASSERT_NE(back.at(0), nullptr);
    EXPECT_EQ(back[0]->bitmap->width, 30u);
    EXPECT_EQ(back[0]->bitmap->height, 20u);
}

// No image for a frame (no list entry and no pixel data to decode one from), or one
// that cannot be brought to the frame size: no element at all.
TEST(CodecEncodeAll, AFrameThatCannotBeCodedGivesNoElement)
{
    for (bool j2k : {true, false}) {
        SCOPED_TRACE(j2k ? "j2k" : "jls");
        CDicomFile f;
        Build(f, {j2k ? "1.2.840.10008.1.2.4.90" : "1.2.840.10008.1.2.4.80", 3, "RGB", 8, 8, 0, 2}, 8, 8);
        Images images = MakeImages(2, 8, 8, 24);
        std::vector<MCImage*> list = List(images);
        // The second frame has no image, and the data set has no pixel data to decode one from.
        list[1] = nullptr;
        EXPECT_EQ(j2k ? Jpeg2000EncodeAll(&f, list, 100) : JpegLsEncodeAll(&f, list, 0), nullptr);
        // A one-pixel-wide image cannot be resampled to 8 x 8.
        const Images thin = MakeImages(1, 1, 8, 24);
        list[1] = thin[0].get();
        EXPECT_EQ(j2k ? Jpeg2000EncodeAll(&f, list, 100) : JpegLsEncodeAll(&f, list, 0), nullptr);
        // Nothing to code (no frames, or frames without rows) is no element, not an empty success.
        CDicomFile none;
        Build(none, {j2k ? "1.2.840.10008.1.2.4.90" : "1.2.840.10008.1.2.4.80", 3, "RGB", 8, 8, 0, 0}, 8, 8);
        // Zero frames, or a frame size with zero rows, give null rather than an element with
        // nothing in it.
        EXPECT_EQ(j2k ? Jpeg2000EncodeAll(&none, {}, 100) : JpegLsEncodeAll(&none, {}, 0), nullptr);
        CDicomFile flat;
        Build(flat, {j2k ? "1.2.840.10008.1.2.4.90" : "1.2.840.10008.1.2.4.80", 3, "RGB", 8, 8, 0, 1}, 0, 8);
        const Images one = MakeImages(1, 8, 8, 24);
        EXPECT_EQ(j2k ? Jpeg2000EncodeAll(&flat, List(one), 100) : JpegLsEncodeAll(&flat, List(one), 0), nullptr);
    }
}

// A lossless 16-bit grey data set of size x size frames coded by either codec.
CDicomTag7FE0* EncodeGrey16(CDicomFile& f, bool j2k, uint32_t frames, uint16_t size, Images& images)
{
    // Builds a lossless 16-bit MONOCHROME2 data set and codes it with the chosen codec, checking
    // the element's layout before returning it.
    Build(f, {j2k ? "1.2.840.10008.1.2.4.90" : "1.2.840.10008.1.2.4.80", 1, "MONOCHROME2", 16, 16, 0, frames}, size,
          size);
    images = MakeImages(frames, size, size, 16);
    CDicomTag7FE0* e = j2k ? Jpeg2000EncodeAll(&f, List(images), 100) : JpegLsEncodeAll(&f, List(images), 0);
    ExpectWellFormed(e, frames);
    return e;
}

// A frame whose stream does not decode stays a zero frame in its place, and the frames
// after it keep theirs; frames a data set claims beyond its last item get no slot and
// count as undecoded.
TEST(CodecEncodeAll, DamagedAndMissingItems)
{
    for (bool j2k : {true, false}) {
        SCOPED_TRACE(j2k ? "j2k" : "jls");
        CDicomFile f;
        Images images;
        CDicomTag7FE0* e = EncodeGrey16(f, j2k, 3, 6, images);
        ASSERT_NE(e, nullptr);
        CTagData& middle = e->children[2]->value;
        // Filling the middle item with 0x5A bytes makes it undecodable. Claiming 100000 frames
        // when there are only three items gives 1 + 99997 undecoded frames.
        std::memset(middle.bytes, 0x5A, middle.GetLength());
        PutText(&f, 0x0028, 0x0008, "100000");
        f.numberOfFrames = 100000;
        const std::vector<MCImage*> back = DecodeBack(f, e);
        ASSERT_EQ(back.size(), 3u);
        EXPECT_EQ(f.undecodedFrames, 1u + (100000u - 3u));
        EXPECT_TRUE(frameimages::SamePixels(images[0].get(), back[0]));
        EXPECT_TRUE(frameimages::SamePixels(images[2].get(), back[2]));
        ASSERT_NE(back[1], nullptr);
        // The failed frame keeps its slot as 6 x 6 = 36 zero samples.
        EXPECT_EQ(frameimages::Samples(back[1]), std::vector<uint32_t>(36, 0));
        EXPECT_EQ(f.GetFrame(3), nullptr);
        EXPECT_EQ(f.GetFrame(99999), nullptr);
        EXPECT_EQ(f.frames.size(), 3u);
    }
}

TEST(JpegLsEncodeAll, ColourIsInterleavedRgb)
{
    struct Case {
        uint16_t samples;
        const char* photometric;
    } cases[] = {{3, "RGB"}, {3, "YBR_FULL"}, {4, "ARGB"}, {1, "PALETTE COLOR"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photometric);
        CDicomFile f;
        Build(f, {"1.2.840.10008.1.2.4.80", c.samples, c.photometric, 8, 8}, 5, 7);
        const Images images = MakeImages(1, 7, 5, 24);
        CDicomTag7FE0* e = JpegLsEncodeAll(&f, List(images), 0);
        ExpectWellFormed(e, 1);
        EXPECT_EQ(f.samplesPerPixel, 3);
        EXPECT_EQ(US(f, 0x0002), 3u);
        EXPECT_EQ(US(f, 0x0006), 0u);
        EXPECT_EQ(f.GetPhotometricInterpretation(), L"RGB");
        const std::vector<MCImage*> back = DecodeBack(f, e);
        EXPECT_TRUE(frameimages::SamePixels(images[0].get(), back.at(0)));
    }
}

TEST(JpegLsEncodeAll, BitDepthRules)
{
    struct Case {
        uint16_t allocated, stored;
        uint8_t quality;
        uint32_t wantAllocated, wantStored, wantHigh;
    } cases[] = {
        {16, 10, 0, 16, 16, 15}, {16, 10, 5, 16, 12, 11}, {16, 14, 0, 16, 16, 15},
        {12, 12, 0, 16, 12, 11}, {16, 12, 0, 16, 12, 11}, {8, 8, 0, 8, 8, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.allocated << "/" << c.stored << " q" << int(c.quality));
        CDicomFile f;
        Build(f, {"1.2.840.10008.1.2.4.81", 1, "MONOCHROME2", c.allocated, c.stored}, 6, 6);
        const Images images = MakeImages(1, 6, 6, c.allocated == 8 ? 8 : 16);
        CDicomTag7FE0* e = JpegLsEncodeAll(&f, List(images), c.quality);
        ExpectWellFormed(e, 1);
        EXPECT_EQ(US(f, 0x0100), c.wantAllocated);
        EXPECT_EQ(US(f, 0x0101), c.wantStored);
        EXPECT_EQ(US(f, 0x0102), c.wantHigh);
        // The near-lossless syntax stays, and the coding is lossless all the same.
        EXPECT_TRUE(f.IsJpegLsLossy());
        const std::vector<MCImage*> back = DecodeBack(f, e);
        EXPECT_TRUE(frameimages::SamePixels(images[0].get(), back.at(0)));
    }
}

TEST(JpegLsEncodeAll, TheImageListSetsTheFrameCount)
{
    CDicomFile f;
    // The data set claims 5 frames but only 3 images are given. The count becomes 3 in both the
    // member and the (0028,0008) text.
    Build(f, {"1.2.840.10008.1.2.4.80", 1, "MONOCHROME2", 16, 16, 0, 5}, 4, 4);
    const Images images = MakeImages(3, 4, 4, 16);
    CDicomTag7FE0* e = JpegLsEncodeAll(&f, List(images), 0);
    ExpectWellFormed(e, 3);
    delete e;
    EXPECT_EQ(f.numberOfFrames, 3);
    EXPECT_EQ(f.FindTag(0x0028, 0x0008)->GetIntFromText(), 3);
}

} // namespace
