/*
 * Tests the JPEG codec's depth-driven encoder and decoder. They cover lossless round trips, lossy
 * quality bounds, refusals of bad depths, decoding into exact byte-counted buffers, truncated and
 * garbage streams, frame-header parsing and the least-coded-bits bound, and concurrent decoding.
 * Encode copies each library-allocated stream into a vector and frees the original. MakeImage
 * supplies textured little-endian samples that Psnr or byte equality then check. Two tests run
 * Python scripts through RunPythonScript, which exchange files with independent readers in a
 * private temporary folder.
 */
#include "pixeldata/JpegCodec.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// posix_spawn takes the environment explicitly, so the child gets this process's environment
// through this declaration.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

// Lets unique_ptr release buffers that the codec returns through malloc-style allocation.
struct FreeDeleter {
    void operator()(uint8_t* p) const { free(p); }
};

struct Encoded {
    bool ok = false;
    Bytes stream;
};

// Encodes through JpegEncodeByDepth and copies the output into a vector, so callers never handle
// the raw buffer; stream stays empty when ok is false.
Encoded Encode(const void* pixels, uint32_t w, uint32_t h, int depth, uint8_t quality)
{
    uint8_t* out = nullptr;
    uint64_t length = 0;
    Encoded e;
    e.ok = JpegEncodeByDepth(pixels, w, h, depth, quality, &out, &length);
    // Takes ownership before the ok check, so the buffer is released on both paths; free of a null
    // pointer does nothing.
    std::unique_ptr<uint8_t, FreeDeleter> owned(out);
    if (e.ok)
        e.stream.assign(out, out + length);
    return e;
}

// A textured test image: smooth ramps with a little deterministic noise, values
// below 2^bits. Samples of more than 8 bits are 16-bit, little endian.
Bytes MakeImage(uint32_t w, uint32_t h, int samples, int bits)
{
    // With bits 8, mask is 255 and sampleBytes is 1; with bits 12, mask is 4095 and each sample
    // takes two bytes.
    const uint32_t mask = (1u << bits) - 1;
    const size_t sampleBytes = bits > 8 ? 2 : 1;
    Bytes img(size_t(w) * h * samples * sampleBytes);
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int s = 0; s < samples; ++s) {
                // A linear congruential step with a fixed seed, so every run builds the same image
                // and streams compare byte for byte.
                noise = noise * 1103515245u + 12345u;
                // The ramp stays below 1 because x/w and y/h are below 1 and s*0.3 adds at most
                // 0.6 for three samples; dividing by 2.6 keeps the sum under 1.
                const double ramp = (double(x) / w + double(y) / h + s * 0.3) / 2.6;
                // Adds 0 to 7 of noise, then masks, so values near the top wrap around to low
                // values instead of exceeding 2^bits - 1.
                const uint32_t v = (uint32_t(ramp * mask) + ((noise >> 16) & 7)) & mask;
                // Index of the sample counted in samples, interleaved per pixel; the 16-bit branch
                // doubles it to reach the byte offset.
                const size_t i = (size_t(y) * w + x) * samples + s;
                if (sampleBytes == 1) {
                    img[i] = uint8_t(v);
                } else {
                    img[2 * i] = uint8_t(v);
                    img[2 * i + 1] = uint8_t(v >> 8);
                }
            }
    return img;
}

double Psnr(const Bytes& a, const Bytes& b, int sampleBytes, double peak)
{
    double sum = 0;
    // Counts samples rather than bytes, so two-byte samples are read as little-endian words.
    const size_t n = a.size() / sampleBytes;
    for (size_t i = 0; i < n; ++i) {
        const double va = sampleBytes == 1 ? a[i] : a[2 * i] | a[2 * i + 1] << 8;
        const double vb = sampleBytes == 1 ? b[i] : b[2 * i] | b[2 * i + 1] << 8;
        sum += (va - vb) * (va - vb);
    }
    // Identical buffers give a sum of 0, which would divide by zero, so 99 is returned instead;
    // for example, a mean squared error of 1 at peak 255 gives about 48.1 dB.
    return sum == 0 ? 99.0 : 10 * std::log10(peak * peak / (sum / n));
}

JpegFrameHeader HeaderOf(const Bytes& stream)
{
    JpegFrameHeader h;
    // Uses EXPECT rather than ASSERT so it can return a value; a failed parse still reports and
    // leaves h default-constructed.
    EXPECT_TRUE(JpegReadFrameHeader(stream.data(), stream.size(), h));
    return h;
}

struct LosslessCase {
    int depth;
    int samples;
    int bits;
    // The 14-bit case expects precision 16, because 14-bit samples are coded by the 16-bit build.
    int precision; // expected in the frame header
};

class JpegLosslessRoundTrip : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(JpegLosslessRoundTrip, DecodesToTheIdenticalSamples)
{
    const LosslessCase c = GetParam();
    const uint32_t w = 37, h = 23;
    const Bytes img = MakeImage(w, h, c.samples, c.bits);
    // Quality 0 selects lossless coding here, as the SOF3 marker check shows.
    const Encoded e = Encode(img.data(), w, h, c.depth, 0);
    ASSERT_TRUE(e.ok);
    const JpegFrameHeader hdr = HeaderOf(e.stream);
    EXPECT_TRUE(hdr.lossless);
    EXPECT_EQ(hdr.marker, 0xC3);
    EXPECT_EQ(hdr.precision, c.precision);
    EXPECT_EQ(hdr.components, c.samples);
    EXPECT_EQ(hdr.width, w);
    EXPECT_EQ(hdr.height, h);

    // Filled with 0xAA so any sample the decoder leaves unwritten makes the comparison fail.
    Bytes out(img.size(), 0xAA);
    ASSERT_TRUE(JpegDecodeByDepth(e.stream.data(), e.stream.size(), c.depth, out.data(), out.size()));
    EXPECT_EQ(out, img);
}

INSTANTIATE_TEST_SUITE_P(Depths, JpegLosslessRoundTrip,
                         ::testing::Values(LosslessCase{8, 1, 8, 8}, LosslessCase{24, 3, 8, 8},
                                           LosslessCase{12, 1, 12, 12}, LosslessCase{14, 1, 14, 16},
                                           LosslessCase{16, 1, 16, 16}, LosslessCase{48, 3, 16, 16}));

TEST(JpegCodec, LossyCodingStaysCloseAtQuality96)
{
    const uint32_t w = 64, h = 48;
    struct Case {
        int depth, samples, bits, marker;
        double minPsnr;
    };
    // Quality 96 yields baseline SOF0 for 8-bit samples and extended SOF1 for 12-bit; PSNR must
    // exceed 40 dB.
    for (const Case c : {Case{24, 3, 8, 0xC0, 40}, Case{8, 1, 8, 0xC0, 40}, Case{12, 1, 12, 0xC1, 40}}) {
        SCOPED_TRACE(c.depth);
        const Bytes img = MakeImage(w, h, c.samples, c.bits);
        const Encoded e = Encode(img.data(), w, h, c.depth, 96);
        ASSERT_TRUE(e.ok);
        const JpegFrameHeader hdr = HeaderOf(e.stream);
        EXPECT_FALSE(hdr.lossless);
        EXPECT_EQ(hdr.marker, c.marker);
        EXPECT_EQ(hdr.precision, c.bits);
        Bytes out(img.size());
        ASSERT_TRUE(JpegDecodeByDepth(e.stream.data(), e.stream.size(), c.depth, out.data(), out.size()));
        EXPECT_GT(Psnr(img, out, c.bits > 8 ? 2 : 1, double((1 << c.bits) - 1)), c.minPsnr);
        // Proves the lossy path really ran: an identical output would mean lossless coding was
        // chosen.
        EXPECT_NE(img, out);
    }
}

TEST(JpegCodec, DepthsOutsideTheTableAndLibraryErrorsGiveFalse)
{
    const Bytes img = MakeImage(8, 8, 4, 16);
    for (int depth : {0, 10, 32, 36}) {
        // A non-null sentinel, with length 7, shows that refused calls leave both outputs
        // untouched.
        uint8_t* out = reinterpret_cast<uint8_t*>(1);
        uint64_t length = 7;
        EXPECT_FALSE(JpegEncodeByDepth(img.data(), 8, 8, depth, 0, &out, &length)) << depth;
        EXPECT_EQ(out, reinterpret_cast<uint8_t*>(1));
        EXPECT_EQ(length, 7u);
    }
    // The 16-bit build codes lossless only, even samples that would fit a DCT.
    const Bytes small = MakeImage(8, 8, 1, 8);
    // Widens each 8-bit sample into the low byte of a little-endian word for the 16-bit path.
    Bytes small16(small.size() * 2, 0);
    for (size_t i = 0; i < small.size(); ++i)
        small16[2 * i] = small[i];
    // Depths 16 and 14 with a nonzero quality fail, because that build accepts quality 0 only.
    EXPECT_FALSE(Encode(small16.data(), 8, 8, 16, 90).ok);
    EXPECT_FALSE(Encode(small16.data(), 8, 8, 14, 1).ok);
    // Library errors return instead of ending the process.
    EXPECT_FALSE(Encode(img.data(), 0, 8, 8, 0).ok);
    EXPECT_FALSE(Encode(img.data(), 0, 8, 8, 0).ok);
    EXPECT_FALSE(Encode(img.data(), 8, 0, 24, 50).ok);

    // A valid lossless stream is decoded with depths the decoder does not accept, including a
    // negative one.
    const Encoded e = Encode(img.data(), 8, 8, 8, 0);
    ASSERT_TRUE(e.ok);
    Bytes out(256);
    for (int depth : {0, 17, 33, -8})
        EXPECT_FALSE(JpegDecodeByDepth(e.stream.data(), e.stream.size(), depth, out.data(), out.size())) << depth;
}

TEST(JpegCodec, TwelveBitCodingKeepsTheStoredBitsOnly)
{
    // Overlay bits above the stored ones and sign-extended negative values.
    const std::vector<uint16_t> samples = {0x0000, 0x0FFF, 0xF123, 0x8800, 0xFFFB, 0x1001, 0x7ABC, 0x0042};
    std::vector<uint16_t> img;
    for (int i = 0; i < 8; ++i)
        img.insert(img.end(), samples.begin(), samples.end());
    const Encoded e = Encode(img.data(), 8, 8, 12, 0);
    ASSERT_TRUE(e.ok);
    std::vector<uint16_t> out(img.size());
    // The capacity argument is in bytes, hence twice the word count.
    ASSERT_TRUE(JpegDecodeByDepth(e.stream.data(), e.stream.size(), 12, out.data(), out.size() * 2));
    for (size_t i = 0; i < img.size(); ++i)
        ASSERT_EQ(out[i], img[i] & 0x0FFF) << i;
}

TEST(JpegCodec, BuildFollowsTheStreamNotTheCallersDepth)
{
    const uint32_t w = 19, h = 11;
    const Bytes img16 = MakeImage(w, h, 1, 16);
    const Encoded e16 = Encode(img16.data(), w, h, 16, 0);
    ASSERT_TRUE(e16.ok);
    // A data set saying 12 bits over a 16-bit lossless stream still gets every bit.
    Bytes out(img16.size());
    // The declared depth of 12 asks for two-byte samples, and the stream's 16-bit precision
    // decides the build, so all 16 bits survive.
    ASSERT_TRUE(JpegDecodeByDepth(e16.stream.data(), e16.stream.size(), 12, out.data(), out.size()));
    EXPECT_EQ(out, img16);
    // Samples of more than 8 bits do not fit a one-byte layout.
    EXPECT_FALSE(JpegDecodeByDepth(e16.stream.data(), e16.stream.size(), 8, out.data(), out.size()));

    // An 8-bit stream into a 16-bit layout: every sample widened.
    const Bytes img8 = MakeImage(w, h, 1, 8);
    for (uint8_t quality : {0, 100}) {
        const Encoded e8 = Encode(img8.data(), w, h, 8, quality);
        ASSERT_TRUE(e8.ok);
        Bytes wide(img8.size() * 2), narrow(img8.size());
        ASSERT_TRUE(JpegDecodeByDepth(e8.stream.data(), e8.stream.size(), 16, wide.data(), wide.size()));
        ASSERT_TRUE(JpegDecodeByDepth(e8.stream.data(), e8.stream.size(), 8, narrow.data(), narrow.size()));
        for (size_t i = 0; i < narrow.size(); ++i) {
            // Low byte matches the 8-bit decode and high byte is zero, so each sample is widened
            // to 16 bits without scaling.
            ASSERT_EQ(wide[2 * i], narrow[i]);
            ASSERT_EQ(wide[2 * i + 1], 0);
        }
        // Only lossless coding guarantees the original samples; quality 100 is still lossy.
        if (quality == 0) {
            EXPECT_EQ(narrow, img8);
        }
    }
}

TEST(JpegCodec, CapacityIsCountedInBytesAndNeverOverrun)
{
    const uint32_t w = 21, h = 9;
    for (int depth : {8, 24, 16}) {
        SCOPED_TRACE(depth);
        const int samples = depth == 24 ? 3 : 1;
        const int bits = depth == 16 ? 16 : 8;
        const Bytes img = MakeImage(w, h, samples, bits);
        const size_t rowBytes = img.size() / h;
        for (uint8_t quality : {0, 90}) {
            // The 16-bit encoder refuses nonzero quality, so that pairing is skipped.
            if (depth == 16 && quality)
                continue;
            const Encoded e = Encode(img.data(), w, h, depth, quality);
            ASSERT_TRUE(e.ok);
            // The buffer ends at the capacity: anything written past it is caught
            // by the guard bytes (and by the sanitizer build).
            for (size_t capacity : {img.size(), img.size() - rowBytes, img.size() - 1, rowBytes / 2, size_t(0)}) {
                // 64 guard bytes of 0x5A follow the capacity so any overrun shows up as a changed
                // byte.
                Bytes out(capacity + 64, 0x5A);
                const bool ok = JpegDecodeByDepth(e.stream.data(), e.stream.size(), depth, out.data(), capacity);
                EXPECT_EQ(ok, capacity == img.size()) << capacity;
                for (size_t i = capacity; i < out.size(); ++i)
                    ASSERT_EQ(out[i], 0x5A) << "written past capacity " << capacity;
                // Rounds capacity down to whole samples; with two-byte samples, img.size()-1 drops
                // its odd trailing byte before the prefix comparison.
                const size_t whole = capacity / (bits > 8 ? 2 : 1) * (bits > 8 ? 2 : 1);
                if (quality == 0) {
                    EXPECT_TRUE(std::equal(out.begin(), out.begin() + whole, img.begin())) << capacity;
                }
            }
        }
    }
}

TEST(JpegCodec, TruncatedAndGarbageStreamsFailCleanly)
{
    const uint32_t w = 40, h = 30;
    for (int depth : {8, 24, 12, 16}) {
        SCOPED_TRACE(depth);
        const int samples = depth == 24 ? 3 : 1;
        const Bytes img = MakeImage(w, h, samples, depth == 24 ? 8 : depth);
        for (uint8_t quality : {0, 80}) {
            // Skips the lossy 16-bit case, which the encoder refuses.
            if (depth == 16 && quality)
                continue;
            const Encoded e = Encode(img.data(), w, h, depth, quality);
            ASSERT_TRUE(e.ok);
            Bytes out(img.size());
            // Cut inside the markers, inside the image data and just before EOI.
            for (size_t cut : {size_t(0), size_t(1), size_t(3), size_t(20), e.stream.size() / 3,
                               e.stream.size() / 2, e.stream.size() - 40})
                EXPECT_FALSE(JpegDecodeByDepth(e.stream.data(), cut, depth, out.data(), out.size())) << cut;

            // A stream cut in its image data keeps the rows decoded before the cut.
            if (quality == 0) {
                // Cleared first, so matching bytes can only come from this partial decode.
                std::fill(out.begin(), out.end(), 0);
                EXPECT_FALSE(
                    JpegDecodeByDepth(e.stream.data(), e.stream.size() * 3 / 4, depth, out.data(), out.size()));
                const size_t rowBytes = img.size() / h;
                // Cutting at three quarters of a lossless stream leaves at least the first four
                // rows decoded, even though the call returns false.
                EXPECT_TRUE(std::equal(out.begin(), out.begin() + rowBytes * 4, img.begin()));
            }

            // Corrupted image data must not crash whatever the library makes of it.
            Bytes bad = e.stream;
            uint32_t noise = 99;
            // Overwrites every seventh byte from a third of the way in, stopping two bytes early
            // so the final end-of-image marker stays intact.
            for (size_t i = bad.size() / 3; i + 2 < bad.size(); i += 7) {
                noise = noise * 1103515245u + 12345u;
                bad[i] = uint8_t(noise >> 16);
            }
            // The result is ignored: the only requirement is that the call returns without
            // crashing.
            JpegDecodeByDepth(bad.data(), bad.size(), depth, out.data(), out.size());
        }
    }

    // A progressive frame header claiming 60000 x 60000 pixels: refused before the
    // library buffers a whole image that could never fit the caller's buffer.
    {
        const Bytes img = MakeImage(16, 16, 1, 8);
        // Quality 90 gives a baseline stream whose SOF0 marker is searched for and rewritten.
        Encoded e = Encode(img.data(), 16, 16, 8, 90);
        ASSERT_TRUE(e.ok);
        size_t sof = 2;
        // Scans for FF C0 and stops while nine bytes remain, the span that holds the fields
        // rewritten below.
        while (sof + 9 < e.stream.size() && !(e.stream[sof] == 0xFF && e.stream[sof + 1] == 0xC0))
            ++sof;
        ASSERT_LT(sof + 9, e.stream.size());
        // Changes SOF0 to SOF2, the progressive frame type.
        e.stream[sof + 1] = 0xC2;
        // Height sits at offset 5 and width at offset 7 from the marker, each a big-endian 16-bit
        // field.
        for (size_t i : {sof + 5, sof + 7}) { // 60000 rows and columns
            e.stream[i] = 0xEA;
            e.stream[i + 1] = 0x60;
        }
        // One mebibyte is far below 60000 x 60000 samples, so the decode must fail.
        Bytes big(1 << 20);
        EXPECT_FALSE(JpegDecodeByDepth(e.stream.data(), e.stream.size(), 8, big.data(), big.size()));
    }

    Bytes out(4096);
    Bytes garbage(3000);
    uint32_t noise = 7;
    for (auto& b : garbage) {
        noise = noise * 1103515245u + 12345u;
        b = uint8_t(noise >> 16);
    }
    EXPECT_FALSE(JpegDecodeByDepth(garbage.data(), garbage.size(), 8, out.data(), out.size()));
    // A valid start-of-image marker at the front makes the parser go past the first check before
    // rejecting the random data.
    garbage[0] = 0xFF;
    garbage[1] = 0xD8;
    EXPECT_FALSE(JpegDecodeByDepth(garbage.data(), garbage.size(), 8, out.data(), out.size()));
    // A null stream with a nonzero length is refused.
    EXPECT_FALSE(JpegDecodeByDepth(nullptr, 100, 8, out.data(), out.size()));
}

TEST(JpegCodec, ReadFrameHeaderWalksMarkerSegments)
{
    struct Case {
        const char* what;
        Bytes stream;
        bool ok;
        int marker, precision;
    };
    // SOF: length 11, precision, height 2, width 3, one component.
    const Bytes sof3 = {0xFF, 0xC3, 0x00, 0x0B, 12, 0x00, 0x02, 0x00, 0x03, 1, 1, 0x11, 0};
    const Bytes app0 = {0xFF, 0xE0, 0x00, 0x04, 0xAB, 0xCD};
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all = {0xFF, 0xD8};
        for (const Bytes& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Bytes fill = {0xFF, 0xFF};
    const Bytes sos = {0xFF, 0xDA, 0x00, 0x02};
    // cutSof drops the last three bytes, so the declared length of 11 overruns the stream.
    const Bytes whole = join({sof3});
    const Bytes cutSof(whole.begin(), whole.end() - 3);
    const Case cases[] = {
        {"SOF after APP0", join({app0, sof3}), true, 0xC3, 12},
        {"fill bytes before a marker", join({app0, fill, sof3}), true, 0xC3, 12},
        {"no SOI", Bytes(sof3), false, 0, 0},
        {"scan before frame", join({app0, sos, sof3}), false, 0, 0},
        {"segment longer than the stream", join({{0xFF, 0xE1, 0x40, 0x00, 1, 2}}), false, 0, 0},
        {"frame header cut", cutSof, false, 0, 0},
        {"bytes between segments", join({app0, {0x00}, sof3}), false, 0, 0},
        {"segment length below 2", join({{0xFF, 0xE1, 0x00, 0x01}, sof3}), false, 0, 0},
        {"component entries cut", join({{0xFF, 0xC3, 0x00, 0x0B, 12, 0x00, 0x02, 0x00, 0x03, 3, 1, 0x11, 0}}),
         false, 0, 0},
    };
    for (const Case& c : cases) {
        JpegFrameHeader h;
        EXPECT_EQ(JpegReadFrameHeader(c.stream.data(), c.stream.size(), h), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(h.marker, c.marker) << c.what;
            EXPECT_EQ(h.precision, c.precision) << c.what;
            EXPECT_TRUE(h.lossless) << c.what;
            EXPECT_EQ(h.height, 2u);
            EXPECT_EQ(h.width, 3u);
            EXPECT_EQ(h.components, 1);
        }
    }
}

// The least coded bits follow each component's own samples: blocks or samples of the component with the
// fewest for JPEG (4:2:0 chroma, partial blocks rounded up), lines times 32 768-sample runs of the largest
// for JPEG-LS, a 65 536th for arithmetic coding.
TEST(JpegCodec, FrameHeaderGivesTheLeastCodedBits)
{
    struct Case {
        const char* what;
        int marker;
        uint16_t width, height;
        std::vector<uint8_t> sampling;  // one byte (H << 4 | V) per component
        uint64_t least;
    };
    const Case cases[] = {
        {"baseline grey", 0xC0, 2048, 2048, {0x11}, 65536},
        {"partial blocks", 0xC1, 17, 9, {0x11}, 6},
        {"progressive 4:2:0", 0xC2, 2048, 2048, {0x22, 0x11, 0x11}, 16384},
        {"lossless", 0xC3, 100, 50, {0x11, 0x11, 0x11}, 5000},
        {"arithmetic", 0xC9, 2048, 2048, {0x11}, 1},
        {"JPEG-LS, two runs a line", 0xF7, 46340, 46340, {0x11, 0x11, 0x11}, 92680},
        {"JPEG-LS, the largest component", 0xF7, 46340, 46340, {0x41, 0x14}, 46340},
        {"JPEG-LS, one sample a line", 0xF7, 1, 65535, {0x11}, 65535},
    };
    for (const Case& c : cases) {
        const auto n = uint8_t(c.sampling.size());
        // The frame length is 8 bytes of fixed fields plus 3 per component; precision is fixed at
        // 8.
        Bytes stream = {0xFF, 0xD8, 0xFF, uint8_t(c.marker), 0, uint8_t(8 + 3 * n), 8, uint8_t(c.height >> 8),
                        uint8_t(c.height), uint8_t(c.width >> 8), uint8_t(c.width), n};
        for (uint8_t i = 0; i < n; ++i) stream.insert(stream.end(), {uint8_t(i + 1), c.sampling[i], 0});
        JpegFrameHeader h;
        // Marker F7 is the JPEG-LS frame type, parsed by its own reader.
        ASSERT_TRUE(c.marker == 0xF7 ? JpegLsReadFrameHeader(stream.data(), stream.size(), h)
                                     : JpegReadFrameHeader(stream.data(), stream.size(), h))
            << c.what;
        EXPECT_EQ(h.leastCodedBits, c.least) << c.what;
        // Only markers up to SOF3 (baseline, extended, progressive, lossless Huffman) are reported
        // as decodable; arithmetic and JPEG-LS are not.
        EXPECT_EQ(JpegDecodes(h), c.marker <= 0xC3) << c.what;
    }
}

TEST(JpegCodec, FramesDecodeOnSeveralThreadsAtOnce)
{
    const uint32_t w = 50, h = 40;
    const Bytes img8 = MakeImage(w, h, 3, 8), img16 = MakeImage(w, h, 1, 16), img12 = MakeImage(w, h, 1, 12);
    // e12 is lossy, so its reference is a decode made before the threads start, not the original
    // image.
    const Encoded e8 = Encode(img8.data(), w, h, 24, 0), e16 = Encode(img16.data(), w, h, 16, 0),
                  e12 = Encode(img12.data(), w, h, 12, 90);
    ASSERT_TRUE(e8.ok && e16.ok && e12.ok);
    Bytes ref12(img12.size());
    ASSERT_TRUE(JpegDecodeByDepth(e12.stream.data(), e12.stream.size(), 12, ref12.data(), ref12.size()));
    // Each thread counts only into its own slot, so no two threads write the same element.
    std::vector<int> failures(6, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                // Threads cycle through the three streams by t % 3, giving two threads per stream.
                const Encoded& e = t % 3 == 0 ? e8 : t % 3 == 1 ? e16 : e12;
                const Bytes& ref = t % 3 == 0 ? img8 : t % 3 == 1 ? img16 : ref12;
                Bytes out(ref.size());
                // The 12-bit stream is decoded with depth 16; the stream's precision picks the
                // build, and both layouts use two-byte samples.
                const int depth = t % 3 == 0 ? 24 : 16;
                if (!JpegDecodeByDepth(e.stream.data(), e.stream.size(), depth, out.data(), out.size()) ||
                    out != ref)
                    ++failures[t];
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(6, 0));
}

std::string MakePrivateFolder()
{
    std::string dir = (std::filesystem::temp_directory_path() / "kestrova-jpeg-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX suffix in place inside dir's buffer; failure yields an empty
    // string, which callers check.
    return mkdtemp(dir.data()) ? dir : std::string();
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    // A default-constructed iterator marks end of stream; a file that cannot be opened yields an
    // empty vector.
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Runs one of this folder's Python scripts on a folder with Debian's interpreter;
// its output goes to <folder>/python.log. True when it exits with 0.
bool RunPythonScript(const char* name, const std::string& folder)
{
    // Builds the script path from the source directory given at build time.
    const std::string script = std::string(KESTROVA_SOURCE_DIR) + "/tests/pixeldata/" + name;
    const std::string log = folder + "/python.log";
    const char* argv[] = {"/usr/bin/python3", script.c_str(), folder.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opens the log as the child's standard output, created with owner-only permissions and
    // truncated.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Runs after the open, so standard error goes to the same log file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    // Uses an absolute interpreter path because posix_spawn, unlike posix_spawnp, does not search
    // PATH.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn leaves pid unset, so the function returns before waiting.
    if (spawned != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal is not WIFEXITED, so it counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string PythonLog(const std::string& folder)
{
    const Bytes log = ReadFile(folder + "/python.log");
    return std::string(log.begin(), log.end());
}

// Streams and reference pixels from pydicom's samples and dcmtk's encoder, written by
// jpeg_samples.py into a private folder once for the suite.
class JpegReferenceStreams : public ::testing::Test {
protected:
    // Runs once before the suite's tests; ready_ stays false if the folder or the script fails,
    // and the test then reports the log.
    static void SetUpTestSuite()
    {
        folder_ = MakePrivateFolder();
        ready_ = !folder_.empty() && RunPythonScript("jpeg_samples.py", folder_);
    }
    static void TearDownTestSuite()
    {
        // Removes the folder and everything the script wrote, skipped when creating it failed.
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }
    static Bytes Read(const std::string& name) { return ReadFile(folder_ + "/" + name); }
    // Shared by every test in the suite; set once in SetUpTestSuite.
    static inline std::string folder_;
    static inline bool ready_ = false;
};

TEST_F(JpegReferenceStreams, DecodeToTheIndependentReadersPixels)
{
    ASSERT_TRUE(ready_) << "jpeg_samples.py failed:\n" << PythonLog(folder_);
    std::ifstream manifest(folder_ + "/manifest.txt");
    std::string line;
    int checked = 0, lossless = 0, twelveBit = 0;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string name;
        uint32_t rows, cols, samples, sampleBytes, tolerance;
        int assumeRgb;
        // Each manifest line gives name, rows, columns, samples, bytes per sample, allowed
        // difference and an RGB flag.
        ASSERT_TRUE(fields >> name >> rows >> cols >> samples >> sampleBytes >> tolerance >> assumeRgb) << line;
        SCOPED_TRACE(name);
        const Bytes stream = Read(name + ".jpg");
        const Bytes expected = Read(name + ".raw");
        ASSERT_EQ(expected.size(), uint64_t(rows) * cols * samples * sampleBytes);
        const JpegFrameHeader hdr = HeaderOf(stream);
        EXPECT_EQ(hdr.width, cols);
        EXPECT_EQ(hdr.height, rows);
        lossless += hdr.lossless;
        twelveBit += hdr.precision == 12;

        Bytes out(expected.size(), 0);
        // One-byte layouts pick depth 24 or 8 by sample count; two-byte layouts use the stream's
        // precision.
        const int depth = sampleBytes == 1 ? (samples == 3 ? 24 : 8) : hdr.precision;
        // The extra argument passes the manifest's RGB flag to the decoder.
        ASSERT_TRUE(JpegDecodeByDepth(stream.data(), stream.size(), depth, out.data(), out.size(), assumeRgb != 0));
        uint32_t worst = 0;
        for (size_t i = 0; i < out.size(); i += sampleBytes) {
            const int a = sampleBytes == 1 ? out[i] : out[i] | out[i + 1] << 8;
            const int b = sampleBytes == 1 ? expected[i] : expected[i] | expected[i + 1] << 8;
            // Tracks the largest absolute difference over all samples, compared with the
            // manifest's tolerance.
            worst = std::max<uint32_t>(worst, uint32_t(std::abs(a - b)));
        }
        EXPECT_LE(worst, tolerance);
        ++checked;
    }
    // The pydicom samples and the dcmtk streams made from native files.
    EXPECT_GE(checked, 20);
    EXPECT_GE(lossless, 6);
    EXPECT_GE(twelveBit, 3);
}

// Our streams as other readers see them: dcmtk's dcmdjpeg for every stream, GDCM
// (through pydicom) too for the lossless ones.
TEST(JpegCodec, OurStreamsDecodeWithIndependentReaders)
{
    struct Case {
        const char* name;
        uint32_t w, h;
        int depth, samples, bits;
        uint8_t quality;
    };
    const Case cases[] = {
        {"lossless_grey8", 61, 45, 8, 1, 8, 0},     {"lossless_rgb", 61, 45, 24, 3, 8, 0},
        {"lossless_12", 61, 45, 12, 1, 12, 0},      {"lossless_14", 61, 45, 14, 1, 14, 0},
        {"lossless_16", 300, 200, 16, 1, 16, 0},    {"lossless_1x1", 1, 1, 16, 1, 16, 0},
        {"baseline_rgb_q96", 64, 48, 24, 3, 8, 96}, {"baseline_grey_q96", 64, 48, 8, 1, 8, 96},
        {"extended_12_q96", 64, 48, 12, 1, 12, 96},
    };
    const std::string folder = MakePrivateFolder();
    ASSERT_FALSE(folder.empty());
    std::ofstream manifest(folder + "/manifest.txt");
    for (const Case& c : cases) {
        const Bytes img = MakeImage(c.w, c.h, c.samples, c.bits);
        const Encoded e = Encode(img.data(), c.w, c.h, c.depth, c.quality);
        ASSERT_TRUE(e.ok) << c.name;
        WriteFile(folder + "/" + c.name + ".jpg", e.stream);
        WriteFile(folder + "/" + c.name + ".raw", img);
        // Writes height before width, then samples, bits and a 1 or 0 lossless flag, for the
        // checking script.
        manifest << c.name << ' ' << c.h << ' ' << c.w << ' ' << c.samples << ' ' << c.bits << ' '
                 << (c.quality == 0) << '\n';
    }
    // Closed before the script runs so it reads a complete file.
    manifest.close();
    const bool ok = RunPythonScript("jpeg_check.py", folder);
    const std::string log = PythonLog(folder);
    // The log is read before the folder is removed, so its text remains for the failure message.
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(ok) << log;
    size_t passed = 0;
    // Counts " ok " markers in the log; each case is expected to add exactly one.
    for (size_t at = log.find(" ok "); at != std::string::npos; at = log.find(" ok ", at + 1))
        ++passed;
    EXPECT_EQ(passed, std::size(cases)) << log;
}

} // namespace
