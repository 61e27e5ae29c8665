/*
 * Tests the JPEG-LS encoder and stream decoder from JpegLsCodec.h through their C-style entry
 * points. Encode calls the encoder, copies its output into a vector and releases the returned
 * buffer, so every test works on owned bytes. The table kCases drives a lossless round trip
 * through both interleaved and planar decoding. The same table feeds codectest::IndependentCheck,
 * which hands our streams to dcmtk and GDCM. Other tests cover refused parameters, decoding into
 * short buffers, garbage or cut streams, bytes after the end marker, and reference streams written
 * by codectest::WriteSamples.
 */
#include "pixeldata/JpegLsCodec.h"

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

// One encode's result: ok copies the encoder's return value, and bytes stays empty when it fails.
struct Stream {
    bool ok = false;
    Bytes bytes;
};

// out starts null and is freed on both paths, so a failed call that wrote nothing frees a null
// pointer, which std::free ignores.
Stream Encode(const Bytes& pixels, uint32_t w, uint32_t h, int bits, int components)
{
    uint8_t* out = nullptr;
    uint64_t length = 0;
    Stream s;
    s.ok = JpegLsEncodeFrame(pixels.data(), w, h, bits, components, &out, &length);
    if (s.ok)
        s.bytes.assign(out, out + length);
    std::free(out);
    return s;
}

// Interleaved samples to one plane per component.
Bytes ToPlanes(const Bytes& interleaved, size_t pixels, int components)
{
    // Sample c of pixel p moves from index p*components+c to c*pixels+p. Example: two RGB pixels
    // R0 G0 B0 R1 G1 B1 become R0 R1 G0 G1 B0 B1, so G1 moves from index 4 to 1*2+1 = 3. Indexes
    // are byte indexes, so this is only right for 8-bit samples, which are the only kind its
    // callers pass.
    Bytes planes(interleaved.size());
    for (size_t p = 0; p < pixels; ++p)
        for (int c = 0; c < components; ++c)
            planes[c * pixels + p] = interleaved[p * components + c];
    return planes;
}

// noise is passed straight to testsamples::Make; bits and isSigned also choose the coded depth
// through CodedBits.
struct Case {
    const char* name;
    uint32_t w, h;
    int components, bits;
    bool isSigned;
    bool noise;
};

// Puts 1x1 and 2x2 images beside larger odd-sized ones at 8, 12 and 16 bits, for one and three
// components.
const Case kCases[] = {
    {"grey8_1x1", 1, 1, 1, 8, false, false},    {"grey8_2x2", 2, 2, 1, 8, false, false},
    {"grey8_33x17", 33, 17, 1, 8, false, false}, {"grey16s_1x1", 1, 1, 1, 16, true, false},
    {"grey16s_2x2", 2, 2, 1, 16, true, false},  {"grey16s_40x30", 40, 30, 1, 16, true, false},
    {"grey12_25x19", 25, 19, 1, 12, false, false}, {"rgb8_1x1", 1, 1, 3, 8, false, false},
    {"rgb8_2x2", 2, 2, 3, 8, false, false},     {"rgb8_31x23", 31, 23, 3, 8, false, false},
    {"grey8_noise", 16, 16, 1, 8, false, true}, {"rgb8_noise", 9, 9, 3, 8, false, true},
};

// Coded bits per sample: the 16-bit cases keep their full 16 bits (signed values as
// their bit patterns).
int CodedBits(const Case& c) { return c.bits > 8 && c.isSigned ? 16 : c.bits; }

// For each case this encodes, checks the stream's length, decodes interleaved and compares with
// the source; three-component cases are decoded a second time with planar set.
TEST(JpegLsCodec, LosslessRoundTrips)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes src = testsamples::Make(c.w, c.h, c.components, c.bits, c.isSigned, c.noise);
        const Stream s = Encode(src, c.w, c.h, CodedBits(c), c.components);
        ASSERT_TRUE(s.ok);
        // The encoder must pad its stream to an even length.
        EXPECT_EQ(s.bytes.size() % 2, 0u);
        // The frame buffer is exactly the source size, so a decoder writing too little or too much
        // fails the comparison or the call.
        Bytes frame(src.size(), 0);
        EXPECT_TRUE(JpegLsDecodeStream(s.bytes.data(), s.bytes.size(), frame.data(), frame.size(), false));
        EXPECT_EQ(frame, src);
        if (c.components == 3) {
            Bytes planes(src.size(), 0);
            EXPECT_TRUE(JpegLsDecodeStream(s.bytes.data(), s.bytes.size(), planes.data(), planes.size(), true));
            // w*h is computed in size_t before it is passed as the pixel count.
            EXPECT_EQ(planes, ToPlanes(src, size_t(c.w) * c.h, 3));
        }
    }
}

// Each call changes one thing from a valid 4x4 8-bit grey frame: 1 bit, 17 bits, zero width, null
// pixels. Every call must fail.
TEST(JpegLsCodec, RefusesWhatItCannotCode)
{
    const Bytes src(64, 0);
    uint8_t* out = nullptr;
    uint64_t length = 0;
    EXPECT_FALSE(JpegLsEncodeFrame(src.data(), 4, 4, 1, 1, &out, &length));
    EXPECT_FALSE(JpegLsEncodeFrame(src.data(), 4, 4, 17, 1, &out, &length));
    EXPECT_FALSE(JpegLsEncodeFrame(src.data(), 0, 4, 8, 1, &out, &length));
    EXPECT_FALSE(JpegLsEncodeFrame(nullptr, 4, 4, 8, 1, &out, &length));
    // After all four refusals, out must still be null, so no output buffer was handed back.
    EXPECT_EQ(out, nullptr);
}

// Decoding never writes past the buffer: a smaller buffer holds the first samples; a
// garbage or cut stream fails without harm.
TEST(JpegLsCodec, DecodingIsBoundedByTheBuffer)
{
    const Bytes src = testsamples::Make(20, 10, 3, 8, false);
    const Stream s = Encode(src, 20, 10, 8, 3);
    ASSERT_TRUE(s.ok);
    // The source is 20x10 RGB, 600 bytes. This 100-byte buffer takes the first 33 pixels and the R
    // sample of the 34th, in interleaved order.
    Bytes small(100, 0);
    EXPECT_TRUE(JpegLsDecodeStream(s.bytes.data(), s.bytes.size(), small.data(), small.size(), false));
    EXPECT_TRUE(std::equal(small.begin(), small.end(), src.begin()));
    Bytes planes(100, 0);
    EXPECT_TRUE(JpegLsDecodeStream(s.bytes.data(), s.bytes.size(), planes.data(), planes.size(), true));
    // In planar order the R plane is 200 bytes long, so the first 100 bytes are the R samples of
    // pixels 0 to 99.
    const Bytes allPlanes = ToPlanes(src, 200, 3);
    EXPECT_TRUE(std::equal(planes.begin(), planes.end(), allPlanes.begin()));

    Bytes frame(src.size(), 0);
    const Bytes garbage(64, 0x77);
    EXPECT_FALSE(JpegLsDecodeStream(garbage.data(), garbage.size(), frame.data(), frame.size(), false));
    // The first half of a valid stream must be refused.
    const Bytes cut(s.bytes.begin(), s.bytes.begin() + s.bytes.size() / 2);
    EXPECT_FALSE(JpegLsDecodeStream(cut.data(), cut.size(), frame.data(), frame.size(), false));
    EXPECT_FALSE(JpegLsDecodeStream(nullptr, 0, frame.data(), frame.size(), false));
}

// Writers pad a stream to even length after its end marker, not always with 0x00 (dcmtk's near-lossless
// streams end in 0x80): whatever follows the marker, the stream decodes; without the marker it is refused.
TEST(JpegLsCodec, BytesAfterTheEndMarkerAreIgnored)
{
    const Bytes src = testsamples::Make(13, 7, 3, 8, false, true);
    const Stream s = Encode(src, 13, 7, 8, 3);
    ASSERT_TRUE(s.ok);
    // Strips trailing bytes until the stream ends in FF D9. The size > 2 guard stops the loop
    // before the vector empties.
    Bytes exact = s.bytes;
    while (exact.size() > 2 && !(exact[exact.size() - 2] == 0xFF && exact.back() == 0xD9))
        exact.pop_back();
    // The tails are: none, 0x80, 0x00, 0xFF (which could start a marker), and three other bytes.
    // Each stream must decode to the source.
    for (const Bytes& tail : {Bytes{}, Bytes{0x80}, Bytes{0x00}, Bytes{0xFF}, Bytes{0x12, 0x34, 0x56}}) {
        Bytes stream = exact;
        stream.insert(stream.end(), tail.begin(), tail.end());
        Bytes frame(src.size(), 0);
        EXPECT_TRUE(JpegLsDecodeStream(stream.data(), stream.size(), frame.data(), frame.size(), false))
            << tail.size() << " bytes after the marker";
        EXPECT_EQ(frame, src);
    }
    // The FF D9 pair is dropped and a pad byte is put in its place, and the decode must fail.
    Bytes withoutMarker(exact.begin(), exact.end() - 2);
    withoutMarker.push_back(0x80);
    Bytes frame(src.size(), 0);
    EXPECT_FALSE(JpegLsDecodeStream(withoutMarker.data(), withoutMarker.size(), frame.data(), frame.size(), false));
}

// pydicom's JPEG-LS sample and dcmtk's streams in every interleave mode decode to the
// reference pixels, in the data set's interleaved layout.
TEST(JpegLsCodec, ReferenceStreamsDecode)
{
    pyfixture::TempFolder dir;
    ASSERT_TRUE(dir.Ok());
    int compared = 0, dcmtk = 0;
    for (const codectest::Sample& s : codectest::WriteSamples(dir)) {
        // Only JPEG-LS samples with at least one frame are checked.
        if (s.codec != "jls" || s.frames == 0)
            continue;
        SCOPED_TRACE(s.name);
        // The .raw file holds every frame back to back, and frame i's stream is in name.i.bin, so
        // the decoded frames are joined before the comparison.
        const Bytes expected = pyfixture::ReadBytes(dir / (s.name + ".raw"));
        Bytes all;
        for (uint32_t i = 0; i < s.frames; ++i) {
            const Bytes stream = pyfixture::ReadBytes(dir / (s.name + "." + std::to_string(i) + ".bin"));
            Bytes frame(s.FrameSize(), 0);
            EXPECT_TRUE(JpegLsDecodeStream(stream.data(), stream.size(), frame.data(), frame.size(), s.planar != 0));
            all.insert(all.end(), frame.begin(), frame.end());
        }
        EXPECT_TRUE(all == expected) << "pixels differ";
        ++compared;
        // rfind at position 0 is a prefix test, so this counts the dcmcjpls_ samples.
        dcmtk += s.name.rfind("dcmcjpls_", 0) == 0;
    }
    // These counts make sure the fixtures were really written, so that an empty sample list cannot
    // pass.
    EXPECT_EQ(dcmtk, 4);
    EXPECT_GE(compared, 5);
}

// Our streams decode with dcmtk and GDCM to exactly the source samples.
TEST(JpegLsCodec, StreamsDecodeWithDcmtkAndGdcm)
{
    codectest::IndependentCheck check;
    for (const Case& c : kCases) {
        const Bytes src = testsamples::Make(c.w, c.h, c.components, c.bits, c.isSigned, c.noise);
        const Stream s = Encode(src, c.w, c.h, CodedBits(c), c.components);
        ASSERT_TRUE(s.ok) << c.name;
        // Each case is queued with CodedBits as its depth and the source as expected pixels; the
        // external decoders run once, in Run.
        check.Add(c.name, "jls", c.w, c.h, c.components, CodedBits(c), c.isSigned, s.bytes, src);
    }
    check.Run();
}

} // namespace
