// JPEG and RLE pixel data of whole files against the independent readers: pydicom's
// samples and dcmtk's files decode to the pixels pydicom (with GDCM) and dcmtk give,
// and the files we encode decode with dcmtk to the source pixels.

#include "PythonFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dataset/DicomTag7FE0.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/CodecGlue.h"
#include "FrameImageSamples.h"
#include "pixeldata/JpegPixelData.h"
#include "pixeldata/RlePixelData.h"

namespace {

using pyfixture::Bytes;

// The reference files, made once for the suite by encapsulated_references.py.
class JpegRleReferences : public ::testing::Test {
protected:
    // Runs once per suite. ready_ is true only if the folder exists and the script succeeds,
    // because && skips the script when the folder failed. Each test asserts ready_ and prints
    // ref.log otherwise.
    static void SetUpTestSuite()
    {
        dir_ = new pyfixture::TempFolder;
        ready_ = dir_->Ok() && pyfixture::RunPythonScript("encapsulated_references.py", {*dir_ / "ref"},
                                                          *dir_ / "ref.log");
    }
    // Releases the suite's folder and clears the pointer, so no later use can reach a deleted
    // object.
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    // Path of a file under the ref directory that the script was given. Ref("") gives that
    // directory itself.
    static std::string Ref(const std::string& name) { return *dir_ / ("ref/" + name); }

    // The inline statics need no definition outside the class.
    static inline pyfixture::TempFolder* dir_ = nullptr;
    static inline bool ready_ = false;
};

// Largest difference between two sample arrays of `bytes` bytes per sample.
int64_t MaxDifference(const Bytes& a, const Bytes& b, int bytes)
{
    // Each sample is copied into the low bytes of a zeroed uint32_t, so bytes must be 1 to 4.
    // Values compare as unsigned bit patterns: with bytes = 2, 0xFFFF against 0x0000 gives 65535.
    // A trailing partial sample is skipped by the i + bytes <= size bound. b must be at least as
    // long as a, which the caller asserts.
    int64_t worst = 0;
    for (size_t i = 0; i + bytes <= a.size(); i += bytes) {
        uint32_t x = 0, y = 0;
        std::memcpy(&x, &a[i], bytes);
        std::memcpy(&y, &b[i], bytes);
        worst = std::max<int64_t>(worst, std::llabs(int64_t(x) - int64_t(y)));
    }
    return worst;
}

// An image's samples; 32-bit grey images as their 32-bit values.
std::vector<uint32_t> ImageValues(const MCImage* image)
{
    // Only Grey32 bitmaps are read here, four bytes per pixel. A null image, a missing bitmap or
    // any other kind goes to frameimages::Samples.
    if (!image || !image->bitmap || image->bitmap->sampleKind != RawBitmapKind::Grey32)
        return frameimages::Samples(image);
    std::vector<uint32_t> out;
    for (uint64_t i = 0; i < RawBitmapPixelCount(image->bitmap); ++i)
        out.push_back(LoadU32(RawBitmapPixels(image->bitmap) + 4 * i));
    return out;
}

// Expected native frames as image samples: one value a sample, colour R, G, B per pixel.
std::vector<uint32_t> ImageSamples(const Bytes& raw, const CDicomFile& file)
{
    const int bytes = file.bitsAllocated / 8;
    // A Samples per Pixel of 0 counts as 1.
    const uint64_t samples = file.samplesPerPixel == 0 ? 1 : file.samplesPerPixel;
    const uint64_t pixels = uint64_t(file.rows) * uint64_t(file.columns);
    // Only RLE frames with more than one sample and planar configuration 1 are read plane by
    // plane; all others are read interleaved.
    const bool planar = samples > 1 && file.planarConfiguration == 1 && std::string(file.compressionLabel) == "RLE";
    std::vector<uint32_t> out;
    // The number of frames comes from raw's size, at pixels*samples*bytes per frame.
    for (uint64_t f = 0; f * pixels * samples * bytes < raw.size(); ++f)
        for (uint64_t p = 0; p < pixels; ++p)
            for (uint64_t s = 0; s < samples; ++s) {
                // Example: 4 RGB pixels, the G sample of pixel 1. Planar gives 1*4+1 = 5,
                // interleaved gives 1*3+1 = 4, each plus the frame's offset.
                const uint64_t index = f * pixels * samples + (planar ? s * pixels + p : p * samples + s);
                uint32_t v = 0;
                std::memcpy(&v, &raw[index * bytes], bytes);
                out.push_back(v);
            }
    return out;
}

TEST_F(JpegRleReferences, SamplesAndDcmtkFilesDecodeToTheReadersPixels)
{
    ASSERT_TRUE(ready_) << pyfixture::ReadText(*dir_ / "ref.log");
    std::istringstream manifest(pyfixture::ReadText(Ref("manifest.txt")));
    std::string name, path;
    int tolerance = 0, checked = 0, rle = 0;
    // Each manifest line is a name, a path and a tolerance. Reading stops at the end or at the
    // first line that does not parse.
    while (manifest >> name >> path >> tolerance) {
        SCOPED_TRACE(name);
        CDicomFile file;
        // Only the one named sample may fail to load.
        if (!file.LoadFile(path, false)) {
            // SC_rgb_jpeg.dcm carries a damaged header that dcmtk refuses too.
            EXPECT_EQ(name, "pydicom_SC_rgb_jpeg");
            continue;
        }
        const bool isRle = std::string(file.compressionLabel) == "RLE";
        rle += isRle;
        // Decodes every frame into the pixel data element's buffers, one buffer per frame, as the
        // next asserts check.
        ASSERT_TRUE(isRle ? RleDecodeAll(&file) : JpegDecodeAll(&file));
        const CDicomTag7FE0* pixelData = file.PixelDataElement();
        ASSERT_NE(pixelData, nullptr);
        ASSERT_EQ(pixelData->buffers.size(), size_t(file.numberOfFrames));
        Bytes decoded;
        for (size_t i = 0; i < pixelData->buffers.size(); ++i)
            decoded.insert(decoded.end(), pixelData->buffers[i], pixelData->buffers[i] + pixelData->sizes[i]);
        const Bytes expected = pyfixture::ReadBytes(Ref(name + ".raw"));
        ASSERT_EQ(decoded.size(), expected.size());
        const int bytes = file.bitsAllocated / 8;
        // Tolerance 0 demands identical bytes. Otherwise the largest per-sample difference must be
        // within it.
        if (tolerance == 0)
            EXPECT_TRUE(decoded == expected);
        else
            EXPECT_LE(MaxDifference(decoded, expected, bytes), tolerance);

        // The frame pipeline builds its images from these frames (the forms it shows:
        // grey up to 16 bits, 8-bit colour).
        // RLE frames are native frames, so 32-bit grey comes out as 32-bit integers.
        if ((file.bitsAllocated <= 16 && (file.samplesPerPixel <= 1 || file.bitsAllocated == 8)) ||
            (isRle && file.bitsAllocated == 32 && file.samplesPerPixel == 1)) {
            // The file is loaded again with the second argument true, and its frames are read
            // through GetFrame.
            CDicomFile loaded;
            ASSERT_TRUE(loaded.LoadFile(path, true));
            const auto want = ImageSamples(expected, file);
            // want holds every frame's samples back to back, split evenly by the frame count.
            const size_t perFrame = want.size() / size_t(file.numberOfFrames);
            for (int32_t i = 0; i < file.numberOfFrames; ++i) {
                const std::vector<uint32_t> got = ImageValues(loaded.GetFrame(uint32_t(i)));
                const std::vector<uint32_t> frame(want.begin() + i * perFrame, want.begin() + (i + 1) * perFrame);
                ASSERT_EQ(got.size(), frame.size()) << "frame " << i;
                uint32_t worst = 0;
                for (size_t k = 0; k < got.size(); ++k)
                    worst = std::max(worst, got[k] > frame[k] ? got[k] - frame[k] : frame[k] - got[k]);
                EXPECT_LE(worst, uint32_t(tolerance)) << "frame " << i;
            }
        }

        // Single-frame access gives the same first frame.
        uint8_t* frame = nullptr;
        uint64_t size = 0;
        // Frame 0 decoded alone must match the buffer from the whole-file decode. The returned
        // block is released with std::free.
        ASSERT_TRUE(isRle ? RleDecodeFrame(&file, 0, &frame, &size) : JpegDecodeFrame(&file, 0, &frame, &size));
        EXPECT_EQ(size, uint64_t(pixelData->sizes[0]));
        EXPECT_EQ(std::memcmp(frame, pixelData->buffers[0], size), 0);
        std::free(frame);
        ++checked;
    }
    // Lower bounds on how many files were checked, so a short manifest cannot pass silently.
    EXPECT_GE(checked, 35);
    EXPECT_GE(rle, 15);
}

struct EncodeCase {
    // source: a name containing .dcm is read from pydicom's test files, and any other name from
    // ref/src.
    const char* source;  // a name under ref/src, or a pydicom sample
    const char* syntax;
    uint8_t quality;
    // mode is passed on to the check script.
    const char* mode;  // "exact" or "psnr"
};

std::string SourcePath(const std::string& refDir, const std::string& source)
{
    // A name containing .dcm anywhere is taken as a pydicom sample file.
    if (source.find(".dcm") != std::string::npos) return std::string(PYDICOM_DATA_DIR) + "/test_files/" + source;
    return refDir + "/src/" + source + ".dcm";
}

TEST_F(JpegRleReferences, OurFilesDecodeWithDcmtkToTheSourcePixels)
{
    ASSERT_TRUE(ready_) << pyfixture::ReadText(*dir_ / "ref.log");
    // Only the lossless and rle syntax strings are named; the other syntaxes appear inline in the
    // table.
    const char* lossless = "1.2.840.10008.1.2.4.70";
    const char* rle = "1.2.840.10008.1.2.5";
    const EncodeCase cases[] = {
        {"MR_small.dcm", lossless, 0, "exact"},
        {"MR_small.dcm", "1.2.840.10008.1.2.4.50", 96, "exact"},  // 16 stored bits: coded lossless
        {"CT_small.dcm", lossless, 0, "exact"},
        {"grey12", lossless, 0, "exact"},
        {"grey8", lossless, 0, "exact"},
        {"rgb8", lossless, 0, "exact"},
        {"rgb8_2frame", lossless, 0, "exact"},
        {"grey8", "1.2.840.10008.1.2.4.50", 96, "psnr"},
        {"grey12", "1.2.840.10008.1.2.4.51", 96, "psnr"},
        {"rgb8", "1.2.840.10008.1.2.4.50", 96, "psnr"},
        {"rgb8_2frame", "1.2.840.10008.1.2.4.50", 96, "psnr"},
        {"MR_small.dcm", rle, 0, "exact"},
        {"CT_small.dcm", rle, 0, "exact"},
        {"grey8", rle, 0, "exact"},
        {"rgb8", rle, 0, "exact"},
        {"rgb8_2frame", rle, 0, "exact"},
        {"rtdose.dcm", rle, 0, "exact"},
    };
    const std::string refDir = Ref("");
    std::string manifest;
    int n = 0;
    for (const EncodeCase& c : cases) {
        const std::string name = "case" + std::to_string(n++);
        SCOPED_TRACE(name + " " + c.source + " " + c.syntax);
        CDicomFile file;
        const std::string source = SourcePath(refDir, c.source);
        ASSERT_TRUE(file.LoadFile(source, true));
        // The case's syntax is written as (0002,0010), and the file is marked Part 10, explicit VR
        // little endian, before the frames are encoded again.
        PutText(&file, 0x0002, 0x0010, c.syntax);
        file.hasPart10Header = true;
        file.explicitVR = true;
        file.littleEndian = true;
        // Quality is 0 for the lossless and RLE cases.
        file.lossyQuality = c.quality;
        ASSERT_TRUE(file.EncodeImagesToPixelData(file.frames));
        const std::string out = *dir_ / (name + ".dcm");
        ASSERT_TRUE(file.SaveAs(out));
        // The manifest line for the script is: case name, encoded file, source file and mode.
        manifest += name + " " + out + " " + source + " " + c.mode + "\n";
    }
    const std::string checks = *dir_ / "checks";
    // The checks folder is new inside the suite folder, so create_directories must report that it
    // made it.
    ASSERT_TRUE(std::filesystem::create_directories(checks));
    pyfixture::WriteBytes(checks + "/manifest.txt", manifest.data(), manifest.size());
    // The script decodes each file listed in the manifest; its log is printed if it fails.
    EXPECT_TRUE(pyfixture::RunPythonScript("check_encoded_files.py", {checks}, *dir_ / "checks.log"))
        << pyfixture::ReadText(*dir_ / "checks.log");
}

}  // namespace
