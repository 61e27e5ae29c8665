/*
 * Tests a fixed-size memory buffer used as the stream under OpenJPEG's encoder and decoder. Reads
 * and writes stop at the buffer's end and report -1 once nothing is left, and skips and seeks stay
 * within zero and the size. A MemoryStream holds a pointer to bytes owned by the test, their size
 * and a position that each call checks and advances. EncodeJ2k and DecodeJ2k wrap OpenMemoryStream
 * around a codec, so a capacity too small or a stream cut short shows up as an empty result.
 */
#include "pixeldata/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(MemoryStream, ReadStopsAtTheEnd)
{
    Bytes data = {1, 2, 3, 4};
    MemoryStream ms{data.data(), data.size(), 0};
    uint8_t buf[10] = {};
    // Ten bytes asked for, four available: the read returns the 4 left and moves the position to
    // the end.
    EXPECT_EQ(MemoryStreamRead(buf, 10, &ms), 4u);
    EXPECT_EQ(0, memcmp(buf, data.data(), 4));
    EXPECT_EQ(ms.position, 4u);
    // With nothing left, the read returns (OPJ_SIZE_T)-1, OpenJPEG's end-of-stream value, and the
    // position stays at 4.
    EXPECT_EQ(MemoryStreamRead(buf, 10, &ms), static_cast<OPJ_SIZE_T>(-1));
    EXPECT_EQ(ms.position, 4u);
}

TEST(MemoryStream, WriteCutsAtTheCapacity)
{
    Bytes buffer(6, 0);
    MemoryStream ms{buffer.data(), buffer.size(), 0};
    uint8_t src[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    // Eight bytes into a capacity of six: only the first six land, and the count returned says so.
    EXPECT_EQ(MemoryStreamWrite(src, 8, &ms), 6u);
    EXPECT_EQ(buffer, Bytes({10, 11, 12, 13, 14, 15}));
    // Once the buffer is full, even one more byte is refused with -1, and the position stays at
    // the capacity.
    EXPECT_EQ(MemoryStreamWrite(src, 1, &ms), static_cast<OPJ_SIZE_T>(-1));
    EXPECT_EQ(ms.position, 6u);
}

TEST(MemoryStream, SkipAndSeekKeepTheirBounds)
{
    Bytes data(100);
    MemoryStream ms{data.data(), data.size(), 90};
    // From position 90 of 100, a skip of 100 moves only the 10 bytes left and returns that count;
    // at the end a skip moves 0.
    EXPECT_EQ(MemoryStreamSkip(100, &ms), 10);
    EXPECT_EQ(ms.position, 100u);
    EXPECT_EQ(MemoryStreamSkip(5, &ms), 0);

    ms.position = 40;
    // A negative skip is refused with -1 and leaves the position where it was.
    EXPECT_EQ(MemoryStreamSkip(-1, &ms), -1);
    EXPECT_EQ(ms.position, 40u);

    struct Seek {
        OPJ_OFF_T offset;
        bool ok;
        uint64_t position;
    };
    // Seek takes an absolute offset. 0 and 100, the end itself, are accepted. 101, -1 and both
    // extremes of the 64-bit offset fail and leave the position at 40; the extremes test the bound
    // check at its limits.
    for (const Seek s : {Seek{0, true, 0}, Seek{100, true, 100}, Seek{101, false, 40}, Seek{-1, false, 40},
                         Seek{INT64_MIN, false, 40}, Seek{INT64_MAX, false, 40}}) {
        ms.position = 40;
        EXPECT_EQ(MemoryStreamSeek(s.offset, &ms) != 0, s.ok) << s.offset;
        EXPECT_EQ(ms.position, s.position) << s.offset;
    }
    // The end itself is a valid position; reading there reports the end.
    ASSERT_TRUE(MemoryStreamSeek(100, &ms));
    uint8_t b;
    EXPECT_EQ(MemoryStreamRead(&b, 1, &ms), static_cast<OPJ_SIZE_T>(-1));
}

// Drops OpenJPEG's error and warning messages, so the failing encodes and decodes below print
// nothing.
void Ignore(const char*, void*) {}

// A lossless code stream (J2K) or file (JP2) of an 8-bit grey image, written through
// a MemoryStream of the given capacity. Empty when the encode fails.
Bytes EncodeJ2k(const Bytes& pixels, uint32_t w, uint32_t h, uint64_t capacity, OPJ_CODEC_FORMAT format)
{
    // One unsigned 8-bit grey component, with no subsampling.
    opj_image_cmptparm_t parm{};
    parm.dx = parm.dy = 1;
    parm.w = w;
    parm.h = h;
    parm.prec = 8;
    parm.sgnd = 0;
    opj_image_t* image = opj_image_create(1, &parm, OPJ_CLRSPC_GRAY);
    if (!image)
        return {};
    // The encoder takes the image's extent from x1 and y1, so they are set to the component's
    // size.
    image->x1 = w;
    image->y1 = h;
    for (size_t i = 0; i < pixels.size(); ++i)
        image->comps[0].data[i] = pixels[i];

    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    // One quality layer at rate 0 under distortion allocation asks for lossless coding. Only three
    // resolution levels are used, since each side must be at least 2^(levels-1) pixels and the
    // test image is 17 rows high.
    params.tcp_numlayers = 1;
    params.tcp_rates[0] = 0;
    params.cp_disto_alloc = 1;
    params.numresolution = 3;

    // The output vector spans the whole capacity; the stream writes into it and cuts at its end.
    Bytes out(capacity);
    MemoryStream ms{out.data(), out.size(), 0};
    opj_codec_t* codec = opj_create_compress(format);
    opj_set_error_handler(codec, Ignore, nullptr);
    opj_set_warning_handler(codec, Ignore, nullptr);
    // The second argument is false here and true in DecodeJ2k, where the stream is read.
    opj_stream_t* stream = OpenMemoryStream(&ms, false);
    // Evaluation stops at the first step that fails; the stream, codec and image are destroyed
    // afterwards whatever the outcome.
    const bool ok = stream && opj_setup_encoder(codec, &params, image) &&
                    opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!ok)
        return {};
    // The position after end_compress marks where the written bytes end, so the vector is trimmed
    // to it.
    out.resize(ms.position);
    return out;
}

// Takes the bytes by value so the MemoryStream can point into its own copy. The result is empty
// unless every step succeeds and the image has exactly one component.
Bytes DecodeJ2k(Bytes stream, OPJ_CODEC_FORMAT format)
{
    MemoryStream ms{stream.data(), stream.size(), 0};
    opj_codec_t* codec = opj_create_decompress(format);
    opj_set_error_handler(codec, Ignore, nullptr);
    opj_set_warning_handler(codec, Ignore, nullptr);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    opj_stream_t* s = OpenMemoryStream(&ms, true);
    opj_image_t* image = nullptr;
    Bytes pixels;
    if (s && opj_setup_decoder(codec, &params) && opj_read_header(s, codec, &image) &&
        opj_decode(codec, s, image) && opj_end_decompress(codec, s) && image->numcomps == 1) {
        const opj_image_comp_t& c = image->comps[0];
        // Each decoded sample is cast back to a byte, matching the 8-bit input.
        for (size_t i = 0; i < size_t(c.w) * c.h; ++i)
            pixels.push_back(uint8_t(c.data[i]));
    }
    opj_image_destroy(image);
    opj_stream_destroy(s);
    opj_destroy_codec(codec);
    return pixels;
}

TEST(MemoryStream, CarriesAnOpenJpegRoundTrip)
{
    // 33 by 17 is odd in both directions, and the pattern (i*37)^(i>>3) keeps the samples from
    // being constant.
    const uint32_t w = 33, h = 17;
    Bytes pixels(size_t(w) * h);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t((i * 37) ^ (i >> 3));
    for (OPJ_CODEC_FORMAT format : {OPJ_CODEC_J2K, OPJ_CODEC_JP2}) {
        SCOPED_TRACE(format);
        // 64 KiB is far more than this image needs, so this encode is expected to succeed.
        const Bytes stream = EncodeJ2k(pixels, w, h, 64 * 1024, format);
        ASSERT_GT(stream.size(), 20u);
        if (format == OPJ_CODEC_J2K) {
            EXPECT_EQ(stream[0], 0xFF); // SOC
            EXPECT_EQ(stream[1], 0x4F);
        } else {
            EXPECT_EQ(0, memcmp(stream.data() + 4, "jP  ", 4)); // signature box
        }
        // The JP2 writer seeks back to fill in its box length; the final position is
        // still the end of what was written: the EOC marker.
        EXPECT_EQ(stream[stream.size() - 2], 0xFF);
        EXPECT_EQ(stream[stream.size() - 1], 0xD9);
        EXPECT_EQ(DecodeJ2k(stream, format), pixels);

        // A capacity too small for the code stream fails the encode; a stream cut
        // short fails the decode.
        EXPECT_TRUE(EncodeJ2k(pixels, w, h, stream.size() / 2, format).empty());
        // The first half alone ends before the EOC marker, so the decode must report failure and
        // give no pixels.
        EXPECT_TRUE(DecodeJ2k(Bytes(stream.begin(), stream.begin() + stream.size() / 2), format).empty());
    }
}

} // namespace
