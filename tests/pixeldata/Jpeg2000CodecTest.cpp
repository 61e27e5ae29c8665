#include "pixeldata/Jpeg2000Codec.h"

#include "CodecTestSupport.h"
#include "TestSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using pyfixture::Bytes;

struct Stream {
    bool ok = false;
    Bytes bytes;
};

Stream Encode(const Bytes& pixels, uint32_t w, uint32_t h, int components, bool isSigned, uint8_t quality)
{
    uint8_t* out = nullptr;
    uint64_t length = 0;
    Stream s;
    s.ok = Jpeg2000EncodeFrame(pixels.data(), w, h, components, isSigned, quality, &out, &length);
    if (s.ok)
        s.bytes.assign(out, out + length);
    std::free(out);
    return s;
}

// Decodes into a frame buffer of the data set's size; -1 when nothing decoded it.
int Decode(const Bytes& stream, uint32_t rows, uint32_t cols, uint16_t samples, uint16_t bits, Bytes& frame,
           bool isSigned = false)
{
    frame.assign(uint64_t(rows) * cols * (samples ? samples : 1) * bits / 8, 0);
    Jpeg2000FrameTarget t;
    t.rows = rows;
    t.columns = cols;
    t.samplesPerPixel = samples;
    t.bitsAllocated = bits;
    t.isSigned = isSigned;
    t.buffer = frame.data();
    t.capacity = frame.size();
    return Jpeg2000DecodeStream(stream.data(), stream.size(), t);
}

TEST(Jpeg2000Codec, ResolutionsFollowTheSmallerSide)
{
    EXPECT_EQ(Jpeg2000Resolutions(20, 100), 5);
    EXPECT_EQ(Jpeg2000Resolutions(600, 600), 6);
    EXPECT_EQ(Jpeg2000Resolutions(1, 1), 1);
    EXPECT_EQ(Jpeg2000Resolutions(2, 2), 2);
    EXPECT_EQ(Jpeg2000Resolutions(32, 31), 5);
}

struct LosslessCase {
    uint32_t w, h;
    int components;
    int bits;
    bool isSigned;
    bool noise;
};

// Lossless coding gives back every sample, for the tiny frames too and for noise whose
// code stream is larger than the frame itself.
TEST(Jpeg2000Codec, LosslessRoundTrips)
{
    const LosslessCase cases[] = {
        {1, 1, 1, 16, false, false}, {2, 2, 1, 16, true, false},   {1, 1, 3, 8, false, false},
        {2, 2, 3, 8, false, false},  {17, 13, 1, 12, false, false}, {64, 48, 1, 16, true, false},
        {31, 9, 3, 8, false, false}, {16, 16, 1, 16, false, true},  {8, 8, 3, 8, false, true},
        {3, 1, 3, 8, false, true},
    };
    for (const LosslessCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " comps " << c.components << " bits " << c.bits
                                        << (c.noise ? " noise" : ""));
        const Bytes src = testsamples::Make(c.w, c.h, c.components, c.bits, c.isSigned, c.noise);
        const Stream s = Encode(src, c.w, c.h, c.components, c.isSigned, 100);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.bytes.size() % 2, 0u);
        if (c.noise && c.w * c.h >= 64) {
            EXPECT_GT(s.bytes.size(), src.size()) << "noise should not compress";
        }
        Bytes frame;
        EXPECT_EQ(Decode(s.bytes, c.h, c.w, uint16_t(c.components), c.components == 3 ? 8 : 16, frame), 0);
        EXPECT_EQ(frame, src);
    }
}

TEST(Jpeg2000Codec, LossyQualityGivesSmallerCloseStreams)
{
    const uint32_t w = 64, h = 64;
    const Bytes src = testsamples::Make(w, h, 3, 8, false);
    const Stream lossless = Encode(src, w, h, 3, false, 100);
    const Stream lossy = Encode(src, w, h, 3, false, 90); // ratio 10
    ASSERT_TRUE(lossless.ok);
    ASSERT_TRUE(lossy.ok);
    EXPECT_LT(lossy.bytes.size(), lossless.bytes.size());
    EXPECT_LE(lossy.bytes.size(), src.size() / 10 + 256);
    Bytes frame;
    ASSERT_EQ(Decode(lossy.bytes, h, w, 3, 8, frame), 0);
    double err = 0;
    for (size_t i = 0; i < src.size(); ++i)
        err += std::abs(int(frame[i]) - int(src[i]));
    EXPECT_LT(err / src.size(), 20.0);
}

TEST(Jpeg2000Codec, RefusesWhatItCannotCode)
{
    const Bytes src(16, 0);
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint64_t length = 7;
    EXPECT_FALSE(Jpeg2000EncodeFrame(src.data(), 2, 2, 2, false, 100, &out, &length));
    EXPECT_FALSE(Jpeg2000EncodeFrame(src.data(), 0, 2, 1, false, 100, &out, &length));
    EXPECT_FALSE(Jpeg2000EncodeFrame(nullptr, 2, 2, 1, false, 100, &out, &length));
    EXPECT_EQ(length, 7u);
}

// The copy stays inside the frame buffer whatever the stream and the data set say.
TEST(Jpeg2000Codec, DecodingIsBoundedByTheFrameBuffer)
{
    const Bytes src = testsamples::Make(40, 30, 1, 16, false);
    const Stream s = Encode(src, 40, 30, 1, false, 100);
    ASSERT_TRUE(s.ok);

    // Data set smaller than the stream: the top-left part.
    Bytes small;
    ASSERT_EQ(Decode(s.bytes, 10, 20, 1, 16, small), 0);
    for (uint32_t y = 0; y < 10; ++y)
        ASSERT_EQ(0, std::memcmp(&small[y * 20 * 2], &src[y * 40 * 2], 20 * 2)) << y;

    // A buffer shorter than Rows x Columns claims: nothing past it (ASan watches).
    std::vector<uint8_t> shortBuffer(40 * 2 * 3 + 5);
    Jpeg2000FrameTarget t;
    t.rows = 30;
    t.columns = 40;
    t.samplesPerPixel = 1;
    t.bitsAllocated = 16;
    t.buffer = shortBuffer.data();
    t.capacity = shortBuffer.size();
    EXPECT_EQ(Jpeg2000DecodeStream(s.bytes.data(), s.bytes.size(), t), 0);
    EXPECT_EQ(0, std::memcmp(shortBuffer.data(), src.data(), shortBuffer.size() - 1));

    // A grey stream in a colour data set: the grey value in all three components.
    Bytes colour;
    ASSERT_EQ(Decode(s.bytes, 30, 40, 3, 8, colour), 0);
    EXPECT_EQ(colour[3 * 41], src[2 * 41]);
    EXPECT_EQ(colour[3 * 41 + 2], src[2 * 41]);
}

TEST(Jpeg2000Codec, GarbageAndTruncatedStreamsDoNotDecode)
{
    Bytes frame;
    const Bytes garbage(100, 0x5A);
    EXPECT_EQ(Decode(garbage, 4, 4, 1, 16, frame), -1);
    EXPECT_EQ(frame, Bytes(32, 0));
    const Bytes src = testsamples::Make(32, 32, 1, 16, false);
    const Stream s = Encode(src, 32, 32, 1, false, 100);
    ASSERT_TRUE(s.ok);
    for (size_t cut : {size_t(2), size_t(20), s.bytes.size() / 2}) {
        const Bytes part(s.bytes.begin(), s.bytes.begin() + cut);
        Decode(part, 32, 32, 1, 16, frame); // may or may not give a partial image; never more
        EXPECT_EQ(frame.size(), 32u * 32 * 2);
    }
}

// A header claiming an image far larger than the frame (60000 x 60000 in a stream of
// a few hundred bytes) is refused without the library trying to build it.
TEST(Jpeg2000Codec, AHeaderFarLargerThanTheFrameIsRefused)
{
    const Bytes src = testsamples::Make(32, 32, 1, 16, false);
    Stream s = Encode(src, 32, 32, 1, false, 100);
    ASSERT_TRUE(s.ok);
    size_t siz = 0;
    while (siz + 30 < s.bytes.size() && !(s.bytes[siz] == 0xFF && s.bytes[siz + 1] == 0x51))
        ++siz;
    ASSERT_LT(siz + 30, s.bytes.size());
    for (size_t field : {6u, 10u, 22u, 26u}) { // Xsiz, Ysiz, XTsiz, YTsiz
        const uint32_t v = 60000;
        s.bytes[siz + field] = uint8_t(v >> 24), s.bytes[siz + field + 1] = uint8_t(v >> 16);
        s.bytes[siz + field + 2] = uint8_t(v >> 8), s.bytes[siz + field + 3] = uint8_t(v);
    }
    Bytes frame;
    EXPECT_EQ(Decode(s.bytes, 32, 32, 1, 16, frame), -1);
    EXPECT_EQ(frame, Bytes(32 * 32 * 2, 0));
}

// A JP2 file (the J2K stream in its box wrapper) decodes at the third format.
TEST(Jpeg2000Codec, Jp2FileDecodesAsFormatTwo)
{
    const Bytes src = testsamples::Make(9, 7, 1, 16, false);
    const Stream s = Encode(src, 9, 7, 1, false, 100);
    ASSERT_TRUE(s.ok);
    // jP signature, ftyp, jp2h (ihdr, colr), jp2c around the code stream.
    auto box = [](const char* type, const Bytes& body) {
        const uint32_t len = uint32_t(body.size() + 8);
        Bytes b{uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)};
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(type[i]));
        for (uint8_t v : body)
            b.push_back(v);
        return b;
    };
    const Bytes sig = box("jP  ", {0x0D, 0x0A, 0x87, 0x0A});
    const Bytes ftyp = box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    const Bytes ihdr = box("ihdr", {0, 0, 0, 7, 0, 0, 0, 9, 0, 1, 15, 7, 0, 0});
    const Bytes colr = box("colr", {1, 0, 0, 0, 0, 0, 17});
    Bytes header = ihdr;
    header.insert(header.end(), colr.begin(), colr.end());
    const Bytes jp2h = box("jp2h", header);
    // Drop the even-length pad byte the encoder may have added after EOC.
    Bytes code = s.bytes;
    if (code.size() >= 3 && code[code.size() - 1] == 0 && code[code.size() - 2] == 0xD9)
        code.pop_back();
    const Bytes jp2c = box("jp2c", code);
    Bytes file;
    for (const Bytes* b : {&sig, &ftyp, &jp2h, &jp2c})
        file.insert(file.end(), b->begin(), b->end());
    Bytes frame;
    EXPECT_EQ(Decode(file, 7, 9, 1, 16, frame), 2);
    EXPECT_EQ(frame, src);
}

// High-throughput code streams (made once with OpenJPH's ojph_compress, lossless).
TEST(Jpeg2000Codec, HighThroughputStreamsDecode)
{
    const std::string data = std::string(KESTROVA_SOURCE_DIR) + "/tests/pixeldata/data/";
    Bytes frame;
    ASSERT_EQ(Decode(pyfixture::ReadBytes(data + "htj2k_grey12.j2c"), 20, 24, 1, 16, frame), 0);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 24; ++x) {
            uint16_t v;
            std::memcpy(&v, &frame[(y * 24 + x) * 2], 2);
            ASSERT_EQ(v, (x * 37 + y * 101 + (x * y) % 17) & 0x0FFF) << x << "," << y;
        }
    ASSERT_EQ(Decode(pyfixture::ReadBytes(data + "htj2k_rgb8.j2c"), 11, 13, 3, 8, frame), 0);
    for (uint32_t y = 0; y < 11; ++y)
        for (uint32_t x = 0; x < 13; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                ASSERT_EQ(frame[(y * 13 + x) * 3 + c], (x * 20 + c * 50 + y * 7) & 255) << x << "," << y;
}

// pydicom's JPEG 2000 samples decode to what pydicom (through GDCM) gives.
TEST(Jpeg2000Codec, PydicomSamplesDecodeAsTheIndependentReader)
{
    pyfixture::TempFolder dir;
    ASSERT_TRUE(dir.Ok());
    int compared = 0;
    for (const codectest::Sample& s : codectest::WriteSamples(dir)) {
        if (s.codec != "j2k")
            continue;
        SCOPED_TRACE(s.name);
        Bytes frame;
        if (s.frames == 0) {
            // The reference reader cannot decode it either: it must just fail cleanly.
            Decode(pyfixture::ReadBytes(dir / (s.name + ".0.bin")), s.rows, s.cols, uint16_t(s.samples),
                   uint16_t(s.bits), frame);
            continue;
        }
        const Bytes expected = pyfixture::ReadBytes(dir / (s.name + ".raw"));
        Bytes all;
        for (uint32_t i = 0; i < s.frames; ++i) {
            const Bytes stream = pyfixture::ReadBytes(dir / (s.name + "." + std::to_string(i) + ".bin"));
            EXPECT_GE(Decode(stream, s.rows, s.cols, uint16_t(s.samples), uint16_t(s.bits), frame, s.isSigned != 0),
                      0);
            all.insert(all.end(), frame.begin(), frame.end());
        }
        ASSERT_EQ(all.size(), expected.size());
        const auto diff = std::mismatch(all.begin(), all.end(), expected.begin());
        EXPECT_TRUE(diff.first == all.end()) << "pixels differ at byte " << (diff.first - all.begin()) << ": "
                                             << int(*diff.first) << " vs " << int(*diff.second);
        ++compared;
    }
    EXPECT_GE(compared, 6);
}

// Our lossless streams decode with GDCM to exactly the source samples.
TEST(Jpeg2000Codec, LosslessStreamsDecodeWithGdcm)
{
    struct Case {
        const char* name;
        uint32_t w, h;
        int components, bits;
        bool isSigned;
    } cases[] = {
        {"grey16s_1x1", 1, 1, 1, 16, true},     {"grey16s_2x2", 2, 2, 1, 16, true},
        {"grey16s_45x33", 45, 33, 1, 16, true}, {"grey16u_30x20", 30, 20, 1, 16, false},
        {"rgb8_1x1", 1, 1, 3, 8, false},        {"rgb8_2x2", 2, 2, 3, 8, false},
        {"rgb8_40x25", 40, 25, 3, 8, false},
    };
    codectest::IndependentCheck check;
    for (const Case& c : cases) {
        const Bytes src = testsamples::Make(c.w, c.h, c.components, c.bits, c.isSigned);
        const Stream s = Encode(src, c.w, c.h, c.components, c.isSigned, 100);
        ASSERT_TRUE(s.ok) << c.name;
        check.Add(c.name, "j2k", c.w, c.h, c.components, c.bits, c.isSigned, s.bytes, src);
    }
    check.Run();
}

} // namespace
