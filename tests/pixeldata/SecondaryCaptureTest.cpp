// Secondary Capture files from images and from JPEG frames.

#include "pixeldata/SecondaryCapture.h"

#include "pixeldata/DicomFile.h"
#include "pixeldata/JpegCodec.h"

#include "FrameImageSamples.h"
#include "PythonFixture.h"
#include "TestSamples.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dataset/DicomTag7FE0.h"

namespace {

// DICOM's Explicit VR Little Endian transfer syntax UID.
constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";

// A bpp of 24 means three 8-bit components, and any other value is one component of that depth.
// The heap image is handed to CreateFromImages, which is relied on to take it over.
MCImage* NewImage(uint32_t w, uint32_t h, int bpp, uint32_t seed = 1)
{
    const int components = bpp == 24 ? 3 : 1;
    const auto pixels = testsamples::Make(w, h, components, bpp == 24 ? 8 : bpp, false, false, seed);
    return new MCImage(pixels.data(), w, h, uint8_t(bpp), 0, 0, 0, 0, 0);
}

// The path is fixed. Only its last part is kept as the file name (see the check on fileName).
std::unique_ptr<CDicomFile> FromImages(std::vector<MCImage*> images, int code, uint16_t cols, uint16_t rows,
                                       double frameTime = 0, const char* syntax = kExplicitLittle)
{
    return std::unique_ptr<CDicomFile>(CDicomFile::CreateFromImages(
        "/tmp/out/sc.dcm", syntax, "1.2.3.4", "1.2.3.5", "1.2.3.6", cols, rows, code, frameTime, images));
}

// Returns the raw value, padding included: UIDs are padded with a NUL and text with a space to an
// even length. It returns empty when the tag or its bytes are missing.
std::string Text(const CDicomFile& f, uint16_t group, uint16_t element)
{
    const CDicomTag* tag = f.FindTag(group, element);
    if (!tag || !tag->value.bytes)
        return {};
    return std::string(reinterpret_cast<const char*>(tag->value.bytes), tag->GetLength());
}

// Assumes the tag exists, and dereferences the lookup result directly.
uint32_t US(const CDicomFile& f, uint16_t element) { return uint32_t(f.FindTag(0x0028, element)->GetUInt()); }

// Code 1 with one image gives the single-frame Secondary Capture class. Its 25-character UID gets
// one NUL to reach 26 bytes.
TEST(CreateFromImages, OneGreyImage)
{
    auto f = FromImages({NewImage(5, 4, 8)}, 1, 5, 4);
    ASSERT_TRUE(f);
    EXPECT_EQ(Text(*f, 0x0008, 0x0016), std::string("1.2.840.10008.5.1.4.1.1.7") + '\0');
    EXPECT_EQ(Text(*f, 0x0028, 0x0008), "1 ");
    EXPECT_EQ(US(*f, 0x0100), 8u);
    // Planar configuration, pixel data and frame time are all absent: there is one sample, nothing
    // is encoded yet, and there is one frame.
    EXPECT_EQ(f->FindTag(0x0028, 0x0006), nullptr);
    EXPECT_EQ(f->FindTag(0x7FE0, 0x0010), nullptr);
    EXPECT_EQ(f->FindTag(0x0018, 0x1063), nullptr);
    EXPECT_EQ(Text(*f, 0x0008, 0x0070), "QUILLMOOR ");
    EXPECT_EQ(Text(*f, 0x0010, 0x0010), "NO^NAME ");
    EXPECT_EQ(Text(*f, 0x0002, 0x0010), std::string(kExplicitLittle) + '\0');
    EXPECT_EQ(Text(*f, 0x0008, 0x0050), "");
    // Study date as YYYYMMDD and study time as HHMMSS, from the current clock, so only their
    // lengths are checked.
    EXPECT_EQ(Text(*f, 0x0008, 0x0020).size(), 8u);
    EXPECT_EQ(Text(*f, 0x0008, 0x0030).size(), 6u);
    EXPECT_STREQ(f->compressionLabel, "NONE");
    EXPECT_EQ(f->numberOfFrames, 1);
    EXPECT_EQ(f->frames.size(), 1u);
    EXPECT_TRUE(f->ownsFrames);
    EXPECT_EQ(f->fileName, "sc.dcm");
}

// The layout follows the code and not the image: the same 8-bit 3 x 3 image becomes 16-bit grey
// for code 2 and ARGB for code 4. High bit is always allocated bits minus one.
TEST(CreateFromImages, PhotometricCodes)
{
    struct Case {
        int code;
        uint32_t samples, allocated, high;
        const char* photometric;
    } cases[] = {{0, 1, 8, 7, "MONOCHROME2 "}, {1, 1, 8, 7, "MONOCHROME2 "}, {2, 1, 16, 15, "MONOCHROME2 "},
                 {3, 3, 8, 7, "RGB "},         {4, 4, 8, 7, "ARGB"},         {5, 1, 8, 7, "MONOCHROME2 "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto f = FromImages({NewImage(3, 3, 8)}, c.code, 3, 3);
        ASSERT_TRUE(f);
        EXPECT_EQ(US(*f, 0x0002), c.samples);
        EXPECT_EQ(US(*f, 0x0100), c.allocated);
        EXPECT_EQ(US(*f, 0x0101), c.allocated);
        EXPECT_EQ(US(*f, 0x0102), c.high);
        EXPECT_EQ(Text(*f, 0x0028, 0x0004), c.photometric);
        // Planar configuration is written only for three or more samples.
        EXPECT_EQ(f->FindTag(0x0028, 0x0006) != nullptr, c.samples >= 3);
    }
}

// With more than one image the class follows the layout. Grey 16-bit gives .7.3, grey 8-bit gives
// .7.2 and RGB gives .7.4.
TEST(CreateFromImages, SeveralImagesTakeAMultiFrameClass)
{
    auto grey16 = FromImages({NewImage(4, 4, 16), NewImage(4, 4, 16), NewImage(4, 4, 16)}, 2, 4, 4, 33);
    ASSERT_TRUE(grey16);
    EXPECT_EQ(Text(*grey16, 0x0008, 0x0016), std::string("1.2.840.10008.5.1.4.1.1.7.3") + '\0');
    // Frame time is written with two decimals and padded to an even length: 33 gives "33.00 ".
    EXPECT_EQ(Text(*grey16, 0x0018, 0x1063), "33.00 ");
    EXPECT_EQ(grey16->numberOfFrames, 3);
    auto grey8 = FromImages({NewImage(4, 4, 8), NewImage(4, 4, 8)}, 1, 4, 4);
    EXPECT_EQ(Text(*grey8, 0x0008, 0x0016), std::string("1.2.840.10008.5.1.4.1.1.7.2") + '\0');
    auto rgb = FromImages({NewImage(4, 4, 24), NewImage(4, 4, 24)}, 3, 4, 4);
    EXPECT_EQ(Text(*rgb, 0x0008, 0x0016), std::string("1.2.840.10008.5.1.4.1.1.7.4") + '\0');
    // Colour samples are stored interleaved.
    EXPECT_EQ(US(*rgb, 0x0006), 0u);
}

// Later images take the first one's depth and size, the aspect kept, centred.
TEST(CreateFromImages, LaterImagesAreFittedToTheFirst)
{
    // The first image, 64 x 48 at 24 bits, fixes size and depth. The 8-bit square must be
    // converted to colour, and both later images must be scaled.
    auto f = FromImages({NewImage(64, 48, 24), NewImage(32, 32, 8, 7), NewImage(128, 48, 24, 9)}, 3, 64, 48);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->frames.size(), 3u);
    for (MCImage* image : f->frames) {
        ASSERT_NE(image->bitmap, nullptr);
        EXPECT_EQ(image->bitmap->bitsPerPixel, 24);
        EXPECT_EQ(image->bitmap->width, 64u);
        EXPECT_EQ(image->bitmap->height, 48u);
    }
    // 32 x 32 became 48 x 48 in the middle of 64 x 48: 8 black columns each side.
    const uint8_t* square = RawBitmapPixels(f->frames[1]->bitmap);
    // The wide image is halved to 64 x 24. (48 - 24) / 2 = 12 black rows sit above and below it,
    // rows 0..11 and 36..47.
    const uint8_t* wide = RawBitmapPixels(f->frames[2]->bitmap);
    // Rows are taken as exactly 64 pixels of 3 bytes, with no padding.
    auto at = [](const uint8_t* p, uint32_t x, uint32_t y) { return p + (y * 64 + x) * 3; };
    uint32_t inside = 0;
    for (uint32_t y = 0; y < 48; ++y) {
        // The 48 x 48 square starts at column (64 - 48) / 2 = 8. Columns 0..7 and 56..63 are the
        // black bands.
        EXPECT_EQ(at(square, 0, y)[0] | at(square, 7, y)[1] | at(square, 56, y)[2] | at(square, 63, y)[0], 0);
        // Sums pixels inside the square, so an all-black frame would not pass.
        inside += at(square, 20, y)[0] + at(square, 40, y)[1];
    }
    EXPECT_GT(inside, 0u);
    // 128 x 48 became 64 x 24 between black bands of 12 rows.
    for (uint32_t x = 0; x < 64; ++x)
        EXPECT_EQ(at(wide, x, 0)[0] | at(wide, x, 11)[1] | at(wide, x, 36)[2] | at(wide, x, 47)[0], 0);
}

TEST(CreateFromImages, EmptySlotsAreSkippedAndUnfittableImagesFail)
{
    // Null slots are dropped, and the frame count and Number of Frames count only the real images.
    auto f = FromImages({nullptr, NewImage(6, 6, 8), nullptr, NewImage(6, 6, 8)}, 1, 6, 6);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->numberOfFrames, 2);
    EXPECT_EQ(f->frames.size(), 2u);
    EXPECT_EQ(Text(*f, 0x0028, 0x0008), "2 ");

    // A one-pixel-high image cannot be resized to the first one's height.
    std::vector<MCImage*> images{NewImage(6, 6, 8), NewImage(50, 1, 8)};
    EXPECT_EQ(CDicomFile::CreateFromImages("/tmp/x.dcm", kExplicitLittle, "1", "2", "3", 6, 6, 1, 0, images),
              nullptr);
    // The vector is emptied even when creation fails, so the caller is left holding no images to
    // free.
    EXPECT_TRUE(images.empty());
}

// Returns an empty vector when encoding fails. The encoder's buffer is released with free after
// being copied.
pyfixture::Bytes JpegStream(uint32_t w, uint32_t h, uint32_t seed)
{
    const auto pixels = testsamples::Make(w, h, 3, 8, false, false, seed);
    uint8_t* out = nullptr;
    uint64_t length = 0;
    if (!JpegEncodeByDepth(pixels.data(), w, h, 24, 95, &out, &length))
        return {};
    pyfixture::Bytes stream(out, out + length);
    std::free(out);
    return stream;
}

JpegFrameRecord Record(const pyfixture::Bytes& bytes, uint32_t length)
{
    JpegFrameRecord r;
    r.length = length;
    r.bytes = static_cast<uint8_t*>(std::malloc(length));
    std::memcpy(r.bytes, bytes.data(), std::min<size_t>(length, bytes.size()));
    return r;
}

// The three items are 1000, 1001 and 998 bytes. The odd one is padded to 1002, and each item adds
// an 8-byte header. So the offsets are 0, 1000 + 8 = 1008, and 1008 + 1002 + 8 = 2018.
TEST(CreateFromJpegFrames, WrapsTheStreamsWithAnOffsetTable)
{
    pyfixture::Bytes filler(1002, 0x55);
    std::vector<JpegFrameRecord> records{Record(filler, 1000), Record(filler, 1001), Record(filler, 998)};
    std::unique_ptr<CDicomFile> f(
        CDicomFile::CreateFromJpegFrames("/tmp/v.dcm", "1.2.3", "1.2.4", "1.2.5", 16, 8, 40, 3, records.data()));
    ASSERT_TRUE(f);
    EXPECT_EQ(Text(*f, 0x0008, 0x0016), std::string("1.2.840.10008.5.1.4.1.1.7.4") + '\0');
    EXPECT_EQ(Text(*f, 0x0002, 0x0010), "1.2.840.10008.1.2.4.50");
    EXPECT_STREQ(f->compressionLabel, "JPEG");
    EXPECT_EQ(Text(*f, 0x0028, 0x0004), "YBR_FULL_422");
    EXPECT_EQ(Text(*f, 0x0018, 0x1063), "40.00 ");
    EXPECT_TRUE(f->frames.empty());
    const CDicomTag* pixels = f->FindTag(0x7FE0, 0x0010);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(pixels->children.size(), 4u);
    // Children are the offset table followed by one item per frame, so index 2 is the second
    // frame.
    EXPECT_EQ(pixels->children[2]->GetLength(), 1002u);
    const CTagData& table = pixels->children[0]->value;
    ASSERT_EQ(table.GetLength(), 12u);
    EXPECT_EQ(LoadU32(table.bytes), 0u);
    EXPECT_EQ(LoadU32(table.bytes + 4), 1008u);
    EXPECT_EQ(LoadU32(table.bytes + 8), 2018u);

    std::vector<JpegFrameRecord> single{Record(filler, 1000)};
    std::unique_ptr<CDicomFile> one(
        CDicomFile::CreateFromJpegFrames("/tmp/v.dcm", "1.2.3", "1.2.4", "1.2.5", 16, 8, 0, 1, single.data()));
    // A single JPEG frame takes the single-frame class and a 4-byte offset table holding 0.
    EXPECT_EQ(Text(*one, 0x0008, 0x0016), std::string("1.2.840.10008.5.1.4.1.1.7") + '\0');
    const CTagData& table1 = one->FindTag(0x7FE0, 0x0010)->children[0]->value;
    ASSERT_EQ(table1.GetLength(), 4u);
    EXPECT_EQ(LoadU32(table1.bytes), 0u);

    // With no records there is no pixel data, but the other attributes are still written.
    std::unique_ptr<CDicomFile> none(
        CDicomFile::CreateFromJpegFrames("/tmp/v.dcm", "1.2.3", "1.2.4", "1.2.5", 16, 8, 0, 2, nullptr));
    EXPECT_EQ(none->FindTag(0x7FE0, 0x0010), nullptr);
    EXPECT_NE(none->FindTag(0x0010, 0x0020), nullptr);
}

// What dciodvfy reports of the attribute set itself: attributes it leaves out or empty
// (laterality, instance number, conversion type, the multi-frame module's pointer,
// burned-in annotation, rescale and presentation LUT of grey multi-frame classes).
const char* const kAttributeSetErrors[] = {
    "Element=<Laterality>",     "Element=<ConversionType>",   "Element=<InstanceNumber>",
    "Element=<FrameIncrementPointer>", "Element=<BurnedInAnnotation>", "Element=<PresentationLUTShape>",
    "Element=<RescaleIntercept>", "Element=<RescaleSlope>",   "Element=<RescaleType>",
};

// Files built from images and encoded, and files from JPEG frames, pass dciodvfy
// (apart from the errors the attribute set itself makes) and read back in pydicom.
TEST(SecondaryCaptureFiles, PassTheValidatorAndReadBack)
{
    // Each file is saved with a .raw reference of its expected pixels. A manifest line names the
    // file and the tolerance the script allows.
    pyfixture::TempFolder dir;
    ASSERT_TRUE(dir.Ok());
    std::string manifest;
    auto save = [&](CDicomFile* f, const std::string& name, const std::string& tolerance) {
        ASSERT_TRUE(f);
        pyfixture::Bytes raw;
        // The raw pixels are gathered before encoding, so the reference is each frame as handed
        // over.
        for (MCImage* image : f->frames) {
            const RawBitmap* b = image->bitmap;
            raw.insert(raw.end(), RawBitmapPixels(b), RawBitmapPixels(b) + RawBitmapPixelBytes(b));
        }
        // Files from JPEG frames carry no frames, so they skip encoding and have their reference
        // written separately.
        if (!f->frames.empty()) {
            ASSERT_TRUE(f->EncodeImagesToPixelData(f->frames)) << name;
        }
        ASSERT_TRUE(f->SaveAs(dir / (name + ".dcm"))) << name;
        if (!raw.empty())
            pyfixture::WriteBytes(dir / (name + ".raw"), raw.data(), raw.size());
        manifest += name + " " + tolerance + "\n";
    };
    // Each image gets its own seed (i + 3), so the frames of one file differ.
    auto images = [](uint32_t n, uint32_t w, uint32_t h, int bpp) {
        std::vector<MCImage*> list;
        for (uint32_t i = 0; i < n; ++i)
            list.push_back(NewImage(w, h, bpp, i + 3));
        return list;
    };
    std::unique_ptr<CDicomFile> f;
    f = FromImages(images(1, 20, 10, 8), 1, 20, 10);
    save(f.get(), "grey8", "0");
    f = FromImages(images(3, 20, 10, 8), 1, 20, 10);
    save(f.get(), "grey8_frames", "0");
    f = FromImages(images(1, 21, 11, 16), 2, 21, 11);
    save(f.get(), "grey16", "0");
    f = FromImages(images(2, 21, 11, 16), 2, 21, 11, 40);
    save(f.get(), "grey16_frames", "0");
    // 15 x 9 x 3 is 405 bytes, an odd length, so the pixel data needs a padding byte.
    f = FromImages(images(1, 15, 9, 24), 3, 15, 9);
    save(f.get(), "rgb", "0");
    f = FromImages(images(3, 15, 9, 24), 3, 15, 9, 100);
    save(f.get(), "rgb_frames", "0");
    // The same frames are coded with the JPEG 2000 lossless transfer syntax, so a tolerance of 0
    // still applies.
    f = FromImages(images(2, 15, 9, 24), 3, 15, 9, 0, "1.2.840.10008.1.2.4.90");
    save(f.get(), "rgb_frames_j2k", "0");

    // From JPEG frames: the reference is what the JPEG decoder makes of each stream
    // (the coding is lossy); pydicom converts the YCbCr samples on its own.
    std::vector<JpegFrameRecord> records;
    // The reference is each stream decoded to 24-bit samples, 32 x 16 x 3 = 1536 bytes per frame.
    pyfixture::Bytes raw;
    for (uint32_t i = 0; i < 3; ++i) {
        const pyfixture::Bytes stream = JpegStream(32, 16, 20 + i);
        ASSERT_FALSE(stream.empty());
        records.push_back(Record(stream, uint32_t(stream.size())));
        pyfixture::Bytes pixels(32 * 16 * 3);
        ASSERT_TRUE(JpegDecodeByDepth(stream.data(), stream.size(), 24, pixels.data(), pixels.size()));
        raw.insert(raw.end(), pixels.begin(), pixels.end());
    }
    f.reset(CDicomFile::CreateFromJpegFrames("/tmp/v.dcm", "1.2.3.7", "1.2.3.8", "1.2.3.9", 32, 16, 40, 3,
                                             records.data()));
    // Tolerance 1.5 absorbs the differences between this decoder's colour conversion and
    // pydicom's.
    save(f.get(), "jpeg_frames", "1.5");
    pyfixture::WriteBytes(dir / "jpeg_frames.raw", raw.data(), raw.size());

    pyfixture::WriteBytes(dir / "manifest.txt", manifest.data(), manifest.size());
    // The script gets the folder. On failure its log is shown in the message.
    ASSERT_TRUE(pyfixture::RunPythonScript("check_sc_files.py", {dir.Path()}, dir / "log.txt"))
        << pyfixture::ReadText(dir / "log.txt");
    const std::string log = pyfixture::ReadText(dir / "log.txt");
    // Each name in the manifest must have its own "name pydicom OK" line in the log.
    std::istringstream names(manifest);
    std::string line;
    while (std::getline(names, line))
        EXPECT_NE(log.find(line.substr(0, line.find(' ')) + " pydicom OK\n"), std::string::npos) << log;
    // Every dciodvfy line counts as an error and must match one of the known attribute-set errors.
    std::istringstream reported(log);
    int errors = 0;
    while (std::getline(reported, line)) {
        if (line.find(" dciodvfy ") == std::string::npos)
            continue;
        ++errors;
        bool known = false;
        for (const char* e : kAttributeSetErrors)
            known = known || line.find(e) != std::string::npos;
        EXPECT_TRUE(known) << line;
    }
    // At least one known error is expected, so a log with none means the validator did not run.
    EXPECT_GT(errors, 0) << "dciodvfy reported nothing at all: did it run?\n" << log;
}

} // namespace
