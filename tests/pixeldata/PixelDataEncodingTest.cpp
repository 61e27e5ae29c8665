/*
 * Tests EncodeImagesToPixelData, which turns a list of images into the frames of the Pixel Data
 * element. Along the way it rewrites Photometric Interpretation and Number of Frames, and for
 * compressed transfer syntaxes the encapsulated items. The tests also cover
 * RebuildBasicOffsetTable, which fills the first item of encapsulated pixel data with frame
 * offsets. Each test describes a data set through the support helpers and hands it images or empty
 * entries. It then reads the result back as raw element bytes, so text values carry their
 * even-length pad space. Failing calls are checked to leave the previous pixel data, photometric
 * and tag count in place.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "PixelDataTestSupport.h"
#include "dataset/DicomTag7FE0.h"
#include "pixeldata/DicomFile.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pixeltest::ValueOf;

// Returns the value bytes unchanged, so a trailing pad space is part of the string.
std::string Photometric(const CDicomFile& file)
{
    const Bytes b = ValueOf(file.FindTag(0x0028, 0x0004));
    return std::string(b.begin(), b.end());
}

// Copies frame i out of the element's buffer and size lists; a missing element or an index past
// the last frame gives an empty vector.
Bytes Frame(const CDicomFile& file, size_t i)
{
    const CDicomTag7FE0* pixels = file.PixelDataElement();
    if (!pixels || i >= pixels->buffers.size()) return {};
    return Bytes(pixels->buffers[i], pixels->buffers[i] + pixels->sizes[i]);
}

// Gives the data set native pixel data of one frame holding these bytes.
void AdoptPixels(CDicomFile& file, const Bytes& bytes)
{
    // The bytes are copied into a malloc'd block before AddFragment receives it.
    auto* pixels = new CDicomTag7FE0(0x7FE0, 0x0010);
    auto* block = static_cast<unsigned char*>(std::malloc(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    pixels->AddFragment(block, int32_t(bytes.size()));
    ASSERT_TRUE(file.AdoptTag(pixels));
}

// Each case gives the photometric and samples before, the image, and the padded photometric and
// frame bytes expected. Empty with 0 samples becomes MONOCHROME2, and YBR_FULL_422 becomes RGB.
// CMYK becomes ARGB with a zero byte before each pixel: (1, 2, 3) turns into 0, 1, 2, 3.
TEST(EncodeImagesToPixelData, PhotometricFollowsTheSamplesAndTheWriterFollowsIt)
{
    auto grey = pixeltest::Image({1, 2, 3, 4}, 2, 2, 8);
    auto rgb = pixeltest::Image({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 2, 2, 24);
    auto indexed = pixeltest::PaletteImage8({0, 1, 2, 3}, 2, 2);
    const struct {
        const char* before;
        uint16_t samples;
        MCImage* image;
        const char* after;
        Bytes frame;
    } cases[] = {
        {"MONOCHROME2", 1, grey.get(), "MONOCHROME2 ", {1, 2, 3, 4}},
        {"MONOCHROME1", 1, grey.get(), "MONOCHROME1 ", {1, 2, 3, 4}},
        {"", 0, grey.get(), "MONOCHROME2 ", {1, 2, 3, 4}},
        {"MONOCHROME1", 2, grey.get(), "MONOCHROME1 ", {1, 2, 3, 4}},
        {"PALETTE COLOR", 1, indexed.get(), "PALETTE COLOR ", {0, 1, 2, 3}},
        {"YBR_FULL_422", 3, rgb.get(), "RGB ", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"CMYK", 4, rgb.get(), "ARGB", {0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before + std::string(" ") + std::to_string(c.samples));
        CDicomFile file;
        pixeltest::PutPixelModule(file, c.before, 2, 2, 8, c.samples);
        ASSERT_TRUE(file.EncodeImagesToPixelData({c.image}));
        EXPECT_EQ(Photometric(file), c.after);
        EXPECT_EQ(Frame(file, 0), c.frame);
        EXPECT_EQ(file.PixelDataElement()->vr.vr, L"OW");
    }
}

TEST(EncodeImagesToPixelData, ElementVrFollowsBitsAllocatedAndByteOrder)
{
    auto words = pixeltest::Image16({1, 2, 3, 4}, 2, 2);
    CDicomFile wide;
    pixeltest::PutPixelModule(wide, "MONOCHROME2", 2, 2, 16, 1);
    ASSERT_TRUE(wide.EncodeImagesToPixelData({words.get()}));
    EXPECT_EQ(wide.PixelDataElement()->vr.vr, L"OW");
    // Each 16-bit sample is two little-endian bytes: four samples give 8 bytes.
    EXPECT_EQ(Frame(wide, 0), (Bytes{1, 0, 2, 0, 3, 0, 4, 0}));
    EXPECT_EQ(wide.PixelDataElement()->GetLength(), 8u);

    // In big endian 8-bit samples must not be swapped in pairs, and 32-bit
    // samples are held little endian like every value in memory.
    auto grey = pixeltest::Image({1, 2, 3, 4}, 2, 2, 8);
    CDicomFile narrowBig;
    narrowBig.littleEndian = false;
    pixeltest::PutPixelModule(narrowBig, "MONOCHROME2", 2, 2, 8, 1);
    ASSERT_TRUE(narrowBig.EncodeImagesToPixelData({grey.get()}));
    // With big-endian byte order and 8-bit samples the element is OB instead of OW.
    EXPECT_EQ(narrowBig.PixelDataElement()->vr.vr, L"OB");

    const int32_t values[2] = {0x01020304, -2};
    MCImage ints(values, 2, 1, 1, -2, 0x01020304, 0, 0);
    CDicomFile intsBig;
    intsBig.littleEndian = false;
    pixeltest::PutPixelModule(intsBig, "MONOCHROME2", 1, 2, 32, 1);
    ASSERT_TRUE(intsBig.EncodeImagesToPixelData({&ints}));
    // 0x01020304 is stored as 04 03 02 01 and -2 as FE FF FF FF, both little endian.
    EXPECT_EQ(Frame(intsBig, 0), (Bytes{0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(EncodeImagesToPixelData, FrameCountComesFromTheImageList)
{
    auto a = pixeltest::Image({1, 1, 1, 1}, 2, 2, 8);
    auto b = pixeltest::Image({2, 2, 2, 2}, 2, 2, 8);
    CDicomFile file;
    pixeltest::PutPixelModule(file, "MONOCHROME2", 2, 2, 8, 1);
    // The list's three entries give three frames, even though one image appears twice.
    ASSERT_TRUE(file.EncodeImagesToPixelData({a.get(), b.get(), a.get()}));
    EXPECT_EQ(file.PixelDataElement()->buffers.size(), 3u);
    EXPECT_EQ(Frame(file, 1), (Bytes{2, 2, 2, 2}));
    EXPECT_EQ(file.numberOfFrames, 3);
    const Bytes count = ValueOf(file.FindTag(0x0028, 0x0008));
    // Number of Frames is text padded to even length: "3" becomes "3 ".
    EXPECT_EQ(std::string(count.begin(), count.end()), "3 ");
}

TEST(EncodeImagesToPixelData, FailureLeavesThePreviousPixelDataAndPhotometric)
{
    auto tiny = pixeltest::Image({9, 9, 9}, 1, 1, 24);  // cannot be resampled to 2 x 2
    auto good = pixeltest::Image(Bytes(12, 5), 2, 2, 24);
    const Bytes old{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};

    CDicomFile ybr;
    pixeltest::PutPixelModule(ybr, "YBR_FULL", 2, 2, 8, 3);
    AdoptPixels(ybr, old);
    const CDicomTag7FE0* before = ybr.PixelDataElement();
    // The first image encodes but the second cannot; the whole call fails and the photometric,
    // element pointer, old bytes and missing Number of Frames all stay.
    EXPECT_FALSE(ybr.EncodeImagesToPixelData({good.get(), tiny.get()}));
    EXPECT_EQ(Photometric(ybr), "YBR_FULL");
    EXPECT_EQ(ybr.PixelDataElement(), before);
    EXPECT_EQ(Frame(ybr, 0), old);
    EXPECT_EQ(ybr.FindTag(0x0028, 0x0008), nullptr);

    // An empty list fails too.
    EXPECT_FALSE(ybr.EncodeImagesToPixelData({}));
    EXPECT_EQ(Photometric(ybr), "YBR_FULL");

    // Without a photometric interpretation before, none is left behind.
    CDicomFile bare;
    pixeltest::PutPixelModule(bare, "", 2, 2, 8, 3);
    EXPECT_FALSE(bare.EncodeImagesToPixelData({tiny.get()}));
    EXPECT_EQ(bare.FindTag(0x0028, 0x0004), nullptr);
    EXPECT_EQ(bare.PixelDataElement(), nullptr);

    // More samples than any native layout has, and depths without one.
    CDicomFile five;
    // Five samples per pixel fit no native layout, so the call fails and the photometric stays as
    // written.
    pixeltest::PutPixelModule(five, "RGB", 2, 2, 8, 5);
    EXPECT_FALSE(five.EncodeImagesToPixelData({good.get()}));
    EXPECT_EQ(Photometric(five), "RGB ");
    CDicomFile oneBit;
    pixeltest::PutPixelModule(oneBit, "MONOCHROME2", 2, 2, 1, 1);
    EXPECT_FALSE(oneBit.EncodeImagesToPixelData({good.get()}));
}

// An encoder that rewrote the pixel module before a frame failed: the data set
// describes its old pixel data again.
TEST(EncodeImagesToPixelData, FailedEncoderLeavesThePixelModuleAsItWas)
{
    // For each compressed syntax, an empty entry with no pixel data behind it fails. Photometric,
    // samples per pixel, tag count, palette tables, the cached red table and the compression label
    // must all be as before.
    for (const char* syntax : {"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.5"}) {
        SCOPED_TRACE(syntax);
        CDicomFile file;
        CDicomTag uid(0x0002, 0x0010, syntax);
        uid.PadToEvenLength();
        file.PutTag(&uid);
        pixeltest::PutPixelModule(file, "PALETTE COLOR", 2, 2, 8, 1);
        file.numberOfFrames = 1;  // as the reader leaves a single-frame file
        const size_t count = file.GetTagCount();
        const std::string label = file.compressionLabel;
        // The only frame is an empty entry, and there is no pixel data to decode it from.
        EXPECT_FALSE(file.EncodeImagesToPixelData({nullptr}));
        EXPECT_EQ(Photometric(file), "PALETTE COLOR ");
        EXPECT_EQ(file.samplesPerPixel, 1);
        EXPECT_EQ(file.GetTagCount(), count);
        EXPECT_EQ(file.FindTag(0x0028, 0x1201), nullptr);
        EXPECT_EQ(file.redLut, nullptr);
        EXPECT_EQ(file.compressionLabel, label);
        EXPECT_EQ(file.PixelDataElement(), nullptr);
    }
}

// RGB images sent to a PALETTE COLOR data set are turned into 8-bit palette images, and the tables
// come from the first one. Pixel 0 is (10, 20, 30) and pixel 1 is (40, 50, 60), so red at pixel
// 1's index reads 40 and blue at pixel 0's reads 30.
TEST(EncodeImagesToPixelData, PaletteFramesGetLookupTablesFromTheFirstImage)
{
    auto first = pixeltest::Image({10, 20, 30, 40, 50, 60, 10, 20, 30, 40, 50, 60}, 2, 2, 24);
    auto second = pixeltest::Image(Bytes(12, 10), 2, 2, 24);
    CDicomFile file;
    pixeltest::PutPixelModule(file, "PALETTE COLOR", 2, 2, 8, 1);
    ASSERT_TRUE(file.EncodeImagesToPixelData({first.get(), second.get()}));
    EXPECT_EQ(Photometric(file), "PALETTE COLOR ");
    // The images themselves are now palette images; frame 0 shows its colours through the tables.
    ASSERT_EQ(first->bitmap->bitsPerPixel, 8);
    const Bytes frame = Frame(file, 0);
    const Bytes red = ValueOf(file.FindTag(0x0028, 0x1201));
    const Bytes blue = ValueOf(file.FindTag(0x0028, 0x1203));
    ASSERT_EQ(red.size(), 512u);
    EXPECT_EQ(red[2 * frame[1] + 1], 40);
    EXPECT_EQ(blue[2 * frame[0] + 1], 30);
}

// A file loaded without decoding: empty list entries are decoded on demand
// and handed back to the file afterwards.
TEST(EncodeImagesToPixelData, EmptyEntriesAreDecodedOnDemandAndReleased)
{
    const std::string path = std::string(PYDICOM_DATA_DIR) + "/test_files/MR_small.dcm";
    CDicomFile file;
    // The false argument loads without decoding frames, leaving empty entries in frames.
    ASSERT_TRUE(file.LoadFile(path, false));
    const Bytes original = Frame(file, 0);
    ASSERT_EQ(original.size(), 8192u);
    // The empty entry is decoded from the file, re-encoded to the same bytes, then released, so
    // frames[0] is null again.
    ASSERT_TRUE(file.EncodeImagesToPixelData({nullptr}));
    EXPECT_EQ(Frame(file, 0), original);
    ASSERT_EQ(file.frames.size(), 1u);
    EXPECT_EQ(file.frames[0], nullptr);

    // An entry beyond the file's frames cannot be decoded: nothing changes.
    const CDicomTag7FE0* before = file.PixelDataElement();
    // The second entry names a frame the file lacks, so the call fails with the element and frame
    // count untouched.
    EXPECT_FALSE(file.EncodeImagesToPixelData({nullptr, nullptr}));
    EXPECT_EQ(file.PixelDataElement(), before);
    EXPECT_EQ(file.numberOfFrames, 1);
    EXPECT_EQ(file.frames[0], nullptr);

    // A frame the file already held stays with it.
    CDicomFile decoded;
    ASSERT_TRUE(decoded.LoadFile(path, true));
    MCImage* held = decoded.frames[0];
    // With frames decoded at load, the entry's own image is reused and stays in frames[0].
    ASSERT_TRUE(decoded.EncodeImagesToPixelData(std::vector<MCImage*>{nullptr}));
    EXPECT_EQ(decoded.frames[0], held);
    EXPECT_EQ(Frame(decoded, 0), original);
}

// JPEG-LS records 10 stored bits as 12 when it was handed a quality, as 16 without.
TEST(EncodeImagesToPixelData, JpegLsGetsTheLossyQualityOnlyForItsLossySyntax)
{
    // 1.2.840.10008.1.2.4.81 is JPEG-LS near-lossless and .80 is JPEG-LS lossless; Bits Stored is
    // set to 10 before encoding.
    const struct {
        const char* syntax;
        uint16_t stored;
    } cases[] = {{"1.2.840.10008.1.2.4.81", 12}, {"1.2.840.10008.1.2.4.80", 16}};
    for (const auto& c : cases) {
        auto words = pixeltest::Image16({1, 200, 300, 1023}, 2, 2);
        CDicomFile file;
        CDicomTag uid(0x0002, 0x0010, c.syntax);
        uid.PadToEvenLength();
        file.PutTag(&uid);
        pixeltest::PutPixelModule(file, "MONOCHROME2", 2, 2, 16, 1);
        pixeltest::PutU16(file, 0x0028, 0x0101, 10);
        ASSERT_TRUE(file.EncodeImagesToPixelData({words.get()})) << c.syntax;
        EXPECT_EQ(file.bitsStored, c.stored) << c.syntax;
        // Children are the encapsulated items, so a non-empty list shows the frame was compressed.
        EXPECT_FALSE(file.PixelDataElement()->children.empty());
    }
}

// The quality each syntax hands over shows in what its encoder records: lossy
// colour coding is YBR_FULL_422 (JPEG) or YBR_ICT (JPEG 2000), lossless RGB or YBR_RCT.
TEST(EncodeImagesToPixelData, EachCompressedSyntaxGetsItsQuality)
{
    // JPEG baseline (.50), JPEG lossless (.70), JPEG 2000 (.91) and JPEG 2000 lossless (.90), each
    // with the photometric its encoder records for RGB input.
    const struct {
        const char* syntax;
        const char* photometric;
    } cases[] = {
        {"1.2.840.10008.1.2.4.50", "YBR_FULL_422"}, {"1.2.840.10008.1.2.4.70", "RGB"},
        {"1.2.840.10008.1.2.4.91", "YBR_ICT"},      {"1.2.840.10008.1.2.4.90", "YBR_RCT"},
    };
    for (const auto& c : cases) {
        auto rgb = pixeltest::Image(Bytes(8 * 8 * 3, 90), 8, 8, 24);
        CDicomFile file;
        CDicomTag uid(0x0002, 0x0010, c.syntax);
        uid.PadToEvenLength();
        file.PutTag(&uid);
        pixeltest::PutPixelModule(file, "RGB", 8, 8, 8, 3);
        ASSERT_TRUE(file.EncodeImagesToPixelData({rgb.get()})) << c.syntax;
        std::string photometric = Photometric(file);
        // Strips trailing pad spaces before comparing.
        photometric.erase(photometric.find_last_not_of(' ') + 1);
        EXPECT_EQ(photometric, c.photometric) << c.syntax;
    }
}

// --- basic offset table ---

CDicomTag* Item(uint32_t length)
{
    // An item (FFFE,E000) whose value is length bytes of 0x11, or no value when length is 0.
    auto* item = new CDicomTag(0xFFFE, 0xE000);
    if (length) {
        const Bytes bytes(length, 0x11);
        item->SetValueBytes(length, bytes.data());
    }
    return item;
}

// Builds a file whose pixel data is OB of undefined length (0xFFFFFFFF). Its first child is the
// offset-table item, holding tableBytes bytes of 0xEE, followed by one item per given length.
// table keeps that first item so tests can read it after rebuilding.
struct Encapsulated {
    CDicomFile file;
    CDicomTag* table = nullptr;
    Encapsulated(const char* syntax, int frames, std::vector<uint32_t> items, uint32_t tableBytes)
    {
        CDicomTag uid(0x0002, 0x0010, syntax);
        uid.PadToEvenLength();
        file.PutTag(&uid);
        pixeltest::PutPixelModule(file, "MONOCHROME2", 2, 2, 8, 1);
        file.SetNumberOfFrames(uint32_t(frames));
        auto* pixels = new CDicomTag7FE0(0x7FE0, 0x0010);
        pixels->SetVR(L"OB");
        pixels->value.longLength = 0xFFFFFFFFu;
        table = Item(0);
        if (tableBytes) {
            const Bytes fill(tableBytes, 0xEE);
            table->SetValueBytes(tableBytes, fill.data());
        }
        pixels->AddChild(table);
        for (uint32_t length : items) pixels->AddChild(Item(length));
        file.AdoptTag(pixels);
    }
};

TEST(RebuildBasicOffsetTable, OffsetsFromTheItemLengths)
{
    // Each item adds its 8-byte header to the next offset: 0, then 1000 + 8 = 1008 (0x3F0), then
    // 1008 + 2000 + 8 = 3016 (0xBC8), as little-endian 32-bit values.
    const Bytes expected{0, 0, 0, 0, 0xF0, 0x03, 0, 0, 0xC8, 0x0B, 0, 0};  // 0, 1008, 3016
    for (const char* syntax : {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.90"}) {
        Encapsulated e(syntax, 3, {1000, 2000, 3000}, 0);
        e.file.RebuildBasicOffsetTable();
        EXPECT_EQ(ValueOf(e.table), expected) << syntax;
    }
    // RLE overwrites the table it has.
    Encapsulated rle("1.2.840.10008.1.2.5", 3, {1000, 2000, 3000}, 12);
    const uint8_t* kept = rle.table->value.bytes;
    rle.file.RebuildBasicOffsetTable();
    EXPECT_EQ(ValueOf(rle.table), expected);
    // The same value buffer is written over in place.
    EXPECT_EQ(rle.table->value.bytes, kept);

    // JPEG-LS keeps its table; RLE without a table value gets none.
    Encapsulated ls("1.2.840.10008.1.2.4.80", 3, {1000, 2000, 3000}, 4);
    ls.file.RebuildBasicOffsetTable();
    // The JPEG-LS table keeps its four 0xEE bytes.
    EXPECT_EQ(ValueOf(ls.table), (Bytes{0xEE, 0xEE, 0xEE, 0xEE}));
    Encapsulated bare("1.2.840.10008.1.2.5", 2, {10, 20}, 0);
    bare.file.RebuildBasicOffsetTable();
    EXPECT_EQ(bare.table->GetLength(), 0u);
}

TEST(RebuildBasicOffsetTable, StopsAtTheItemsThatExist)
{
    // Five frames declared, two fragment items present.
    Encapsulated jpeg("1.2.840.10008.1.2.4.50", 5, {6, 10}, 0);
    jpeg.file.RebuildBasicOffsetTable();
    EXPECT_EQ(ValueOf(jpeg.table), (Bytes{0, 0, 0, 0, 14, 0, 0, 0}));

    // An RLE table shorter than the frame count is written as far as it reaches.
    Encapsulated rle("1.2.840.10008.1.2.5", 3, {6, 10, 12}, 6);
    rle.file.RebuildBasicOffsetTable();
    EXPECT_EQ(ValueOf(rle.table), (Bytes{0, 0, 0, 0, 0xEE, 0xEE}));

    // No pixel data: nothing happens.
    CDicomFile empty;
    empty.RebuildBasicOffsetTable();
    EXPECT_EQ(empty.GetTagCount(), 0u);
}

}  // namespace
