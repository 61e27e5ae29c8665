// Frame readers, colour conversion, pixel ranges and the window set-up.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "ImageFileBuilder.h"
#include "pixeldata/FrameExtraction.h"

using pixtest::Describe;
using pixtest::ImageSpec;
using pixtest::SetFrames;
using pixtest::Take;
using Bytes = std::vector<uint8_t>;

namespace {

// Reads one frame through GetFrameBytes and passes the returned buffer, with the size it reported,
// to Take, giving a byte vector to compare.
Bytes ReadBytes(CDicomFile& file, uint32_t index = 0)
{
    uint64_t size = 0;
    uint8_t* out = file.GetFrameBytes(index, &size);
    return Take(out, size);
}

// Same as ReadBytes but through GetFrameWords, so the vector holds the bytes of the 16-bit
// samples.
Bytes ReadWords(CDicomFile& file, uint32_t index = 0)
{
    uint64_t size = 0;
    uint8_t* out = file.GetFrameWords(index, &size);
    return Take(out, size);
}

}  // namespace

TEST(FrameReaders, NoPixelDataOrIndexBeyondBuffersGivesNull)
{
    CDicomFile file;
    Describe(file, {.rows = 1, .columns = 2});
    // SetFrames has not run yet, so there is no pixel data and both readers give null.
    EXPECT_EQ(file.GetFrameBytes(0), nullptr);
    EXPECT_EQ(file.GetFrameWords(0), nullptr);
    SetFrames(file, {{1, 2}});
    EXPECT_EQ(ReadBytes(file), (Bytes{1, 2}));
    // Index 1 lies past the single frame buffer.
    EXPECT_EQ(file.GetFrameBytes(1), nullptr);
    EXPECT_EQ(file.GetFrameWords(1), nullptr);
    EXPECT_EQ(file.GetFrameInts(0), nullptr);  // not 32 bits allocated
}

TEST(FrameReaders, PackedTwelveBitUnpacksAndReportsTwoBytesPerSample)
{
    CDicomFile file;
    Describe(file, {.rows = 1, .columns = 2, .bitsAllocated = 12});
    SetFrames(file, {{0x12, 0x34, 0x56}});
    uint64_t size = 0;
    uint8_t* out = file.GetFrameWords(0, &size);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(size, 4u);
    const auto* w = reinterpret_cast<const uint16_t*>(out);
    // Three bytes hold two 12-bit samples. The first is 0x12 with the low nibble of 0x34 above it,
    // giving 0x412. The second is the high nibble 3 under 0x56, giving 0x563. The reported size is
    // two samples at two bytes each.
    EXPECT_EQ(w[0], 0x412);
    EXPECT_EQ(w[1], 0x563);
    std::free(out);
}

TEST(FrameReaders, WidenEightBitAndCopySixteenBit)
{
    CDicomFile eight;
    Describe(eight, {.rows = 1, .columns = 3});
    SetFrames(eight, {{0, 7, 255}});
    // Each 8-bit sample widens to a 16-bit word of the same value, while 16-bit samples come back
    // unchanged.
    EXPECT_EQ(ReadWords(eight), pixtest::Words({0, 7, 255}));

    CDicomFile sixteen;
    Describe(sixteen, {.rows = 1, .columns = 2, .bitsAllocated = 16});
    SetFrames(sixteen, {pixtest::Words({0x1234, 0xFFFF})});
    EXPECT_EQ(ReadWords(sixteen), pixtest::Words({0x1234, 0xFFFF}));
}

// Headers that contradict their pixel data give no frame and read nothing
// past the buffer (the sanitizer build checks the second half).
TEST(FrameReaders, BuffersShorterThanTheHeaderImpliesGiveNoFrame)
{
    struct Case {
        const char* name;
        ImageSpec spec;
        size_t bufferBytes;
        bool words;
    };
    // Each buffer is shorter than the header implies. A 2x2 16-bit grey frame needs 8 bytes and
    // gets 7. A 1x3 packed 12-bit frame needs 36 bits, five bytes, and gets 4. A 4x4 RGB frame
    // needs 48 bytes and gets 16.
    const Case cases[] = {
        {"RGB with one sample", {.rows = 4, .columns = 4, .photometric = "RGB"}, 16, false},
        {"planar RGB with one sample", {.rows = 4, .columns = 4, .photometric = "RGB", .planar = 1}, 16, false},
        {"YBR_FULL_422 with one sample", {.rows = 4, .columns = 4, .photometric = "YBR_FULL_422"}, 10, false},
        {"YBR_FULL with one sample", {.rows = 4, .columns = 4, .photometric = "YBR_FULL"}, 16, false},
        {"ARGB short", {.rows = 2, .columns = 2, .photometric = "ARGB"}, 12, false},
        {"CMYK short", {.rows = 2, .columns = 2, .photometric = "CMYK", .planar = 1}, 12, false},
        {"grey short", {.rows = 2, .columns = 2}, 3, false},
        {"32-bit short", {.rows = 2, .columns = 2, .bitsAllocated = 32, .photometric = "RGB"}, 15, false},
        {"packed 12-bit of odd length", {.rows = 1, .columns = 3, .bitsAllocated = 12}, 4, true},
        {"16-bit short", {.rows = 2, .columns = 2, .bitsAllocated = 16}, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDicomFile file;
        Describe(file, c.spec);
        SetFrames(file, {Bytes(c.bufferBytes, 0x80)});
        EXPECT_EQ(c.words ? file.GetFrameWords(0) : file.GetFrameBytes(0), nullptr);
        // The full decode still reports success while the frame stays null.
        EXPECT_TRUE(file.DecodeAllFrames());
        EXPECT_EQ(file.GetFrame(0), nullptr);
    }
}

TEST(YbrToRgb, ConvertsEachPhotometricInterpretation)
{
    struct Case {
        const char* name;
        ImageSpec spec;
        Bytes in;
        Bytes out;
    };
    // For YBR_FULL red, Y 0, Cb 128 and Cr 255 give R = 1.402 × 127 ≈ 178. G = −0.714 × 127 is
    // below zero and comes out 0, and B is 0. The partial-range Y of 16 is black. In the 422
    // cases, two Y values share one Cb and Cr. For CMYK, C 200 with K 100 gives R 0, and M or Y 0
    // with K 100 give 155; the fourth byte comes out 0.
    const Case cases[] = {
        {"YBR_FULL grey", {.rows = 1, .columns = 1, .samples = 3, .photometric = "YBR_FULL"}, {128, 128, 128},
         {128, 128, 128}},
        {"YBR_FULL red", {.rows = 1, .columns = 1, .samples = 3, .photometric = "YBR_FULL"}, {0, 128, 255},
         {178, 0, 0}},
        {"YBR_FULL planar",
         {.rows = 1, .columns = 2, .samples = 3, .photometric = "YBR_FULL", .planar = 1},
         {128, 0, 128, 128, 128, 255},
         {128, 128, 128, 178, 0, 0}},
        {"YBR_PARTIAL_422 black",
         {.rows = 1, .columns = 2, .samples = 3, .photometric = "YBR_PARTIAL_422"},
         {16, 16, 128, 128},
         {0, 0, 0, 0, 0, 0}},
        {"YBR_FULL_422 pair",
         {.rows = 1, .columns = 2, .samples = 3, .photometric = "YBR_FULL_422"},
         {10, 200, 128, 128},
         {10, 10, 10, 200, 200, 200}},
        {"CMYK", {.rows = 1, .columns = 1, .samples = 4, .photometric = "CMYK"}, {200, 0, 0, 100}, {0, 155, 155, 0}},
        {"CMYK planar",
         {.rows = 1, .columns = 2, .samples = 4, .photometric = "CMYK", .planar = 1},
         {200, 0, 0, 0, 0, 0, 100, 0},
         {0, 155, 155, 0, 255, 255, 255, 0}},
        {"ARGB", {.rows = 1, .columns = 1, .samples = 4, .photometric = "ARGB"}, {9, 1, 2, 3}, {1, 2, 3, 9}},
        {"ARGB planar",
         {.rows = 1, .columns = 2, .samples = 4, .photometric = "ARGB", .planar = 1},
         {9, 8, 1, 4, 2, 5, 3, 6},
         {1, 2, 3, 9, 4, 5, 6, 8}},
        {"RGB planar",
         {.rows = 1, .columns = 2, .samples = 3, .photometric = "RGB", .planar = 1},
         {1, 2, 3, 4, 5, 6},
         {1, 3, 5, 2, 4, 6}},
        {"MONOCHROME1", {.rows = 1, .columns = 2, .photometric = "MONOCHROME1"}, {3, 4}, {3, 4}},
        {"unknown photometric", {.rows = 1, .columns = 1, .samples = 3, .photometric = "HSV"}, {1, 2, 3}, {}},
        {"lossless JPEG YBR_FULL",
         {.rows = 1, .columns = 1, .samples = 3, .photometric = "YBR_FULL", .transferSyntax = "1.2.840.10008.1.2.4.70"},
         {0, 128, 255},
         {178, 0, 0}},
        {"lossy JPEG YBR_FULL as stored",
         {.rows = 1, .columns = 1, .samples = 3, .photometric = "YBR_FULL", .transferSyntax = "1.2.840.10008.1.2.4.50"},
         {0, 128, 255},
         {0, 128, 255}},
        {"JPEG CMYK refused",
         {.rows = 1, .columns = 1, .samples = 4, .photometric = "CMYK", .transferSyntax = "1.2.840.10008.1.2.4.50"},
         {1, 2, 3, 4},
         {}},
        {"JPEG 2000 colour as stored",
         {.rows = 1, .columns = 1, .samples = 3, .photometric = "YBR_ICT", .transferSyntax = "1.2.840.10008.1.2.4.91"},
         {1, 2, 3},
         {1, 2, 3}},
    };
    // Planar input holds each component's plane in turn, so RGB planes {1,2}, {3,4} and {5,6}
    // interleave to 1,3,5,2,4,6, and ARGB moves alpha after B. Under a JPEG transfer syntax only
    // lossless JPEG YBR is converted. Lossy JPEG YBR and JPEG 2000 colour come back as stored.
    // JPEG CMYK, like an unknown interpretation, gives no output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDicomFile file;
        Describe(file, c.spec);
        uint64_t size = 0;
        uint8_t* out = YbrToRgb(&file, c.in.data(), c.in.size(), &size);
        EXPECT_EQ(Take(out, size), c.out);
    }
}

TEST(FrameRange16, LeavesOutPaddingOrTheAllOnesSample)
{
    CDicomFile file;
    Describe(file, {.rows = 1, .columns = 4, .bitsAllocated = 16});
    const std::vector<uint16_t> samples = {0, 5, 0xFFFF, 9};
    int32_t max = 0, min = 0;
    bool isSigned = true;
    // Without a padding value, the all-ones sample 0xFFFF is left out, so the call returns 9 and
    // min is 0.
    EXPECT_EQ(file.GetFrameRange16(samples.data(), 8, max, min, isSigned), 9);
    EXPECT_EQ(min, 0);
    EXPECT_FALSE(isSigned);

    // Setting (0028,0120) to 0 makes 0 the padding value instead: 0 is skipped and 0xFFFF counts,
    // so the range becomes 5 to 65535.
    pixtest::Put(file, testbuild::U16(0x0028, 0x0120, 0));
    file.GetFrameRange16(samples.data(), 8, max, min, isSigned);
    EXPECT_EQ(max, 0xFFFF);
    EXPECT_EQ(min, 5);

    const std::vector<uint16_t> padding = {0, 0};
    // With every sample equal to padding, max and min keep their starting values ±268435455, so
    // max lies below min.
    file.GetFrameRange16(padding.data(), 4, max, min, isSigned);
    EXPECT_EQ(max, -268435455);
    EXPECT_EQ(min, 268435455);
    // That inverted range gives the same centre bounds as a range inside 0..255, namely 0 to 510.
    SetPixelRangeAndWindow(&file, max, min);
    EXPECT_EQ(file.centreLow, 0);
    EXPECT_EQ(file.centreHigh, 510);
}

TEST(FrameRange16, SignedSamples)
{
    CDicomFile file;
    Describe(file, {.rows = 1, .columns = 3, .bitsAllocated = 16, .pixelRepresentation = 1});
    const std::vector<uint16_t> samples = {0xFC18, 0x0010, 0xFFFF};  // -1000, 16, -1
    int32_t max = 0, min = 0;
    bool isSigned = false;
    // Pixel Representation 1 sets isSigned, and each word is read as two's complement.
    file.GetFrameRange16(samples.data(), 6, max, min, isSigned);
    EXPECT_TRUE(isSigned);
    EXPECT_EQ(max, 16);
    EXPECT_EQ(min, -1000);
}

TEST(FrameRange16, ValuesAreTheStoredBitsEndingAtHighBit)
{
    // Bits Stored 12: signed values -200 and 900 and the padding value -2000, with zeros above them (as
    // JPEG and JPEG-LS decoders give them), sign-extended, or ending at bit 15 over low bits in use;
    // unsigned values 5 and 2000 and the padding value 4095 under bits in use.
    struct Case {
        const char* name;
        int pixelRepresentation, highBit;
        std::vector<uint16_t> samples;
        int32_t max, min;
    };
    // For signed with zeros above, 0x0F38 keeps bits 0 to 11, 0xF38, whose bit 11 is set, so it
    // reads as 0xF38 − 0x1000 = −200. 0x0830 likewise reads as −2000, the padding value, and is
    // skipped. With high bit 15, bits 4 to 15 are taken, so 0xF38A gives 0xF38. Unsigned drops
    // bits 12 to 15, so 0xA7D0 gives 0x7D0 = 2000.
    const Case cases[] = {
        {"signed, zeros above", 1, 11, {0x0F38, 0x0384, 0x0830}, 900, -200},
        {"signed, sign-extended", 1, 11, {0xFF38, 0x0384, 0xF830}, 900, -200},
        {"signed, ending at bit 15", 1, 15, {0xF38A, 0x3845, 0x830F}, 900, -200},
        {"unsigned, bits above in use", 0, 11, {0xF005, 0xA7D0, 0x9FFF}, 2000, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDicomFile file;
        Describe(file, {.rows = 1, .columns = 3, .bitsAllocated = 16, .bitsStored = 12,
                        .pixelRepresentation = c.pixelRepresentation});
        pixtest::Put(file, testbuild::U16(0x0028, 0x0102, uint16_t(c.highBit)));
        const bool isSignedFile = c.pixelRepresentation == 1;
        // The padding value goes in as the 16-bit pattern of −2000 under SS, or as 4095 under US,
        // to match the file's signedness.
        pixtest::Put(file, testbuild::U16(0x0028, 0x0120, uint16_t(isSignedFile ? -2000 : 4095),
                                          isSignedFile ? L"SS" : L"US"));
        int32_t max = 0, min = 0;
        bool isSigned = false;
        file.GetFrameRange16(c.samples.data(), 6, max, min, isSigned);
        EXPECT_EQ(max, c.max);
        EXPECT_EQ(min, c.min);
    }

    // 32-bit samples: signed 24-bit values -200 and 900 with zeros above them.
    CDicomFile file;
    Describe(file, {.rows = 1, .columns = 2, .bitsAllocated = 32, .bitsStored = 24, .pixelRepresentation = 1});
    // 0x00FFFF38 holds 0xFFFF38 in its 24 stored bits. Bit 23 is set, so it reads as 0xFFFF38 −
    // 0x1000000 = −200.
    std::vector<int32_t> values = {0x00FFFF38, 0x00000384};
    int32_t max = 0, min = 0;
    bool isSigned = false;
    file.GetFrameRange32(values.data(), 8, max, min, isSigned);
    EXPECT_EQ(max, 900);
    EXPECT_EQ(min, -200);
}

TEST(FrameRange32, ClampsToSmallestAndLargestImagePixelValue)
{
    CDicomFile file;
    Describe(file, {.rows = 1, .columns = 4, .bitsAllocated = 32});
    // (0028,0106) and (0028,0107) give the smallest value 100 and the largest value 3000.
    pixtest::Put(file, testbuild::U32(0x0028, 0x0106, 100, L"SL"));
    pixtest::Put(file, testbuild::U32(0x0028, 0x0107, 3000, L"SL"));
    std::vector<int32_t> values = {5, 100, 2000, 70000};
    int32_t max = 0, min = 0;
    bool isSigned = true;
    file.GetFrameRange32(values.data(), 16, max, min, isSigned);
    // Samples outside these bounds are clamped in the caller's buffer itself, not only in the
    // reported range: 5 becomes 100 and 70000 becomes 3000.
    EXPECT_EQ(values, (std::vector<int32_t>{100, 100, 2000, 3000}));
    EXPECT_EQ(max, 3000);
    EXPECT_EQ(min, 100);
    // isSigned comes out false, though it was passed in true and the bounds carry SL.
    EXPECT_FALSE(isSigned);
}

TEST(FrameRange32, SmallUnsignedRangeBecomesByteRange)
{
    CDicomFile file;
    Describe(file, {.rows = 1, .columns = 2, .bitsAllocated = 32});
    std::vector<int32_t> values = {7, 20};
    int32_t max = 0, min = 0;
    bool isSigned = false;
    file.GetFrameRange32(values.data(), 8, max, min, isSigned);
    // Unsigned values 7 and 20 both fit in a byte and are reported as the full range 0 to 255.
    EXPECT_EQ(max, 255);
    EXPECT_EQ(min, 0);
}

TEST(PixelRangeAndWindow, WindowFromRangeAndBounds)
{
    CDicomFile file;
    // The centre is the midpoint of 0..4095 rounded down, 2047, and the width is max − min + 1 =
    // 4096. The centre bounds run from 0 to twice the maximum, 8190, and the width bounds to twice
    // the width, 8192.
    PixelWindow w = SetPixelRangeAndWindow(&file, 4095, 0);
    EXPECT_EQ(w.centre, 2047);
    EXPECT_EQ(w.width, 4096);
    EXPECT_EQ(file.windowCentre, 2047);
    EXPECT_EQ(file.defaultWindowWidth, 4096);
    EXPECT_EQ(file.centreLow, 0);
    EXPECT_EQ(file.centreHigh, 8190);
    EXPECT_EQ(file.widthLow, 0);
    EXPECT_EQ(file.widthHigh, 8192);

    // The range 10..200 fits in a byte and is widened to 0..255. The centre is therefore 127
    // rather than 105, the width is 256, and the bounds double to 510 and 512.
    w = SetPixelRangeAndWindow(&file, 200, 10);
    EXPECT_EQ(w.centre, 127);
    EXPECT_EQ(w.width, 256);
    EXPECT_EQ(file.centreHigh, 510);
    EXPECT_EQ(file.widthHigh, 512);
}

// The window comes back whole; the data set's 32-bit fields saturate.
TEST(PixelRangeAndWindow, ExtremeRangeSaturatesInsteadOfOverflowing)
{
    CDicomFile file;
    // The width is 2^32 − 1 + 1 = 2^32. The centre (2147483647 − 2147483648) / 2 comes out −1, so
    // the midpoint is floored rather than truncated toward zero.
    const PixelWindow w = SetPixelRangeAndWindow(&file, INT32_MAX, INT32_MIN);
    EXPECT_EQ(w.centre, -1);
    EXPECT_EQ(w.width, int64_t(1) << 32);
    EXPECT_EQ(file.windowWidth, INT32_MAX);
    EXPECT_EQ(file.centreHigh, INT32_MAX);
    EXPECT_EQ(file.widthHigh, INT32_MAX);
}

TEST(PixelRangeAndWindow, WindowAttributesThroughTheRescale)
{
    CDicomFile file;
    pixtest::Put(file, testbuild::Text(0x0028, 0x1050, L"DS", "40"));
    pixtest::Put(file, testbuild::Text(0x0028, 0x1051, L"DS", "400 "));
    file.windowFromAttributes = 1;
    file.rescaleInUse = 1;
    file.rescaleSlope = 2.0;
    file.rescaleIntercept = -1024.0;
    // The window attributes are taken through the rescale and mapped back to stored values: centre
    // (40 + 1024) / 2 = 532 and width 400 / 2 = 200.
    const PixelWindow w = SetPixelRangeAndWindow(&file, 3000, 0);
    EXPECT_EQ(w.centre, 532);
    EXPECT_EQ(w.width, 200);
    EXPECT_EQ(file.windowCentre, 532);
    EXPECT_EQ(file.windowWidth, 200);
}

// Window values past 2^31 (unsigned 32-bit grey) come back as they are, DS and IS alike; the data
// set's 32-bit fields saturate.
TEST(PixelRangeAndWindow, WindowAttributesPastTwoToTheThirtyOne)
{
    struct Case {
        const wchar_t* vr;
        const char* centre;
        const char* width;
        int64_t wantCentre, wantWidth;
    };
    // A DS value with a fraction is truncated toward zero, so 2000000000.7 gives 2000000000 and
    // −40.9 gives −40. 3000000000 comes back whole even though it is above INT32_MAX.
    for (const Case& c : {Case{L"DS", "3000000000", "2000000000.7", 3000000000, 2000000000},
                          Case{L"DS", "-40.9", "400", -40, 400}, Case{L"IS", "40", "400", 40, 400}}) {
        CDicomFile file;
        pixtest::Put(file, testbuild::Text(0x0028, 0x1050, c.vr, c.centre));
        pixtest::Put(file, testbuild::Text(0x0028, 0x1051, c.vr, c.width));
        file.windowFromAttributes = 1;
        const PixelWindow w = SetPixelRangeAndWindow(&file, int64_t(4000000000), 0);
        EXPECT_EQ(w.centre, c.wantCentre) << c.centre;
        EXPECT_EQ(w.width, c.wantWidth) << c.width;
        // windowCentre holds the same value clamped to the 32-bit range, so 3000000000 is stored
        // as INT32_MAX.
        EXPECT_EQ(file.windowCentre, std::clamp<int64_t>(c.wantCentre, INT32_MIN, INT32_MAX)) << c.centre;
    }
}
